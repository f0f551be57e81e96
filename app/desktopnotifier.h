#pragma once

#include <QDBusConnection>
#include <QObject>

#include <optional>

// Desktop notifications through the freedesktop notification service on the
// session bus. The text is always shown as plain text: where the service reads
// markup in the body, the body is escaped. Where no bus or no service is
// there, a notification goes nowhere, without a word.
class DesktopNotifier : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The session bus, taken at the first notification, unless a test gives
    // another.
    void setBus(const QDBusConnection &bus);

    void notify(const QString &summary, const QString &body);

private:
    void send(const QString &summary, const QString &body, bool bodyMarkup);

    std::optional<QDBusConnection> m_bus;
    std::optional<bool> m_bodyMarkup; // what the service said, once it has
};
