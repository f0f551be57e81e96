/*
 * Checks the asynchronous socket against a loopback peer by comparing the exact order of its
 * notifications. EventLog turns each signal into a string in one list, and a test compares that
 * list with the sequence it expects. A fake resolver that can be held, and a listener that leaves
 * a connect pending, stop an attempt in a chosen stage. Failures inside open() or sendText() are
 * thrown to the caller, while those found later by the event loop arrive as a failed signal. The
 * log must be attached before open(), which already emits lookup.
 */
#include "clientsocket.h"
#include "errors.h"
#include "fakeresolver.h"
#include "socketcodes.h"
#include "testpeer.h"

#include <QDeadlineTimer>
#include <QMetaEnum>
#include <QSysInfo>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <QDir>

#include <memory>
#include <optional>

#ifdef Q_OS_WIN
#include <tlhelp32.h>
#include <windows.h>
#endif

using namespace Qt::StringLiterals;

namespace {

// An upper bound, not a delay: the waits return as soon as their condition holds. Transfers of
// several MiB get four times as much.
constexpr int TimeoutMs = 5000;
constexpr quint32 Loopback = 0x7f000001;

// Recorded and expected errors both go through this function, so they compare as plain strings,
// for example "error(Lookup,1110)". The name comes from the enum's meta-object;
// failureWhileSendingQueueIsReported relies on the "error(Send," form.
QString errorEvent(ClientSocket::ErrorKind kind, int code)
{
    const char *name = QMetaEnum::fromType<ClientSocket::ErrorKind>().valueToKey(int(kind));
    return u"error(%1,%2)"_s.arg(QLatin1StringView(name)).arg(code);
}

QString failedEvent(const QString &message)
{
    return u"failed: "_s + message;
}

// Records every notification in order, and reads on readyRead the way the
// window does, keeping what a failed read throws.
class EventLog : public QObject
{
public:
    // The connections end with the log. Where a test declares the log after the socket, the log is
    // destroyed first and sees nothing of the socket's own destruction.
    explicit EventLog(ClientSocket *socket)
    {
        connect(socket, &ClientSocket::lookup, this, [this, socket] {
            events << u"lookup"_s;
            // Taken during the signal because the name is empty again once an attempt has failed
            // or the socket is closed, and an empty host fails before open() even returns.
            hostNameAtLookup = socket->localHostName();
        });
        connect(socket, &ClientSocket::connecting, this, [this] { events << u"connecting"_s; });
        connect(socket, &ClientSocket::connected, this, [this] { events << u"connected"_s; });
        connect(socket, &ClientSocket::disconnected, this, [this] { events << u"disconnected"_s; });
        connect(socket, &ClientSocket::error, this, [this](ClientSocket::ErrorKind kind, int code) {
            events << errorEvent(kind, code);
        });
        connect(socket, &ClientSocket::failed, this,
                [this](const QString &message) { events << failedEvent(message); });
        connect(socket, &ClientSocket::readyRead, this, [this, socket] {
            try {
                // One read per notification. What a bounded read leaves behind must therefore
                // bring another readyRead, or received would stay short.
                const QByteArray text = socket->receiveText();
                readSizes << text.size();
                received += text;
            } catch (const ESocketError &failure) {
                // A failed read becomes an event of its own, so it breaks any exact comparison of
                // events, and the exception does not escape into the event loop.
                events << u"thrown: "_s + failure.message();
            }
        });
    }

    // Looks through everything recorded so far, so an event that has already happened satisfies it
    // at once. Waiting for the last event of a sequence lets the whole list be compared
    // afterwards.
    bool waitFor(const QString &event, int timeoutMs = TimeoutMs)
    {
        return QTest::qWaitFor([&] { return events.contains(event); }, timeoutMs);
    }

    QStringList events;
    QByteArray received;
    // One entry for each successful read, so the limit on a single read can be checked apart from
    // the total.
    QList<qsizetype> readSizes;
    QString hostNameAtLookup;
};

const QStringList connectedEvents = {u"lookup"_s, u"connecting"_s, u"connected"_s};

// Bytes no two offsets of which agree for long, so a text written from the
// wrong place shows.
QByteArray pattern(qsizetype size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // With seed 1 the bytes run 1, 8, 15 and so on, repeating after 251. As 251 is prime, a shift
    // by a power of two shows: 4096 bytes further on, the value differs by 58 modulo 251.
    // Different seeds tell the texts of one test apart.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed) % 251);
    return bytes;
}

// Returns once every call queued on the event loop before it has run.
bool runQueuedCalls()
{
    // Qt delivers posted events of equal priority in posting order, so once this call has run, the
    // earlier ones have too. Tests use it before claiming that nothing more arrived.
    bool reached = false;
    QMetaObject::invokeMethod(
        qApp, [&reached] { reached = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&] { return reached; }, TimeoutMs);
}

// The threads of this process, as the system counts them.
int threadCount()
{
#ifdef Q_OS_WIN
    // The snapshot lists the threads of the whole system, whatever process id is passed, so the
    // loop has to filter by owner.
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    int count = 0;
    THREADENTRY32 entry{};
    // Thread32First fails unless the structure's size is filled in beforehand.
    entry.dwSize = sizeof entry;
    for (bool more = ::Thread32First(snapshot, &entry); more;
         more = ::Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == ::GetCurrentProcessId())
            ++count;
    }
    ::CloseHandle(snapshot);
    return count;
#else
    // Linux keeps one directory per thread here.
    return int(QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
#endif
}

// A refused connect is reported by number alone, unlike lookup, send and receive failures, whose
// messages carry a description and an API name.
QString refusedMessage()
{
    return u"Asynchronous socket error %1"_s.arg(SocketCodes::Refused);
}

} // namespace

