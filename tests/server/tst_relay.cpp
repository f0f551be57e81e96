// Lines that arrive slowly or in pieces: each reaches those it started with,
// whole, and nobody else's lines wait long for it.

#include "chatserver.h"
#include "codepage.h"
#include "linehistory.h"
#include "outgoingqueue.h"
#include "pacer.h"
#include "testclient.h"
#include "testserver.h"
#include "wireprotocol.h"

#include <QTest>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class TestRelay : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void aLateRestReachesOnlyThoseItsLineStartedWith_data();
    void aLateRestReachesOnlyThoseItsLineStartedWith();
    void aHeaderInPiecesIsTakenWhole_data();
    void aHeaderInPiecesIsTakenWhole();
    void aNickReplyIsTakenOnceWhole_data();
    void aNickReplyIsTakenOnceWhole();
    void aLineInSmallPiecesIsChargedOnce();
    void openLinesHoldOthersBriefly_data();
    void openLinesHoldOthersBriefly();
    void aPausedLineGivesWayWithinTheBound();
    void oneDripperHoldsNobody_data();
    void oneDripperHoldsNobody();
    void openLinesTakeTurns();
    void honestPiecesStayOneLine();
    void openLinesKeepUpWithAReaderThatReads();
    void aGrowingLineIsNotCutForNothing();
    void noticesQuoteMadeHarmless_data();
    void noticesQuoteMadeHarmless();

private:
    // Joins each name, and takes what the joins told everyone.
    std::vector<std::unique_ptr<TestClient>> joinAll(const QList<QByteArray> &nicks);
    // Moves the server's time on to `until`, timer by timer, running what
    // each sets off.
    void runUntil(ServerClock::TimePoint until);
    // A line from `client` reaches `readers` next; nothing came before it.
    static void checkNextIsMarker(TestClient &client, const std::vector<TestClient *> &readers);

    std::unique_ptr<TestServer> m_test;
    quint16 m_port = 0;
};

void TestRelay::init()
{
    m_test = std::make_unique<TestServer>();
    QVERIFY(m_test->listen());
    m_port = m_test->port();
}

void TestRelay::cleanup()
{
    m_test.reset();
}

std::vector<std::unique_ptr<TestClient>> TestRelay::joinAll(const QList<QByteArray> &nicks)
{
    std::vector<std::unique_ptr<TestClient>> clients;
    for (const QByteArray &nick : nicks) {
        clients.push_back(std::make_unique<TestClient>());
        if (!clients.back()->join(m_port, nick))
            return {};
    }
    // The last one has seen the whole list while joining.
    const QByteArray fullList = Wire::buildUserList(nicks);
    for (size_t i = 0; i + 1 < clients.size(); ++i) {
        if (!clients[i]->skipUntil(fullList))
            return {};
    }
    // The lines on who joined, however they were gathered.
    TestClient::settle();
    m_test->clock().advance(1s);
    TestClient::settle();
    for (auto &client : clients) {
        while (client->unreadNoticeCount() > 0)
            client->nextNotice();
    }
    return clients;
}

void TestRelay::checkNextIsMarker(TestClient &client, const std::vector<TestClient *> &readers)
{
    const QByteArray marker = "^M[9:59:59] " + client.nick() + " - marker";
    client.send(marker);
    for (TestClient *reader : readers)
        QCOMPARE(reader->nextMessage(), marker);
}

void TestRelay::aLateRestReachesOnlyThoseItsLineStartedWith_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("toAddressee"); // a private line to owl

    QTest::newRow("private") << QByteArray("^Powl;[1:02:03] fox - the start of a secret, ") << true;
    QTest::newRow("public") << QByteArray("^M[1:02:03] fox - the start of a line, ") << false;
}

