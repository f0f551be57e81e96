#pragma once

#include "incoming.h"
#include "longlines.h"

#include <QList>
#include <QString>

class QPlainTextEdit;

// The dialog log's lines. Lines are only ever added at the end; a line from
// the server may be continued by the next read. Lines wait here until
// flush(), which writes them all in one edit of the document and scrolls once,
// so that a read holding thousands of lines costs one layout, not thousands.
//
// Each line comes with the id the chat session gave it (one more than the
// line before: the session numbers every line of the log), and the log keeps
// where each line begins, so that a line can be found again by its id. A
// continuation names its line; the session continues only a line that is
// still open, and hands a line from the server on cut at its first NUL.
// A status line stops at its first NUL, as text in any control. A line break
// inside a line from the server (CR LF, a lone CR or LF) starts a further line
// indented by four blanks, so that what follows it cannot pass for a line of
// its own; in a status line it starts a further line as it is.
class DialogLog
{
public:
    explicit DialogLog(QPlainTextEdit *memo);

    // A line that nothing continues (a status line).
    void appendLine(LineId id, const QString &line);
    // A line from the server; continueIncomingLine() may add to it later.
    void appendIncomingLine(LineId id, const QString &line);
    void continueIncomingLine(LineId id, const QString &text);

    void flush();

    // The block where line `id` begins, once written; -1 for a line the log
    // has not got (or not written yet).
    int firstBlock(LineId id) const;
    // Writes what waits, scrolls the log so that line `id` is in view and puts
    // the text cursor at its start. False, and nothing moves, for a line the
    // log has not got.
    bool showLine(LineId id);

private:
    // Lines from `id` on begin at block id + offset, up to the next run: the
    // session numbers the log's lines one apart, so a run of one-block lines
    // costs nothing, and a line of several blocks starts a new run.
    struct Run
    {
        LineId id;
        qint64 offset;
    };
    struct PendingLine
    {
        LineId id;
        int breaks; // further lines it holds
    };

    void add(LineId id, const QString &line);
    static QString shown(const QString &text);
    QString received(const QString &text);
    void noteLine(LineId id, int block);
    void noteWrittenLines(int firstBlock);

    QPlainTextEdit *m_memo;
    LongLines m_longLines;
    QString m_pending;              // text for the end of the document
    bool m_dirty = false;           // m_pending holds something, perhaps an empty line
    bool m_pendingNewBlock = false; // m_pending starts a block of its own
    bool m_emptyLineShown = false;  // the log's only line is an empty one
    // m_pending begins with more text for the last line written, holding
    // this many further lines; -1 when it begins with a line of its own.
    int m_leadBreaks = -1;
    QList<PendingLine> m_pendingLines; // the lines in m_pending, in order
    QList<Run> m_runs;                 // where the lines written begin
    LineId m_lastWritten = 0;          // the last line written, if any
    // The line from the server ends in a CR, whose LF may begin the next read.
    bool m_endsInCr = false;
};