// Holds no state: each test creates its own peer, socket and log, so a failed test leaves nothing
// behind for the next.
class tst_ClientSocket : public QObject
{
    Q_OBJECT

private:
    // Opens socket on peer and waits until both ends see the connection.
    static bool connectTo(ClientSocket &socket, EventLog &log, TestPeer &peer)
    {
        socket.setHost(u"127.0.0.1"_s);
        socket.setPort(peer.port());
        socket.open();
        // Both waits are needed. The kernel can complete the connection before the peer has
        // accepted it, and the tests go on to close, reset or pause the peer's side.
        return log.waitFor(u"connected"_s) && peer.waitForClient();
    }

private slots:
    void connectsInOrder_data();
    void connectsInOrder();
    void refusedAttemptFailsWithoutDisconnect();
    void emptyHostFailsInsideOpen();
    void failingLookup_data();
    void failingLookup();
    void peerEndsConnection_data();
    void peerEndsConnection();
    void receiveTextReturnsTheBytesSent();
    void closeWhenActive();
    void closeWhenNotActive_data();
    void closeWhenNotActive();
    void newOpenAbandonsPendingAttempt_data();
    void newOpenAbandonsPendingAttempt();
    void hangingLookupsDoNotPileUp();
    void systemLookupsEndedEarlyDeliverNothing();
    void numericAddress_data();
    void numericAddress();
    void systemLookupFailsWithTheResolversCode_data();
    void systemLookupFailsWithTheResolversCode();
    void lookupThatCannotStartFailsInsideOpen();
    void destroyingEmitsNothing_data();
    void destroyingEmitsNothing();
    void queuedSendsArriveInOrder();
    void partlyWrittenTextsGoOutWhole();
    void receivesInBoundedPieces();
    void outputLimitIsExact();
    void repeatedAnswerWaitsOnce();
    void sendAfterPeerResetThrows();
    void failureWhileSendingQueueIsReported();
};

void tst_ClientSocket::connectsInOrder_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("throughSeam");
    QTest::addColumn<int>("portOffset");

    QTest::newRow("dotted address") << u"127.0.0.1"_s << false << 0;
    QTest::newRow("localhost") << u"localhost"_s << false << 0;
    QTest::newRow("name through the lookup seam") << u"chat.server"_s << true << 0;
    // The port counts modulo 65536: a peer on port 5000 is reached through 70536 here, and through
    // -60536 in the next row.
    QTest::newRow("port above 16 bits") << u"127.0.0.1"_s << false << 65536;
    QTest::newRow("negative port") << u"127.0.0.1"_s << false << -65536;
}

void tst_ClientSocket::connectsInOrder()
{
    QFETCH(QString, host);
    QFETCH(bool, throughSeam);
    QFETCH(int, portOffset);

    TestPeer peer;
    QVERIFY(peer.isListening());
    ClientSocket socket;
    EventLog log(&socket);
    const auto resolver = FakeResolver::answering(Loopback);
    if (throughSeam)
        socket.setResolver(resolver);
    socket.setHost(host);
    socket.setPort(int(peer.port()) + portOffset);

    socket.open();
    // Only the lookup happens inside open, also for a dotted address.
    QCOMPARE(log.events, QStringList{u"lookup"_s});
    QCOMPARE(log.hostNameAtLookup, QSysInfo::machineHostName());
    // The socket counts as active only after connected, not while an attempt is under way.
    QVERIFY(!socket.isActive());

    QVERIFY(log.waitFor(u"connected"_s));
    QCOMPARE(log.events, connectedEvents);
    QVERIFY(socket.isActive());
    QVERIFY(peer.waitForClient());
    // Exactly one lookup, for the host as it was given, so the name did go through the replaceable
    // resolver.
    if (throughSeam)
        QCOMPARE(resolver->hosts(), QByteArrayList{host.toLatin1()});
}

