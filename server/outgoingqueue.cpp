#include "outgoingqueue.h"

#include <QTcpSocket>

#include <cerrno>
#include <sys/socket.h>

namespace {

// Hands the whole message to the system in one call when it takes it all, as
// it nearly always does. Through QTcpSocket each write would also switch the
// socket's write notifier on and off again and emit bytesWritten(): with a
// crowd that bookkeeping cost more than the write itself. Returns how many
// bytes went; the caller gives the rest, if any, to the QTcpSocket.
qsizetype writeDirectly(const QTcpSocket &socket, const QByteArray &message)
{
    const qintptr descriptor = socket.socketDescriptor();
    if (descriptor < 0)
        return 0;
    ssize_t sent;
    do {
        sent = ::send(int(descriptor), message.constData(), size_t(message.size()),
                      MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    // On an error QTcpSocket tries again, meets the same error and reports it.
    return sent < 0 ? 0 : qsizetype(sent);
}

} // namespace

OutgoingQueue::OutgoingQueue(QTcpSocket *socket, QObject *parent)
    : QObject(parent), m_socket(socket)
{
    m_unsentOfKind.fill(-1);
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this] {
        if (m_socket->bytesToWrite() == 0)
            writeNext();
    });
}

void OutgoingQueue::setPacer(Pacer *pacer)
{
    m_pacer = pacer;
}

void OutgoingQueue::enqueue(const QByteArray &message, Coalesce kind)
{
    if (kind != Coalesce::None) {
        qint64 &unsent = m_unsentOfKind[size_t(kind)];
        if (unsent >= m_taken) {
            // Takes the older one's place: the state it described is gone.
            QByteArray &older = m_pending[size_t(unsent - m_taken)].bytes;
            m_pendingBytes += message.size() - older.size();
            older = message;
            return;
        }
        unsent = m_taken + qint64(m_pending.size());
    }
    m_pending.push_back(Entry{message, kind});
    m_pendingBytes += message.size();
    writeNext();
}

qint64 OutgoingQueue::unsentBytes() const
{
    return m_pendingBytes + m_socket->bytesToWrite();
}

Pacer *OutgoingQueue::pacer()
{
    if (!m_pacer)
        m_pacer = new Pacer(this);
    return m_pacer;
}

void OutgoingQueue::writeNext()
{
    // A message still partly in the socket's buffer would be sent together
    // with the next one; bytesWritten() brings us back when it has gone.
    if (m_pending.empty() || m_waitingForPacer || m_socket->bytesToWrite() > 0)
        return;
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        m_taken += qint64(m_pending.size());
        m_pending.clear();
        m_pendingBytes = 0;
        return;
    }
    const Pacer::Clock::time_point now = Pacer::Clock::now();
    if (now < m_nextWriteAt) {
        m_waitingForPacer = true;
        pacer()->schedule(this, m_nextWriteAt, [this] {
            m_waitingForPacer = false;
            writeNext();
        });
        return;
    }
    const QByteArray message = std::move(m_pending.front().bytes);
    m_pending.pop_front();
    ++m_taken;
    m_pendingBytes -= message.size();
    m_nextWriteAt = now + m_spacing;
    // Nothing is in the socket's buffer (see above), so this keeps the order.
    const qsizetype sent = writeDirectly(*m_socket, message);
    if (sent < message.size()) {
        // The rest goes when the system has room; bytesWritten() follows.
        m_socket->write(message.sliced(sent));
        m_socket->flush();
        return;
    }
    // Written whole: no bytesWritten() will come, so the next one is asked for now.
    writeNext();
}
