#include "fakeresolver.h"

#include <chrono>

using namespace std::chrono_literals;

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

HostLookupResult FakeResolver::resolve(const QByteArray &host)
{
    std::unique_lock lock(m_mutex);
    m_hosts.append(host);
    ++m_running;
    m_changed.notify_all();
    m_changed.wait_for(lock, 60s, [this] { return !m_held; });
    --m_running;
    m_changed.notify_all();
    return m_answer;
}

void FakeResolver::hold()
{
    std::lock_guard lock(m_mutex);
    m_held = true;
}

void FakeResolver::release()
{
    std::lock_guard lock(m_mutex);
    m_held = false;
    m_changed.notify_all();
}

bool FakeResolver::waitForLookups(int count, int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_hosts.size() >= count; });
}

bool FakeResolver::waitForIdle(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this] { return m_running == 0; });
}

QByteArrayList FakeResolver::hosts() const
{
    std::lock_guard lock(m_mutex);
    return m_hosts;
}
