#pragma once

#include <chrono>

// A token bucket: holds up to `capacity` units, refills at `perSecond` units a
// second, and starts full. Lets a burst through and then a steady rate.
class RateBudget
{
public:
    using Clock = std::chrono::steady_clock;

    // Full at `now`.
    RateBudget(double capacity, double perSecond, Clock::time_point now);

    // Whether `amount` is there at `now`; takes nothing.
    bool allows(double amount, Clock::time_point now);
    // Takes `amount`, which allows() has just granted.
    void take(double amount) { m_level -= amount; }

private:
    double m_capacity;
    double m_perSecond;
    double m_level;
    Clock::time_point m_updated;
};
