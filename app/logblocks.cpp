/*
 * Treats a run of text blocks as one line where the later blocks are marked as continuing it, so
 * that copying, searching and looking around a block follow lines. The mark and a links value
 * share each block's integer user state, and setting one keeps the other's bits. The marks must be
 * set before the other functions can join blocks.
 */
#include "logblocks.h"

#include <QTextDocument>

namespace LogBlocks {

namespace {

// The bits of a block's user state.
constexpr int ContinuationBit = 1;
// Two bits above the continuation bit: links value 2 is stored as 4, and only 0 to 3 read back
// whole.
constexpr int LinksShift = 1;
constexpr int LinksMask = 3 << LinksShift;

int state(const QTextBlock &block)
{
    // A state never set is -1, whose bits are all on and would read as a continuation.
    return qMax(block.userState(), 0);
}

// The block's text and, after it, up to `extra` characters of the blocks
// that continue its line.
QString withFollowing(const QTextBlock &block, qsizetype extra)
{
    QString text = block.text();
    const qsizetype end = text.size() + extra;
    for (QTextBlock next = block.next(); text.size() < end && continuesLine(next);
         next = next.next())
        text += next.text();
    text.truncate(end);
    return text;
}

// The document position `offset` characters after the start of `block`,
// counted along its line.
int positionAlong(QTextBlock block, qsizetype offset)
{
    // length() counts the block's separator, so the text is one shorter. With 5 characters here
    // and a continuing block next, offset 7 becomes offset 2 there, while offset 5 stays at this
    // block's end.
    while (offset > block.length() - 1 && continuesLine(block.next())) {
        offset -= block.length() - 1;
        block = block.next();
    }
    return block.position() + int(offset);
}

// A match that begins in the block at `offset` or after it (or, searching
// backward, at `offset` or before it), as QTextDocument finds one; blanks in
// the search also match no-break spaces.
bool findInBlock(const QTextBlock &block, const QString &text, qsizetype offset,
                 QTextDocument::FindFlags flags, QTextCursor *found)
{
    // Searching backward, an empty block gives -1, which lastIndexOf would count from the end of
    // the text.
    if (offset < 0)
        return false;
    // One character less than the search text: enough for a match starting at the block's last
    // character, too little for one starting in the next block.
    QString haystack = withFollowing(block, text.size() - 1);
    haystack.replace(QChar::Nbsp, u' ');
    const Qt::CaseSensitivity sensitivity =
        flags & QTextDocument::FindCaseSensitively ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const qsizetype at = flags & QTextDocument::FindBackward
                             ? haystack.lastIndexOf(text, offset, sensitivity)
                             : haystack.indexOf(text, offset, sensitivity);
    if (at < 0)
        return false;
    *found = QTextCursor(block);
    found->setPosition(block.position() + int(at));
    found->setPosition(positionAlong(block, at + text.size()), QTextCursor::KeepAnchor);
    return true;
}

} // namespace

bool continuesLine(const QTextBlock &block)
{
    return block.isValid() && (state(block) & ContinuationBit);
}

void markContinuation(QTextBlock block)
{
    // QTextBlock is a handle, so writing through the copy changes the document's block.
    block.setUserState(state(block) | ContinuationBit);
}

Links links(const QTextBlock &block)
{
    return Links((state(block) & LinksMask) >> LinksShift);
}

void setLinks(QTextBlock block, Links links)
{
    block.setUserState((state(block) & ~LinksMask) | (int(links) << LinksShift));
}

QString selectedText(const QTextCursor &cursor)
{
    QString text;
    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    // A block that starts right at the selection's end is still visited, so the line break before
    // it is kept.
    for (QTextBlock block = cursor.document()->findBlock(start);
         block.isValid() && block.position() <= end; block = block.next()) {
        const int position = block.position();
        if (position > start && !continuesLine(block))
            text += u'\n';
        const int from = qMax(start, position) - position;
        const int to = qMin(end, position + block.length() - 1) - position;
        text += QStringView(block.text()).sliced(from, to - from);
    }
    return text;
}

QTextCursor find(const QTextDocument *document, const QString &text, const QTextCursor &from,
                 QTextDocument::FindFlags flags)
{
    if (text.isEmpty())
        return {};
    QTextCursor found;
    if (flags & QTextDocument::FindBackward) {
        // The cursor stands between characters: the one before it is the
        // first to look at.
        const int position = (from.isNull() ? 0 : from.selectionStart()) - 1;
        if (position < 0)
            return {};
        QTextBlock block = document->findBlock(position);
        qsizetype offset = position - block.position();
        if (offset == block.length() - 1)
            --offset; // not the block's end
        // Earlier blocks are searched from their last character: "abc" has length 4, so offset 2.
        for (; block.isValid(); block = block.previous(), offset = block.length() - 2) {
            if (findInBlock(block, text, offset, flags, &found))
                return found;
        }
        return {};
    }
    const int position = from.isNull() ? 0 : from.selectionEnd();
    QTextBlock block = document->findBlock(position);
    for (qsizetype offset = position - block.position(); block.isValid();
         block = block.next(), offset = 0) {
        if (findInBlock(block, text, offset, flags, &found))
            return found;
    }
    return {};
}

LineAround lineAround(const QTextBlock &block, qsizetype reach)
{
    LineAround around;
    QTextBlock first = block;
    qsizetype before = 0;
    while (before < reach && continuesLine(first) && first.previous().isValid()) {
        first = first.previous();
        before += first.length() - 1;
    }
    // False when the walk back stopped at `reach` inside the line. Whole blocks are taken, so the
    // text may run past `reach`.
    around.fromLineStart = !continuesLine(first) || !first.previous().isValid();
    for (QTextBlock earlier = first; earlier != block; earlier = earlier.next())
        around.text += earlier.text();
    around.blockStart = around.text.size();
    around.text += block.text();
    around.blockLength = around.text.size() - around.blockStart;
    const qsizetype end = around.text.size() + reach;
    QTextBlock next = block.next();
    for (; around.text.size() < end && continuesLine(next); next = next.next())
        around.text += next.text();
    around.toLineEnd = !continuesLine(next);
    return around;
}

} // namespace LogBlocks
