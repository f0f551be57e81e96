#pragma once

#include <QDialog>
#include <QPointer>
#include <QTextCursor>
#include <QTextDocument>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

// A small find window for a text log, beside the window it belongs to rather
// than in it, or where it covers the least of the log when the screen has no
// room beside it; a match under it is scrolled out from under it. Typing searches the log
// case-insensitively and selects the first match from where the last one began, scrolling it into
// view; Enter or F3 finds the next match, Shift+F3 the one before, both going round at the ends.
// When nothing matches, the prompt says so. Esc closes it and the focus goes
// back where it was.
class FindPrompt : public QDialog
{
    Q_OBJECT

public:
    FindPrompt(QPlainTextEdit *log, QWidget *window);

    void openPrompt();
    void findNext();
    void findPrevious();

    QLineEdit *field() const { return m_field; }
    QString status() const;

    // Where a prompt whose frame has `size` opens, in the coordinates of the
    // rectangles given: beside the window (right, then left), or below or
    // above it, wherever the screen's free area has room; else where it
    // covers the least of the log, then of the window.
    static QRect placement(const QRect &window, const QRect &log, const QSize &size,
                           const QRect &available);

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void searchAsTyped();
    void find(QTextCursor from, QTextDocument::FindFlags flags);
    void placeBesideTheWindow();
    void keepTheMatchInSight();

    QPlainTextEdit *m_log;
    QLineEdit *m_field;
    QLabel *m_status;
    QTextCursor m_match; // follows the log's edits, so new lines do not move it
    QPointer<QWidget> m_focusBefore;
    bool m_placed = false; // shown once: its frame is known
};
