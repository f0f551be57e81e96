#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#ifndef Q_OS_WIN
#include <signal.h>
#endif

// What one host lookup gave.
struct HostLookupResult
{
    bool ok = false;
    quint32 ipv4 = 0;    // host byte order, when ok
    int code = 0;        // the resolver's own code when !ok (EAI_*, or Winsock's WSA*)
    QString description; // the resolver's description of code
};

// A lookup just begun: its id, or 0 when it could not be begun at all, with
// the resolver's code and description saying why.
struct HostLookupStart
{
    int id = 0;
    int code = 0;
    QString description;
};

// The host lookup, kept behind an interface so that tests can replace it and
// never send a DNS query. Used from one thread, that of the contexts given to
// start(); a lookup never blocks it.
class HostResolver
{
public:
    using Done = std::function<void(const HostLookupResult &)>;

    virtual ~HostResolver() = default;
    // Begins looking host up. done runs later, once, from the event loop of
    // context's thread. The caller calls end(id) before context goes.
    virtual HostLookupStart start(const QString &host, QObject *context, Done done) = 0;
    // The lookup's result is not wanted (any more): a lookup still waiting
    // for its turn is dropped, one under way is left to finish unheard, and
    // the resolver forgets it. done may still run if its result was already
    // on its way.
    virtual void end(int id) = 0;
};

// A dotted IPv4 address is taken as it stands, from the event loop like any
// answer; a name goes to the system's asynchronous lookup (IPv4, TCP).
//
// On Linux that is glibc's getaddrinfo_a. Its threads (at most 20, each ending
// after a second idle) serve every lookup of the program; it drops a lookup
// that has not begun when it is ended, and reports the end of one on a
// short-lived thread that posts the answer here.
//
// On Windows it is GetAddrInfoExW with a completion routine, which the system
// calls on a thread of its thread pool; the routine posts the answer here. An
// ended lookup is cancelled where the system can (GetAddrInfoExCancel), and
// its answer dropped when it comes all the same.
class SystemHostResolver : public HostResolver
{
public:
    SystemHostResolver() = default;
    ~SystemHostResolver() override;
    SystemHostResolver(const SystemHostResolver &) = delete;
    SystemHostResolver &operator=(const SystemHostResolver &) = delete;

    HostLookupStart start(const QString &host, QObject *context, Done done) override;
    void end(int id) override;

    // The address in the forms getaddrinfo takes as a number (a.b.c.d, a.b.c,
    // a.b and a, each part decimal, octal or hexadecimal); nothing for a name.
    static std::optional<quint32> numericAddress(const QString &host);

private:
#ifdef Q_OS_WIN
    struct Lookup;
    struct Ticket;
    // Called by the system, on a thread of its pool, once a lookup is over.
    static void __stdcall lookupFinished(unsigned long code, unsigned long bytes, void *overlapped);

    std::map<int, std::shared_ptr<Lookup>> m_running;
#else
    struct Lookup;
    struct Running
    {
        std::shared_ptr<Lookup> lookup;
        // The reference handed to glibc for the answer, while glibc holds it.
        std::shared_ptr<Lookup> *answerReference;
    };

    // Called by glibc, on a thread of its own, once a lookup is over.
    static void lookupFinished(union sigval value);

    std::map<int, Running> m_running;
#endif
    int m_nextId = 1;
};
