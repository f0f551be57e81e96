#pragma once

#include <QObject>

#include <chrono>

// The time everything timed in the server reads: pacing, budgets, quiet
// times, holds and timeouts. The server runs on the system's steady clock; a
// test hands it a clock of its own that moves only when the test moves it, so
// that what the server does at a given time does not hang on how busy the
// machine is.
class ServerClock : public QObject
{
    Q_OBJECT

public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    explicit ServerClock(QObject *parent = nullptr) : QObject(parent) {}

    // The system's steady clock, shared by the whole process.
    static const ServerClock &steady();

    virtual TimePoint now() const = 0;
    // Whether time passes by itself, so that the system's timers wake those
    // who wait for it. A clock that does not emits advanced() each time it is
    // moved, and nothing waits for the system's time under it.
    virtual bool runsByItself() const = 0;

signals:
    void advanced();
};