void TestRelay::aLateRestReachesOnlyThoseItsLineStartedWith()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, toAddressee);

    // A newcomer would get the line itself as what it missed.
    LineHistory::Limits noHistory;
    noHistory.count = 0;
    m_test->server().setHistoryLimits(noHistory);
    auto clients = joinAll({"fox", "owl", "elk"});
    QVERIFY(!clients.empty());
    TestClient &fox = *clients[0];
    TestClient &elk = *clients[2];
    fox.send(line);
    QCOMPARE(fox.nextMessage(), line);
    // Past every quiet time: the line is complete.
    TestClient::settle();
    m_test->clock().advance(2s);
    TestClient::settle();

    // owl leaves, and a newcomer takes the name.
    clients[1]->socket().disconnectFromHost();
    QVERIFY(TestClient::waitUntil([&] {
        return m_test->server().userNames() == QList<QByteArray>{"fox", "elk"};
    }));
    TestClient newcomer;
    QVERIFY(newcomer.join(m_port, "owl"));

    const QByteArray rest = "and its late rest";
    fox.send(rest);
    const Wire::Header header = Wire::matchHeader(line, 0);
    const QByteArray restLine = line.first(header.end) + rest;
    QVERIFY(fox.skipUntil(restLine));
    if (toAddressee) {
        QString told;
        while (!told.contains(u"адресат вышел"_s)) {
            const QString notice = fox.nextNotice();
            QVERIFY(!notice.isEmpty());
            told += notice;
        }
    } else {
        QVERIFY(elk.skipUntil(restLine));
    }
    // The newcomer got nothing of it: fox's next line is the first it gets.
    checkNextIsMarker(fox, {&newcomer});
}

void TestRelay::aHeaderInPiecesIsTakenWhole_data()
{
    QTest::addColumn<bool>("afterALine"); // the line is not dave's first
    QTest::addColumn<int>("cut");         // bytes in the first piece
    QTest::addColumn<int>("pauseMs");

    const QByteArray line = "^M[12:00:01] dave - SECOND";
    // A caret alone may be text, and is judged after the full quiet time.
    QTest::newRow("first line, cut behind the caret, 2 ms") << false << 1 << 2;
    QTest::newRow("later line, cut behind the caret, 400 ms") << true << 1 << 400;
    for (const int pause : {2, 600, 5000}) {
        for (const int cut : {2, 10, int(line.indexOf(" -")), int(line.indexOf(" - ")) + 2}) {
            QTest::addRow("first line, cut at %d, %d ms", cut, pause) << false << cut << pause;
            QTest::addRow("later line, cut at %d, %d ms", cut, pause) << true << cut << pause;
        }
    }
}

void TestRelay::aHeaderInPiecesIsTakenWhole()
{
    QFETCH(bool, afterALine);
    QFETCH(int, cut);
    QFETCH(int, pauseMs);

    auto clients = joinAll({"dave", "eve"});
    QVERIFY(!clients.empty());
    TestClient &dave = *clients[0];
    TestClient &eve = *clients[1];
    const QByteArray first = "^M[12:00:00] dave - FIRST";
    const QByteArray line = "^M[12:00:01] dave - SECOND";
    dave.send((afterALine ? first : QByteArray()) + line.first(cut));
    TestClient::settle();
    m_test->clock().advance(std::chrono::milliseconds(pauseMs));
    TestClient::settle();
    dave.send(line.sliced(cut));
    if (afterALine)
        QCOMPARE(eve.nextMessageOfSize(first.size()), first);
    QCOMPARE(eve.nextMessageOfSize(line.size()), line);
    checkNextIsMarker(dave, {&eve});
    QCOMPARE(dave.unreadNoticeCount(), 0);
}

void TestRelay::aNickReplyIsTakenOnceWhole_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<int>("pauseMs"); // between them
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("told"); // of the rest, or of the name

    const QList<QByteArray> inTheName{"^Nda", "ve"};
    const QList<QByteArray> behindThePrefix{"^N", "dave"};
    QTest::newRow("one write") << QList<QByteArray>{"^Ndave"} << 0 << QByteArray("dave")
                               << QString();
    QTest::newRow("cut in the name, 2 ms") << inTheName << 2 << QByteArray("dave") << QString();
    QTest::newRow("cut in the name, 20 ms") << inTheName << 20 << QByteArray("dave") << QString();
    QTest::newRow("cut behind the prefix, 20 ms")
        << behindThePrefix << 20 << QByteArray("dave") << QString();
    // Longer: the first piece is the name, and the rest a line without a header.
    QTest::newRow("cut in the name, 30 ms")
        << inTheName << 30 << QByteArray("da") << u"подписано не вашим именем «da»"_s;
    QTest::newRow("cut in the name, 400 ms")
        << inTheName << 400 << QByteArray("da") << u"подписано не вашим именем «da»"_s;
    QTest::newRow("cut behind the prefix, 30 ms")
        << behindThePrefix << 30 << QByteArray() << u"имя пустое"_s;
}

