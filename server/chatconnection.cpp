#include "chatconnection.h"

#include <QHostAddress>
#include <QTcpSocket>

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

} // namespace

ChatConnection::ChatConnection(QTcpSocket *socket, QObject *parent)
    : QObject(parent), m_socket(socket), m_queue(socket, this), m_peer(peerText(*socket))
{
    m_socket->setParent(this);
    // Small messages spaced in time: Nagle's algorithm would only delay them.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(m_socket, &QTcpSocket::readyRead, this, &ChatConnection::readMessage);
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

void ChatConnection::send(const QByteArray &message)
{
    if (m_closing)
        return;
    m_queue.enqueue(message);
    if (m_queue.unsentBytes() <= m_outputLimit)
        return;
    m_closing = true;
    m_closeReason = u"more than %1 bytes of unsent output"_s.arg(m_outputLimit);
    // Not from inside a broadcast that is still walking the connections.
    QMetaObject::invokeMethod(m_socket, &QTcpSocket::abort, Qt::QueuedConnection);
}

void ChatConnection::readMessage()
{
    // One read is one message: the protocol gives nothing better to cut on.
    const QByteArray message = m_socket->readAll();
    if (!m_closing && !message.isEmpty())
        emit messageReceived(message);
}

void ChatConnection::handleDisconnect()
{
    if (m_closedEmitted)
        return;
    m_closedEmitted = true;
    m_closing = true;
    emit closed();
}
