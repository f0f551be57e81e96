// What goes next to a reader, from its state and the time.

#include "relayschedule.h"

#include <QTest>

using namespace std::chrono_literals;
using RelaySchedule::ReaderState;
using RelaySchedule::ReaderStep;
using Action = ReaderStep::Action;

// Checks, as tables of cases, which step a reader's schedule picks from a ReaderState and a time.
// No clock or socket takes part: a row holds a state, the time in milliseconds and the step
// expected, and the test hands the first two to RelaySchedule::nextStep and compares the result. A
// second table covers moreOpenBytesMatter and holds its "no" answers against nextStep. Both kinds
// of value travel in QVariant-backed test columns, hence the metatype declarations.
Q_DECLARE_METATYPE(ReaderState)
Q_DECLARE_METATYPE(ReaderStep)

namespace {

// Times as milliseconds from an arbitrary start.
RelaySchedule::TimePoint at(std::chrono::milliseconds ms)
{
    // The start lies an hour past the clock's zero, so at(0ms) is distinct from a default
    // TimePoint.
    return RelaySchedule::TimePoint(std::chrono::hours(1)) + ms;
}

const char *actionName(Action action)
{
    switch (action) {
    case Action::Idle:
        return "Idle";
    case Action::WaitUntil:
        return "WaitUntil";
    case Action::GoOn:
        return "GoOn";
    case Action::Cut:
        return "Cut";
    case Action::WriteState:
        return "WriteState";
    case Action::StartLive:
        return "StartLive";
    case Action::StartReplay:
        return "StartReplay";
    case Action::StartOpen:
        // The switch has no default, so a compiler can warn when a new Action is not handled here.
        return "StartOpen";
    }
    return "?";
}

// A time counts only for WaitUntil. With another action it is dropped and the step carries a
// default TimePoint.
ReaderStep step(Action action, std::chrono::milliseconds when = 0ms)
{
    return {action, action == Action::WaitUntil ? at(when) : RelaySchedule::TimePoint()};
}

// An open line begun for the reader at `since`, all of it written.
ReaderState openHead(std::chrono::milliseconds since, bool isLine)
{
    ReaderState state;
    state.hasHead = true;
    state.headSince = at(since);
    // Without this the window keeps its default, which stands for a rest: the continuation of a
    // line, which may be cut at once.
    if (isLine)
        state.headWholeUntil = at(since) + RelaySchedule::WholeLineWindow;
    return state;
}

} // namespace

namespace QTest {
// QCOMPARE prints failed steps through this specialization, for example "WaitUntil 100". QtTest
// frees the text with delete[], which is why it comes from qstrdup.
template <> char *toString(const ReaderStep &step)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(step.at - at(0ms));
    return qstrdup(QByteArray(actionName(step.action)) + (step.action == Action::WaitUntil
                                                              ? " " + QByteArray::number(ms.count())
                                                              : QByteArray()));
}
} // namespace QTest

class TestRelaySchedule : public QObject
{
    Q_OBJECT

private slots:
    void nextStep_data();
    void nextStep();
    void moreOpenBytesMatter_data();
    void moreOpenBytesMatter();
};

