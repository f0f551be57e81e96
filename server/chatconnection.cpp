#include "chatconnection.h"

#include "quiettime.h"
#include "roundtrip.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

using namespace Qt::StringLiterals;

namespace {

QString peerText(const QTcpSocket &socket)
{
    QHostAddress address = socket.peerAddress();
    bool isMappedIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isMappedIpv4);
    if (isMappedIpv4)
        address = QHostAddress(ipv4);
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? u"["_s + address.toString() + u"]"_s
                             : address.toString();
    return host + u":"_s + QString::number(socket.peerPort());
}

// Acknowledges what was read at once instead of after the delayed-ACK timer
// (40 ms and more). A client with Nagle's algorithm on holds the tail of a
// message until its earlier bytes are acknowledged; with a prompt ACK the gap
// inside one message stays about one round trip, well within the quiet time.
// The system clears the flag again by itself, so it is set after every read.
void acknowledgeAtOnce([[maybe_unused]] const QTcpSocket &socket)
{
#ifdef TCP_QUICKACK
    const int on = 1;
    ::setsockopt(int(socket.socketDescriptor()), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#endif
}

// Bytes that the system has received but nobody has read yet.
int unreadInSystem(const QTcpSocket &socket)
{
    int count = 0;
    if (::ioctl(int(socket.socketDescriptor()), FIONREAD, &count) != 0)
        return 0;
    return count;
}

} // namespace

ChatConnection::ChatConnection(QTcpSocket *socket, QObject *parent)
    : QObject(parent), m_socket(socket), m_queue(socket, this), m_quietTimer(this),
      m_floodGuard(this), m_peer(peerText(*socket))
{
    m_quietTimer.setSingleShot(true);
    m_quietTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_quietTimer, &QTimer::timeout, this, &ChatConnection::endQuietMessage);
    m_socket->setParent(this);
    // Small messages spaced in time: Nagle's algorithm would only delay them.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(m_socket, &QTcpSocket::readyRead, this, &ChatConnection::readMessages);
    // Every way out (peer close, reset, our abort) ends in the unconnected state.
    connect(m_socket, &QTcpSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::UnconnectedState)
            handleDisconnect();
    });
}

void ChatConnection::setName(const QByteArray &name)
{
    m_name = name;
    m_named = true;
}

void ChatConnection::setMessageSpacing(std::chrono::milliseconds spacing)
{
    m_queue.setSpacing(spacing);
}

void ChatConnection::send(const QByteArray &message, Coalesce kind)
{
    if (m_closing)
        return;
    m_queue.enqueue(message, kind);
    if (m_queue.unsentBytes() <= m_outputLimit)
        return;
    m_closing = true;
    m_closeReason = u"more than %1 bytes of unsent output"_s.arg(m_outputLimit);
    m_closeReasonForUsers = u"не успевает принимать сообщения"_s;
    // Not from inside a broadcast that is still walking the connections.
    QMetaObject::invokeMethod(m_socket, &QTcpSocket::abort, Qt::QueuedConnection);
}

void ChatConnection::sendLastAndClose(const QByteArray &message, const QString &reason,
                                      const QString &reasonForUsers)
{
    if (m_closing)
        return;
    m_closing = true;
    m_closeReason = reason;
    m_closeReasonForUsers = reasonForUsers;
    m_quietTimer.stop();
    m_queue.discardPending();
    m_socket->write(message);
    m_socket->disconnectFromHost();
    QTimer::singleShot(CloseTimeout, m_socket, &QTcpSocket::abort);
}

void ChatConnection::readMessages()
{
    const QByteArray bytes = m_socket->readAll();
    if (m_closing || bytes.isEmpty())
        return;
    acknowledgeAtOnce(*m_socket);
    const bool continuesMessage = m_assembler.hasOpenMessage();
    deliver(m_assembler.feed(bytes));
    if (!m_assembler.hasOpenMessage()) {
        m_quietTimer.stop();
        return;
    }
    const QuietTime::Read read{bytes.size(), continuesMessage,
                               leastRoundTrip(int(m_socket->socketDescriptor()))};
    m_quietTimer.start(QuietTime::after(read, m_quietTime));
}

void ChatConnection::endQuietMessage()
{
    // A busy event loop may see the timer before the read that arrived in
    // the meantime: that read may still belong to the open message.
    if (m_socket->bytesAvailable() > 0 || unreadInSystem(*m_socket) > 0) {
        m_quietTimer.start(m_quietTime);
        return;
    }
    deliver(m_assembler.flush());
}

void ChatConnection::deliver(const QList<MessageAssembler::Message> &messages)
{
    for (const MessageAssembler::Message &message : messages) {
        if (m_closing)
            return;
        if (message.tooLong)
            emit messageTooLong(message.bytes, message.size);
        else
            emit messageReceived(message.bytes);
    }
}

void ChatConnection::handleDisconnect()
{
    if (m_closedEmitted)
        return;
    m_closedEmitted = true;
    m_quietTimer.stop();
    // What a client sent just before leaving is whole: nothing more can follow.
    deliver(m_assembler.flush());
    m_closing = true;
    emit closed();
}
