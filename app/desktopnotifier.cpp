#include "desktopnotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

using namespace Qt::StringLiterals;

namespace {

const QString service = u"org.freedesktop.Notifications"_s;
const QString path = u"/org/freedesktop/Notifications"_s;
const QString interface = u"org.freedesktop.Notifications"_s;

} // namespace

void DesktopNotifier::setBus(const QDBusConnection &bus)
{
    m_bus = bus;
    m_bodyMarkup.reset();
}

void DesktopNotifier::notify(const QString &summary, const QString &body)
{
    if (!m_bus)
        m_bus = QDBusConnection::sessionBus();
    if (!m_bus->isConnected())
        return;
    if (m_bodyMarkup) {
        send(summary, body, *m_bodyMarkup);
        return;
    }
    // Whether the body is read as markup is the service's to say; ask it
    // once, without waiting for the answer.
    const QDBusMessage ask =
        QDBusMessage::createMethodCall(service, path, interface, u"GetCapabilities"_s);
    auto *watcher = new QDBusPendingCallWatcher(m_bus->asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, summary, body] {
        watcher->deleteLater();
        const QDBusPendingReply<QStringList> reply = *watcher;
        if (reply.isError()) // no service: nothing to show it
            return;
        m_bodyMarkup = reply.value().contains(u"body-markup"_s);
        send(summary, body, *m_bodyMarkup);
    });
}

void DesktopNotifier::send(const QString &summary, const QString &body, bool bodyMarkup)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, u"Notify"_s);
    message << u"Quelmir"_s                                    // application name
            << uint(0)                                         // replaces no notification
            << u"quelmir"_s                                    // icon
            << summary                                         // never markup
            << (bodyMarkup ? body.toHtmlEscaped() : body)      //
            << QStringList()                                   // no actions
            << QVariantMap{{u"desktop-entry"_s, u"quelmir"_s}} //
            << int(-1);                                        // the service's own timeout
    // The answer (the notification's number) is not needed.
    m_bus->send(message);
}
