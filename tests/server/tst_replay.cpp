/*
 * Runs a chat server inside the test and checks which earlier public lines a client is sent when
 * it joins, and how live traffic mixes with them. The usual course is that ann speaks, each write
 * waits for something back, and a private line to herself completes her last one before the next
 * client joins. The joiner's bytes go into one stream, a marker sent after the join shows where
 * the replay ended, and the stream is cut into greeting, leading line, replayed lines and marker.
 * Each test row gets a fresh server.
 */
#include "chatconnection.h"
#include "chatserver.h"
#include "codepage.h"
#include "floodguard.h"
#include "outgoingqueue.h"
#include "serversocket.h"
#include "testclient.h"
#include "testserver.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

constexpr int Timeout = TestClient::DefaultTimeoutMs;

// A client whose every byte received is kept in one stream, in order.
struct Recorded
{
    TestClient client;
    QByteArray stream;

    // The callback holds this object's address, so a Recorded has to stay where it was built; the
    // tests keep it as a local or behind a unique_ptr.
    Recorded()
    {
        client.onRead = [this](const QByteArray &bytes) { stream += bytes; };
    }
    // Matches only while `end` is the very last thing received. Bytes that arrive behind it before
    // the check make the wait run into its timeout, so `end` has to be the last thing the client
    // is due to get.
    bool waitForEnd(const QByteArray &end, int timeoutMs = Timeout)
    {
        return TestClient::waitUntil([&] { return stream.endsWith(end); }, timeoutMs);
    }
};

// The line from the server ahead of a replay, as a pattern.
QString leadPattern(bool returning)
{
    // The one capture group is the number of lines announced, which checkReplay compares with the
    // number that came. The bracketed letters cover the Russian plural forms: сообщение,
    // сообщения, сообщений.
    return uR"(\^M\[\d{1,2}:\d\d:\d\d\] Сервер - )"_s +
           (returning ? u"Сказанное, пока вас не было: "_s : u"Сказанное до вашего прихода: "_s) +
           uR"((\d+) сообщени[еяй] с \d\d:\d\d\.)"_s;
}

// The public lines in what a client got, each as one line however many reads
// it took.
QList<QByteArray> publicLines(const QList<QByteArray> &reads)
{
    // Name lists and private lines are left out by how a read begins, so a read that starts with
    // one is dropped whole. The rest is joined before it is split, because a line may span reads:
    // "^M[9:00:01] ann - hel" and "lo there" come out as one line.
    QByteArray text;
    for (const QByteArray &read : reads) {
        if (!read.startsWith("^U") && !read.startsWith("^P"))
            text += read;
    }
    QList<QByteArray> lines;
    for (qsizetype at = 0; at < text.size();) {
        // The search starts one past `at`, or it would find the header of the current line again
        // and the loop would not advance. Only "^M[" starts a new line; a bare "^M" stays inside
        // the line it is in.
        const qsizetype next = text.indexOf("^M[", at + 1);
        const qsizetype end = next < 0 ? text.size() : next;
        lines.append(text.sliced(at, end - at));
        at = end;
    }
    return lines;
}

} // namespace

class TestReplay : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void aNewcomerGetsWhatWasSaid_data();
    void aNewcomerGetsWhatWasSaid();
    void aReturnGetsOnlyWhatItMissed_data();
    void aReturnGetsOnlyWhatItMissed();
    void whoeverComesBackMissesNothing_data();
    void whoeverComesBackMissesNothing();
    void historyOffSendsNothing();
    void theAgeBoundDropsTheOldest();
    void linesDuringAReplayKeepItWhole();
    void aLongReplayHoldsLiveLinesBriefly();
    void aNewcomerThatNeverReadsIsDropped();

private:
    // Sends each write from `sender`, the next once the sender has had
    // something back for it (its line, or the server's word on it).
    static bool sendEach(TestClient &sender, const QList<QByteArray> &writes);
    // A private line to the sender itself: the sender's last line is
    // complete once it begins, so that it is kept by then.
    static QByteArray closer(const TestClient &sender);
    // `stream` is `before`, the leading line and `lines`, then `after`;
    // nothing but `before` and `after` when `lines` is empty.
    static void checkReplay(const QByteArray &stream, const QByteArray &before, bool returning,
                            const QList<QByteArray> &lines, const QByteArray &after);
    ServerSocket *serverEndOf(TestClient &client) const;

    std::unique_ptr<TestServer> m_test;
    // Points into m_test, which owns the server; valid from init() to cleanup().
    ChatServer *m_server = nullptr;
    quint16 m_port = 0;
};

