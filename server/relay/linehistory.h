#pragma once

#include "relayedmessage.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <chrono>
#include <deque>
#include <map>

// The public lines the server has relayed, kept for whoever joins later. A
// line is kept as its readers got it: the pieces it went out in make one line,
// a late rest that joined it stays joined, one that went out on its own
// (behind the line's header) is a line of its own. Private lines and the
// server's own lines never come here. Everything is in memory, bounded by
// count, age and bytes; nothing outlives the process.
//
// A name that leaves is remembered (by its key, NickRules::key) with when it
// left, so that coming back under it brings only what was said meanwhile.
// Nobody can tell a name's owner from someone else who takes it, or a
// look-alike of it, while the owner is away: so the first leave counts until
// the name is forgotten, and whoever comes back under it gets every line said
// since any holder of it left, even when others held it meanwhile. A line may
// come twice that way, none is missed. Those memories are bounded by count
// and by age since the name last left; a name forgotten, or never seen
// leaving, is a newcomer and gets every line kept, which holds all it missed
// as well.
//
// Time is what the caller says it is: a steady clock for ages, the local time
// of day for the line that leads a replay.
class LineHistory
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int DefaultCount = 50;
    static constexpr std::chrono::minutes DefaultAge{240};
    // One line of the greatest size a client may send, or some thousands of
    // ordinary ones: a few long pastes cannot make the store large, and a
    // replay stays at a quarter of the default slow-reader bound.
    static constexpr qint64 DefaultBytes = 256 * 1024;
    // Names that left: a full server emptying at once is remembered whole.
    static constexpr int DefaultNames = 1000;

    struct Limits
    {
        int count = DefaultCount; // 0 keeps nothing
        std::chrono::minutes age = DefaultAge;
        qint64 bytes = DefaultBytes;
        int names = DefaultNames;
    };

    // Applies to what is kept already too.
    void setLimits(const Limits &limits);
    const Limits &limits() const { return m_limits; }

    // A line whose relaying is complete; only a public one is kept.
    void record(const RelayedMessage &message, Clock::time_point now);
    // The name with this key has left; what it missed counts from an
    // earlier leave of it that is still remembered.
    void left(const QString &key, Clock::time_point now);
    // What a connection that joins under `key` gets before anything else: a
    // server line saying how many lines follow and since when, then those
    // lines, oldest first, at most `maxBytes` of the newest of them; nothing
    // when there is nothing to replay. The name's leave is still remembered:
    // whoever held the name before may come back later. `ids`, when given,
    // gets each line's relayed id (0 for the leading line), so that a late
    // rest of the last one can join it at the newcomer.
    QList<QByteArray> join(const QString &key, Clock::time_point now, const QDateTime &localNow,
                           qint64 maxBytes, QList<quint64> *ids = nullptr);

    // The leading line's text, for `count` lines since `since`, to a name
    // that was here before (`returning`) or not.
    static QString leadText(qsizetype count, const QDateTime &since, const QDateTime &localNow,
                            bool returning);

    qsizetype lineCount() const { return qsizetype(m_lines.size()); }
    qint64 byteCount() const { return m_bytes; }
    qsizetype rememberedNames() const { return m_left.size(); }

private:
    struct Line
    {
        QByteArray bytes;
        Clock::time_point at;
        quint64 id;     // the relayed line's, so that a late rest can join it
        quint64 serial; // the order kept in
    };
    struct Leave
    {
        Clock::time_point at; // of the last leave
        quint64 firstUnseen;  // the serial of the first line said after the first
        quint64 order;
    };

    // Drops the oldest lines and names beyond the count and byte bounds.
    void keepWithinBounds();
    // Drops the lines and names older than the age bound.
    void forget(Clock::time_point now);
    void forgetName(QHash<QString, Leave>::iterator leave);

    Limits m_limits;
    std::deque<Line> m_lines;
    qint64 m_bytes = 0;
    quint64 m_nextSerial = 1;
    QHash<QString, Leave> m_left;
    std::map<quint64, QString> m_leaveOrder; // oldest leave first
    quint64 m_nextLeave = 0;
};
