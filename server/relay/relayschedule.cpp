#include "relayschedule.h"

#include <algorithm>

namespace RelaySchedule {

namespace {

using Action = ReaderStep::Action;

ReaderStep idle()
{
    return {};
}

ReaderStep waitUntil(TimePoint at)
{
    return {Action::WaitUntil, at};
}

ReaderStep act(Action action)
{
    return {action, {}};
}

// With nothing begun: what goes first, as soon as the spacing allows.
ReaderStep startNext(const ReaderState &state, TimePoint now)
{
    const bool stateReady = state.stateAt && *state.stateAt <= now;
    const bool somethingNow =
        stateReady || state.liveReadySince || state.replayWaits || state.openBytesWaiting > 0;
    if (!somethingNow)
        return state.stateAt ? waitUntil(std::max(*state.stateAt, state.nextMessageAt)) : idle();
    if (now < state.nextMessageAt)
        return waitUntil(state.nextMessageAt);
    if (stateReady)
        return act(Action::WriteState);
    // A replay goes in order, but live lines do not wait long behind it.
    if (state.liveReadySince && (!state.replayWaits || *state.liveReadySince + ReplayHold <= now))
        return act(Action::StartLive);
    if (state.replayWaits &&
        (state.openBytesWaiting <= 0 || now < state.openWaitingSince + ReplayHold))
        return act(Action::StartReplay);
    if (state.openBytesWaiting > 0)
        return act(Action::StartOpen);
    return idle();
}

} // namespace

namespace {

bool muchOpenWaits(qint64 bytes, qsizetype lines)
{
    return bytes >= OpenLineTurnBytes * std::max<qsizetype>(1, lines);
}

} // namespace

std::chrono::milliseconds turnLength(qsizetype openLines)
{
    const auto share = OpenLineRound / std::max<qsizetype>(1, openLines);
    return std::clamp<std::chrono::milliseconds>(share, OpenLineMinTurn, OpenLineTurn);
}

bool moreOpenBytesMatter(const ReaderState &state, qint64 more)
{
    return !state.hasHead || state.openBytesWaiting <= 0 ||
           muchOpenWaits(state.openBytesWaiting + more, state.openLines);
}

ReaderStep nextStep(const ReaderState &state, TimePoint now)
{
    if (state.socketBusy)
        return idle();
    if (!state.hasHead)
        return startNext(state, now);
    if (state.headHasUnwritten || state.headComplete)
        return act(Action::GoOn);

    // The head is an open line, all of it written: it is cut at the first
    // time something else can go then. Never inside its whole-line window,
    // except for what has waited the bound.
    std::optional<TimePoint> cutAt;
    const auto consider = [&](TimePoint at) {
        at = std::max(at, state.nextMessageAt);
        cutAt = cutAt ? std::min(*cutAt, at) : at;
    };
    const auto heldUntil = [&](TimePoint readySince) {
        if (!state.headWholeUntil)
            return readySince;
        return std::max(readySince,
                        std::min(*state.headWholeUntil, readySince + MaxWaitBehindOpenLine));
    };
    if (state.stateAt)
        consider(heldUntil(*state.stateAt));
    if (state.liveReadySince)
        consider(heldUntil(*state.liveReadySince));
    if (state.replayWaits)
        consider(heldUntil(state.headSince));
    if (state.openBytesWaiting > 0) {
        // Other open lines: the head's turn ends after a while, or once
        // enough of theirs waits.
        TimePoint turnEnd = muchOpenWaits(state.openBytesWaiting, state.openLines)
                                ? state.headSince
                                : state.headSince + turnLength(state.openLines);
        if (state.headWholeUntil)
            turnEnd = std::max(turnEnd, *state.headWholeUntil);
        consider(turnEnd);
    }
    if (!cutAt)
        return idle();
    if (*cutAt <= now)
        return act(Action::Cut);
    return waitUntil(*cutAt);
}

} // namespace RelaySchedule
