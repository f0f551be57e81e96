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

// How far around a block of a long line its addresses are looked for: an
// address of up to this many characters is found whole, whichever of the
// line's blocks it spans.
constexpr qsizetype LinkReach = 8192;

// An address as it shows in one block: where, in the block's text, and the
// whole address, which may go on in the blocks of the same line around it.
struct ShownLink
{
    qsizetype start;
    qsizetype length;
    QString address;
};

QList<ShownLink> linksIn(const QTextBlock &block)
{
    const LogBlocks::LineAround around = LogBlocks::lineAround(block, LinkReach);
    const qsizetype blockEnd = around.blockStart + around.blockLength;
    QList<ShownLink> shown;
    for (const LinkSpan &link : findLinks(around.text)) {
        const qsizetype end = link.start + link.length;
        // One that may have begun before the text looked at, or go on after
        // it, is not known whole.
        if ((link.start == 0 && !around.fromLineStart) ||
            (end == around.text.size() && !around.toLineEnd))
            continue;
        const qsizetype from = qMax(link.start, around.blockStart);
        const qsizetype to = qMin(end, blockEnd);
        if (from < to)
            shown.append(
                {from - around.blockStart, to - from, around.text.sliced(link.start, link.length)});
    }
    return shown;
}

// Marks for a fresh look the block and those of the same line within reach
// before it (forward: after it).
void lookAgain(QTextBlock block, bool forward)
{
    for (qsizetype reached = 0; block.isValid(); reached += block.length() - 1) {
        LogBlocks::setLinks(block, LogBlocks::Links::Unlooked);
        const QTextBlock next = forward ? block.next() : block.previous();
        if (reached >= LinkReach || !LogBlocks::continuesLine(forward ? next : block))
            break;
        block = next;
    }
}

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
        // changed, and with them an address that the blocks of the same line
        // around them show a part of.
        QTextDocument *document = m_log->document();
        lookAgain(document->findBlock(from), false);
        lookAgain(document->findBlock(from + added), true);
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
        const QList<ShownLink> links = linksIn(block);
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
        for (const ShownLink &link : links)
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

QString LogLinks::tooltip(const QUrl &url)
{
    return url.toString() + u"\nCtrl+щелчок \u2014 открыть в браузере"_s;
}

QUrl LogLinks::linkAt(const QPoint &point) const
{
    const QTextCursor cursor = m_log->cursorForPosition(point);
    const QRect line = m_log->cursorRect(cursor);
    if (point.y() < line.top() || point.y() > line.bottom())
        return {};
    const QTextBlock block = cursor.block();
    const qsizetype at = cursor.positionInBlock();
    for (const ShownLink &link : linksIn(block)) {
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
            return webAddress(link.address);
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
            QToolTip::showText(help->globalPos(), tooltip(url), m_viewport);
        return true;
    }
    case QEvent::MouseButtonPress: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton || !(mouse->modifiers() & Qt::ControlModifier))
            return false;
        const QUrl url = linkAt(mouse->position().toPoint());
        if (url.isEmpty())
            return false;
        // The desktop says no when it knows no browser or cannot start the
        // one it knows; a browser that starts and then fails tells only the
        // terminal.
        if (!m_open(url))
            emit notOpened(u"Не удалось передать адрес браузеру: "_s + url.toString());
        return true;
    }
    default:
        return false;
    }
}