void TestRelay::aNickReplyIsTakenOnceWhole()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(int, pauseMs);
    QFETCH(QByteArray, name);
    QFETCH(QString, told);

    TestClient dave;
    QVERIFY(dave.connectTo(m_port));
    QCOMPARE(dave.nextMessage(), QByteArray("^N"));
    TestClock &clock = m_test->clock();
    ServerClock::TimePoint lastPiece = clock.now();
    dave.send(pieces.first());
    if (pieces.size() > 1) {
        TestClient::settle();
        clock.advance(std::chrono::milliseconds(pauseMs));
        TestClient::settle();
        // A reply cut too long ago has been taken by now: its rest comes too late.
        QCOMPARE(m_test->server().userNames().value(0), told.isEmpty() ? QByteArray() : name);
        lastPiece = clock.now();
        dave.send(pieces.last());
    }
    if (name.isEmpty()) {
        const QString notice = dave.nextNotice();
        QVERIFY2(notice.contains(told), qPrintable(notice));
        QVERIFY(dave.waitForClose());
        QCOMPARE(m_test->server().userNames(), QList<QByteArray>{});
        return;
    }
    QCOMPARE(dave.nextMessage(), "^U" + name + ';');
    if (told.isEmpty()) {
        // Answered at once, on the server's time.
        QVERIFY(clock.now() - lastPiece <= 25ms);
    } else {
        const QString notice = dave.nextNotice();
        QVERIFY2(notice.contains(told), qPrintable(notice));
    }
    QCOMPARE(m_test->server().userNames(), QList<QByteArray>{name});
    // Nothing of the rest went out: dave's next line is the next he gets.
    const QByteArray marker = "^M[9:59:59] " + name + " - marker";
    dave.send(marker);
    QCOMPARE(dave.nextMessage(), marker);
}

void TestRelay::aLineInSmallPiecesIsChargedOnce()
{
    auto clients = joinAll({"fox", "owl"});
    QVERIFY(!clients.empty());
    TestClient &fox = *clients[0];
    TestClient &owl = *clients[1];
    // 100 KB as pieces of 500 bytes every 10 ms: a slow link, far inside
    // the byte budgets, but 200 pieces in 2 s, each past the quiet time of
    // a short read.
    const QByteArray header = "^M[1:2:3] fox - ";
    QByteArray line = header;
    fox.send(header);
    for (int i = 0; i < 200; ++i) {
        const QByteArray piece(500, char('a' + i % 26));
        line += piece;
        fox.send(piece);
        TestClient::settle();
        m_test->clock().advance(10ms);
    }
    // Every byte reached owl once and in order, as one line: each piece
    // joined the one before, as nothing came between.
    QCOMPARE(owl.nextMessageOfSize(line.size()), line);
    checkNextIsMarker(fox, {&owl});
    QCOMPARE(fox.unreadNoticeCount(), 0);
}

void TestRelay::openLinesHoldOthersBriefly_data()
{
    QTest::addColumn<int>("drippers");

    QTest::newRow("one") << 1;
    QTest::newRow("ten") << 10;
}

