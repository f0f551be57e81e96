#pragma once

#include "resolvequeue.h"
#include "servicelist.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class QDBusPendingCallWatcher;

// Follows the Quelmir chat servers on the local network through the Avahi
// daemon on the system bus: browses for their service type, resolves each
// one to an IPv4 address on the interface it was seen on, and drops those
// that go. Every call is asynchronous; no daemon or no bus means an empty
// list and not a word.
//
// Avahi sends a browser's first findings as soon as the browser starts,
// possibly before its owner has heard of the browser's path. From Avahi 0.8
// on, a browser is prepared first and started only once its signals are
// subscribed; an older daemon lacks that, and then the signals of every
// browser are subscribed before the browser is made, and those that come
// before its path is known are kept until it is.
//
// Resolves go out a few at a time (ResolveQueue), and those the bus refused
// go again as answers come back: a crowd of announcements cannot use up the
// calls the bus allows this connection and leave the rest unresolved.
class ServerBrowser : public QObject
{
    Q_OBJECT

public:
    explicit ServerBrowser(QObject *parent = nullptr);
    ~ServerBrowser() override;

    // The system bus, taken at start(), unless a test gives another.
    void setBus(const QDBusConnection &bus);

    // Begins browsing; once only.
    void start();

    QList<FoundServer> servers() const { return m_list.servers(); }

signals:
    void serversChanged();

private slots:
    void itemNew(int interface, int protocol, const QString &name, const QString &type,
                 const QString &domain, uint flags, const QDBusMessage &message);
    void itemRemove(int interface, int protocol, const QString &name, const QString &type,
                    const QString &domain, uint flags, const QDBusMessage &message);

private:
    struct Item
    {
        bool isNew;
        ServiceKey key;
        QString path;
        QString sender;
    };

    void prepared(QDBusPendingCallWatcher *watcher);
    void madeWithoutStart(QDBusPendingCallWatcher *watcher);
    bool subscribe(const QString &path);
    void unsubscribe();
    // An item signal: handled now, or kept until the browser's path is known.
    void arrived(const Item &item);
    void handle(const Item &item);
    // Sends the resolves the queue has room for.
    void resolveWaiting();
    void resolve(const ServiceKey &key);
    QDBusMessage serverCall(const QString &interface, const QString &method) const;

    std::optional<QDBusConnection> m_bus;
    bool m_started = false;
    QString m_daemon;      // the daemon's unique bus name, once it has answered
    QString m_browserPath; // once known
    bool m_subscribed = false;
    QString m_subscribedPath;
    QList<Item> m_early; // heard before the browser's path was known
    ServiceList m_list;
    ResolveQueue m_resolves;
};
