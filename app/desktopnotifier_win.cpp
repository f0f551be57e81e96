// Notifications on Windows: the message of the program's icon in the
// notification area. desktopnotifier.cpp is the freedesktop one.
#include "desktopnotifier.h"

#include <QApplication>
#include <QSystemTrayIcon>

#include <utility>

using namespace Qt::StringLiterals;

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::notify(const QString &summary, const QString &body, DefaultAction onDefault)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    if (!m_tray) {
        // Made at the first notification: most runs have none.
        m_tray = new QSystemTrayIcon(QApplication::windowIcon(), this);
        m_tray->setToolTip(u"Quelmir"_s);
        // Windows tells a click on the message shown last; it has no token.
        connect(m_tray, &QSystemTrayIcon::messageClicked, this, [this] {
            if (m_lastDefault)
                m_lastDefault(QString());
        });
        m_tray->show();
    }
    m_lastDefault = std::move(onDefault);
    // Windows shows the title and the message as plain text.
    m_tray->showMessage(summary, body, QSystemTrayIcon::Information);
}