void TestRelay::openLinesHoldOthersBriefly()
{
    QFETCH(int, drippers);

    QList<QByteArray> nicks{"alice", "bob"};
    for (int i = 0; i < drippers; ++i)
        nicks.append("d" + QByteArray::number(i));
    auto clients = joinAll(nicks);
    QVERIFY(!clients.empty());
    TestClient &alice = *clients[0];
    TestClient &bob = *clients[1];

    // Each dripper begins a line long enough to wait the full quiet time,
    // then sends a byte at a time, each within it.
    std::map<QByteArray, QByteArray> sent;
    for (int i = 0; i < drippers; ++i) {
        TestClient &dripper = *clients[size_t(2 + i)];
        const QByteArray start = "^M[1:2:3] " + dripper.nick() + " - " + QByteArray(600, 'x');
        dripper.send(start);
        sent[dripper.nick()] = QByteArray(600, 'x');
    }
    TestClient::settle();

    // alice's line reaches bob within the bound, however many lines are open.
    const QByteArray line = "^M[1:2:4] alice - hello";
    const ServerClock::TimePoint sentAt = m_test->clock().now();
    alice.send(line);
    QByteArray got;
    const auto drip = [&] {
        for (int i = 0; i < drippers; ++i) {
            TestClient &dripper = *clients[size_t(2 + i)];
            dripper.send("y");
            sent[dripper.nick()] += 'y';
        }
    };
    std::map<QByteArray, QByteArray> relayed;
    QByteArray sender;
    // Reads bob's messages until alice's line, gathering each dripper's text.
    const auto read = [&](const QByteArray &until) {
        for (int guard = 0; guard < 10000; ++guard) {
            const QByteArray message = bob.nextMessage(1000);
            if (message.isEmpty())
                return false;
            if (message == until)
                return true;
            const Wire::Header match = Wire::matchHeader(message, 0);
            if (match.match == Wire::Header::Match::Complete) {
                sender = Wire::takeHeader(message, 0, match).sender;
                relayed[sender] += message.sliced(match.end);
            } else {
                relayed[sender] += message;
            }
        }
        return false;
    };
    for (int step = 0; step < 4 && got.isEmpty(); ++step) {
        drip();
        TestClient::settle();
        m_test->clock().advance(30ms);
        TestClient::settle();
        if (bob.unreadCount() > 0 && read(line))
            got = line;
    }
    if (got.isEmpty())
        QVERIFY(read(line));
    const auto waited = m_test->clock().now() - sentAt;
    QVERIFY2(waited <= OutgoingQueue::MaxWaitBehindOpenLine + 30ms,
             qPrintable(u"waited %1 ms"_s.arg(
                 std::chrono::duration_cast<std::chrono::milliseconds>(waited).count())));

    // Nothing of the drippers' lines is lost, doubled or out of order, once
    // they are complete.
    TestClient::settle();
    m_test->clock().advance(2s);
    TestClient::settle();
    const QByteArray marker = "^M[9:59:59] alice - marker";
    alice.send(marker);
    QVERIFY(read(marker));
    for (const auto &[nick, text] : sent)
        QCOMPARE(relayed[nick], text);
}

void TestRelay::aPausedLineGivesWayWithinTheBound()
{
    auto clients = joinAll({"fox", "owl", "elk"});
    QVERIFY(!clients.empty());
    TestClient &fox = *clients[0];
    TestClient &owl = *clients[1];
    TestClient &elk = *clients[2];
    // Long enough to wait the full quiet time: it stays open, and it has
    // gone out whole to everyone.
    const QByteArray open = "^M[1:2:3] fox - " + QByteArray(600, 'x');
    const ServerClock::TimePoint openedAt = m_test->clock().now();
    fox.send(open);
    TestClient::settle();
    QCOMPARE(elk.nextMessage(0), open);

    // Nothing more of fox's comes: owl's line waits while fox's may still
    // be one send in pieces, never past the bound.
    const QByteArray line = "^M[1:2:4] owl - hello";
    owl.send(line);
    QCOMPARE(elk.nextMessage(), line);
    QVERIFY(m_test->clock().now() - openedAt <= OutgoingQueue::MaxWaitBehindOpenLine + 10ms);

    // Past that, an open line that only idles holds nobody up.
    const QByteArray next = "^M[1:2:5] owl - again";
    const ServerClock::TimePoint sentAt = m_test->clock().now();
    owl.send(next);
    QCOMPARE(elk.nextMessage(), next);
    const auto waited = m_test->clock().now() - sentAt;
    QVERIFY2(waited <= 10ms,
             qPrintable(u"waited %1 ms"_s.arg(
                 std::chrono::duration_cast<std::chrono::milliseconds>(waited).count())));

    // What fox sends later follows behind its header, nothing lost.
    fox.send("tail");
    QCOMPARE(elk.nextMessage(), "^M[1:2:3] fox - tail");
}

