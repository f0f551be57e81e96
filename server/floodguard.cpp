/*
 * Checks a client's lines against its own message and byte budgets and against a server budget
 * that the caller passes in. New lines go through admit(), later bytes through charge() or
 * admitRest(). Refusals from both checks meet in one counter, which a timer turns into a single
 * signal.
 */
#include "floodguard.h"

FloodGuard::FloodGuard(Pacer *pacer, QObject *parent)
    : QObject(parent), m_pacer(pacer),
      m_messages(Limits().burstMessages, Limits().messagesPerSecond, pacer->now()),
      m_bytes(Limits().burstBytes, Limits().bytesPerSecond, pacer->now()),
      m_reportTimer(pacer, [this] {
          // Zeroed before the signal goes out, so that a line dropped while a slot runs counts
          // toward the next report.
          const int count = m_dropped;
          m_dropped = 0;
          emit dropped(count);
      })
{}

void FloodGuard::setLimits(const Limits &limits)
{
    const Pacer::Clock::time_point now = m_pacer->now();
    m_messages = RateBudget(limits.burstMessages, limits.messagesPerSecond, now);
    m_bytes = RateBudget(limits.burstBytes, limits.bytesPerSecond, now);
}

bool FloodGuard::admit(qsizetype size, RateBudget &serverBudget)
{
    const RateBudget::Clock::time_point now = m_pacer->now();
    const auto bytes = double(size);
    // Every budget is asked before any is taken from.
    if (m_messages.allows(1, now) && m_bytes.allows(bytes, now) &&
        serverBudget.allows(bytes, now)) {
        m_messages.take(1);
        m_bytes.take(bytes);
        serverBudget.take(bytes);
        return true;
    }
    countDropped();
    return false;
}

bool FloodGuard::admitRest(qsizetype size, RateBudget &serverBudget)
{
    const RateBudget::Clock::time_point now = m_pacer->now();
    const auto bytes = double(size);
    if (m_bytes.allows(bytes, now) && serverBudget.allows(bytes, now)) {
        m_bytes.take(bytes);
        serverBudget.take(bytes);
        return true;
    }
    countDropped();
    return false;
}

void FloodGuard::countDropped()
{
    ++m_dropped;
    // A running timer is left alone: restarting it at each drop would put the report off for as
    // long as a flood lasts. Drops at 0, 100 and 400 ms give one dropped(3) at about 500 ms.
    if (!m_reportTimer.isActive())
        m_reportTimer.start(ReportDelay);
}

void FloodGuard::charge(qsizetype size, RateBudget &serverBudget)
{
    const RateBudget::Clock::time_point now = m_pacer->now();
    const auto bytes = double(size);
    m_bytes.allows(bytes, now); // brings it up to now
    serverBudget.allows(bytes, now);
    m_bytes.take(bytes);
    serverBudget.take(bytes);
}
