#include "logblocks.h"

#include <QTextDocument>

namespace LogBlocks {

namespace {

// The bits of a block's user state.
constexpr int ContinuationBit = 1;
constexpr int LinksShift = 1;
constexpr int LinksMask = 3 << LinksShift;

int state(const QTextBlock &block)
{
    return qMax(block.userState(), 0);
}

} // namespace

bool continuesLine(const QTextBlock &block)
{
    return block.isValid() && (state(block) & ContinuationBit);
}

void markContinuation(QTextBlock block)
{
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

} // namespace LogBlocks
