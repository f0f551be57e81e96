#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

// A D-Bus bus daemon of the test's own, with no services but those the test
// puts on it; gone with the object. A bus may allow each connection fewer
// calls awaiting an answer than the bus daemon's default, refusing the rest
// as a busy system bus does.
class PrivateBus
{
public:
    explicit PrivateBus(int maxRepliesPerConnection = 0);
    ~PrivateBus();

    bool isRunning() const { return !m_address.isEmpty(); }
    QString address() const { return m_address; }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};

// A stand-in for the desktop's notification service: it keeps what it is
// asked to show and says what its capabilities are; a test clicks or closes
// a notification through it.
class StubNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notification
    {
        QString application;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };

    // Puts the service on the bus at `address` under its well-known name.
    bool start(const QString &address, const QString &connectionName);
    void stop();

    QStringList capabilities;
    QList<Notification> notifications;

    // The user clicks notification `id` (its default action), the service
    // giving an activation token first where there is one.
    void invoke(uint id, const QString &action, const QString &activationToken);
    void close(uint id);

Q_SIGNALS:
    void ActionInvoked(uint id, const QString &actionKey);
    void ActivationToken(uint id, const QString &activationToken);
    void NotificationClosed(uint id, uint reason);

public Q_SLOTS:
    QStringList GetCapabilities();
    uint Notify(const QString &application, uint replaces, const QString &icon,
                const QString &summary, const QString &body, const QStringList &actions,
                const QVariantMap &hints, int timeout);

private:
    QString m_connectionName;
};
