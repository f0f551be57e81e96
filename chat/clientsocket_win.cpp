// The Winsock 2 implementation of ClientSocket; clientsocket.cpp is the POSIX one.
#include "clientsocket.h"

#include "errors.h"

#include <QPointer>
#include <QSocketNotifier>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

QString socketErrorMessage(const QString &description, int code, QLatin1StringView api)
{
    return u"Windows socket error: %1 (%2), on API '%3'"_s.arg(description, QString::number(code),
                                                               api);
}

QString socketErrorMessage(int code, QLatin1StringView api)
{
    return socketErrorMessage(socketErrorDescription(code), code, api);
}

// Codes with which the connect call itself reports the outcome of the attempt,
// as opposed to a call that could not be made at all.
bool isAttemptOutcome(int code)
{
    return code == WSAECONNREFUSED || code == WSAETIMEDOUT || code == WSAENETUNREACH ||
           code == WSAEHOSTUNREACH;
}

bool wouldBlock(int code)
{
    return code == WSAEWOULDBLOCK;
}

SOCKET native(qintptr socket)
{
    return SOCKET(socket);
}

// Starts the Windows Sockets library, version 2.2, for the socket about to
// be made (which releases it when it goes), and makes its resolver; throws
// when the library cannot start.
std::shared_ptr<HostResolver> startWinsock()
{
    WSADATA data;
    const int code = ::WSAStartup(MAKEWORD(2, 2), &data);
    if (code != 0)
        throw ESocketError(socketErrorMessage(code, "WSAStartup"_L1));
    return std::make_shared<SystemHostResolver>();
}

} // namespace

ClientSocket::ClientSocket(QObject *parent) : QObject(parent), m_resolver(startWinsock()) {}

ClientSocket::~ClientSocket()
{
    endLookup();
    if (m_readNotifier)
        m_readNotifier->setEnabled(false);
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    if (m_fd != -1)
        ::closesocket(native(m_fd));
    // The resolver goes before the library it uses.
    m_resolver.reset();
    m_lookupResolver.reset();
    ::WSACleanup();
}

void ClientSocket::setResolver(std::shared_ptr<HostResolver> resolver)
{
    m_resolver = std::move(resolver);
}

QString ClientSocket::host() const
{
    return m_host;
}

void ClientSocket::setHost(const QString &host)
{
    m_host = host;
}

qint32 ClientSocket::port() const
{
    return m_port;
}

void ClientSocket::setPort(qint32 port)
{
    m_port = port;
}

bool ClientSocket::isActive() const
{
    return m_state == State::Connected;
}

qsizetype ClientSocket::pendingBytes() const
{
    return m_pending.pendingBytes();
}

void ClientSocket::open()
{
    if (m_state == State::Connected)
        return;

    // Whatever an earlier attempt was doing, it ends here without a word.
    endLookup();
    releaseSocket();

    const SOCKET fd =
        ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (fd == INVALID_SOCKET)
        throw ESocketError(u"Can't create new socket"_s);
    u_long nonBlocking = 1;
    if (::ioctlsocket(fd, FIONBIO, &nonBlocking) != 0) {
        ::closesocket(fd);
        throw ESocketError(u"Can't create new socket"_s);
    }
    m_fd = qintptr(fd);
    m_state = State::LookingUp;
    const quint64 attempt = ++m_attempt;

    QPointer<ClientSocket> guard(this);
    emit lookup();
    if (!guard || m_attempt != attempt || m_state != State::LookingUp)
        return;

    if (m_host.isEmpty()) {
        releaseSocket();
        emit error(ErrorKind::Lookup, NoAddressCode);
        if (guard)
            emit disconnected();
        throw ESocketError(u"No address specified"_s);
    }
    startLookup();
}

void ClientSocket::startLookup()
{
    // A result that comes after all, from an attempt since abandoned, is
    // recognised by its attempt number and dropped.
    const quint64 attempt = m_attempt;
    const HostLookupStart started =
        m_resolver->start(m_host, this, [this, attempt](const HostLookupResult &result) {
            if (attempt == m_attempt && m_state == State::LookingUp)
                lookupFinished(result);
        });
    if (started.id == 0) {
        releaseSocket();
        emit disconnected();
        throw ESocketError(socketErrorMessage(tidyDescription(started.description), started.code,
                                              "WSAASyncGetHostByName"_L1));
    }
    m_lookupResolver = m_resolver;
    m_lookupId = started.id;
}

