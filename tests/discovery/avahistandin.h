#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

// A stand-in for the Avahi daemon on a private bus, for the answers the real
// one will not give on demand: a name that collides, a service that goes,
// a daemon without ServiceBrowserPrepare. Like the real one, a browser
// reports what it has as soon as it starts, before its maker could have
// heard of it.
class AvahiStandIn : public QObject
{
    Q_OBJECT

public:
    struct Service
    {
        int interface;
        int protocol;
        QString name;
        QString address;
        quint16 port;
    };
    struct Resolve
    {
        int interface;
        int protocol;
        QString name;
        int addressProtocol;
    };
    struct Added
    {
        int interface;
        QString name;
        QString type;
        quint16 port;
    };

    // withPrepare: a daemon of 0.8 or later.
    explicit AvahiStandIn(bool withPrepare = true);
    ~AvahiStandIn() override;

    bool start(const QString &address);
    QDBusConnection bus() const;

    // What the network has: found by a browser at once, resolved on demand.
    QList<Service> services;
    // Names another host has taken.
    QSet<QString> takenNames;

    // A slow daemon: resolves wait for answerHeld() instead of being
    // answered at once.
    bool holdResolves = false;
    // Answers the resolves held so far; how many.
    int answerHeld();

    // What clients asked.
    QList<Resolve> resolves;
    QList<Added> added;
    QStringList groupCalls; // Commit, Reset, Free, in order
    int browsersStarted = 0;

    // A service seen on the network goes from it, or comes.
    void removeService(const Service &service);
    void addService(const Service &service);

    // Entry points of the adaptors.
    QDBusObjectPath newBrowser(bool started);
    void startBrowser();
    QDBusObjectPath newGroup();
    void commitGroup();
    void resolve(int interface, int protocol, const QString &name, const QString &type,
                 const QString &domain, int addressProtocol, const QDBusMessage &message);

signals:
    void groupStateChanged(int state, const QString &error);

private:
    void answer(const QDBusMessage &message);

    QString m_connectionName;
    QObject m_root;
    QObject m_browser;
    QObject m_group;
    class BrowserAdaptor *m_browserAdaptor = nullptr;
    class GroupAdaptor *m_groupAdaptor = nullptr;
    bool m_browserRegistered = false;
    bool m_groupRegistered = false;
    QList<QDBusMessage> m_held;
};

class ServerAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Avahi.Server")

public:
    ServerAdaptor(QObject *parent, AvahiStandIn *standIn)
        : QDBusAbstractAdaptor(parent), m_standIn(standIn)
    {}

public slots:
    QDBusObjectPath EntryGroupNew() { return m_standIn->newGroup(); }
    QString GetAlternativeServiceName(const QString &name) { return name + QStringLiteral(" #2"); }
    QDBusObjectPath ServiceBrowserNew(int, int, const QString &, const QString &, uint)
    {
        return m_standIn->newBrowser(true);
    }
    void ResolveService(int interface, int protocol, const QString &name, const QString &type,
                        const QString &domain, int addressProtocol, uint,
                        const QDBusMessage &message)
    {
        m_standIn->resolve(interface, protocol, name, type, domain, addressProtocol, message);
    }

private:
    AvahiStandIn *m_standIn;
};

class Server2Adaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Avahi.Server2")

public:
    Server2Adaptor(QObject *parent, AvahiStandIn *standIn)
        : QDBusAbstractAdaptor(parent), m_standIn(standIn)
    {}

public slots:
    QDBusObjectPath ServiceBrowserPrepare(int, int, const QString &, const QString &, uint)
    {
        return m_standIn->newBrowser(false);
    }

private:
    AvahiStandIn *m_standIn;
};

class BrowserAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Avahi.ServiceBrowser")

public:
    BrowserAdaptor(QObject *parent, AvahiStandIn *standIn)
        : QDBusAbstractAdaptor(parent), m_standIn(standIn)
    {}

public slots:
    void Start() { m_standIn->startBrowser(); }
    void Free() {}

signals:
    void ItemNew(int interface, int protocol, const QString &name, const QString &type,
                 const QString &domain, uint flags);
    void ItemRemove(int interface, int protocol, const QString &name, const QString &type,
                    const QString &domain, uint flags);

private:
    AvahiStandIn *m_standIn;
};

class GroupAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Avahi.EntryGroup")

public:
    GroupAdaptor(QObject *parent, AvahiStandIn *standIn)
        : QDBusAbstractAdaptor(parent), m_standIn(standIn)
    {}

public slots:
    void AddService(int interface, int, uint, const QString &name, const QString &type,
                    const QString &, const QString &, ushort port, const QList<QByteArray> &)
    {
        m_standIn->added.append({interface, name, type, port});
    }
    void Commit() { m_standIn->commitGroup(); }
    void Reset() { m_standIn->groupCalls.append(QStringLiteral("Reset")); }
    void Free() { m_standIn->groupCalls.append(QStringLiteral("Free")); }

signals:
    void StateChanged(int state, const QString &error);

private:
    AvahiStandIn *m_standIn;
};
