#pragma once

#include "serverclock.h"

#include <chrono>

// A steady clock that stands still until the test moves it. Whatever a
// server on it has due at the new time runs before a move returns.
class TestClock : public ServerClock
{
public:
    TimePoint now() const override { return m_now; }
    bool runsByItself() const override { return false; }

    void advance(Clock::duration by) { advanceTo(m_now + by); }
    // Never back.
    void advanceTo(TimePoint time)
    {
        if (time > m_now)
            m_now = time;
        emit advanced();
    }

private:
    // Far from the clock's epoch, as a steady clock's time is.
    TimePoint m_now{std::chrono::hours(24 * 365)};
};
