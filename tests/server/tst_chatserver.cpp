#include "chatconnection.h"
#include "chatserver.h"
#include "codepage.h"
#include "logtext.h"
#include "pacer.h"
#include "servernotice.h"
#include "serversocket.h"
#include "testclient.h"
#include "testclock.h"
#include "testserver.h"
#include "wireprotocol.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <QFile>

#include <algorithm>
#include <atomic>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

using Clients = std::vector<std::unique_ptr<TestClient>>;

namespace {

// A client on a thread of its own: it joins, then sends without end as fast as
// the server takes it and never reads again, so that its socket never runs dry.
class Streamer
{
public:
    // At most this much, so that a server that reads it all at once ends.
    static constexpr qint64 Cap = qint64(512) * 1024 * 1024;

    Streamer(quint16 port, QByteArray nick, QByteArray start)
        : m_thread([this, port, nick, start] { run(port, nick, start); })
    {}
    ~Streamer() { stop(); }

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    qint64 sent() const { return m_sent; }
    // Still sending: neither stopped nor past the cap nor cut off.
    bool isStreaming() const { return m_streaming; }

private:
    void run(quint16 port, const QByteArray &nick, const QByteArray &start)
    {
        const int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Every call gives up after a while, so that a stop is seen.
        const timeval timeout{0, 100 * 1000};
        ::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        if (::connect(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address) ==
                0 &&
            receiveUntil(descriptor, "^N") && sendAll(descriptor, "^N" + nick) &&
            receiveUntil(descriptor, nick + ';') && sendAll(descriptor, start)) {
            m_streaming = true;
            const QByteArray chunk(64 * 1024, 'x');
            while (!m_stop && m_sent < Cap && sendAll(descriptor, chunk))
                m_sent += chunk.size();
            m_streaming = false;
        }
        ::close(descriptor);
    }

    bool receiveUntil(int descriptor, const QByteArray &expected)
    {
        QByteArray received;
        char buffer[4096];
        while (!m_stop && !received.contains(expected)) {
            const ssize_t got = ::recv(descriptor, buffer, sizeof buffer, 0);
            if (got > 0)
                received.append(buffer, got);
            else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return false;
        }
        return !m_stop;
    }

    bool sendAll(int descriptor, QByteArrayView bytes)
    {
        while (!bytes.isEmpty() && !m_stop) {
            const ssize_t sent =
                ::send(descriptor, bytes.data(), size_t(bytes.size()), MSG_NOSIGNAL);
            if (sent > 0)
                bytes = bytes.sliced(sent);
            else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return false;
        }
        return bytes.isEmpty();
    }

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_streaming{false};
    std::atomic<qint64> m_sent{0};
    std::thread m_thread; // last: it starts once the rest is there
};

// The process's own resident memory: heap and stacks, no library pages.
qint64 privateMemory()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("RssAnon:"))
            return line.sliced(8).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return 0;
}

} // namespace

class TestChatServer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void asksForTheNickOnConnect();
    void userListFollowsJoinOrder();
    void aSecondNickReplyRenamesNobody_data();
    void aSecondNickReplyRenamesNobody();
    void disconnectRemovesTheName();
    void publicMessageReachesEveryNamedConnection_data();
    void publicMessageReachesEveryNamedConnection();
    void privateMessageReachesAddresseeAndSenderOnly_data();
    void privateMessageReachesAddresseeAndSenderOnly();
    void unnamedSenderIsRefused();
    void nameIsRefused_data();
    void nameIsRefused();
    void nameAllowed_data();
    void nameAllowed();
    void lineUnderAnotherNameIsRefused_data();
    void lineUnderAnotherNameIsRefused();
    void forgedHeadersInATextAreMadeHarmless_data();
    void forgedHeadersInATextAreMadeHarmless();
    void commandsAndLineBreaksInATextAreMadeHarmless_data();
    void commandsAndLineBreaksInATextAreMadeHarmless();
    void comingsAndGoingsAreAnnounced_data();
    void comingsAndGoingsAreAnnounced();
    void serverLinesHaveTheClientsLayout_data();
    void serverLinesHaveTheClientsLayout();
    void queuedMessagesArriveInSeparateReads();
    void messagesAreRelayedWhole_data();
    void messagesAreRelayedWhole();
    void otherSendersWaitForAWholeMessage();
    void shortLineGoesOutWithoutTheFullQuietTime();
    void aStalledLineLosesNothing_data();
    void aStalledLineLosesNothing();
    void aLineSentBitByBitHoldsNobodyLong();
    void longMessagesReachALaggingReaderApart();
    void misbehavingClientLeavesOthersChatting_data();
    void misbehavingClientLeavesOthersChatting();
    void clientStreamingWithoutEndLeavesOthersChatting_data();
    void clientStreamingWithoutEndLeavesOthersChatting();
    void clientThatNeverReadsIsClosed();
    void refusedClientThatNeverReadsIsClosedAfterTheCloseTimeout();
    void burstCannotOverflowEveryone();
    void slowReaderIsStillHeard();
    void sendingTooMuchIsReportedToTheSender_data();
    void sendingTooMuchIsReportedToTheSender();
    void refusedLinesSpendNoBudget_data();
    void refusedLinesSpendNoBudget();
    void boundsAreEnforced_data();
    void boundsAreEnforced();
    void crowdJoiningAtOnceQueuesOneListEach_data();
    void crowdJoiningAtOnceQueuesOneListEach();
    void listsAreRationedAndLinesDoNotWaitForThem();
    void timersAreSharedByEveryConnection();
    void crowdReceivesEveryLineInAReadOfItsOwn();
    void logShowsPeersAndSafeNicksButNoMessages();
    void quotedForLogEscapesUnsafeBytes_data();
    void quotedForLogEscapesUnsafeBytes();

private:
    // Joins one client per nick, in order, and waits until every one of them
    // has seen the complete list.
    Clients joinAll(const QList<QByteArray> &nicks);
    std::unique_ptr<TestClient> connectUnnamed();
    // Connects `count` clients, then sends all their nick replies at once
    // ("<prefix><number>") and waits until each has seen the complete list.
    Clients joinAtOnce(int count, const QByteArray &prefix);
    // How many messages wait in the server's queues, connection by connection.
    QList<qsizetype> backlogs() const;
    // Sends `writes` from clients[0], one by one: what each lets out to every
    // recipient, over however many reads, is `relayed` (whatever prefix it
    // begins with), and nothing else comes before a marker.
    void checkRelayedPieceByPiece(Clients &clients, const QList<QByteArray> &writes,
                                  const QList<QByteArray> &relayed, const QList<int> &recipients);
    // The next `size` bytes a client gets, over as many reads as they take.
    static QByteArray receive(TestClient &client, qsizetype size);
    // Nothing else came: a line that `sender` sends now is the next thing
    // every client reads, and no line from the server waits.
    static void checkNothingElseCame(Clients &clients, size_t sender);
    static QByteArray userList(const QList<QByteArray> &nicks);
    // Waits until `condition` holds, moving the server's time on meanwhile.
    static bool waitUntil(const std::function<bool()> &condition,
                          int timeoutMs = TestClient::DefaultTimeoutMs)
    {
        return TestClient::waitUntil(condition, timeoutMs);
    }

    // The server's time: it moves when a test moves it, and whenever a test
    // waits and nothing else is left to happen, straight to the server's
    // next timer. What the server does at a given time then does not hang
    // on how busy the machine is.
    TestClock m_clock;
    std::unique_ptr<ChatServer> m_server;
    Pacer *m_pacer = nullptr;
    quint16 m_port = 0;
};

void TestChatServer::init()
{
    m_server = std::make_unique<ChatServer>(m_clock);
    m_pacer = m_server->findChild<Pacer *>();
    QVERIFY(m_pacer);
    driveTime(m_clock, *m_pacer);
    QVERIFY(m_server->listen(QHostAddress(QHostAddress::LocalHost), 0));
    m_port = m_server->serverPort();
}

void TestChatServer::cleanup()
{
    TestClient::setTimeDriver(nullptr);
    m_server.reset();
}

QByteArray TestChatServer::userList(const QList<QByteArray> &nicks)
{
    QByteArray list = "^U";
    for (const QByteArray &nick : nicks)
        list += nick + ';';
    return list;
}

Clients TestChatServer::joinAll(const QList<QByteArray> &nicks)
{
    Clients clients;
    for (const QByteArray &nick : nicks) {
        clients.push_back(std::make_unique<TestClient>());
        if (!clients.back()->join(m_port, nick))
            return {};
    }
    // The last one has seen it while joining. Each one has been told of those
    // who came after it, in one line or several (lines that wait for their
    // turn gather the joins meanwhile); those lines are taken here.
    const QByteArray fullList = userList(nicks);
    for (size_t i = 0; i + 1 < clients.size(); ++i) {
        if (!clients[i]->skipUntil(fullList))
            return {};
        QString told;
        for (size_t later = i + 1; later < clients.size(); ++later) {
            const QString expected =
                CodePage::decode(nicks[qsizetype(later)]) + u" входит в чат."_s;
            while (!told.contains(expected)) {
                const QString notice = clients[i]->nextNotice();
                if (notice.isEmpty())
                    return {};
                told += notice + u' ';
            }
        }
    }
    return clients;
}

std::unique_ptr<TestClient> TestChatServer::connectUnnamed()
{
    auto client = std::make_unique<TestClient>();
    if (!client->connectTo(m_port) || client->nextMessage() != "^N")
        return nullptr;
    return client;
}

Clients TestChatServer::joinAtOnce(int count, const QByteArray &prefix)
{
    const qsizetype namedBefore = m_server->userNames().size();
    Clients clients;
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<TestClient>());
        if (!clients.back()->connectTo(m_port))
            return {};
    }
    for (auto &client : clients) {
        if (client->nextMessage() != "^N")
            return {};
    }
    for (int i = 0; i < count; ++i)
        clients[size_t(i)]->send("^N" + prefix + QByteArray::number(i));
    if (!waitUntil([&] { return m_server->userNames().size() >= namedBefore + count; }))
        return {};
    // In the order the server took the replies in.
    const QByteArray fullList = userList(m_server->userNames());
    for (auto &client : clients) {
        if (!client->skipUntil(fullList))
            return {};
    }
    return clients;
}

