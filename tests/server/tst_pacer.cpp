#include "pacer.h"

#include <QTest>

#include <memory>
#include <vector>

using namespace std::chrono_literals;

class TestPacer : public QObject
{
    Q_OBJECT

private slots:
    void runsEachCallbackOnceWhenDue_data();
    void runsEachCallbackOnceWhenDue();
    void skipsCallbacksOfDestroyedContexts();
    void callbackMayScheduleAgain();
};

void TestPacer::runsEachCallbackOnceWhenDue_data()
{
    QTest::addColumn<QList<int>>("delaysMs");

    QTest::newRow("one") << QList<int>{5};
    QTest::newRow("in order") << QList<int>{1, 5, 10, 20};
    QTest::newRow("out of order") << QList<int>{20, 1, 10, 5};
    QTest::newRow("due together") << QList<int>{3, 3, 3, 3, 3};
    QTest::newRow("already due") << QList<int>{-5, 0, 2};
}

void TestPacer::runsEachCallbackOnceWhenDue()
{
    QFETCH(QList<int>, delaysMs);

    Pacer pacer;
    QObject context;
    const Pacer::Clock::time_point start = Pacer::Clock::now();
    QList<int> ran;
    bool early = false;
    for (int i = 0; i < delaysMs.size(); ++i) {
        const Pacer::Clock::time_point due = start + std::chrono::milliseconds(delaysMs[i]);
        pacer.schedule(&context, due, [&, i, due] {
            early = early || Pacer::Clock::now() < due;
            ran.append(i);
        });
    }
    QTRY_COMPARE_WITH_TIMEOUT(ran.size(), delaysMs.size(), 5000);
    QVERIFY(!early);
    for (qsizetype i = 1; i < ran.size(); ++i)
        QVERIFY(delaysMs[ran[i - 1]] <= delaysMs[ran[i]]);
    QCOMPARE(pacer.scheduledCount(), 0);
    // None runs twice: one more, due later, is the next to run.
    pacer.schedule(&context, Pacer::Clock::now() + 2ms, [&] { ran.append(-1); });
    QTRY_COMPARE_WITH_TIMEOUT(ran.size(), delaysMs.size() + 1, 5000);
    QCOMPARE(ran.last(), -1);
}

void TestPacer::skipsCallbacksOfDestroyedContexts()
{
    Pacer pacer;
    auto gone = std::make_unique<QObject>();
    QObject kept;
    bool goneRan = false;
    bool keptRan = false;
    pacer.schedule(gone.get(), Pacer::Clock::now() + 1ms, [&] { goneRan = true; });
    pacer.schedule(&kept, Pacer::Clock::now() + 3ms, [&] { keptRan = true; });
    gone.reset();
    QTRY_VERIFY_WITH_TIMEOUT(keptRan, 5000);
    QVERIFY(!goneRan);
}

void TestPacer::callbackMayScheduleAgain()
{
    Pacer pacer;
    QObject context;
    int runs = 0;
    std::function<void()> again = [&] {
        if (++runs < 5)
            pacer.schedule(&context, Pacer::Clock::now() + 1ms, again);
    };
    pacer.schedule(&context, Pacer::Clock::now(), again);
    QTRY_COMPARE_WITH_TIMEOUT(runs, 5, 5000);
    QCOMPARE(pacer.scheduledCount(), 0);
}

QTEST_GUILESS_MAIN(TestPacer)
#include "tst_pacer.moc"
