#pragma once

#include <QList>
#include <QObject>

#include <csignal>

QT_BEGIN_NAMESPACE
class QSocketNotifier;
QT_END_NAMESPACE

// Turns POSIX signals into a Qt signal. The handler only writes the signal's
// number into a pipe; the event loop reads it back, so no Qt code ever runs
// inside the handler. One watcher at a time per process.
class SignalWatcher : public QObject
{
    Q_OBJECT

public:
    explicit SignalWatcher(const QList<int> &signalNumbers, QObject *parent = nullptr);
    ~SignalWatcher() override;

    bool isValid() const { return m_notifier != nullptr; }

signals:
    void signalReceived(int signalNumber);

private:
    static void handleSignal(int signalNumber);
    void readSignals();

    QSocketNotifier *m_notifier = nullptr;
    QList<std::pair<int, struct sigaction>> m_previousActions;
};