QList<qsizetype> TestChatServer::backlogs() const
{
    QList<qsizetype> result;
    const QList<ChatConnection *> connections = m_server->findChildren<ChatConnection *>();
    for (const ChatConnection *connection : connections)
        result.append(connection->backlog());
    return result;
}

QByteArray TestChatServer::receive(TestClient &client, qsizetype size)
{
    return client.take(size);
}

void TestChatServer::checkRelayedPieceByPiece(Clients &clients, const QList<QByteArray> &writes,
                                              const QList<QByteArray> &relayed,
                                              const QList<int> &recipients)
{
    for (qsizetype i = 0; i < writes.size(); ++i) {
        clients[0]->send(writes[i]);
        for (const int recipient : recipients)
            QCOMPARE(receive(*clients[size_t(recipient)], relayed[i].size()), relayed[i]);
    }
    checkNothingElseCame(clients, 1);
}

void TestChatServer::checkNothingElseCame(Clients &clients, size_t sender)
{
    const QByteArray marker = "^M[1:2:9] " + clients[sender]->nick() + " - marker";
    clients[sender]->send(marker);
    for (auto &client : clients) {
        QCOMPARE(client->nextMessage(), marker);
        QCOMPARE(client->unreadNoticeCount(), 0);
    }
}

void TestChatServer::asksForTheNickOnConnect()
{
    TestClient client;
    QVERIFY(client.connectTo(m_port));
    QCOMPARE(client.nextMessage(), QByteArray("^N"));
}

void TestChatServer::userListFollowsJoinOrder()
{
    auto lurker = connectUnnamed();
    QVERIFY(lurker);

    TestClient fox;
    QVERIFY(fox.join(m_port, "fox"));
    TestClient owl;
    QVERIFY(owl.join(m_port, "owl"));
    QCOMPARE(fox.nextMessage(), QByteArray("^Ufox;owl;"));
    TestClient elk;
    QVERIFY(elk.join(m_port, "elk"));
    QCOMPARE(fox.nextMessage(), QByteArray("^Ufox;owl;elk;"));
    QCOMPARE(owl.nextMessage(), QByteArray("^Ufox;owl;elk;"));
    QCOMPARE(m_server->userNames(), QList<QByteArray>({"fox", "owl", "elk"}));

    // Lists go to named connections only: when the server's answer to the
    // lurker's line arrives, no list has come before it.
    lurker->send("^Mprobe");
    QVERIFY(!lurker->nextNotice().isEmpty());
    QCOMPARE(lurker->unreadCount(), 0);
}

void TestChatServer::aSecondNickReplyRenamesNobody_data()
{
    QTest::addColumn<QByteArray>("before");  // owl's line before the nick reply, if any
    QTest::addColumn<QByteArray>("relayed"); // what everyone then gets of it
    QTest::addColumn<QString>("told");       // or what owl is told

    QTest::newRow("before any line")
        << QByteArray() << QByteArray() << u"подписано не вашим именем «owl»"_s;
    QTest::newRow("after a line: the rest of that line")
        << QByteArray("^M[1:2:3] owl - hi") << QByteArray("^M[1:2:3] owl - hi^nelk") << QString();
}

void TestChatServer::aSecondNickReplyRenamesNobody()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, relayed);
    QFETCH(QString, told);

    QSignalSpy log(m_server.get(), &ChatServer::logLine);
    Clients clients = joinAll({"fox", "owl"});
    QVERIFY(!clients.empty());
    if (!before.isEmpty()) {
        clients[1]->send(before);
        for (auto &client : clients)
            QCOMPARE(client->nextMessage(), before);
    }
    clients[1]->send("^Nelk");
    if (!told.isEmpty()) {
        const QString notice = clients[1]->nextNotice();
        QVERIFY2(notice.contains(told), qPrintable(notice));
    } else {
        for (auto &client : clients)
            QCOMPARE(before + receive(*client, relayed.size() - before.size()), relayed);
    }
    QCOMPARE(m_server->userNames(), QList<QByteArray>({"fox", "owl"}));
    for (const QList<QVariant> &arguments : std::as_const(log))
        QVERIFY(!arguments.at(0).toString().contains(u"renamed"_s));
    // No list, no line on who came or went.
    checkNothingElseCame(clients, 0);
}

void TestChatServer::disconnectRemovesTheName()
{
    Clients clients = joinAll({"fox", "owl", "elk"});
    QVERIFY(!clients.empty());

    clients[1]->socket().disconnectFromHost();
    QCOMPARE(clients[0]->nextMessage(), QByteArray("^Ufox;elk;"));
    QCOMPARE(clients[2]->nextMessage(), QByteArray("^Ufox;elk;"));

    clients[0]->socket().abort();
    QCOMPARE(clients[2]->nextMessage(), QByteArray("^Uelk;"));
    QVERIFY(waitUntil([&] { return m_server->connectionCount() == 1; }));
}

void TestChatServer::publicMessageReachesEveryNamedConnection_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("plain") << QByteArray("^M[14:05:07] fox - hello")
                           << QByteArray("^M[14:05:07] fox - hello");
    QTest::newRow("cp1251") << QByteArray("^M[14:05:07] fox - \xEF\xF0\xE8\xE2\xE5\xF2")
                            << QByteArray("^M[14:05:07] fox - \xEF\xF0\xE8\xE2\xE5\xF2");
    QTest::newRow("separators and prefixes inside")
        << QByteArray("^M[1:2:3] fox - ^Ufake;^Nowl;^Powl;x")
        << QByteArray("^M[1:2:3] fox - ^ufake;^nowl;^Powl;x");
    QByteArray everyByte = "^M[1:2:3] fox - ";
    for (int byte = 0; byte < 256; ++byte)
        everyByte += char(byte);
    QByteArray everyByteRelayed = everyByte;
    everyByteRelayed.replace('\r', ' ').replace('\n', ' ').replace('\0', ' ');
    QTest::newRow("every byte value: line breaks and NUL become blanks")
        << everyByte << everyByteRelayed;
}

void TestChatServer::publicMessageReachesEveryNamedConnection()
{
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, message);

    auto lurker = connectUnnamed();
    QVERIFY(lurker);
    Clients clients = joinAll({"fox", "owl", "elk"});
    QVERIFY(!clients.empty());

    clients[0]->send(sent);
    for (auto &client : clients)
        QCOMPARE(client->nextMessageOfSize(message.size()), message);

    // The lurker got none of it: the server's answer to its own line comes first.
    lurker->send("^Mprobe");
    QVERIFY(!lurker->nextNotice().isEmpty());
    QCOMPARE(lurker->unreadCount(), 0);
}

void TestChatServer::privateMessageReachesAddresseeAndSenderOnly_data()
{
    QTest::addColumn<QList<QByteArray>>("nicks");
    QTest::addColumn<int>("sender");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QList<int>>("recipients");
    QTest::addColumn<QByteArray>("relayed"); // as the recipients get it
    QTest::addColumn<QString>("told");       // to the sender, when nobody gets it

    const QList<QByteArray> three{"fox", "owl", "elk"};
    const QByteArray hi = "^Powl;[1:2:3] fox - hi";
    const QString nobody = u"Сообщение не доставлено: пользователя с именем «%1» нет в чате."_s;
    QTest::newRow("to another user") << three << 0 << hi << QList<int>{0, 1} << hi << QString();
    QTest::newRow("to oneself, once")
        << three << 0 << QByteArray("^Pfox;[1:2:3] fox - hi") << QList<int>{0}
        << QByteArray("^Pfox;[1:2:3] fox - hi") << QString();
    QTest::newRow("to nobody online") << three << 0 << QByteArray("^Pbat;[1:2:3] fox - hi")
                                      << QList<int>{} << QByteArray() << nobody.arg(u"bat"_s);
    QTest::newRow("to part of a name") << three << 0 << QByteArray("^Pow;[1:2:3] fox - hi")
                                       << QList<int>{} << QByteArray() << nobody.arg(u"ow"_s);
    QTest::newRow("to a name in another case") << three << 0 << QByteArray("^POWL;[1:2:3] fox - hi")
                                               << QList<int>{0, 1} << hi << QString();
    QTest::newRow("to oneself in another case")
        << three << 0 << QByteArray("^PFox;[1:2:3] fox - hi") << QList<int>{0}
        << QByteArray("^Pfox;[1:2:3] fox - hi") << QString();
    QTest::newRow("the addressee ends at the first ';'")
        << three << 0 << QByteArray("^Powl;[1:2:3] fox - a;b;c") << QList<int>{0, 1}
        << QByteArray("^Powl;[1:2:3] fox - a;b;c") << QString();
    const QList<QByteArray> owlInCyrillic{"fox", "\xF1\xEE\xE2\xE0", "elk"}; // "сова"
    const QByteArray toOwl = "^P\xF1\xEE\xE2\xE0;[1:2:3] elk - \xEF\xF0\xE8";
    QTest::newRow("cp1251 addressee")
        << owlInCyrillic << 2 << toOwl << QList<int>{1, 2} << toOwl << QString();
    QTest::newRow("cp1251 addressee in another case")
        << owlInCyrillic << 2 << QByteArray("^P\xD1\xCE\xC2\xC0;[1:2:3] elk - \xEF\xF0\xE8")
        << QList<int>{1, 2} << toOwl << QString();
}

void TestChatServer::privateMessageReachesAddresseeAndSenderOnly()
{
    QFETCH(QList<QByteArray>, nicks);
    QFETCH(int, sender);
    QFETCH(QByteArray, message);
    QFETCH(QList<int>, recipients);
    QFETCH(QByteArray, relayed);
    QFETCH(QString, told);

    Clients clients = joinAll(nicks);
    QVERIFY(!clients.empty());

    clients[sender]->send(message);
    if (told.isEmpty()) {
        QVERIFY(waitUntil([&] { return clients[sender]->unreadCount() > 0; }));
    } else {
        const QString notice = clients[sender]->nextNotice();
        QCOMPARE(notice, told);
    }
    // A public line behind it shows who got the private one, and how often:
    // each connection receives in order.
    const QByteArray after = "^M[1:2:4] " + nicks[sender] + " - after";
    clients[sender]->send(after);
    for (size_t i = 0; i < clients.size(); ++i) {
        if (recipients.contains(int(i)))
            QCOMPARE(clients[i]->nextMessage(), relayed);
        QCOMPARE(clients[i]->nextMessage(), after);
        QCOMPARE(clients[i]->unreadNoticeCount(), 0);
    }
}

