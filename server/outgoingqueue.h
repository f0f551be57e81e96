#pragma once

#include "pacer.h"
#include "presencelog.h"
#include "relayedmessage.h"

#include <QByteArray>
#include <QList>
#include <QObject>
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
// by one. A message still open goes out as its bytes come, and nothing else
// goes to the client meanwhile, so that the client joins them. What is ready
// to go (a complete line, a state) waits for it only while its bytes keep
// coming (MaxPauseInOpenLine) and never longer than MaxWaitBehindOpenLine;
// other open lines wait for it OpenLineTurn. The open line then ends for this
// client where it stands, and its rest goes to the back of the queue, to go
// out behind the line's header as a line of its own. Complete lines go ahead
// of open ones, so however many lines are open, nothing ready waits for them
// longer than the bound. The spacing is kept by a Pacer shared by every queue
// of a server, on its clock. Messages are kept as given: a message sent to
// many clients is one shared buffer, not a copy per client.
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
    // The longest anything waits for lines that are still arriving: long
    // enough for the pieces of a line that a person sent at once, which come
    // a round trip apart; short enough to go unnoticed in a chat.
    static constexpr std::chrono::milliseconds MaxWaitBehindOpenLine{100};
    // A pause this long in an open line shows that it is not one send whose
    // segments are still coming: what is ready goes ahead now.
    static constexpr std::chrono::milliseconds MaxPauseInOpenLine{20};
    // Lines still arriving take turns: one begun for a client gives way to
    // another after this long. Often enough that each is seen to grow; seldom
    // enough that a crowd of them, each cut again and again, costs a client
    // few messages.
    static constexpr std::chrono::milliseconds OpenLineTurn{1000};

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
    void enqueue(std::shared_ptr<const RelayedMessage> message);
    // Queues lines said before the client came, as news, one after another:
    // lines on who came and went, which otherwise go ahead of the news, wait
    // until they are out, so that nothing lands among them. A user list may
    // still go ahead: it is no line.
    void enqueueBacklog(const QList<QByteArray> &lines);
    // A message queued here has grown by `bytes`, or has become complete (0).
    void grew(qint64 bytes);
    // Forgets every message that has not been handed to the socket yet.
    void discardPending();

    qsizetype pendingMessages() const;
    // What has not reached the system yet: queued messages plus what the socket keeps.
    qint64 unsentBytes() const;

private:
    static constexpr size_t KindCount = size_t(Coalesce::Presence) + 1;
    // The unsent message of one kind and when the next one may go.
    struct State
    {
        std::optional<QByteArray> message;
        Pacer::Clock::time_point readyAt;
        Pacer::Clock::time_point queuedAt; // of the unsent message
    };
    // A message waiting, or the rest of one that was cut for this client
    // (from byte `firstByte` on, behind the line's header).
    struct Entry
    {
        std::shared_ptr<const RelayedMessage> message;
        Pacer::Clock::time_point queuedAt;
        qint64 firstByte = 0;
        bool isCut = false;
    };

    void writeNext();
    // Writes what there is of the message being written; true once it is
    // complete and all written.
    bool writeHead(Pacer::Clock::time_point now);
    // Begins the first pending message that has something to write; a late
    // rest gets its header unless it joins. False when none has.
    bool startHead(Pacer::Clock::time_point now);
    // When what waits behind the open head has waited long enough, if anything does.
    std::optional<Pacer::Clock::time_point> headMayHoldUntil() const;
    // Ends the open head here for this client; its rest goes to the back.
    void cutHead(Pacer::Clock::time_point now);
    // Anything but the rest of a cut line that nothing has been added to.
    static bool hasSomethingToWrite(const Entry &entry);
    bool hasPending() const;
    bool hasUnsent(Coalesce kind) const
    {
        return kind == Coalesce::Presence ? m_presenceFrom.has_value()
                                          : m_states[size_t(kind)].message.has_value();
    }
    // A state or a line on who came and went waits.
    bool hasUnsentState() const
    {
        for (size_t kind = 0; kind < KindCount; ++kind) {
            if (hasUnsent(Coalesce(kind)))
                return true;
        }
        return false;
    }
    // The unsent message of a kind, taken out.
    QByteArray takeUnsent(Coalesce kind);
    void waitUntil(Pacer::Clock::time_point time);
    // Waits for a state that is not ready yet, if any; else for nothing.
    void waitForState(std::optional<Pacer::Clock::time_point> readyAt);
    // Hands bytes to the socket now; the next message waits for the spacing.
    void write(const QByteArray &bytes, Pacer::Clock::time_point now);

    ServerSocket *m_socket;
    Pacer *m_pacer;
    // Allocates nothing while empty, as most queues are.
    QList<Entry> m_pending;
    // The first pending message has been begun: its next byte, how much of
    // it went out, when it began and when its bytes last went.
    bool m_headStarted = false;
    qint64 m_headOffset = 0;
    qint64 m_headWritten = 0;
    Pacer::Clock::time_point m_headSince;
    Pacer::Clock::time_point m_headWroteAt;
    // The client line written last, when nothing has followed it.
    quint64 m_lastLine = 0;
    // The last line of a backlog while it is pending: presence lines wait behind it.
    std::shared_ptr<const RelayedMessage> m_backlogEnd;
    std::array<State, KindCount> m_states;
    const PresenceLog *m_presenceLog = nullptr;
    const void *m_presenceSelf = nullptr;
    std::optional<PresenceLog::Serial> m_presenceFrom;
    qint64 m_presenceBytes = 0; // of the texts not told yet
    qint64 m_pendingBytes = 0;
    std::chrono::milliseconds m_spacing{5};
    Pacer::Clock::time_point m_nextWriteAt;
    bool m_longMessageInSystem = false;
    Pacer::Timer m_wake;
};
