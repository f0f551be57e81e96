#include "chatserver.h"

#include "acceptor.h"
#include "chatconnection.h"
#include "codepage.h"
#include "nickrules.h"
#include "notices.h"
#include "servernotice.h"
#include "serversocket.h"
#include "wireprotocol.h"

#include <QDateTime>

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;

ChatServer::ChatServer(QObject *parent) : ChatServer(ServerClock::steady(), parent) {}

ChatServer::ChatServer(const ServerClock &clock, QObject *parent)
    : QObject(parent), m_server(this), m_pacer(clock, this),
      m_acceptor(new Acceptor(&m_pacer, this))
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
    return m_roster.names();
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
        connection->sendLastAndClose(ServerNotice::line(Notices::serverFull(m_maxClients)),
                                     u"the server is full"_s, {});
        return;
    }
    connection->send(Wire::buildNickRequest());
    connection->expectNameWithin(m_nickTimeout);
}

void ChatServer::startConnection(ChatConnection *connection)
{
    connection->setPresenceLog(&m_presence);
    connection->setMessageSpacing(m_messageSpacing);
    connection->setQuietTime(m_quietTime);
    connection->setOutputLimit(m_outputLimit);
    connection->setMaxMessageSize(m_maxMessageSize);
    connection->floodGuard().setLimits(m_sendLimits);
    connect(&connection->floodGuard(), &FloodGuard::dropped, this,
            [this, connection](int count) { reportDropped(connection, count); });
    // History: every public line is kept once it has gone out whole.
    connection->relay().onComplete(
        [this](const RelayedMessage &line) { m_history.record(line, m_pacer.now()); });
    m_connections.append(connection);
    connect(connection, &ChatConnection::received, this,
            [this, connection](const MessageAssembler::Event &event) {
                handleEvent(connection, event);
            });
    connect(connection, &ChatConnection::nameTimedOut, this, [this, connection] {
        const auto seconds = double(m_nickTimeout.count()) / 1000.0;
        connection->sendLastAndClose(ServerNotice::line(Notices::gaveNoName(seconds)),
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
    const Roster::Claim claim = m_roster.claim(name, connection);
    if (refused(connection, name, claim))
        return;
    emit logLine(Notices::logJoined(*connection, name));
    m_roster.add(connection, name, claim);
    sendUserList();
    // History: what the name missed goes right behind its first user list,
    // ahead of everything relayed from now on; a replay costs no budget.
    QList<quint64> ids;
    const QList<QByteArray> replay =
        m_history.join(connection->nameKey(), m_pacer.now(), QDateTime::currentDateTime(),
                       m_outputLimit / 2, &ids);
    connection->sendBacklog(replay, ids);
    // History: a public line still arriving is not kept yet; it follows whole.
    for (ChatConnection *other : m_roster.inJoinOrder())
        other->relay().include(connection);
    announce(Notices::joins(name), connection);
}

void ChatServer::announce(const QString &text, const ChatConnection *about)
{
    const QByteArray encoded = CodePage::encode(text);
    m_presence.add(encoded, about);
    // Texts everyone has been told are forgotten.
    PresenceLog::Serial oldestUntold = m_presence.end();
    const QList<ChatConnection *> recipients = m_roster.inJoinOrder();
    for (ChatConnection *recipient : recipients) {
        if (recipient != about)
            recipient->presenceAdded(encoded.size());
        if (const std::optional<PresenceLog::Serial> from = recipient->presenceFrom())
            oldestUntold = std::min(oldestUntold, *from);
    }
    m_presence.forgetBefore(oldestUntold);
}

bool ChatServer::refused(ChatConnection *connection, const QByteArray &name,
                         const Roster::Claim &claim)
{
    const NickRules::Verdict verdict = NickRules::check(name);
    QString why;
    QString told;
    if (verdict != NickRules::Verdict::Allowed) {
        why = NickRules::reason(verdict);
        told = Notices::nameUnfit(NickRules::userReason(verdict));
    } else if (claim.holder == Roster::Claim::Holder::Server) {
        why = u"reserved for the server"_s;
        told = Notices::nameHeldByServer(name);
    } else if (claim.holder == Roster::Claim::Holder::User) {
        why = Notices::logTakenBy(*claim.user);
        told = Notices::nameTaken(name, claim.user->name());
    } else {
        return false;
    }
    emit logLine(Notices::logNameRefused(*connection, name, why));
    connection->sendLastAndClose(ServerNotice::line(told), u"refused the name: "_s + why, {});
    return true;
}

void ChatServer::startLine(ChatConnection *sender, const MessageAssembler::Event &event)
{
    LineRelay &relay = sender->relay();
    if (!sender->isNamed()) {
        relay.refuse();
        if (event.line.kind == Wire::Kind::Public || event.line.kind == Wire::Kind::Private)
            refuse(sender, u"it has no name yet"_s, Notices::lineBeforeName());
        return;
    }
    if (!event.line.complete)
        return continueLastLine(sender, event.bytes);
    Wire::LineHeader line = event.line;
    ChatConnection *addressee = nullptr;
    const QList<ChatConnection *> recipients = recipientsOf(sender, line, addressee);
    const QByteArray header = Wire::buildHeader(line);
    // A line refused for what it is spends no budget.
    if (recipients.isEmpty() || !admit(sender, header.size() + event.bytes.size()))
        return relay.refuse();
    relay.begin(header, event.bytes, recipients, addressee);
}

void ChatServer::continueLastLine(ChatConnection *sender, const QByteArray &text)
{
    LineRelay &relay = sender->relay();
    if (!relay.hasLastLine()) {
        // Nothing it could be the rest of: the rest of a refused line goes as
        // that line did, anything else has no header of the sender's.
        if (!relay.lastRefused())
            refuse(sender, u"its sender field is not the sender's name"_s,
                   Notices::lineNotSignedByYou(sender->name()));
        return relay.refuse();
    }
    // The rest goes to whom the line went, as far as they are still here: a
    // name taken since by somebody else gets nothing of it.
    if (relay.lastAddresseeLeft())
        refuse(sender, u"the addressee of its line has left"_s, Notices::addresseeLeft());
    // The rest of a line is charged by its bytes: the line was counted when it began.
    if (!sender->floodGuard().admitRest(text.size(), m_relayBudget))
        return relay.refuse();
    relay.beginRest(text);
}

QList<ChatConnection *> ChatServer::recipientsOf(ChatConnection *sender, Wire::LineHeader &line,
                                                 ChatConnection *&addressee)
{
    if (line.kind != Wire::Kind::Private)
        return m_roster.inJoinOrder();
    ChatConnection *holder = m_roster.holderOf(line.addressee);
    if (!holder) {
        refuse(sender, u"nobody holds the addressee's name"_s,
               Notices::addresseeAbsent(line.addressee));
        return {};
    }
    // As the holder writes its name: the holder's client shows a private line
    // only under its own name.
    line.addressee = holder->name();
    addressee = holder;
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
    emit logLine(Notices::logLineCut(*sender, m_maxMessageSize), Severity::Warning);
    sender->send(ServerNotice::line(Notices::lineCut(m_maxMessageSize)));
}

void ChatServer::refuse(ChatConnection *sender, const QString &why, const QString &told)
{
    emit logLine(Notices::logLineRefused(*sender, why), Severity::Warning);
    sender->send(ServerNotice::line(told));
}

void ChatServer::setRelayLimits(const RelayLimits &limits)
{
    m_relayBudget = RateBudget(limits.burstBytes, limits.bytesPerSecond, m_pacer.now());
}

bool ChatServer::admit(ChatConnection *sender, qsizetype size)
{
    return sender->floodGuard().admit(size, m_relayBudget);
}

void ChatServer::reportDropped(ChatConnection *sender, int count)
{
    emit logLine(Notices::logLinesDropped(*sender, count), Severity::Warning);
    sender->send(ServerNotice::line(Notices::linesDropped(count)));
}

void ChatServer::sendUserList()
{
    const QByteArray list = Wire::buildUserList(m_roster.names());
    // A list not sent yet is out of date: this one takes its place.
    const QList<ChatConnection *> recipients = m_roster.inJoinOrder();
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
    const bool wasNamed = m_roster.remove(connection);
    // The server ending a connection is worth a warning; a client leaving is not.
    emit logLine(Notices::logDisconnected(*connection),
                 connection->closeReason().isEmpty() ? Severity::Info : Severity::Warning);
    connection->deleteLater();
    if (!wasNamed)
        return;
    // History: whoever comes back under this name gets what is said from now
    // on, or since an earlier holder of it left (LineHistory::left()).
    m_history.left(connection->nameKey(), m_pacer.now());
    sendUserList();
    if (connection->closeReasonForUsers().isEmpty())
        announce(Notices::leaves(connection->name()), connection);
    else
        announce(
            Notices::disconnectedByServer(connection->name(), connection->closeReasonForUsers()),
            connection);
}
