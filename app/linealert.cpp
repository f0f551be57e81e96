#include "linealert.h"

#include "desktopnotifier.h"

#include <QApplication>
#include <QWidget>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype notifiedCharacters = 100;

} // namespace

LineAlert::LineAlert(QWidget *window)
    : QObject(window), m_window(window), m_notifier(new DesktopNotifier(this))
{}

void LineAlert::lineShown(const QString &line, const QString &currentNick)
{
    // Checked first: while the user looks at the window, lines need no reading.
    if (windowIsActive())
        return;
    // The log shows a line up to its first NUL character.
    const ShownLine shown = readShownLine(
        QStringView(line).first(line.contains(QChar(0)) ? line.indexOf(QChar(0)) : line.size()));
    lineArrived(shown.kind, shown.sender, shown.text, currentNick);
}

void LineAlert::lineArrived(ShownLine::Kind kind, const QString &sender, const QString &text,
                            const QString &currentNick)
{
    if (!isLineForMe(kind, sender, text, currentNick) || windowIsActive())
        return;
    if (m_holding) {
        m_due = true;
        m_dueSender = sender;
        m_dueText = text.left(notifiedCharacters);
        return;
    }
    alert(sender, text);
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
    const QString shownText = text.left(notifiedCharacters);
    m_notifier->notify(sender.isEmpty() ? u"Quelmir"_s : sender, shownText);
    Q_EMIT alerted(sender, shownText);
}

bool LineAlert::windowIsActive() const
{
    for (const QWidget *w = QApplication::activeWindow(); w; w = w->parentWidget()) {
        if (w == m_window)
            return true;
    }
    return false;
}
