#include "pacer.h"
#include "testclock.h"

#include <QCoreApplication>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

// Timers on one shared QTimer: each runs once when due, in order of time;
// started again it moves, stopped or destroyed it does not run. Time is a
// test clock's, moved a millisecond at a time.
class TestPacer : public QObject
{
    Q_OBJECT

private slots:
    void runsEachTimerOnceWhenDue_data();
    void runsEachTimerOnceWhenDue();
    void stoppedMovedAndDestroyedTimers();
    void callbackMayStartItsTimerAgain();
    void timersOutliveThePacer();
    void waitsForNoSystemTimerOnATestClock();
    void runsOnTheSteadyClock();
};

void TestPacer::runsEachTimerOnceWhenDue_data()
{
    QTest::addColumn<QList<int>>("delaysMs");

    QTest::newRow("one") << QList<int>{5};
    QTest::newRow("in order") << QList<int>{1, 5, 10, 20};
    QTest::newRow("out of order") << QList<int>{20, 1, 10, 5};
    QTest::newRow("due together") << QList<int>{3, 3, 3, 3, 3};
    QTest::newRow("already due") << QList<int>{-5, 0, 2};
}

void TestPacer::runsEachTimerOnceWhenDue()
{
    QFETCH(QList<int>, delaysMs);

    TestClock clock;
    Pacer pacer(clock);
    const Pacer::Clock::time_point start = clock.now();
    QList<int> ran;
    std::vector<std::unique_ptr<Pacer::Timer>> timers;
    for (int i = 0; i < delaysMs.size(); ++i) {
        timers.push_back(std::make_unique<Pacer::Timer>(&pacer, [&, i] { ran.append(i); }));
        timers.back()->start(start + std::chrono::milliseconds(delaysMs[i]));
        QVERIFY(timers.back()->isActive());
    }
    // Those due already run on the next turn of the event loop; each of the
    // others when the clock reaches its time, and not a millisecond before.
    QCoreApplication::processEvents();
    const int last = *std::max_element(delaysMs.cbegin(), delaysMs.cend());
    for (int ms = 0; ms <= last; ++ms) {
        if (ms > 0)
            clock.advance(1ms);
        QList<int> due;
        for (int i = 0; i < delaysMs.size(); ++i) {
            if (delaysMs[i] <= ms)
                due.append(i);
        }
        QList<int> ranSorted = ran;
        std::sort(ranSorted.begin(), ranSorted.end());
        QCOMPARE(ranSorted, due);
    }
    for (qsizetype i = 1; i < ran.size(); ++i)
        QVERIFY(delaysMs[ran[i - 1]] <= delaysMs[ran[i]]);
    QCOMPARE(pacer.scheduledCount(), 0);
    QCOMPARE(pacer.nextDue(), std::nullopt);
    for (const auto &timer : timers)
        QVERIFY(!timer->isActive());
    // None runs twice: one started again is the next to run, once.
    timers.front()->start(2ms);
    QCOMPARE(pacer.nextDue(), clock.now() + 2ms);
    clock.advance(1ms);
    QCOMPARE(ran.size(), delaysMs.size());
    clock.advance(1ms);
    QCOMPARE(ran.size(), delaysMs.size() + 1);
    QCOMPARE(ran.last(), 0);
    clock.advance(1h);
    QCOMPARE(ran.size(), delaysMs.size() + 1);
}

void TestPacer::stoppedMovedAndDestroyedTimers()
{
    TestClock clock;
    Pacer pacer(clock);
    QList<QByteArray> ran;
    Pacer::Timer stopped(&pacer, [&] { ran.append("stopped"); });
    Pacer::Timer moved(&pacer, [&] { ran.append("moved"); });
    auto destroyed = std::make_unique<Pacer::Timer>(&pacer, [&] { ran.append("destroyed"); });
    Pacer::Timer marker(&pacer, [&] { ran.append("marker"); });

    stopped.start(1ms);
    stopped.stop();
    moved.start(1ms);
    moved.start(clock.now() + 8ms); // later than the marker now
    destroyed->start(1ms);
    destroyed.reset();
    marker.start(4ms);
    QCOMPARE(pacer.scheduledCount(), 2);
    QCOMPARE(pacer.nextDue(), clock.now() + 4ms);

    clock.advance(7ms);
    QCOMPARE(ran, QList<QByteArray>({"marker"}));
    clock.advance(1ms);
    QCOMPARE(ran, QList<QByteArray>({"marker", "moved"}));
}

void TestPacer::callbackMayStartItsTimerAgain()
{
    TestClock clock;
    Pacer pacer(clock);
    int runs = 0;
    std::unique_ptr<Pacer::Timer> timer;
    timer = std::make_unique<Pacer::Timer>(&pacer, [&] {
        if (++runs < 5)
            timer->start(1ms);
    });
    timer->start(0ms);
    QCoreApplication::processEvents();
    QCOMPARE(runs, 1);
    // A move of several milliseconds runs it once: what it starts lies
    // after the new time.
    for (int expected = 2; expected <= 5; ++expected) {
        clock.advance(1ms);
        QCOMPARE(runs, expected);
    }
    QCOMPARE(pacer.scheduledCount(), 0);
    QVERIFY(!timer->isActive());
}

void TestPacer::timersOutliveThePacer()
{
    TestClock clock;
    bool ran = false;
    auto pacer = std::make_unique<Pacer>(clock);
    Pacer::Timer timer(pacer.get(), [&] { ran = true; });
    timer.start(1ms);
    pacer.reset();
    QVERIFY(!timer.isActive());
    timer.start(1ms);
    timer.stop();
    clock.advance(1s);
    QVERIFY(!ran);
}

void TestPacer::waitsForNoSystemTimerOnATestClock()
{
    TestClock clock;
    Pacer pacer(clock);
    bool ran = false;
    Pacer::Timer timer(&pacer, [&] { ran = true; });
    timer.start(1ms);
    // Nothing but a move of the clock can make it due.
    const QList<QTimer *> systemTimers = pacer.findChildren<QTimer *>();
    QCOMPARE(systemTimers.size(), 1);
    QVERIFY(!systemTimers.first()->isActive());
    QCoreApplication::processEvents();
    QVERIFY(!ran);
    clock.advance(1ms);
    QVERIFY(ran);
}

void TestPacer::runsOnTheSteadyClock()
{
    // The server's own clock: the system's timer wakes the pacer.
    Pacer pacer;
    const Pacer::Clock::time_point due = Pacer::Clock::now() + 3ms;
    bool early = false;
    int runs = 0;
    Pacer::Timer timer(&pacer, [&] {
        early = early || Pacer::Clock::now() < due;
        ++runs;
    });
    timer.start(due);
    QTRY_COMPARE_WITH_TIMEOUT(runs, 1, 5000);
    QVERIFY(!early);
}

QTEST_GUILESS_MAIN(TestPacer)
#include "tst_pacer.moc"
