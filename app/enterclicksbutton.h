#pragma once

#include "heldkey.h"

#include <QObject>

class QAbstractButton;

// Enter and keypad Enter click a button: on the focused button itself, as
// Space does, or on a field that sends with it. A held key's repeats click
// nothing more, also where Qt does not flag them.
class EnterClicksButton : public QObject
{
    Q_OBJECT

public:
    // Enter without modifiers on the button; the key goes no further. The
    // button owns the watcher.
    static void attach(QAbstractButton *button);
    // Enter with any modifiers on the field; the field handles the key as
    // well. The field owns the watcher.
    static void attach(QWidget *field, QAbstractButton *button);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    EnterClicksButton(QWidget *watched, QAbstractButton *button, bool onField);
    QWidget *m_watched;
    QAbstractButton *m_button;
    bool m_onField;
    HeldKey m_enterKey;
};
