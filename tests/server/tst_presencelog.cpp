// The server's texts on who came and went, kept once for every client.

#include "presencelog.h"

#include <QTest>

namespace {

// Two clients, named by where they live.
const char fox = 'f';
const char owl = 'o';
const void *const foxId = &fox;
const void *const owlId = &owl;

} // namespace

class TestPresenceLog : public QObject
{
    Q_OBJECT

private slots:
    void eachGetsWhatIsForThem_data();
    void eachGetsWhatIsForThem();
    void forgettingKeepsWhatIsUntold();
};

void TestPresenceLog::eachGetsWhatIsForThem_data()
{
    QTest::addColumn<int>("from"); // the reader's first untold text
    QTest::addColumn<bool>("readerIsFox");
    QTest::addColumn<QByteArray>("told");

    // The log: "owl joins." (about owl), "elk joins." (about nobody here),
    // "fox leaves." (about fox).
    QTest::newRow("fox, from the start") << 0 << true << QByteArray("owl joins. elk joins.");
    QTest::newRow("owl, from the start") << 0 << false << QByteArray("elk joins. fox leaves.");
    QTest::newRow("owl, from the second") << 1 << false << QByteArray("elk joins. fox leaves.");
    QTest::newRow("fox, from the last") << 2 << true << QByteArray();
    QTest::newRow("past the end") << 3 << false << QByteArray();
}

void TestPresenceLog::eachGetsWhatIsForThem()
{
    QFETCH(int, from);
    QFETCH(bool, readerIsFox);
    QFETCH(QByteArray, told);

    PresenceLog log;
    log.add("owl joins.", owlId);
    log.add("elk joins.", nullptr);
    log.add("fox leaves.", foxId);
    QCOMPARE(log.end(), PresenceLog::Serial(3));
    QCOMPARE(log.textsFor(PresenceLog::Serial(from), readerIsFox ? foxId : owlId), told);
}

void TestPresenceLog::forgettingKeepsWhatIsUntold()
{
    PresenceLog log;
    log.add("a.", nullptr);
    log.add("b.", nullptr);
    log.add("c.", nullptr);
    // Everyone has been told the first two.
    log.forgetBefore(2);
    QCOMPARE(log.end(), PresenceLog::Serial(3));
    QCOMPARE(log.textsFor(2, foxId), QByteArray("c."));
    // Serials go on where they were.
    log.add("d.", nullptr);
    QCOMPARE(log.end(), PresenceLog::Serial(4));
    QCOMPARE(log.textsFor(2, foxId), QByteArray("c. d."));
    log.forgetBefore(log.end());
    QCOMPARE(log.textsFor(0, foxId), QByteArray());
}

QTEST_GUILESS_MAIN(TestPresenceLog)
#include "tst_presencelog.moc"
