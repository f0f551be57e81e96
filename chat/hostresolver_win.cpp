#include "hostresolver.h"

#include "errors.h"

#include <QMetaObject>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

// Declared by the Windows SDK, not (yet) by MinGW-w64's headers; it is in the
// import library.
extern "C" int WSAAPI GetAddrInfoExCancel(LPHANDLE lpHandle);

// One lookup handed to the system. The system's thread writes the answer into
// it and then calls the completion routine, which posts the answer to the
// context only while the context is set, both under the mutex; the resolver
// clears it under the same mutex when the lookup is ended. The mutex is
// recursive because nothing promises that the system never calls the routine
// from inside GetAddrInfoExW or GetAddrInfoExCancel.
struct SystemHostResolver::Lookup
{
    std::recursive_mutex mutex;
    QObject *context = nullptr;
    HostResolver::Done done;
    std::wstring name;
    ADDRINFOEXW hints{};
    ADDRINFOEXW *result = nullptr;
    HANDLE cancel = nullptr; // while the lookup runs
};

// What the completion routine gets: the overlapped structure the system
// writes to, and the reference that keeps the lookup alive until then.
struct SystemHostResolver::Ticket
{
    OVERLAPPED overlapped{};
    std::shared_ptr<Lookup> lookup;
};

namespace {

// Codes with which a lookup reports its outcome, as opposed to one that could
// not be made at all.
bool isLookupOutcome(int code)
{
    return code == WSAHOST_NOT_FOUND || code == WSATRY_AGAIN || code == WSANO_RECOVERY ||
           code == WSANO_DATA || code == WSATYPE_NOT_FOUND || code == WSAEAFNOSUPPORT;
}

HostLookupResult answerOf(ADDRINFOEXW *&list, int code)
{
    HostLookupResult result;
    if (code == 0 && (!list || !list->ai_addr))
        code = WSANO_DATA;
    if (code != 0) {
        result.code = code;
        result.description = socketErrorDescription(code);
    } else {
        const auto *address = reinterpret_cast<const sockaddr_in *>(list->ai_addr);
        result.ok = true;
        result.ipv4 = ntohl(address->sin_addr.s_addr);
    }
    if (list)
        ::FreeAddrInfoExW(list);
    list = nullptr;
    return result;
}

void post(QObject *context, const HostResolver::Done &done, const HostLookupResult &result)
{
    QMetaObject::invokeMethod(
        context, [done, result] { done(result); }, Qt::QueuedConnection);
}

} // namespace

void __stdcall SystemHostResolver::lookupFinished(unsigned long code, unsigned long,
                                                  void *overlapped)
{
    const std::unique_ptr<Ticket> ticket(
        CONTAINING_RECORD(static_cast<OVERLAPPED *>(overlapped), Ticket, overlapped));
    Lookup &lookup = *ticket->lookup;
    std::lock_guard lock(lookup.mutex);
    lookup.cancel = nullptr;
    const HostLookupResult result = answerOf(lookup.result, int(code));
    if (lookup.context)
        post(lookup.context, lookup.done, result);
}

SystemHostResolver::~SystemHostResolver()
{
    while (!m_running.empty())
        end(m_running.begin()->first);
}

std::optional<quint32> SystemHostResolver::numericAddress(const QString &host)
{
    // Printable ASCII only, as on every system.
    if (host.isEmpty())
        return std::nullopt;
    for (const QChar c : host) {
        if (c.unicode() <= u' ' || c.unicode() > u'~')
            return std::nullopt;
    }
    // Not strict: the forms of inet_aton (one to four parts, each decimal,
    // octal or hexadecimal). The whole text must be the address.
    const std::wstring text = host.toStdWString();
    LPWSTR end = nullptr; // where the address ends
    in_addr address{};
    if (::RtlIpv4StringToAddressW(text.c_str(), FALSE, &end, &address) != 0 || !end || *end != 0)
        return std::nullopt;
    return ntohl(address.s_addr);
}

HostLookupStart SystemHostResolver::start(const QString &host, QObject *context, Done done)
{
    const int id = m_nextId++;
    if (const std::optional<quint32> ipv4 = numericAddress(host)) {
        HostLookupResult result;
        result.ok = true;
        result.ipv4 = *ipv4;
        post(context, done, result);
        return {id, 0, {}};
    }

    auto lookup = std::make_shared<Lookup>();
    lookup->context = context;
    lookup->done = std::move(done);
    lookup->name = host.toStdWString();
    lookup->hints.ai_family = AF_INET;
    lookup->hints.ai_socktype = SOCK_STREAM;
    lookup->hints.ai_protocol = IPPROTO_TCP;

    auto ticket = std::make_unique<Ticket>();
    ticket->lookup = lookup;
    int rc;
    {
        // The completion routine may run before the call returns.
        std::lock_guard lock(lookup->mutex);
        rc = ::GetAddrInfoExW(lookup->name.c_str(), nullptr, NS_DNS, nullptr, &lookup->hints,
                              &lookup->result, nullptr, &ticket->overlapped,
                              reinterpret_cast<LPLOOKUPSERVICE_COMPLETION_ROUTINE>(
                                  reinterpret_cast<void (*)()>(&lookupFinished)),
                              &lookup->cancel);
        if (rc == WSA_IO_PENDING) {
            // The completion routine owns the ticket from now on.
            ticket.release();
        } else {
            // Done at once, one way or the other; the routine is not called.
            if (rc != 0 && !isLookupOutcome(rc))
                return {0, rc, socketErrorDescription(rc)};
            lookup->cancel = nullptr;
            post(context, lookup->done, answerOf(lookup->result, rc));
            return {id, 0, {}};
        }
    }
    m_running.emplace(id, std::move(lookup));
    return {id, 0, {}};
}

void SystemHostResolver::end(int id)
{
    const auto found = m_running.find(id);
    if (found == m_running.end())
        return;
    const std::shared_ptr<Lookup> lookup = std::move(found->second);
    m_running.erase(found);
    std::lock_guard lock(lookup->mutex);
    lookup->context = nullptr;
    // The completion routine still runs, with the lookup's outcome or
    // WSA_E_CANCELLED, and releases what the lookup holds. A system that
    // cannot cancel finishes the lookup unheard.
    if (lookup->cancel)
        ::GetAddrInfoExCancel(&lookup->cancel);
}