// Each newRow copies the state as it is at that moment, so later changes to it leave earlier rows
// alone. Within a block the rows build on each other, and their order matters.
void TestRelaySchedule::nextStep_data()
{
    QTest::addColumn<ReaderState>("state");
    QTest::addColumn<int>("nowMs");
    QTest::addColumn<ReaderStep>("expected");

    QTest::newRow("nothing") << ReaderState() << 0 << step(Action::Idle);
    {
        ReaderState state;
        state.socketBusy = true;
        state.liveReadySince = at(0ms);
        QTest::newRow("the socket keeps bytes") << state << 10 << step(Action::Idle);
    }
    {
        ReaderState state;
        state.liveReadySince = at(0ms);
        state.nextMessageAt = at(5ms);
        // The spacing ends at 5 ms inclusive: at 1 ms the step is a wait, at 5 ms the line goes.
        QTest::newRow("a line waits for the spacing") << state << 1 << step(Action::WaitUntil, 5ms);
        QTest::newRow("then goes") << state << 5 << step(Action::StartLive);
        state.stateAt = at(3ms);
        QTest::newRow("a list goes ahead of a line") << state << 5 << step(Action::WriteState);
        state.stateAt = at(50ms);
        QTest::newRow("a list held by its rate lets the line go")
            << state << 5 << step(Action::StartLive);
    }
    {
        ReaderState state;
        state.stateAt = at(50ms);
        QTest::newRow("only a list held by its rate")
            << state << 5 << step(Action::WaitUntil, 50ms);
    }
    {
        ReaderState state;
        state.replayWaits = true;
        state.liveReadySince = at(10ms);
        QTest::newRow("the replay first") << state << 20 << step(Action::StartReplay);
        // The live line is ready since 10 ms. At 20 ms it has waited 10 ms and the replay wins; at
        // 60 ms it has waited 50 ms and goes first.
        QTest::newRow("a live line that waited goes ahead of the replay")
            << state << 60 << step(Action::StartLive);
        state.openBytesWaiting = 10;
        state.openWaitingSince = at(30ms);
        // Were the live line still ready, it would win at 60 ms and hide how open lines rank
        // against the replay. These have waited 30 ms at 60 and 50 ms at 80.
        state.liveReadySince.reset();
        QTest::newRow("open lines behind the replay") << state << 60 << step(Action::StartReplay);
        QTest::newRow("an open line that waited goes ahead of the replay")
            << state << 80 << step(Action::StartOpen);
    }
    {
        ReaderState state;
        state.openBytesWaiting = 1;
        QTest::newRow("an open line") << state << 0 << step(Action::StartOpen);
    }
    {
        ReaderState state = openHead(0ms, true);
        // At 200 ms the line's window is long over and a live line waits, yet bytes already there
        // for the head go out before any cut.
        state.headHasUnwritten = true;
        state.liveReadySince = at(0ms);
        QTest::newRow("more of the head came") << state << 200 << step(Action::GoOn);
        state.headHasUnwritten = false;
        state.headComplete = true;
        QTest::newRow("the head is complete") << state << 200 << step(Action::GoOn);
    }
    {
        ReaderState state = openHead(0ms, true);
        // With nothing else waiting there is no reason to cut and no time to wake up for.
        QTest::newRow("an open head alone") << state << 500 << step(Action::Idle);
        state.liveReadySince = at(10ms);
        QTest::newRow("a line in its first 100 ms is not cut")
            << state << 20 << step(Action::WaitUntil, 100ms);
        QTest::newRow("after them it is") << state << 100 << step(Action::Cut);
        // Cutting at 100 ms would gain nothing, as the next message may not start before 104 ms.
        state.nextMessageAt = at(104ms);
        QTest::newRow("not before what it gives way to can go")
            << state << 100 << step(Action::WaitUntil, 104ms);
    }
    {
        // A line begun for this reader after what waits: the bound counts
        // from when that began to wait.
        ReaderState state = openHead(60ms, true);
        // The head's own window would run to 160 ms, but the live line has waited since 20 ms, so
        // 20 + 100 = 120 ms comes first.
        state.liveReadySince = at(20ms);
        QTest::newRow("nothing waits more than 100 ms in all")
            << state << 70 << step(Action::WaitUntil, 120ms);
    }
    {
        ReaderState state = openHead(0ms, false);
        state.liveReadySince = at(300ms);
        QTest::newRow("a rest gives way at once") << state << 300 << step(Action::Cut);
        state = openHead(0ms, true);
        state.liveReadySince = at(300ms);
        QTest::newRow("a line past its first 100 ms gives way at once")
            << state << 300 << step(Action::Cut);
    }
    {
        // An open line growing while users come and go: the list held by
        // its rate does not cut the line before it can go, and then once.
        ReaderState state = openHead(0ms, false);
        state.stateAt = at(250ms);
        QTest::newRow("a list held by its rate does not cut the line")
            << state << 120 << step(Action::WaitUntil, 250ms);
        QTest::newRow("it cuts it when it can go") << state << 250 << step(Action::Cut);
        state.nextMessageAt = at(260ms);
        QTest::newRow("and the spacing allows") << state << 250 << step(Action::WaitUntil, 260ms);
    }
    {
        ReaderState state = openHead(0ms, false);
        state.openBytesWaiting = 10;
        QTest::newRow("another open line waits its turn")
            << state << 100 << step(Action::WaitUntil, RelaySchedule::OpenLineTurn);
        QTest::newRow("then the turn passes")
            << state << int(RelaySchedule::OpenLineTurn.count()) << step(Action::Cut);
        state.openLines = 3;
        // One byte short of the limit, which grows with the number of open lines; the row below
        // that adds this byte gets a cut at once.
        state.openBytesWaiting = 3 * RelaySchedule::OpenLineTurnBytes - 1;
        QTest::newRow("a little of a few lines waits")
            << state << 10 << step(Action::WaitUntil, RelaySchedule::OpenLineTurn);
        // Five lines share a second, 1000 / 5 = 200 ms each. For 1000 lines that would be 1 ms, so
        // the least turn applies instead.
        state.openLines = 5;
        QTest::newRow("a little of several: a round still takes a second")
            << state << 10 << step(Action::WaitUntil, 200ms);
        state.openLines = 1000;
        QTest::newRow("a crowd: turns no shorter than the least")
            << state << 10 << step(Action::WaitUntil, RelaySchedule::OpenLineMinTurn);
        state.openLines = 3;
        state.openBytesWaiting = 3 * RelaySchedule::OpenLineTurnBytes;
        QTest::newRow("or at once when much of theirs waits") << state << 10 << step(Action::Cut);
        // A fresh head drops the line count and byte total set above.
        state = openHead(0ms, true);
        state.openBytesWaiting = RelaySchedule::OpenLineTurnBytes;
        QTest::newRow("never in a line's first 100 ms")
            << state << 10 << step(Action::WaitUntil, 100ms);
    }
}

