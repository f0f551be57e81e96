#include "logedit.h"

#include "logblocks.h"

#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextLayout>

QMimeData *LogEdit::createMimeDataFromSelection() const
{
    auto *data = new QMimeData;
    data->setText(LogBlocks::selectedText(textCursor()));
    return data;
}

void LogEdit::setMarkedBlock(int block, const QColor &colour)
{
    if (block == m_markedBlock && colour == m_markerColour)
        return;
    const QRect before = markerRect();
    m_markedBlock = block;
    m_markerColour = colour;
    viewport()->update(before);
    viewport()->update(markerRect());
}

QRect LogEdit::markerRect() const
{
    if (m_markedBlock < 0)
        return {};
    // As the edit paints its blocks: from the first one in view downwards.
    QTextBlock block = firstVisibleBlock();
    if (!block.isValid() || block.blockNumber() > m_markedBlock)
        return {};
    QPointF offset = contentOffset();
    const int bottom = viewport()->height();
    for (; block.isValid() && offset.y() <= bottom; block = block.next()) {
        const QRectF geometry = blockBoundingRect(block).translated(offset);
        if (block.blockNumber() == m_markedBlock) {
            const int thickness = qMax(1, qRound(viewport()->logicalDpiY() / 96.0));
            // On the top row of the block's first line of text (the
            // document's margin lies above the first block's): the font's
            // ascent leaves room above capitals there, while the row below
            // the line before holds its descenders.
            const QTextLayout *layout = block.layout();
            const qreal firstLine = layout->lineCount() > 0 ? layout->lineAt(0).y() : 0;
            const int top = qRound(geometry.top() + firstLine);
            if (top < 0 || top >= bottom)
                return {};
            return {0, top, viewport()->width(), thickness};
        }
        offset.ry() += geometry.height();
    }
    return {};
}

void LogEdit::paintEvent(QPaintEvent *event)
{
    QPlainTextEdit::paintEvent(event);
    const QRect marker = markerRect();
    if (marker.isEmpty() || !event->region().intersects(marker))
        return;
    QPainter painter(viewport());
    painter.fillRect(marker, m_markerColour);
}
