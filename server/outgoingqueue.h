#pragma once

#include "pacer.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <array>
#include <chrono>
#include <deque>

QT_BEGIN_NAMESPACE
class QTcpSocket;
QT_END_NAMESPACE

// Kinds of message that describe state rather than news: a queue holds at most
// one unsent message of each, and a newer one takes the older one's place, so
// that a crowd joining at once costs each client one list, not one per join.
enum class Coalesce {
    None,     // news: every message is delivered
    UserList, // the list of users online
};

// Messages waiting for one client. The protocol has no framing, so each message
// goes out in its own write, and the next one only after the previous has left
// the socket and the spacing has passed: the client then reads them one by one.
// The spacing is kept by a Pacer that can be shared by every queue of a server.
// Messages are kept as given: a message sent to many clients is one shared
// buffer, not a copy per client.
class OutgoingQueue : public QObject
{
    Q_OBJECT

public:
    explicit OutgoingQueue(QTcpSocket *socket, QObject *parent = nullptr);

    // Without one, the queue keeps a pacer of its own.
    void setPacer(Pacer *pacer);
    void setSpacing(std::chrono::milliseconds spacing) { m_spacing = spacing; }
    void enqueue(const QByteArray &message, Coalesce kind = Coalesce::None);

    qsizetype pendingMessages() const { return qsizetype(m_pending.size()); }
    // What has not reached the system yet: queued messages plus the socket's buffer.
    qint64 unsentBytes() const;

private:
    struct Entry
    {
        QByteArray bytes;
        Coalesce kind;
    };
    static constexpr size_t KindCount = size_t(Coalesce::UserList) + 1;

    void writeNext();
    Pacer *pacer();

    QTcpSocket *m_socket;
    std::deque<Entry> m_pending;
    qint64 m_pendingBytes = 0;
    // Entries that have left the queue: the first pending entry's number.
    qint64 m_taken = 0;
    // The number of the unsent entry of each kind; below m_taken when none.
    std::array<qint64, KindCount> m_unsentOfKind{};
    std::chrono::milliseconds m_spacing{5};
    Pacer::Clock::time_point m_nextWriteAt;
    bool m_waitingForPacer = false;
    QPointer<Pacer> m_pacer;
};
