#pragma once

#include "pacer.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <deque>

QT_BEGIN_NAMESPACE
class QTcpSocket;
QT_END_NAMESPACE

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
    void enqueue(const QByteArray &message);

    qsizetype pendingMessages() const { return qsizetype(m_pending.size()); }
    // What has not reached the system yet: queued messages plus the socket's buffer.
    qint64 unsentBytes() const;

private:
    void writeNext();
    Pacer *pacer();

    QTcpSocket *m_socket;
    std::deque<QByteArray> m_pending;
    qint64 m_pendingBytes = 0;
    std::chrono::milliseconds m_spacing{5};
    Pacer::Clock::time_point m_nextWriteAt;
    bool m_waitingForPacer = false;
    QPointer<Pacer> m_pacer;
};
