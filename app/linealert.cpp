#include "linealert.h"

#include "desktopnotifier.h"
#include "dialoglog.h"

#include <QApplication>
#include <QPointer>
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
        m_dueLine = due->line;
        return;
    }
    alert(due->sender, due->text, due->line);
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
    alert(m_dueSender, m_dueText, m_dueLine);
}

void LineAlert::alert(const QString &sender, const QString &text, LineId line)
{
    QApplication::alert(m_window);
    DesktopNotifier::DefaultAction onDefault;
    if (m_log) {
        // The log keeps every line for the whole run, so the line is there
        // however late the click comes.
        onDefault = [self = QPointer<LineAlert>(this), line](const QString &token) {
            if (self)
                self->bringUp(token, line);
        };
    }
    m_notifier->notify(sender.isEmpty() ? u"Quelmir"_s : sender, text, std::move(onDefault));
    Q_EMIT alerted(sender, text);
}

void LineAlert::bringUp(const QString &activationToken, LineId line)
{
    if (m_window->isMinimized())
        m_window->showNormal();
    m_window->raise();
    // Qt's Wayland plugin takes the token from the environment when asked to
    // activate the window, and clears it; elsewhere it would only linger.
    if (!activationToken.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
    m_window->activateWindow();
    qunsetenv("XDG_ACTIVATION_TOKEN");
    // Not active at once (on X11 the window manager answers later, and one
    // that prevents focus stealing refuses): the window asks for attention,
    // which the activation, where it comes, ends.
    if (!windowIsActive())
        QApplication::alert(m_window);
    m_log->showLine(line);
    Q_EMIT lineShownAgain();
}

bool LineAlert::windowIsActive() const
{
    for (const QWidget *w = QApplication::activeWindow(); w; w = w->parentWidget()) {
        if (w == m_window)
            return true;
    }
    return false;
}
