#include "outgoingqueue.h"

#include "tcpstate.h"
#include "wireprotocol.h"

#include "serversocket.h"

#include <algorithm>

OutgoingQueue::OutgoingQueue(ServerSocket *socket, QObject *parent)
    : QObject(parent), m_socket(socket)
{
    connect(m_socket, &ServerSocket::bytesWritten, this, &OutgoingQueue::writeNext);
}

void OutgoingQueue::setPacer(Pacer *pacer)
{
    m_pacer = pacer;
}

void OutgoingQueue::enqueue(const QByteArray &message, Coalesce kind)
{
    if (kind == Coalesce::None) {
        m_pending.push_back(message);
    } else if (std::optional<QByteArray> &unsent = m_states[size_t(kind)].message;
               unsent && kind == Coalesce::Presence) {
        // One line for every change not yet told: the older text, then the
        // newer one's text behind its header.
        const Wire::Header header = Wire::matchHeader(message, 0);
        const qsizetype textStart = header.match == Wire::Header::Match::Complete ? header.end : 0;
        const QByteArray more = ' ' + message.sliced(textStart);
        unsent->append(more);
        m_pendingBytes += more.size();
        writeNext();
        return;
    } else {
        // Takes the older one's place: the state it described is gone.
        if (unsent)
            m_pendingBytes -= unsent->size();
        unsent = message;
    }
    m_pendingBytes += message.size();
    writeNext();
}

void OutgoingQueue::discardPending()
{
    m_pending.clear();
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

Pacer *OutgoingQueue::pacer()
{
    if (!m_pacer)
        m_pacer = new Pacer(this);
    return m_pacer;
}

void OutgoingQueue::waitUntil(Pacer::Clock::time_point time)
{
    // A wake-up as early is on its way already; a later one is superseded
    // (news may come in while a list waits for its turn).
    if (m_wakeAt && *m_wakeAt <= time)
        return;
    m_wakeAt = time;
    const quint64 wake = ++m_wakeCount;
    pacer()->schedule(this, time, [this, wake] {
        if (wake != m_wakeCount)
            return;
        m_wakeAt.reset();
        writeNext();
    });
}

void OutgoingQueue::writeNext()
{
    // A message the socket still keeps part of would be sent together
    // with the next one; bytesWritten() brings us back when it has gone.
    if (m_socket->bytesToWrite() > 0)
        return;
    if (!m_socket->isConnected()) {
        m_pending.clear();
        for (State &state : m_states)
            state.message.reset();
        m_pendingBytes = 0;
        return;
    }
    const Pacer::Clock::time_point now = Pacer::Clock::now();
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
        const Pacer::Clock::duration least = &state == &m_states[size_t(Coalesce::Presence)]
                                                 ? Pacer::Clock::duration(PresenceInterval)
                                                 : Pacer::Clock::duration(m_spacing);
        state.readyAt = now + std::max<Pacer::Clock::duration>(share, least);
        return write(message, now);
    }
    if (m_pending.empty()) {
        if (nextState)
            waitUntil(*nextState);
        return;
    }
    if (now < m_nextWriteAt)
        return waitUntil(m_nextWriteAt);
    const QByteArray message = std::move(m_pending.front());
    m_pending.pop_front();
    write(message, now);
}

void OutgoingQueue::write(const QByteArray &message, Pacer::Clock::time_point now)
{
    m_pendingBytes -= message.size();
    m_nextWriteAt = now + m_spacing;
    m_longMessageInSystem = message.size() >= LongMessage;
    // Nothing is waiting in the socket (see above), so this keeps the order.
    m_socket->write(message);
    // Written whole, as nearly always: the next one is asked for now.
    // Otherwise bytesWritten() brings us back.
    if (m_socket->bytesToWrite() == 0)
        writeNext();
}
