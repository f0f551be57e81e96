#include "dialoglog.h"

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
    const QStringView before = textBeforeNul(text);
    if (before.isEmpty())
        return {};
    // A CR at the end of the last read and an LF at the start of this one are
    // one break, already shown.
    const bool breakOpen = std::exchange(m_endsInCr, before.endsWith(u'\r'));
    QStringView rest = before;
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

void DialogLog::add(const QString &line)
{
    if (!m_dirty) {
        m_dirty = true;
        m_pending.resize(0);
        // An empty first line leaves the document looking empty; the next
        // line still has to go below it.
        m_pendingNewBlock = !m_memo->document()->isEmpty() || m_emptyLineShown;
    } else {
        m_pending += u'\n';
    }
    m_lastLineOffset = m_pending.size();
    m_pending += line;
}

void DialogLog::appendLine(const QString &line)
{
    if (m_incoming == Incoming::Last) {
        // Written now, so that the block it ends in is known.
        flush();
        m_incoming = Incoming::Earlier;
        m_incomingBlock = m_memo->document()->blockCount() - 1;
    }
    add(shown(line));
}

void DialogLog::appendIncomingLine(const QString &line)
{
    m_endsInCr = false;
    add(received(line));
    m_incoming = Incoming::Last;
    m_incomingOffset = m_lastLineOffset;
    m_incomingPlace.reset();
}

void DialogLog::continueIncomingLine(const QString &text)
{
    if (m_incoming == Incoming::None)
        return;
    const QString more = received(text);
    switch (m_incoming) {
    case Incoming::None:
        break;
    case Incoming::Last:
        if (!m_dirty) {
            m_dirty = true;
            m_pending.resize(0);
            m_pendingNewBlock = false;
        }
        m_pending += more;
        break;
    case Incoming::Earlier: {
        flush();
        QTextCursor cursor(m_memo->document()->findBlockByNumber(m_incomingBlock));
        cursor.movePosition(QTextCursor::EndOfBlock);
        cursor.beginEditBlock();
        m_longLines.insert(cursor, more);
        cursor.endEditBlock();
        m_incomingBlock = cursor.blockNumber();
        break;
    }
    }
}

void DialogLog::flush()
{
    if (!m_dirty)
        return;
    m_dirty = false;
    QTextDocument *document = m_memo->document();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    // Plain formats: nothing shown earlier passes its format on.
    if (m_pendingNewBlock)
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    // Written in pieces where a line whose place is wanted begins (most
    // reads: the last line from the server only), so that the block it
    // begins in is known.
    QList<WantedPlace> starts;
    for (WantedPlace &wanted : m_wanted) {
        if (wanted.place.use_count() > 1) // still wanted by someone
            starts.append(std::move(wanted));
    }
    m_wanted.clear();
    if (m_incomingOffset >= 0)
        starts.append({m_incomingOffset, nullptr});
    std::stable_sort(starts.begin(), starts.end(), [](const WantedPlace &a, const WantedPlace &b) {
        return a.offset < b.offset;
    });
    qsizetype written = 0;
    for (const WantedPlace &start : std::as_const(starts)) {
        if (start.offset > written) {
            m_longLines.insert(cursor, m_pending.sliced(written, start.offset - written));
            written = start.offset;
        }
        if (start.place)
            start.place->block = cursor.block();
        else
            m_incomingStart = cursor.block();
    }
    m_incomingOffset = -1;
    m_longLines.insert(cursor, written == 0 ? m_pending : m_pending.sliced(written));
    cursor.endEditBlock();
    // Emptied, not freed: the next read's lines fit in the same storage
    // instead of growing it again from nothing.
    m_pending.resize(0);
    m_emptyLineShown = document->isEmpty();

    QScrollBar *bar = m_memo->verticalScrollBar();
    m_memo->moveCursor(QTextCursor::End);
    bar->setValue(bar->maximum());
}

std::shared_ptr<const LogPlace> DialogLog::incomingLinePlace()
{
    if (m_incoming == Incoming::None)
        return nullptr;
    if (!m_incomingPlace) {
        m_incomingPlace = std::make_shared<LogPlace>();
        if (m_incomingOffset >= 0)
            m_wanted.append({m_incomingOffset, m_incomingPlace});
        else
            m_incomingPlace->block = m_incomingStart;
    }
    return m_incomingPlace;
}

bool DialogLog::showPlace(const LogPlace &place)
{
    flush();
    if (!place.block.isValid())
        return false;
    m_memo->setTextCursor(QTextCursor(place.block));
    m_memo->ensureCursorVisible();
    return true;
}
