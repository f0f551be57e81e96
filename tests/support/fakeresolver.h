#pragma once

#include "hostresolver.h"

#include <QByteArrayList>

#include <condition_variable>
#include <memory>
#include <mutex>

// A host lookup that sends no query: it answers every host with one scripted
// result. While held, lookups wait (at most a minute) until released, which
// keeps an attempt in its lookup for as long as a test needs.
class FakeResolver : public HostResolver
{
public:
    static constexpr int DefaultTimeoutMs = 5000;

    static std::shared_ptr<FakeResolver> answering(quint32 ipv4);
    static std::shared_ptr<FakeResolver> failing(int code, const QString &description);

    explicit FakeResolver(HostLookupResult answer);

    HostLookupResult resolve(const QByteArray &host) override;

    void hold();
    void release();
    // Until count lookups have started (and wait, when held).
    bool waitForLookups(int count = 1, int timeoutMs = DefaultTimeoutMs);
    // Until no lookup is running any more.
    bool waitForIdle(int timeoutMs = DefaultTimeoutMs);
    // The hosts asked for so far, in order.
    QByteArrayList hosts() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    const HostLookupResult m_answer;
    QByteArrayList m_hosts;
    bool m_held = false;
    int m_running = 0;
};
