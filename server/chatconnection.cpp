/*
 * Carries one client's traffic both ways between its socket and the server. Bytes read from the
 * socket go through the assembler and leave as received() events; a message still open after a
 * read is ended by the quiet timer. Outgoing messages go into the queue, and calls that add to it
 * are followed by a check of the output limit. Both directions share m_closing: once it is set,
 * nothing more is queued or delivered, while the socket may still take a moment to go. The
 * socket's disconnected() leads to a single closed(), after which the owner can drop the object.
 */
#include "chatconnection.h"

#include "nickreply.h"
#include "notices.h"
#include "quiettime.h"
#include "serversocket.h"
#include "tcpstate.h"

#include <QAbstractSocket>
#include <QHostAddress>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Gives host:port, with IPv6 hosts in brackets so that the port's colon stands apart from the
// address's own. The constructor keeps the result, so log lines can still name the peer after the
// socket has disconnected.
QString peerText(const ServerSocket &socket)
{
    QHostAddress address = socket.peerAddress();
    bool isMappedIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isMappedIpv4);
    // An IPv4 client on a dual-stack socket shows up as ::ffff:a.b.c.d; this turns it back into
    // a.b.c.d.
    if (isMappedIpv4)
        address = QHostAddress(ipv4);
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? u"["_s + address.toString() + u"]"_s
                             : address.toString();
    return host + u":"_s + QString::number(socket.peerPort());
}

} // namespace

ChatConnection::ChatConnection(ServerSocket *socket, Pacer *pacer, QObject *parent)
    : QObject(parent), m_socket(socket), m_pacer(pacer), m_queue(socket, pacer, this),
      m_quietTimer(pacer, [this] { endQuietMessage(); }),
      m_nameTimer(pacer,
                  [this] {
                      // closeIfOverLimit() leaves this timer running, so it can fire while the
                      // abort is still pending.
                      if (!m_named && !m_closing)
                          emit nameTimedOut();
                  }),
      m_closeTimer(pacer, [this] { m_socket->abort(); }), m_floodGuard(pacer, this),
      m_peer(peerText(*socket))
{
    m_socket->setParent(this);
    connect(m_socket, &ServerSocket::readyRead, this, &ChatConnection::readMessages);
    // Every way out (peer close, reset, our abort) ends in disconnected().
    connect(m_socket, &ServerSocket::disconnected, this, &ChatConnection::handleDisconnect);
}

void ChatConnection::setName(const QByteArray &name, const QString &key)
{
    m_name = name;
    m_nameKey = key;
    m_named = true;
    m_nameTimer.stop();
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
    // The check comes after queueing, so the message just added can be the one that closes the
    // client.
    closeIfOverLimit();
}

void ChatConnection::presenceAdded(qint64 bytes)
{
    if (m_closing)
        return;
    m_queue.presenceAdded(bytes);
    closeIfOverLimit();
}

void ChatConnection::send(std::shared_ptr<const RelayedMessage> message)
{
    if (m_closing)
        return;
    m_queue.enqueue(std::move(message));
    closeIfOverLimit();
}

void ChatConnection::sendBacklog(const QList<QByteArray> &lines, const QList<quint64> &ids)
{
    if (m_closing || lines.isEmpty())
        return;
    m_queue.enqueueBacklog(lines, ids);
    closeIfOverLimit();
}

void ChatConnection::sendBehindBacklog(std::shared_ptr<const RelayedMessage> rest)
{
    if (m_closing)
        return;
    m_queue.enqueueBehindBacklog(std::move(rest));
    closeIfOverLimit();
}

void ChatConnection::grew(const RelayedMessage *message, qint64 bytes)
{
    if (m_closing)
        return;
    m_queue.grew(message, bytes);
    closeIfOverLimit();
}

void ChatConnection::ended(const RelayedMessage *message)
{
    if (!m_closing)
        m_queue.ended(message);
}

void ChatConnection::closeIfOverLimit()
{
    // Reaching the limit exactly is allowed: with the default 1048576, that many unsent bytes pass
    // and 1048577 close the connection.
    if (m_queue.unsentBytes() <= m_outputLimit)
        return;
    m_closing = true;
    m_closeReason = Notices::logTooSlowToRead(m_outputLimit);
    m_closeReasonForUsers = Notices::tooSlowToRead();
    m_queue.discardPending();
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
    m_nameTimer.stop();
    m_queue.discardPending();
    // Written straight to the socket, since send() drops everything once m_closing is set.
    m_socket->write(message);
    m_socket->disconnectFromHost();
    m_closeTimer.start(CloseTimeout);
}

void ChatConnection::readMessages()
{
    // Read before m_closing is checked, so input arriving during a close is taken off the socket
    // and dropped.
    QByteArray bytes = m_socket->read(MaxReadSize);
    if (m_closing || bytes.isEmpty())
        return;
    TcpState::acknowledgeAtOnce(m_socket->descriptor());
    const qsizetype size = bytes.size();
    // Has to be asked before feed(), which may end the open message or start another.
    const bool continuesMessage = m_assembler.hasOpenMessage();
    deliver(m_assembler.feed(std::move(bytes)));
    // A slot on received() may have closed the connection; going on would restart the quiet timer.
    if (m_closing)
        return;
    if (!m_assembler.hasOpenMessage()) {
        m_quietTimer.stop();
        return;
    }
    m_lastRead = m_pacer->now();
    if (m_assembler.openNickReply())
        return endNickReplyWhenWhole();
    const QuietTime::Read read{size, continuesMessage,
                               TcpState::leastRoundTrip(m_socket->descriptor()),
                               m_assembler.mayBeCut()};
    m_quietTimer.start(QuietTime::after(read, m_quietTime));
}

void ChatConnection::endQuietMessage()
{
    // A busy event loop may run the timer before the read that arrived in
    // the meantime: that read may still belong to the open message.
    if (TcpState::unreadBytes(m_socket->descriptor()) > 0) {
        m_quietTimer.start(m_quietTime);
        return;
    }
    if (m_assembler.openNickReply())
        return endNickReplyWhenWhole();
    deliver(m_assembler.flush());
}

void ChatConnection::endNickReplyWhenWhole()
{
    const Pacer::Clock::time_point now = m_pacer->now();
    // The silence so far decides: close to zero when called right after a read, longer when the
    // timer calls. If it is too short, the timer is set for the remaining wait and comes back here
    // through endQuietMessage().
    const NickReply::Decision decision =
        NickReply::whenWhole(m_assembler.openNickReply().value_or(0), now - m_lastRead);
    if (!decision.takeNow)
        return m_quietTimer.start(now + decision.wait);
    m_quietTimer.stop();
    deliver(m_assembler.flush());
}

void ChatConnection::deliver(const QList<MessageAssembler::Event> &events)
{
    for (const MessageAssembler::Event &event : events) {
        // Checked before each event: if the first of three closes the connection, the other two
        // are dropped.
        if (m_closing)
            return;
        emit received(event);
    }
}

void ChatConnection::handleDisconnect()
{
    if (m_closedEmitted)
        return;
    m_closedEmitted = true;
    m_quietTimer.stop();
    m_nameTimer.stop();
    m_closeTimer.stop();
    // What a client sent just before leaving is whole: nothing more can follow.
    deliver(m_assembler.finish());
    // Set only after the last delivery, because deliver() emits nothing once it is true.
    m_closing = true;
    emit closed();
}
