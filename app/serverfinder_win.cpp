// The server finder on Windows: nothing is browsed, and the host field works
// as typed, as on Linux without Avahi. serverfinder.cpp is the Avahi one.
#include "serverfinder.h"

#include <QCompleter>
#include <QLineEdit>

ServerFinder::ServerFinder(QLineEdit *hostEdit, QLineEdit *portEdit, QObject *parent)
    : QObject(parent), m_hostEdit(hostEdit), m_portEdit(portEdit)
{}

ServerFinder::~ServerFinder() = default;

void ServerFinder::start() {}

bool ServerFinder::eventFilter(QObject *watched, QEvent *event)
{
    return QObject::eventFilter(watched, event);
}
