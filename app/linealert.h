#pragma once

#include "mention.h"

#include <QObject>

#include <optional>

class DesktopNotifier;
class DialogLog;
class QWidget;

// Tells the user of a line meant for him while he is looking elsewhere: a
// private line from someone else, or someone else's public line that names
// his nickname as a word. When the window (or a window of its own, such as
// the find prompt) is not the active one, the window asks for attention (the
// taskbar flashes) and the desktop shows a notification with the sender and
// the first 100 characters of the text. The whole line counts, whichever read
// brings the name, and a line alerts once at most. The user's own lines, and
// any line while the window is active, change nothing.
//
// Where the notification service shows actions, a click on the notification
// brings the window up (activated, with the token the service gave; asking
// for attention where the window manager refuses) and shows the line in the
// log, the text cursor at its start.
class LineAlert : public QObject
{
    Q_OBJECT

public:
    // Owned by the window.
    explicit LineAlert(QWidget *window);

    DesktopNotifier *notifier() const { return m_notifier; }

    // The log the lines go into; without one, a notification leads nowhere.
    void setLog(DialogLog *log) { m_log = log; }

    // A line from the server went into the log: its id, what the reader
    // knows of it, and the line as decoded from the wire.
    void lineShown(LineId id, const LineFacts &facts, const QString &line,
                   const QString &currentNick);
    // More text went onto the end of line `id`.
    void lineContinued(LineId id, const QString &text);

    // Between these, lines for the user are gathered, and releasing alerts
    // once for the last of them: a read holding a flood of lines that name
    // the user makes one notification, not thousands.
    void holdAlerts();
    void releaseAlerts();

Q_SIGNALS:
    // The user was alerted to this line.
    void alerted(const QString &sender, const QString &text);
    // A notification's default action brought the window up at its line.
    void lineShownAgain();

private:
    bool windowIsActive() const;
    void consider(std::optional<LineWatch::Alert> alert);
    void alert(const QString &sender, const QString &text, LineId line);
    void bringUp(const QString &activationToken, LineId line);

    QWidget *m_window;
    DesktopNotifier *m_notifier;
    DialogLog *m_log = nullptr;
    LineWatch m_watch;
    bool m_holding = false;
    bool m_due = false; // held: an alert for the line below
    QString m_dueSender;
    QString m_dueText;
    LineId m_dueLine = 0;
};