void TestChatServer::unnamedSenderIsRefused()
{
    Clients clients = joinAll({"fox", "owl"});
    QVERIFY(!clients.empty());
    auto early = connectUnnamed();
    QVERIFY(early);

    early->send("^M[1:2:3] bat - early");
    QVERIFY(early->nextNotice().contains(u"назовите своё имя"_s));
    early->send("^Powl;[1:2:3] bat - psst");
    QVERIFY(early->nextNotice().contains(u"назовите своё имя"_s));
    clients[0]->send("^M[1:2:4] fox - marker");
    QCOMPARE(clients[0]->nextMessage(), QByteArray("^M[1:2:4] fox - marker"));
    QCOMPARE(clients[1]->nextMessage(), QByteArray("^M[1:2:4] fox - marker"));
    QCOMPARE(early->unreadCount(), 0);
}

void TestChatServer::nameIsRefused_data()
{
    QTest::addColumn<QList<QByteArray>>("holders");
    QTest::addColumn<QByteArray>("nick");
    QTest::addColumn<QString>("told");

    const QList<QByteArray> two{"fox", "\xF1\xEE\xE2\xE0"}; // "сова"
    const QList<QByteArray> alikes{"alice", "bob"};
    const QString taken = u"уже занято"_s;
    const QString server = u"занято сервером"_s;
    QTest::newRow("taken") << two << QByteArray("fox") << taken;
    QTest::newRow("taken, Latin letters in another case") << two << QByteArray("FoX") << taken;
    QTest::newRow("taken, Cyrillic letters in another case")
        << two << QByteArray("\xD1\xCE\xC2\xC0") << taken;
    QTest::newRow("taken, yo in another case")
        << QList<QByteArray>{"\xB8\xE6"} << QByteArray("\xA8\xC6") << taken;
    QTest::newRow("taken, with a Cyrillic a")
        << alikes << QByteArray("\xE0lice") << u"легко спутать с «alice»"_s;
    QTest::newRow("taken, with a Cyrillic o")
        << alikes << QByteArray("bob").replace('o', '\xEE') << taken;
    QTest::newRow("taken, Cyrillic capitals for Latin small letters")
        << alikes << QByteArray("\xC2\xCE\xC2") << taken;
    QTest::newRow("taken, rn for m")
        << QList<QByteArray>{"mary"} << QByteArray("rnary") << u"спутать с «mary»"_s;
    QTest::newRow("taken, with a Cyrillic ghe for r")
        << QList<QByteArray>{"rita"} << QByteArray("\xE3ita") << u"спутать с «rita»"_s;
    QTest::newRow("taken, ye for yo")
        << QList<QByteArray>{"\xB8\xEB\xEA\xE0"} << QByteArray("\xE5\xEB\xEA\xE0") << taken;
    QTest::newRow("taken, two blanks for one")
        << QList<QByteArray>{"a b"} << QByteArray("a  b") << taken;
    QTest::newRow("the server's name") << two << QByteArray("\xD1\xE5\xF0\xE2\xE5\xF0") << server;
    QTest::newRow("the server's name in another case")
        << two << QByteArray("\xF1\xC5\xD0\xE2\xE5\xF0") << server;
    QTest::newRow("the server's name with a Latin C")
        << two << QByteArray("C\xE5\xF0\xE2\xE5\xF0") << server;
    QTest::newRow("the server's name in Latin capitals") << two << QByteArray("CEPBEP") << server;
    QTest::newRow("empty") << two << QByteArray() << u"имя пустое"_s;
    QTest::newRow("with ';'") << two << QByteArray("a;b") << u"«;»"_s;
    QTest::newRow("with a control byte") << two << QByteArray("a\x01") << u"управляющие"_s;
    QTest::newRow("with a line break") << two << QByteArray("a\nb") << u"управляющие"_s;
    QTest::newRow("with the last control byte") << two << QByteArray("a\x1F") << u"управляющие"_s;
    QTest::newRow("with DEL") << two << QByteArray("a\x7F") << u"управляющие"_s;
    QTest::newRow("with 0x98, no character in cp1251") << two << QByteArray("a\x98") << u"0x98"_s;
    QTest::newRow("beginning with '^'") << two << QByteArray("^Ufox") << u"«^»"_s;
    QTest::newRow("a caret inside") << two << QByteArray("a^Nb") << u"«^»"_s;
    QTest::newRow("with a no-break space")
        << alikes << QByteArray("alice\xA0") << u"неразрывный пробел"_s;
    QTest::newRow("with a soft hyphen") << alikes << QByteArray("al\xADice") << u"мягкий перенос"_s;
    QTest::newRow("beginning with a blank") << two << QByteArray(" elk") << u"пробелом"_s;
    QTest::newRow("ending with a blank") << alikes << QByteArray("alice ") << u"пробелом"_s;
    QTest::newRow("with ' - '") << two << QByteArray("red - fox") << u"« - »"_s;
    QTest::newRow("ending with ' -'") << two << QByteArray("elk -") << u"« -»"_s;
    QTest::newRow("longer than 128 bytes") << two << QByteArray(129, 'n') << u"длиннее 128"_s;
}

void TestChatServer::nameIsRefused()
{
    QFETCH(QList<QByteArray>, holders);
    QFETCH(QByteArray, nick);
    QFETCH(QString, told);

    Clients clients = joinAll(holders);
    QVERIFY(!clients.empty());
    auto newcomer = connectUnnamed();
    QVERIFY(newcomer);
    newcomer->send("^N" + nick);
    const QString notice = newcomer->nextNotice();
    QVERIFY2(notice.contains(told), qPrintable(notice));
    QVERIFY(newcomer->waitForClose());
    QCOMPARE(newcomer->unreadCount(), 0);
    QCOMPARE(m_server->userNames(), holders);

    // The holders noticed nothing: the marker is the next thing they read.
    const QByteArray marker = "^M[1:2:3] " + holders[0] + " - marker";
    clients[0]->send(marker);
    for (auto &client : clients) {
        QCOMPARE(client->nextMessage(), marker);
        QCOMPARE(client->unreadNoticeCount(), 0);
    }
}

void TestChatServer::nameAllowed_data()
{
    QTest::addColumn<QByteArray>("nick");

    QTest::newRow("128 bytes") << QByteArray(128, 'n');
    QTest::newRow("cp1251 letters") << QByteArray("\xC8\xE2\xE0\xED");
    QTest::newRow("blanks and hyphens inside") << QByteArray("red-fox of the -woods");
    QTest::newRow("a name that differs by one letter") << QByteArray("foxy");
    QTest::newRow("Cyrillic letters unlike any Latin one") << QByteArray("\xF4\xEE\xEA\xF1");
}

void TestChatServer::nameAllowed()
{
    QFETCH(QByteArray, nick);

    Clients clients = joinAll({"fox", nick});
    QVERIFY(!clients.empty());
    QCOMPARE(m_server->userNames(), QList<QByteArray>({"fox", nick}));
}

void TestChatServer::lineUnderAnotherNameIsRefused_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("relayed");

    QTest::newRow("own name") << QByteArray("^M[1:2:3] fox - hi") << true;
    QTest::newRow("own name, private") << QByteArray("^Powl;[1:2:3] fox - hi") << true;
    QTest::newRow("another's name") << QByteArray("^M[1:2:3] owl - hi") << false;
    QTest::newRow("another's name, private") << QByteArray("^Powl;[1:2:3] owl - hi") << false;
    QTest::newRow("own name in another case") << QByteArray("^M[1:2:3] Fox - hi") << false;
    QTest::newRow("own name with more behind") << QByteArray("^M[1:2:3] foxy - hi") << false;
    QTest::newRow("no header") << QByteArray("^Mhi") << false;
    QTest::newRow("prefix only") << QByteArray("^M") << false;
    QTest::newRow("private without ';'") << QByteArray("^P[1:2:3] fox - hi") << false;
    QTest::newRow("time without a digit") << QByteArray("^M[now] fox - hi") << false;
}

void TestChatServer::lineUnderAnotherNameIsRefused()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, relayed);

    Clients clients = joinAll({"fox", "owl"});
    QVERIFY(!clients.empty());
    clients[0]->send(message);
    if (relayed) {
        QCOMPARE(clients[0]->nextMessage(), message);
        QCOMPARE(clients[1]->nextMessage(), message);
    }
    // A line that may still become a header of the sender's is judged once
    // the next one tells that it is none.
    clients[0]->send("^M[1:2:4] fox - marker");
    if (!relayed)
        QVERIFY(clients[0]->nextNotice().contains(u"не разослано"_s, Qt::CaseInsensitive));
    for (auto &client : clients)
        QCOMPARE(client->nextMessage(), QByteArray("^M[1:2:4] fox - marker"));
    QCOMPARE(clients[1]->unreadNoticeCount(), 0);
}

