#pragma once

#include <QDBusConnection>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <optional>

class QDBusMessage;
class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

// Announces the chat server on the local network: one DNS-SD service of the
// Quelmir type in an entry group of the Avahi daemon on the system bus. Each
// call is asynchronous. Without a bus or a daemon it says so once and the
// server goes on unannounced; a daemon that starts (or starts again) later
// gets the announcement then. When another service on the network has the
// name, it takes the daemon's alternative name and says so.
class ServiceAnnouncer : public QObject
{
    Q_OBJECT

public:
    explicit ServiceAnnouncer(QObject *parent = nullptr);
    ~ServiceAnnouncer() override;

    // The system bus, taken at announce(), unless a test gives another.
    void setBus(const QDBusConnection &bus);

    // Whether a server listening on this address is announced at all: not
    // on loopback, where nobody else could reach it.
    static bool isAnnounced(const QHostAddress &listening);

    // Announces the server listening on address and port by name.
    void announce(const QString &name, const QHostAddress &address, quint16 port);
    // Takes the announcement back and makes it anew, as after a restart.
    void renew();
    // Takes the announcement back; waits (briefly) until the daemon has it,
    // so that it is gone before the program ends.
    void withdraw();

    // The name the service has now (the alternative one after a collision).
    QString currentName() const { return m_name; }

signals:
    void logLine(const QString &line, bool warning);
    // The daemon has the service on the network under currentName().
    void established();

private slots:
    void groupStateChanged(int state, const QString &error, const QDBusMessage &message);

private:
    void daemonGone();
    void makeGroup();
    void fillGroup();
    void takeAlternativeName();
    void call(const QString &path, const QString &interface, const QString &method,
              const QList<QVariant> &arguments,
              void (ServiceAnnouncer::*onReply)(const QDBusMessage &));
    void groupMade(const QDBusMessage &reply);
    void serviceAdded(const QDBusMessage &reply);
    void ignoreReply(const QDBusMessage &) {}
    void alternativeName(const QDBusMessage &reply);
    void failed(const QString &what, const QDBusMessage &reply);

    std::optional<QDBusConnection> m_bus;
    QDBusServiceWatcher *m_daemonWatcher = nullptr;
    QString m_name;
    int m_interface = -1;
    int m_protocol = -1;
    quint16 m_port = 0;
    bool m_wanted = false;
    bool m_saidNoDaemon = false;
    QString m_groupPath;
    QString m_daemon; // the unique bus name of the daemon that has the group
};
