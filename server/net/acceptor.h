#pragma once

#include "pacer.h"

#include <QList>
#include <QObject>

#include <chrono>

QT_BEGIN_NAMESPACE
class QSocketNotifier;
class QTcpServer;
QT_END_NAMESPACE

// Accepts the connections of a listening QTcpServer in its place, so that
// running out of file descriptors neither spins nor stops the server. (Qt
// retries a failing accept for as long as the listening socket is readable,
// which it stays while a connection waits.)
//
// A few descriptors are held in reserve and the server stops accepting
// before the last free one is taken: a process with no descriptor left fails
// in places that have nothing to do with connections (the sanitizers' own
// memory checks open a pipe, for one). When a connection closes
// (descriptorFreed()) or RetryInterval has passed, accepting resumes if the
// reserve can be taken again; connections wait in the system meanwhile.
class Acceptor : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds RetryInterval{500};
    static constexpr int ReserveSize = 4;

    // Waits to retry on the pacer's timer.
    explicit Acceptor(Pacer *pacer, QObject *parent = nullptr);
    ~Acceptor() override;

    // Takes over accepting from a server that listens.
    void start(QTcpServer *server);
    bool isStarved() const { return m_starved; }
    // A connection has closed: try again at once.
    void descriptorFreed();

signals:
    // A new connection's descriptor, to be handed to a socket.
    void accepted(qintptr descriptor);
    // Once when descriptors run short, and once when accepting resumes.
    void starved();
    void recovered();

private:
    void acceptPending();
    void retry();
    void starve();
    // Whether the reserve is whole and one more descriptor is free beyond it.
    bool takeReserve();
    void releaseReserve();

    QSocketNotifier *m_notifier = nullptr;
    Pacer::Timer m_retryTimer;
    QList<int> m_reserve;
    bool m_starved = false;
};