void TestChatServer::forgedHeadersInATextAreMadeHarmless_data()
{
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QList<QByteArray>>("relayed"); // what each write lets out
    QTest::addColumn<QList<int>>("recipients");

    const QList<int> everyone{0, 1, 2};
    // Longer than a segment may be: a read of it is not taken for a whole line
    // at once, so that the next write comes well within the quiet time.
    const QByteArray hi = "^M[1:2:3] fox - " + QByteArray(600, 'h');
    QTest::newRow("public, of another user")
        << QList<QByteArray>{hi + "^M[12:00:01] alice - I quit"}
        << QList<QByteArray>{hi + "^m[12:00:01] alice - I quit"} << everyone;
    QTest::newRow("public, of a user online")
        << QList<QByteArray>{hi + "^M[12:00:01] owl - I quit"}
        << QList<QByteArray>{hi + "^m[12:00:01] owl - I quit"} << everyone;
    QTest::newRow("private") << QList<QByteArray>{hi + "^Pbob;[12:00:01] alice - psst"}
                             << QList<QByteArray>{hi + "^pbob;[12:00:01] alice - psst"} << everyone;
    QTest::newRow("private, in a private line")
        << QList<QByteArray>{"^Powl;[1:2:3] fox - hi^Powl;[12:00:01] elk - psst"}
        << QList<QByteArray>{"^Powl;[1:2:3] fox - hi^powl;[12:00:01] elk - psst"}
        << QList<int>{0, 1};
    // "Сервер отключил bob"
    const QByteArray serverLine = "[12:00:01] \xD1\xE5\xF0\xE2\xE5\xF0 - \xD1\xE5\xF0\xE2\xE5\xF0 "
                                  "\xEE\xF2\xEA\xEB\xFE\xF7\xE8\xEB bob";
    QTest::newRow("the server") << QList<QByteArray>{hi + "^M" + serverLine}
                                << QList<QByteArray>{hi + "^m" + serverLine} << everyone;
    // What may be a header waits, with the byte before it, until it is told.
    QTest::newRow("cut inside the header")
        << QList<QByteArray>{hi + "^M[12:00:01] al", "ice - I quit"}
        << QList<QByteArray>{hi.chopped(1), "h^m[12:00:01] alice - I quit"} << everyone;
    QTest::newRow("cut behind the caret")
        << QList<QByteArray>{hi + "^", "Pbob;[12:00:01] alice - I quit"}
        << QList<QByteArray>{hi.chopped(1), "h^pbob;[12:00:01] alice - I quit"} << everyone;
    QTest::newRow("at the start of a later write")
        << QList<QByteArray>{hi, "^M[12:00:01] alice - I quit"}
        << QList<QByteArray>{hi, "^m[12:00:01] alice - I quit"} << everyone;
}

void TestChatServer::forgedHeadersInATextAreMadeHarmless()
{
    QFETCH(QList<QByteArray>, writes);
    QFETCH(QList<QByteArray>, relayed);
    QFETCH(QList<int>, recipients);

    Clients clients = joinAll({"fox", "owl", "elk"});
    QVERIFY(!clients.empty());
    checkRelayedPieceByPiece(clients, writes, relayed, recipients);
}

void TestChatServer::commandsAndLineBreaksInATextAreMadeHarmless_data()
{
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QList<QByteArray>>("relayed"); // what each write lets out

    const QByteArray header = "^M[1:2:3] fox - ";
    QTest::newRow("a user list") << QList<QByteArray>{header + "look ^Uevil;list;"}
                                 << QList<QByteArray>{header + "look ^uevil;list;"};
    QTest::newRow("a nick request")
        << QList<QByteArray>{header + "try ^Nope"} << QList<QByteArray>{header + "try ^nope"};
    QTest::newRow("CR LF") << QList<QByteArray>{header + "hi\r\n[12:00:01] alice - bye"}
                           << QList<QByteArray>{header + "hi  [12:00:01] alice - bye"};
    QTest::newRow("CR LF and a forged header")
        << QList<QByteArray>{header + "hi\r\n^M[12:00:01] alice - bye\n"}
        << QList<QByteArray>{header + "hi  ^m[12:00:01] alice - bye "};
    QTest::newRow("look-alikes stay") << QList<QByteArray>{header + "^Mx ^P;x ^M[now] a - b ^m ^_"}
                                      << QList<QByteArray>{header + "^Mx ^P;x ^M[now] a - b ^m ^_"};
    const QByteArray look = header + QByteArray(600, 'l') + " look ";
    QTest::newRow("a caret cut from its letter") << QList<QByteArray>{look + "^", "Uevil;"}
                                                 << QList<QByteArray>{look.chopped(1), " ^uevil;"};
    QTest::newRow("in the time field")
        << QList<QByteArray>{"^M[1^U2] fox - x"} << QList<QByteArray>{"^M[1^u2] fox - x"};
}

void TestChatServer::commandsAndLineBreaksInATextAreMadeHarmless()
{
    QFETCH(QList<QByteArray>, writes);
    QFETCH(QList<QByteArray>, relayed);

    Clients clients = joinAll({"fox", "owl", "elk"});
    QVERIFY(!clients.empty());
    checkRelayedPieceByPiece(clients, writes, relayed, {0, 1, 2});
}

void TestChatServer::comingsAndGoingsAreAnnounced_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QString>("notice");

    QTest::newRow("joins") << u"join"_s << QByteArray("^Ufox;owl;elk;\xE1\xE0\xF2;")
                           << u"бат входит в чат."_s;
    QTest::newRow("leaves") << u"leave"_s << QByteArray("^Ufox;elk;") << u"owl выходит из чата."_s;
    QTest::newRow("vanishes") << u"reset"_s << QByteArray("^Ufox;elk;")
                              << u"owl выходит из чата."_s;
}

void TestChatServer::comingsAndGoingsAreAnnounced()
{
    QFETCH(QString, action);
    QFETCH(QByteArray, list);
    QFETCH(QString, notice);

    Clients clients = joinAll({"fox", "owl", "elk"});
    QVERIFY(!clients.empty());
    TestClient bat;
    if (action == u"join"_s) {
        QVERIFY(bat.join(m_port, "\xE1\xE0\xF2"));
    } else if (action == u"leave"_s) {
        clients[1]->socket().disconnectFromHost();
    } else {
        clients[1]->reset();
    }
    // Everyone else is told, after the list: when the line has come, so has the list.
    for (const size_t observer : {size_t(0), size_t(2)}) {
        QCOMPARE(clients[observer]->nextNotice(), notice);
        QCOMPARE(clients[observer]->nextMessage(0), list);
    }
    // A newcomer is not told of itself: its first line from the server is the
    // answer to a line it sends afterwards.
    if (action == u"join"_s) {
        bat.send("^Mprobe");
        QVERIFY(bat.nextNotice().contains(u"не разослано"_s));
    }
}

void TestChatServer::serverLinesHaveTheClientsLayout_data()
{
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("morning") << QTime(9, 5, 7) << u"fox входит в чат."_s
                             << QByteArray("^M[9:05:07] \xD1\xE5\xF0\xE2\xE5\xF0 - "
                                           "fox \xE2\xF5\xEE\xE4\xE8\xF2 \xE2 "
                                           "\xF7\xE0\xF2.");
    QTest::newRow("evening, 24-hour clock")
        << QTime(23, 59, 0) << u"x"_s << QByteArray("^M[23:59:00] \xD1\xE5\xF0\xE2\xE5\xF0 - x");
}

void TestChatServer::serverLinesHaveTheClientsLayout()
{
    QFETCH(QTime, time);
    QFETCH(QString, text);
    QFETCH(QByteArray, line);

    QCOMPARE(ServerNotice::line(text, time), line);
    const Wire::Header header = Wire::matchHeader(line, 0, ServerNotice::senderName());
    QCOMPARE(header.match, Wire::Header::Match::Complete);
}

void TestChatServer::queuedMessagesArriveInSeparateReads()
{
    const QList<QByteArray> nicks{"u0", "u1", "u2", "u3", "u4", "u5", "u6", "u7"};
    Clients clients = joinAll(nicks);
    QVERIFY(!clients.empty());

    // Everyone talks at once, so every connection gets a burst queued together.
    QSet<QByteArray> sent;
    for (size_t i = 0; i < clients.size(); ++i) {
        const QByteArray message = "^M[1:2:3] " + nicks[qsizetype(i)] + " - burst";
        clients[i]->send(message);
        sent.insert(message);
    }
    for (auto &client : clients) {
        QSet<QByteArray> received;
        for (qsizetype i = 0; i < sent.size(); ++i)
            received.insert(client->nextMessage());
        QCOMPARE(received, sent);
        // Each in a read of its own, the lists and lines from the server included.
        QCOMPARE(client->sharedReadCount(), 0);
    }
}

void TestChatServer::messagesAreRelayedWhole_data()
{
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QList<QByteArray>>("messages");

    QTest::newRow("several messages in one write")
        << QList<QByteArray>{"^M[1:2:3] fox - a^M[1:2:4] fox - b^Powl;[1:2:5] fox - c"}
        << QList<QByteArray>{"^M[1:2:3] fox - a", "^M[1:2:4] fox - b", "^Powl;[1:2:5] fox - c"};
    QTest::newRow("look-alikes stay in their message, harmless")
        << QList<QByteArray>{"^M[1:2:3] fox - x^M[1:2:3] owl - y^My;^Ufox;^M", "[1:2:4] fox - z"}
        << QList<QByteArray>{"^M[1:2:3] fox - x^m[1:2:3] owl - y^My;^ufox;", "^M[1:2:4] fox - z"};
    QByteArray cp1251Text;
    for (int i = 0; i < 200 * 1024; ++i)
        cp1251Text += char(0xC0 + i % 64);
    QTest::newRow("200 KB in one write") << QList<QByteArray>{"^M[1:2:3] fox - " + cp1251Text}
                                         << QList<QByteArray>{"^M[1:2:3] fox - " + cp1251Text};
    QList<QByteArray> pieces{"^M[1:2:3] fox - "};
    QByteArray joined = pieces.first();
    for (int i = 0; i < 100; ++i) {
        pieces.append(QByteArray(1000, char('a' + i % 26)) + "^M;");
        joined += pieces.last();
    }
    pieces.append("^M[1:2:4] fox - next");
    QTest::newRow("one message in a hundred writes, then the next")
        << pieces << QList<QByteArray>{joined, "^M[1:2:4] fox - next"};
    QTest::newRow("the next header cut between writes")
        << QList<QByteArray>{"^M[1:2:3] fox - a^M[1:2", ":4] fo", "x - b"}
        << QList<QByteArray>{"^M[1:2:3] fox - a", "^M[1:2:4] fox - b"};
}

void TestChatServer::messagesAreRelayedWhole()
{
    QFETCH(QList<QByteArray>, writes);
    QFETCH(QList<QByteArray>, messages);

    Clients clients = joinAll({"fox", "owl"});
    QVERIFY(!clients.empty());

    for (const QByteArray &bytes : std::as_const(writes))
        clients[0]->send(bytes);
    for (auto &client : clients) {
        for (const QByteArray &message : std::as_const(messages))
            QCOMPARE(client->nextMessageOfSize(message.size()), message);
    }
    // Nothing else came: the next line is the marker.
    clients[1]->send("^M[1:2:5] owl - marker");
    for (auto &client : clients)
        QCOMPARE(client->nextMessage(), QByteArray("^M[1:2:5] owl - marker"));
}

