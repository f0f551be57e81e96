#pragma once

#include "mention.h"

#include <QObject>

class DesktopNotifier;
class QWidget;

// Tells the user of a line meant for him while he is looking elsewhere: a
// private line from someone else, or someone else's public line that names
// his nickname as a word. When the window (or a window of its own, such as
// the find prompt) is not the active one, the window asks for attention (the
// taskbar flashes) and the desktop shows a notification with the sender and
// the first 100 characters of the text. The user's own lines, and any line
// while the window is active, change nothing.
class LineAlert : public QObject
{
    Q_OBJECT

public:
    // Owned by the window.
    explicit LineAlert(QWidget *window);

    DesktopNotifier *notifier() const { return m_notifier; }

    // A line from the server went into the log, as the log shows it.
    void lineShown(const QString &line, const QString &currentNick);
    // The same with the line already taken apart.
    void lineArrived(ShownLine::Kind kind, const QString &sender, const QString &text,
                     const QString &currentNick);

    // Between these, lines for the user are gathered, and releasing alerts
    // once for the last of them: a read holding a flood of lines that name
    // the user makes one notification, not thousands.
    void holdAlerts();
    void releaseAlerts();

Q_SIGNALS:
    // The user was alerted to this line.
    void alerted(const QString &sender, const QString &text);

private:
    bool windowIsActive() const;
    void alert(const QString &sender, const QString &text);

    QWidget *m_window;
    DesktopNotifier *m_notifier;
    bool m_holding = false;
    bool m_due = false; // held: an alert for the line below
    QString m_dueSender;
    QString m_dueText;
};
