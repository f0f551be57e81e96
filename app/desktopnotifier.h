#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>

#include <functional>
#include <optional>

// Desktop notifications through the freedesktop notification service on the
// session bus. The text is always shown as plain text: where the service reads
// markup in the body, the body is escaped. Where no bus or no service is
// there, a notification goes nowhere, without a word.
//
// Where the service takes actions, a notification may carry the default
// one (a click on the notification): invoked, it calls back with the
// activation token the service gave for it (empty when none came). Closing
// the notification calls nothing.
class DesktopNotifier : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~DesktopNotifier() override;

    // The session bus, taken at the first notification, unless a test gives
    // another.
    void setBus(const QDBusConnection &bus);

    using DefaultAction = std::function<void(const QString &activationToken)>;
    void notify(const QString &summary, const QString &body, DefaultAction onDefault = {});

private slots:
    void actionInvoked(uint id, const QString &action);
    void activationToken(uint id, const QString &token);
    void closed(uint id, uint reason);

private:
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
};
