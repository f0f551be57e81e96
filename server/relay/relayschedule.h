#pragma once

#include <QtGlobal>

#include <chrono>
#include <optional>

// Where the relay begins: the words its classes share, and the one decision
// of what goes next to a reader.
//
// - line: a client's public or private message, from its header on. It is
//   relayed while it arrives; its recipients are fixed when it begins.
// - open line: a line whose sender may still add to it (its quiet time has
//   not passed); complete once it has (or once the next header came).
// - message: what a reader gets in one go: everything written to it from one
//   header to the next thing written. The wire has no framing; the reader
//   tells messages apart by the pause between them (the spacing).
// - head: the message begun for a reader and not finished yet. While an open
//   line is the head, everything its bytes add goes straight out and joins
//   the message at the reader.
// - cut: the head, an open line, is ended for this reader where it stands,
//   to let something else go; the rest of the line comes later as a message
//   of its own behind the line's header.
// - rest: what of a line comes after a cut (a cut rest, for one reader), or
//   after the line counted as complete (a late rest, for all its
//   recipients: the sender paused longer than its quiet time).
// - joins: a late rest joins its line at a reader (goes without a header)
//   when that line was the last thing the reader got, complete (restJoins()).
// - ready: what may go now if nothing held it: a complete line, a user list
//   or a line on who came and went whose rate allows it.
// - turn: the time an open line keeps the head while other open lines have
//   bytes waiting.
// - replay: the lines a newcomer missed, sent ahead of anything live.
//
// The promises the decision keeps (see also the README's table):
// 1. Nothing ready waits more than MaxWaitBehindOpenLine in all for open lines.
// 2. A line whose bytes all arrive within WholeLineWindow of its first goes
//    to each reader as one message, whatever else is ready.
// 3. An open line is cut only for something that goes right after the cut.
// 4. Open lines take turns: each gets one message a turn, and none waits for
//    the others longer than a turn of each.
// 5. A live line, complete or still arriving, waits behind a replay at most
//    ReplayHold.
namespace RelaySchedule {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

inline constexpr std::chrono::milliseconds MaxWaitBehindOpenLine{100};
inline constexpr std::chrono::milliseconds WholeLineWindow = MaxWaitBehindOpenLine;
// While other open lines wait with bytes, an open line keeps the head for a
// turn: a round of turns takes OpenLineRound, each turn at least
// OpenLineMinTurn and at most OpenLineTurn. A turn ends sooner once the
// others' bytes waiting come to OpenLineTurnBytes a line. A few slow lines
// then cost a reader a few messages a second, and each gets a turn every
// second; a crowd of them costs a reader ten messages a second whatever its
// size (each of a thousand writes to a thousand readers is a cost of its
// own), and fast ones go at their pace.
inline constexpr std::chrono::milliseconds OpenLineTurn{250};
inline constexpr std::chrono::milliseconds OpenLineRound{1000};
inline constexpr std::chrono::milliseconds OpenLineMinTurn{100};
inline constexpr qint64 OpenLineTurnBytes = 1024;

// How long a head keeps its turn while `openLines` others wait.
std::chrono::milliseconds turnLength(qsizetype openLines);
inline constexpr std::chrono::milliseconds ReplayHold{50};

// What a reader's queue knows when it asks what to do.
struct ReaderState
{
    // The socket still keeps bytes of ours: nothing is written until it has
    // handed them to the system.
    bool socketBusy = false;
    // No new message may begin before this (the spacing, or a long message
    // still in flight).
    TimePoint nextMessageAt{};

    // The head, if one is begun.
    bool hasHead = false;
    bool headHasUnwritten = false; // bytes of it have come that are not written
    bool headComplete = false;     // nothing more will be added to it
    // Until when the head may not be cut, being a line in its first
    // WholeLineWindow (none for a rest: its line was cut already).
    std::optional<TimePoint> headWholeUntil;
    TimePoint headSince{}; // when it began for this reader

    // What waits behind it.
    // The earliest a user list or a line on who came and went may go; none
    // when none waits (or waits behind a replay).
    std::optional<TimePoint> stateAt;
    // Since when the oldest complete live line has waited; none when none waits.
    std::optional<TimePoint> liveReadySince;
    bool replayWaits = false; // lines of a replay wait
    // Bytes of open lines other than the head that wait to be written, and
    // how many such lines (and rests) are queued.
    qint64 openBytesWaiting = 0;
    qsizetype openLines = 0;
    // Since when the oldest of those lines has waited (while any has bytes).
    TimePoint openWaitingSince{};
};

struct ReaderStep
{
    enum class Action {
        Idle,        // nothing to do until something comes or the socket drains
        WaitUntil,   // nothing to do before `at`
        GoOn,        // write what came of the head; finish it if it is complete
        Cut,         // end the head here; what the next step starts goes now
        WriteState,  // write the ready user list or line on who came and went
        StartLive,   // begin the oldest complete live line
        StartReplay, // begin the next line of the replay
        StartOpen,   // begin the first open line with bytes waiting
    };

    Action action = Action::Idle;
    TimePoint at{}; // WaitUntil

    friend bool operator==(const ReaderStep &, const ReaderStep &) = default;
};

// The next step for a reader in `state` at `now`.
ReaderStep nextStep(const ReaderState &state, TimePoint now);

// Whether `more` bytes added to open lines other than the head may change
// the step for a reader in `state`: behind a head, more of lines that wait
// already changes nothing until much of them waits. A byte that a thousand
// readers are told of then costs each of them a sum, not a decision.
bool moreOpenBytesMatter(const ReaderState &state, qint64 more);

// Whether a late rest that continues line `continues` (0: none it may join)
// joins it where `lastComplete` was the last thing written, complete.
inline bool restJoins(quint64 continues, quint64 lastComplete)
{
    return continues != 0 && continues == lastComplete;
}

} // namespace RelaySchedule
