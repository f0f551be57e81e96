/*
 * Announces one service through an Avahi entry group, in a chain where each reply starts the next
 * step: make the group, subscribe to its state, add the service, commit. A name collision, told by
 * an error reply or by a state signal, fetches another name and fills the same group again.
 * m_groupPath is empty while there is no group, and the handlers of late replies check it before
 * going on. When the daemon's bus name changes owner, the group is forgotten and the chain starts
 * over for as long as the announcement is wanted.
 */
#include "serviceannouncer.h"

#include "avahi.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QNetworkInterface>

using namespace Qt::StringLiterals;

namespace {

const QString collisionError = u"org.freedesktop.Avahi.CollisionError"_s;
constexpr int withdrawTimeoutMs = 2000;

// The interface that has the address, for an address of one interface;
// every interface for the wildcard addresses.
int interfaceIndexOf(const QHostAddress &address)
{
    if (address == QHostAddress::Any || address == QHostAddress::AnyIPv4 ||
        address == QHostAddress::AnyIPv6)
        return Avahi::anyInterface;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const QList<QNetworkAddressEntry> entries = interface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            if (entry.ip().isEqual(address))
                return interface.index();
        }
    }
    // An address found on no interface is treated like a wildcard.
    return Avahi::anyInterface;
}

} // namespace

ServiceAnnouncer::ServiceAnnouncer(QObject *parent) : QObject(parent)
{
    // The service's TXT record, empty, goes as a list of byte strings (aay).
    qDBusRegisterMetaType<QList<QByteArray>>();
}

ServiceAnnouncer::~ServiceAnnouncer() = default;

void ServiceAnnouncer::setBus(const QDBusConnection &bus)
{
    m_bus = bus;
}

// Wildcard addresses pass, being neither loopback nor null; a loopback address could not be
// reached from other machines.
bool ServiceAnnouncer::isAnnounced(const QHostAddress &listening)
{
    return !listening.isLoopback() && !listening.isNull();
}

void ServiceAnnouncer::announce(const QString &name, const QHostAddress &address, quint16 port)
{
    m_name = name;
    m_interface = interfaceIndexOf(address);
    m_port = port;
    // Set before the bus is looked at; makeGroup() and groupMade() read it to tell whether a group
    // is still wanted.
    m_wanted = true;
    if (!m_bus)
        m_bus = QDBusConnection::systemBus();
    if (!m_bus->isConnected()) {
        const QString reason = m_bus->lastError().message();
        emit logLine(u"No system bus (%1): the server is not announced on the network"_s.arg(
                         reason.isEmpty() ? u"cannot connect"_s : reason),
                     true);
        return;
    }
    // A daemon that starts later, or again, gets the announcement then.
    m_daemonWatcher = new QDBusServiceWatcher(Avahi::service, *m_bus,
                                              QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_daemonWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) {
                // Forget the old group first, since makeGroup() does nothing while a path is set.
                // An empty new owner means the daemon has left, so there is nobody to ask yet.
                daemonGone();
                if (!newOwner.isEmpty())
                    makeGroup();
            });
    makeGroup();
}

// Sends without waiting; the handler gets error replies as well and has to check the type itself.
// The watcher is a child of this object, so no reply reaches a destroyed announcer.
void ServiceAnnouncer::call(const QString &path, const QString &interface, const QString &method,
                            const QList<QVariant> &arguments,
                            void (ServiceAnnouncer::*onReply)(const QDBusMessage &))
{
    QDBusMessage message = QDBusMessage::createMethodCall(Avahi::service, path, interface, method);
    message.setArguments(arguments);
    auto *watcher = new QDBusPendingCallWatcher(m_bus->asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, onReply] {
        watcher->deleteLater();
        (this->*onReply)(watcher->reply());
    });
}

void ServiceAnnouncer::makeGroup()
{
    if (!m_wanted || !m_groupPath.isEmpty())
        return;
    call(Avahi::serverPath, Avahi::serverInterface, u"EntryGroupNew"_s, {},
         &ServiceAnnouncer::groupMade);
}

void ServiceAnnouncer::groupMade(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        // Logged once per announcer, however often a group cannot be made.
        if (!m_saidNoDaemon) {
            m_saidNoDaemon = true;
            emit logLine(u"No Avahi daemon on the system bus (%1): the server is not announced "
                         u"on the network until one starts"_s.arg(reply.errorMessage()),
                         true);
        }
        return;
    }
    // announce() and an owner change can both ask for a group before either reply is in. The first
    // reply's group is kept, and a later one is freed in the daemon.
    if (!m_wanted || !m_groupPath.isEmpty()) // withdrawn, or made twice meanwhile
    {
        m_bus->send(QDBusMessage::createMethodCall(
            Avahi::service, reply.arguments().constFirst().value<QDBusObjectPath>().path(),
            Avahi::entryGroupInterface, u"Free"_s));
        return;
    }
    // The sender's name as the reply carries it, which groupStateChanged() compares, because the
    // subscription below names no service and so does not filter by sender.
    m_daemon = reply.service();
    m_groupPath = reply.arguments().constFirst().value<QDBusObjectPath>().path();
    // Subscribed before the group is filled, so that no state change following the commit is
    // missed.
    m_bus->connect(QString(), m_groupPath, Avahi::entryGroupInterface, u"StateChanged"_s, this,
                   SLOT(groupStateChanged(int, QString, QDBusMessage)));
    fillGroup();
}

