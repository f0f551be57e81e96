#include "hostresolver.h"

#include "errors.h"

#include <QMetaObject>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

// One lookup handed to glibc. glibc's thread reads the request and writes its
// answer into it, then calls back on a thread of its own; the answer is posted
// to the context only while the context is set, both under the mutex, and the
// resolver clears it under the same mutex when the lookup is ended.
struct SystemHostResolver::Lookup
{
    std::mutex mutex;
    QObject *context = nullptr;
    HostResolver::Done done;
    QByteArray name;
    addrinfo hints{};
    gaicb request{};
};

namespace {

HostLookupResult answerOf(gaicb &request, int code)
{
    HostLookupResult result;
    if (code != 0) {
        result.code = code;
        result.description = QString::fromLocal8Bit(::gai_strerror(code));
        return result;
    }
    const auto *address = reinterpret_cast<const sockaddr_in *>(request.ar_result->ai_addr);
    result.ok = true;
    result.ipv4 = ntohl(address->sin_addr.s_addr);
    ::freeaddrinfo(request.ar_result);
    request.ar_result = nullptr;
    return result;
}

} // namespace

void SystemHostResolver::lookupFinished(sigval value)
{
    const std::unique_ptr<std::shared_ptr<Lookup>> reference(
        static_cast<std::shared_ptr<Lookup> *>(value.sival_ptr));
    Lookup &lookup = **reference;
    const HostLookupResult result = answerOf(lookup.request, ::gai_error(&lookup.request));
    std::lock_guard lock(lookup.mutex);
    if (lookup.context) {
        QMetaObject::invokeMethod(
            lookup.context, [done = lookup.done, result] { done(result); }, Qt::QueuedConnection);
    }
}

SystemHostResolver::~SystemHostResolver()
{
    while (!m_running.empty())
        end(m_running.begin()->first);
}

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

HostLookupStart SystemHostResolver::start(const QString &host, QObject *context, Done done)
{
    const int id = m_nextId++;
    // getaddrinfo would take it as it stands too, but through a thread.
    if (const std::optional<quint32> ipv4 = numericAddress(host)) {
        HostLookupResult result;
        result.ok = true;
        result.ipv4 = *ipv4;
        QMetaObject::invokeMethod(
            context, [done = std::move(done), result] { done(result); }, Qt::QueuedConnection);
        return {id, 0, {}};
    }

    auto lookup = std::make_shared<Lookup>();
    lookup->context = context;
    lookup->done = std::move(done);
    lookup->name = host.toLocal8Bit();
    lookup->hints.ai_family = AF_INET;
    lookup->hints.ai_socktype = SOCK_STREAM;
    lookup->request.ar_name = lookup->name.constData();
    lookup->request.ar_request = &lookup->hints;

    auto *answerReference = new std::shared_ptr<Lookup>(lookup);
    sigevent notification{};
    notification.sigev_notify = SIGEV_THREAD;
    notification.sigev_notify_function = lookupFinished;
    notification.sigev_value.sival_ptr = answerReference;
    gaicb *requests[] = {&lookup->request};
    const int rc = ::getaddrinfo_a(GAI_NOWAIT, requests, 1, &notification);
    if (rc != 0) {
        delete answerReference;
        const int code = rc == EAI_SYSTEM ? errno : rc;
        return {0, code,
                rc == EAI_SYSTEM ? errnoDescription(code)
                                 : QString::fromLocal8Bit(::gai_strerror(rc))};
    }
    m_running.emplace(id, Running{std::move(lookup), answerReference});
    return {id, 0, {}};
}

void SystemHostResolver::end(int id)
{
    const auto found = m_running.find(id);
    if (found == m_running.end())
        return;
    const Running running = found->second;
    m_running.erase(found);
    {
        std::lock_guard lock(running.lookup->mutex);
        running.lookup->context = nullptr;
    }
    // Dropped before it began: glibc will not call back, so its reference
    // goes here. Otherwise the call back releases it.
    if (::gai_cancel(&running.lookup->request) == EAI_CANCELED)
        delete running.answerReference;
}
