#include "logedit.h"

#include "logblocks.h"

#include <QMimeData>

QMimeData *LogEdit::createMimeDataFromSelection() const
{
    auto *data = new QMimeData;
    data->setText(LogBlocks::selectedText(textCursor()));
    return data;
}
