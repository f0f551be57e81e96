#pragma once

#include "hostresolver.h"

#include <QByteArrayList>
#include <QList>

#include <memory>

// A host lookup that sends no query: it answers every host with one scripted
// result, from the event loop. While held, lookups wait until released (a
// resolver that hangs); an ended lookup never answers.
class FakeResolver : public HostResolver, public std::enable_shared_from_this<FakeResolver>
{
public:
    static constexpr int DefaultTimeoutMs = 5000;

    static std::shared_ptr<FakeResolver> answering(quint32 ipv4);
    static std::shared_ptr<FakeResolver> failing(int code, const QString &description);

    explicit FakeResolver(HostLookupResult answer);

    HostLookupStart start(const QString &host, QObject *context, Done done) override;
    void end(int id) override;

    // From now on, lookups cannot be started: start() gives this code and
    // description.
    void refuseToStart(int code, const QString &description);

    void hold();
    // Lets every lookup that is waiting answer.
    void release();
    // Until count lookups have started.
    bool waitForLookups(int count = 1, int timeoutMs = DefaultTimeoutMs);
    // Until no lookup is running any more (answered or ended).
    bool waitForIdle(int timeoutMs = DefaultTimeoutMs);
    // Lookups started and neither answered nor ended.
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
    QList<Lookup> m_waiting; // held, not ended
    QList<int> m_answering;  // posted, not yet answered or ended
    bool m_held = false;
    HostLookupStart m_refusal;
    int m_nextId = 1;
};
