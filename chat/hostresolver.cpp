#include "hostresolver.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

QString errnoDescription(int code)
{
    char buffer[256];
    // The GNU strerror_r: it may return a static string instead of filling buffer.
    return QString::fromLocal8Bit(strerror_r(code, buffer, sizeof buffer));
}

} // namespace

HostLookupResult SystemHostResolver::resolve(const QByteArray &host)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;

    addrinfo *found = nullptr;
    const int rc = ::getaddrinfo(host.constData(), nullptr, &hints, &found);
    HostLookupResult result;
    if (rc != 0) {
        if (rc == EAI_SYSTEM) {
            result.code = errno;
            result.description = errnoDescription(result.code);
        } else {
            result.code = rc;
            result.description = QString::fromLocal8Bit(::gai_strerror(rc));
        }
        return result;
    }

    const auto *address = reinterpret_cast<const sockaddr_in *>(found->ai_addr);
    result.ok = true;
    result.ipv4 = ntohl(address->sin_addr.s_addr);
    ::freeaddrinfo(found);
    return result;
}