// Qt Test calls this before each test function and each data row, so limits set, lines kept and
// the clock moved by one row do not reach the next.
void TestReplay::init()
{
    m_test = std::make_unique<TestServer>();
    QVERIFY(m_test->listen());
    m_server = &m_test->server();
    m_port = m_test->port();
}

void TestReplay::cleanup()
{
    m_server = nullptr;
    m_test.reset();
}

// Counts bytes through a temporary onRead; any bytes at all count as the answer, so what the
// sender is still owed from before should be taken first. After one write goes unanswered the
// others are still sent, but without waiting, and the result is false.
bool TestReplay::sendEach(TestClient &sender, const QList<QByteArray> &writes)
{
    qint64 received = 0;
    const auto previous = sender.onRead;
    sender.onRead = [&](const QByteArray &bytes) { received += bytes.size(); };
    bool answered = true;
    for (const QByteArray &write : writes) {
        const qint64 before = received;
        sender.send(write);
        answered = answered && TestClient::waitUntil([&] { return received > before; }, Timeout);
    }
    // The counting callback refers to locals of this function, so it must be gone before the
    // return.
    sender.onRead = previous;
    return answered;
}

QByteArray TestReplay::closer(const TestClient &sender)
{
    return "^P" + sender.nick() + ";[9:00:00] " + sender.nick() + " - closes the line before";
}

// A failed check returns from this function only and the caller runs on, so a caller with more
// steps to go has to ask QTest::currentTestFailed() itself.
void TestReplay::checkReplay(const QByteArray &stream, const QByteArray &before, bool returning,
                             const QList<QByteArray> &lines, const QByteArray &after)
{
    QVERIFY(stream.startsWith(before));
    QVERIFY(stream.endsWith(after));
    const QByteArray replay = stream.sliced(before.size()).chopped(after.size());
    if (lines.isEmpty()) {
        QCOMPARE(replay, QByteArray());
        return;
    }
    // The replay is passed as a single read, so a name list or private line at its very start
    // empties the result and fails the match below. value(0) gives an empty array when there is
    // nothing, where first() would not be allowed.
    QList<QByteArray> got = publicLines({replay});
    const QRegularExpression lead(u"^"_s + leadPattern(returning) + u"$"_s);
    const QRegularExpressionMatch match = lead.match(CodePage::decode(got.value(0)));
    QVERIFY2(match.hasMatch(), got.value(0).constData());
    QCOMPARE(match.captured(1).toLongLong(), lines.size());
    // The leading line has the same header form as a chat line and so was split off as one; it
    // goes before the comparison with what was said.
    got.removeFirst();
    QCOMPARE(got, lines);
}

// Finds the server's socket for a client by port: both ends are on this machine, and the client's
// local port is the peer port seen by the server. Gives null if the server has no such socket, for
// instance before it has accepted the connection.
ServerSocket *TestReplay::serverEndOf(TestClient &client) const
{
    const QList<ServerSocket *> ends = m_server->findChildren<ServerSocket *>();
    const auto end = std::find_if(ends.begin(), ends.end(), [&](ServerSocket *socket) {
        return socket->peerPort() == client.socket().localPort();
    });
    return end == ends.end() ? nullptr : *end;
}

