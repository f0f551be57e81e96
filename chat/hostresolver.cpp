#include "hostresolver.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QMetaObject>

#include <arpa/inet.h>
#include <netdb.h>

namespace {

// The resolver's codes that Qt passes on only as their description.
constexpr int describedCodes[] = {EAI_AGAIN,      EAI_BADFLAGS, EAI_FAIL,    EAI_FAMILY,
                                  EAI_MEMORY,     EAI_NONAME,   EAI_SERVICE, EAI_SOCKTYPE,
                                  EAI_SYSTEM,     EAI_OVERFLOW,
#ifdef EAI_NODATA
                                  EAI_NODATA,
#endif
#ifdef EAI_ADDRFAMILY
                                  EAI_ADDRFAMILY,
#endif
                                  EAI_CANCELED,   EAI_INTR};

HostLookupResult failure(int code, QString description = {})
{
    HostLookupResult result;
    result.code = code;
    result.description = description.isEmpty() ? QString::fromLocal8Bit(::gai_strerror(code))
                                               : std::move(description);
    return result;
}

// What QHostInfo found, in the terms getaddrinfo for IPv4 would have used:
// the first IPv4 address, or the resolver's code. Qt reports "not found"
// (EAI_NONAME, EAI_FAIL and EAI_NODATA alike) without its code; that is
// reported as EAI_NONAME. Other failures come with the resolver's own
// description, from which the code is recovered.
HostLookupResult fromHostInfo(const QHostInfo &info)
{
    if (info.error() == QHostInfo::NoError) {
        for (const QHostAddress &address : info.addresses()) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol) {
                HostLookupResult result;
                result.ok = true;
                result.ipv4 = address.toIPv4Address();
                return result;
            }
        }
        // Only other kinds of address: not found for IPv4.
        return failure(EAI_NONAME);
    }
    if (info.error() == QHostInfo::HostNotFound)
        return failure(EAI_NONAME);
    for (const int code : describedCodes) {
        if (info.errorString() == QString::fromLocal8Bit(::gai_strerror(code)))
            return failure(code);
    }
    return failure(EAI_FAIL, info.errorString());
}

} // namespace

std::optional<quint32> SystemHostResolver::numericAddress(const QString &host)
{
    // Printable ASCII only: inet_aton would also take what follows a blank,
    // which getaddrinfo does not.
    if (host.isEmpty())
        return std::nullopt;
    for (const QChar c : host) {
        if (c.unicode() <= u' ' || c.unicode() > u'~')
            return std::nullopt;
    }
    in_addr address{};
    if (::inet_aton(host.toLatin1().constData(), &address) == 0)
        return std::nullopt;
    return ntohl(address.s_addr);
}

int SystemHostResolver::start(const QString &host, QObject *context, Done done)
{
    // Qt would ask for the name of a dotted address (a reverse lookup), which
    // is not wanted; the address itself is the answer, from the event loop
    // like any other.
    if (const std::optional<quint32> ipv4 = numericAddress(host)) {
        HostLookupResult result;
        result.ok = true;
        result.ipv4 = *ipv4;
        QMetaObject::invokeMethod(
            context, [done = std::move(done), result] { done(result); }, Qt::QueuedConnection);
        return 0;
    }
    return QHostInfo::lookupHost(host, context, [done = std::move(done)](const QHostInfo &info) {
        done(fromHostInfo(info));
    });
}

void SystemHostResolver::abandon(int id)
{
    if (id > 0)
        QHostInfo::abortHostLookup(id);
}
