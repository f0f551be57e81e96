#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <map>
#include <optional>
#include <tuple>

// One service as the browser reports it: the same name may be seen on several
// interfaces and over IPv4 and IPv6 multicast, each a service of its own.
struct ServiceKey
{
    int interface = -1;
    int protocol = -1;
    QString name;
    QString domain;

    friend bool operator<(const ServiceKey &a, const ServiceKey &b)
    {
        return std::tie(a.interface, a.protocol, a.name, a.domain) <
               std::tie(b.interface, b.protocol, b.name, b.domain);
    }
    friend bool operator==(const ServiceKey &, const ServiceKey &) = default;
};

// A server found on the network, with an address the client can connect to.
struct FoundServer
{
    QString name;
    QString address; // dotted IPv4
    quint16 port = 0;

    // What the host field's list shows: "address:port — name", on one line,
    // with what in the name could move or hide text made visible.
    QString completionText() const;

    friend bool operator==(const FoundServer &, const FoundServer &) = default;
};

// The services the browser has seen and what resolving them gave. Each one
// shows once it has an IPv4 address and until it is removed; the same server
// seen more than once (over IPv4 and IPv6, say) shows once.
class ServiceList
{
public:
    // True when the service is new, i.e. it wants resolving.
    bool add(const ServiceKey &key);
    // A resolve's answer; ignored for a service removed in the meantime and
    // for an address that is not IPv4. True when the list changed.
    bool resolved(const ServiceKey &key, const QString &address, quint16 port);
    // True when the list changed.
    bool remove(const ServiceKey &key);
    void clear() { m_services.clear(); }

    // The servers, by name, then address and port, each once.
    QList<FoundServer> servers() const;

private:
    std::map<ServiceKey, std::optional<FoundServer>> m_services;
};

// The name a server announces itself by: any text but control characters,
// in code page 1251's repertoire, at most 63 bytes in UTF-8 as DNS-SD allows.
namespace ServiceName {

constexpr int MaxBytes = 63;

// Why text cannot be the name; empty when it can.
QString problem(const QString &text);

// The name when none is given: the host name, cut to what DNS-SD allows.
QString fromHostName(const QString &hostName);

} // namespace ServiceName
