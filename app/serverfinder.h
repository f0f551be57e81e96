#pragma once

#include "servicelist.h"

#include <QList>
#include <QObject>

class QCompleter;
class QDBusConnection;
class QLineEdit;
class QModelIndex;
class QStandardItemModel;
class ServerBrowser;

// Offers the chat servers found on the local network in a popup of the host
// field, "address:port — name" each: all of them when the field gets the
// focus, those that hold what is typed as the user types. Choosing one puts
// its address in the host field and its port in the port field. Nothing
// found (no daemon, no bus): no popup, and the fields work as ever. On
// Windows nothing is browsed (serverfinder_win.cpp).
class ServerFinder : public QObject
{
    Q_OBJECT

public:
    ServerFinder(QLineEdit *hostEdit, QLineEdit *portEdit, QObject *parent = nullptr);
    ~ServerFinder() override;

#ifndef Q_OS_WIN
    // The system bus unless a test gives another; before start().
    void setBus(const QDBusConnection &bus);
#endif

    // Begins browsing from the event loop once the window is first painted;
    // once only.
    void start();

    // The popup's list; none until something was found.
    QCompleter *completer() const { return m_completer; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void serversChanged();
    void offer(const QString &typed);
    void choose(const QModelIndex &index);

    QLineEdit *m_hostEdit;
    QLineEdit *m_portEdit;
    ServerBrowser *m_browser = nullptr;
    QCompleter *m_completer = nullptr;
    QStandardItemModel *m_model = nullptr;
    QList<FoundServer> m_shown; // the model's rows
};