void tst_ClientSocket::refusedAttemptFailsWithoutDisconnect()
{
    ClientSocket socket;
    EventLog log(&socket);
    socket.setHost(u"127.0.0.1"_s);
    socket.setPort(TestPeer::unusedPort());

    socket.open();
    // failed is the last notification of a refused attempt, so the list is complete once it is
    // there.
    const QString failed = failedEvent(refusedMessage());
    QVERIFY(log.waitFor(failed));
    // No disconnected appears here, while a failed lookup does emit one; failingLookup holds the
    // other half of that difference.
    QCOMPARE(
        log.events,
        (QStringList{u"lookup"_s, u"connecting"_s,
                     errorEvent(ClientSocket::ErrorKind::Connect, SocketCodes::Refused), failed}));
    QVERIFY(!socket.isActive());
    QCOMPARE(socket.localHostName(), QString());

    // Failed is as good as closed: a new open starts afresh.
    TestPeer peer;
    socket.setPort(peer.port());
    // Emptied so that the second attempt can be compared from its first event on.
    log.events.clear();
    socket.open();
    QVERIFY(log.waitFor(u"connected"_s));
    QCOMPARE(log.events, connectedEvents);
}

void tst_ClientSocket::emptyHostFailsInsideOpen()
{
    ClientSocket socket;
    EventLog log(&socket);
    socket.setPort(TestPeer::unusedPort());

    QString message;
    try {
        // This failure happens before open() returns and reaches the caller as an exception, so
        // the expected list has error and disconnected but no failed.
        socket.open();
    } catch (const ESocketError &failure) {
        message = failure.message();
    }
    QCOMPARE(message, u"No address specified"_s);
    QCOMPARE(log.events,
             (QStringList{u"lookup"_s, errorEvent(ClientSocket::ErrorKind::Lookup, 1110),
                          u"disconnected"_s}));
    QCOMPARE(log.hostNameAtLookup, QSysInfo::machineHostName());
    QVERIFY(!socket.isActive());
}

void tst_ClientSocket::failingLookup_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("message");

    QTest::newRow("unknown name")
        << -2 << u"Name or service not known"_s
        << u"Windows socket error: Name or service not known (-2), on API 'ASync Lookup'"_s;
    // The blank, line break and full stop at the end of the description are dropped, so that the
    // code can follow directly: "unavailable (11)".
    QTest::newRow("description with a full stop and line break")
        << 11 << u"Resource temporarily unavailable. \r\n"_s
        << u"Windows socket error: Resource temporarily unavailable (11), on API 'ASync Lookup'"_s;
}

void tst_ClientSocket::failingLookup()
{
    QFETCH(int, code);
    QFETCH(QString, description);
    QFETCH(QString, message);

    ClientSocket socket;
    EventLog log(&socket);
    socket.setResolver(FakeResolver::failing(code, description));
    socket.setHost(u"no.such.host"_s);
    socket.setPort(9999);

    socket.open();
    // Nothing but lookup has happened when open() returns: the failure is delivered later by the
    // event loop, and so as a failed signal, not an exception.
    QCOMPARE(log.events, QStringList{u"lookup"_s});
    QVERIFY(log.waitFor(failedEvent(message)));
    QCOMPARE(log.events,
             (QStringList{u"lookup"_s, errorEvent(ClientSocket::ErrorKind::Lookup, code),
                          u"disconnected"_s, failedEvent(message)}));
    QVERIFY(!socket.isActive());
}

void tst_ClientSocket::peerEndsConnection_data()
{
    QTest::addColumn<QByteArray>("lastWords");
    QTest::addColumn<bool>("reset");
    QTest::addColumn<QStringList>("expectedEnd");

    const QStringList orderly = {u"disconnected"_s};
    QTest::newRow("orderly close") << QByteArray() << false << orderly;
    QTest::newRow("text, then orderly close") << "^Mbye"_ba << false << orderly;
    // A reset adds an error in front of disconnected and a message after it; an orderly close
    // gives disconnected alone.
    QTest::newRow("reset")
        << QByteArray() << true
        << QStringList{errorEvent(ClientSocket::ErrorKind::Receive, SocketCodes::Reset),
                       u"disconnected"_s,
                       failedEvent(SocketCodes::socketError(SocketCodes::Reset, "recv"_L1))};
}

void tst_ClientSocket::peerEndsConnection()
{
    QFETCH(QByteArray, lastWords);
    QFETCH(bool, reset);
    QFETCH(QStringList, expectedEnd);
    // On such a system the expected Receive error would not come, and the wait below would run
    // out.
    if (reset && SocketCodes::resetReadsAsClose())
        QSKIP("this system reads a reset as an orderly close");

    TestPeer peer;
    ClientSocket socket;
    EventLog log(&socket);
    QVERIFY(connectTo(socket, log, peer));

    peer.send(lastWords);
    if (reset)
        peer.resetClient();
    else
        peer.closeClient();

    QVERIFY(log.waitFor(expectedEnd.last()));
    QCOMPARE(log.events, connectedEvents + expectedEnd);
    // Text sent just before the close must still be read and handed over.
    QCOMPARE(log.received, lastWords);
    QVERIFY(!socket.isActive());
}