void TestReplay::aNewcomerGetsWhatWasSaid_data()
{
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<int>("maxMessageSize");
    QTest::addColumn<int>("historyBytes");

    const int size = int(MessageAssembler::DefaultMaxMessageSize);
    const int bytes = int(LineHistory::DefaultBytes);
    QTest::newRow("lines in order")
        << QList<QByteArray>{"^M[9:00:01] ann - one", "^M[9:00:02] ann - two",
                             "^M[9:00:03] ann - three"}
        << size << bytes;
    QTest::newRow("private lines and the server's never")
        << QList<QByteArray>{"^M[9:00:01] ann - one", "^Pbob;[9:00:02] ann - secret",
                             "^M[9:00:03] bob - not ann's", "^Pnobody;[9:00:04] ann - to nobody",
                             "^M[9:00:05] ann - two"}
        << size << bytes;
    QTest::newRow("a line in pieces")
        << QList<QByteArray>{"^M[9:00:01] ann - hel", "lo there"} << size << bytes;
    QTest::newRow("a rest with a prefix goes under the line's header")
        << QList<QByteArray>{"^M[9:00:01] ann - one", "^Mtwo"} << size << bytes;
    QTest::newRow("text made harmless")
        << QList<QByteArray>{"^M[9:00:01] ann - a\r\nb ^Ucarol; ^M[9:00:01] bob - x"} << size
        << bytes;
    QTest::newRow("a cut line") << QList<QByteArray>{"^M[9:00:01] ann - " + QByteArray(2000, 'x')}
                                << 1024 << bytes;
    // Each line is 18 bytes of header and 300 of text, 318 in all. With the 24-byte marker that
    // the test adds, the newest two come to 660 and fit in 700; the third would make 978, so the
    // line of a's is dropped.
    QTest::newRow("the byte bound drops the oldest")
        << QList<QByteArray>{"^M[9:00:01] ann - " + QByteArray(300, 'a'),
                             "^M[9:00:02] ann - " + QByteArray(300, 'b'),
                             "^M[9:00:03] ann - " + QByteArray(300, 'c')}
        << size << 700;
}

void TestReplay::aNewcomerGetsWhatWasSaid()
{
    QFETCH(QList<QByteArray>, writes);
    QFETCH(int, maxMessageSize);
    QFETCH(int, historyBytes);
    m_server->setMaxMessageSize(maxMessageSize);
    LineHistory::Limits limits;
    limits.bytes = historyBytes;
    m_server->setHistoryLimits(limits);

    TestClient ann;
    TestClient bob;
    QVERIFY(ann.join(m_port, "ann"));
    QVERIFY(bob.join(m_port, "bob"));
    // Takes the list that bob's join caused, so that sendEach does not count it as the answer to
    // the first write.
    QVERIFY(ann.skipUntil("^Uann;bob;"));
    const QByteArray marker = "^M[9:00:09] ann - marker";
    QVERIFY(sendEach(ann, writes + QList<QByteArray>{marker, closer(ann)}));

    // What bob saw is what is kept.
    QList<QByteArray> reads;
    // An empty message means that nothing more came; the check then ends the test instead of
    // looping for ever.
    while (reads.isEmpty() || !reads.last().endsWith(marker)) {
        reads.append(bob.nextMessage());
        QVERIFY(!reads.last().isEmpty());
    }
    QList<QByteArray> kept = publicLines(reads);
    qint64 keptBytes = 0;
    // Works out what the byte bound leaves, from the newest line back. The first line that takes
    // the sum over the bound goes, and everything older goes with it, even a line small enough to
    // fit.
    for (qsizetype i = kept.size() - 1; i >= 0; --i) {
        keptBytes += kept[i].size();
        if (keptBytes > historyBytes) {
            kept = kept.mid(i + 1);
            break;
        }
    }

    Recorded carol;
    QVERIFY(carol.client.join(m_port, "carol"));
    // A live line said after the join: it gives the stream a known end, so that a missing replay
    // shows up as a mismatch and not as a wait.
    const QByteArray after = "^M[9:00:10] ann - after";
    ann.send(after);
    QVERIFY(carol.waitForEnd(after));
    checkReplay(carol.stream, "^N^Uann;bob;carol;", false, kept, after);
}

void TestReplay::aReturnGetsOnlyWhatItMissed_data()
{
    QTest::addColumn<QByteArray>("returner");
    QTest::addColumn<bool>("sameName");

    QTest::newRow("the same name") << QByteArray("carol") << true;
    QTest::newRow("in other case") << QByteArray("CaRoL") << true;
    // Cyrillic "с" and "а".
    QTest::newRow("with look-alike letters") << QByteArray("\xF1\xE0rol") << true;
    QTest::newRow("another name") << QByteArray("carl") << false;
}

