/*
 * Plays a host lookup with a fixed result, delivered through the event loop and not from inside
 * start(). A lookup sits in m_waiting while held, otherwise in m_answering with a queued call
 * posted; release() moves it from the first to the second. The queued call answers only if its id
 * is still listed.
 */
#include "fakeresolver.h"

#include <QTest>

std::shared_ptr<FakeResolver> FakeResolver::answering(quint32 ipv4)
{
    HostLookupResult answer;
    answer.ok = true;
    answer.ipv4 = ipv4;
    return std::make_shared<FakeResolver>(answer);
}

std::shared_ptr<FakeResolver> FakeResolver::failing(int code, const QString &description)
{
    HostLookupResult answer;
    answer.code = code;
    answer.description = description;
    return std::make_shared<FakeResolver>(answer);
}

FakeResolver::FakeResolver(HostLookupResult answer) : m_answer(std::move(answer)) {}

HostLookupStart FakeResolver::start(const QString &host, QObject *context, Done done)
{
    m_hosts.append(host.toLocal8Bit());
    // A refused start is already in m_hosts, so waitForLookups() counts it, but it uses up no id.
    if (m_refusal.code != 0)
        return m_refusal;
    Lookup lookup{m_nextId++, context, std::move(done)};
    const int id = lookup.id;
    if (m_held)
        m_waiting.append(std::move(lookup));
    else
        answerLater(std::move(lookup));
    return {id, 0, {}};
}

void FakeResolver::refuseToStart(int code, const QString &description)
{
    // start() reads code 0 as no refusal, so the code must not be 0.
    m_refusal = {0, code, description};
}

void FakeResolver::end(int id)
{
    m_waiting.removeIf([id](const Lookup &lookup) { return lookup.id == id; });
    m_answering.removeOne(id);
}

void FakeResolver::answerLater(Lookup lookup)
{
    m_answering.append(lookup.id);
    // The weak pointer lets the resolver go before the call runs. If context is destroyed first,
    // Qt drops the call and the id stays listed until end().
    QMetaObject::invokeMethod(
        lookup.context,
        [self = weak_from_this(), id = lookup.id, done = lookup.done] {
            const std::shared_ptr<FakeResolver> resolver = self.lock();
            if (resolver && resolver->m_answering.removeOne(id))
                done(resolver->m_answer);
        },
        Qt::QueuedConnection);
}

void FakeResolver::hold()
{
    m_held = true;
}

void FakeResolver::release()
{
    m_held = false;
    for (Lookup &lookup : std::exchange(m_waiting, {}))
        answerLater(std::move(lookup));
}

bool FakeResolver::waitForLookups(int count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_hosts.size() >= count; }, timeoutMs);
}

bool FakeResolver::waitForIdle(int timeoutMs)
{
    return QTest::qWaitFor([this] { return running() == 0; }, timeoutMs);
}

int FakeResolver::running() const
{
    return int(m_waiting.size() + m_answering.size());
}

QByteArrayList FakeResolver::hosts() const
{
    return m_hosts;
}
