/*
 * Gives tests the far end of a TCP connection on the loopback address. Connections queue up in the
 * QTcpServer until waitForClient makes the next one the current client and hooks up its signals;
 * after that readyRead appends to m_received, a disconnect sets m_clientClosed, and the wait
 * functions run the event loop until such state changes. Closing, resetting or replacing a client
 * ends in dropClient. StalledListener works on native sockets below Qt, so that nothing takes
 * connections off its queue.
 */
#include "testpeer.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_WIN
using NativeSocket = SOCKET;
using AddressLength = int;
constexpr NativeSocket NoSocket = INVALID_SOCKET;

NativeSocket newSocket(bool nonBlocking)
{
    const SOCKET fd =
        ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    u_long on = 1;
    if (fd != INVALID_SOCKET && nonBlocking)
        ::ioctlsocket(fd, FIONBIO, &on);
    return fd;
}

void closeSocket(NativeSocket fd)
{
    ::closesocket(fd);
}
#else
using NativeSocket = int;
using AddressLength = socklen_t;
constexpr NativeSocket NoSocket = -1;

NativeSocket newSocket(bool nonBlocking)
{
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
}

void closeSocket(NativeSocket fd)
{
    ::close(fd);
}
#endif

} // namespace

TestPeer::TestPeer(QObject *parent) : QObject(parent), m_server(new QTcpServer(this))
{
    // Port 0 lets the system pick a free port; port() reports which one it was.
    m_server->listen(QHostAddress::LocalHost, 0);
    connect(m_server, &QTcpServer::newConnection, this, [this] { ++m_accepted; });
}

TestPeer::~TestPeer() = default;

bool TestPeer::isListening() const
{
    return m_server->isListening();
}

quint16 TestPeer::port() const
{
    return m_server->serverPort();
}

void TestPeer::stopListening()
{
    m_server->close();
}

bool TestPeer::waitForClient(int timeoutMs)
{
    // On a timeout the previous client and its received bytes stay as they were.
    if (!m_server->hasPendingConnections() &&
        !QTest::qWaitFor([this] { return m_server->hasPendingConnections(); }, timeoutMs)) {
        return false;
    }
    dropClient();
    m_client = m_server->nextPendingConnection();
    m_received.clear();
    m_clientClosed = false;
    if (m_paused)
        m_client->setReadBufferSize(1);
    connect(m_client, &QTcpSocket::readyRead, this, &TestPeer::readClient);
    connect(m_client, &QTcpSocket::disconnected, this, [this] { m_clientClosed = true; });
    // Bytes that arrived before readyRead was connected raise no new signal, so they are fetched
    // here.
    readClient();
    return true;
}

bool TestPeer::hasClient() const
{
    return !m_client.isNull();
}

int TestPeer::acceptedCount() const
{
    return m_accepted;
}

void TestPeer::send(const QByteArray &bytes)
{
    if (!m_client)
        return;
    m_client->write(bytes);
    m_client->flush();
}

QByteArray TestPeer::received() const
{
    return m_received;
}

bool TestPeer::waitForBytes(qsizetype count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_received.size() >= count; }, timeoutMs);
}

bool TestPeer::waitForReceived(const QByteArray &expected, int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_received.contains(expected); }, timeoutMs);
}

void TestPeer::setReadingPaused(bool paused)
{
    m_paused = paused;
    if (!m_client)
        return;
    // A one-byte buffer that is never emptied stops Qt from reading the socket.
    m_client->setReadBufferSize(paused ? 1 : 0);
    // What Qt already holds is not announced again, so it is read at once when the pause ends.
    if (!paused)
        readClient();
}

void TestPeer::readClient()
{
    if (m_client && !m_paused)
        m_received += m_client->readAll();
}

void TestPeer::closeClient()
{
    if (m_client)
        m_client->disconnectFromHost();
    dropClient();
}

void TestPeer::resetClient()
{
    if (m_client) {
        // Must be set before abort(), which closes the descriptor the option belongs to.
        const linger abortive{1, 0};
        ::setsockopt(NativeSocket(m_client->socketDescriptor()), SOL_SOCKET, SO_LINGER,
                     reinterpret_cast<const char *>(&abortive), sizeof abortive);
        m_client->abort();
    }
    dropClient();
}

bool TestPeer::waitForClientClosed(int timeoutMs)
{
    return QTest::qWaitFor([this] { return m_clientClosed; }, timeoutMs);
}

bool TestPeer::isClientClosed() const
{
    return m_clientClosed;
}

void TestPeer::dropClient()
{
    if (!m_client)
        return;
    // Cut first, so that a late signal from the old socket cannot change the buffer or the closed
    // flag of the next client.
    m_client->disconnect(this);
    m_client->deleteLater();
    // The QPointer would clear itself only on the deferred deletion; hasClient() has to be false
    // now.
    m_client = nullptr;
}

quint16 TestPeer::unusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

StalledListener::StalledListener()
{
#ifdef Q_OS_WIN
    // Winsock counts its startups, so this one is paired with the WSACleanup in the destructor.
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
#endif
    const NativeSocket listener = newSocket(false);
    // Stored before the checks, so the destructor closes the socket even when setup fails below.
    m_listener = qintptr(listener);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    AddressLength length = sizeof address;
    // The port is still 0 at bind; getsockname writes the chosen one back into address for the
    // fillers and m_port. On a failure m_port stays 0 and isValid() is false.
    if (listener == NoSocket ||
        ::bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        ::listen(listener, 0) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        return;
    }
    // With a backlog of 0 the queue takes one connection; the fillers make sure
    // it is full before the socket under test tries.
    for (qintptr &filler : m_fillers) {
        // Non-blocking, because a connect to a full queue would hold up the constructor.
        const NativeSocket fd = newSocket(true);
        filler = qintptr(fd);
        if (fd != NoSocket)
            ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    }
    m_port = ntohs(address.sin_port);
}

StalledListener::~StalledListener()
{
    for (qintptr filler : m_fillers) {
        // Fillers never reached after an early return still hold -1, which casts to NoSocket on
        // both platforms.
        if (NativeSocket(filler) != NoSocket)
            closeSocket(NativeSocket(filler));
    }
    if (NativeSocket(m_listener) != NoSocket)
        closeSocket(NativeSocket(m_listener));
#ifdef Q_OS_WIN
    ::WSACleanup();
#endif
}
