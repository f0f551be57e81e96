#include "serverbrowser.h"

#include "avahi.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

using namespace Qt::StringLiterals;

namespace {

const QString unknownMethod = u"org.freedesktop.DBus.Error.UnknownMethod"_s;
const QString unknownInterface = u"org.freedesktop.DBus.Error.UnknownInterface"_s;
// Answers that say "not now" rather than "no": the bus's refusal of a call
// beyond the connection's allowance of calls awaiting an answer, the
// daemon's refusal beyond its own allowance per client, and the daemon's
// giving up on a network (or a daemon) too busy to answer in time.
const QString limitsExceeded = u"org.freedesktop.DBus.Error.LimitsExceeded"_s;
const QString tooManyObjects = u"org.freedesktop.Avahi.TooManyObjectsError"_s;
const QString timedOut = u"org.freedesktop.Avahi.TimeoutError"_s;

} // namespace

ServerBrowser::ServerBrowser(QObject *parent) : QObject(parent) {}

ServerBrowser::~ServerBrowser()
{
    if (!m_bus || !m_bus->isConnected())
        return;
    unsubscribe();
    // The daemon frees the browser by itself when this connection goes; a
    // connection that stays (the system bus) frees it here.
    if (!m_browserPath.isEmpty()) {
        m_bus->send(QDBusMessage::createMethodCall(Avahi::service, m_browserPath,
                                                   Avahi::serviceBrowserInterface, u"Free"_s));
    }
}

void ServerBrowser::setBus(const QDBusConnection &bus)
{
    m_bus = bus;
}

QDBusMessage ServerBrowser::serverCall(const QString &interface, const QString &method) const
{
    return QDBusMessage::createMethodCall(Avahi::service, Avahi::serverPath, interface, method);
}

void ServerBrowser::start()
{
    if (m_started)
        return;
    m_started = true;
    if (!m_bus)
        m_bus = QDBusConnection::systemBus();
    if (!m_bus->isConnected())
        return;
    QDBusMessage prepare = serverCall(Avahi::server2Interface, u"ServiceBrowserPrepare"_s);
    prepare << Avahi::anyInterface << Avahi::anyProtocol << Avahi::serviceType << QString()
            << uint(0);
    auto *watcher = new QDBusPendingCallWatcher(m_bus->asyncCall(prepare), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &ServerBrowser::prepared);
}

void ServerBrowser::prepared(QDBusPendingCallWatcher *watcher)
{
    watcher->deleteLater();
    const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
    if (reply.isError()) {
        const QString error = reply.error().name();
        if (error != unknownMethod && error != unknownInterface)
            return; // no daemon: nothing to find
        // A daemon older than 0.8: hear every browser's findings first.
        if (!subscribe(QString()))
            return;
        QDBusMessage make = serverCall(Avahi::serverInterface, u"ServiceBrowserNew"_s);
        make << Avahi::anyInterface << Avahi::anyProtocol << Avahi::serviceType << QString()
             << uint(0);
        auto *next = new QDBusPendingCallWatcher(m_bus->asyncCall(make), this);
        connect(next, &QDBusPendingCallWatcher::finished, this, &ServerBrowser::madeWithoutStart);
        return;
    }
    m_daemon = reply.reply().service();
    m_browserPath = reply.value().path();
    if (!subscribe(m_browserPath))
        return;
    // Start goes out after the subscription on the same connection, so the
    // bus has the subscription before the daemon reports anything.
    m_bus->send(QDBusMessage::createMethodCall(Avahi::service, m_browserPath,
                                               Avahi::serviceBrowserInterface, u"Start"_s));
}

void ServerBrowser::madeWithoutStart(QDBusPendingCallWatcher *watcher)
{
    watcher->deleteLater();
    const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
    if (reply.isError()) {
        unsubscribe();
        m_early.clear();
        return;
    }
    m_daemon = reply.reply().service();
    m_browserPath = reply.value().path();
    const QList<Item> early = std::exchange(m_early, {});
    for (const Item &item : early)
        handle(item);
}

