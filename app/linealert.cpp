#include "linealert.h"

#include "desktopnotifier.h"

#include <QApplication>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype notifiedCharacters = 100;

} // namespace

LineAlert::LineAlert(QWidget *window)
    : QObject(window), m_window(window), m_notifier(new DesktopNotifier(this))
{}

void LineAlert::lineShown(const QString &line, const QString &currentNick)
{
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
