#pragma once

#include <QObject>

#ifdef Q_OS_WIN
class QSystemTrayIcon;
#else
#include <QDBusConnection>

#include <optional>
#endif

// Desktop notifications. On Linux through the freedesktop notification
// service on the session bus: the text is always shown as plain text, and
// where the service reads markup in the body, the body is escaped. Where no
// bus or no service is there, a notification goes nowhere, without a word.
// On Windows as the message of the program's icon in the notification area
// (plain text there), the icon shown from the first notification on; where
// the system has no notification area, nowhere.
class DesktopNotifier : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

#ifndef Q_OS_WIN
    // The session bus, taken at the first notification, unless a test gives
    // another.
    void setBus(const QDBusConnection &bus);
#endif

    void notify(const QString &summary, const QString &body);

private:
#ifdef Q_OS_WIN
    QSystemTrayIcon *m_tray = nullptr;
#else
    void send(const QString &summary, const QString &body, bool bodyMarkup);

    std::optional<QDBusConnection> m_bus;
    std::optional<bool> m_bodyMarkup; // what the service said, once it has
#endif
};
