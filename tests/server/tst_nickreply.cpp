/*
 * Tests when a name that arrives in pieces may be taken as whole. Each row gives the bytes read so
 * far and the time since the last piece; the answer is a flag and the time still to wait. Up to
 * the longest length 22 ms of quiet decides, beyond it the length alone.
 */
#include "nickreply.h"
#include "wireprotocol.h"

#include <QTest>

using namespace std::chrono_literals;
using Clock = NickReply::Clock;

Q_DECLARE_METATYPE(Clock::duration)

class TestNickReply : public QObject
{
    Q_OBJECT

private slots:
    void whenWhole_data();
    void whenWhole();
};

void TestNickReply::whenWhole_data()
{
    QTest::addColumn<qsizetype>("bytes");
    QTest::addColumn<Clock::duration>("sinceLastPiece");
    QTest::addColumn<bool>("takeNow");
    QTest::addColumn<Clock::duration>("wait");

    const qsizetype longest = Wire::MaxNameLength;
    QTest::newRow("just read: waits for a piece that may follow")
        << qsizetype(3) << Clock::duration(0) << false << Clock::duration(22ms);
    QTest::newRow("only the prefix so far")
        << qsizetype(0) << Clock::duration(0) << false << Clock::duration(22ms);
    QTest::newRow("a cut as long as allowed: still open")
        << qsizetype(3) << Clock::duration(20ms) << false << Clock::duration(2ms);
    // The limit is inclusive: one nanosecond short still waits that nanosecond, and exactly 22 ms,
    // the next row, takes the name.
    QTest::newRow("a moment before it is whole")
        << qsizetype(3) << Clock::duration(22ms - 1ns) << false << Clock::duration(1ns);
    QTest::newRow("quiet long enough: whole")
        << qsizetype(3) << Clock::duration(22ms) << true << Clock::duration(0);
    QTest::newRow("long after") << qsizetype(3) << Clock::duration(10s) << true
                                << Clock::duration(0);
    // At exactly the longest length the wait still runs, 22 - 5 = 17 ms; one byte more ends it
    // with no quiet at all.
    QTest::newRow("the longest name allowed may still grow")
        << longest << Clock::duration(5ms) << false << Clock::duration(17ms);
    QTest::newRow("longer than any allowed: nothing more can help")
        << longest + 1 << Clock::duration(0) << true << Clock::duration(0);
}

void TestNickReply::whenWhole()
{
    QFETCH(qsizetype, bytes);
    QFETCH(Clock::duration, sinceLastPiece);
    QFETCH(bool, takeNow);
    QFETCH(Clock::duration, wait);

    const NickReply::Decision decision = NickReply::whenWhole(bytes, sinceLastPiece);
    QCOMPARE(decision.takeNow, takeNow);
    QCOMPARE(decision.wait.count(), wait.count());
}

QTEST_APPLESS_MAIN(TestNickReply)
#include "tst_nickreply.moc"
