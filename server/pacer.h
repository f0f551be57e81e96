#pragma once

#include "serverclock.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <optional>

// Runs callbacks when their time has come, from one timer for everyone. The
// server spaces the messages it writes to each client, waits for each
// client's quiet time, its name and its drop report; with a QTimer for each
// of those a crowd costs thousands of timer objects and timer starts a second,
// with this one it costs a few words a client and at most one wake-up a
// millisecond, whatever the number of clients. Its time is its clock's: under
// a clock that a test moves, the timers due run when the clock is moved, and
// the system's timer only runs those that are due already.
class Pacer : public QObject
{
    Q_OBJECT

public:
    using Clock = ServerClock::Clock;

    // One callback on the pacer's timer. Started again, it moves to the new
    // time; stopped or destroyed, it does not run. A timer whose pacer has
    // gone never runs.
    class Timer
    {
    public:
        Timer(Pacer *pacer, std::function<void()> callback);
        ~Timer();
        Timer(const Timer &) = delete;
        Timer &operator=(const Timer &) = delete;

        void start(Clock::time_point due);
        // From the pacer's now.
        void start(std::chrono::milliseconds delay);
        void stop();
        bool isActive() const { return m_active; }
        // When it runs; only while active.
        Clock::time_point dueTime() const { return m_entry->first; }

    private:
        friend class Pacer;

        QPointer<Pacer> m_pacer;
        std::function<void()> m_callback;
        std::multimap<Clock::time_point, Timer *>::iterator m_entry;
        bool m_active = false;
    };

    // On the system's steady clock.
    explicit Pacer(QObject *parent = nullptr);
    // The clock must outlive the pacer.
    explicit Pacer(const ServerClock &clock, QObject *parent = nullptr);
    ~Pacer() override;

    const ServerClock &clock() const { return m_clock; }
    Clock::time_point now() const { return m_clock.now(); }
    qsizetype scheduledCount() const { return qsizetype(m_due.size()); }
    // When the earliest timer is due; none while nothing is scheduled.
    std::optional<Clock::time_point> nextDue() const;

private:
    void runDue();
    void startTimer();

    const ServerClock &m_clock;
    std::multimap<Clock::time_point, Timer *> m_due;
    QTimer m_timer;
};