void tst_ClientSocket::receiveTextReturnsTheBytesSent()
{
    TestPeer peer;
    ClientSocket socket;
    EventLog log(&socket);
    QVERIFY(connectTo(socket, log, peer));

    // All 256 byte values, four times over, make 1026 bytes with the mark. NUL, line breaks and
    // bytes from 128 up must come through unchanged.
    QByteArray everyByte(256, Qt::Uninitialized);
    for (int i = 0; i < everyByte.size(); ++i)
        everyByte[i] = char(i);
    const QByteArray text = "^M"_ba + everyByte.repeated(4);

    peer.send(text);
    // Waits for the size, since TCP may deliver one text in several reads.
    QTRY_COMPARE_WITH_TIMEOUT(log.received.size(), text.size(), TimeoutMs);
    QCOMPARE(log.received, text);
    // Reading with nothing waiting yields an empty text, neither an exception nor an end of the
    // connection.
    QCOMPARE(socket.receiveText(), QByteArray());
    QCOMPARE(log.events, connectedEvents);
}

void tst_ClientSocket::closeWhenActive()
{
    TestPeer peer;
    ClientSocket socket;
    EventLog log(&socket);
    QVERIFY(connectTo(socket, log, peer));

    socket.close();
    // disconnected is emitted inside close(); no event loop has run between the two lines.
    QCOMPARE(log.events, connectedEvents + QStringList{u"disconnected"_s});
    QVERIFY(!socket.isActive());
    QCOMPARE(socket.localHostName(), QString());
    QVERIFY(peer.waitForClientClosed());

    socket.close();
    // The second close() is silent: the three events of connecting plus one disconnected are still
    // the total.
    QCOMPARE(log.events.size(), connectedEvents.size() + 1);
    QCOMPARE(socket.receiveText(), QByteArray());
}

// Shared by three data-driven tests, each using some of the values. destroyingEmitsNothing uses
// NeverOpened for its connected row.
enum class Stage { NeverOpened, AfterRefusal, LookingUp, Connecting };

void tst_ClientSocket::closeWhenNotActive_data()
{
    QTest::addColumn<Stage>("stage");

    QTest::newRow("never opened") << Stage::NeverOpened;
    QTest::newRow("after a refused attempt") << Stage::AfterRefusal;
    QTest::newRow("while looking up") << Stage::LookingUp;
}

void tst_ClientSocket::closeWhenNotActive()
{
    QFETCH(Stage, stage);

    TestPeer peer;
    ClientSocket socket;
    EventLog log(&socket);
    const auto resolver = FakeResolver::answering(Loopback);
    resolver->hold();
    socket.setHost(u"127.0.0.1"_s);
    if (stage == Stage::AfterRefusal) {
        socket.setPort(TestPeer::unusedPort());
        socket.open();
        QVERIFY(log.waitFor(failedEvent(refusedMessage())));
    } else if (stage == Stage::LookingUp) {
        socket.setResolver(resolver);
        socket.setPort(peer.port());
        socket.open();
        // Makes sure the lookup has reached the resolver, which is held and so cannot answer
        // before close() is called.
        QVERIFY(resolver->waitForLookups(1));
    }
    const QStringList before = log.events;

    // Without a connection, close() neither emits anything nor cancels a pending attempt. Ending
    // an attempt early takes a new open() or the socket's destruction, as the tests below check.
    socket.close();
    QCOMPARE(log.events, before);
    QVERIFY(!socket.isActive());

    if (stage == Stage::LookingUp) {
        // The pending attempt goes on.
        resolver->release();
        QVERIFY(log.waitFor(u"connected"_s));
        QCOMPARE(log.events, connectedEvents);
    }
}

void tst_ClientSocket::newOpenAbandonsPendingAttempt_data()
{
    QTest::addColumn<Stage>("stage");

    QTest::newRow("while looking up") << Stage::LookingUp;
    QTest::newRow("while connecting") << Stage::Connecting;
}

void tst_ClientSocket::newOpenAbandonsPendingAttempt()
{
    QFETCH(Stage, stage);

    TestPeer peer;
    StalledListener stalled;
    QVERIFY(stalled.isValid());
    ClientSocket socket;
    EventLog log(&socket);
    const auto resolver = FakeResolver::answering(Loopback);
    socket.setResolver(resolver);
    socket.setHost(u"127.0.0.1"_s);

    QStringList firstAttempt;
    if (stage == Stage::LookingUp) {
        resolver->hold();
        socket.setPort(peer.port());
        socket.open();
        QVERIFY(resolver->waitForLookups(1));
        firstAttempt = {u"lookup"_s};
    } else {
        // A connect to this listener stays pending, which keeps the first attempt in the
        // connecting stage until the second open().
        socket.setPort(stalled.port());
        socket.open();
        QVERIFY(log.waitFor(u"connecting"_s));
        firstAttempt = {u"lookup"_s, u"connecting"_s};
    }
    QCOMPARE(log.events, firstAttempt);

    socket.setPort(peer.port());
    socket.open();
    // One lookup from each open(), in both rows. Release comes after both have been asked for, so
    // a held first lookup gets its chance to answer late.
    QVERIFY(resolver->waitForLookups(2));
    resolver->release();
    QVERIFY(log.waitFor(u"connected"_s));
    // Waits until the resolver has nothing left to deliver; otherwise a late answer could arrive
    // after the checks.
    QVERIFY(resolver->waitForIdle());
    QVERIFY(peer.waitForClient());

    // The first attempt delivered nothing more: one connection, one connected.
    QVERIFY(runQueuedCalls());
    QCOMPARE(log.events, firstAttempt + connectedEvents);
    // The peer's count catches a second connection that the socket's own events would not show.
    QCOMPARE(peer.acceptedCount(), 1);
    QVERIFY(socket.isActive());
}

