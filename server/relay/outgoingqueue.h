#pragma once

#include "pacer.h"
#include "presencelog.h"
#include "relayedmessage.h"
#include "relayschedule.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <array>
#include <chrono>
#include <memory>
#include <optional>

class ServerSocket;

// Kinds of message that describe state rather than news. A queue holds at most
// one unsent message of each, and a newer one takes the older one's place, so
// that a crowd joining at once costs each client a few lists, not one per join.
// They go out ahead of the news, but to each client at most StateBytesPerSecond
// of each kind (and never faster than the spacing): while the state keeps
// changing, the client gets it now and then, and the last change promptly.
enum class Coalesce {
    None,     // news: every message is delivered, in order
    UserList, // the list of users online
    // The server's lines on who came and went (presenceAdded()): the texts
    // not told yet make one line when it goes, so that nothing is lost but
    // many joins at once make one line ("fox joins. owl joins.").
    Presence,
};

// Messages waiting for one client. The protocol has no framing, so each message
// goes out in writes of its own, and the next one only after the previous has
// left the socket and the spacing has passed: the client then reads them one
// by one. An open line goes out as its bytes come, and joins at the client
// while nothing else is written meanwhile. What to do next is decided in one
// place (RelaySchedule::nextStep(), where the words used here are defined);
// this class keeps the state that decision reads and carries its steps out.
// The spacing is kept on the clock of a Pacer shared by every queue of a
// server. Messages are kept as given: a message sent to many clients is one
// shared buffer, not a copy per client, and a byte added to an open line costs
// each queue a few words, not a look at everything it holds.
class OutgoingQueue : public QObject
{
    Q_OBJECT

public:
    // A list of 2,000 users (12 KB) then goes at most every 0.4 s, one of 30
    // at the spacing.
    static constexpr qint64 StateBytesPerSecond = 32 * 1024;
    // The least time between two lines on who came or went to one client.
    static constexpr std::chrono::milliseconds PresenceInterval{250};
    // A message this long may still be on its way when the socket has taken
    // it all; the next one waits until the client's system has received it.
    static constexpr qsizetype LongMessage = 8 * 1024;
    // The longest anything ready waits for open lines.
    static constexpr std::chrono::milliseconds MaxWaitBehindOpenLine =
        RelaySchedule::MaxWaitBehindOpenLine;
    static constexpr std::chrono::milliseconds OpenLineTurn = RelaySchedule::OpenLineTurn;

    OutgoingQueue(ServerSocket *socket, Pacer *pacer, QObject *parent = nullptr);

    void setSpacing(std::chrono::milliseconds spacing) { m_spacing = spacing; }
    // A message of a kind other than Presence.
    void enqueue(const QByteArray &message, Coalesce kind = Coalesce::None);
    // Where the texts on who came and went are kept, and who this client is
    // in them (PresenceLog); before the first presenceAdded().
    void setPresenceLog(const PresenceLog *log, const void *self)
    {
        m_presenceLog = log;
        m_presenceSelf = self;
    }
    // A text of `bytes` for this client was added to the log last: told
    // in the next line on comings and goings.
    void presenceAdded(qint64 bytes);
    // Where the texts not told yet begin in the log; none when all were told.
    std::optional<PresenceLog::Serial> presenceFrom() const { return m_presenceFrom; }
    // An open line or rest; grew() and ended() tell what becomes of it.
    void enqueue(std::shared_ptr<const RelayedMessage> message);
    // Queues lines said before the client came, a replay, in order: lines on
    // who came and went wait until it is out, so that nothing of the kind
    // lands among them; a user list may go ahead, being no line, and a live
    // line that has waited RelaySchedule::ReplayHold goes ahead of the rest.
    // `ids`: the relayed lines' ids, where known, so that a late rest joins
    // its line where the replay ends in it.
    void enqueueBacklog(const QList<QByteArray> &lines, const QList<quint64> &ids = {});
    // An open rest of a line that began before the client came: it goes as
    // the last of the replay, so that the line's bytes keep their order (a
    // live rest would otherwise go ahead of its line, or right beside it as
    // a second message). Without a replay waiting, as enqueue().
    void enqueueBehindBacklog(std::shared_ptr<const RelayedMessage> rest);
    // `bytes` were added to an open message queued here.
    void grew(const RelayedMessage *message, qint64 bytes);
    // An open message queued here is complete: nothing more will be added.
    void ended(const RelayedMessage *message);
    // Forgets every message that has not been handed to the socket yet.
    void discardPending();