void ClientSocket::lookupFinished(const HostLookupResult &result)
{
    endLookup();

    if (!result.ok) {
        releaseSocket();
        const QString message =
            socketErrorMessage(tidyDescription(result.description), result.code, "ASync Lookup"_L1);
        if (endConnection(ErrorKind::Lookup, result.code))
            emit failed(message);
        return;
    }

    m_state = State::Connecting;
    const quint64 attempt = m_attempt;
    QPointer<ClientSocket> guard(this);
    emit connecting();
    if (!guard || m_attempt != attempt || m_state != State::Connecting)
        return;
    connectTo(result.ipv4);
}

void ClientSocket::connectTo(quint32 ipv4)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(m_port));
    address.sin_addr.s_addr = htonl(ipv4);

    const int rc =
        ::connect(native(m_fd), reinterpret_cast<const sockaddr *>(&address), sizeof address);
    const int code = rc == 0 ? 0 : ::WSAGetLastError();
    if (rc == 0 || code == WSAEWOULDBLOCK) {
        // An attempt that has already failed (a refusal on this machine
        // comes back inside the connect call) would never be reported: Qt
        // selects the socket's events later, from the event loop, and
        // Winsock posts FD_CONNECT only for an outcome that comes after that.
        if (const int failure = failedAttempt()) {
            attemptFailed(failure);
            return;
        }
        // The outcome, success included, is reported once the socket turns
        // writable (FD_CONNECT, which Qt hands to the write notifier).
        m_readNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        m_readNotifier->setEnabled(false);
        connect(m_readNotifier, &QSocketNotifier::activated, this, &ClientSocket::onReadable);
        m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
        connect(m_writeNotifier, &QSocketNotifier::activated, this, &ClientSocket::onWritable);
        return;
    }

    if (isAttemptOutcome(code)) {
        attemptFailed(code);
        return;
    }
    releaseSocket();
    const QString message = socketErrorMessage(code, "connect"_L1);
    QPointer<ClientSocket> guard(this);
    emit disconnected();
    if (guard)
        emit failed(message);
}

void ClientSocket::onWritable()
{
    if (m_state == State::Connecting)
        finishConnect();
    else if (m_state == State::Connected)
        flushPending();
}

int ClientSocket::pendingError() const
{
    int code = 0;
    int length = sizeof code;
    if (::getsockopt(native(m_fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&code),
                     &length) != 0)
        code = ::WSAGetLastError();
    return code;
}

int ClientSocket::failedAttempt() const
{
    // select() marks a failed connect as an exception; it does not wait here.
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(native(m_fd), &failed);
    timeval now{0, 0};
    if (::select(0, nullptr, nullptr, &failed, &now) != 1)
        return 0;
    return pendingError();
}

void ClientSocket::finishConnect()
{
    const int code = pendingError();
    if (code != 0) {
        attemptFailed(code);
        return;
    }

    m_state = State::Connected;
    m_writeNotifier->setEnabled(false);
    m_readNotifier->setEnabled(true);
    emit connected();
}

void ClientSocket::attemptFailed(int code)
{
    // Failed is Closed as far as anyone can tell: not active, socket released.
    releaseSocket();
    QPointer<ClientSocket> guard(this);
    emit error(ErrorKind::Connect, code);
    if (guard)
        emit failed(u"Asynchronous socket error %1"_s.arg(code));
}

void ClientSocket::onReadable()
{
    if (m_state != State::Connected)
        return;

    u_long waiting = 0;
    if (::ioctlsocket(native(m_fd), FIONREAD, &waiting) != 0) {
        const int code = ::WSAGetLastError();
        if (endConnection(ErrorKind::Receive, code))
            emit failed(socketErrorMessage(code, "recv"_L1));
        return;
    }
    if (waiting > 0) {
        emit readyRead();
        return;
    }

    // Readable with nothing waiting: the peer closed, reset, or it was a false alarm.
    char byte;
    const int peeked = ::recv(native(m_fd), &byte, 1, MSG_PEEK);
    if (peeked > 0) {
        emit readyRead();
        return;
    }
    if (peeked == 0) {
        releaseSocket();
        emit disconnected();
        return;
    }
    const int code = ::WSAGetLastError();
    if (wouldBlock(code))
        return;
    if (endConnection(ErrorKind::Receive, code))
        emit failed(socketErrorMessage(code, "recv"_L1));
}

