#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <chrono>

class QDeadlineTimer;
class QPlainTextEdit;
class QTextCursor;

// Writes text into a plain-text log so that a long line costs no more to lay
// out than its length.
//
// Qt lays a block out whole each time its text changes, and in a run without
// a break opportunity it looks ahead to the run's end from every wrapped
// line's start: a block holding 256 KiB without a blank takes many seconds,
// and a line that grows read by read is laid out again from its start each
// time. So a line longer than Threshold characters is kept in blocks of about
// BlockSize characters, each cut where one of its wrapped lines begins and
// marked as continuing the line (LogBlocks); it looks as one block would.
// Where the wrapped lines begin is found by laying the text out with the
// log's font and width a small window at a time, each window starting at a
// line's start. Each block's line count is set from it, so the log scrolls
// over lines it has not laid out; Qt lays out only the blocks it shows. The
// cuts are made for the width the log has when the text arrives, which the
// window keeps fixed at 385 pixels; at another width each block wraps on its own.
//
// Laying text out costs far more for some characters than for others (a
// script change, a character from a fallback font, a tab each cost as much as
// a dozen letters), so the work of one call is bounded in time: once
// LayoutBudgetMs have passed, the rest is cut every BlockSize characters (at
// a blank where one is near) without being laid out, and only the last
// ExactEnd characters, which show at the log's end, are still cut where
// their lines begin. A block cut so may end in a short line.
class LongLines
{
public:
    static constexpr qsizetype Threshold = 4096;
    static constexpr qsizetype BlockSize = 1024;
    static constexpr int LayoutBudgetMs = 35;
    static constexpr qsizetype ExactEnd = 4096;

    explicit LongLines(QPlainTextEdit *log);

    // How long one insert may lay text out. A test that checks every cut
    // lifts it, so that a slow or busy machine takes the path a quick one does.
    static void setLayoutBudget(std::chrono::milliseconds budget) { s_layoutBudget = budget; }

    // Inserts `text` at the cursor, which stands at the end of a block, in
    // plain formats; '\n' starts a further line, and the text holds no other
    // character that ends a block. Once the log has been shown (and so has
    // its width), a line that ends up longer than Threshold, with what the
    // cursor's block holds before it, is cut into blocks, what the block held
    // included. Call it inside an edit block.
    void insert(QTextCursor &cursor, const QString &text) const;

private:
    struct Piece
    {
        qsizetype start = 0; // in the line's text
        int lines = 0;       // wrapped lines in it
    };
    // Where the blocks of one long line begin (the first at 0); `endShows`:
    // the line is the last one written.
    QList<Piece> pieces(QStringView line, const QDeadlineTimer &deadline, bool endShows) const;
    bool wraps() const;

    QPlainTextEdit *m_log;
    static inline std::chrono::milliseconds s_layoutBudget{LayoutBudgetMs};
};
