#include "outgoingqueue.h"

#include <QTcpSocket>

OutgoingQueue::OutgoingQueue(QTcpSocket *socket, QObject *parent)
    : QObject(parent), m_socket(socket), m_spacingTimer(this)
{
    m_spacingTimer.setSingleShot(true);
    m_spacingTimer.setTimerType(Qt::PreciseTimer);
    m_spacingTimer.setInterval(std::chrono::milliseconds(5));
    connect(&m_spacingTimer, &QTimer::timeout, this, &OutgoingQueue::writeNext);
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this] {
        if (m_socket->bytesToWrite() == 0)
            writeNext();
    });
}

void OutgoingQueue::setSpacing(std::chrono::milliseconds spacing)
{
    m_spacingTimer.setInterval(spacing);
}

void OutgoingQueue::enqueue(const QByteArray &message)
{
    m_pending.enqueue(message);
    m_pendingBytes += message.size();
    writeNext();
}

void OutgoingQueue::discardPending()
{
    m_pending.clear();
    m_pendingBytes = 0;
}

qint64 OutgoingQueue::unsentBytes() const
{
    return m_pendingBytes + m_socket->bytesToWrite();
}

void OutgoingQueue::writeNext()
{
    // A message still partly in the socket's buffer would be sent together
    // with the next one; bytesWritten() brings us back when it has gone.
    if (m_pending.isEmpty() || m_spacingTimer.isActive() || m_socket->bytesToWrite() > 0)
        return;
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        m_pending.clear();
        m_pendingBytes = 0;
        return;
    }
    const QByteArray message = m_pending.dequeue();
    m_pendingBytes -= message.size();
    m_spacingTimer.start();
    m_socket->write(message);
    m_socket->flush();
}