void TestRelay::oneDripperHoldsNobody_data()
{
    QTest::addColumn<int>("started");     // bytes of text fox's line began with
    QTest::addColumn<int>("afterByteMs"); // when owl's line comes after fox's last byte

    for (int started : {600, 20}) {
        const QByteArray begun = QByteArray::number(started) + " bytes begun, ";
        QTest::newRow(begun + "just after a byte") << started << 2;
        QTest::newRow(begun + "soon after a byte") << started << 15;
        QTest::newRow(begun + "between bytes") << started << 150;
        QTest::newRow(begun + "just before the next byte") << started << 390;
    }
}

// One client keeping its line open with a byte every 0.4 s, as a slow typist
// or a script would, holds nobody's line up once its own is past its first
// moments: wherever owl's line falls between fox's bytes, it reaches elk at
// once, spacing aside.
void TestRelay::oneDripperHoldsNobody()
{
    QFETCH(int, started);
    QFETCH(int, afterByteMs);
    constexpr auto dripEvery = 400ms;

    auto clients = joinAll({"fox", "owl", "elk"});
    QVERIFY(!clients.empty());
    TestClient &fox = *clients[0];
    TestClient &owl = *clients[1];
    TestClient &elk = *clients[2];
    fox.send("^M[1:2:3] fox - " + QByteArray(started, 'x'));
    runUntil(m_test->clock().now() + dripEvery);

    for (int drip = 0; drip < 4; ++drip) {
        const ServerClock::TimePoint byteAt = m_test->clock().now();
        fox.send("y");
        runUntil(byteAt + std::chrono::milliseconds(afterByteMs));
        const QByteArray line = "^M[1:2:" + QByteArray::number(10 + drip) + "] owl - hello";
        const ServerClock::TimePoint sentAt = m_test->clock().now();
        owl.send(line);
        QVERIFY(elk.skipUntil(line));
        const auto waited = m_test->clock().now() - sentAt;
        QVERIFY2(waited <= ChatServer::DefaultMessageSpacing + 5ms,
                 qPrintable(u"drip %1: waited %2 ms"_s.arg(drip).arg(
                     std::chrono::duration_cast<std::chrono::milliseconds>(waited).count())));
        runUntil(byteAt + dripEvery);
    }
}

void TestRelay::openLinesTakeTurns()
{
    constexpr int drippers = 3;
    constexpr auto dripEvery = 200ms;
    constexpr auto dripping = 6s;
    QList<QByteArray> nicks{"alice"};
    for (int i = 0; i < drippers; ++i)
        nicks.append("d" + QByteArray::number(i));
    auto clients = joinAll(nicks);
    QVERIFY(!clients.empty());
    TestClient &alice = *clients[0];

    // Each dripper keeps its line open for seconds, a byte at a time, and
    // nobody sends anything else: a line still arriving must neither keep
    // the others from alice for good nor be cut into a line per byte.
    std::map<QByteArray, QByteArray> sent;
    for (int i = 0; i < drippers; ++i) {
        TestClient &dripper = *clients[size_t(1 + i)];
        dripper.send("^M[1:2:3] " + dripper.nick() + " - " + QByteArray(600, 'x'));
        sent[dripper.nick()] = QByteArray(600, 'x');
    }
    std::map<QByteArray, QByteArray> relayed;
    QByteArray sender;
    qsizetype messages = 0;
    const auto readAll = [&] {
        while (alice.unreadCount() > 0) {
            const QByteArray message = alice.nextMessage(0);
            const Wire::Header match = Wire::matchHeader(message, 0);
            if (match.match == Wire::Header::Match::Complete) {
                ++messages;
                sender = Wire::takeHeader(message, 0, match).sender;
                relayed[sender] += message.sliced(match.end);
            } else {
                relayed[sender] += message;
            }
        }
    };
    for (auto elapsed = 0ms; elapsed < dripping; elapsed += dripEvery) {
        for (int i = 0; i < drippers; ++i) {
            TestClient &dripper = *clients[size_t(1 + i)];
            const char byte = char('a' + (elapsed / dripEvery) % 26);
            dripper.send(QByteArray(1, byte));
            sent[dripper.nick()] += byte;
        }
        TestClient::settle();
        m_test->clock().advance(dripEvery);
        TestClient::settle();
        readAll();
    }
    // Each one's turn came while it was still dripping.
    for (const auto &[nick, text] : sent) {
        QVERIFY2(relayed[nick].size() > 600 + 1,
                 qPrintable(u"nothing more of %1's came"_s.arg(QString::fromLatin1(nick))));
    }
    // Each turn costs alice a message, not each byte nor each second.
    const auto turns = dripping / OutgoingQueue::OpenLineTurn;
    QVERIFY2(messages <= drippers + turns + 1, qPrintable(u"%1 messages"_s.arg(messages)));

    // Once they are complete, every byte has come, once and in order.
    TestClient::settle();
    m_test->clock().advance(2s);
    const QByteArray marker = "^M[9:59:59] d0 - marker";
    clients[1]->send(marker);
    QVERIFY(TestClient::waitUntil([&] {
        readAll();
        return relayed["d0"].endsWith("marker");
    }));
    relayed["d0"].chop(qsizetype(strlen("marker")));
    for (const auto &[nick, text] : sent)
        QCOMPARE(relayed[nick], text);
}

