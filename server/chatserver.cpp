#include "chatserver.h"

#include "acceptor.h"
#include "chatconnection.h"
#include "codepage.h"
#include "logtext.h"
#include "nickrules.h"
#include "servernotice.h"
#include "serversocket.h"
#include "wireprotocol.h"

#include <QDateTime>

#include <algorithm>
#include <optional>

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
    auto *connection = new ChatConnection(new ServerSocket(int(descriptor)), &m_pacer, this);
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
    connection->expectNameWithin(m_nickTimeout);
}

void ChatServer::startConnection(ChatConnection *connection)
{
    connection->setMessageSpacing(m_messageSpacing);
    connection->setQuietTime(m_quietTime);
    connection->setOutputLimit(m_outputLimit);
    connection->setMaxMessageSize(m_maxMessageSize);
    connection->floodGuard().setLimits(m_sendLimits);
    connect(&connection->floodGuard(), &FloodGuard::dropped, this,
            [this, connection](int count) { reportDropped(connection, count); });
    // History: every public line is kept once it has gone out whole.
    connection->relay().onComplete(
        [this](const RelayedMessage &line) { m_history.record(line, Pacer::Clock::now()); });
    m_connections.append(connection);
    connect(connection, &ChatConnection::received, this,
            [this, connection](const MessageAssembler::Event &event) {
                handleEvent(connection, event);
            });
    connect(connection, &ChatConnection::nameTimedOut, this, [this, connection] {
        const auto seconds = double(m_nickTimeout.count()) / 1000.0;
        connection->sendLastAndClose(
            ServerNotice::line(u"Имя не получено за %1 с; соединение закрыто."_s.arg(seconds)),
            u"gave no name within %1 s"_s.arg(seconds), {});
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

void ChatServer::handleEvent(ChatConnection *sender, const MessageAssembler::Event &event)
{
    using Type = MessageAssembler::Event::Type;
    LineRelay &relay = sender->relay();
    switch (event.type) {
    case Type::Nick:
        if (!sender->isNamed())
            name(sender, event.bytes);
        break;
    case Type::Start:
        startLine(sender, event);
        break;
    case Type::Text:
        if (relay.isRelaying()) {
            sender->floodGuard().charge(event.bytes.size(), m_relayBudget);
            relay.more(event.bytes);
        }
        break;
    case Type::End:
        relay.end(event.clean);
        break;
    case Type::TooLong:
        cutTooLong(sender);
        break;
    }
}

void ChatServer::name(ChatConnection *connection, const QByteArray &name)
{
    if (!refusalOf(connection, name).isEmpty())
        return;
    m_namedInJoinOrder.append(connection);
    emit logLine(connection->peer() + u" joined as "_s + quotedForLog(name));
    connection->setName(name);
    sendUserList();
    // History: what the name missed goes right behind its first user list,
    // ahead of everything relayed from now on; a replay costs no budget.
    connection->sendBacklog(m_history.join(connection->nameKey(), Pacer::Clock::now(),
                                           QDateTime::currentDateTime(), m_outputLimit / 2));
    // History: a public line still arriving is not kept yet; it follows whole.
    for (ChatConnection *other : std::as_const(m_namedInJoinOrder))
        other->relay().include(connection);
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
    connection->sendLastAndClose(ServerNotice::line(told), u"refused the name: "_s + why, {});
    return why;
}

ChatConnection *ChatServer::holderOf(QByteArrayView name, const ChatConnection *asking) const
{
    // One key worked out here, compared with the ones kept beside the names.
    const QString key = NickRules::key(name);
    for (ChatConnection *connection : m_namedInJoinOrder) {
        if (connection != asking && connection->nameKey() == key)
            return connection;
    }
    return nullptr;
}

void ChatServer::startLine(ChatConnection *sender, const MessageAssembler::Event &event)
{
    LineRelay &relay = sender->relay();
    if (!sender->isNamed()) {
        relay.refuse();
        if (event.kind == Wire::Kind::Public || event.kind == Wire::Kind::Private)
            refuse(sender, u"it has no name yet"_s,
                   u"Сообщение не разослано: сначала назовите своё имя."_s);
        return;
    }
    if (event.header.isEmpty())
        return continueLastLine(sender, event.bytes);
    QByteArray header = event.header;
    const QList<ChatConnection *> recipients = recipientsOf(sender, header);
    // A line refused for what it is spends no budget.
    if (recipients.isEmpty() || !admit(sender, header.size() + event.bytes.size()))
        return relay.refuse();
    relay.begin(header, event.bytes, recipients);
}

void ChatServer::continueLastLine(ChatConnection *sender, const QByteArray &text)
{
    LineRelay &relay = sender->relay();
    std::optional<QByteArray> header = relay.lastHeader();
    if (!header) {
        // Nothing it could be the rest of: the rest of a refused line goes as
        // that line did, anything else has no header of the sender's.
        if (!relay.lastRefused())
            refuse(sender, u"its sender field is not the sender's name"_s,
                   u"Сообщение не разослано: оно подписано не вашим именем «%1»."_s.arg(
                       CodePage::decode(sender->name())));
        return relay.refuse();
    }
    QList<ChatConnection *> recipients = recipientsOf(sender, *header);
    // The rest of a private line whose addressee has gone still reaches its sender.
    if (recipients.isEmpty() && Wire::classify(*header) == Wire::Kind::Private)
        recipients.append(sender);
    if (!admit(sender, header->size() + text.size()))
        return relay.refuse();
    relay.beginRest(*header, text, recipients);
}

QList<ChatConnection *> ChatServer::recipientsOf(ChatConnection *sender, QByteArray &header)
{
    const Wire::Header fields = Wire::matchHeader(header, 0);
    if (fields.kind != Wire::Kind::Private)
        return m_namedInJoinOrder;
    const QByteArrayView addressee =
        QByteArrayView(header).sliced(prefixLength, fields.addresseeEnd - prefixLength);
    ChatConnection *holder = holderOf(addressee);
    if (!holder) {
        refuse(sender, u"nobody holds the addressee's name"_s,
               u"Сообщение не доставлено: пользователя с именем «%1» нет в чате."_s.arg(
                   CodePage::decode(addressee)));
        return {};
    }
    // As the holder writes its name: the holder's client shows a private line
    // only under its own name.
    header.replace(prefixLength, fields.addresseeEnd - prefixLength, holder->name());
    if (holder == sender)
        return {sender};
    return {holder, sender};
}

void ChatServer::cutTooLong(ChatConnection *sender)
{
    LineRelay &relay = sender->relay();
    const bool relayed = relay.isRelaying();
    relay.refuse();
    if (!relayed)
        return;
    emit logLine(describe(sender) + u": line cut: longer than %1 bytes"_s.arg(m_maxMessageSize),
                 Severity::Warning);
    sender->send(ServerNotice::line(u"Сообщение разослано не целиком: оно длиннее %1 КБ, остальное "
                                    u"отброшено."_s.arg(m_maxMessageSize / 1024)));
}

void ChatServer::refuse(ChatConnection *sender, const QString &why, const QString &told)
{
    emit logLine(describe(sender) + u": line not relayed: "_s + why, Severity::Warning);
    sender->send(ServerNotice::line(told));
}

void ChatServer::setRelayLimits(const RelayLimits &limits)
{
    m_relayBudget = RateBudget(limits.burstBytes, limits.bytesPerSecond);
}

bool ChatServer::admit(ChatConnection *sender, qsizetype size)
{
    return sender->floodGuard().admit(size, m_relayBudget);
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
    // Whatever it was sending is complete now: its recipients go on. And
    // nobody's open line goes on to it.
    connection->relay().refuse();
    m_connections.removeOne(connection);
    for (ChatConnection *other : std::as_const(m_connections))
        other->relay().forget(connection);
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
    // History: a return under this name gets only what is said from now on.
    m_history.left(connection->nameKey(), Pacer::Clock::now());
    sendUserList();
    const QString name = CodePage::decode(connection->name());
    if (connection->closeReasonForUsers().isEmpty())
        announce(u"%1 выходит из чата."_s.arg(name), connection);
    else
        announce(u"Сервер отключил %1: %2."_s.arg(name, connection->closeReasonForUsers()),
                 connection);
}
