#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// What one host lookup gave.
struct HostLookupResult
{
    bool ok = false;
    quint32 ipv4 = 0; // host byte order, when ok
    int code = 0;     // the resolver's own code when !ok (getaddrinfo's EAI_*; EAI_SYSTEM -> errno)
    QString description; // the resolver's description of code
};

// The host lookup, kept behind an interface so that tests can replace it and
// never send a DNS query. resolve() runs off the GUI thread and may block, so
// implementations must be thread-safe.
class HostResolver
{
public:
    virtual ~HostResolver() = default;
    virtual HostLookupResult resolve(const QByteArray &host) = 0;
};

// Looks the host up with getaddrinfo, IPv4 and TCP only.
class SystemHostResolver : public HostResolver
{
public:
    HostLookupResult resolve(const QByteArray &host) override;
};