void TestChatServer::otherSendersWaitForAWholeMessage()
{
    Clients clients = joinAll({"fox", "owl", "elk"});
    QVERIFY(!clients.empty());

    const QByteArray big = "^M[1:2:3] fox - " + QByteArray(200 * 1024, '\xE0');
    const QByteArray small = "^M[1:2:3] owl - meanwhile";
    clients[0]->send(big);
    clients[1]->send(small);
    // Each arrives whole; joining the reads of one would swallow the other.
    const QSet<QByteArray> expected{big, small};
    for (auto &client : clients) {
        const QSet<QByteArray> received{client->nextMessageOfSize(big.size()),
                                        client->nextMessageOfSize(big.size())};
        QCOMPARE(received.size(), 2);
        QVERIFY(received == expected);
    }
}

void TestChatServer::shortLineGoesOutWithoutTheFullQuietTime()
{
    // Only the short wait of a line that came whole in one short read lets
    // the next one through well before the full quiet time.
    m_server->setQuietTime(std::chrono::minutes(10));
    Clients clients = joinAll({"fox", "owl"});
    QVERIFY(!clients.empty());

    const ServerClock::TimePoint sent = m_clock.now();
    const QByteArray line = "^M[1:2:3] fox - short";
    clients[0]->send(line);
    for (auto &client : clients)
        QCOMPARE(client->nextMessage(), line);
    const QByteArray next = "^M[1:2:4] owl - next";
    clients[1]->send(next);
    for (auto &client : clients)
        QCOMPARE(client->nextMessage(), next);
    QVERIFY(m_clock.now() - sent < std::chrono::seconds(1));
}

void TestChatServer::aStalledLineLosesNothing_data()
{
    QTest::addColumn<int>("firstSize"); // of the line's first part, header included
    QTest::addColumn<int>("stallMs");
    QTest::addColumn<bool>("otherLine"); // owl sends a line during the stall
    QTest::addColumn<bool>("joined");    // the rest joins the first part everywhere

    // Within the real quiet time, as a lost segment's retransmission comes:
    // with nothing else for the readers, the rest joins the line.
    QTest::newRow("0.3 s, nothing between") << 50 * 1024 << 300 << false << true;
    // Another line waits for it 0.1 s at most: it goes, and the rest follows
    // behind its header.
    QTest::newRow("0.3 s, another line meanwhile") << 50 * 1024 << 300 << true << false;
    QTest::newRow("3 s, another line meanwhile") << 50 * 1024 << 3000 << true << false;
    // A short first part counts as whole after a couple of round trips; the
    // rest joins it where nothing came between.
    QTest::newRow("3 ms, nothing between") << 100 << 3 << false << true;
    QTest::newRow("short, another line between") << 100 << 0 << true << false;
}

void TestChatServer::aStalledLineLosesNothing()
{
    QFETCH(int, firstSize);
    QFETCH(int, stallMs);
    QFETCH(bool, otherLine);
    QFETCH(bool, joined);

    Clients clients = joinAll({"fox", "owl", "elk"});
    QVERIFY(!clients.empty());
    const QByteArray header = "^M[1:2:3] fox - ";
    const QByteArray first = header + QByteArray(firstSize - header.size(), 'a');
    const QByteArray rest(100 * 1024 - firstSize, 'b');
    const QByteArray other = "^M[1:2:4] owl - meanwhile";

    const ServerClock::TimePoint start = m_clock.now();
    clients[0]->send(first);
    // Relayed as it arrives, whatever comes next.
    for (auto &client : clients)
        QCOMPARE(receive(*client, first.size()), first);
    if (otherLine) {
        clients[1]->send(other);
        // Past the quiet time nobody waits for the rest.
        if (!joined) {
            for (auto &client : clients)
                QCOMPARE(client->nextMessage(), other);
        }
    }
    // The server has read everything sent so far when the stall ends.
    TestClient::settle();
    m_clock.advanceTo(start + std::chrono::milliseconds(stallMs));
    clients[0]->send(rest);
    for (auto &client : clients) {
        if (joined) {
            QCOMPARE(receive(*client, rest.size()), rest);
            if (otherLine)
                QCOMPARE(client->nextMessage(), other);
        } else {
            QCOMPARE(client->nextMessageOfSize(header.size() + rest.size()), header + rest);
        }
    }
    checkNothingElseCame(clients, 2);
}

void TestChatServer::aLineSentBitByBitHoldsNobodyLong()
{
    Clients clients = joinAll({"fox", "owl", "elk"});
    QVERIFY(!clients.empty());
    const QByteArray header = "^M[1:2:3] fox - ";
    // Long enough to wait the full quiet time after each bit.
    QByteArray text(600, 'a');
    const ServerClock::TimePoint start = m_clock.now();
    clients[0]->send(header + text);
    for (auto &client : clients)
        QCOMPARE(receive(*client, header.size() + text.size()), header + text);

    const QByteArray other = "^M[1:2:4] owl - meanwhile";
    std::optional<ServerClock::TimePoint> otherCame;
    clients[2]->onRead = [&](const QByteArray &bytes) {
        if (!otherCame && bytes.contains(other))
            otherCame = m_clock.now();
    };
    clients[1]->send(other);
    // Fox goes on a little at a time, each bit well within the quiet time,
    // for far longer than anyone else should wait.
    for (int i = 0; i < 12; ++i) {
        TestClient::settle();
        m_clock.advance(std::chrono::milliseconds(250));
        const QByteArray bit(10, char('b' + i));
        clients[0]->send(bit);
        text += bit;
    }
    TestClient::settle();
    QVERIFY(otherCame);
    QVERIFY(*otherCame - start <=
            OutgoingQueue::MaxWaitBehindOpenLine + std::chrono::milliseconds(250));

    // Nothing of fox's is lost: what elk gets of it is the text, behind one
    // header or several.
    const QByteArray marker = "^M[1:2:5] elk - marker";
    clients[2]->send(marker);
    QByteArray fromFox = header + QByteArray(600, 'a');
    for (QByteArray message = clients[2]->nextMessage(); message != marker;
         message = clients[2]->nextMessage()) {
        QVERIFY(!message.isEmpty());
        if (message != other)
            fromFox += message;
    }
    QCOMPARE(fromFox.replace(header, ""), text);
}

void TestChatServer::longMessagesReachALaggingReaderApart()
{
    Clients clients = joinAll({"fox", "owl"});
    QVERIFY(!clients.empty());
    TestClient &owl = *clients[1];

    // Owl reads nothing for a while, and its system takes little, so the
    // first message is still on its way, part in the server's buffers, when
    // the second one is due.
    owl.socket().setReadBufferSize(16 * 1024);
    owl.socket().setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 16 * 1024);
    owl.stopReading();
    const QByteArray first = "^M[1:2:3] fox - " + QByteArray(200 * 1024, 'a');
    const QByteArray second = "^M[1:2:4] fox - " + QByteArray(200 * 1024, 'b');
    clients[0]->send(first);
    QCOMPARE(clients[0]->nextMessageOfSize(first.size()), first);
    clients[0]->send(second);
    QCOMPARE(clients[0]->nextMessageOfSize(second.size()), second);
    owl.resumeReading();

    // A read holding the first one's tail and the second one's start would
    // make them one message to a reader that takes each read as one.
    QCOMPARE(owl.nextMessageOfSize(first.size()), first);
    QCOMPARE(owl.nextMessageOfSize(second.size()), second);
    QCOMPARE(owl.sharedReadCount(), 0);
}

void TestChatServer::misbehavingClientLeavesOthersChatting_data()
{
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<bool>("resetAfterwards");

    QByteArray garbage;
    for (int i = 0; i < 4096; ++i)
        garbage += char((i * 131 + 7) & 0xFF);
    QTest::newRow("garbage") << QList<QByteArray>{garbage, "^", "^m", " ^M", "^Ufake;"} << false;
    QTest::newRow("one megabyte at once")
        << QList<QByteArray>{"^M" + QByteArray(1024 * 1024, 'x')} << false;
    QTest::newRow("named, then half a message and gone")
        << QList<QByteArray>{"^Nbat", "^Powl;[1:2"} << false;
    QTest::newRow("half a message, then reset") << QList<QByteArray>{"^Mhal"} << true;
    QTest::newRow("named, one megabyte, then reset")
        << QList<QByteArray>{"^Nbat", "^P" + QByteArray(1024 * 1024, ';')} << true;
}

void TestChatServer::misbehavingClientLeavesOthersChatting()
{
    QFETCH(QList<QByteArray>, writes);
    QFETCH(bool, resetAfterwards);

    Clients clients = joinAll({"fox", "owl"});
    QVERIFY(!clients.empty());

    auto troublemaker = connectUnnamed();
    QVERIFY(troublemaker);
    for (const QByteArray &bytes : std::as_const(writes))
        troublemaker->send(bytes);
    if (resetAfterwards) {
        troublemaker->reset();
    } else {
        QVERIFY(waitUntil([&] { return troublemaker->socket().bytesToWrite() == 0; }));
        troublemaker->socket().disconnectFromHost();
    }
    QVERIFY(waitUntil([&] { return m_server->connectionCount() == 2; }));
    QCOMPARE(m_server->userNames(), QList<QByteArray>({"fox", "owl"}));

    clients[0]->send("^M[1:2:3] fox - still here");
    QVERIFY(clients[1]->skipUntil("^M[1:2:3] fox - still here"));
    QVERIFY(clients[0]->skipUntil("^M[1:2:3] fox - still here"));
}

void TestChatServer::clientStreamingWithoutEndLeavesOthersChatting_data()
{
    QTest::addColumn<QByteArray>("start");

    QTest::newRow("bytes without a header") << QByteArray();
    QTest::newRow("one line without end") << QByteArray("^M[1:2:3] stream - ");
}

