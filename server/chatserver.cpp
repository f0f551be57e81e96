#include "chatserver.h"

#include "chatconnection.h"
#include "logtext.h"
#include "servernotice.h"
#include "wireprotocol.h"

#include <QTcpSocket>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype prefixLength = 2;
constexpr QByteArrayView userListPrefix = "^U";
constexpr char nameEnd = ';';

// The peer, and the name once there is one.
QString describe(const ChatConnection *connection)
{
    if (!connection->isNamed())
        return connection->peer();
    return connection->peer() + u" ("_s + quotedForLog(connection->name()) + u")"_s;
}

} // namespace

ChatServer::ChatServer(QObject *parent) : QObject(parent), m_server(this), m_pacer(this)
{
    // Many clients may knock at once (a classroom, the benchmark).
    m_server.setListenBacklogSize(256);
    connect(&m_server, &QTcpServer::newConnection, this, &ChatServer::acceptConnections);
}

ChatServer::~ChatServer()
{
    // The connections are children; nobody is left to hear about their end.
    for (ChatConnection *connection : std::as_const(m_connections))
        disconnect(connection, nullptr, this, nullptr);
}

bool ChatServer::listen(const QHostAddress &address, quint16 port)
{
    return m_server.listen(address, port);
}

QList<QByteArray> ChatServer::userNames() const
{
    QList<QByteArray> names;
    names.reserve(m_namedInJoinOrder.size());
    for (const ChatConnection *connection : m_namedInJoinOrder)
        names.append(connection->name());
    return names;
}

void ChatServer::acceptConnections()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        auto *connection = new ChatConnection(socket, this);
        connection->setMessageSpacing(m_messageSpacing);
        connection->setPacer(&m_pacer);
        connection->setQuietTime(m_quietTime);
        connection->setOutputLimit(m_outputLimit);
        connection->floodGuard().setLimits(m_sendLimits);
        connect(&connection->floodGuard(), &FloodGuard::dropped, this,
                [this, connection](int count) { reportDropped(connection, count); });
        m_connections.append(connection);
        connect(
            connection, &ChatConnection::messageReceived, this,
            [this, connection](const QByteArray &message) { handleMessage(connection, message); });
        // Queued: a connection may end in the middle of a broadcast.
        connect(
            connection, &ChatConnection::closed, this,
            [this, connection] { removeConnection(connection); }, Qt::QueuedConnection);
        emit logLine(connection->peer() + u" connected"_s);
        connection->send(QByteArrayLiteral("^N"));
    }
}

void ChatServer::handleMessage(ChatConnection *sender, const QByteArray &message)
{
    switch (Wire::classify(message)) {
    case Wire::Kind::NickRequest:
        rename(sender, message.sliced(prefixLength));
        break;
    case Wire::Kind::Public:
        relayPublic(sender, message);
        break;
    case Wire::Kind::Private:
        relayPrivate(sender, message);
        break;
    case Wire::Kind::UserList:
    case Wire::Kind::None:
        break;
    }
}

void ChatServer::rename(ChatConnection *connection, const QByteArray &name)
{
    if (connection->isNamed()) {
        emit logLine(connection->peer() + u" renamed "_s + quotedForLog(connection->name()) +
                     u" to "_s + quotedForLog(name));
    } else {
        m_namedInJoinOrder.append(connection);
        emit logLine(connection->peer() + u" joined as "_s + quotedForLog(name));
    }
    connection->setName(name);
    sendUserList();
}

void ChatServer::setRelayLimits(const RelayLimits &limits)
{
    m_relayBudget = RateBudget(limits.burstBytes, limits.bytesPerSecond);
}

bool ChatServer::admit(ChatConnection *sender, const QByteArray &message)
{
    return sender->floodGuard().admit(message.size(), m_relayBudget);
}

void ChatServer::reportDropped(ChatConnection *sender, int count)
{
    emit logLine(u"%1: dropped %2 lines sent faster than the server relays"_s.arg(
        describe(sender), QString::number(count)));
    sender->send(ServerNotice::line(
        u"Не разослано ваших сообщений: %1. Вы отправляете слишком много и слишком быстро; "
        u"подождите немного."_s.arg(count)));
}

void ChatServer::relayPublic(ChatConnection *sender, const QByteArray &message)
{
    if (!admit(sender, message))
        return;
    const QList<ChatConnection *> recipients = m_namedInJoinOrder;
    for (ChatConnection *recipient : recipients)
        recipient->send(message);
    // Someone who has not given a name yet still sees his own line.
    if (!sender->isNamed())
        sender->send(message);
}

void ChatServer::relayPrivate(ChatConnection *sender, const QByteArray &message)
{
    if (!admit(sender, message))
        return;
    const QByteArray addressee = Wire::parsePrivate(message).addressee;
    bool senderServed = false;
    const QList<ChatConnection *> named = m_namedInJoinOrder;
    for (ChatConnection *recipient : named) {
        if (recipient->name() != addressee)
            continue;
        recipient->send(message);
        senderServed = senderServed || recipient == sender;
    }
    if (!senderServed)
        sender->send(message);
}

void ChatServer::sendUserList()
{
    QByteArray list = userListPrefix.toByteArray();
    for (const ChatConnection *connection : std::as_const(m_namedInJoinOrder))
        list += connection->name() + nameEnd;
    // A list not sent yet is out of date: this one takes its place.
    const QList<ChatConnection *> recipients = m_namedInJoinOrder;
    for (ChatConnection *recipient : recipients)
        recipient->send(list, Coalesce::UserList);
}

void ChatServer::removeConnection(ChatConnection *connection)
{
    m_connections.removeOne(connection);
    const bool wasNamed = m_namedInJoinOrder.removeOne(connection);
    QString line = connection->peer();
    if (wasNamed)
        line += u" ("_s + quotedForLog(connection->name()) + u")"_s;
    line += u" disconnected"_s;
    if (!connection->closeReason().isEmpty())
        line += u": "_s + connection->closeReason();
    emit logLine(line);
    connection->deleteLater();
    if (wasNamed)
        sendUserList();
}
