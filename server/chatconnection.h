#pragma once

#include "floodguard.h"
#include "messageassembler.h"
#include "outgoingqueue.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

class ServerSocket;

// One client of the chat server: its socket, its name once it has given one,
// the message it is still sending and the queue of what it still has to
// receive. Its reads are cut into whole messages (MessageAssembler); the last
// one counts as whole once the client has been quiet for the quiet time
// (QuietTime: short for a line that came in one short read).
class ChatConnection : public QObject
{
    Q_OBJECT

public:
    // Takes ownership of the connected socket.
    explicit ChatConnection(ServerSocket *socket, QObject *parent = nullptr);

    QString peer() const { return m_peer; }
    bool isNamed() const { return m_named; }
    QByteArray name() const { return m_name; }
    // The name as names are compared (NickRules::key).
    const QString &nameKey() const { return m_nameKey; }
    void setName(const QByteArray &name);

    void setMessageSpacing(std::chrono::milliseconds spacing);
    void setMaxMessageSize(qsizetype bytes) { m_assembler.setMaxMessageSize(bytes); }
    // Keeps the spacing of this client's messages; shared by the server's clients.
    void setPacer(Pacer *pacer) { m_queue.setPacer(pacer); }
    // The longest quiet time, for a message that comes in several reads.
    void setQuietTime(std::chrono::milliseconds quietTime) { m_quietTime = quietTime; }
    void setOutputLimit(qint64 bytes) { m_outputLimit = bytes; }

    // Queues one message; a client that lets more than the output limit pile
    // up is closed rather than allowed to hold the server's memory. A message
    // of a kind other than Coalesce::None takes the place of, or joins, the
    // unsent one of its kind.
    void send(const QByteArray &message, Coalesce kind = Coalesce::None);
    // Sends one last message ahead of anything still queued, then closes
    // once it has been written (or after CloseTimeout, for a peer that does
    // not read). Nothing more is read from or sent to the peer.
    void sendLastAndClose(const QByteArray &message, const QString &reason,
                          const QString &reasonForUsers);
    static constexpr std::chrono::milliseconds CloseTimeout{5000};
    qsizetype backlog() const { return m_queue.pendingMessages(); }
    // What this client may send.
    FloodGuard &floodGuard() { return m_floodGuard; }
    qint64 unsentBytes() const { return m_queue.unsentBytes(); }
    bool isClosing() const { return m_closing; }
    // Why the server closed the connection; empty when the peer left.
    QString closeReason() const { return m_closeReason; }
    // The same in Russian, for the other users.
    QString closeReasonForUsers() const { return m_closeReasonForUsers; }

signals:
    void messageReceived(const QByteArray &message);
    // A message that grew past the size limit; its start and its size so far.
    void messageTooLong(const QByteArray &start, qsizetype size);
    void closed();

private:
    void readMessages();
    void endQuietMessage();
    void deliver(const QList<MessageAssembler::Message> &messages);
    void handleDisconnect();

    ServerSocket *m_socket;
    OutgoingQueue m_queue;
    MessageAssembler m_assembler;
    QTimer m_quietTimer;
    std::chrono::milliseconds m_quietTime{20};
    FloodGuard m_floodGuard;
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
