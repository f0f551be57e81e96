/*
 * Refills the budget on demand, from the time passed since the last update.
 */
#include "ratebudget.h"

#include <algorithm>

RateBudget::RateBudget(double capacity, double perSecond, Clock::time_point now)
    : m_capacity(capacity), m_perSecond(perSecond), m_level(capacity), m_updated(now)
{}

bool RateBudget::allows(double amount, Clock::time_point now)
{
    // An earlier `now` neither drains the level nor moves the update time back.
    if (now > m_updated) {
        const std::chrono::duration<double> elapsed = now - m_updated;
        m_level = std::min(m_capacity, m_level + elapsed.count() * m_perSecond);
        m_updated = now;
    }
    return amount <= m_level;
}
