#include "loglinks.h"

#include "contrast.h"
#include "links.h"
#include "logblocks.h"

#include <QDesktopServices>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolTip>

using namespace Qt::StringLiterals;

namespace {

// Underlines the addresses of the lines on show in the link colour, just
// before the log's viewport paints them. The formats go to the line's layout
// only, never into the document. A line is looked at once, and again only
// after its text changes, so a flood of lines costs nothing here beyond the
// lines that get painted, however many arrive.
class LinkFormatter : public QObject
{
public:
    explicit LinkFormatter(QPlainTextEdit *log)
        : QObject(log), m_log(log), m_viewport(log->viewport())
    {
        connect(log->document(), &QTextDocument::contentsChange, this, &LinkFormatter::changed);
        m_viewport->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_viewport && event->type() == QEvent::Paint)
            formatShown(static_cast<QPaintEvent *>(event)->rect());
        return false;
    }

private:
    void changed(int from, int, int added)
    {
        // Blocks inside a change are new, and a new block is yet to be looked
        // at; only its first and last blocks may be older ones whose text
        // changed.
        QTextDocument *document = m_log->document();
        LogBlocks::setLinks(document->findBlock(from), LogBlocks::Links::Unlooked);
        LogBlocks::setLinks(document->findBlock(from + added), LogBlocks::Links::Unlooked);
    }

    void formatShown(const QRect &area)
    {
        QTextBlock block = m_log->cursorForPosition(area.topLeft()).block();
        for (; block.isValid(); block = block.next()) {
            if (m_log->cursorRect(QTextCursor(block)).top() > area.bottom())
                break;
            if (LogBlocks::links(block) == LogBlocks::Links::Unlooked)
                formatBlock(block);
        }
    }

    void formatBlock(QTextBlock block)
    {
        const QList<LinkSpan> links = findLinks(block.text());
        LogBlocks::setLinks(block,
                            links.isEmpty() ? LogBlocks::Links::Plain : LogBlocks::Links::Drawn);
        QTextLayout *layout = block.layout();
        if (links.isEmpty() && layout->formats().isEmpty())
            return;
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
        // Lays the line out again and has it painted again.
        m_log->document()->markContentsDirty(block.position(), block.length());
    }

    QPlainTextEdit *m_log;
    QWidget *m_viewport;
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