    qsizetype pendingMessages() const;
    // What has not reached the system yet: queued messages plus what the socket keeps.
    qint64 unsentBytes() const;

private:
    static constexpr size_t KindCount = size_t(Coalesce::Presence) + 1;
    using TimePoint = Pacer::Clock::time_point;
    // The unsent message of one kind and when the next one may go.
    struct State
    {
        std::optional<QByteArray> message;
        TimePoint readyAt;
        TimePoint queuedAt; // of the unsent message
    };
    // A message waiting, or the rest of a line cut for this client (from
    // byte `from` on, behind the line's header).
    struct Entry
    {
        std::shared_ptr<const RelayedMessage> message;
        TimePoint queuedAt; // when it came, or became complete
        qint64 from = 0;
        bool isCut = false;
        bool isReplay = false;
        qint64 waiting() const { return message->size() - from; }
        // Anything but the rest of a cut line that nothing has been added to.
        bool hasSomethingToWrite() const { return !isCut || from < message->size(); }
    };

    // Carries out steps until one says to wait.
    void run();
    RelaySchedule::ReaderState readerState(TimePoint now);
    // When a state may go, or none waits; Presence not while a replay is out.
    std::optional<TimePoint> stateAt(Coalesce kind) const;
    void queueBehindReplay(std::shared_ptr<const RelayedMessage> rest);
    void start(Entry entry, TimePoint now);
    void startOpen(TimePoint now);
    void goOn(TimePoint now);
    void cutHead(TimePoint now);
    void writeState(TimePoint now);
    bool replayOut() const { return !m_replay.empty() || (m_head && m_head->isReplay); }
    bool hasUnsent(Coalesce kind) const
    {
        return kind == Coalesce::Presence ? m_presenceFrom.has_value()
                                          : m_states[size_t(kind)].message.has_value();
    }
    // The unsent message of a kind, taken out.
    QByteArray takeUnsent(Coalesce kind);
    void waitUntil(TimePoint time);
    // Hands bytes to the socket now; the next message waits for the spacing.
    void write(const QByteArray &bytes, TimePoint now);

    ServerSocket *m_socket;
    Pacer *m_pacer;
    // The message begun, its bytes written so far and since when.
    std::optional<Entry> m_head;
    qint64 m_headWritten = 0;
    TimePoint m_headSince;
    // Complete live lines, oldest first; the replay; open lines (and cut
    // rests) in the order they came. None allocates while empty.
    QList<Entry> m_live;
    QList<Entry> m_replay;
    QList<Entry> m_open;
    // Open rests queued in the replay: what they grow by is not waiting
    // among the open lines.
    QList<const RelayedMessage *> m_openInReplay;
    // The ids of the lines and rests in the replay, which a late rest may
    // continue.
    QSet<quint64> m_replayIds;
    qint64 m_openBytesWaiting = 0; // of m_open
    // The line written last, complete, when nothing has followed it.
    quint64 m_lastComplete = 0;
    std::array<State, KindCount> m_states;
    const PresenceLog *m_presenceLog = nullptr;
    const void *m_presenceSelf = nullptr;
    std::optional<PresenceLog::Serial> m_presenceFrom;
    qint64 m_presenceBytes = 0; // of the texts not told yet
    qint64 m_pendingBytes = 0;
    std::chrono::milliseconds m_spacing{5};
    TimePoint m_nextWriteAt;
    bool m_longMessageInSystem = false;
    bool m_running = false;
    bool m_runAgain = false;
    Pacer::Timer m_wake;
};