void TestRelay::runUntil(ServerClock::TimePoint until)
{
    const Pacer *pacer = m_test->server().findChild<Pacer *>();
    QVERIFY(pacer);
    for (int guard = 0; guard < 100000; ++guard) {
        TestClient::settle();
        if (m_test->clock().now() >= until)
            return;
        const std::optional<ServerClock::TimePoint> due = pacer->nextDue();
        m_test->clock().advanceTo(due ? std::min(*due, until) : until);
    }
    QFAIL("the server's timers never let time reach the end");
}

void TestRelay::honestPiecesStayOneLine()
{
    auto clients = joinAll({"fox", "owl", "elk"});
    QVERIFY(!clients.empty());
    TestClient &fox = *clients[0];
    TestClient &owl = *clients[1];
    TestClient &elk = *clients[2];
    QByteArray stream;
    elk.onRead = [&](const QByteArray &bytes) { stream += bytes; };

    // One send of 60 KB that the network delivers in three pieces 25 ms
    // apart, while owl's line is ready to go.
    const QByteArray line = "^M[1:2:3] fox - " + QByteArray(60 * 1024, 'x');
    const qsizetype third = line.size() / 3;
    const QByteArray other = "^M[1:2:4] owl - meanwhile";
    fox.send(line.first(third));
    TestClient::settle();
    owl.send(other);
    for (int piece = 1; piece < 3; ++piece) {
        runUntil(m_test->clock().now() + 25ms);
        fox.send(piece == 1 ? line.sliced(third, third) : line.sliced(2 * third));
    }
    QVERIFY(TestClient::waitUntil([&] { return stream.size() >= line.size() + other.size(); }));
    // The line whole, then owl's: no header of its between.
    QCOMPARE(stream.first(line.size()), line);
    QCOMPARE(stream.sliced(line.size()), other);
}