void tst_ClientSocket::hangingLookupsDoNotPileUp()
{
    TestPeer peer;
    ClientSocket socket;
    EventLog log(&socket);
    const auto resolver = FakeResolver::answering(Loopback);
    resolver->hold();
    socket.setResolver(resolver);
    socket.setHost(u"hanging.server"_s);
    socket.setPort(peer.port());

    // A resolver that never answers, and a user who clicks again and again.
    constexpr int attempts = 200;
    // Counted before the first open(), so that a thread started by an attempt would raise the
    // later count.
    const int threadsBefore = threadCount();
    for (int i = 0; i < attempts; ++i)
        socket.open();
    QVERIFY(resolver->waitForLookups(attempts));
    // Each open() emits lookup before it returns, so 200 calls leave 200 events without the event
    // loop's help.
    QCOMPARE(log.events.size(), attempts);
    // Each new attempt ended the one before: one lookup is left, and no
    // thread was started for any of them.
    QCOMPARE(resolver->running(), 1);
    QCOMPARE(threadCount(), threadsBefore);

    // The last one still connects once the resolver answers.
    resolver->release();
    QVERIFY(log.waitFor(u"connected"_s));
    QVERIFY(peer.waitForClient());
    QVERIFY(runQueuedCalls());
    // Past the 200 lookups there is a single connecting and connected pair: the abandoned attempts
    // add nothing after release.
    QCOMPARE(log.events.mid(attempts), (QStringList{u"connecting"_s, u"connected"_s}));
    QCOMPARE(peer.acceptedCount(), 1);
    QCOMPARE(resolver->running(), 0);
}

void tst_ClientSocket::systemLookupsEndedEarlyDeliverNothing()
{
    TestPeer peer;
    ClientSocket socket;
    EventLog log(&socket);
    socket.setHost(u"localhost"_s);
    socket.setPort(peer.port());

    // Each attempt ends the lookup of the one before, wherever it is: still
    // waiting for a thread, under way, or answered and on its way here.
    constexpr int attempts = 50;
    // No event loop runs between the calls, so answers already on their way cannot be delivered
    // before the next open() abandons them.
    for (int i = 0; i < attempts; ++i)
        socket.open();
    QVERIFY(log.waitFor(u"connected"_s));
    QVERIFY(peer.waitForClient());

    // A connect started by a late answer would reach the peer before this one.
    QTcpSocket marker;
    marker.connectToHost(QHostAddress::LocalHost, peer.port());
    QVERIFY(marker.waitForConnected(TimeoutMs));
    // Two is the socket's one connection plus the marker. The count is checked again after the
    // queued calls, so that a stray connect accepted later would show.
    QTRY_COMPARE_WITH_TIMEOUT(peer.acceptedCount(), 2, TimeoutMs);
    QVERIFY(runQueuedCalls());
    QCOMPARE(peer.acceptedCount(), 2);
    // 50 lookups, one connecting and one connected make 52.
    QCOMPARE(log.events.size(), attempts + 2);
    QCOMPARE(log.events.mid(attempts), (QStringList{u"connecting"_s, u"connected"_s}));
}

void tst_ClientSocket::numericAddress_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<qint64>("expected"); // -1: a name, for the resolver

    QTest::newRow("dotted") << u"127.0.0.1"_s << qint64(0x7f000001);
    // With fewer than four parts, the last one fills the remaining bytes: the 2 takes 16 bits,
    // giving 10.1.0.2. In the next row the 1 takes 24 bits, giving 127.0.0.1.
    QTest::newRow("three parts") << u"10.1.2"_s << qint64(0x0a010002);
    QTest::newRow("two parts") << u"127.1"_s << qint64(0x7f000001);
    QTest::newRow("hexadecimal") << u"0x7f000001"_s << qint64(0x7f000001);
    // A leading zero makes a part octal, so 010 is 8 and the address starts with 08.
    QTest::newRow("octal part") << u"010.0.0.1"_s << qint64(0x08000001);
    // A valid address with all bits set. The column is 64 bits wide so that this value stays
    // distinct from -1.
    QTest::newRow("broadcast") << u"255.255.255.255"_s << qint64(0xffffffff);
    // A part above 255 does not fail here; the whole text is left to the resolver as a name.
    QTest::newRow("part too large") << u"1.2.3.256"_s << qint64(-1);
    QTest::newRow("name") << u"localhost"_s << qint64(-1);
    // The entire text has to be numeric. Reading up to the first blank would turn this row and the
    // next into 127.0.0.1.
    QTest::newRow("trailing blank and word") << u"127.0.0.1 x"_s << qint64(-1);
    QTest::newRow("trailing line break") << u"127.0.0.1\n"_s << qint64(-1);
    QTest::newRow("leading blank") << u" 127.0.0.1"_s << qint64(-1);
    QTest::newRow("non-ASCII digit") << u"127.0.0.\u0661"_s << qint64(-1);
    QTest::newRow("empty") << QString() << qint64(-1);
}