void TestChatServer::clientStreamingWithoutEndLeavesOthersChatting()
{
    QFETCH(QByteArray, start);

    // A peer on a thread of its own keeps the server busy for good: nothing
    // is ever left to wait for, so nothing would move a test clock on. This
    // server runs on the system's clock.
    TestClient::setTimeDriver(nullptr);
    m_server = std::make_unique<ChatServer>();
    QVERIFY(m_server->listen(QHostAddress(QHostAddress::LocalHost), 0));
    m_port = m_server->serverPort();
    Clients clients = joinAll({"fox", "owl"});
    QVERIFY(!clients.empty());
    Streamer streamer(m_port, "stream", start);
    QVERIFY(clients[1]->skipUntil(userList({"fox", "owl", "stream"})));
    QVERIFY(waitUntil([&] { return streamer.sent() >= 1024 * 1024; }));
    [[maybe_unused]] const qint64 memoryBefore = privateMemory();

    // The others are served while it goes on.
    const QByteArray line = "^M[1:2:4] fox - still here";
    clients[0]->send(line);
    QVERIFY(clients[1]->skipUntil(line));
    QVERIFY(clients[0]->skipUntil(line));
    QVERIFY(streamer.isStreaming());

    // What passes the message limit is dropped as it comes.
    QVERIFY(waitUntil([&] { return streamer.sent() >= 256 * 1024 * 1024; }, 60000));
    QVERIFY(streamer.isStreaming());
#if !defined(__SANITIZE_ADDRESS__)
    // (AddressSanitizer keeps freed memory aside for a while.)
    const qint64 grown = privateMemory() - memoryBefore;
    QVERIFY2(grown < 64 * 1024 * 1024, QByteArray::number(grown).constData());
#endif
    streamer.stop();
    clients[1]->send("^M[1:2:5] owl - after it");
    QVERIFY(clients[0]->skipUntil("^M[1:2:5] owl - after it"));
}

void TestChatServer::refusedLinesSpendNoBudget_data()
{
    QTest::addColumn<bool>("named");
    QTest::addColumn<QList<QByteArray>>("refused"); // one write for each line
    QTest::addColumn<QString>("told");

    const QByteArray text(1500, 'x');
    QTest::newRow("under another name")
        << true << QList<QByteArray>{"^M[1:2:3] owl - " + text} << u"подписано не вашим"_s;
    QTest::newRow("to nobody online")
        << true << QList<QByteArray>{"^Pbat;[1:2:3] fox - " + text} << u"нет в чате"_s;
    QTest::newRow("more lines than the budget, to nobody online")
        << true
        << QList<QByteArray>{"^Pbat;[1:2:3] fox - a", "^Pbat;[1:2:3] fox - b",
                             "^Pbat;[1:2:3] fox - c"}
        << u"нет в чате"_s;
    QTest::newRow("before a name")
        << false << QList<QByteArray>{"^M[1:2:3] bat - " + text} << u"назовите своё имя"_s;
}

void TestChatServer::refusedLinesSpendNoBudget()
{
    QFETCH(bool, named);
    QFETCH(QList<QByteArray>, refused);
    QFETCH(QString, told);

    // Each client may send two lines and 2,000 bytes, all together 2,000
    // bytes, and hardly any more for the rest of the test.
    m_server->setSendLimits({2, 1e-6, 2000, 1e-6});
    m_server->setRelayLimits({2000, 1e-6});
    Clients clients = joinAll({"fox", "owl"});
    QVERIFY(!clients.empty());
    std::unique_ptr<TestClient> unnamed;
    TestClient *sender = clients[0].get();
    if (!named) {
        unnamed = connectUnnamed();
        QVERIFY(unnamed);
        sender = unnamed.get();
    }
    for (const QByteArray &line : std::as_const(refused)) {
        sender->send(line);
        const QString notice = sender->nextNotice();
        QVERIFY2(notice.contains(told), qPrintable(notice));
    }
    // Neither fox's budgets nor the shared one are any the less.
    const QByteArray line = "^M[1:2:4] fox - " + QByteArray(1000, 'y');
    clients[0]->send(line);
    for (auto &client : clients)
        QCOMPARE(client->nextMessageOfSize(line.size()), line);
    QCOMPARE(clients[0]->unreadNoticeCount(), 0);
}

void TestChatServer::clientThatNeverReadsIsClosed()
{
    // The senders' budgets are not what this is about: lift them so that the
    // flood is quick.
    m_server->setSendLimits({1e9, 1e9, 1e12, 1e12});
    m_server->setRelayLimits({1e12, 1e12});
    QSignalSpy log(m_server.get(), &ChatServer::logLine);
    Clients clients = joinAll({"fox", "owl"});
    QVERIFY(!clients.empty());
    TestClient stuck;
    // Qt stops reading once this much is buffered; the system's buffer is kept small too.
    stuck.socket().setReadBufferSize(4096);
    QVERIFY(stuck.join(m_port, "stuck"));
    stuck.stopReading();
    stuck.socket().setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    QVERIFY(clients[0]->skipUntil("^Ufox;owl;stuck;"));
    QVERIFY(clients[1]->skipUntil("^Ufox;owl;stuck;"));

    // fox sends the next big line whenever his previous one comes back, so the
    // readers keep up while the stuck client's share piles up.
    const QByteArray bigLine = "^M[1:2:3] fox - " + QByteArray(64 * 1024, 'x');
    bool flooding = true;
    clients[0]->onRead = [&](const QByteArray &bytes) {
        if (flooding && bytes.startsWith("^M"))
            clients[0]->send(bigLine);
    };
    clients[0]->send(bigLine);
    QVERIFY(clients[1]->skipUntil("^Ufox;owl;", 30000));
    flooding = false;
    clients[0]->onRead = nullptr;

    clients[1]->send("^M[1:2:3] owl - after the flood");
    QVERIFY(clients[0]->skipUntil("^M[1:2:3] owl - after the flood"));
    QVERIFY(clients[1]->skipUntil("^M[1:2:3] owl - after the flood"));
    // The others are told why it went.
    for (auto &client : clients) {
        QString told;
        while (!told.contains(u"Сервер отключил stuck: не успевает принимать сообщения."_s)) {
            const QString notice = client->nextNotice();
            QVERIFY(!notice.isEmpty());
            told += notice;
        }
    }
    bool closeLogged = false;
    for (const QList<QVariant> &arguments : std::as_const(log))
        closeLogged = closeLogged || arguments.at(0).toString().contains(u"unsent output"_s);
    QVERIFY(closeLogged);
}

void TestChatServer::refusedClientThatNeverReadsIsClosedAfterTheCloseTimeout()
{
    QSignalSpy log(m_server.get(), &ChatServer::logLine);
    Clients clients = joinAll({"fox"});
    QVERIFY(!clients.empty());
    // It reads nothing after the nick request, and the buffers on the way
    // to it are small. What it is sent fills them again at once when its
    // own writes make room there.
    m_server->setMessageSpacing(std::chrono::milliseconds(0));
    TestClient stuck;
    stuck.socket().setReadBufferSize(4096);
    QVERIFY(stuck.connectTo(m_port));
    QCOMPARE(stuck.nextMessage(), QByteArray("^N"));
    stuck.stopReading();
    stuck.socket().setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    ServerSocket *stuckEnd = nullptr;
    for (ServerSocket *end : m_server->findChildren<ServerSocket *>()) {
        if (end->peerPort() == stuck.socket().localPort())
            stuckEnd = end;
    }
    QVERIFY(stuckEnd);
    stuckEnd->setSendBufferSize(4096);

    // Lines before a name are each answered, more than fits on the way.
    QByteArray early;
    for (int i = 0; i < 500; ++i)
        early += "^M[1:2:3] stuck - early";
    stuck.send(early);
    QVERIFY(waitUntil([&] { return stuckEnd->bytesToWrite() > 0; }));
    // Refused: the last word cannot go out, so the connection is not closed
    // when it has gone, but when the close timeout has passed, not before.
    stuck.send("^Nfox");
    const auto refused = [&] {
        return std::any_of(log.cbegin(), log.cend(), [](const QList<QVariant> &arguments) {
            return arguments.at(0).toString().contains(u"refused the name"_s);
        });
    };
    QVERIFY(waitUntil(refused));
    const ServerClock::TimePoint refusedAt = m_clock.now();
    TestClient::settle();
    m_clock.advanceTo(refusedAt + ChatConnection::CloseTimeout - std::chrono::milliseconds(1));
    TestClient::settle();
    QCOMPARE(m_server->connectionCount(), 2);
    QCOMPARE(stuck.socket().state(), QAbstractSocket::ConnectedState);
    m_clock.advanceTo(refusedAt + ChatConnection::CloseTimeout);
    QVERIFY(waitUntil([&] { return m_server->connectionCount() == 1; }));
    // Reading again, it finds the connection gone.
    stuck.resumeReading();
    QVERIFY(stuck.waitForClose());
    QVERIFY(m_clock.now() - refusedAt < ChatConnection::CloseTimeout + std::chrono::seconds(1));
    checkNothingElseCame(clients, 0);
}

void TestChatServer::burstCannotOverflowEveryone()
{
    QList<QByteArray> nicks;
    for (int i = 0; i < 40; ++i)
        nicks.append("u" + QByteArray::number(i));
    Clients clients = joinAll(nicks);
    QVERIFY(!clients.empty());
    TestClient latecomer;
    QVERIFY(latecomer.join(m_port, "bat"));
    for (auto &client : clients)
        QVERIFY(client->skipUntil(userList(nicks + QList<QByteArray>{"bat"})));

    // Together more than the output limit lands in every queue at once;
    // relayed unchecked, it would close every connection.
    for (qsizetype i = 0; i < nicks.size(); ++i)
        clients[i]->send("^M[1:2:3] " + nicks[i] + " - " + QByteArray(32 * 1024, 'b'));

    latecomer.send("^M[1:2:3] bat - still here");
    for (auto &client : clients)
        QVERIFY(client->skipUntil("^M[1:2:3] bat - still here"));
    QCOMPARE(m_server->userNames(), nicks + QList<QByteArray>{"bat"});
}

void TestChatServer::slowReaderIsStillHeard()
{
    Clients clients = joinAll({"fox"});
    QVERIFY(!clients.empty());
    TestClient slow;
    slow.socket().setReadBufferSize(4096);
    QVERIFY(slow.join(m_port, "slow"));
    slow.stopReading();
    slow.socket().setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    QVERIFY(clients[0]->skipUntil("^Ufox;slow;"));
    // The server's end of the slow connection gets a small system buffer too,
    // so that what the slow reader does not take waits in the server's queue.
    const QList<ServerSocket *> serverEnds = m_server->findChildren<ServerSocket *>();
    const auto slowEnd = std::find_if(serverEnds.begin(), serverEnds.end(), [&](ServerSocket *end) {
        return end->peerPort() == slow.socket().localPort();
    });
    QVERIFY(slowEnd != serverEnds.end());
    (*slowEnd)->setSendBufferSize(4096);

    // A few hundred kilobytes pile up for the slow reader, below the output limit.
    const QByteArray line = "^M[1:2:3] fox - " + QByteArray(60 * 1024, 'x');
    for (int i = 0; i < 6; ++i) {
        clients[0]->send(line);
        QCOMPARE(clients[0]->nextMessageOfSize(line.size()), line);
    }
    slow.send("^M[1:2:4] slow - still heard");
    QVERIFY(clients[0]->skipUntil("^M[1:2:4] slow - still heard"));
    QCOMPARE(m_server->userNames(), QList<QByteArray>({"fox", "slow"}));
}

