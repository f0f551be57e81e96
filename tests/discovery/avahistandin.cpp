/*
 * Answers Avahi's D-Bus calls out of lists that a test fills in and records what clients asked.
 * The constructor hangs adaptors on plain QObjects; start() exports the root, while the browser
 * and group objects are exported on first request. Calls come in through the adaptors, and results
 * go back as adaptor signals or as delayed replies. start() has to run before clients call,
 * because bus() finds the connection by the name set there.
 */
#include "avahistandin.h"

#include <QDBusMetaType>

using namespace Qt::StringLiterals;

namespace {

const QString browserPath = u"/Client1/ServiceBrowser1"_s;
const QString groupPath = u"/Client1/EntryGroup1"_s;
const QString serviceType = u"_quelmir._tcp"_s;
const QString domain = u"local"_s;

} // namespace

AvahiStandIn::AvahiStandIn(bool withPrepare)
{
    qDBusRegisterMetaType<QList<QByteArray>>();
    new ServerAdaptor(&m_root, this);
    // Without this adaptor the Server2 interface is absent from "/", so a ServiceBrowserPrepare
    // call gets an error and the client has to fall back to ServiceBrowserNew.
    if (withPrepare)
        new Server2Adaptor(&m_root, this);
    m_browserAdaptor = new BrowserAdaptor(&m_browser, this);
    m_groupAdaptor = new GroupAdaptor(&m_group, this);
    connect(this, &AvahiStandIn::groupStateChanged, m_groupAdaptor, &GroupAdaptor::StateChanged);
}

AvahiStandIn::~AvahiStandIn()
{
    // The name is empty until start() runs, so there is nothing to undo before that.
    if (m_connectionName.isEmpty())
        return;
    QDBusConnection bus(m_connectionName);
    bus.unregisterService(u"org.freedesktop.Avahi"_s);
    bus.unregisterObject(u"/"_s);
    bus.unregisterObject(browserPath);
    bus.unregisterObject(groupPath);
    // QtDBus keeps connections by name: were this one left, the next start() would get the old
    // connection back instead of one to the new bus.
    QDBusConnection::disconnectFromBus(m_connectionName);
}

bool AvahiStandIn::start(const QString &address)
{
    // Set before connecting, so the destructor also cleans up after a start that failed. The fixed
    // name allows one started instance at a time.
    m_connectionName = u"avahi-stand-in"_s;
    QDBusConnection connection = QDBusConnection::connectToBus(address, m_connectionName);
    // The root object is exported before the service name is taken, so a client that reacts to the
    // name finds "/" already there.
    return connection.isConnected() &&
           connection.registerObject(u"/"_s, &m_root, QDBusConnection::ExportAdaptors) &&
           connection.registerService(u"org.freedesktop.Avahi"_s);
}

QDBusConnection AvahiStandIn::bus() const
{
    return QDBusConnection(m_connectionName);
}

QDBusObjectPath AvahiStandIn::newBrowser(bool started)
{
    if (!m_browserRegistered)
        m_browserRegistered =
            bus().registerObject(browserPath, &m_browser, QDBusConnection::ExportAdaptors);
    // A browser made without Prepare reports at once, before the reply.
    if (started)
        startBrowser();
    return QDBusObjectPath(browserPath);
}

void AvahiStandIn::startBrowser()
{
    ++browsersStarted;
    for (const Service &service : std::as_const(services))
        emit m_browserAdaptor->ItemNew(service.interface, service.protocol, service.name,
                                       serviceType, domain, 0);
}

void AvahiStandIn::removeService(const Service &service)
{
    // The address and port are not compared. Removal precedes the signal, so a resolve that comes
    // later ends in the error reply.
    services.removeIf([&](const Service &s) {
        return s.interface == service.interface && s.protocol == service.protocol &&
               s.name == service.name;
    });
    emit m_browserAdaptor->ItemRemove(service.interface, service.protocol, service.name,
                                      serviceType, domain, 0);
}

void AvahiStandIn::addService(const Service &service)
{
    services.append(service);
    emit m_browserAdaptor->ItemNew(service.interface, service.protocol, service.name, serviceType,
                                   domain, 0);
}

QDBusObjectPath AvahiStandIn::newGroup()
{
    if (!m_groupRegistered)
        m_groupRegistered =
            bus().registerObject(groupPath, &m_group, QDBusConnection::ExportAdaptors);
    return QDBusObjectPath(groupPath);
}

void AvahiStandIn::commitGroup()
{
    groupCalls.append(u"Commit"_s);
    // Only the newest entry counts, as Reset leaves the list alone. With "Офис" taken, the first
    // commit emits 1, 3; after "Офис #2" is added, the next emits 1, 2.
    const bool taken = !added.isEmpty() && takenNames.contains(added.constLast().name);
    emit groupStateChanged(1, QString());
    emit groupStateChanged(taken ? 3 : 2, QString());
}

void AvahiStandIn::resolve(int interface, int protocol, const QString &name, const QString &,
                           const QString &, int addressProtocol, const QDBusMessage &message)
{
    resolves.append({interface, protocol, name, addressProtocol});
    // Has to be set before the slot returns, or QtDBus would send an empty reply of its own.
    message.setDelayedReply(true);
    if (holdResolves) {
        m_held.append(message);
        return;
    }
    answer(message);
}

int AvahiStandIn::answerHeld()
{
    const QList<QDBusMessage> held = std::exchange(m_held, {});
    for (const QDBusMessage &message : held)
        answer(message);
    return int(held.size());
}

void AvahiStandIn::answer(const QDBusMessage &message)
{
    const QList<QVariant> asked = message.arguments();
    const int interface = asked.at(0).toInt();
    const int protocol = asked.at(1).toInt();
    const QString name = asked.at(2).toString();
    const QString type = asked.at(3).toString();
    const QString domainName = asked.at(4).toString();
    const int addressProtocol = asked.at(5).toInt();
    for (const Service &service : std::as_const(services)) {
        if (service.interface == interface && service.protocol == protocol &&
            service.name == name) {
            // fromValue() keeps the port an unsigned 16-bit value; passed plainly it would become
            // an int and change the reply's signature.
            bus().send(message.createReply(
                QList<QVariant>{interface, protocol, name, type, domainName, u"standin.local"_s,
                                addressProtocol, service.address, QVariant::fromValue(service.port),
                                QVariant::fromValue(QList<QByteArray>()), uint(0)}));
            return;
        }
    }
    bus().send(
        message.createErrorReply(u"org.freedesktop.Avahi.TimeoutError"_s, u"Timeout reached"_s));
}