void tst_ClientSocket::numericAddress()
{
    QFETCH(QString, host);
    QFETCH(qint64, expected);

    const std::optional<quint32> address = SystemHostResolver::numericAddress(host);
    QCOMPARE(address ? qint64(*address) : qint64(-1), expected);
}

void tst_ClientSocket::systemLookupFailsWithTheResolversCode_data()
{
    QTest::addColumn<QString>("host");

    // Names that the resolver turns down before any query is sent.
    QTest::newRow("empty label") << u"a..b"_s;
    // A DNS label holds at most 63 bytes; this one has 64.
    QTest::newRow("label too long") << QString(u"x"_s.repeated(64) + u".lan"_s);
}

void tst_ClientSocket::systemLookupFailsWithTheResolversCode()
{
    QFETCH(QString, host);

    ClientSocket socket;
    EventLog log(&socket);
    socket.setHost(host);
    socket.setPort(9999);
    socket.open();

    // Built from the platform's own code and text for an unknown name. The order of events is the
    // same as with the fake resolver in failingLookup.
    const QString message = SocketCodes::socketError(SocketCodes::NameNotFound, "ASync Lookup"_L1);
    QVERIFY(log.waitFor(failedEvent(message)));
    QCOMPARE(log.events,
             (QStringList{u"lookup"_s,
                          errorEvent(ClientSocket::ErrorKind::Lookup, SocketCodes::NameNotFound),
                          u"disconnected"_s, failedEvent(message)}));
}

void tst_ClientSocket::lookupThatCannotStartFailsInsideOpen()
{
    ClientSocket socket;
    EventLog log(&socket);
    const auto resolver = FakeResolver::answering(Loopback);
    // The lookup is refused at the start, not answered with a failure. So open() throws, the
    // message names a different API, and disconnected comes without an error event.
    resolver->refuseToStart(-3, u"Temporary failure in name resolution"_s);
    socket.setResolver(resolver);
    socket.setHost(u"chat.server"_s);
    socket.setPort(9999);

    QString message;
    try {
        socket.open();
    } catch (const ESocketError &failure) {
        message = failure.message();
    }
    QCOMPARE(message, u"Windows socket error: Temporary failure in name resolution (-3), on API "
                      "'WSAASyncGetHostByName'"_s);
    QCOMPARE(log.events, (QStringList{u"lookup"_s, u"disconnected"_s}));
    QVERIFY(!socket.isActive());
}

void tst_ClientSocket::destroyingEmitsNothing_data()
{
    QTest::addColumn<Stage>("stage");

    QTest::newRow("while looking up") << Stage::LookingUp;
    QTest::newRow("while connecting") << Stage::Connecting;
    QTest::newRow("while connected") << Stage::NeverOpened;
}

void tst_ClientSocket::destroyingEmitsNothing()
{
    QFETCH(Stage, stage);

    TestPeer peer;
    StalledListener stalled;
    QVERIFY(stalled.isValid());
    // Held by pointer so that the socket can be destroyed while the log lives on and would record
    // whatever it emits.
    auto socket = std::make_unique<ClientSocket>();
    EventLog log(socket.get());
    const auto resolver = FakeResolver::answering(Loopback);
    socket->setResolver(resolver);
    socket->setHost(u"127.0.0.1"_s);

    if (stage == Stage::LookingUp) {
        resolver->hold();
        socket->setPort(peer.port());
        socket->open();
        QVERIFY(resolver->waitForLookups(1));
    } else if (stage == Stage::Connecting) {
        socket->setPort(stalled.port());
        socket->open();
        QVERIFY(log.waitFor(u"connecting"_s));
    } else {
        QVERIFY(connectTo(*socket, log, peer));
    }
    const QStringList before = log.events;

    socket.reset();
    QCOMPARE(log.events, before);

    if (stage == Stage::LookingUp) {
        // The late result finds nobody to deliver to.
        resolver->release();
        QVERIFY(resolver->waitForIdle());
        QVERIFY(runQueuedCalls());
        // A connect started by the late result would reach the peer before
        // this one.
        QTcpSocket marker;
        marker.connectToHost(QHostAddress::LocalHost, peer.port());
        QVERIFY(marker.waitForConnected(TimeoutMs));
        QTRY_VERIFY_WITH_TIMEOUT(peer.acceptedCount() >= 1, TimeoutMs);
        QVERIFY(runQueuedCalls());
        // The socket never got as far as connecting in this row, so the marker is the one
        // connection the peer may have seen.
        QCOMPARE(peer.acceptedCount(), 1);
    } else if (stage == Stage::NeverOpened) {
        // Destruction is silent towards the log, but it still closes the connection at the peer's
        // end.
        QVERIFY(peer.waitForClientClosed());
    }
    // Compared a second time because the event loop has run since the socket was destroyed.
    QCOMPARE(log.events, before);
}

