/*
 * Gives the whole process one shared clock on the system's steady time, built on first use.
 */
#include "serverclock.h"

namespace {

class SteadyClock final : public ServerClock
{
public:
    TimePoint now() const override { return Clock::now(); }
    bool runsByItself() const override { return true; }
};

} // namespace

const ServerClock &ServerClock::steady()
{
    static const SteadyClock clock;
    return clock;
}
