#include "messageassembler.h"
#include "quiettime.h"

#include <QTest>

// Reads of one client in, whole messages out: what the reads complete, and
// what is left open until the client has been quiet.
class TestMessageAssembler : public QObject
{
    Q_OBJECT

private slots:
    void splitsAndJoinsReads_data();
    void splitsAndJoinsReads();
    void anyCutGivesTheSameMessages_data();
    void anyCutGivesTheSameMessages();
    void quietTimeAfterARead_data();
    void quietTimeAfterARead();

private:
    static QList<QByteArray> shown(const QList<MessageAssembler::Message> &messages);
};

QList<QByteArray> TestMessageAssembler::shown(const QList<MessageAssembler::Message> &messages)
{
    QList<QByteArray> texts;
    for (const MessageAssembler::Message &message : messages) {
        texts.append(message.tooLong
                         ? "<too long: " + QByteArray::number(message.size) + "> " + message.bytes
                         : message.bytes);
    }
    return texts;
}

void TestMessageAssembler::splitsAndJoinsReads_data()
{
    QTest::addColumn<qsizetype>("limit");
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QList<QByteArray>>("completed");
    QTest::addColumn<QList<QByteArray>>("flushed");

    const qsizetype big = MessageAssembler::DefaultMaxMessageSize;
    QTest::newRow("one message, one read")
        << big << QList<QByteArray>{"^Nfox", "^M[1:2:3] fox - hi"} << QList<QByteArray>{"^Nfox"}
        << QList<QByteArray>{"^M[1:2:3] fox - hi"};
    QTest::newRow("several messages in one read")
        << big << QList<QByteArray>{"^Nfox", "^M[1] fox - a^M[2] fox - b^Powl;[3] fox - c"}
        << QList<QByteArray>{"^Nfox", "^M[1] fox - a", "^M[2] fox - b"}
        << QList<QByteArray>{"^Powl;[3] fox - c"};
    QTest::newRow("12-hour time and cp1251 name")
        << big
        << QList<QByteArray>{"^N\xF1\xEE\xE2\xE0",
                             "^M[2:05:07 PM] \xF1\xEE\xE2\xE0 - a^Pfox;[2:05:08 PM] "
                             "\xF1\xEE\xE2\xE0 - b"}
        << QList<QByteArray>{"^N\xF1\xEE\xE2\xE0", "^M[2:05:07 PM] \xF1\xEE\xE2\xE0 - a"}
        << QList<QByteArray>{"^Pfox;[2:05:08 PM] \xF1\xEE\xE2\xE0 - b"};
    QTest::newRow("look-alikes inside the text")
        << big << QList<QByteArray>{"^Nfox", "^M[1] fox - x^My^M[1] owl - z^Pfox;^M[] fox - "}
        << QList<QByteArray>{"^Nfox"}
        << QList<QByteArray>{"^M[1] fox - x^My^M[1] owl - z^Pfox;^M[] fox - "};
    QTest::newRow("a read that begins with another's header continues the text")
        << big << QList<QByteArray>{"^Nfox", "^M[1] fox - a", "^M[1] owl - b"}
        << QList<QByteArray>{"^Nfox"} << QList<QByteArray>{"^M[1] fox - a^M[1] owl - b"};
    QTest::newRow("split inside the text")
        << big << QList<QByteArray>{"^Nfox", "^M[1] fox - hel", "lo", "^M[2] fox - b"}
        << QList<QByteArray>{"^Nfox", "^M[1] fox - hello"} << QList<QByteArray>{"^M[2] fox - b"};
    QTest::newRow("split inside the next header")
        << big << QList<QByteArray>{"^Nfox", "^M[1] fox - a^M[2] f", "ox - b"}
        << QList<QByteArray>{"^Nfox", "^M[1] fox - a"} << QList<QByteArray>{"^M[2] fox - b"};
    QTest::newRow("split inside the next header's prefix")
        << big << QList<QByteArray>{"^Nfox", "^M[1] fox - a^", "M[2] fox - b"}
        << QList<QByteArray>{"^Nfox", "^M[1] fox - a"} << QList<QByteArray>{"^M[2] fox - b"};
    QTest::newRow("what began like a header turns out to be text")
        << big << QList<QByteArray>{"^Nfox", "^M[1] fox - a^M[2] f", "ur"}
        << QList<QByteArray>{"^Nfox"} << QList<QByteArray>{"^M[1] fox - a^M[2] fur"};
    QByteArray longText;
    QList<QByteArray> manyReads{"^Nfox", "^M[1] fox - "};
    for (int i = 0; i < 1000; ++i) {
        const QByteArray piece = QByteArray(99, char('a' + i % 26)) + "^";
        longText += piece;
        manyReads.append(piece);
    }
    manyReads.append("^M[2] fox - next");
    QTest::newRow("a message over a thousand reads")
        << big << manyReads << QList<QByteArray>{"^Nfox", "^M[1] fox - " + longText}
        << QList<QByteArray>{"^M[2] fox - next"};
    QTest::newRow("nick reply and messages in one read")
        << big << QList<QByteArray>{"^Nfox^M[1] fox - a^M[1] fox - b"}
        << QList<QByteArray>{"^Nfox", "^M[1] fox - a"} << QList<QByteArray>{"^M[1] fox - b"};
    QTest::newRow("after a rename the new name's headers split")
        << big
        << QList<QByteArray>{"^Nfox", "^M[1] fox - a", "^Nowl", "^M[1] owl - b^M[1] fox - c",
                             "^M[1] owl - d"}
        << QList<QByteArray>{"^Nfox", "^M[1] fox - a", "^Nowl", "^M[1] owl - b^M[1] fox - c"}
        << QList<QByteArray>{"^M[1] owl - d"};
    QTest::newRow("a nick reply ends the open message")
        << big << QList<QByteArray>{"^Nfox", "^M[1] fox - a", "^Nowl"}
        << QList<QByteArray>{"^Nfox", "^M[1] fox - a"} << QList<QByteArray>{"^Nowl"};
    QTest::newRow("before a name, anyone's header splits")
        << big << QList<QByteArray>{"^M[1] bat - a^M[1] owl - b"}
        << QList<QByteArray>{"^M[1] bat - a"} << QList<QByteArray>{"^M[1] owl - b"};
    QTest::newRow("bytes before the first header")
        << big << QList<QByteArray>{"xyz^M[1] bat - a"} << QList<QByteArray>{"xyz"}
        << QList<QByteArray>{"^M[1] bat - a"};
    QTest::newRow("empty name") << big << QList<QByteArray>{"^N", "^M[1]  - a^M[1]  - b"}
                                << QList<QByteArray>{"^N", "^M[1]  - a"}
                                << QList<QByteArray>{"^M[1]  - b"};
    QTest::newRow("too long in one read, the next one whole")
        << qsizetype(16) << QList<QByteArray>{"^Nfox", "^M[1] fox - 0123456789^M[2] fox - ok"}
        << QList<QByteArray>{"^Nfox", "<too long: 22> ^M[1] fox - 0123456789"}
        << QList<QByteArray>{"^M[2] fox - ok"};
    QTest::newRow("too long over reads, reported once, rest dropped")
        << qsizetype(16)
        << QList<QByteArray>{"^Nfox", "^M[1] fox - 0123", "456789", "abcdef", "^M[2] f", "ox - ok"}
        << QList<QByteArray>{"^Nfox", "<too long: 22> ^M[1] fox - 0123456789"}
        << QList<QByteArray>{"^M[2] fox - ok"};
    QTest::newRow("too long, then quiet")
        << qsizetype(16) << QList<QByteArray>{"^Nfox", "^M[1] fox - 0123456789", "xyz"}
        << QList<QByteArray>{"^Nfox", "<too long: 22> ^M[1] fox - 0123456789"}
        << QList<QByteArray>{};
}

