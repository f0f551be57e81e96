#include "outgoingqueue.h"

#include "tcpstate.h"
#include "wireprotocol.h"

#include "serversocket.h"

#include <algorithm>

OutgoingQueue::OutgoingQueue(ServerSocket *socket, Pacer *pacer, QObject *parent)
    : QObject(parent), m_socket(socket), m_wake(pacer, [this] { writeNext(); })
{
    connect(m_socket, &ServerSocket::bytesWritten, this, &OutgoingQueue::writeNext);
}

void OutgoingQueue::enqueue(const QByteArray &message, Coalesce kind)
{
    if (kind == Coalesce::None)
        return enqueue(RelayedMessage::whole(message));
    if (std::optional<QByteArray> &unsent = m_states[size_t(kind)].message;
        unsent && kind == Coalesce::Presence) {
        // One line for every change not yet told: the older text, then the
        // newer one's text behind its header.
        const Wire::Header header = Wire::matchHeader(message, 0);
        const qsizetype textStart = header.match == Wire::Header::Match::Complete ? header.end : 0;
        const QByteArray more = ' ' + message.sliced(textStart);
        unsent->append(more);
        m_pendingBytes += more.size();
    } else {
        // Takes the older one's place: the state it described is gone.
        if (unsent)
            m_pendingBytes -= unsent->size();
        unsent = message;
        m_pendingBytes += message.size();
    }
    writeNext();
}

void OutgoingQueue::enqueue(std::shared_ptr<const RelayedMessage> message)
{
    m_pendingBytes += message->size + message->header.size();
    m_pending.append(std::move(message));
    writeNext();
}

void OutgoingQueue::enqueueBacklog(const QList<QByteArray> &lines)
{
    for (const QByteArray &line : lines) {
        m_backlogEnd = RelayedMessage::whole(line);
        m_pendingBytes += line.size();
        m_pending.append(m_backlogEnd);
    }
    writeNext();
}

void OutgoingQueue::grew(qint64 bytes)
{
    m_pendingBytes += bytes;
    writeNext();
}

void OutgoingQueue::discardPending()
{
    m_pending.clear();
    m_backlogEnd.reset();
    m_headStarted = false;
    for (State &state : m_states)
        state.message.reset();
    m_pendingBytes = 0;
}

bool OutgoingQueue::hasPending() const
{
    return !m_pending.empty() ||
           std::any_of(m_states.begin(), m_states.end(),
                       [](const State &state) { return state.message.has_value(); });
}

qsizetype OutgoingQueue::pendingMessages() const
{
    qsizetype count = qsizetype(m_pending.size());
    for (const State &state : m_states)
        count += state.message ? 1 : 0;
    return count;
}

qint64 OutgoingQueue::unsentBytes() const
{
    return m_pendingBytes + m_socket->bytesToWrite();
}

void OutgoingQueue::waitUntil(Pacer::Clock::time_point time)
{
    // A wake-up as early is on its way already; a later one is superseded
    // (news may come in while a list waits for its turn).
    if (m_wake.isActive() && m_wake.dueTime() <= time)
        return;
    m_wake.start(time);
}

void OutgoingQueue::writeNext()
{
    // What the socket still keeps would be sent together with the next
    // message; bytesWritten() brings us back when it has gone.
    if (m_socket->bytesToWrite() > 0)
        return;
    if (!m_socket->isConnected()) {
        discardPending();
        return;
    }
    const Pacer::Clock::time_point now = Pacer::Clock::now();
    // A message begun goes on as its pieces come and keeps everything else
    // back until it is complete: grew() brings us back.
    if (m_headStarted && !writeHead(now))
        return;
    if (m_longMessageInSystem && hasPending()) {
        // Its tail and the next message's start would arrive in one read:
        // the spacing counts from when the client has it all.
        if (TcpState::unacknowledgedBytes(m_socket->descriptor()) > 0) {
            m_nextWriteAt = now + m_spacing;
            return waitUntil(m_nextWriteAt);
        }
        m_longMessageInSystem = false;
    }
    std::optional<Pacer::Clock::time_point> nextState;
    for (State &state : m_states) {
        if (!state.message)
            continue;
        const bool isPresence = &state == &m_states[size_t(Coalesce::Presence)];
        if (isPresence && m_backlogEnd)
            continue;
        if (now < state.readyAt) {
            nextState = nextState ? std::min(*nextState, state.readyAt) : state.readyAt;
            continue;
        }
        if (now < m_nextWriteAt)
            return waitUntil(m_nextWriteAt);
        const QByteArray message = *std::exchange(state.message, std::nullopt);
        const auto share =
            std::chrono::microseconds(message.size() * 1000000 / StateBytesPerSecond);
        // Lines on who came are short, so their share of the bytes would let
        // one go at every spacing during a storm: they wait a while instead
        // and gather what happens meanwhile.
        const Pacer::Clock::duration least = isPresence ? Pacer::Clock::duration(PresenceInterval)
                                                        : Pacer::Clock::duration(m_spacing);
        state.readyAt = now + std::max<Pacer::Clock::duration>(share, least);
        m_lastLine = 0;
        m_longMessageInSystem = message.size() >= LongMessage;
        m_pendingBytes -= message.size();
        write(message, now);
        // Written whole, as nearly always: the next one is asked for now.
        if (m_socket->bytesToWrite() == 0)
            writeNext();
        return;
    }
    if (m_pending.empty()) {
        if (nextState)
            waitUntil(*nextState);
        return;
    }
    if (now < m_nextWriteAt)
        return waitUntil(m_nextWriteAt);
    startHead(now);
    if (writeHead(now))
        writeNext();
}

void OutgoingQueue::startHead(Pacer::Clock::time_point now)
{
    const RelayedMessage &head = *m_pending.front();
    m_headStarted = true;
    m_headPiece = 0;
    m_headWritten = 0;
    if (head.header.isEmpty())
        return;
    m_pendingBytes -= head.header.size();
    // Nothing came between: the client joins the rest to the line.
    if (head.continues != 0 && head.continues == m_lastLine)
        return;
    m_headWritten += head.header.size();
    write(head.header, now);
}

bool OutgoingQueue::writeHead(Pacer::Clock::time_point now)
{
    const RelayedMessage &head = *m_pending.front();
    m_lastLine = 0;
    while (m_headPiece < head.pieces.size()) {
        if (m_socket->bytesToWrite() > 0)
            return false;
        const QByteArray &piece = head.pieces[m_headPiece++];
        m_pendingBytes -= piece.size();
        m_headWritten += piece.size();
        write(piece, now);
    }
    if (!head.complete || m_socket->bytesToWrite() > 0)
        return false;
    m_lastLine = head.id;
    m_longMessageInSystem = m_headWritten >= LongMessage;
    m_headStarted = false;
    if (m_pending.front() == m_backlogEnd)
        m_backlogEnd.reset();
    m_pending.removeFirst();
    return true;
}

void OutgoingQueue::write(const QByteArray &bytes, Pacer::Clock::time_point now)
{
    m_nextWriteAt = now + m_spacing;
    // Nothing is waiting in the socket (see above), so this keeps the order.
    m_socket->write(bytes);
}
