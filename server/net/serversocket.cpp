/*
 * Moves bytes between one connection's descriptor and its user without blocking. readable() lets
 * the user pull data through read(), while write() sends at once and leaves what the system
 * refuses to the write notifier. An end found on the way is first noted in m_ended and acted on
 * later: by readable() after its signal, or by a queued close() after a failed send. Every way of
 * closing but the destructor goes through close(), which emits disconnected().
 */
#include "serversocket.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <utility>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

ServerSocket::ServerSocket(int descriptor, QObject *parent)
    : QObject(parent), m_descriptor(descriptor)
{
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    // If this fails, the address stays null and the port 0.
    if (::getpeername(descriptor, reinterpret_cast<sockaddr *>(&address), &size) == 0) {
        m_peerAddress.setAddress(reinterpret_cast<const sockaddr *>(&address));
        m_peerPort = address.ss_family == AF_INET6
                         ? ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port)
                         : ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
    }
    // Small messages spaced in time: Nagle's algorithm would only delay them.
    const int on = 1;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    m_readNotifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &ServerSocket::readable);
}

ServerSocket::~ServerSocket()
{
    delete m_readNotifier;
    delete m_writeNotifier;
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

void ServerSocket::setSendBufferSize(int bytes)
{
    ::setsockopt(m_descriptor, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

QByteArray ServerSocket::read(qsizetype maxSize)
{
    std::array<char, 64 * 1024> chunk;
    // Clamped to the chunk: 100000 becomes 65536, and a negative size 0. Zero must not reach
    // recv(), whose answer of 0 would pass for the peer's close.
    const size_t size = size_t(qBound<qsizetype>(0, maxSize, qsizetype(chunk.size())));
    while (m_descriptor >= 0 && !m_ended && size > 0) {
        // MSG_DONTWAIT keeps this call from blocking whatever mode the descriptor is in.
        const ssize_t got = ::recv(m_descriptor, chunk.data(), size, MSG_DONTWAIT);
        if (got > 0)
            return QByteArray(chunk.data(), qsizetype(got));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        m_ended = true; // 0: the peer closed; otherwise a reset or another error
    }
    return {};
}

void ServerSocket::readable()
{
    // The reader takes its share with read(), which also finds the peer's close.
    emit readyRead();
    if (m_ended)
        close();
}

void ServerSocket::write(const QByteArray &bytes)
{
    if (m_descriptor < 0 || m_ended || bytes.isEmpty())
        return;
    if (bytesToWrite() > 0) {
        // The part already sent is dropped here: with 10 bytes kept, 4 of them sent and 3 new, 9
        // remain and the offset returns to 0.
        m_unsent = m_unsent.sliced(m_unsentFrom) + bytes;
        m_unsentFrom = 0;
        return;
    }
    m_unsent = bytes;
    m_unsentFrom = 0;
    writeKept();
}

void ServerSocket::writeKept()
{
    while (bytesToWrite() > 0) {
        const ssize_t sent = ::send(m_descriptor, m_unsent.constData() + m_unsentFrom,
                                    size_t(bytesToWrite()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            m_unsentFrom += sent;
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!m_writeNotifier) {
                m_writeNotifier = new QSocketNotifier(m_descriptor, QSocketNotifier::Write, this);
                connect(m_writeNotifier, &QSocketNotifier::activated, this,
                        &ServerSocket::writable);
            }
            m_writeNotifier->setEnabled(true);
            return;
        }
        // Broken. Not closed from here: a write may come from the middle of
        // a broadcast that is still walking the connections.
        m_ended = true;
        m_unsent.clear();
        m_unsentFrom = 0;
        QMetaObject::invokeMethod(this, &ServerSocket::close, Qt::QueuedConnection);
        return;
    }
    m_unsent.clear();
    m_unsentFrom = 0;
    // A socket with room is writable all the time, so a notifier left on would wake the event loop
    // without end.
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
}

void ServerSocket::writable()
{
    writeKept();
    if (m_descriptor < 0 || bytesToWrite() > 0)
        return;
    if (m_closeWhenWritten)
        return close();
    // Comes only after a wait for room; a write() the system took whole emits nothing, so a caller
    // looks at bytesToWrite() after writing.
    emit bytesWritten();
}

void ServerSocket::disconnectFromHost()
{
    if (bytesToWrite() > 0)
        m_closeWhenWritten = true;
    else
        close();
}

void ServerSocket::abort()
{
    close();
}

void ServerSocket::close()
{
    // A queued close() may arrive after abort() has closed already; disconnected() is then not
    // repeated.
    if (m_descriptor < 0)
        return;
    // The notifiers go before the descriptor, whose number the next
    // connection may get.
    delete std::exchange(m_readNotifier, nullptr);
    delete std::exchange(m_writeNotifier, nullptr);
    ::close(std::exchange(m_descriptor, -1));
    m_unsent.clear();
    m_unsentFrom = 0;
    emit disconnected();
}
