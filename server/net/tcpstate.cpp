/*
 * Asks the kernel about a TCP socket through ioctl() and getsockopt(), and turns a refusal into
 * zero, so callers cannot tell it from a true zero.
 */
#include "tcpstate.h"

// The kernel's own header: the C library's struct tcp_info lacks the minimum.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>

namespace TcpState {

namespace {

int count(int descriptor, unsigned long request)
{
    int bytes = 0;
    if (::ioctl(descriptor, request, &bytes) != 0)
        return 0;
    return bytes;
}

} // namespace

int unreadBytes(int descriptor)
{
    return count(descriptor, FIONREAD);
}

int unacknowledgedBytes(int descriptor)
{
    return count(descriptor, TIOCOUTQ);
}

std::chrono::microseconds leastRoundTrip(int descriptor)
{
    tcp_info info{};
    socklen_t size = sizeof info;
    // The kernel writes back how much it filled in. An older one may know a shorter struct, so the
    // answer counts only if it reaches the end of tcpi_min_rtt.
    if (::getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_min_rtt) + sizeof info.tcpi_min_rtt)
        return {};
    return std::chrono::microseconds(info.tcpi_min_rtt);
}

void acknowledgeAtOnce(int descriptor)
{
    const int on = 1;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

} // namespace TcpState
