#pragma once

#include "pacer.h"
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
    // Moves on to when the pacer's earliest timer is due; false when none is.
    bool advanceToNextDue(const Pacer &pacer)
    {
        const std::optional<TimePoint> due = pacer.nextDue();
        if (!due)
            return false;
        advanceTo(*due);
        return true;
    }

private:
    // Far from the clock's epoch, as a steady clock's time is.
    TimePoint m_now{std::chrono::hours(24 * 365)};
};
