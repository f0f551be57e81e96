#include "dialoglog.h"

#include "messageboxes.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

using namespace Qt::StringLiterals;

DialogLog::DialogLog(QPlainTextEdit *memo) : m_memo(memo) {}

QString DialogLog::shown(const QString &text, bool *cut)
{
    QString result = textBeforeNul(text);
    *cut = result.size() < text.size();
    // A CR LF pair starts a further line; left alone, Qt would read it as two.
    // Looked for first: a replace() sets up a matcher even when there is none.
    if (result.contains(u'\r'))
        result.replace(u"\r\n"_s, u"\n"_s);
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
    bool cut = false;
    add(shown(line, &cut));
}

void DialogLog::appendIncomingLine(const QString &line)
{
    bool cut = false;
    add(shown(line, &cut));
    // After a NUL nothing of the line shows, continuations included.
    m_incoming = cut ? Incoming::None : Incoming::Last;
}

void DialogLog::continueIncomingLine(const QString &text)
{
    bool cut = false;
    const QString more = shown(text, &cut);
    switch (m_incoming) {
    case Incoming::None:
        return;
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
        cursor.insertText(more, QTextCharFormat());
        m_incomingBlock = cursor.blockNumber();
        break;
    }
    }
    if (cut)
        m_incoming = Incoming::None;
}

void DialogLog::endIncomingLine()
{
    m_incoming = Incoming::None;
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
    cursor.insertText(m_pending, QTextCharFormat());
    cursor.endEditBlock();
    // Emptied, not freed: the next read's lines fit in the same storage
    // instead of growing it again from nothing.
    m_pending.resize(0);
    m_emptyLineShown = document->isEmpty();

    QScrollBar *bar = m_memo->verticalScrollBar();
    m_memo->moveCursor(QTextCursor::End);
    bar->setValue(bar->maximum());
}
