#include "chatconnection.h"

#include "nickrules.h"
#include "quiettime.h"
#include "serversocket.h"
#include "tcpstate.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

QString peerText(const ServerSocket &socket)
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

} // namespace

ChatConnection::ChatConnection(ServerSocket *socket, QObject *parent)
    : QObject(parent), m_socket(socket), m_queue(socket, this), m_quietTimer(this),
      m_floodGuard(this), m_peer(peerText(*socket))
{
    m_quietTimer.setSingleShot(true);
    m_quietTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_quietTimer, &QTimer::timeout, this, &ChatConnection::endQuietMessage);
    m_socket->setParent(this);
    connect(m_socket, &ServerSocket::readyRead, this, &ChatConnection::readMessages);
    // Every way out (peer close, reset, our abort) ends in disconnected().
    connect(m_socket, &ServerSocket::disconnected, this, &ChatConnection::handleDisconnect);
}

void ChatConnection::setName(const QByteArray &name)
{
    m_name = name;
    m_nameKey = NickRules::key(name);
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
    QMetaObject::invokeMethod(m_socket, &ServerSocket::abort, Qt::QueuedConnection);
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
    QTimer::singleShot(CloseTimeout, m_socket, &ServerSocket::abort);
}

void ChatConnection::readMessages()
{
    const QByteArray bytes = m_socket->readAll();
    if (m_closing || bytes.isEmpty())
        return;
    TcpState::acknowledgeAtOnce(m_socket->descriptor());
    const bool continuesMessage = m_assembler.hasOpenMessage();
    deliver(m_assembler.feed(bytes));
    if (!m_assembler.hasOpenMessage()) {
        m_quietTimer.stop();
        return;
    }
    const QuietTime::Read read{bytes.size(), continuesMessage,
                               TcpState::leastRoundTrip(m_socket->descriptor())};
    m_quietTimer.start(QuietTime::after(read, m_quietTime));
}

void ChatConnection::endQuietMessage()
{
    // A busy event loop may see the timer before the read that arrived in
    // the meantime: that read may still belong to the open message.
    if (TcpState::unreadBytes(m_socket->descriptor()) > 0) {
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
