#include "linealert.h"

#include "desktopnotifier.h"

#include <QApplication>
#include <QWidget>

#include <utility>

using namespace Qt::StringLiterals;

LineAlert::LineAlert(QWidget *window)
    : QObject(window), m_window(window), m_notifier(new DesktopNotifier(this))
{}

void LineAlert::lineShown(LineId id, const LineFacts &facts, const QString &line,
                          const QString &currentNick)
{
    consider(m_watch.lineStarted(id, facts, line, currentNick, !windowIsActive()));
}

void LineAlert::lineContinued(LineId id, const QString &text)
{
    consider(m_watch.lineContinued(id, text, !windowIsActive()));
}

void LineAlert::consider(std::optional<LineWatch::Alert> due)
{
    if (!due)
        return;
    if (m_holding) {
        m_due = true;
        m_dueSender = std::move(due->sender);
        m_dueText = std::move(due->text);
        return;
    }
    alert(due->sender, due->text);
}

void LineAlert::holdAlerts()
{
    m_holding = true;
}

void LineAlert::releaseAlerts()
{
    m_holding = false;
    if (!std::exchange(m_due, false))
        return;
    alert(m_dueSender, m_dueText);
}

void LineAlert::alert(const QString &sender, const QString &text)
{
    QApplication::alert(m_window);
    m_notifier->notify(sender.isEmpty() ? u"Quelmir"_s : sender, text);
    Q_EMIT alerted(sender, text);
}

bool LineAlert::windowIsActive() const
{
    for (const QWidget *w = QApplication::activeWindow(); w; w = w->parentWidget()) {
        if (w == m_window)
            return true;
    }
    return false;
}
