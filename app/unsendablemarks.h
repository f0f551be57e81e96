#pragma once

#include "wiretext.h"

#include <QObject>
#include <QStringView>

class QLineEdit;

// Marks, in a line edit, the characters that cannot go out in code page 1251
// (those toWireText refuses) where they stand, as the user types or pastes:
// tinted and underlined in red, in colours that read on light and on dark
// fields, and the field's tooltip names them. The marks are text formats
// that the field draws itself, handed to it in an input method event; its
// text, undo history, cursor and selection stay as the user left them. While
// an input method composes, its own formats are left alone.
class UnsendableMarks : public QObject
{
    Q_OBJECT

public:
    // Owned by the field.
    explicit UnsendableMarks(QLineEdit *field);

    // «символ «😀» не передаётся в кодировке 1251», or with several
    // characters «символы «😀», «你» не передаются …», for a status line;
    // empty when nothing is refused.
    static QString refusal(QStringView text, const WireText &wire);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();

    QLineEdit *m_field;
    bool m_marked = false;    // the field holds marks of ours
    bool m_applying = false;  // our own event is on its way
    bool m_composing = false; // an input method shows text not yet committed
};