void TestRelay::openLinesKeepUpWithAReaderThatReads()
{
    // Each keeps a line open and adds 512 bytes every 0.4 s: 64 KB/s in all,
    // inside every budget.
    constexpr int senders = 50;
    constexpr auto every = 400ms;
    constexpr int rounds = 30;
    QList<QByteArray> nicks{"reader"};
    for (int i = 0; i < senders; ++i)
        nicks.append("s" + QByteArray::number(i));
    auto clients = joinAll(nicks);
    QVERIFY(!clients.empty());
    TestClient &reader = *clients[0];
    qint64 received = 0;
    reader.onRead = [&](const QByteArray &bytes) { received += bytes.size(); };
    qint64 sent = 0;
    qint64 mostBehind = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < senders; ++i) {
            TestClient &sender = *clients[size_t(1 + i)];
            QByteArray piece(512, char('a' + round % 26));
            if (round == 0)
                piece.prepend("^M[1:2:3] " + sender.nick() + " - ");
            sender.send(piece);
            sent += piece.size();
        }
        runUntil(m_test->clock().now() + every);
        // The headers of the rests aside, what the reader lags behind stays
        // about what came in the last rounds.
        mostBehind = std::max(mostBehind, sent - received);
        QVERIFY2(reader.socket().state() == QAbstractSocket::ConnectedState,
                 qPrintable(u"dropped in round %1"_s.arg(round)));
    }
    QVERIFY2(mostBehind < 4 * senders * 512,
             qPrintable(u"%1 bytes behind at most"_s.arg(mostBehind)));
}

void TestRelay::aGrowingLineIsNotCutForNothing()
{
    auto clients = joinAll({"fox", "elk"});
    QVERIFY(!clients.empty());
    TestClient &fox = *clients[0];
    TestClient &elk = *clients[1];
    // How each read elk gets begins: the server's lines on who came and
    // went included, which TestClient keeps apart.
    QList<QByteArray> starts;
    elk.onRead = [&](const QByteArray &bytes) {
        starts.append(bytes.first(qMin(16, bytes.size())));
    };
    const QByteArray header = "^M[1:2:3] fox - ";
    fox.send(header + QByteArray(600, 'x'));

    // fox's line grows by a byte every 50 ms while others come and go, so
    // that lines on who came and went wait for their rate.
    std::vector<std::unique_ptr<TestClient>> visitors;
    for (int tick = 0; tick < 60; ++tick) {
        fox.send(QByteArray(1, char('a' + tick % 26)));
        if (tick % 6 == 0) {
            visitors.push_back(std::make_unique<TestClient>());
            QVERIFY(visitors.back()->join(m_port, "v" + QByteArray::number(tick)));
        } else if (tick % 6 == 3) {
            visitors.back()->socket().disconnectFromHost();
        }
        runUntil(m_test->clock().now() + 50ms);
    }
    runUntil(m_test->clock().now() + 2s);
    const QByteArray marker = "^M[9:59:59] elk - marker";
    elk.send(marker);
    QVERIFY(elk.skipUntil(marker));
    // Each time fox's line was cut, something else came before its rest.
    int foxMessages = 0;
    for (qsizetype i = 0; i < starts.size(); ++i) {
        if (!starts[i].startsWith(header))
            continue;
        QVERIFY2(
            i == 0 || !starts[i - 1].startsWith(header),
            qPrintable(u"fox's line cut with nothing between, at %1 of it"_s.arg(foxMessages)));
        ++foxMessages;
    }
    QVERIFY(foxMessages > 0);
}

void TestRelay::noticesQuoteMadeHarmless_data()
{
    QTest::addColumn<QByteArray>("addressee");
    QTest::addColumn<QString>("quoted");

    QTest::newRow("a header naming another")
        << QByteArray("^M[1] alice - FORGED") << u"«^m[1] alice - FORGED»"_s;
    QTest::newRow("a nick request") << QByteArray("x^Nfox") << u"«x^nfox»"_s;
    QTest::newRow("a user list") << QByteArray("x^Ufox") << u"«x^ufox»"_s;
    QTest::newRow("NUL") << QByteArray("a\0b", 3) << u"«a b»"_s;
}

void TestRelay::noticesQuoteMadeHarmless()
{
    QFETCH(QByteArray, addressee);
    QFETCH(QString, quoted);

    auto clients = joinAll({"bob", "alice"});
    QVERIFY(!clients.empty());
    TestClient &bob = *clients[0];
    bob.send("^P" + addressee + ";[12:00:01] bob - hi");
    const QString notice = bob.nextNotice();
    QVERIFY2(notice.contains(quoted), qPrintable(notice));
    // Nothing in it began a message of alice's.
    checkNextIsMarker(bob, {&bob, clients[1].get()});
}

QTEST_GUILESS_MAIN(TestRelay)
#include "tst_relay.moc"
