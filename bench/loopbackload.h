#pragma once

// What the load generators share: a port to run a server on, descriptors for
// a crowd, and percentiles of the latencies they gather.

#include <QHostAddress>
#include <QTcpServer>

#include <algorithm>
#include <vector>

#include <sys/resource.h>

// A port on loopback that nothing listens on now.
inline quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress(QHostAddress::LocalHost), 0))
        return 0;
    return probe.serverPort();
}

// A crowd of thousands needs more descriptors than the usual soft limit.
inline void raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// The value below which `fraction` of the latencies (in ns) lie, in ms.
inline double percentileMs(std::vector<qint64> values, double fraction)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const auto index = std::min(values.size() - 1, size_t(fraction * double(values.size())));
    return double(values[index]) / 1e6;
}
