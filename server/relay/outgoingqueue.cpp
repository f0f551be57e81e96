#include "outgoingqueue.h"

#include "servernotice.h"
#include "tcpstate.h"

#include "serversocket.h"

#include <algorithm>

OutgoingQueue::OutgoingQueue(ServerSocket *socket, Pacer *pacer, QObject *parent)
    : QObject(parent), m_socket(socket), m_pacer(pacer), m_wake(pacer, [this] { run(); })
{
    connect(m_socket, &ServerSocket::bytesWritten, this, &OutgoingQueue::run);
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
    run();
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
    run();
}

void OutgoingQueue::enqueue(std::shared_ptr<const RelayedMessage> message)
{
    // A late rest of a line still waiting in the replay goes behind it.
    if (message->continues != 0 && m_replayIds.contains(message->continues))
        return queueBehindReplay(std::move(message));
    const TimePoint now = m_pacer->now();
    m_pendingBytes += message->size() + message->header.size();
    if (message->complete) {
        m_live.push_back(Entry{std::move(message), now});
    } else {
        m_openBytesWaiting += message->size();
        m_open.append(Entry{std::move(message), now});
    }
    run();
}

void OutgoingQueue::enqueueBacklog(const QList<QByteArray> &lines, const QList<quint64> &ids)
{
    const TimePoint now = m_pacer->now();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        m_pendingBytes += line.size();
        auto message = RelayedMessage::whole(line);
        message->id = ids.value(i);
        if (message->id != 0)
            m_replayIds.insert(message->id);
        Entry entry{std::move(message), now};
        entry.isReplay = true;
        m_replay.push_back(std::move(entry));
    }
    run();
}

void OutgoingQueue::enqueueBehindBacklog(std::shared_ptr<const RelayedMessage> rest)
{
    if (m_replay.empty())
        return enqueue(std::move(rest));
    queueBehindReplay(std::move(rest));
}

void OutgoingQueue::queueBehindReplay(std::shared_ptr<const RelayedMessage> rest)
{
    m_pendingBytes += rest->size() + rest->header.size();
    if (!rest->complete)
        m_openInReplay.append(rest.get());
    // A late rest of it follows it there.
    m_replayIds.insert(rest->id);
    Entry entry{std::move(rest), m_pacer->now()};
    entry.isReplay = true;
    m_replay.push_back(std::move(entry));
    run();
}

void OutgoingQueue::grew(const RelayedMessage *message, qint64 bytes)
{
    m_pendingBytes += bytes;
    // The head's new bytes are seen from the head itself; a rest in the
    // replay writes all it has when its turn comes.
    if ((m_head && m_head->message.get() == message) || m_openInReplay.contains(message))
        return run();
    RelaySchedule::ReaderState before;
    before.hasHead = m_head.has_value();
    before.openBytesWaiting = m_openBytesWaiting;
    before.openLines = m_open.size();
    m_openBytesWaiting += bytes;
    if (RelaySchedule::moreOpenBytesMatter(before, bytes))
        run();
}

void OutgoingQueue::ended(const RelayedMessage *message)
{
    m_openInReplay.removeOne(message);
    if (!m_head || m_head->message.get() != message) {
        // Lines end soon after they come: looked for from the back.
        for (qsizetype i = m_open.size() - 1; i >= 0; --i) {
            if (m_open[i].message.get() != message)
                continue;
            Entry entry = m_open.takeAt(i);
            m_openBytesWaiting -= entry.waiting();
            if (entry.hasSomethingToWrite()) {
                entry.queuedAt = m_pacer->now();
                m_live.push_back(std::move(entry));
            } else {
                m_pendingBytes -= entry.message->lineHeader.size();
            }
            break;
        }
    }
    run();
}

