#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>

// Runs callbacks when their time has come, from one timer for everyone. The
// server spaces the messages it writes to each client; with a timer per client
// a crowd costs thousands of timer starts a second, with this one it costs at
// most one wake-up a millisecond, whatever the number of clients.
class Pacer : public QObject
{
    Q_OBJECT

public:
    using Clock = std::chrono::steady_clock;

    explicit Pacer(QObject *parent = nullptr);

    // Calls `callback` once, at `due` or soon after, unless `context` has been
    // destroyed by then.
    void schedule(QObject *context, Clock::time_point due, std::function<void()> callback);
    qsizetype scheduledCount() const { return qsizetype(m_due.size()); }

private:
    struct Entry
    {
        QPointer<QObject> context;
        std::function<void()> callback;
    };

    void runDue();
    void startTimer();

    std::multimap<Clock::time_point, Entry> m_due;
    QTimer m_timer;
};
