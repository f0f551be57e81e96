#pragma once

#include "longlines.h"

#include <QList>
#include <QString>
#include <QTextBlock>

#include <memory>

class QPlainTextEdit;

// Where a line from the server begins in the log: its first block, once the
// line is written. The log only ever grows (nothing is taken out of it), so
// a place, once known, stays where its line is.
struct LogPlace
{
    QTextBlock block;
};

// The dialog log's lines. Lines are only ever added at the end; a line from
// the server may be continued by the next read. Lines wait here until
// flush(), which writes them all in one edit of the document and scrolls once,
// so that a read holding thousands of lines costs one layout, not thousands.
//
// Text stops at its first NUL, as in any control; the session continues no
// line past one, nor a line of an earlier connection. A line break inside a line
// from the server (CR LF, a lone CR or LF) starts a further line indented by
// four blanks, so that what follows it cannot pass for a line of its own; in a
// status line it starts a further line as it is.
class DialogLog
{
public:
    explicit DialogLog(QPlainTextEdit *memo);

    // A line that nothing continues (a status line).
    void appendLine(const QString &line);
    // A line from the server; continueIncomingLine() may add to it later.
    void appendIncomingLine(const QString &line);
    void continueIncomingLine(const QString &text);

    void flush();

    // The place of the last line from the server; known once it is written.
    std::shared_ptr<const LogPlace> incomingLinePlace();
    // Writes what waits, scrolls the log so that the line at `place` is in
    // view and puts the text cursor at its start. False for a place not
    // known.
    bool showPlace(const LogPlace &place);

private:
    struct WantedPlace
    {
        qsizetype offset; // where the line begins in m_pending
        std::shared_ptr<LogPlace> place;
    };

    void add(const QString &line);
    static QString shown(const QString &text);
    QString received(const QString &text);

    QPlainTextEdit *m_memo;
    LongLines m_longLines;
    QString m_pending;              // text for the end of the document
    bool m_dirty = false;           // m_pending holds something, perhaps an empty line
    bool m_pendingNewBlock = false; // m_pending starts a line of its own
    bool m_emptyLineShown = false;  // the log's only line is an empty one
    // Where the last line from the server lies: none yet, the last line, or
    // an earlier one with status lines after it.
    enum class Incoming { None, Last, Earlier } m_incoming = Incoming::None;
    int m_incomingBlock = -1; // when Earlier: the block it ends in
    // The line from the server ends in a CR, whose LF may begin the next read.
    bool m_endsInCr = false;
    // Where the last line from the server begins: in m_pending (an offset),
    // or written (a block).
    qsizetype m_incomingOffset = -1;
    qsizetype m_lastLineOffset = 0; // where the line added last begins in m_pending
    QTextBlock m_incomingStart;
    std::shared_ptr<LogPlace> m_incomingPlace; // once asked for
    QList<WantedPlace> m_wanted;               // asked for, in m_pending
};
