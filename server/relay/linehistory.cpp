/*
 * Keeps recent public lines within limits of count, bytes and age, and replays to someone who
 * joins those not seen yet, behind a lead line. record() gives each new line a rising serial,
 * left() notes the first serial a name will miss, and join() goes back no further than that, or to
 * the oldest line for a name without a leave. Old lines and names are dropped during these calls,
 * not by a timer.
 */
#include "linehistory.h"

#include "relayschedule.h"
#include "servernotice.h"
#include "wireprotocol.h"

using namespace Qt::StringLiterals;

namespace {

QString messages(qsizetype count)
{
    // Russian picks the noun by the last digits, with the teens apart: 21 takes the singular, 22
    // the second form, 12 and 25 the third.
    const qsizetype lastTwo = count % 100;
    const qsizetype last = count % 10;
    QString noun = u"сообщений"_s;
    if (last == 1 && lastTwo != 11)
        noun = u"сообщение"_s;
    else if (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14))
        noun = u"сообщения"_s;
    return QString::number(count) + u' ' + noun;
}

} // namespace

void LineHistory::setLimits(const Limits &limits)
{
    m_limits = limits;
    keepWithinBounds();
}

void LineHistory::record(const RelayedMessage &message, Clock::time_point now)
{
    if (m_limits.count <= 0)
        return;
    // A rest carries its line's header apart; a line begins with its own.
    const QByteArray &start = message.header.isEmpty() ? message.bytes : message.header;
    if (Wire::classify(start) != Wire::Kind::Public)
        return;
    const QByteArray &text = message.bytes;
    // A rest that readers got right behind its line joined it there.
    if (!m_lines.empty() && RelaySchedule::restJoins(message.continues, m_lines.back().id)) {
        // The line takes the rest's id, so that a further rest is matched against the piece added
        // last; its time and serial stay those of its beginning.
        m_lines.back().bytes += text;
        m_lines.back().id = message.id;
        m_bytes += text.size();
    } else {
        QByteArray line = message.header + text;
        m_bytes += line.size();
        m_lines.push_back({std::move(line), now, message.id, m_nextSerial++});
    }
    keepWithinBounds();
    forget(now);
}

void LineHistory::left(const QString &key, Clock::time_point now)
{
    if (m_limits.count <= 0 || m_limits.names <= 0)
        return;
    forget(now);
    // Whoever left before may not have come back yet: what that one missed
    // still counts.
    quint64 firstUnseen = m_nextSerial;
    if (const auto earlier = m_left.find(key); earlier != m_left.end()) {
        firstUnseen = earlier->firstUnseen;
        forgetName(earlier);
    }
    // A repeated leave gets a fresh time and order, so the name counts as the newest when names
    // are dropped.
    const quint64 order = m_nextLeave++;
    m_left.insert(key, {now, firstUnseen, order});
    m_leaveOrder.emplace(order, key);
    keepWithinBounds();
}

QList<QByteArray> LineHistory::join(const QString &key, Clock::time_point now,
                                    const QDateTime &localNow, qint64 maxBytes, QList<quint64> *ids)
{
    forget(now);
    quint64 firstUnseen = 0;
    const auto leave = m_left.constFind(key);
    const bool returning = leave != m_left.cend();
    if (returning)
        firstUnseen = leave->firstUnseen;
    // The newest lines the name has not seen, as many as fit.
    auto first = m_lines.end();
    qint64 bytes = 0;
    // Stops at the first line that does not fit, so the replay has no gaps: with sizes 40, 30 and
    // 50, oldest first, and maxBytes 90, the last two go.
    while (first != m_lines.begin()) {
        const Line &line = *std::prev(first);
        if (line.serial < firstUnseen || bytes + line.bytes.size() > maxBytes)
            break;
        bytes += line.bytes.size();
        --first;
    }
    if (first == m_lines.end())
        return {};
    // Lines are timed on the server's clock, so the wall time comes from the age: 90 s before
    // 12:00:30 is 11:59.
    const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(now - first->at);
    const QDateTime since = localNow.addMSecs(-age.count());
    QList<QByteArray> replay;
    replay.reserve(qsizetype(std::distance(first, m_lines.end())) + 1);
    replay.append(ServerNotice::line(
        leadText(qsizetype(std::distance(first, m_lines.end())), since, localNow, returning),
        localNow.time()));
    // The lead line was never recorded; its 0 keeps the ids in step with the replay.
    if (ids)
        *ids = {0};
    for (auto line = first; line != m_lines.end(); ++line) {
        replay.append(line->bytes);
        if (ids)
            ids->append(line->id);
    }
    return replay;
}

QString LineHistory::leadText(qsizetype count, const QDateTime &since, const QDateTime &localNow,
                              bool returning)
{
    // The day too, when it was not today.
    const QString when =
        since.toString(since.date() == localNow.date() ? u"HH:mm"_s : u"dd.MM.yyyy HH:mm"_s);
    return (returning ? u"Сказанное, пока вас не было: %1 с %2."_s
                      : u"Сказанное до вашего прихода: %1 с %2."_s)
        .arg(messages(count), when);
}

void LineHistory::keepWithinBounds()
{
    while (!m_lines.empty() &&
           (qsizetype(m_lines.size()) > m_limits.count || m_bytes > m_limits.bytes)) {
        m_bytes -= m_lines.front().bytes.size();
        m_lines.pop_front();
    }
    while (!m_leaveOrder.empty() && (m_left.size() > m_limits.names || m_limits.count <= 0))
        forgetName(m_left.find(m_leaveOrder.begin()->second));
}

void LineHistory::forget(Clock::time_point now)
{
    while (!m_lines.empty() && now - m_lines.front().at > m_limits.age) {
        m_bytes -= m_lines.front().bytes.size();
        m_lines.pop_front();
    }
    // Orders rise with each leave, so the first entry is the oldest and the loop may stop early.
    while (!m_leaveOrder.empty()) {
        const auto oldest = m_left.find(m_leaveOrder.begin()->second);
        if (now - oldest->at <= m_limits.age)
            break;
        forgetName(oldest);
    }
}

void LineHistory::forgetName(QHash<QString, Leave>::iterator leave)
{
    // The order is read through the iterator, so this comes before the erase that invalidates it.
    m_leaveOrder.erase(leave->order);
    m_left.erase(leave);
}
