#include "dialoglog.h"

#include "logblocks.h"
#include "showntext.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// What a line break in a line from the server becomes: a further line that
// begins with four blanks.
constexpr QStringView furtherLine = u"\n    ";

bool isLineBreak(QChar c)
{
    return c == u'\n' || c == u'\r';
}

// Every character that a text document takes as the end of a block.
bool endsBlock(QChar c)
{
    return isLineBreak(c) || c == QChar::ParagraphSeparator || c == QChar(0xFDD0) ||
           c == QChar(0xFDD1);
}

// The further lines a shown text holds.
int breaksIn(QStringView shown)
{
    return int(std::count(shown.cbegin(), shown.cend(), u'\n'));
}

} // namespace

DialogLog::DialogLog(QPlainTextEdit *memo) : m_memo(memo), m_longLines(memo) {}

QString DialogLog::shown(const QString &text)
{
    QString result = textBeforeNul(text).toString();
    // Each break, a CR LF pair as one, becomes one '\n': the long-line
    // cutting counts '\n' only.
    if (std::any_of(result.cbegin(), result.cend(), endsBlock)) {
        result.replace(u"\r\n"_s, u"\n"_s);
        std::replace_if(result.begin(), result.end(), endsBlock, u'\n');
    }
    return result;
}

QString DialogLog::received(const QString &text)
{
    if (text.isEmpty())
        return {};
    // A CR at the end of the last read and an LF at the start of this one are
    // one break, already shown.
    const bool breakOpen = std::exchange(m_endsInCr, text.endsWith(u'\r'));
    QStringView rest = text;
    if (breakOpen && rest.startsWith(u'\n'))
        rest = rest.sliced(1);
    if (std::none_of(rest.cbegin(), rest.cend(), isLineBreak))
        return rest.size() == text.size() ? text : rest.toString();

    QString result;
    result.reserve(rest.size() + 64);
    qsizetype from = 0;
    for (qsizetype at = 0; at < rest.size(); ++at) {
        if (!isLineBreak(rest[at]))
            continue;
        result += rest.sliced(from, at - from);
        result += furtherLine;
        if (rest[at] == u'\r' && at + 1 < rest.size() && rest[at + 1] == u'\n')
            ++at;
        from = at + 1;
    }
    result += rest.sliced(from);
    return result;
}

void DialogLog::add(LineId id, const QString &line)
{
    if (!m_dirty) {
        m_dirty = true;
        m_pending.resize(0);
        m_leadBreaks = -1;
        // An empty first line leaves the document looking empty; the next
        // line still has to go below it.
        m_pendingNewBlock = !m_memo->document()->isEmpty() || m_emptyLineShown;
    } else {
        m_pending += u'\n';
    }
    m_pending += line;
    m_pendingLines.append({id, breaksIn(line)});
}

void DialogLog::appendLine(LineId id, const QString &line)
{
    add(id, shown(line));
}

void DialogLog::appendIncomingLine(LineId id, const QString &line)
{
    m_endsInCr = false;
    add(id, received(line));
}

void DialogLog::continueIncomingLine(LineId id, const QString &text)
{
    const QString more = received(text);
    if (more.isEmpty())
        return;
    const int breaks = breaksIn(more);
    // The last line, waiting or written: its text goes on at the end.
    if (m_dirty && !m_pendingLines.isEmpty()) {
        if (m_pendingLines.back().id == id) {
            m_pending += more;
            m_pendingLines.back().breaks += breaks;
            return;
        }
    } else if (!m_lines.isEmpty() && m_lines.back().id == id) {
        if (!m_dirty) {
            m_dirty = true;
            m_pending.resize(0);
            m_pendingNewBlock = false;
            m_leadBreaks = 0;
        }
        m_pending += more;
        m_leadBreaks += breaks;
        return;
    }

    // An earlier line, with status lines after it: written into its last
    // block, and the lines after it move down by the blocks that adds.
    flush();
    const qsizetype index = lineIndex(id);
    if (index < 0)
        return;
    QTextDocument *document = m_memo->document();
    const int blocksBefore = document->blockCount();
    const int endBlock = (index + 1 < m_lines.size() ? m_lines[index + 1].block : blocksBefore) - 1;
    QTextCursor cursor(document->findBlockByNumber(endBlock));
    cursor.movePosition(QTextCursor::EndOfBlock);
    cursor.beginEditBlock();
    m_longLines.insert(cursor, more);
    cursor.endEditBlock();
    const int added = document->blockCount() - blocksBefore;
    for (qsizetype i = index + 1; i < m_lines.size(); ++i)
        m_lines[i].block += added;
}

void DialogLog::flush()
{
    if (!m_dirty)
        return;
    m_dirty = false;
    QTextDocument *document = m_memo->document();
    const int firstBlock = document->blockCount() - (m_pendingNewBlock ? 0 : 1);
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    // Plain formats: nothing shown earlier passes its format on.
    if (m_pendingNewBlock)
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    m_longLines.insert(cursor, m_pending);
    cursor.endEditBlock();
    noteWrittenLines(firstBlock);
    // Emptied, not freed: the next read's lines fit in the same storage
    // instead of growing it again from nothing.
    m_pending.resize(0);
    m_pendingLines.clear();
    m_emptyLineShown = document->isEmpty();

    QScrollBar *bar = m_memo->verticalScrollBar();
    m_memo->moveCursor(QTextCursor::End);
    bar->setValue(bar->maximum());
}

void DialogLog::noteWrittenLines(int firstBlock)
{
    // A line takes its first block, one for each further line, and the
    // blocks a long line was cut into (marked as continuing it).
    QTextBlock block = m_memo->document()->findBlockByNumber(firstBlock);
    const auto passLine = [&block](int breaks) {
        for (block = block.next(); block.isValid(); block = block.next()) {
            if (!LogBlocks::continuesLine(block) && breaks-- == 0)
                break;
        }
    };
    if (m_leadBreaks >= 0)
        passLine(m_leadBreaks);
    for (const PendingLine &line : std::as_const(m_pendingLines)) {
        m_lines.append({line.id, block.blockNumber()});
        passLine(line.breaks);
    }
}

qsizetype DialogLog::lineIndex(LineId id) const
{
    // The session numbers lines in the order they reach the log.
    const auto found =
        std::lower_bound(m_lines.cbegin(), m_lines.cend(), id,
                         [](const LineStart &line, LineId id) { return line.id < id; });
    return found != m_lines.cend() && found->id == id ? found - m_lines.cbegin() : -1;
}

int DialogLog::firstBlock(LineId id) const
{
    const qsizetype index = lineIndex(id);
    return index < 0 ? -1 : m_lines[index].block;
}

bool DialogLog::showLine(LineId id)
{
    flush();
    const int block = firstBlock(id);
    if (block < 0)
        return false;
    m_memo->setTextCursor(QTextCursor(m_memo->document()->findBlockByNumber(block)));
    m_memo->ensureCursorVisible();
    return true;
}