void TestReplay::aReturnGetsOnlyWhatItMissed()
{
    QFETCH(QByteArray, returner);
    QFETCH(bool, sameName);

    TestClient ann;
    QVERIFY(ann.join(m_port, "ann"));
    const QList<QByteArray> before{"^M[9:00:01] ann - one", "^M[9:00:02] ann - two"};
    QVERIFY(sendEach(ann, before));
    {
        Recorded carol;
        QVERIFY(carol.client.join(m_port, "carol"));
        ann.send("^M[9:00:03] ann - while carol is here");
        QVERIFY(carol.waitForEnd("^M[9:00:03] ann - while carol is here"));
        carol.client.socket().disconnectFromHost();
        // Waits until ann has been told that carol left. Lines said sooner could still reach carol
        // live and would then not be missed ones.
        QCOMPARE(ann.nextNotice(), u"carol входит в чат."_s);
        QCOMPARE(ann.nextNotice(), u"carol выходит из чата."_s);
    }
    const QList<QByteArray> missed{"^M[9:00:04] ann - three", "^M[9:00:05] ann - four"};
    QVERIFY(sendEach(ann, missed + QList<QByteArray>{closer(ann)}));

    Recorded back;
    QVERIFY(back.client.join(m_port, returner));
    const QByteArray after = "^M[9:00:10] ann - after";
    ann.send(after);
    QVERIFY(back.waitForEnd(after));
    // Under the same name only the two lines said during the absence are due. Another name is a
    // newcomer and gets all five, including the one carol saw live.
    const QList<QByteArray> expected =
        sameName ? missed
                 : before + QList<QByteArray>{"^M[9:00:03] ann - while carol is here"} + missed;
    checkReplay(back.stream, "^N^Uann;" + returner + ';', sameName, expected, after);
}

void TestReplay::whoeverComesBackMissesNothing_data()
{
    // "+name" joins, "-name" leaves, "say" is ann's next line (1, 2, ...).
    QTest::addColumn<QList<QByteArray>>("steps");
    // What each join gets, in order: "new" or "back" and the lines replayed;
    // empty for nothing at all.
    QTest::addColumn<QStringList>("replays");

    // The hex escape stops at the l, which is no hex digit. Before a letter from a to f it would
    // run on and swallow it, and the literal would have to be split.
    const QByteArray cyrillicA = "+\xC0lice"; // Cyrillic "А"
    const QByteArray cyrillicALeaves = "-\xC0lice";
    QTest::newRow("the owner back, nobody between: what it missed")
        << QList<QByteArray>{"+alice", "say", "-alice", "say", "say", "+alice"}
        << QStringList{QString(), u"back 2 3"_s};
    QTest::newRow("a look-alike between: the owner misses nothing")
        << QList<QByteArray>{"+alice", "-alice",        "say", cyrillicA,
                             "say",    cyrillicALeaves, "say", "+alice"}
        << QStringList{QString(), u"back 1"_s, u"back 1 2 3"_s};
    QTest::newRow("two look-alikes in turn")
        << QList<QByteArray>{"+alice", "-alice", "say", cyrillicA, "say", cyrillicALeaves,
                             "say",    "+ALICE", "say", "-ALICE",  "say", "+alice"}
        << QStringList{QString(), u"back 1"_s, u"back 1 2 3"_s, u"back 1 2 3 4 5"_s};
    // The price of that rule: alice herself got 1 in a replay and 2 live, and both come again with
    // 3.
    QTest::newRow("the owner again and again: twice rather than missed")
        << QList<QByteArray>{"+alice", "-alice", "say", "+alice", "say", "-alice", "say", "+alice"}
        << QStringList{QString(), u"back 1"_s, u"back 1 2 3"_s};
    QTest::newRow("another name between is a newcomer and changes nothing")
        << QList<QByteArray>{"say", "+alice", "-alice", "say", "+bob", "-bob", "say", "+alice"}
        << QStringList{u"new 1"_s, u"new 1 2"_s, u"back 2 3"_s};
}

