#include "dialoglog.h"

#include "logblocks.h"
#include "showntext.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <iterator>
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
    } else if (!m_runs.isEmpty() && m_lastWritten == id) {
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
    const int start = firstBlock(id);
    if (start < 0)
        return;
    QTextDocument *document = m_memo->document();
    const int blocksBefore = document->blockCount();
    const int next = id < m_lastWritten ? firstBlock(id + 1) : blocksBefore;
    QTextCursor cursor(document->findBlockByNumber(next - 1));
    cursor.movePosition(QTextCursor::EndOfBlock);
    cursor.beginEditBlock();
    m_longLines.insert(cursor, more);
    cursor.endEditBlock();
    const int added = document->blockCount() - blocksBefore;
    if (added == 0 || id == m_lastWritten)
        return;
    // The lines after it begin `added` blocks further down.
    auto run = std::upper_bound(m_runs.begin(), m_runs.end(), id,
                                [](LineId id, const Run &run) { return id < run.id; });
    if (run == m_runs.end() || run->id != id + 1)
        run = m_runs.insert(run, {id + 1, std::prev(run)->offset});
    for (; run != m_runs.end(); ++run)
        run->offset += added;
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
    // A line takes its first block and one for each further line; so it is
    // worked out, unless a long line was cut into more blocks (marked as
    // continuing it), which are then looked for.
    const int leadBlocks = m_leadBreaks >= 0 ? 1 + m_leadBreaks : 0;
    qint64 uncut = leadBlocks;
    for (const PendingLine &line : std::as_const(m_pendingLines))
        uncut += 1 + line.breaks;
    if (uncut == m_memo->document()->blockCount() - firstBlock) {
        int block = firstBlock + leadBlocks;
        for (const PendingLine &line : std::as_const(m_pendingLines)) {
            noteLine(line.id, block);
            block += 1 + line.breaks;
        }
        return;
    }
    QTextBlock block = m_memo->document()->findBlockByNumber(firstBlock);
    int number = firstBlock;
    const auto passLine = [&block, &number](int breaks) {
        for (block = block.next(), ++number; block.isValid(); block = block.next(), ++number) {
            if (!LogBlocks::continuesLine(block) && breaks-- == 0)
                break;
        }
    };
    if (m_leadBreaks >= 0)
        passLine(m_leadBreaks);
    for (const PendingLine &line : std::as_const(m_pendingLines)) {
        noteLine(line.id, number);
        passLine(line.breaks);
    }
}

void DialogLog::noteLine(LineId id, int block)
{
    if (m_runs.isEmpty() || id != m_lastWritten + 1 || m_runs.back().offset != block - qint64(id))
        m_runs.append({id, block - qint64(id)});
    m_lastWritten = id;
}

int DialogLog::firstBlock(LineId id) const
{
    if (m_runs.isEmpty() || id < m_runs.front().id || id > m_lastWritten)
        return -1;
    const auto after = std::upper_bound(m_runs.cbegin(), m_runs.cend(), id,
                                        [](LineId id, const Run &run) { return id < run.id; });
    return int(qint64(id) + std::prev(after)->offset);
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
