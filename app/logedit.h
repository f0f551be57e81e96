#pragma once

#include <QPlainTextEdit>

// The dialog log's control: a plain-text edit whose copies (Ctrl+C, the
// context menu, the mouse selection, dragging) hold the selected text as it
// was written, with a long line kept in several blocks whole (LogBlocks) and
// every character as it stands.
class LogEdit : public QPlainTextEdit
{
    Q_OBJECT

public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    QMimeData *createMimeDataFromSelection() const override;
};
