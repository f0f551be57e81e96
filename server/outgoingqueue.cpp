#include "outgoingqueue.h"

#include "servernotice.h"
#include "tcpstate.h"

#include "serversocket.h"

#include <algorithm>

OutgoingQueue::OutgoingQueue(ServerSocket *socket, Pacer *pacer, QObject *parent)
    : QObject(parent), m_socket(socket), m_pacer(pacer), m_wake(pacer, [this] { writeNext(); })
{
    connect(m_socket, &ServerSocket::bytesWritten, this, &OutgoingQueue::writeNext);
}

void OutgoingQueue::enqueue(const QByteArray &message, Coalesce kind)
{
    if (kind == Coalesce::None)
        return enqueue(RelayedMessage::whole(message));
    State &state = m_states[size_t(kind)];
    // Takes the older one's place: the state it described is gone.
    if (state.message)
        m_pendingBytes -= state.message->size();
    else
        state.queuedAt = m_pacer->now();
    state.message = message;
    m_pendingBytes += message.size();
    writeNext();
}

void OutgoingQueue::presenceAdded(qint64 bytes)
{
    // Told in one line with every change not told yet, made when it goes.
    if (!m_presenceLog)
        return;
    if (!m_presenceFrom) {
        m_presenceFrom = m_presenceLog->end() - 1;
        m_states[size_t(Coalesce::Presence)].queuedAt = m_pacer->now();
    }
    // The blank before it included.
    m_presenceBytes += bytes + 1;
    m_pendingBytes += bytes + 1;
    writeNext();
}

void OutgoingQueue::enqueue(std::shared_ptr<const RelayedMessage> message)
{
    m_pendingBytes += message->size() + message->header.size();
    m_pending.append(Entry{std::move(message), m_pacer->now()});
    writeNext();
}

