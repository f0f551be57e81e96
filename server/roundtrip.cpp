#include "roundtrip.h"

// The kernel's own header: the C library's struct lacks the minimum.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

std::chrono::microseconds leastRoundTrip(int socketDescriptor)
{
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(socketDescriptor, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_min_rtt) + sizeof info.tcpi_min_rtt)
        return {};
    return std::chrono::microseconds(info.tcpi_min_rtt);
}
