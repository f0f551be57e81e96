/*
 * Drives a queue of outgoing texts through small scripts and compares the outcome of every step,
 * then the bytes left over. A script mixes adding texts with reporting bytes as written, because
 * the two affect each other: writing frees room under the byte limit and ends a text's standing as
 * a waiting one. Each row starts with a fresh queue.
 */
#include "sendqueue.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Steps: "+text" adds always, "~text" adds unless the same text waits whole,
// "w N" writes N bytes of next(). Each step's outcome: Q(ueued), S(kipped)
// or R(efused) for an add; for a write, next() after it.
class SendQueueTest : public QObject
{
    Q_OBJECT

private slots:
    void steps_data();
    void steps();
};

void SendQueueTest::steps_data()
{
    QTest::addColumn<qsizetype>("limit");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("outcomes");
    QTest::addColumn<qsizetype>("pending"); // at the end

    // next() offers the rest of the first text only, not all that waits: after one byte "b" is
    // left, and "cd" shows up once that is gone.
    QTest::newRow("texts go out in order, whole")
        << qsizetype(100) << QStringList{u"+ab"_s, u"+cd"_s, u"w 1"_s, u"w 1"_s, u"w 2"_s}
        << QStringList{u"Q"_s, u"Q"_s, u"b"_s, u"cd"_s, u""_s} << qsizetype(0);
    // A write may end inside a later text: three bytes use up "ab" and the "c", which leaves "d".
    QTest::newRow("a write across two texts")
        << qsizetype(100) << QStringList{u"+ab"_s, u"+cd"_s, u"w 3"_s}
        << QStringList{u"Q"_s, u"Q"_s, u"d"_s} << qsizetype(1);
    QTest::newRow("empty text") << qsizetype(100) << QStringList{u"+"_s} << QStringList{u"S"_s}
                                << qsizetype(0);
    QTest::newRow("up to the limit") << qsizetype(4) << QStringList{u"+ab"_s, u"+cd"_s}
                                     << QStringList{u"Q"_s, u"Q"_s} << qsizetype(4);
    // 2 + 3 bytes would pass the limit of 4, so nothing of "cde" is taken; the shorter "c" still
    // fits and makes 3.
    QTest::newRow("past the limit, refused whole")
        << qsizetype(4) << QStringList{u"+ab"_s, u"+cde"_s, u"+c"_s}
        << QStringList{u"Q"_s, u"R"_s, u"Q"_s} << qsizetype(3);
    QTest::newRow("what is written frees room")
        << qsizetype(4) << QStringList{u"+abcd"_s, u"+e"_s, u"w 1"_s, u"+e"_s}
        << QStringList{u"Q"_s, u"R"_s, u"bcd"_s, u"Q"_s} << qsizetype(4);
    QTest::newRow("a repeated answer waits once")
        << qsizetype(100) << QStringList{u"+x"_s, u"~^Nfox"_s, u"~^Nfox"_s}
        << QStringList{u"Q"_s, u"Q"_s, u"S"_s} << qsizetype(6);
    QTest::newRow("a repeat goes out always when asked to")
        << qsizetype(100) << QStringList{u"~^Nfox"_s, u"+^Nfox"_s} << QStringList{u"Q"_s, u"Q"_s}
        << qsizetype(10);
    // Two bytes are out, so "fox" is the tail of an answer already begun. The new one is queued
    // whole behind it: 3 + 5 = 8 bytes.
    QTest::newRow("a partly written answer no longer counts as waiting")
        << qsizetype(100) << QStringList{u"~^Nfox"_s, u"w 2"_s, u"~^Nfox"_s}
        << QStringList{u"Q"_s, u"fox"_s, u"Q"_s} << qsizetype(8);
    QTest::newRow("a written answer is asked for again")
        << qsizetype(100) << QStringList{u"~^Nfox"_s, u"w 5"_s, u"~^Nfox"_s}
        << QStringList{u"Q"_s, u""_s, u"Q"_s} << qsizetype(5);
}

void SendQueueTest::steps()
{
    QFETCH(qsizetype, limit);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, outcomes);
    QFETCH(qsizetype, pending);

    SendQueue queue(limit);
    QStringList seen;
    for (const QString &step : steps) {
        if (step.startsWith(u'w')) {
            // The number starts after "w" and the blank, hence the 2; adds have a one-character
            // prefix.
            queue.written(step.sliced(2).toLongLong());
            seen << QString::fromLatin1(queue.next());
            continue;
        }
        const auto mode = step.startsWith(u'~') ? SendQueue::Queueing::UnlessWaiting
                                                : SendQueue::Queueing::Always;
        switch (queue.add(step.sliced(1).toLatin1(), mode)) {
        case SendQueue::Added::Queued:
            seen << u"Q"_s;
            break;
        case SendQueue::Added::Skipped:
            seen << u"S"_s;
            break;
        case SendQueue::Added::Refused:
            seen << u"R"_s;
            break;
        }
    }
    QCOMPARE(seen, outcomes);
    QCOMPARE(queue.pendingBytes(), pending);
    // isEmpty() has to agree with the byte count, whatever the script left behind.
    QCOMPARE(queue.isEmpty(), pending == 0);
    // Some rows still hold bytes here, so this also shows that clear() drops a partly written
    // text.
    queue.clear();
    QVERIFY(queue.isEmpty());
    QCOMPARE(queue.next(), QByteArrayView());
}

QTEST_APPLESS_MAIN(SendQueueTest)

#include "tst_sendqueue.moc"