// D-Bus matches argument types strictly: the flags have to go as an unsigned int, the port as a
// 16-bit value and the TXT record as aay, or the daemon finds no such method signature.
void ServiceAnnouncer::fillGroup()
{
    call(m_groupPath, Avahi::entryGroupInterface, u"AddService"_s,
         {m_interface, m_protocol, uint(0), m_name, Avahi::serviceType, QString(), QString(),
          QVariant::fromValue(m_port), QVariant::fromValue(QList<QByteArray>())},
         &ServiceAnnouncer::serviceAdded);
}

void ServiceAnnouncer::serviceAdded(const QDBusMessage &reply)
{
    // The daemon may have gone, or the announcement been withdrawn, while the call was out.
    if (m_groupPath.isEmpty())
        return;
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (reply.errorName() == collisionError)
            takeAlternativeName();
        else
            failed(u"cannot add the service"_s, reply);
        return;
    }
    // Entries are published only on commit. Its reply is ignored; the outcome is taken from
    // StateChanged.
    call(m_groupPath, Avahi::entryGroupInterface, u"Commit"_s, {}, &ServiceAnnouncer::ignoreReply);
}

void ServiceAnnouncer::groupStateChanged(int state, const QString &error,
                                         const QDBusMessage &message)
{
    if (message.path() != m_groupPath || message.service() != m_daemon)
        return;
    switch (Avahi::GroupState(state)) {
    case Avahi::GroupState::Established:
        emit logLine(u"Announced on the network as \"%1\" (%2, port %3)"_s.arg(
                         m_name, Avahi::serviceType, QString::number(m_port)),
                     false);
        emit established();
        break;
    case Avahi::GroupState::Collision:
        takeAlternativeName();
        break;
    case Avahi::GroupState::Failure:
        emit logLine(u"Avahi cannot announce the server: %1"_s.arg(error), true);
        break;
    default:
        break;
    }
}

// The daemon derives the new name from the current one, so repeated collisions move on from name
// to name.
void ServiceAnnouncer::takeAlternativeName()
{
    call(Avahi::serverPath, Avahi::serverInterface, u"GetAlternativeServiceName"_s, {m_name},
         &ServiceAnnouncer::alternativeName);
}

void ServiceAnnouncer::alternativeName(const QDBusMessage &reply)
{
    if (m_groupPath.isEmpty())
        return;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        failed(u"no other name for the service"_s, reply);
        return;
    }
    // The new name stays in m_name, so a group made after a daemon restart starts with it.
    const QString taken = std::exchange(m_name, reply.arguments().constFirst().toString());
    emit logLine(
        u"The name \"%1\" is taken on the network: announcing as \"%2\""_s.arg(taken, m_name),
        true);
    // Reset empties the group but keeps its path and subscription. Both calls use one connection,
    // which keeps their order, so the old entry is gone before the new one is added.
    m_bus->send(QDBusMessage::createMethodCall(Avahi::service, m_groupPath,
                                               Avahi::entryGroupInterface, u"Reset"_s));
    fillGroup();
}

// Only logs; the group stays, and renew() can still fill it again.
void ServiceAnnouncer::failed(const QString &what, const QDBusMessage &reply)
{
    emit logLine(u"Avahi: %1 (%2): the server is not announced on the network"_s.arg(
                     what, reply.errorMessage()),
                 true);
}

// Announces again under the current name, interface and port; does nothing without a group. A
// successful renewal logs and emits established() once more.
void ServiceAnnouncer::renew()
{
    if (m_groupPath.isEmpty())
        return;
    m_bus->send(QDBusMessage::createMethodCall(Avahi::service, m_groupPath,
                                               Avahi::entryGroupInterface, u"Reset"_s));
    fillGroup();
}

// Leaves m_wanted as it is, so the owner-change handler can make a new group afterwards.
void ServiceAnnouncer::daemonGone()
{
    // The daemon's groups went with it.
    if (!m_groupPath.isEmpty()) {
        m_bus->disconnect(QString(), m_groupPath, Avahi::entryGroupInterface, u"StateChanged"_s,
                          this, SLOT(groupStateChanged(int, QString, QDBusMessage)));
    }
    m_groupPath.clear();
    m_daemon.clear();
}

void ServiceAnnouncer::withdraw()
{
    // Cleared even when there is no group yet: a reply to EntryGroupNew still on its way then has
    // its group freed by groupMade().
    m_wanted = false;
    if (m_groupPath.isEmpty())
        return;
    // Built before daemonGone() clears the path it needs.
    const QDBusMessage free = QDBusMessage::createMethodCall(Avahi::service, m_groupPath,
                                                             Avahi::entryGroupInterface, u"Free"_s);
    // Local state goes first, so late replies and state signals of this group are ignored from
    // here on.
    daemonGone();
    // Blocks, unlike the other calls here, so the daemon has answered before this returns, or two
    // seconds have passed.
    m_bus->call(free, QDBus::Block, withdrawTimeoutMs);
    emit logLine(u"Announcement withdrawn"_s, false);
}
