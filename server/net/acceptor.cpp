/*
 * Takes waiting connections off a listening socket until none is left, and pauses while
 * descriptors are short. start() sets up the notifier that runs acceptPending(); when that finds
 * no spare descriptor, starve() gives up the reserve and stops watching. retry(), run by the timer
 * or by descriptorFreed(), resumes once takeReserve() succeeds.
 */
#include "acceptor.h"

#include <QSocketNotifier>
#include <QTcpServer>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Whether the process can open one more descriptor now.
bool descriptorFree()
{
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe < 0)
        return false;
    ::close(probe);
    return true;
}

} // namespace

Acceptor::Acceptor(Pacer *pacer, QObject *parent)
    : QObject(parent), m_retryTimer(pacer, [this] { retry(); })
{}

Acceptor::~Acceptor()
{
    releaseReserve();
}

void Acceptor::start(QTcpServer *server)
{
    // The server's own notifier would otherwise compete for the same connections.
    server->pauseAccepting();
    delete m_notifier;
    m_notifier = new QSocketNotifier(server->socketDescriptor(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &Acceptor::acceptPending);
    if (!takeReserve())
        starve();
}

void Acceptor::descriptorFreed()
{
    if (m_starved)
        retry();
}

void Acceptor::retry()
{
    if (!takeReserve()) {
        m_retryTimer.start(RetryInterval);
        return;
    }
    // Cleared before acceptPending(), which returns at once while it is set.
    m_starved = false;
    emit recovered();
    m_notifier->setEnabled(true);
    acceptPending();
}

void Acceptor::starve()
{
    // Connections stay queued in the system; the listening socket would
    // report them as readable again at once, so it is not watched meanwhile.
    releaseReserve();
    if (m_notifier)
        m_notifier->setEnabled(false);
    m_retryTimer.start(RetryInterval);
    if (!m_starved) {
        m_starved = true;
        emit starved();
    }
}

void Acceptor::acceptPending()
{
    if (!m_notifier || m_starved)
        return;
    const int listener = int(m_notifier->socket());
    for (;;) {
        const int descriptor = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (descriptor >= 0) {
            emit accepted(descriptor);
            // Checked after each accepted connection, so that a burst cannot use up the
            // descriptors within one pass.
            if (!descriptorFree()) {
                starve();
                return;
            }
            continue;
        }
        switch (errno) {
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
            continue; // that one is gone; the next may be fine
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            starve();
            return;
        default: // EAGAIN: nothing more waits
            return;
        }
    }
}

bool Acceptor::takeReserve()
{
    while (m_reserve.size() < ReserveSize) {
        const int descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (descriptor < 0)
            break;
        m_reserve.append(descriptor);
    }
    // From empty this takes ReserveSize + 1 free descriptors, 5 with a reserve of 4: with exactly
    // 4 free the reserve fills, the probe fails, and all 4 go back.
    if (m_reserve.size() == ReserveSize && descriptorFree())
        return true;
    releaseReserve();
    return false;
}

void Acceptor::releaseReserve()
{
    for (const int descriptor : std::as_const(m_reserve))
        ::close(descriptor);
    // Emptied so that a second call, such as the destructor's, closes nothing twice; the numbers
    // may belong to others by then.
    m_reserve.clear();
}
