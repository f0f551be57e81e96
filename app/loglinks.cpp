#include "loglinks.h"

#include "contrast.h"
#include "links.h"

#include <QDesktopServices>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolTip>

using namespace Qt::StringLiterals;

namespace {

// Underlines the addresses of each new or changed line in the link colour.
// The formats go to the line's layout only, never into the document. Unlike
// a QSyntaxHighlighter, which sets up a format for every character of every
// line it sees, this searches a change for "://" once and visits only the
// lines that hold one or were drawn with links before: in a flood of lines
// without an address, no line's text is copied and no layout is made.
class LinkFormatter : public QObject
{
public:
    explicit LinkFormatter(QPlainTextEdit *log) : QObject(log), m_log(log)
    {
        connect(log->document(), &QTextDocument::contentsChange, this, &LinkFormatter::format);
    }

private:
    // A block's user state while its layout holds our formats.
    static constexpr int Drawn = 1;

    void format(int from, int, int added)
    {
        if (m_formatting) // the layout being redone for our own formats
            return;
        m_formatting = true;
        QTextDocument *document = m_log->document();
        const QTextBlock first = document->findBlock(from);
        const QTextBlock last = document->findBlock(from + added);
        // Whole blocks, so that an address completed by the change is found.
        QTextCursor changed(document);
        changed.setPosition(first.position());
        changed.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
        // Positions in the selected text are the document's: each block
        // separator stands as one character.
        const QString text = changed.selectedText();
        const int start = first.position();
        qsizetype separator = text.indexOf(u"://");
        for (QTextBlock block = first; block.isValid(); block = block.next()) {
            const int end = block.position() + block.length() - start;
            const bool holdsSeparator = separator >= 0 && separator < end;
            if (holdsSeparator || block.userState() == Drawn)
                formatBlock(block);
            while (separator >= 0 && separator < end)
                separator = text.indexOf(u"://", separator + 3);
            if (block == last)
                break;
        }
        m_formatting = false;
    }

    void formatBlock(QTextBlock block)
    {
        const QList<LinkSpan> links = findLinks(block.text());
        if (links.isEmpty() && block.userState() != Drawn)
            return;
        block.setUserState(links.isEmpty() ? -1 : Drawn);
        QTextLayout *layout = block.layout();
        const QPalette palette = m_log->palette();
        QTextCharFormat format;
        format.setFontUnderline(true);
        // A scheme's link colour that does not read on its own base colour
        // gives way to its text colour.
        format.setForeground(readableOn(palette.color(QPalette::Base),
                                        palette.color(QPalette::Link),
                                        {palette.color(QPalette::Text)}));
        QList<QTextLayout::FormatRange> ranges;
        for (const LinkSpan &link : links)
            ranges.append({int(link.start), int(link.length), format});
        layout->setFormats(ranges);
        m_log->document()->markContentsDirty(block.position(), block.length());
    }

    QPlainTextEdit *m_log;
    bool m_formatting = false;
};

QUrl webAddress(const QString &text)
{
    const QUrl url(text, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http"_s && scheme != u"https"_s) || url.host().isEmpty())
        return {};
    return url;
}

} // namespace

LogLinks::LogLinks(QPlainTextEdit *log)
    : QObject(log), m_log(log), m_viewport(log->viewport()),
      m_open([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{
    new LinkFormatter(log);
    m_viewport->installEventFilter(this);
}

void LogLinks::setOpener(std::function<bool(const QUrl &)> open)
{
    m_open = std::move(open);
}

QUrl LogLinks::linkAt(const QPoint &point) const
{
    const QTextCursor cursor = m_log->cursorForPosition(point);
    const QRect line = m_log->cursorRect(cursor);
    if (point.y() < line.top() || point.y() > line.bottom())
        return {};
    const QTextBlock block = cursor.block();
    const qsizetype at = cursor.positionInBlock();
    for (const LinkSpan &link : findLinks(block.text())) {
        const qsizetype end = link.start + link.length;
        bool over = at > link.start && at < end;
        // On the first or last character the cursor may stand on either side
        // of the pointer.
        if (at == link.start || at == end) {
            QTextCursor edge(block);
            edge.setPosition(block.position() + int(at));
            const int x = m_log->cursorRect(edge).center().x();
            over = at == link.start ? point.x() >= x : point.x() <= x;
        }
        if (over)
            return webAddress(block.text().mid(link.start, link.length));
    }
    return {};
}

bool LogLinks::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_viewport)
        return false;
    switch (event->type()) {
    case QEvent::ToolTip: {
        const auto *help = static_cast<QHelpEvent *>(event);
        const QUrl url = linkAt(help->pos());
        // The address holds no '<' (it ends an address), so the tooltip
        // shows it as plain text.
        if (url.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), url.toString(), m_viewport);
        return true;
    }
    case QEvent::MouseButtonPress: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton || !(mouse->modifiers() & Qt::ControlModifier))
            return false;
        const QUrl url = linkAt(mouse->position().toPoint());
        if (url.isEmpty())
            return false;
        m_open(url);
        return true;
    }
    default:
        return false;
    }
}
