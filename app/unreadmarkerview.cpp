#include "unreadmarkerview.h"

#include "dialoglog.h"
#include "logedit.h"

#include <QApplication>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBlock>
#include <QWidget>
#include <QWindow>

UnreadMarkerView::UnreadMarkerView(QWidget *window, LogEdit *log, const DialogLog *lines)
    : QObject(window), m_window(window), m_log(log), m_lines(lines)
{
    connect(qApp, &QGuiApplication::focusWindowChanged, this,
            &UnreadMarkerView::focusWindowChanged);
    connect(new QShortcut(key(), window), &QShortcut::activated, this,
            &UnreadMarkerView::scrollToMarker);
    focusWindowChanged();
}

void UnreadMarkerView::focusWindowChanged()
{
    const bool active = windowIsActive();
    if (active == m_marker.active())
        return;
    if (active)
        m_marker.activated();
    else
        m_marker.deactivated();
}

bool UnreadMarkerView::windowIsActive() const
{
    for (const QWidget *w = QApplication::activeWindow(); w; w = w->parentWidget()) {
        if (w == m_window)
            return true;
    }
    return false;
}

void UnreadMarkerView::lineArrived(LineId id)
{
    // Asked again here too: a line may arrive before the window system has
    // told of a change of the active window.
    focusWindowChanged();
    m_marker.lineArrived(id);
}

void UnreadMarkerView::linesWritten()
{
    const std::optional<LineId> line = m_marker.line();
    m_log->setMarkedBlock(line ? m_lines->firstBlock(*line) : -1, colour());
}

void UnreadMarkerView::scrollToMarker()
{
    const int block = m_log->markedBlock();
    if (block < 0)
        return;
    m_log->setTextCursor(QTextCursor(m_log->document()->findBlockByNumber(block)));
    m_log->ensureCursorVisible();
    // With its line at the top of the view, the marker itself lies just
    // above it: one line more shows it.
    QScrollBar *bar = m_log->verticalScrollBar();
    if (m_log->markerRect().isEmpty() && bar->value() > 0)
        bar->setValue(bar->value() - 1);
}
