#include "chatserver.h"

#include "acceptor.h"
#include "chatconnection.h"
#include "codepage.h"
#include "logtext.h"
#include "nickrules.h"
#include "servernotice.h"
#include "serversocket.h"
#include "wireprotocol.h"

#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype prefixLength = 2;
constexpr QByteArrayView userListPrefix = "^U";
constexpr char nameEnd = ';';

const QString &serverNameKey()
{
    static const QString key = NickRules::key(ServerNotice::senderName());
    return key;
}

// The peer, and the name once there is one.
QString describe(const ChatConnection *connection)
{
    if (!connection->isNamed())
        return connection->peer();
    return connection->peer() + u" ("_s + quotedForLog(connection->name()) + u")"_s;
}

} // namespace

ChatServer::ChatServer(QObject *parent)
    : QObject(parent), m_server(this), m_acceptor(new Acceptor(this)), m_pacer(this)
{
    // Many clients may knock at once (a classroom, the benchmark).
    m_server.setListenBacklogSize(256);
    connect(m_acceptor, &Acceptor::accepted, this, &ChatServer::acceptConnection);
    connect(m_acceptor, &Acceptor::starved, this, [this] {
        emit logLine(u"out of file descriptors with %1 connections open: new connections wait "
                     u"until one is free"_s.arg(m_connections.size()),
                     Severity::Warning);
    });
    connect(m_acceptor, &Acceptor::recovered, this,
            [this] { emit logLine(u"accepting connections again"_s, Severity::Warning); });
}

ChatServer::~ChatServer()
{
    // The connections are children; nobody is left to hear about their end.
    for (ChatConnection *connection : std::as_const(m_connections))
        disconnect(connection, nullptr, this, nullptr);
}

bool ChatServer::listen(const QHostAddress &address, quint16 port)
{
    if (!m_server.listen(address, port))
        return false;
    m_acceptor->start(&m_server);
    return true;
}

QList<QByteArray> ChatServer::userNames() const
{
    QList<QByteArray> names;
    names.reserve(m_namedInJoinOrder.size());
    for (const ChatConnection *connection : m_namedInJoinOrder)
        names.append(connection->name());
    return names;
}

void ChatServer::acceptConnection(qintptr descriptor)
{
    auto *connection = new ChatConnection(new ServerSocket(int(descriptor)), this);
    const bool full = openConnectionCount() >= m_maxClients;
    startConnection(connection);
    if (full) {
        emit logLine(connection->peer() +
                         u" refused: %1 clients already connected"_s.arg(m_maxClients),
                     Severity::Warning);
        connection->sendLastAndClose(
            ServerNotice::line(u"Сервер переполнен: к нему уже подключено %1 клиентов. "
                               u"Попробуйте подключиться позже."_s.arg(m_maxClients)),
            u"the server is full"_s, {});
        return;
    }
    connection->send(QByteArrayLiteral("^N"));
    QTimer::singleShot(m_nickTimeout, connection, [this, connection] {
        if (connection->isNamed() || connection->isClosing())
            return;
        const auto seconds = double(m_nickTimeout.count()) / 1000.0;
        connection->sendLastAndClose(
            ServerNotice::line(u"Имя не получено за %1 с; соединение закрыто."_s.arg(seconds)),
            u"gave no name within %1 s"_s.arg(seconds), {});
    });
}

void ChatServer::startConnection(ChatConnection *connection)
{
    connection->setMessageSpacing(m_messageSpacing);
    connection->setPacer(&m_pacer);
    connection->setQuietTime(m_quietTime);
    connection->setOutputLimit(m_outputLimit);
    connection->setMaxMessageSize(m_maxMessageSize);
    connection->floodGuard().setLimits(m_sendLimits);
    connect(&connection->floodGuard(), &FloodGuard::dropped, this,
            [this, connection](int count) { reportDropped(connection, count); });
    m_connections.append(connection);
    connect(connection, &ChatConnection::messageReceived, this,
            [this, connection](const QByteArray &message) { handleMessage(connection, message); });
    connect(connection, &ChatConnection::messageTooLong, this,
            [this, connection](const QByteArray &start, qsizetype size) {
                refuseTooLong(connection, start, size);
            });
    // Queued: a connection may end in the middle of a broadcast.
    connect(
        connection, &ChatConnection::closed, this,
        [this, connection] { removeConnection(connection); }, Qt::QueuedConnection);
    emit logLine(connection->peer() + u" connected"_s);
}

qsizetype ChatServer::openConnectionCount() const
{
    return std::count_if(m_connections.cbegin(), m_connections.cend(),
                         [](const ChatConnection *connection) { return !connection->isClosing(); });
}

