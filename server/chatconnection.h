#pragma once

#include "floodguard.h"
#include "linerelay.h"
#include "messageassembler.h"
#include "outgoingqueue.h"
#include "pacer.h"
#include "presencelog.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class ServerSocket;

// One client of the chat server: its socket, its name once it has given one,
// the messages it is sending and the queue of what it still has to receive.
// Its reads, a bounded amount each turn of the event loop, are cut into
// messages as they arrive (MessageAssembler); the open one counts as complete
// once the client has been quiet for the quiet time (QuietTime: short for a
// line that came in one short read). A line that keeps coming a little at a
// time stays one line however long it takes: the recipients' queues keep it
// from holding anyone up (OutgoingQueue). Its timers run on the server's
// pacer, and its times are the pacer's clock's. A nick reply has a quiet
// time of its own (NickReply).
class ChatConnection : public QObject
{
    Q_OBJECT

public:
    // The most read from the client in one turn of the event loop: one
    // receive call. A client that never lets its socket run dry still leaves
    // the loop to everyone else after this much, and the server never holds
    // more of what it sends than this, the message size limit aside.
    static constexpr qsizetype MaxReadSize = 64 * 1024;

    // Takes ownership of the connected socket.
    ChatConnection(ServerSocket *socket, Pacer *pacer, QObject *parent = nullptr);

    QString peer() const { return m_peer; }
    bool isNamed() const { return m_named; }
    QByteArray name() const { return m_name; }
    // The name as names are compared (NickRules::key).
    const QString &nameKey() const { return m_nameKey; }
    void setName(const QByteArray &name, const QString &key);
    // nameTimedOut() unless the client has given a name within `timeout`.
    void expectNameWithin(std::chrono::milliseconds timeout) { m_nameTimer.start(timeout); }

    void setMessageSpacing(std::chrono::milliseconds spacing);
    void setMaxMessageSize(qsizetype bytes) { m_assembler.setMaxMessageSize(bytes); }
    // The longest quiet time, for a message that comes in several reads.
    void setQuietTime(std::chrono::milliseconds quietTime) { m_quietTime = quietTime; }
    void setOutputLimit(qint64 bytes) { m_outputLimit = bytes; }

    // Queues one message; a client that lets more than the output limit pile
    // up is closed rather than allowed to hold the server's memory. A message
    // of a kind other than Coalesce::None takes the place of, or joins, the
    // unsent one of its kind.
    void send(const QByteArray &message, Coalesce kind = Coalesce::None);
    // Where the server keeps its texts on who came and went; before the
    // first presenceAdded().
    void setPresenceLog(const PresenceLog *log) { m_queue.setPresenceLog(log, this); }
    // A text of `bytes` for this client was added to that log last, for the
    // next line on comings and goings.
    void presenceAdded(qint64 bytes);
    // Where the texts not told yet begin in the log; none when all were told.
    std::optional<PresenceLog::Serial> presenceFrom() const { return m_queue.presenceFrom(); }
    // Queues a message that may still grow; grew() tells of each piece added
    // and ended() of its end.
    void send(std::shared_ptr<const RelayedMessage> message);
    void grew(const RelayedMessage *message, qint64 bytes);
    void ended(const RelayedMessage *message);
    // Queues lines said before the client came, to go out together ahead of
    // anything queued later (OutgoingQueue::enqueueBacklog); the output limit
    // holds for them as for any.
    void sendBacklog(const QList<QByteArray> &lines, const QList<quint64> &ids = {});
    // Queues a rest of a line that began before the client came: behind the
    // lines replayed to it, where that line is (OutgoingQueue::enqueueBehindBacklog).
    void sendBehindBacklog(std::shared_ptr<const RelayedMessage> rest);
    // Sends one last message ahead of anything still queued, then closes
    // once it has been written (or after CloseTimeout, for a peer that does
    // not read). Nothing more is read from or sent to the peer.
    void sendLastAndClose(const QByteArray &message, const QString &reason,
                          const QString &reasonForUsers);
    static constexpr std::chrono::milliseconds CloseTimeout{5000};
    qsizetype backlog() const { return m_queue.pendingMessages(); }
    // What this client may send.
    FloodGuard &floodGuard() { return m_floodGuard; }
    // The lines this client is sending, on their way to others; the server's to use.
    LineRelay &relay() { return m_relay; }
    qint64 unsentBytes() const { return m_queue.unsentBytes(); }
    bool isClosing() const { return m_closing; }
    // Why the server closed the connection; empty when the peer left.
    QString closeReason() const { return m_closeReason; }
    // The same in Russian, for the other users.
    QString closeReasonForUsers() const { return m_closeReasonForUsers; }

signals:
    // What the client's reads hold, in order (MessageAssembler).
    void received(const MessageAssembler::Event &event);
    void nameTimedOut();
    void closed();

private:
    void readMessages();
    void endQuietMessage();
    // Ends the open nick reply once it is whole (NickReply::whenWhole()),
    // and until then keeps the quiet timer running for it.
    void endNickReplyWhenWhole();
    void deliver(const QList<MessageAssembler::Event> &events);
    void closeIfOverLimit();
    void handleDisconnect();

    ServerSocket *m_socket;
    Pacer *m_pacer;
    OutgoingQueue m_queue;
    MessageAssembler m_assembler;
    Pacer::Timer m_quietTimer;
    Pacer::Timer m_nameTimer;
    Pacer::Timer m_closeTimer;
    std::chrono::milliseconds m_quietTime{500};
    Pacer::Clock::time_point m_lastRead; // when the last piece of what is open came
    FloodGuard m_floodGuard;
    LineRelay m_relay;
    QString m_peer;
    QByteArray m_name;
    QString m_nameKey;
    bool m_named = false;
    bool m_closing = false;
    bool m_closedEmitted = false;
    qint64 m_outputLimit = 1024 * 1024;
    QString m_closeReason;
    QString m_closeReasonForUsers;
};
