#include "pacer.h"

#include <utility>

Pacer::Timer::Timer(Pacer *pacer, std::function<void()> callback)
    : m_pacer(pacer), m_callback(std::move(callback))
{}

Pacer::Timer::~Timer()
{
    stop();
}

void Pacer::Timer::start(Clock::time_point due)
{
    if (!m_pacer)
        return;
    std::multimap<Clock::time_point, Timer *> &entries = m_pacer->m_due;
    if (m_active) {
        // Moved to its new place without a new allocation.
        auto node = entries.extract(m_entry);
        node.key() = due;
        m_entry = entries.insert(std::move(node));
    } else {
        m_entry = entries.emplace(due, this);
        m_active = true;
    }
    // Entries after the earliest are picked up when the timer fires for it.
    if (m_entry == entries.begin())
        m_pacer->startTimer();
}

void Pacer::Timer::start(std::chrono::milliseconds delay)
{
    if (m_pacer)
        start(m_pacer->now() + delay);
}

void Pacer::Timer::stop()
{
    if (!m_active)
        return;
    m_active = false;
    if (m_pacer)
        m_pacer->m_due.erase(m_entry);
}

Pacer::Pacer(QObject *parent) : Pacer(ServerClock::steady(), parent) {}

Pacer::Pacer(const ServerClock &clock, QObject *parent)
    : QObject(parent), m_clock(clock), m_timer(this)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &Pacer::runDue);
    if (!m_clock.runsByItself())
        connect(&m_clock, &ServerClock::advanced, this, &Pacer::runDue);
}

Pacer::~Pacer()
{
    for (auto &[due, timer] : m_due)
        timer->m_active = false;
}

std::optional<Pacer::Clock::time_point> Pacer::nextDue() const
{
    if (m_due.empty())
        return std::nullopt;
    return m_due.begin()->first;
}

void Pacer::runDue()
{
    const Clock::time_point now = m_clock.now();
    // Callbacks may start timers again; those lie in the future and wait.
    while (!m_due.empty() && m_due.begin()->first <= now) {
        Timer *timer = m_due.begin()->second;
        m_due.erase(m_due.begin());
        timer->m_active = false;
        timer->m_callback();
    }
    if (!m_due.empty())
        startTimer();
}

void Pacer::startTimer()
{
    using namespace std::chrono;
    const Clock::duration wait = m_due.begin()->first - m_clock.now();
    if (!m_clock.runsByItself()) {
        // Nothing is due before the clock is moved; what is due already
        // runs on the next turn of the event loop, as it would on time.
        if (wait <= Clock::duration::zero())
            m_timer.start(0);
        else
            m_timer.stop();
        return;
    }
    // Rounded up: a timer that fires early would find nothing due and spin.
    const auto waitMs = std::max(ceil<milliseconds>(wait), milliseconds(0));
    m_timer.start(waitMs);
}
