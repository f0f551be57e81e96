#pragma once

#include "hostresolver.h"

#include <QByteArrayList>
#include <QList>

#include <memory>

// A host lookup that sends no query: it answers every host with one scripted
// result, from the event loop. While held, lookups wait until released (a
// resolver that hangs); an abandoned lookup never answers.
class FakeResolver : public HostResolver, public std::enable_shared_from_this<FakeResolver>
{
public:
    static constexpr int DefaultTimeoutMs = 5000;

    static std::shared_ptr<FakeResolver> answering(quint32 ipv4);
    static std::shared_ptr<FakeResolver> failing(int code, const QString &description);

    explicit FakeResolver(HostLookupResult answer);

    int start(const QString &host, QObject *context, Done done) override;
    void abandon(int id) override;

    void hold();
    // Lets every lookup that is waiting answer.
    void release();
    // Until count lookups have started.
    bool waitForLookups(int count = 1, int timeoutMs = DefaultTimeoutMs);
    // Until no lookup is running any more (answered or abandoned).
    bool waitForIdle(int timeoutMs = DefaultTimeoutMs);
    // Lookups started and neither answered nor abandoned.
    int running() const;
    // The hosts asked for so far, in order.
    QByteArrayList hosts() const;

private:
    struct Lookup
    {
        int id;
        QObject *context;
        Done done;
    };

    void answerLater(Lookup lookup);

    const HostLookupResult m_answer;
    QByteArrayList m_hosts;
    QList<Lookup> m_waiting; // held, not abandoned
    QList<int> m_answering;  // posted, not yet answered or abandoned
    bool m_held = false;
    int m_nextId = 1;
};
