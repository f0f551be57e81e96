/*
 * Runs a dbus-daemon for a test and puts a recording notification service on it. The PrivateBus
 * constructor writes a configuration, starts the daemon and reads the bus address from its output;
 * StubNotifications::start() then connects to that address. Calls to Notify() are kept in a list,
 * and the test answers them by emitting signals with the ids it returned.
 */
#include "privatebus.h"

#include <QDBusConnectionInterface>
#include <QFile>

using namespace Qt::StringLiterals;

namespace {

const QString serviceName = u"org.freedesktop.Notifications"_s;

// A session bus that starts nothing on demand: no service directories.
const char busConfig[] =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

} // namespace

PrivateBus::PrivateBus(int maxRepliesPerConnection)
{
    QByteArray text = busConfig;
    if (maxRepliesPerConnection > 0) {
        // The limit goes in front of the closing tag, which must stand in busConfig just so; 0
        // keeps the daemon's default.
        text.replace("</busconfig>", "  <limit name=\"max_replies_per_connection\">" +
                                         QByteArray::number(maxRepliesPerConnection) +
                                         "</limit>\n</busconfig>");
    }
    const QString config = m_dir.filePath(u"bus.conf"_s);
    QFile file(config);
    // Each early return leaves m_address empty, which isRunning() reports as false.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) < 0)
        return;
    file.close();
    // Staying in the foreground keeps the daemon a child that the destructor can end; the address
    // goes to descriptor 1, its standard output.
    m_daemon.start(u"dbus-daemon"_s,
                   {u"--config-file="_s + config, u"--nofork"_s, u"--print-address=1"_s});
    if (!m_daemon.waitForStarted(10000))
        return;
    // A read may bring only part of the line, so this waits on until a newline is there or a wait
    // fails.
    while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(10000)) {
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
}

PrivateBus::~PrivateBus()
{
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(10000))
            m_daemon.kill();
        m_daemon.waitForFinished(10000);
    }
}

bool StubNotifications::start(const QString &address, const QString &connectionName)
{
    m_connectionName = connectionName;
    QDBusConnection bus = QDBusConnection::connectToBus(address, connectionName);
    // The object is registered before the name, so whoever sees the name finds the object behind
    // it.
    return bus.isConnected() &&
           bus.registerObject(u"/org/freedesktop/Notifications"_s, this,
                              QDBusConnection::ExportAllSlots |
                                  QDBusConnection::ExportAllSignals) &&
           bus.registerService(serviceName);
}

void StubNotifications::stop()
{
    if (m_connectionName.isEmpty())
        return;
    QDBusConnection bus(m_connectionName);
    bus.unregisterService(serviceName);
    bus.unregisterObject(u"/org/freedesktop/Notifications"_s);
    QDBusConnection::disconnectFromBus(m_connectionName);
    m_connectionName.clear();
}

QStringList StubNotifications::GetCapabilities()
{
    return capabilities;
}

uint StubNotifications::Notify(const QString &application, uint, const QString &icon,
                               const QString &summary, const QString &body,
                               const QStringList &actions, const QVariantMap &hints, int)
{
    notifications.append({application, icon, summary, body, actions, hints});
    // Ids start at 1: notification n is at index n - 1. The id to replace is ignored, so a
    // replacement is appended as a new entry.
    return uint(notifications.size());
}

void StubNotifications::invoke(uint id, const QString &action, const QString &activationToken)
{
    if (!activationToken.isEmpty())
        Q_EMIT ActivationToken(id, activationToken);
    Q_EMIT ActionInvoked(id, action);
}

void StubNotifications::close(uint id)
{
    Q_EMIT NotificationClosed(id, 2); // dismissed by the user
}
