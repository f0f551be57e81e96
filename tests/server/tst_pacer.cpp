#include "pacer.h"

#include <QTest>

#include <memory>
#include <vector>

using namespace std::chrono_literals;

// Timers on one shared QTimer: each runs once when due, in order of time;
// started again it moves, stopped or destroyed it does not run.
class TestPacer : public QObject
{
    Q_OBJECT

private slots:
    void runsEachTimerOnceWhenDue_data();
    void runsEachTimerOnceWhenDue();
    void stoppedMovedAndDestroyedTimers();
    void callbackMayStartItsTimerAgain();
    void timersOutliveThePacer();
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

    Pacer pacer;
    const Pacer::Clock::time_point start = Pacer::Clock::now();
    QList<int> ran;
    bool early = false;
    std::vector<std::unique_ptr<Pacer::Timer>> timers;
    for (int i = 0; i < delaysMs.size(); ++i) {
        const Pacer::Clock::time_point due = start + std::chrono::milliseconds(delaysMs[i]);
        timers.push_back(std::make_unique<Pacer::Timer>(&pacer, [&, i, due] {
            early = early || Pacer::Clock::now() < due;
            ran.append(i);
        }));
        timers.back()->start(due);
        QVERIFY(timers.back()->isActive());
    }
    QTRY_COMPARE_WITH_TIMEOUT(ran.size(), delaysMs.size(), 5000);
    QVERIFY(!early);
    for (qsizetype i = 1; i < ran.size(); ++i)
        QVERIFY(delaysMs[ran[i - 1]] <= delaysMs[ran[i]]);
    QCOMPARE(pacer.scheduledCount(), 0);
    for (const auto &timer : timers)
        QVERIFY(!timer->isActive());
    // None runs twice: one started again, due later, is the next to run.
    timers.front()->start(2ms);
    QTRY_COMPARE_WITH_TIMEOUT(ran.size(), delaysMs.size() + 1, 5000);
    QCOMPARE(ran.last(), 0);
}

void TestPacer::stoppedMovedAndDestroyedTimers()
{
    Pacer pacer;
    QList<QByteArray> ran;
    Pacer::Timer stopped(&pacer, [&] { ran.append("stopped"); });
    Pacer::Timer moved(&pacer, [&] { ran.append("moved"); });
    auto destroyed = std::make_unique<Pacer::Timer>(&pacer, [&] { ran.append("destroyed"); });
    Pacer::Timer marker(&pacer, [&] { ran.append("marker"); });

    stopped.start(1ms);
    stopped.stop();
    moved.start(1ms);
    moved.start(Pacer::Clock::now() + 8ms); // later than the marker now
    destroyed->start(1ms);
    destroyed.reset();
    marker.start(4ms);
    QCOMPARE(pacer.scheduledCount(), 2);

    QTRY_COMPARE_WITH_TIMEOUT(ran.size(), 2, 5000);
    QCOMPARE(ran, QList<QByteArray>({"marker", "moved"}));
}

void TestPacer::callbackMayStartItsTimerAgain()
{
    Pacer pacer;
    int runs = 0;
    std::unique_ptr<Pacer::Timer> timer;
    timer = std::make_unique<Pacer::Timer>(&pacer, [&] {
        if (++runs < 5)
            timer->start(1ms);
    });
    timer->start(0ms);
    QTRY_COMPARE_WITH_TIMEOUT(runs, 5, 5000);
    QCOMPARE(pacer.scheduledCount(), 0);
    QVERIFY(!timer->isActive());
}

void TestPacer::timersOutliveThePacer()
{
    bool ran = false;
    auto pacer = std::make_unique<Pacer>();
    Pacer::Timer timer(pacer.get(), [&] { ran = true; });
    timer.start(1ms);
    pacer.reset();
    QVERIFY(!timer.isActive());
    timer.start(1ms);
    timer.stop();
    QVERIFY(!ran);
}

QTEST_GUILESS_MAIN(TestPacer)
#include "tst_pacer.moc"
