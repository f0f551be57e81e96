#pragma once

#include "servicelist.h"

#include <QList>

#include <optional>

// Which services are resolved next, and how many at once. A bus allows each
// connection only so many calls awaiting their answer (128 on Debian's system
// bus) and refuses the rest at once; a network that announces a thousand
// services must not cost the ones behind them their resolve. So at most
// `window()` resolves are out at a time. A resolve the bus or the daemon
// refused waits at the front to go again once another answer has come back;
// a refusal also narrows the window to the calls still out, and each answer
// widens it again by one, up to maxInFlight. One the daemon gave up on (a
// network too busy to answer in time) goes again behind the others, so that
// services that never answer cannot hold the front. Either, at most
// maxRefusals times.
class ResolveQueue
{
public:
    // Three quarters of Debian's allowance: a resolve takes the daemon a
    // while on a crowded network, and how many are out at once sets how long
    // the list takes to fill (a thousand services: about 6 s at 96, 14 s at 32).
    static constexpr int maxInFlight = 96;
    static constexpr int maxRefusals = 5;

    // A service to resolve; ignored when it waits or is out already.
    void add(const ServiceKey &key);
    // A service gone: not resolved unless it is out already.
    void remove(const ServiceKey &key);

    // The next service to resolve now, if the window has room for it.
    std::optional<ServiceKey> next();

    // What came back for a resolve that was out.
    void answered(const ServiceKey &key);
    void refused(const ServiceKey &key);
    void timedOut(const ServiceKey &key);

    int inFlight() const { return int(m_out.size()); }
    int window() const { return m_window; }
    qsizetype waiting() const { return m_waiting.size(); }

private:
    struct Waiting
    {
        ServiceKey key;
        int refusals = 0;
    };

    QList<Waiting> m_waiting;
    QList<Waiting> m_out;
    int m_window = maxInFlight;
};