void TestMessageAssembler::splitsAndJoinsReads()
{
    QFETCH(qsizetype, limit);
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QList<QByteArray>, completed);
    QFETCH(QList<QByteArray>, flushed);

    MessageAssembler assembler(limit);
    QList<MessageAssembler::Message> out;
    for (const QByteArray &read : std::as_const(reads))
        out += assembler.feed(read);
    QCOMPARE(shown(out), completed);
    QCOMPARE(shown(assembler.flush()), flushed);
    QVERIFY(!assembler.hasOpenMessage());
    QVERIFY(assembler.flush().isEmpty());
}

void TestMessageAssembler::anyCutGivesTheSameMessages_data()
{
    QTest::addColumn<QByteArray>("stream");

    QTest::newRow("three messages")
        << QByteArray("^Nfox^M[1:2:3] fox - a^Powl;[1:2:4] fox - b ^M c^M[1:2:5] fox - ");
    QTest::newRow("a header inside an unfinished one")
        << QByteArray("^Nfox^M[1] fox - a^Pb^M[1] fox - c;[2] fox - d");
    QTest::newRow("a header inside the name of a nick reply")
        << QByteArray("^Nowl^Powl^M[1:2:3] owl^Powl - ;[9:07] red-fox - hi");
    QTest::newRow("look-alikes") << QByteArray(
        "^Nred-fox^M[1] red-fox - ^M[1] red-fo - ^Pred-fox;[x] red-fox - "
        "^Pa;[2] red-fox - ^M[");
}