void TestReplay::whoeverComesBackMissesNothing()
{
    QFETCH(QList<QByteArray>, steps);
    QFETCH(QStringList, replays);

    TestClient ann;
    QVERIFY(ann.join(m_port, "ann"));
    QList<QByteArray> said;
    // Clients now in the chat, keyed by the exact bytes of the name, so that "alice" and its
    // look-alikes are separate entries.
    std::map<QByteArray, std::unique_ptr<Recorded>> present;
    qsizetype joins = 0;
    for (const QByteArray &step : steps) {
        if (step == "say") {
            said.append("^M[9:00:00] ann - line " + QByteArray::number(said.size() + 1));
            // The closer goes with every line, since the next step may be a join that expects this
            // line in its replay.
            QVERIFY(sendEach(ann, {said.last(), closer(ann)}));
            continue;
        }
        const QByteArray name = step.sliced(1);
        if (step.startsWith('-')) {
            present.at(name)->client.socket().disconnectFromHost();
            present.erase(name);
            // Waits on the server's own list, because the disconnect is not processed at once.
            // Otherwise the next line could still go to the one leaving, or the next join could
            // find the name in use.
            QVERIFY(TestClient::waitUntil([&] { return !m_server->userNames().contains(name); }));
            continue;
        }
        auto &joiner = present[name];
        joiner = std::make_unique<Recorded>();
        QVERIFY(joiner->client.join(m_port, name));
        // Private, so kept by nobody: what comes before it is the replay.
        const QByteArray marker = "^P" + name + ";[9:00:00] ann - after the replay";
        ann.send(marker);
        QVERIFY(joiner->waitForEnd(marker));
        // "back 2 3" splits into the word and the numbers 2 and 3, which pick said[1] and said[2].
        // An empty entry splits into nothing, so `lines` stays empty and checkReplay accepts no
        // bytes between greeting and marker.
        const QStringList expected = replays.value(joins++).split(u' ', Qt::SkipEmptyParts);
        QList<QByteArray> lines;
        for (const QString &number : expected.mid(1))
            lines.append(said.value(number.toInt() - 1));
        checkReplay(joiner->stream, "^N^Uann;" + name + ';', expected.value(0) == u"back"_s, lines,
                    marker);
        if (QTest::currentTestFailed())
            return;
    }
    // Catches a row whose list of expected replays is longer or shorter than its number of joins.
    QCOMPARE(joins, replays.size());
}

void TestReplay::historyOffSendsNothing()
{
    LineHistory::Limits limits;
    // A count of zero turns the history off; the stream must then hold the greeting, the name list
    // and the live line with nothing between, not even a leading line.
    limits.count = 0;
    m_server->setHistoryLimits(limits);
    TestClient ann;
    QVERIFY(ann.join(m_port, "ann"));
    QVERIFY(sendEach(ann, {"^M[9:00:01] ann - one"}));
    Recorded carol;
    QVERIFY(carol.client.join(m_port, "carol"));
    ann.send("^M[9:00:10] ann - after");
    QVERIFY(carol.waitForEnd("^M[9:00:10] ann - after"));
    QCOMPARE(carol.stream, "^N^Uann;carol;^M[9:00:10] ann - after");
}

void TestReplay::theAgeBoundDropsTheOldest()
{
    TestClient ann;
    QVERIFY(ann.join(m_port, "ann"));
    // The closer comes before the clock moves, so that the first line is kept at hour zero. At the
    // join it is five hours old and the second line two.
    QVERIFY(sendEach(ann, {"^M[9:00:01] ann - old", closer(ann)}));
    m_test->clock().advance(std::chrono::hours(3));
    const QByteArray recent = "^M[9:00:02] ann - recent";
    QVERIFY(sendEach(ann, {recent, closer(ann)}));
    // The first line is five hours old now, past the default four.
    m_test->clock().advance(std::chrono::hours(2));

    Recorded carol;
    QVERIFY(carol.client.join(m_port, "carol"));
    const QByteArray after = "^M[9:00:10] ann - after";
    ann.send(after);
    QVERIFY(carol.waitForEnd(after));
    checkReplay(carol.stream, "^N^Uann;carol;", false, {recent}, after);
}