void TestRelaySchedule::moreOpenBytesMatter_data()
{
    QTest::addColumn<ReaderState>("state");
    QTest::addColumn<qint64>("more");
    QTest::addColumn<bool>("matters");

    QTest::newRow("nothing begun") << ReaderState() << qint64(1) << true;
    // A head with nothing behind it: the first waiting byte starts a turn's countdown, so it
    // matters, while one more on top of 10 does not.
    ReaderState state = openHead(0ms, false);
    QTest::newRow("the first bytes waiting behind a head") << state << qint64(1) << true;
    state.openLines = 2;
    state.openBytesWaiting = 10;
    QTest::newRow("more of what waits") << state << qint64(1) << false;
    QTest::newRow("until much of it waits")
        << state << qint64(2 * RelaySchedule::OpenLineTurnBytes) << true;
}

void TestRelaySchedule::moreOpenBytesMatter()
{
    QFETCH(ReaderState, state);
    QFETCH(qint64, more);
    QFETCH(bool, matters);

    QCOMPARE(RelaySchedule::moreOpenBytesMatter(state, more), matters);
    // What does not matter changes no step, at any time.
    if (!matters) {
        // Only a "no" is checked against nextStep. A "yes" may be given even where the step stays
        // the same.
        ReaderState after = state;
        after.openBytesWaiting += more;
        for (const int ms : {0, 50, 100, 250, 1000}) {
            const auto now = at(std::chrono::milliseconds(ms));
            QCOMPARE(RelaySchedule::nextStep(after, now), RelaySchedule::nextStep(state, now));
        }
    }
}

void TestRelaySchedule::nextStep()
{
    QFETCH(ReaderState, state);
    QFETCH(int, nowMs);
    QFETCH(ReaderStep, expected);

    QCOMPARE(RelaySchedule::nextStep(state, at(std::chrono::milliseconds(nowMs))), expected);
}

// No application object is needed, since no test here uses an event loop or timers.
QTEST_APPLESS_MAIN(TestRelaySchedule)
#include "tst_relayschedule.moc"