bool ServerBrowser::subscribe(const QString &path)
{
    // No service name: Qt would otherwise ask the bus for the name's owner
    // and wait for the answer. The sender is checked on each signal instead.
    const bool subscribed =
        m_bus->connect(QString(), path, Avahi::serviceBrowserInterface, u"ItemNew"_s, this,
                       SLOT(itemNew(int, int, QString, QString, QString, uint, QDBusMessage))) &&
        m_bus->connect(QString(), path, Avahi::serviceBrowserInterface, u"ItemRemove"_s, this,
                       SLOT(itemRemove(int, int, QString, QString, QString, uint, QDBusMessage)));
    m_subscribed = subscribed;
    m_subscribedPath = path;
    return subscribed;
}

void ServerBrowser::unsubscribe()
{
    if (!m_subscribed)
        return;
    m_subscribed = false;
    m_bus->disconnect(QString(), m_subscribedPath, Avahi::serviceBrowserInterface, u"ItemNew"_s,
                      this, SLOT(itemNew(int, int, QString, QString, QString, uint, QDBusMessage)));
    m_bus->disconnect(QString(), m_subscribedPath, Avahi::serviceBrowserInterface, u"ItemRemove"_s,
                      this,
                      SLOT(itemRemove(int, int, QString, QString, QString, uint, QDBusMessage)));
}

void ServerBrowser::itemNew(int interface, int protocol, const QString &name, const QString &,
                            const QString &domain, uint, const QDBusMessage &message)
{
    arrived({true, {interface, protocol, name, domain}, message.path(), message.service()});
}

void ServerBrowser::itemRemove(int interface, int protocol, const QString &name, const QString &,
                               const QString &domain, uint, const QDBusMessage &message)
{
    arrived({false, {interface, protocol, name, domain}, message.path(), message.service()});
}

void ServerBrowser::arrived(const Item &item)
{
    // Before the browser's own path is known, kept for when it is.
    if (m_browserPath.isEmpty())
        m_early.append(item);
    else
        handle(item);
}

void ServerBrowser::handle(const Item &item)
{
    // Only this browser's findings, from the daemon that made it.
    if (item.path != m_browserPath || item.sender != m_daemon)
        return;
    if (!item.isNew) {
        m_resolves.remove(item.key);
        if (m_list.remove(item.key))
            emit serversChanged();
        return;
    }
    if (m_list.add(item.key)) {
        m_resolves.add(item.key);
        resolveWaiting();
    }
}

void ServerBrowser::resolveWaiting()
{
    while (const std::optional<ServiceKey> key = m_resolves.next())
        resolve(*key);
}

void ServerBrowser::resolve(const ServiceKey &key)
{
    // IPv4 (the connection takes no other), on the interface the service
    // was seen on; the address and port only, not the TXT record, which
    // would cost the network a further question each.
    QDBusMessage call = serverCall(Avahi::serverInterface, u"ResolveService"_s);
    call << key.interface << key.protocol << key.name << Avahi::serviceType << key.domain
         << Avahi::ipv4 << Avahi::lookupNoTxt;
    auto *watcher = new QDBusPendingCallWatcher(m_bus->asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, key] {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        const QString error =
            reply.type() == QDBusMessage::ErrorMessage ? reply.errorName() : QString();
        if (error == limitsExceeded || error == tooManyObjects)
            m_resolves.refused(key);
        else if (error == timedOut)
            m_resolves.timedOut(key);
        else
            m_resolves.answered(key);
        // An answer frees room for what waits, the refused first.
        resolveWaiting();
        const QList<QVariant> values = reply.arguments();
        // interface, protocol, name, type, domain, host, aprotocol, address,
        // port, txt, flags
        if (reply.type() != QDBusMessage::ReplyMessage || values.size() < 9)
            return; // not resolved (gone, or no IPv4 address): not shown
        const QString address = values.at(7).toString();
        const auto port = values.at(8).value<quint16>();
        if (m_list.resolved(key, address, port))
            emit serversChanged();
    });
}
