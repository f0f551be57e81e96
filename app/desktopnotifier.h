#pragma once

#include <QObject>

#include <functional>

#ifdef Q_OS_WIN
class QSystemTrayIcon;
#else
#include <QDBusConnection>
#include <QHash>

#include <optional>
#endif

// Desktop notifications. On Linux through the freedesktop notification
// service on the session bus: the text is always shown as plain text, and
// where the service reads markup in the body, the body is escaped. Where no
// bus or no service is there, a notification goes nowhere, without a word.
// On Windows as the message of the program's icon in the notification area
// (plain text there), the icon shown from the first notification on; where
// the system has no notification area, nowhere.
//
// A notification may carry the default action (a click on it): invoked, it
// calls back with the activation token the service gave for it (empty when
// none came). On Linux only where the service takes actions; on Windows a
// click on the last message. Closing the notification calls nothing.
class DesktopNotifier : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~DesktopNotifier() override;

#ifndef Q_OS_WIN
    // The session bus, taken at the first notification, unless a test gives
    // another.
    void setBus(const QDBusConnection &bus);
#endif

    using DefaultAction = std::function<void(const QString &activationToken)>;
    void notify(const QString &summary, const QString &body, DefaultAction onDefault = {});

#ifndef Q_OS_WIN
private slots:
    void actionInvoked(uint id, const QString &action);
    void activationToken(uint id, const QString &token);
    void closed(uint id, uint reason);
#endif

private:
#ifdef Q_OS_WIN
    QSystemTrayIcon *m_tray = nullptr;
    DefaultAction m_lastDefault; // the last message's, for a click on it
#else
    struct Capabilities
    {
        bool bodyMarkup = false;
        bool actions = false;
    };

    void send(const QString &summary, const QString &body, DefaultAction onDefault);
    void subscribe();

    std::optional<QDBusConnection> m_bus;
    std::optional<Capabilities> m_capabilities; // what the service said, once it has
    bool m_subscribed = false;
    // Notifications shown with the default action, by the service's number;
    // each goes when the service says the notification closed.
    QHash<uint, DefaultAction> m_defaults;
    QHash<uint, QString> m_tokens;
#endif
};
