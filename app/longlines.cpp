#include "longlines.h"

#include "logblocks.h"

#include <QDeadlineTimer>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

namespace {

// Text laid out at once to find where lines begin: a few lines' worth. A
// window too short to hold one whole line is doubled, up to the largest.
constexpr qsizetype Window = 512;
constexpr qsizetype LargestWindow = 16 * 1024;

// A block's last line is laid out without the character after it, which may
// have narrowed the line by kerning; a block ends only after a line with
// room to spare for that, or one that ends in a blank.
constexpr qreal KerningRoom = 3;

// Whether some line of `text` would come out longer than Threshold, the
// first with `existing` characters before it.
bool hasLongLine(QStringView text, qsizetype existing)
{
    qsizetype start = 0;
    for (qsizetype prefix = existing;; prefix = 0) {
        const qsizetype end = text.indexOf(u'\n', start);
        const qsizetype length = (end < 0 ? text.size() : end) - start;
        if (prefix + length > LongLines::Threshold)
            return true;
        if (end < 0)
            return false;
        start = end + 1;
    }
}

// Where a block that begins at `from` ends when it is cut without being laid
// out: after the last blank in its last quarter, else after BlockSize
// characters.
qsizetype roughEnd(QStringView line, qsizetype from)
{
    qsizetype end = from + LongLines::BlockSize;
    for (qsizetype at = end; at > end - LongLines::BlockSize / 4; --at) {
        if (line[at - 1].isSpace())
            return at;
    }
    if (line[end - 1].isHighSurrogate())
        --end;
    return end;
}

struct Line
{
    qsizetype start;
    qsizetype end;
    bool roomy; // a block may end after it
};

} // namespace

LongLines::LongLines(QPlainTextEdit *log) : m_log(log) {}

bool LongLines::wraps() const
{
    // The width is known once the log has been shown.
    return m_log->lineWrapMode() == QPlainTextEdit::WidgetWidth && m_log->isVisible() &&
           m_log->viewport()->width() > 0;
}

QList<LongLines::Piece> LongLines::pieces(QStringView line, const QDeadlineTimer &deadline,
                                          bool endShows) const
{
    const QTextDocument *document = m_log->document();
    // As QPlainTextDocumentLayout lays out a block.
    const qreal width = m_log->viewport()->width() - 2 * document->documentMargin();
    QTextLayout layout;
    layout.setFont(document->defaultFont());
    layout.setTextOption(document->defaultTextOption());

    QList<Piece> pieces{{0, 0}};
    QList<Line> lines;
    const auto addLine = [&](const Line &wrapped) {
        Piece &piece = pieces.last();
        ++piece.lines;
        const qsizetype length = wrapped.end - piece.start;
        if (wrapped.end < line.size() && length >= BlockSize &&
            (wrapped.roomy || length >= 2 * BlockSize))
            pieces.append({wrapped.end, 0});
    };

    qsizetype window = Window;
    const qsizetype exactFrom = endShows ? line.size() - ExactEnd : line.size();
    for (qsizetype position = 0; position < line.size();) {
        if (exactFrom - position > BlockSize && deadline.hasExpired()) {
            // Out of time: blocks cut without a layout, from a line's start.
            if (pieces.constLast().start < position)
                pieces.append({position, 0});
            while (exactFrom - position > BlockSize) {
                position = roughEnd(line, position);
                pieces.append({position, 0});
            }
            window = Window;
            continue;
        }
        const bool toTheEnd = line.size() - position <= window;
        qsizetype length = toTheEnd ? line.size() - position : window;
        // A window never ends between the two halves of a character.
        if (!toTheEnd && line[position + length - 1].isHighSurrogate())
            --length;
        layout.setText(line.sliced(position, length).toString());
        lines.clear();
        layout.beginLayout();
        for (QTextLine wrapped = layout.createLine(); wrapped.isValid();
             wrapped = layout.createLine()) {
            wrapped.setLineWidth(width);
            const qsizetype start = position + wrapped.textStart();
            const qsizetype end = start + wrapped.textLength();
            const bool roomy = wrapped.naturalTextWidth() + KerningRoom <= width ||
                               (end > start && line[end - 1].isSpace());
            lines.append({start, end, roomy});
        }
        layout.endLayout();

        // The window's last line may go on past it; the lines before it are
        // laid out as they will be.
        if (toTheEnd) {
            for (const Line &wrapped : lines)
                addLine(wrapped);
            break;
        }
        if (lines.size() > 1) {
            for (qsizetype i = 0; i + 1 < lines.size(); ++i)
                addLine(lines[i]);
            position = lines.constLast().start;
            window = Window;
        } else if (window < LargestWindow) {
            window *= 2;
        } else {
            // A line of this many characters that fit (zero-width ones):
            // cut it here.
            addLine({position, position + length, false});
            position += length;
        }
    }
    return pieces;
}

void LongLines::insert(QTextCursor &cursor, const QString &text) const
{
    const qsizetype existing = cursor.positionInBlock();
    if (!hasLongLine(text, existing) || !wraps()) {
        cursor.insertText(text, QTextCharFormat());
        return;
    }

    const QDeadlineTimer deadline(s_layoutBudget);
    QTextBlock block = cursor.block();
    const QString before = block.text().left(existing);
    // The text with a '\n' where a line is cut; for every block after the
    // cursor's one, in order, whether it continues a line and how many
    // wrapped lines it holds (0: not known).
    struct Mark
    {
        bool continues;
        int lines;
    };
    QString written;
    written.reserve(text.size() + text.size() / BlockSize + 1);
    QList<Mark> marks;
    int firstLines = 0;          // of the cursor's block, when its line is cut
    QList<qsizetype> cutsBefore; // cuts in the text the cursor's block holds

    qsizetype start = 0;
    for (bool first = true;; first = false) {
        const qsizetype newline = text.indexOf(u'\n', start);
        const qsizetype end = newline < 0 ? text.size() : newline;
        const QStringView part = QStringView(text).sliced(start, end - start);
        if (!first) {
            written += u'\n';
            marks.append({false, 0});
        }
        const qsizetype prefix = first ? existing : 0;
        if (prefix + part.size() > Threshold) {
            const QString joined = prefix > 0 ? before + part.toString() : QString();
            const QList<Piece> cut =
                pieces(prefix > 0 ? QStringView(joined) : part, deadline, newline < 0);
            (first ? firstLines : marks.last().lines) = cut.constFirst().lines;
            qsizetype copied = 0; // of `part`
            for (qsizetype i = 1; i < cut.size(); ++i) {
                const qsizetype at = cut[i].start - prefix;
                if (at < 0) {
                    cutsBefore.append(cut[i].start);
                } else {
                    written += part.sliced(copied, at - copied);
                    written += u'\n';
                    copied = at;
                }
                marks.append({true, cut[i].lines});
            }
            written += part.sliced(copied);
        } else {
            written += part;
        }
        if (newline < 0)
            break;
        start = newline + 1;
    }

    // Cuts in the text already there go in where it stands, so that whatever
    // points into it stays on the same characters.
    int inserted = 0;
    for (const qsizetype at : cutsBefore) {
        QTextCursor cut(block);
        cut.setPosition(block.position() + int(at) + inserted++);
        cut.insertBlock(QTextBlockFormat(), QTextCharFormat());
    }
    cursor.insertText(written, QTextCharFormat());

    if (firstLines > 0)
        block.setLineCount(firstLines);
    for (const Mark &mark : marks) {
        block = block.next();
        if (mark.continues)
            LogBlocks::markContinuation(block);
        if (mark.lines > 0)
            block.setLineCount(mark.lines);
    }
}