void TestReplay::linesDuringAReplayKeepItWhole()
{
    TestClient ann;
    QVERIFY(ann.join(m_port, "ann"));
    QList<QByteArray> said;
    // Forty lines of about 4 KB make some 160 KB, far more than the 4 KB buffers set below are
    // asked to hold.
    for (int i = 0; i < 40; ++i)
        said.append("^M[9:00:01] ann - " + QByteArray::number(i) + ' ' + QByteArray(4000, 'x'));
    QVERIFY(sendEach(ann, said + QList<QByteArray>{closer(ann)}));

    // carol reads nothing until told to, through small buffers, so that her
    // replay is still on its way while more happens.
    Recorded carol;
    carol.client.socket().setReadBufferSize(1024);
    // Connects without giving a name. The "^N" shows that the server has accepted the socket, so
    // its end can be found and its buffer shrunk before the name is sent and the replay starts.
    QVERIFY(carol.client.connectTo(m_port));
    QCOMPARE(carol.client.nextMessage(), "^N");
    ServerSocket *carolEnd = serverEndOf(carol.client);
    QVERIFY(carolEnd);
    carolEnd->setSendBufferSize(4096);
    carol.client.socket().setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    carol.client.stopReading();
    carol.client.send("^Ncarol");
    QCOMPARE(ann.nextNotice(), u"carol входит в чат."_s);

    // A line and a newcomer while the replay waits.
    const ChatConnection *carolConnection = qobject_cast<ChatConnection *>(carolEnd->parent());
    QVERIFY(carolConnection);
    // Proves that the setup works: with no backlog the replay would be over already and the rest
    // would test nothing. The same check after dan's join shows that both events fell inside the
    // replay.
    QVERIFY(carolConnection->backlog() > 0);
    const QByteArray during = "^M[9:00:02] ann - during the replay";
    ann.send(during);
    QVERIFY(ann.skipUntil(during));
    TestClient dan;
    QVERIFY(dan.join(m_port, "dan"));
    QCOMPARE(ann.nextNotice(), u"dan входит в чат."_s);
    QVERIFY(carolConnection->backlog() > 0);

    carol.client.resumeReading();
    const QByteArray after = "^M[9:00:03] ann - after";
    ann.send(after);
    const QByteArray told = CodePage::encode(u"dan входит в чат."_s);
    // Waits for all three pieces wherever they are, since their order at the end of the stream is
    // not fixed.
    QVERIFY(TestClient::waitUntil(
        [&] {
            return carol.stream.contains(told) && carol.stream.contains(after) &&
                   carol.stream.contains(said.last());
        },
        30000));
    // The first list, then the replay in order; the lists that came
    // meanwhile may go between its lines (they are no lines), and so may
    // the live lines, which do not wait long behind it; nothing else may.
    QVERIFY(carol.stream.startsWith("^N^Uann;carol;"));
    QByteArray lines = carol.stream.sliced(qsizetype(strlen("^N^Uann;carol;")));
    lines.replace("^Uann;carol;dan;", "");
    // Each live line must be there exactly once and in one piece, and not ahead of the leading
    // line. Cutting it out closes the gap, so that what remains can be compared as an undisturbed
    // replay.
    for (const QByteArray &live : {during, after}) {
        const qsizetype at = lines.indexOf(live);
        QVERIFY(at > 0);
        QCOMPARE(lines.indexOf(live, at + 1), -1);
        lines.remove(at, live.size());
    }
    const qsizetype notice = lines.indexOf(told);
    QVERIFY(notice > 0);
    // The line on dan, which comes ahead of news, from the server's header
    // on, and not among the replay's lines.
    const qsizetype noticeStart = lines.lastIndexOf("^M[", notice);
    QVERIFY(noticeStart >= lines.indexOf(said.last()) + said.last().size());
    const QByteArray noticeLine = lines.sliced(noticeStart, notice + told.size() - noticeStart);
    lines.remove(noticeStart, noticeLine.size());
    // With lists, live lines and notice cut out, exactly the leading line and the forty lines may
    // be left, so nothing stands before or after.
    checkReplay(lines, {}, false, said, {});
}