void OutgoingQueue::enqueueBacklog(const QList<QByteArray> &lines)
{
    for (const QByteArray &line : lines) {
        m_backlogEnd = RelayedMessage::whole(line);
        m_pendingBytes += line.size();
        m_pending.append(Entry{m_backlogEnd, m_pacer->now()});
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
    m_presenceFrom.reset();
    m_presenceBytes = 0;
    m_pendingBytes = 0;
}

QByteArray OutgoingQueue::takeUnsent(Coalesce kind)
{
    if (kind == Coalesce::Presence) {
        m_pendingBytes -= std::exchange(m_presenceBytes, 0);
        const PresenceLog::Serial from = *std::exchange(m_presenceFrom, std::nullopt);
        return ServerNotice::encodedLine(m_presenceLog->textsFor(from, m_presenceSelf));
    }
    QByteArray message = *std::exchange(m_states[size_t(kind)].message, std::nullopt);
    m_pendingBytes -= message.size();
    return message;
}

bool OutgoingQueue::hasPending() const
{
    return !m_pending.empty() || hasUnsentState();
}

qsizetype OutgoingQueue::pendingMessages() const
{
    qsizetype count = qsizetype(m_pending.size()) + (m_presenceFrom ? 1 : 0);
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

void OutgoingQueue::waitForState(std::optional<Pacer::Clock::time_point> readyAt)
{
    // Nothing else is waiting for a time: a wake-up set for what has gone
    // since would only turn the event loop, which costs a poll of every
    // connection.
    if (readyAt)
        waitUntil(*readyAt);
    else
        m_wake.stop();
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
    const Pacer::Clock::time_point now = m_pacer->now();
    // A message begun goes on as its bytes come and keeps everything else
    // back until it is complete (grew() brings us back), or until what
    // waits behind it has waited long enough (headMayHoldUntil()).
    if (m_headStarted && !writeHead(now)) {
        if (m_socket->bytesToWrite() > 0)
            return;
        const std::optional<Pacer::Clock::time_point> until = headMayHoldUntil();
        if (!until)
            return m_wake.stop();
        if (now < *until)
            return waitUntil(*until);
        cutHead(now);
    }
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
    for (size_t kind = 0; kind < KindCount; ++kind) {
        State &state = m_states[kind];
        if (!hasUnsent(Coalesce(kind)))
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
        const QByteArray message = takeUnsent(Coalesce(kind));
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
        write(message, now);
        // Written whole, as nearly always: the next one is asked for now.
        if (m_socket->bytesToWrite() == 0)
            writeNext();
        return;
    }
    if (m_pending.empty())
        return waitForState(nextState);
    if (now < m_nextWriteAt)
        return waitUntil(m_nextWriteAt);
    if (!startHead(now))
        return waitForState(nextState);
    // Written whole, or cut at once because others wait: on to the next.
    if (writeHead(now) || (m_socket->bytesToWrite() == 0 && headMayHoldUntil()))
        writeNext();
}

std::optional<Pacer::Clock::time_point> OutgoingQueue::headMayHoldUntil() const
{
    if (m_pending.size() <= 1 && !hasUnsentState())
        return std::nullopt;
    std::optional<Pacer::Clock::time_point> oldestReady;
    const auto readySince = [&oldestReady](Pacer::Clock::time_point since) {
        oldestReady = oldestReady ? std::min(*oldestReady, since) : since;
    };
    bool openWaits = false;
    for (qsizetype i = 1; i < m_pending.size(); ++i) {
        const Entry &entry = m_pending[i];
        if (!hasSomethingToWrite(entry))
            continue;
        if (entry.message->complete)
            readySince(entry.queuedAt);
        else
            openWaits = true;
    }
    for (size_t kind = 0; kind < KindCount; ++kind) {
        if (hasUnsent(Coalesce(kind)))
            readySince(m_states[kind].queuedAt);
    }
    // What is ready waits while the head's bytes keep coming, as those of
    // one send do, and not past the bound however they come.
    if (oldestReady)
        return std::min(*oldestReady + MaxWaitBehindOpenLine, m_headWroteAt + MaxPauseInOpenLine);
    // Lines still arriving take turns.
    if (openWaits)
        return m_headSince + OpenLineTurn;
    return std::nullopt;
}

bool OutgoingQueue::hasSomethingToWrite(const Entry &entry)
{
    return !entry.isCut || entry.firstByte < entry.message->size();
}

void OutgoingQueue::cutHead(Pacer::Clock::time_point now)
{
    Entry rest = m_pending.takeFirst();
    m_headStarted = false;
    m_lastLine = 0;
    rest.firstByte = m_headOffset;
    rest.isCut = true;
    rest.queuedAt = now;
    m_pendingBytes += rest.message->lineHeader.size();
    m_pending.append(std::move(rest));
}

bool OutgoingQueue::startHead(Pacer::Clock::time_point now)
{
    // The first line that is complete goes first: an open line begun for
    // this client would hold the others, and one cut for them again and
    // again would reach the client in as many pieces. An open one goes when
    // nothing complete waits. The rest of a line cut for this client waits
    // until more of it comes, and is dropped when the line ended with nothing
    // more. A client's next line never begins before its last one ends, so
    // nothing of one sender's overtakes another of its.
    qsizetype firstOpen = -1;
    qsizetype pick = -1;
    for (qsizetype i = 0; i < m_pending.size(); ++i) {
        const Entry &entry = m_pending[i];
        if (!hasSomethingToWrite(entry)) {
            if (entry.message->complete) {
                m_pendingBytes -= entry.message->lineHeader.size();
                m_pending.removeAt(i--);
            }
            continue;
        }
        if (entry.message->complete) {
            pick = i;
            break;
        }
        if (firstOpen < 0)
            firstOpen = i;
    }
    if (pick < 0)
        pick = firstOpen;
    if (pick < 0)
        return false;
    if (pick > 0)
        m_pending.move(pick, 0);
    const Entry &entry = m_pending.front();
    const RelayedMessage &head = *entry.message;
    m_headStarted = true;
    m_headOffset = entry.firstByte;
    m_headWritten = 0;
    m_headSince = now;
    m_headWroteAt = now;
    const QByteArray &header = entry.isCut ? head.lineHeader : head.header;
    if (header.isEmpty())
        return true;
    m_pendingBytes -= header.size();
    // Nothing came between: the client joins the rest to the line.
    if (!entry.isCut && head.continues != 0 && head.continues == m_lastLine)
        return true;
    m_headWritten += header.size();
    write(header, now);
    return true;
}

bool OutgoingQueue::writeHead(Pacer::Clock::time_point now)
{
    const RelayedMessage &head = *m_pending.front().message;
    m_lastLine = 0;
    if (m_headOffset < head.size()) {
        if (m_socket->bytesToWrite() > 0)
            return false;
        const qint64 count = head.size() - m_headOffset;
        // Whole, the buffer is shared with the socket, which lets go of it
        // once it has been sent; a message that grows meanwhile is copied
        // only when some socket still holds it.
        write(m_headOffset == 0 ? head.bytes : head.bytes.sliced(m_headOffset), now);
        m_pendingBytes -= count;
        m_headWritten += count;
        m_headOffset = head.size();
        m_headWroteAt = now;
    }
    if (!head.complete || m_socket->bytesToWrite() > 0)
        return false;
    m_lastLine = head.id;
    m_longMessageInSystem = m_headWritten >= LongMessage;
    m_headStarted = false;
    if (m_pending.front().message == m_backlogEnd)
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
