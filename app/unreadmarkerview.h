#pragma once

#include "incoming.h"
#include "unreadmarker.h"

#include <QColor>
#include <QKeySequence>
#include <QObject>

#include <optional>

class DialogLog;
class LogEdit;
class QWidget;

// The unread marker on the dialog log. It follows whether the window (or a
// window of its own, such as the find prompt) is the active one, hands that
// and every line that goes into the log to UnreadMarker, and has the log
// paint a line above the marker's line in a red that stands out on light and
// dark backgrounds alike. Its key (Ctrl+M) scrolls the log to the marker.
class UnreadMarkerView : public QObject
{
    Q_OBJECT

public:
    // Owned by the window.
    UnreadMarkerView(QWidget *window, LogEdit *log, const DialogLog *lines);

    static QKeySequence key() { return QKeySequence(Qt::CTRL | Qt::Key_M); }
    // #FF3030: at least 3.5:1 against white and against a dark grey.
    static QColor colour() { return {0xFF, 0x30, 0x30}; }

    // A line went into the log, a status line too.
    void lineArrived(LineId id);
    // The log has written its lines: the marker goes where its line is now.
    void linesWritten();
    // Scrolls the log so that the marker and the line below it are in view.
    void scrollToMarker();

    std::optional<LineId> line() const { return m_marker.line(); }

private:
    void focusWindowChanged();
    bool windowIsActive() const;

    QWidget *m_window;
    LogEdit *m_log;
    const DialogLog *m_lines;
    UnreadMarker m_marker;
};