void TestReplay::aLongReplayHoldsLiveLinesBriefly()
{
    // Thousands of short lines kept: their replay goes at the spacing, for
    // seconds.
    constexpr int count = 2000;
    LineHistory::Limits limits;
    limits.count = count;
    m_server->setHistoryLimits(limits);
    FloodGuard::Limits unlimited;
    // Room for 20000 messages at once, so that sending 2000 lines does not run into the sender's
    // limit.
    unlimited.burstMessages = 10 * count;
    m_server->setSendLimits(unlimited);
    TestClient ann;
    QVERIFY(ann.join(m_port, "ann"));
    QList<QByteArray> writes;
    QList<QByteArray> said;
    for (int i = 0; i < count; ++i) {
        // Packs a hundred lines into each write, making 20 round trips instead of 2000. The first
        // pass has i at 0 and appends, so last() has an element to work on.
        if (i % 100 == 0)
            writes.append(QByteArray());
        said.append("^M[9:00:01] ann - " + QByteArray::number(i));
        writes.last() += said.last();
    }
    QVERIFY(sendEach(ann, writes + QList<QByteArray>{closer(ann)}));

    Recorded carol;
    std::optional<ServerClock::TimePoint> liveCame;
    const QByteArray live = "^M[9:00:02] ann - live";
    // Takes the place of the callback set by Recorded, so it has to fill the stream itself. It
    // notes the time on the server's clock when the live line is first there in full.
    carol.client.onRead = [&](const QByteArray &bytes) {
        carol.stream += bytes;
        if (!liveCame && carol.stream.contains(live))
            liveCame = m_test->clock().now();
    };
    QVERIFY(carol.client.join(m_port, "carol"));
    const ServerClock::TimePoint sentAt = m_test->clock().now();
    ann.send(live);
    QVERIFY(TestClient::waitUntil([&] { return liveCame.has_value(); }, 30000));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(*liveCame - sentAt);
    QVERIFY2(waited <= OutgoingQueue::MaxWaitBehindOpenLine,
             qPrintable(u"waited %1 ms"_s.arg(waited.count())));

    // The replay is whole and in order all the same.
    QVERIFY(carol.waitForEnd(said.last(), 30000));
    QByteArray stream = carol.stream;
    stream.remove(stream.indexOf(live), live.size());
    checkReplay(stream, "^N^Uann;carol;", false, said, {});
}

void TestReplay::aNewcomerThatNeverReadsIsDropped()
{
    // The senders' budgets are not what this is about.
    m_server->setSendLimits({1e9, 1e9, 1e12, 1e12});
    m_server->setRelayLimits({1e12, 1e12});
    TestClient ann;
    TestClient bob;
    QVERIFY(ann.join(m_port, "ann"));
    QVERIFY(bob.join(m_port, "bob"));
    QVERIFY(ann.skipUntil("^Uann;bob;"));
    // A full history: what a newcomer gets at once.
    const QByteArray bigLine = "^M[9:00:01] ann - " + QByteArray(60 * 1024, 'x');
    // Both readers take each line before the next is sent, so neither falls behind and only the
    // client that stops reading builds up a backlog.
    for (int i = 0; i < 4; ++i) {
        ann.send(bigLine);
        QCOMPARE(ann.nextMessageOfSize(bigLine.size()), bigLine);
        QCOMPARE(bob.nextMessageOfSize(bigLine.size()), bigLine);
    }

    TestClient stuck;
    stuck.socket().setReadBufferSize(4096);
    QVERIFY(stuck.join(m_port, "stuck"));
    stuck.stopReading();
    stuck.socket().setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    // Both get past the list that has stuck in it, so that the list without it, awaited below, is
    // one sent after the drop.
    QVERIFY(ann.skipUntil("^Uann;bob;stuck;"));
    QVERIFY(bob.skipUntil("^Uann;bob;stuck;"));

    // ann sends the next big line whenever her previous one comes back.
    bool flooding = true;
    // Keeps the flood going at the pace ann can read: a new line goes out only when a read begins
    // with her own header, and later pieces of the same line set off nothing.
    ann.onRead = [&](const QByteArray &bytes) {
        if (flooding && bytes.startsWith("^M[9:00:01] ann"))
            ann.send(bigLine);
    };
    ann.send(bigLine);
    // The name list without stuck is the sign that the server has dropped it; 30 seconds leave
    // time for the backlog to grow that far.
    QVERIFY(bob.skipUntil("^Uann;bob;", 30000));
    flooding = false;
    // The callback refers to `flooding`, which is destroyed before ann at the end of the test, so
    // it is taken off here.
    ann.onRead = nullptr;

    bob.send("^M[9:00:02] bob - after the flood");
    QVERIFY(ann.skipUntil("^M[9:00:02] bob - after the flood"));
    QVERIFY(bob.skipUntil("^M[9:00:02] bob - after the flood"));
    for (TestClient *client : {&ann, &bob}) {
        QString told;
        // The notice may arrive together with others or in pieces, so the text is gathered until
        // the sentence is in it. An empty notice means that none came and fails the test.
        while (!told.contains(u"Сервер отключил stuck: не успевает принимать сообщения."_s)) {
            const QString notice = client->nextNotice();
            QVERIFY(!notice.isEmpty());
            told += notice;
        }
    }
    QCOMPARE(m_server->userNames(), QList<QByteArray>({"ann", "bob"}));
}

QTEST_GUILESS_MAIN(TestReplay)
#include "tst_replay.moc"
