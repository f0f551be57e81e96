/*
 * Sends notifications over D-Bus without waiting for answers. notify() asks for the service's
 * capabilities until an answer is stored, and send() then fits the message to them. A message with
 * a default action also makes subscribe() connect the signals, and its callback is kept under the
 * number the service returns. The signals look up the callback and its token by that number, and
 * closing drops both.
 */
#include "desktopnotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

using namespace Qt::StringLiterals;

namespace {

const QString service = u"org.freedesktop.Notifications"_s;
const QString path = u"/org/freedesktop/Notifications"_s;
const QString interface = u"org.freedesktop.Notifications"_s;
const QString defaultAction = u"default"_s;

} // namespace

DesktopNotifier::~DesktopNotifier()
{
    // m_subscribed is set only by way of m_bus, so past this check m_bus holds a connection.
    if (!m_subscribed)
        return;
    m_bus->disconnect(QString(), path, interface, u"ActionInvoked"_s, this,
                      SLOT(actionInvoked(uint, QString)));
    m_bus->disconnect(QString(), path, interface, u"ActivationToken"_s, this,
                      SLOT(activationToken(uint, QString)));
    m_bus->disconnect(QString(), path, interface, u"NotificationClosed"_s, this,
                      SLOT(closed(uint, uint)));
}

void DesktopNotifier::setBus(const QDBusConnection &bus)
{
    m_bus = bus;
    // Another bus may have another service, so the next notification asks again.
    m_capabilities.reset();
}

void DesktopNotifier::notify(const QString &summary, const QString &body, DefaultAction onDefault)
{
    if (!m_bus)
        m_bus = QDBusConnection::sessionBus();
    if (!m_bus->isConnected())
        return;
    // Until an answer is stored, each call takes the asking path below, its text and callback
    // waiting in the lambda.
    if (m_capabilities) {
        send(summary, body, std::move(onDefault));
        return;
    }
    // Whether the body is read as markup, and whether actions are shown, is
    // the service's to say; ask it once, without waiting for the answer.
    const QDBusMessage ask =
        QDBusMessage::createMethodCall(service, path, interface, u"GetCapabilities"_s);
    // Owned by the notifier, so a late answer cannot call into a destroyed one.
    auto *watcher = new QDBusPendingCallWatcher(m_bus->asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, summary, body, onDefault = std::move(onDefault)] {
                // The watcher is still emitting its signal here, so it is deleted later, not at
                // once.
                watcher->deleteLater();
                const QDBusPendingReply<QStringList> reply = *watcher;
                // The capabilities stay unset, so the next notification asks again.
                if (reply.isError()) // no service: nothing to show it
                    return;
                const QStringList capabilities = reply.value();
                m_capabilities = Capabilities{capabilities.contains(u"body-markup"_s),
                                              capabilities.contains(u"actions"_s)};
                send(summary, body, onDefault);
            });
}

void DesktopNotifier::send(const QString &summary, const QString &body, DefaultAction onDefault)
{
    // Needs m_capabilities to be set: notify() checks it or the answer has just filled it.
    const bool withDefault = onDefault && m_capabilities->actions;
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, u"Notify"_s);
    // The D-Bus signature follows from the C++ types, so the order and the uint and int
    // conversions matter. Actions go as pairs of key and label.
    message << u"Quelmir"_s                                               // application name
            << uint(0)                                                    // replaces none
            << u"quelmir"_s                                               // icon
            << summary                                                    // never markup
            << (m_capabilities->bodyMarkup ? body.toHtmlEscaped() : body) //
            << (withDefault ? QStringList{defaultAction, u"Показать"_s} : QStringList())
            << QVariantMap{{u"desktop-entry"_s, u"quelmir"_s}} //
            << int(-1);                                        // the service's own timeout
    if (!withDefault) {
        // The answer (the notification's number) is not needed.
        m_bus->send(message);
        return;
    }
    // Connected before the message goes out, so that no signal about it is missed.
    subscribe();
    auto *watcher = new QDBusPendingCallWatcher(m_bus->asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, onDefault = std::move(onDefault)] {
                watcher->deleteLater();
                const QDBusPendingReply<uint> reply = *watcher;
                // A failed call gives no number to keep the callback under.
                if (!reply.isError())
                    m_defaults.insert(reply.value(), onDefault);
            });
}

void DesktopNotifier::subscribe()
{
    // Connecting again would deliver each signal twice.
    if (m_subscribed)
        return;
    // No service name: the signals come from the service's unique name, and
    // only what this connection's notifications are numbered is acted on.
    m_subscribed = m_bus->connect(QString(), path, interface, u"ActionInvoked"_s, this,
                                  SLOT(actionInvoked(uint, QString))) &&
                   m_bus->connect(QString(), path, interface, u"ActivationToken"_s, this,
                                  SLOT(activationToken(uint, QString))) &&
                   m_bus->connect(QString(), path, interface, u"NotificationClosed"_s, this,
                                  SLOT(closed(uint, uint)));
}

void DesktopNotifier::activationToken(uint id, const QString &token)
{
    // Sent just before ActionInvoked, for the activation that follows.
    if (m_defaults.contains(id))
        m_tokens.insert(id, token);
}

void DesktopNotifier::actionInvoked(uint id, const QString &action)
{
    // Taken out whatever the action is, so a token serves one invocation; without one this is an
    // empty string.
    const QString token = m_tokens.take(id);
    if (action != defaultAction)
        return;
    // A copy, so the callback stays alive even if closed() removes the entry while it runs. An
    // unknown number gives an empty function.
    const DefaultAction onDefault = m_defaults.value(id);
    if (onDefault)
        onDefault(token);
}

void DesktopNotifier::closed(uint id, uint)
{
    m_defaults.remove(id);
    m_tokens.remove(id);
}