void OutgoingQueue::discardPending()
{
    m_head.reset();
    m_live.clear();
    m_replay.clear();
    m_open.clear();
    m_openInReplay.clear();
    m_replayIds.clear();
    m_openBytesWaiting = 0;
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

qsizetype OutgoingQueue::pendingMessages() const
{
    qsizetype count = m_live.size() + m_replay.size() + m_open.size() + (m_head ? 1 : 0) +
                      (m_presenceFrom ? 1 : 0);
    for (const State &state : m_states)
        count += state.message ? 1 : 0;
    return count;
}

qint64 OutgoingQueue::unsentBytes() const
{
    return m_pendingBytes + m_socket->bytesToWrite();
}

void OutgoingQueue::waitUntil(TimePoint time)
{
    // A wake-up as early is on its way already; a later one is superseded
    // (news may come in while a list waits for its turn).
    if (m_wake.isActive() && m_wake.dueTime() <= time)
        return;
    m_wake.start(time);
}

std::optional<OutgoingQueue::TimePoint> OutgoingQueue::stateAt(Coalesce kind) const
{
    if (!hasUnsent(kind) || (kind == Coalesce::Presence && replayOut()))
        return std::nullopt;
    const State &state = m_states[size_t(kind)];
    return std::max(state.readyAt, state.queuedAt);
}

RelaySchedule::ReaderState OutgoingQueue::readerState(TimePoint now)
{
    RelaySchedule::ReaderState state;
    state.socketBusy = m_socket->bytesToWrite() > 0;
    if (state.socketBusy)
        return state;
    state.nextMessageAt = m_nextWriteAt;
    if (m_head) {
        const RelayedMessage &head = *m_head->message;
        state.hasHead = true;
        state.headHasUnwritten = m_head->from < head.size();
        state.headComplete = head.complete;
        state.headSince = m_headSince;
        // A line, begun whole for this client, not a rest.
        if (!m_head->isCut && head.header.isEmpty())
            state.headWholeUntil = m_head->queuedAt + RelaySchedule::WholeLineWindow;
    }
    for (size_t kind = 0; kind < KindCount; ++kind) {
        if (const std::optional<TimePoint> at = stateAt(Coalesce(kind)))
            state.stateAt = state.stateAt ? std::min(*state.stateAt, *at) : *at;
    }
    if (!m_live.empty())
        state.liveReadySince = m_live.front().queuedAt;
    state.replayWaits = !m_replay.empty();
    state.openBytesWaiting = m_openBytesWaiting;
    state.openLines = m_open.size();
    // The first queued came first, or is the rest of one that did.
    if (m_openBytesWaiting > 0 && !m_open.isEmpty())
        state.openWaitingSince = m_open.front().queuedAt;
    // Its tail and the next message's start would arrive in one read: the
    // spacing counts from when the client has it all.
    const bool mayBegin =
        state.stateAt || state.liveReadySince || state.replayWaits || state.openBytesWaiting > 0;
    const bool longInFlight = m_longMessageInSystem || (m_head && m_headWritten >= LongMessage);
    if (longInFlight && mayBegin && !state.headHasUnwritten && !state.headComplete) {
        if (TcpState::unacknowledgedBytes(m_socket->descriptor()) > 0)
            state.nextMessageAt = std::max(m_nextWriteAt, now + m_spacing);
        else
            m_longMessageInSystem = false;
    }
    return state;
}

void OutgoingQueue::run()
{
    // A step may set off another run (a write that fails closes the
    // socket): it is taken up by the loop below instead.
    if (m_running) {
        m_runAgain = true;
        return;
    }
    if (!m_socket->isConnected()) {
        discardPending();
        return;
    }
    m_running = true;
    using Action = RelaySchedule::ReaderStep::Action;
    for (bool more = true; more;) {
        m_runAgain = false;
        const TimePoint now = m_pacer->now();
        const RelaySchedule::ReaderStep step = RelaySchedule::nextStep(readerState(now), now);
        switch (step.action) {
        case Action::Idle:
            m_wake.stop();
            more = m_runAgain;
            break;
        case Action::WaitUntil:
            waitUntil(step.at);
            more = m_runAgain;
            break;
        case Action::GoOn:
            goOn(now);
            break;
        case Action::Cut:
            cutHead(now);
            break;
        case Action::WriteState:
            writeState(now);
            break;
        case Action::StartLive:
            start(m_live.takeFirst(), now);
            break;
        case Action::StartReplay:
            start(m_replay.takeFirst(), now);
            break;
        case Action::StartOpen:
            startOpen(now);
            break;
        }
        if (!m_socket->isConnected()) {
            discardPending();
            break;
        }
    }
    m_running = false;
}

void OutgoingQueue::writeState(TimePoint now)
{
    for (size_t kind = 0; kind < KindCount; ++kind) {
        const std::optional<TimePoint> at = stateAt(Coalesce(kind));
        if (!at || now < *at)
            continue;
        const QByteArray message = takeUnsent(Coalesce(kind));
        const auto share =
            std::chrono::microseconds(message.size() * 1000000 / StateBytesPerSecond);
        // Lines on who came are short, so their share of the bytes would let
        // one go at every spacing during a storm: they wait a while instead
        // and gather what happens meanwhile.
        const Pacer::Clock::duration least = Coalesce(kind) == Coalesce::Presence
                                                 ? Pacer::Clock::duration(PresenceInterval)
                                                 : Pacer::Clock::duration(m_spacing);
        m_states[kind].readyAt = now + std::max<Pacer::Clock::duration>(share, least);
        m_lastComplete = 0;
        m_longMessageInSystem = message.size() >= LongMessage;
        write(message, now);
        return;
    }
}

void OutgoingQueue::startOpen(TimePoint now)
{
    // The first with bytes waiting; the rest of a cut line that ended with
    // nothing more is dropped on the way.
    for (qsizetype i = 0; i < m_open.size(); ++i) {
        if (m_open[i].waiting() <= 0)
            continue;
        Entry entry = m_open.takeAt(i);
        m_openBytesWaiting -= entry.waiting();
        start(std::move(entry), now);
        return;
    }
    // Never so, as the count follows every change; were it so, the next
    // step would ask for this again and again.
    m_openBytesWaiting = 0;
}

void OutgoingQueue::start(Entry entry, TimePoint now)
{
    if (entry.isReplay)
        m_replayIds.remove(entry.message->id);
    // An open rest that waited at the replay's end is live from here on: it
    // holds nothing back as a replay would.
    if (entry.isReplay && !entry.message->complete) {
        m_openInReplay.removeOne(entry.message.get());
        entry.isReplay = false;
    }
    m_head = std::move(entry);
    m_headWritten = 0;
    m_headSince = now;
    const RelayedMessage &head = *m_head->message;
    const QByteArray &header = m_head->isCut ? head.lineHeader : head.header;
    const bool joins = !m_head->isCut && RelaySchedule::restJoins(head.continues, m_lastComplete);
    m_lastComplete = 0;
    if (header.isEmpty())
        return;
    m_pendingBytes -= header.size();
    // Nothing came between: the client joins the rest to the line.
    if (joins)
        return;
    m_headWritten += header.size();
    write(header, now);
}

void OutgoingQueue::goOn(TimePoint now)
{
    const RelayedMessage &head = *m_head->message;
    m_lastComplete = 0;
    if (m_head->from < head.size()) {
        const qint64 count = head.size() - m_head->from;
        // Whole, the buffer is shared with the socket, which lets go of it
        // once it has been sent; a message that grows meanwhile is copied
        // only when some socket still holds it.
        write(m_head->from == 0 ? head.bytes : head.bytes.sliced(m_head->from), now);
        m_pendingBytes -= count;
        m_headWritten += count;
        m_head->from = head.size();
    }
    // Finished once the socket has let go of it: then the client has it whole.
    if (!head.complete || m_socket->bytesToWrite() > 0)
        return;
    m_lastComplete = head.id;
    m_longMessageInSystem = m_headWritten >= LongMessage;
    m_head.reset();
}

void OutgoingQueue::cutHead(TimePoint now)
{
    Entry rest = std::move(*m_head);
    m_head.reset();
    m_lastComplete = 0;
    m_longMessageInSystem = m_headWritten >= LongMessage;
    rest.isCut = true;
    rest.queuedAt = now;
    m_pendingBytes += rest.message->lineHeader.size();
    m_open.append(std::move(rest));
}

void OutgoingQueue::write(const QByteArray &bytes, TimePoint now)
{
    m_nextWriteAt = now + m_spacing;
    // Nothing is waiting in the socket (see above), so this keeps the order.
    m_socket->write(bytes);
}