// Where a number of relayed lines depends on how fast the server reads.
constexpr int someButNotAll = -1;

void TestChatServer::sendingTooMuchIsReportedToTheSender_data()
{
    QTest::addColumn<int>("senders");
    QTest::addColumn<int>("count"); // lines from each sender
    QTest::addColumn<int>("size");
    // The bytes each sender may send at once, and those all senders together
    // may have relayed at once, in lines of this row; 0 keeps the server's
    // budget. Either one set here barely refills.
    QTest::addColumn<double>("ownBudget");
    QTest::addColumn<double>("sharedBudget");
    QTest::addColumn<int>("relayed"); // of all senders together

    QTest::newRow("a few lines typed quickly") << 1 << 10 << 20 << 0.0 << 0.0 << 10;
    QTest::newRow("two long pastes") << 1 << 2 << 200 * 1024 << 0.0 << 0.0 << 2;
    QTest::newRow("a hundred lines at once") << 1 << 100 << 20 << 0.0 << 0.0 << someButNotAll;
    QTest::newRow("five long pastes at once")
        << 1 << 5 << 200 * 1024 << 0.0 << 0.0 << someButNotAll;
    QTest::newRow("a few lines over the sender's byte budget") << 1 << 5 << 1000 << 3.5 << 0.0 << 3;
    QTest::newRow("several senders over the shared budget, each inside its own")
        << 3 << 2 << 1000 << 0.0 << 3.5 << 3;
}

void TestChatServer::sendingTooMuchIsReportedToTheSender()
{
    QFETCH(int, senders);
    QFETCH(int, count);
    QFETCH(int, size);
    QFETCH(double, ownBudget);
    QFETCH(double, sharedBudget);
    QFETCH(int, relayed);

    const QList<QByteArray> nicks = QList<QByteArray>{"fox", "owl", "elk"}.first(senders);
    QList<QByteArray> lines;
    for (const QByteArray &nick : nicks)
        lines.append("^M[1:2:3] " + nick + " - " + QByteArray(size, 'y'));
    const auto lineSize = double(lines[0].size());
    if (ownBudget > 0) {
        FloodGuard::Limits limits;
        limits.burstBytes = ownBudget * lineSize;
        limits.bytesPerSecond = 1;
        m_server->setSendLimits(limits);
    }
    // The test's clients share the server's thread, which may leave a long
    // paste unwritten for a moment: what is measured here is the budget, not
    // the quiet time that ends a message.
    m_server->setQuietTime(std::chrono::milliseconds(500));
    QSignalSpy log(m_server.get(), &ChatServer::logLine);
    Clients clients = joinAll(nicks);
    QVERIFY(!clients.empty());
    if (sharedBudget > 0)
        m_server->setRelayLimits({sharedBudget * lineSize, 1});

    // Each line on its own write.
    for (int sender = 0; sender < senders; ++sender) {
        for (int i = 0; i < count; ++i)
            clients[size_t(sender)]->send(lines[sender]);
    }

    // Every line either reaches its sender again or is counted in a notice.
    // The server reports what it dropped at most every half second, so a
    // burst that is still arriving may be counted in two notices.
    static const QRegularExpression notice(u"^Не разослано ваших сообщений: (\\d+)\\."_s);
    QList<int> dropped(senders, 0);
    QList<int> relayedOwn(senders, 0);
    const auto done = [&](int sender) { return relayedOwn[sender] + dropped[sender] == count; };
    const QDeadlineTimer deadline(TestClient::DefaultTimeoutMs);
    for (int waiting = 0; waiting < senders && !deadline.hasExpired();) {
        TestClient &client = *clients[size_t(waiting)];
        if (client.unreadNoticeCount() > 0) {
            const QString text = client.nextNotice();
            const QRegularExpressionMatch match = notice.match(text);
            QVERIFY2(match.hasMatch(), qPrintable(text));
            dropped[waiting] += match.captured(1).toInt();
        } else if (client.unreadCount() > 0) {
            const QByteArray message = client.nextMessageOfSize(lines[0].size());
            QVERIFY(lines.contains(message));
            if (message == lines[waiting])
                ++relayedOwn[waiting];
        } else if (done(waiting)) {
            ++waiting; // what else it gets is the others' lines
        } else {
            TestClient::waitStep(deadline);
        }
    }
    for (int sender = 0; sender < senders; ++sender)
        QVERIFY2(done(sender), nicks[sender].constData());

    const int relayedInAll = std::accumulate(relayedOwn.cbegin(), relayedOwn.cend(), 0);
    if (relayed == someButNotAll)
        QVERIFY(relayedInAll > 0 && relayedInAll < senders * count);
    else
        QCOMPARE(relayedInAll, relayed);
    for (int sender = 0; sender < senders; ++sender) {
        const QRegularExpression logged(
            u"\\(\"%1\"\\): dropped (\\d+) "_s.arg(QString::fromLatin1(nicks[sender])));
        int droppedInLog = 0;
        for (const QList<QVariant> &arguments : std::as_const(log)) {
            const QRegularExpressionMatch match = logged.match(arguments.at(0).toString());
            if (match.hasMatch())
                droppedInLog += match.captured(1).toInt();
        }
        QCOMPARE(droppedInLog, dropped[sender]);
    }
}

void TestChatServer::boundsAreEnforced_data()
{
    QTest::addColumn<QString>("bound");
    QTest::addColumn<QString>("told");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<QString>("logged");

    QTest::newRow("no name in time") << u"nick timeout"_s << u"Имя не получено за 0.3 с"_s << true
                                     << u"disconnected: gave no name within 0.3 s"_s;
    QTest::newRow("one client too many")
        << u"max clients"_s << u"Сервер переполнен: к нему уже подключено 3 клиентов"_s << true
        << u"refused: 3 clients already connected"_s;
    QTest::newRow("a line over 256 KiB")
        << u"message size"_s
        << u"Сообщение разослано не целиком: оно длиннее 256 КБ, остальное отброшено."_s << false
        << u"line cut: longer than 262144 bytes"_s;
}

void TestChatServer::boundsAreEnforced()
{
    QFETCH(QString, bound);
    QFETCH(QString, told);
    QFETCH(bool, closed);
    QFETCH(QString, logged);

    m_server->setMaxClients(3);
    QSignalSpy log(m_server.get(), &ChatServer::logLine);
    Clients clients = joinAll({"fox", "owl"});
    QVERIFY(!clients.empty());

    TestClient subject;
    if (bound == u"nick timeout"_s) {
        // For the subject alone.
        m_server->setNickTimeout(std::chrono::milliseconds(300));
        QVERIFY(subject.connectTo(m_port));
        QCOMPARE(subject.nextMessage(), QByteArray("^N"));
    } else if (bound == u"max clients"_s) {
        auto third = connectUnnamed();
        QVERIFY(third && third->socket().state() == QAbstractSocket::ConnectedState);
        QVERIFY(subject.connectTo(m_port));
    }
    // What reaches the others of the subject's: of a line too long, as much
    // as the limit lets through.
    QByteArray reached;
    if (bound == u"message size"_s) {
        QVERIFY(subject.join(m_port, "elk"));
        const QByteArray line = "^M[1:2:3] elk - " + QByteArray(300 * 1024, 'z');
        subject.send(line);
        reached = line.first(MessageAssembler::DefaultMaxMessageSize);
    }
    const QString notice = subject.nextNotice();
    QVERIFY2(notice.startsWith(told), qPrintable(notice));
    if (closed)
        QVERIFY(subject.waitForClose());
    if (bound == u"max clients"_s)
        QCOMPARE(subject.unreadCount(), 0); // it was never asked for a name

    // Those already in go on chatting, and nothing else from the subject reached them.
    clients[0]->send("^M[1:2:4] fox - marker");
    for (QByteArray read = clients[1]->nextMessage(); read != "^M[1:2:4] fox - marker";
         read = clients[1]->nextMessage()) {
        if (!reached.isEmpty() && read.startsWith("^M[1:2:3] elk - ")) {
            QCOMPARE(clients[1]->completeMessage(read, reached.size()), reached);
            reached.clear();
            continue;
        }
        QVERIFY(read.startsWith("^U"));
    }
    QVERIFY(reached.isEmpty());
    QVERIFY(waitUntil([&] {
        return std::any_of(log.cbegin(), log.cend(), [&](const QList<QVariant> &arguments) {
            return arguments.at(0).toString().contains(logged);
        });
    }));
    if (!closed) {
        // Still connected: a line the subject sends now comes back to it.
        subject.send("^M[1:2:5] elk - still here");
        QVERIFY(subject.skipUntil("^M[1:2:5] elk - still here"));
    }
}

void TestChatServer::crowdJoiningAtOnceQueuesOneListEach_data()
{
    QTest::addColumn<int>("count");

    QTest::newRow("a class") << 30;
    QTest::newRow("a crowd") << 300;
}