void tst_ClientSocket::queuedSendsArriveInOrder()
{
    TestPeer peer;
    // Set before connecting, so the peer takes nothing in. The kernel's buffers fill up and the
    // rest of a large text has to wait in the socket's own queue.
    peer.setReadingPaused(true);
    ClientSocket socket;
    EventLog log(&socket);
    QVERIFY(connectTo(socket, log, peer));

    QByteArray large(8 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char(i % 251);
    const QByteArray small = "^Mafter"_ba;

    socket.sendText(large);
    const qsizetype queued = socket.pendingBytes();
    QVERIFY2(queued > 0, "the peer's window should not hold 8 MiB");
    socket.sendText(small);
    // The 7 bytes join the queue whole. Written directly, they could overtake the rest of the
    // large text.
    QCOMPARE(socket.pendingBytes(), queued + small.size());

    // Once the peer reads again, the queue empties through the event loop that waitForBytes()
    // runs.
    peer.setReadingPaused(false);
    QVERIFY(peer.waitForBytes(large.size() + small.size(), 4 * TimeoutMs));
    QCOMPARE(peer.received().size(), large.size() + small.size());
    QVERIFY(peer.received() == large + small);
    QCOMPARE(socket.pendingBytes(), 0);
    QCOMPARE(log.events, connectedEvents);
}

void tst_ClientSocket::partlyWrittenTextsGoOutWhole()
{
    TestPeer peer;
    peer.setReadingPaused(true);
    ClientSocket socket;
    EventLog log(&socket);
    QVERIFY(connectTo(socket, log, peer));

    // The first is cut by the full socket buffer; each later one waits and
    // is then cut again by the drain.
    const QList<QByteArray> texts = {pattern(6 * 1024 * 1024, 1), pattern(3 * 1024 * 1024, 2),
                                     "^Mthird"_ba, pattern(2 * 1024 * 1024, 3), "^Mlast"_ba};
    QByteArray all;
    for (const QByteArray &text : texts) {
        QVERIFY(socket.sendText(text));
        all += text;
    }
    QVERIFY(socket.pendingBytes() > 0);
    // Less than the total is waiting, so the kernel did take a part and at least one text was cut.
    QVERIFY(socket.pendingBytes() < all.size());

    peer.setReadingPaused(false);
    QVERIFY(peer.waitForBytes(all.size(), 4 * TimeoutMs));
    QCOMPARE(peer.received().size(), all.size());
    QVERIFY(peer.received() == all);
    QCOMPARE(socket.pendingBytes(), 0);
}

void tst_ClientSocket::receivesInBoundedPieces()
{
    TestPeer peer;
    ClientSocket socket;
    EventLog log(&socket);
    QVERIFY(connectTo(socket, log, peer));

    // Four reads can return at most four times the limit, so the extra 17 bytes force a fifth.
    const QByteArray flood = pattern(4 * ClientSocket::ReceiveLimit + 17, 5);
    peer.send(flood);
    QTRY_COMPARE_WITH_TIMEOUT(log.received.size(), flood.size(), TimeoutMs);
    QVERIFY(log.received == flood);
    QVERIFY(log.readSizes.size() >= 5);
    for (const qsizetype size : std::as_const(log.readSizes))
        QVERIFY(size <= ClientSocket::ReceiveLimit);
    // Nothing may be left unread, or the last notification would have been missed.
    QCOMPARE(socket.bytesWaiting(), 0);
}

void tst_ClientSocket::outputLimitIsExact()
{
    TestPeer peer;
    peer.setReadingPaused(true);
    ClientSocket socket;
    EventLog log(&socket);
    QVERIFY(connectTo(socket, log, peer));

    QVERIFY(socket.sendText(pattern(ClientSocket::OutputLimit / 2, 1)));
    // Measured after the first send, because the kernel takes an unknown share of that text. The
    // next two sends fill the room to the last byte.
    const qsizetype room = ClientSocket::OutputLimit - socket.pendingBytes();
    QVERIFY(room > 1);
    QVERIFY(socket.sendText(pattern(room - 1, 2)));
    QVERIFY(socket.sendText("a"_ba));
    QCOMPARE(socket.pendingBytes(), ClientSocket::OutputLimit);
    // One byte above the limit is turned down by returning false. Nothing of it is queued, and the
    // connection stays up without an event.
    QVERIFY(!socket.sendText("b"_ba));
    QVERIFY(!socket.sendText("^Nfox"_ba, ClientSocket::Queueing::UnlessWaiting));
    QCOMPARE(socket.pendingBytes(), ClientSocket::OutputLimit);
    QVERIFY(socket.isActive());
    QCOMPARE(log.events, connectedEvents);
}

void tst_ClientSocket::repeatedAnswerWaitsOnce()
{
    TestPeer peer;
    peer.setReadingPaused(true);
    ClientSocket socket;
    EventLog log(&socket);
    QVERIFY(connectTo(socket, log, peer));

    const QByteArray fill = pattern(8 * 1024 * 1024, 1);
    QVERIFY(socket.sendText(fill));
    const qsizetype queued = socket.pendingBytes();
    QVERIFY(queued > 0);
    const QByteArray reply = "^Nfox"_ba;
    // Each call returns true although only the first adds to the queue: an answer that is already
    // waiting counts as sent. A thousand calls add 5 bytes.
    for (int i = 0; i < 1000; ++i)
        QVERIFY(socket.sendText(reply, ClientSocket::Queueing::UnlessWaiting));
    QCOMPARE(socket.pendingBytes(), queued + reply.size());
    // What the user sends still queues every time.
    QVERIFY(socket.sendText(reply));
    // The plain send queued a second copy; this one finds a copy waiting and adds nothing, so the
    // total is 10 bytes above the fill.
    QVERIFY(socket.sendText(reply, ClientSocket::Queueing::UnlessWaiting));
    QCOMPARE(socket.pendingBytes(), queued + 2 * reply.size());

    peer.setReadingPaused(false);
    QVERIFY(peer.waitForBytes(fill.size() + 2 * reply.size(), 4 * TimeoutMs));
    QVERIFY(peer.received() == fill + reply + reply);
}

void tst_ClientSocket::sendAfterPeerResetThrows()
{
    TestPeer peer;
    ClientSocket socket;
    EventLog log(&socket);
    QVERIFY(connectTo(socket, log, peer));

    peer.resetClient();
    // The event loop must not run here, or the read notifier reports the reset
    // first; the kernel takes the reset without it, so poll the send alone.
    QString message;
    // The first sends may still succeed, as the reset takes a moment to arrive, so the loop
    // repeats until one throws or time runs out. msleep() pauses without processing events.
    for (QDeadlineTimer deadline(TimeoutMs); message.isEmpty() && !deadline.hasExpired();) {
        try {
            socket.sendText("^Mping"_ba);
            QThread::msleep(1);
        } catch (const ESocketError &failure) {
            message = failure.message();
        }
    }

    const QString reset = SocketCodes::socketError(SocketCodes::Reset, "send"_L1);
    const QString broken = SocketCodes::socketError(SocketCodes::BrokenPipe, "send"_L1);
    // Which of the two codes a send meets after a reset is up to the system, so the test accepts
    // either and derives the expected event from it.
    QVERIFY2(message == reset || message == broken, qPrintable(message));
    const int code = message == reset ? SocketCodes::Reset : SocketCodes::BrokenPipe;
    // The exception carries the message to the caller, so no failed event follows.
    const QStringList expected = {errorEvent(ClientSocket::ErrorKind::Send, code),
                                  u"disconnected"_s};
    QCOMPARE(log.events, connectedEvents + expected);
    QVERIFY(!socket.isActive());
    // On a closed socket a send is ignored: no exception, no further event.
    socket.sendText("^Mignored"_ba);
    QCOMPARE(log.events.size(), connectedEvents.size() + 2);
}

void tst_ClientSocket::failureWhileSendingQueueIsReported()
{
    if (SocketCodes::resetReadsAsClose())
        QSKIP("this system reads a reset as an orderly close");
    TestPeer peer;
    peer.setReadingPaused(true);
    ClientSocket socket;
    EventLog log(&socket);
    QVERIFY(connectTo(socket, log, peer));

    // With text still queued, the socket waits to write as well as to read, so the reset can
    // surface through either.
    socket.sendText(QByteArray(8 * 1024 * 1024, 'x'));
    QVERIFY(socket.pendingBytes() > 0);
    peer.resetClient();

    // Either notifier may see the reset first; it is reported once, asynchronously.
    QVERIFY(QTest::qWaitFor([&] { return log.events.size() == connectedEvents.size() + 3; },
                            TimeoutMs));
    const QStringList end = log.events.mid(connectedEvents.size());
    QCOMPARE(end.at(1), u"disconnected"_s);
    // The notifier that saw the reset decides the kind of error, and the message must name the
    // matching call, 'send' or 'recv'.
    const bool bySend = end.at(0).startsWith(u"error(Send,"_s);
    QVERIFY2(bySend ||
                 end.at(0) == errorEvent(ClientSocket::ErrorKind::Receive, SocketCodes::Reset),
             qPrintable(end.at(0)));
    QVERIFY2(end.at(2).startsWith(u"failed: Windows socket error: "_s) &&
                 end.at(2).endsWith(bySend ? u"'send'"_s : u"'recv'"_s),
             qPrintable(end.at(2)));
    // The unsent rest of the queue is dropped with the connection, so it cannot leak into a later
    // one.
    QCOMPARE(socket.pendingBytes(), 0);
    QVERIFY(!socket.isActive());
}

// Runs the tests on a core application: an event loop and qApp for runQueuedCalls(), with no GUI.
QTEST_GUILESS_MAIN(tst_ClientSocket)
#include "tst_clientsocket.moc"
