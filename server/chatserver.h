#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include "floodguard.h"
#include "linehistory.h"
#include "messageassembler.h"
#include "pacer.h"
#include "presencelog.h"
#include "ratebudget.h"
#include "roster.h"
#include "serverclock.h"

#include <chrono>

class Acceptor;
class ChatConnection;

// The chat server: asks every new client for its nickname, keeps the list of
// named users in the order they joined and relays public and private lines as
// they arrive. A name belongs to one connection at a time and is given once; a
// line goes out only under its sender's own name, a private one to the user
// who holds its addressee's name, and nothing in a text can pass for another
// message (MessageAssembler).
class ChatServer : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds DefaultMessageSpacing{5};
    // How long a client must send nothing before its open message counts as
    // complete, when it came in several reads or one long one (a short one
    // waits less: QuietTime). Its pieces reach the recipients as they arrive;
    // this is how long everything else for them waits behind it at most once
    // its sender stalls. A lost segment comes again after the least
    // retransmission time, 200 ms on Linux and 300 ms on Windows, plus a
    // round trip: half a second keeps such a line whole, and nobody else's
    // line waits much more than that.
    static constexpr std::chrono::milliseconds DefaultQuietTime{500};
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

    // On the system's steady clock.
    explicit ChatServer(QObject *parent = nullptr);
    // Everything timed reads `clock`, which must outlive the server.
    explicit ChatServer(const ServerClock &clock, QObject *parent = nullptr);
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
    // What is kept for those who join later; count 0 keeps nothing.
    void setHistoryLimits(const LineHistory::Limits &limits) { m_history.setLimits(limits); }

    qsizetype connectionCount() const { return m_connections.size(); }
    // The names in the order their users joined.
    QList<QByteArray> userNames() const;

    enum class Severity { Info, Warning };
    Q_ENUM(Severity)

signals:
    // One line per event (connect, join, refusal, a line not relayed or cut,
    // dropped lines, disconnect) with the reason where there is one; never
    // message contents.
    void logLine(const QString &line, ChatServer::Severity severity = Severity::Info);

private:
    void acceptConnection(qintptr descriptor);
    void startConnection(ChatConnection *connection);
    qsizetype openConnectionCount() const;
    void handleEvent(ChatConnection *sender, const MessageAssembler::Event &event);
    void name(ChatConnection *connection, const QByteArray &name);
    // Whether the connection may not take the name; a refused connection is
    // told why and closed.
    bool refused(ChatConnection *connection, const QByteArray &name, const Roster::Claim &claim);
    void startLine(ChatConnection *sender, const MessageAssembler::Event &event);
    void continueLastLine(ChatConnection *sender, const QByteArray &text);
    // Who gets a line with this header: everyone for a public one, the
    // addressee's holder (also set as `addressee`) and the sender for a
    // private one, whose addressee it then writes as the holder does. Empty,
    // with the sender told, when nobody holds the addressee's name.
    QList<ChatConnection *> recipientsOf(ChatConnection *sender, Wire::LineHeader &line,
                                         ChatConnection *&addressee);
    void cutTooLong(ChatConnection *sender);
    // Tells the sender why a line of its was not relayed.
    void refuse(ChatConnection *sender, const QString &why, const QString &told);
    bool admit(ChatConnection *sender, qsizetype size);
    void reportDropped(ChatConnection *sender, int count);
    void sendUserList();
    // A line from the server to every named client but the one it is about.
    void announce(const QString &text, const ChatConnection *about);
    void removeConnection(ChatConnection *connection);

    QTcpServer m_server; // a child too, so that moveToThread() takes it along
    Pacer m_pacer;       // spaces every connection's messages; a child too
    Acceptor *m_acceptor;
    QList<ChatConnection *> m_connections;
    Roster m_roster;
    std::chrono::milliseconds m_messageSpacing = DefaultMessageSpacing;
    std::chrono::milliseconds m_quietTime = DefaultQuietTime;
    qint64 m_outputLimit = DefaultOutputLimit;
    FloodGuard::Limits m_sendLimits;
    int m_maxClients = DefaultMaxClients;
    std::chrono::milliseconds m_nickTimeout = DefaultNickTimeout;
    qsizetype m_maxMessageSize = MessageAssembler::DefaultMaxMessageSize;
    RateBudget m_relayBudget{RelayLimits().burstBytes, RelayLimits().bytesPerSecond, m_pacer.now()};
    LineHistory m_history;
    PresenceLog m_presence;
};
