#include "pacer.h"

Pacer::Pacer(QObject *parent) : QObject(parent), m_timer(this)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &Pacer::runDue);
}

void Pacer::schedule(QObject *context, Clock::time_point due, std::function<void()> callback)
{
    const bool earliest = m_due.empty() || due < m_due.begin()->first;
    m_due.emplace(due, Entry{context, std::move(callback)});
    // Entries after the earliest are picked up when the timer fires for it.
    if (earliest)
        startTimer();
}

void Pacer::runDue()
{
    const Clock::time_point now = Clock::now();
    // Callbacks may schedule again; those entries lie in the future and wait.
    while (!m_due.empty() && m_due.begin()->first <= now) {
        const Entry entry = std::move(m_due.begin()->second);
        m_due.erase(m_due.begin());
        if (entry.context)
            entry.callback();
    }
    if (!m_due.empty())
        startTimer();
}

void Pacer::startTimer()
{
    using namespace std::chrono;
    const Clock::duration wait = m_due.begin()->first - Clock::now();
    // Rounded up: a timer that fires early would find nothing due and spin.
    const auto waitMs = std::max(ceil<milliseconds>(wait), milliseconds(0));
    m_timer.start(waitMs);
}
