// Notifications on Windows: the message of the program's icon in the
// notification area. desktopnotifier.cpp is the freedesktop one.
#include "desktopnotifier.h"

#include <QApplication>
#include <QSystemTrayIcon>

using namespace Qt::StringLiterals;

void DesktopNotifier::notify(const QString &summary, const QString &body)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    if (!m_tray) {
        // Made at the first notification: most runs have none.
        m_tray = new QSystemTrayIcon(QApplication::windowIcon(), this);
        m_tray->setToolTip(u"Quelmir"_s);
        m_tray->show();
    }
    // Windows shows the title and the message as plain text.
    m_tray->showMessage(summary, body, QSystemTrayIcon::Information);
}