void ChatServer::refuseTooLong(ChatConnection *sender, const QByteArray &start, qsizetype size)
{
    Q_UNUSED(start);
    emit logLine(describe(sender) + u": line not relayed: longer than %1 bytes (%2 so far)"_s.arg(
                                        QString::number(m_maxMessageSize), QString::number(size)),
                 Severity::Warning);
    sender->send(ServerNotice::line(
        u"Сообщение не разослано: оно длиннее %1 КБ."_s.arg(m_maxMessageSize / 1024)));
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
    const QString refusal = refusalOf(connection, name);
    if (!refusal.isEmpty())
        return;
    if (connection->isNamed()) {
        emit logLine(connection->peer() + u" renamed "_s + quotedForLog(connection->name()) +
                     u" to "_s + quotedForLog(name));
    } else {
        m_namedInJoinOrder.append(connection);
        emit logLine(connection->peer() + u" joined as "_s + quotedForLog(name));
    }
    const bool joining = !connection->isNamed();
    connection->setName(name);
    sendUserList();
    if (joining)
        announce(u"%1 входит в чат."_s.arg(CodePage::decode(name)), connection);
}

void ChatServer::announce(const QString &text, const ChatConnection *about)
{
    const QByteArray line = ServerNotice::line(text);
    const QList<ChatConnection *> recipients = m_namedInJoinOrder;
    for (ChatConnection *recipient : recipients) {
        if (recipient != about)
            recipient->send(line, Coalesce::Presence);
    }
}

QString ChatServer::refusalOf(ChatConnection *connection, const QByteArray &name)
{
    const NickRules::Verdict verdict = NickRules::check(name);
    QString why;
    QString told;
    if (verdict != NickRules::Verdict::Allowed) {
        why = NickRules::reason(verdict);
        told = u"Это имя не годится: %1. Выберите другое имя и подключитесь снова."_s.arg(
            NickRules::userReason(verdict));
    } else if (NickRules::key(name) == serverNameKey()) {
        why = u"reserved for the server"_s;
        told = u"Имя «%1» занято сервером. Выберите другое имя и подключитесь снова."_s.arg(
            CodePage::decode(name));
    } else if (const ChatConnection *holder = holderOf(name, connection)) {
        why = u"taken by "_s + describe(holder);
        // A name that is not the very same is told which one it passes for.
        const QString alike =
            holder->name() == name
                ? QString()
                : u": его легко спутать с «%1»"_s.arg(CodePage::decode(holder->name()));
        told = u"Имя «%1» уже занято%2. Выберите другое имя и подключитесь снова."_s.arg(
            CodePage::decode(name), alike);
    } else {
        return {};
    }
    emit logLine(describe(connection) + u" refused the name "_s + quotedForLog(name) + u": "_s +
                 why);
    connection->sendLastAndClose(ServerNotice::line(told), u"refused the name: "_s + why,
                                 u"новое имя не принято"_s);
    return why;
}

const ChatConnection *ChatServer::holderOf(QByteArrayView name, const ChatConnection *asking) const
{
    // One key worked out here, compared with the ones kept beside the names.
    const QString key = NickRules::key(name);
    for (const ChatConnection *connection : m_namedInJoinOrder) {
        if (connection != asking && connection->nameKey() == key)
            return connection;
    }
    return nullptr;
}

bool ChatServer::speaksForItself(ChatConnection *sender, const QByteArray &message)
{
    QString why;
    QString told;
    if (!sender->isNamed()) {
        why = u"it has no name yet"_s;
        told = u"Сообщение не разослано: сначала назовите своё имя."_s;
    } else if (Wire::matchHeader(message, 0, QByteArrayView(sender->name())).match !=
               Wire::Header::Match::Complete) {
        why = u"its sender field is not the sender's name"_s;
        told = u"Сообщение не разослано: оно подписано не вашим именем «%1»."_s.arg(
            CodePage::decode(sender->name()));
    } else {
        return true;
    }
    emit logLine(describe(sender) + u": line not relayed: "_s + why, Severity::Warning);
    sender->send(ServerNotice::line(told));
    return false;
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
                     describe(sender), QString::number(count)),
                 Severity::Warning);
    sender->send(ServerNotice::line(
        u"Не разослано ваших сообщений: %1. Вы отправляете слишком много и слишком быстро; "
        u"подождите немного."_s.arg(count)));
}

void ChatServer::relayPublic(ChatConnection *sender, const QByteArray &message)
{
    if (!admit(sender, message) || !speaksForItself(sender, message))
        return;
    const QList<ChatConnection *> recipients = m_namedInJoinOrder;
    for (ChatConnection *recipient : recipients)
        recipient->send(message);
}

void ChatServer::relayPrivate(ChatConnection *sender, const QByteArray &message)
{
    if (!admit(sender, message) || !speaksForItself(sender, message))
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
    m_acceptor->descriptorFreed();
    const bool wasNamed = m_namedInJoinOrder.removeOne(connection);
    QString line = connection->peer();
    if (wasNamed)
        line += u" ("_s + quotedForLog(connection->name()) + u")"_s;
    line += u" disconnected"_s;
    if (!connection->closeReason().isEmpty())
        line += u": "_s + connection->closeReason();
    // The server ending a connection is worth a warning; a client leaving is not.
    emit logLine(line, connection->closeReason().isEmpty() ? Severity::Info : Severity::Warning);
    connection->deleteLater();
    if (!wasNamed)
        return;
    sendUserList();
    const QString name = CodePage::decode(connection->name());
    if (connection->closeReasonForUsers().isEmpty())
        announce(u"%1 выходит из чата."_s.arg(name), connection);
    else
        announce(u"Сервер отключил %1: %2."_s.arg(name, connection->closeReasonForUsers()),
                 connection);
}
