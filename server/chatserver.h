#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include "floodguard.h"
#include "messageassembler.h"
#include "pacer.h"
#include "ratebudget.h"

#include <chrono>

class Acceptor;
class ChatConnection;

// The chat server: asks every new client for its nickname, keeps the list of
// named users in the order they joined and relays public and private messages.
// A name belongs to one connection at a time, and a message goes out only
// under its sender's own name. Messages pass through unchanged.
class ChatServer : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds DefaultMessageSpacing{5};
    // How long a client must send nothing before its last message counts as
    // whole, when it came in several reads or one long one (a short one
    // waits less: QuietTime). Inside one message the gaps between reads are
    // about one round trip (well under a millisecond on a wired network, a
    // few on Wi-Fi); 20 ms leaves room for a busy sender while staying far
    // below what a reader notices.
    static constexpr std::chrono::milliseconds DefaultQuietTime{20};
    static constexpr qint64 DefaultOutputLimit = 1024 * 1024;
    static constexpr int DefaultMaxClients = 1000;
    // Long enough for a person on a slow link, short for a port scanner or
    // a forgotten telnet.
    static constexpr std::chrono::milliseconds DefaultNickTimeout{10000};
    // What all senders together may have relayed: a burst of half the output
    // limit, so that everyone talking at once cannot push a reader that keeps
    // up over it, then this much a second.
    struct RelayLimits
    {
        double burstBytes = DefaultOutputLimit / 2;
        double bytesPerSecond = DefaultOutputLimit / 2;
    };

    explicit ChatServer(QObject *parent = nullptr);
    ~ChatServer() override;

    bool listen(const QHostAddress &address, quint16 port);
    QHostAddress serverAddress() const { return m_server.serverAddress(); }
    quint16 serverPort() const { return m_server.serverPort(); }
    QString errorString() const { return m_server.errorString(); }

    // These apply to connections accepted afterwards.
    void setMessageSpacing(std::chrono::milliseconds spacing) { m_messageSpacing = spacing; }
    void setQuietTime(std::chrono::milliseconds quietTime) { m_quietTime = quietTime; }
    void setOutputLimit(qint64 bytes) { m_outputLimit = bytes; }
    void setMaxClients(int count) { m_maxClients = count; }
    void setNickTimeout(std::chrono::milliseconds timeout) { m_nickTimeout = timeout; }
    void setMaxMessageSize(qsizetype bytes) { m_maxMessageSize = bytes; }
    void setSendLimits(const FloodGuard::Limits &limits) { m_sendLimits = limits; }
    // From now on.
    void setRelayLimits(const RelayLimits &limits);

    qsizetype connectionCount() const { return m_connections.size(); }
    // The names in the order their users joined.
    QList<QByteArray> userNames() const;

    enum class Severity { Info, Warning };
    Q_ENUM(Severity)

signals:
    // One line per event (connect, join, rename, refusal, dropped lines,
    // disconnect) with the reason where there is one; never message contents.
    void logLine(const QString &line, ChatServer::Severity severity = Severity::Info);

private:
    void acceptConnection(qintptr descriptor);
    void startConnection(ChatConnection *connection);
    qsizetype openConnectionCount() const;
    void refuseTooLong(ChatConnection *sender, const QByteArray &start, qsizetype size);
    void handleMessage(ChatConnection *sender, const QByteArray &message);
    void rename(ChatConnection *connection, const QByteArray &name);
    // Why the connection may not take the name, empty when it may; a refused
    // connection is told and closed.
    QString refusalOf(ChatConnection *connection, const QByteArray &name);
    // The named connection other than `asking` whose name is the same to a reader.
    const ChatConnection *holderOf(QByteArrayView name, const ChatConnection *asking) const;
    // Whether the message names its sender as the sender; tells it why not.
    bool speaksForItself(ChatConnection *sender, const QByteArray &message);
    bool admit(ChatConnection *sender, const QByteArray &message);
    void reportDropped(ChatConnection *sender, int count);
    void relayPublic(ChatConnection *sender, const QByteArray &message);
    void relayPrivate(ChatConnection *sender, const QByteArray &message);
    void sendUserList();
    // A line from the server to every named client but the one it is about.
    void announce(const QString &text, const ChatConnection *about);
    void removeConnection(ChatConnection *connection);

    QTcpServer m_server; // a child too, so that moveToThread() takes it along
    Acceptor *m_acceptor;
    Pacer m_pacer; // spaces every connection's messages; a child too
    QList<ChatConnection *> m_connections;
    QList<ChatConnection *> m_namedInJoinOrder;
    std::chrono::milliseconds m_messageSpacing = DefaultMessageSpacing;
    std::chrono::milliseconds m_quietTime = DefaultQuietTime;
    qint64 m_outputLimit = DefaultOutputLimit;
    FloodGuard::Limits m_sendLimits;
    int m_maxClients = DefaultMaxClients;
    std::chrono::milliseconds m_nickTimeout = DefaultNickTimeout;
    qsizetype m_maxMessageSize = MessageAssembler::DefaultMaxMessageSize;
    RateBudget m_relayBudget{RelayLimits().burstBytes, RelayLimits().bytesPerSecond};
};
