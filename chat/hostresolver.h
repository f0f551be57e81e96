#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

// What one host lookup gave.
struct HostLookupResult
{
    bool ok = false;
    quint32 ipv4 = 0;    // host byte order, when ok
    int code = 0;        // the resolver's own code when !ok (getaddrinfo's EAI_*)
    QString description; // the resolver's description of code
};

// The host lookup, kept behind an interface so that tests can replace it and
// never send a DNS query. Everything happens on the thread of the context
// given to start(); a lookup never blocks it.
class HostResolver
{
public:
    using Done = std::function<void(const HostLookupResult &)>;

    virtual ~HostResolver() = default;
    // Starts looking host up and returns the lookup's id. done runs later,
    // from the event loop, unless context is destroyed first; after
    // abandon(id) it may still run if its result was already on its way.
    virtual int start(const QString &host, QObject *context, Done done) = 0;
    // Ends the lookup: its result is not wanted any more.
    virtual void abandon(int id) = 0;
};

// A dotted IPv4 address is taken as it stands; a name goes to Qt's host
// lookup (QHostInfo). Its few worker threads serve every lookup of the
// program, a lookup for a name already being looked up waits for that one
// instead of taking a thread of its own, and an abandoned lookup that has not
// begun is dropped.
class SystemHostResolver : public HostResolver
{
public:
    int start(const QString &host, QObject *context, Done done) override;
    void abandon(int id) override;

    // The address in the forms getaddrinfo takes as a number (a.b.c.d, a.b.c,
    // a.b and a, each part decimal, octal or hexadecimal); nothing for a name.
    static std::optional<quint32> numericAddress(const QString &host);
};