void TestMessageAssembler::anyCutGivesTheSameMessages()
{
    QFETCH(QByteArray, stream);

    MessageAssembler whole;
    QList<MessageAssembler::Message> uncut = whole.feed(stream);
    uncut += whole.flush();
    const QList<QByteArray> expected = shown(uncut);
    for (qsizetype first = 1; first < stream.size(); ++first) {
        for (qsizetype second = first; second < stream.size(); ++second) {
            MessageAssembler cut;
            QList<MessageAssembler::Message> out = cut.feed(stream.first(first));
            out += cut.feed(stream.sliced(first, second - first));
            out += cut.feed(stream.sliced(second));
            out += cut.flush();
            const QList<QByteArray> actual = shown(out);
            QVERIFY2(actual == expected,
                     qPrintable(QStringLiteral("cut at %1 and %2").arg(first).arg(second)));
        }
    }
}

void TestMessageAssembler::quietTimeAfterARead_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("continuesMessage");
    QTest::addColumn<qint64>("roundTripUs");
    QTest::addColumn<qint64>("expectedMs");

    // The full quiet time is 20 ms throughout.
    QTest::newRow("short line on loopback") << qsizetype(40) << false << qint64(30) << qint64(1);
    QTest::newRow("round trip unknown") << qsizetype(40) << false << qint64(0) << qint64(1);
    QTest::newRow("short line on Wi-Fi") << qsizetype(40) << false << qint64(4200) << qint64(9);
    QTest::newRow("slow link: never past full")
        << qsizetype(40) << false << qint64(15000) << qint64(20);
    QTest::newRow("just under a segment")
        << QuietTime::ShortRead - 1 << false << qint64(30) << qint64(1);
    QTest::newRow("as long as a segment may be")
        << QuietTime::ShortRead << false << qint64(30) << qint64(20);
    QTest::newRow("short rest of a longer message")
        << qsizetype(40) << true << qint64(30) << qint64(20);
}

void TestMessageAssembler::quietTimeAfterARead()
{
    QFETCH(qsizetype, size);
    QFETCH(bool, continuesMessage);
    QFETCH(qint64, roundTripUs);
    QFETCH(qint64, expectedMs);

    const QuietTime::Read read{size, continuesMessage, std::chrono::microseconds(roundTripUs)};
    QCOMPARE(QuietTime::after(read, std::chrono::milliseconds(20)).count(), expectedMs);
}

QTEST_GUILESS_MAIN(TestMessageAssembler)
#include "tst_messageassembler.moc"