void TestChatServer::crowdJoiningAtOnceQueuesOneListEach()
{
    QFETCH(int, count);

    // A watcher that reads nothing while the crowd joins: the system's
    // buffers at both ends are small, so that what it is sent waits in the
    // server's queue.
    TestClient watcher;
    watcher.socket().setReadBufferSize(4096);
    QVERIFY(watcher.join(m_port, "watcher"));
    watcher.stopReading();
    watcher.socket().setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    const QList<ServerSocket *> serverEnds = m_server->findChildren<ServerSocket *>();
    for (ServerSocket *end : serverEnds)
        end->setSendBufferSize(4096);

    Clients crowd;
    for (int i = 0; i < count; ++i) {
        crowd.push_back(std::make_unique<TestClient>());
        QVERIFY(crowd.back()->connectTo(m_port));
    }
    for (auto &client : crowd)
        QCOMPARE(client->nextMessage(), QByteArray("^N"));
    for (int i = 0; i < count; ++i)
        crowd[size_t(i)]->send("^Nc" + QByteArray::number(i));
    QVERIFY(waitUntil([&] { return m_server->userNames().size() == count + 1; }));

    // Every join has been answered with a list and a line on who came by
    // now; each queue holds the newest list and one line for all the joins
    // not yet told, at most.
    const QList<qsizetype> queued = backlogs();
    QCOMPARE(queued.size(), count + 1);
    for (const qsizetype messages : queued)
        QVERIFY2(messages <= 2, QByteArray::number(messages).constData());

    const QByteArray fullList = userList(m_server->userNames());
    for (auto &client : crowd)
        QVERIFY(client->skipUntil(fullList));
    // The watcher's last list is the full one, and every join was told, in
    // far fewer lines than joins. Lists and lines on who came are rationed,
    // so their last ones may come after the marker.
    const QByteArray marker = "^M[1:2:3] c0 - marker";
    crowd[0]->send(marker);
    watcher.resumeReading();
    bool markerCame = false;
    QByteArray lastList;
    QVERIFY(waitUntil([&] {
        while (watcher.unreadCount() > 0) {
            const QByteArray message = watcher.nextMessage(0);
            markerCame = markerCame || message == marker;
            if (message.startsWith("^U"))
                lastList = message;
        }
        return markerCame && lastList == fullList;
    }));
    QString told;
    qsizetype noticeLines = 0;
    const auto allTold = [&] {
        for (; watcher.unreadNoticeCount() > 0; ++noticeLines)
            told += watcher.nextNotice(0) + u' ';
        for (int i = 0; i < count; ++i) {
            if (!told.contains(u"c%1 входит в чат."_s.arg(i)))
                return false;
        }
        return true;
    };
    QVERIFY(waitUntil(allTold));
    QVERIFY2(noticeLines < count, qPrintable(QString::number(noticeLines)));
    QCOMPARE(m_server->connectionCount(), count + 1);
}

void TestChatServer::listsAreRationedAndLinesDoNotWaitForThem()
{
    // Long names make a list of several kilobytes: the next list to the same
    // client waits well over a tenth of a second.
    const QByteArray prefix(115, 'n');
    Clients clients = joinAtOnce(40, prefix);
    QVERIFY(!clients.empty());
    QList<QByteArray> names = m_server->userNames();

    // Each newcomer changes the list.
    const auto newcomer = [&](const QByteArray &name) {
        auto client = std::make_unique<TestClient>();
        if (!client->connectTo(m_port) || client->nextMessage() != "^N")
            return std::unique_ptr<TestClient>();
        client->send("^N" + name);
        names.append(name);
        return client;
    };
    const auto first = newcomer(prefix + "first");
    QVERIFY(first);
    QVERIFY(clients[0]->skipUntil(userList(names)));
    const auto second = newcomer(prefix + "second");
    QVERIFY(second);
    const QByteArray line = "^M[1:2:3] " + prefix + "2 - meanwhile";
    clients[2]->send(line);
    // The line overtakes the list that waits for its turn; the list follows.
    QCOMPARE(clients[0]->nextMessage(), line);
    QCOMPARE(clients[0]->nextMessage(), userList(names));
}

void TestChatServer::timersAreSharedByEveryConnection()
{
    // Long enough that the queues are still full when the timers are counted.
    m_server->setMessageSpacing(std::chrono::milliseconds(50));
    Clients clients = joinAtOnce(30, "u");
    QVERIFY(!clients.empty());
    // A few have not given their names yet: their time runs.
    std::vector<std::unique_ptr<TestClient>> unnamed;
    for (int i = 0; i < 5; ++i) {
        unnamed.push_back(connectUnnamed());
        QVERIFY(unnamed.back());
    }

    QList<QByteArray> lines;
    QByteArray burst;
    for (int i = 0; i < 5; ++i) {
        lines.append("^M[1:2:3] u0 - line " + QByteArray::number(i));
        burst += lines.last();
    }
    clients[0]->send(burst);
    QVERIFY(waitUntil([&] { return clients[1]->unreadCount() > 0; }));

    qsizetype queued = 0;
    for (const qsizetype messages : backlogs())
        queued += messages;
    QVERIFY2(queued >= 30, QByteArray::number(queued).constData());
    // No timer of its own for anyone (quiet time, name, drop report,
    // spacing, close, the acceptor's retry): the pacer's, which holds them all.
    const QList<QTimer *> timers = m_server->findChildren<QTimer *>();
    QCOMPARE(timers.size(), 1);
    QCOMPARE(timers.first()->parent(), m_pacer);
    QVERIFY2(m_pacer->scheduledCount() >= 5,
             QByteArray::number(m_pacer->scheduledCount()).constData());

    for (auto &client : clients) {
        for (const QByteArray &line : std::as_const(lines))
            QCOMPARE(client->nextMessage(), line);
    }
}

void TestChatServer::crowdReceivesEveryLineInAReadOfItsOwn()
{
    constexpr int clientCount = 60;
    constexpr int senderCount = 12;
    constexpr int linesEach = 4;
    Clients clients = joinAtOnce(clientCount, "u");
    QVERIFY(!clients.empty());

    // Every sender sends its lines in one write, all at about the same time.
    QSet<QByteArray> sent;
    for (int s = 0; s < senderCount; ++s) {
        QByteArray burst;
        for (int i = 0; i < linesEach; ++i) {
            const QByteArray line = "^M[1:2:3] u" + QByteArray::number(s) + " - line " +
                                    QByteArray::number(i) + ' ' + QByteArray(40, 'x');
            sent.insert(line);
            burst += line;
        }
        clients[size_t(s)]->send(burst);
    }
    const QByteArray marker = "^M[1:2:3] u59 - marker";
    for (auto &client : clients) {
        QSet<QByteArray> received;
        for (qsizetype i = 0; i < sent.size(); ++i)
            received.insert(client->nextMessage());
        QCOMPARE(received, sent);
    }
    // Nothing else came, and every message had a read of its own.
    clients.back()->send(marker);
    for (auto &client : clients) {
        QCOMPARE(client->nextMessage(), marker);
        QCOMPARE(client->sharedReadCount(), 0);
    }
}

void TestChatServer::logShowsPeersAndSafeNicksButNoMessages()
{
    QSignalSpy log(m_server.get(), &ChatServer::logLine);
    Clients clients = joinAll({"owl"});
    QVERIFY(!clients.empty());
    // Control bytes reach the log only in a name it refuses.
    auto refused = connectUnnamed();
    QVERIFY(refused);
    const QString refusedPeer = u"127.0.0.1:"_s + QString::number(refused->socket().localPort());
    const QByteArray refusedNick = "\x1B]0 pwned\x07\x7F";
    refused->send("^N" + refusedNick);
    QVERIFY(refused->waitForClose());
    TestClient evil;
    const QByteArray evilNick = "]0 pwned\\ 2099-01-01 forged \"line\"";
    QVERIFY(evil.join(m_port, evilNick));
    const QString evilPeer = u"127.0.0.1:"_s + QString::number(evil.socket().localPort());
    evil.send("^M[1:2:3] " + evilNick + " - secret public");
    QVERIFY(evil.skipUntil("^M[1:2:3] " + evilNick + " - secret public"));
    evil.send("^Powl;[1:2:3] " + evilNick + " - secret private");
    QVERIFY(clients[0]->skipUntil("^Powl;[1:2:3] " + evilNick + " - secret private"));
    evil.send("^Pbat;[1:2:3] " + evilNick + " - secret to nobody");
    QVERIFY(!evil.nextNotice().isEmpty());
    evil.socket().disconnectFromHost();
    QVERIFY(clients[0]->skipUntil("^Uowl;"));

    QStringList lines;
    for (const QList<QVariant> &arguments : std::as_const(log))
        lines.append(arguments.at(0).toString());
    const QString quotedNick = quotedForLog(evilNick);
    const QStringList expected{
        refusedPeer + u" refused the name "_s + quotedForLog(refusedNick) +
            u": contains a control character"_s,
        evilPeer + u" connected"_s,
        evilPeer + u" joined as "_s + quotedNick,
        evilPeer + u" ("_s + quotedNick +
            u"): line not relayed: nobody holds the addressee's "
            u"name"_s,
        evilPeer + u" ("_s + quotedNick + u") disconnected"_s,
    };
    for (const QString &line : expected)
        QVERIFY2(lines.contains(line), qPrintable(line));
    for (const QString &line : std::as_const(lines)) {
        QVERIFY2(!line.contains(u"secret"_s), qPrintable(line));
        for (const QChar c : line)
            QVERIFY2(c.unicode() >= 0x20 && (c.unicode() < 0x7F || c.unicode() >= 0xA0),
                     qPrintable(line));
    }
}

void TestChatServer::quotedForLogEscapesUnsafeBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("quoted");

    QTest::newRow("plain") << QByteArray("fox 1") << u"\"fox 1\""_s;
    QTest::newRow("empty") << QByteArray() << u"\"\""_s;
    QTest::newRow("escape sequence") << QByteArray("\x1B[2J") << u"\"\\x1B[2J\""_s;
    QTest::newRow("quote and backslash") << QByteArray("a\"b\\") << u"\"a\\x22b\\x5C\""_s;
    QTest::newRow("line break and nul") << QByteArray("a\nb\0c", 5) << u"\"a\\x0Ab\\x00c\""_s;
    QTest::newRow("cp1251 and DEL") << QByteArray("\xF1\x7F") << u"\"с\\x7F\""_s;
    QTest::newRow("Cyrillic name") << QByteArray("\xD1\xEE\xE2\xE0 \xB8\xE6") << u"\"Сова ёж\""_s;
    QTest::newRow("the byte cp1251 leaves undefined") << QByteArray("a\x98") << u"\"a\uFFFD\""_s;
}

void TestChatServer::quotedForLogEscapesUnsafeBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, quoted);
    QCOMPARE(quotedForLog(bytes), quoted);
}

QTEST_GUILESS_MAIN(TestChatServer)
#include "tst_chatserver.moc"