QByteArray ClientSocket::receiveText()
{
    if (m_state != State::Connected)
        return {};

    const qsizetype waiting = qMin(bytesWaiting(), ReceiveLimit);
    if (waiting <= 0)
        return {};

    QByteArray text(waiting, Qt::Uninitialized);
    const int received = ::recv(native(m_fd), text.data(), int(waiting), 0);
    if (received != SOCKET_ERROR) {
        text.truncate(received);
        return text;
    }

    const int code = ::WSAGetLastError();
    if (wouldBlock(code))
        return {};
    const QString message = socketErrorMessage(code, "recv"_L1);
    endConnection(ErrorKind::Receive, code);
    throw ESocketError(message);
}

qsizetype ClientSocket::bytesWaiting() const
{
    u_long waiting = 0;
    if (m_state != State::Connected || ::ioctlsocket(native(m_fd), FIONREAD, &waiting) != 0)
        return 0;
    return qsizetype(waiting);
}

bool ClientSocket::sendText(const QByteArray &bytes, Queueing queueing)
{
    if (m_state != State::Connected)
        return false;
    const bool idle = m_pending.isEmpty();
    switch (m_pending.add(bytes, queueing)) {
    case SendQueue::Added::Refused:
        return false;
    case SendQueue::Added::Skipped:
        return true;
    case SendQueue::Added::Queued:
        break;
    }
    // Behind what is already waiting, the write notifier is on.
    if (!idle)
        return true;
    if (const int code = writePending()) {
        const QString message = socketErrorMessage(code, "send"_L1);
        endConnection(ErrorKind::Send, code);
        throw ESocketError(message);
    }
    return true;
}

void ClientSocket::flushPending()
{
    if (const int code = writePending()) {
        if (endConnection(ErrorKind::Send, code))
            emit failed(socketErrorMessage(code, "send"_L1));
    }
}

int ClientSocket::writePending()
{
    while (!m_pending.isEmpty()) {
        const QByteArrayView next = m_pending.next();
        // One call takes at most what an int counts.
        const int size = int(qMin<qsizetype>(next.size(), 1 << 30));
        const int sent = ::send(native(m_fd), next.data(), size, 0);
        if (sent != SOCKET_ERROR) {
            m_pending.written(sent);
            continue;
        }
        const int code = ::WSAGetLastError();
        if (!wouldBlock(code))
            return code;
        // The rest goes out as the socket drains.
        m_writeNotifier->setEnabled(true);
        return 0;
    }
    m_writeNotifier->setEnabled(false);
    return 0;
}

void ClientSocket::close()
{
    if (m_state != State::Connected)
        return;

    // The disconnect notification comes while the socket is still open; the
    // peer sees the close right after it.
    const qintptr fd = m_fd;
    m_fd = -1;
    releaseSocket();
    emit disconnected();
    ::closesocket(native(fd));
}

QString ClientSocket::localHostName() const
{
    if (m_fd == -1)
        return {};
    wchar_t name[256];
    if (::GetHostNameW(name, int(std::size(name))) != 0)
        return {};
    return QString::fromWCharArray(name, qsizetype(::wcsnlen(name, std::size(name))));
}

// Ends an established connection on a failed call: error, then disconnected.
// Returns false when a handler destroyed this object meanwhile.
bool ClientSocket::endConnection(ErrorKind kind, int code)
{
    releaseSocket();
    QPointer<ClientSocket> guard(this);
    emit error(kind, code);
    if (!guard)
        return false;
    emit disconnected();
    return !guard.isNull();
}

void ClientSocket::endLookup()
{
    if (!m_lookupResolver)
        return;
    const std::shared_ptr<HostResolver> resolver = std::move(m_lookupResolver);
    resolver->end(std::exchange(m_lookupId, 0));
}

// Closes the socket, if any, and forgets anything still queued. The notifiers
// may be the sender of the running slot, so they go later.
void ClientSocket::releaseSocket()
{
    for (QSocketNotifier **notifier : {&m_readNotifier, &m_writeNotifier}) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            (*notifier)->deleteLater();
            *notifier = nullptr;
        }
    }
    if (m_fd != -1)
        ::closesocket(native(m_fd));
    m_fd = -1;
    m_state = State::Closed;
    m_pending.clear();
}
