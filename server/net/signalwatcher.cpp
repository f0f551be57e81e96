/*
 * Carries signals from the handler to the event loop through one pipe shared by the process.
 * handleSignal() writes a byte, the notifier on the read end wakes readSignals(), and that emits
 * signalReceived() for each byte. The constructor opens the pipe before it installs the handlers.
 */
#include "signalwatcher.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

int pipeEnds[2] = {-1, -1};

} // namespace

SignalWatcher::SignalWatcher(const QList<int> &signalNumbers, QObject *parent) : QObject(parent)
{
    // An open pipe belongs to another watcher; this one then stays without a notifier, and
    // isValid() says so.
    if (pipeEnds[0] >= 0 || ::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalWatcher::readSignals);

    struct sigaction action = {};
    action.sa_handler = &SignalWatcher::handleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : signalNumbers) {
        struct sigaction previous = {};
        if (::sigaction(signalNumber, &action, &previous) == 0)
            m_previousActions.append({signalNumber, previous});
    }
}

SignalWatcher::~SignalWatcher()
{
    if (!m_notifier)
        return;
    // The old handlers come back first, so that no signal writes to a closed descriptor.
    for (const auto &[signalNumber, previous] : std::as_const(m_previousActions))
        ::sigaction(signalNumber, &previous, nullptr);
    delete m_notifier;
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

void SignalWatcher::handleSignal(int signalNumber)
{
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds enough wake-ups; losing this byte is harmless.
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
    errno = savedErrno;
}

void SignalWatcher::readSignals()
{
    unsigned char bytes[16];
    ssize_t count;
    // Ends when the pipe is empty: being non-blocking, read() then returns -1 instead of waiting.
    while ((count = ::read(pipeEnds[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i)
            emit signalReceived(bytes[i]);
    }
}
