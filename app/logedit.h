#pragma once

#include <QColor>
#include <QPlainTextEdit>

// The dialog log's control: a plain-text edit whose copies (Ctrl+C, the
// context menu, the mouse selection, dragging) hold the selected text as it
// was written, with a long line kept in several blocks whole (LogBlocks) and
// every character as it stands.
//
// It can paint a marker line across its viewport above one block: nothing
// goes into the text, so copies and searches never see it. The line is one
// pixel thick at 96 dpi, thicker on a screen of more dots per inch.
class LogEdit : public QPlainTextEdit
{
    Q_OBJECT

public:
    using QPlainTextEdit::QPlainTextEdit;

    // The block the marker stands above; -1 for none.
    void setMarkedBlock(int block, const QColor &colour);
    int markedBlock() const { return m_markedBlock; }
    // Where the marker is painted in the viewport; empty when it is not in view.
    QRect markerRect() const;

protected:
    QMimeData *createMimeDataFromSelection() const override;
    void paintEvent(QPaintEvent *event) override;

private:
    int m_markedBlock = -1;
    QColor m_markerColour;
};
