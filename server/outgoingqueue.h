#pragma once

#include <QByteArray>
#include <QObject>
#include <QQueue>
#include <QTimer>

#include <chrono>

QT_BEGIN_NAMESPACE
class QTcpSocket;
QT_END_NAMESPACE

// Messages waiting for one client. The protocol has no framing, so each message
// goes out in its own write, and the next one only after the previous has left
// the socket and the spacing has passed: the client then reads them one by one.
class OutgoingQueue : public QObject
{
    Q_OBJECT

public:
    explicit OutgoingQueue(QTcpSocket *socket, QObject *parent = nullptr);

    void setSpacing(std::chrono::milliseconds spacing);
    void enqueue(const QByteArray &message);
    // Forgets every message that has not been handed to the socket yet.
    void discardPending();

    qsizetype pendingMessages() const { return m_pending.size(); }
    // What has not reached the system yet: queued messages plus the socket's buffer.
    qint64 unsentBytes() const;

private:
    void writeNext();

    QTcpSocket *m_socket;
    QQueue<QByteArray> m_pending;
    qint64 m_pendingBytes = 0;
    // Runs while the last write is younger than the spacing.
    QTimer m_spacingTimer;
};
