#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>

// Runs callbacks when their time has come, from one timer for everyone. The
// server spaces the messages it writes to each client, waits for each
// client's quiet time, its name and its drop report; with a QTimer for each
// of those a crowd costs thousands of timer objects and timer starts a second,
// with this one it costs a few words a client and at most one wake-up a
// millisecond, whatever the number of clients.
class Pacer : public QObject
{
    Q_OBJECT

public:
    using Clock = std::chrono::steady_clock;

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
        void start(std::chrono::milliseconds delay) { start(Clock::now() + delay); }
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

    explicit Pacer(QObject *parent = nullptr);
    ~Pacer() override;

    qsizetype scheduledCount() const { return qsizetype(m_due.size()); }

private:
    void runDue();
    void startTimer();

    std::multimap<Clock::time_point, Timer *> m_due;
    QTimer m_timer;
};
