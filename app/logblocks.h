#pragma once

#include <QString>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

// The dialog log's blocks. A line too long to be laid out in one go is kept
// as several blocks, cut where its wrapped lines begin (LongLines): each block
// after the first continues the line of the block before it, and looks just
// as the rest of the line would. A copy and a search see such blocks as the
// one line they are.
//
// A block's user state (-1 for a new block) holds that mark and, for
// LogLinks, whether the block's web addresses have been looked for.
namespace LogBlocks {

bool continuesLine(const QTextBlock &block);
void markContinuation(QTextBlock block);

enum class Links { Unlooked, Plain, Drawn };
Links links(const QTextBlock &block);
void setLinks(QTextBlock block, Links links);

// The selected text as it was written: a line break between lines, none
// between the blocks of one line, every character as it stands.
QString selectedText(const QTextCursor &cursor);

// As QTextDocument::find() finds a text without line breaks (FindBackward and
// FindCaseSensitively as there), and also across the blocks of one line.
QTextCursor find(const QTextDocument *document, const QString &text, const QTextCursor &from,
                 QTextDocument::FindFlags flags);

// Part of the line that a block belongs to: the block's text, with as many
// whole blocks of the same line on either side as it takes to reach at least
// `reach` characters beyond it, or the line's start and end.
struct LineAround
{
    QString text;
    qsizetype blockStart = 0; // where the block's text begins in `text`
    qsizetype blockLength = 0;
    bool fromLineStart = true; // `text` begins where the line begins
    bool toLineEnd = true;     // and ends where it ends
};
LineAround lineAround(const QTextBlock &block, qsizetype reach);

} // namespace LogBlocks
