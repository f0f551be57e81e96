#pragma once

#include "heldkey.h"

#include <QObject>

class QAbstractButton;

// Enter and keypad Enter on a focused push button click it, as Space does.
// A held key's repeats click nothing more, also where Qt does not flag them.
class EnterClicksButton : public QObject
{
    Q_OBJECT

public:
    // Watches the button's keys; the button owns the watcher.
    static void attach(QAbstractButton *button);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit EnterClicksButton(QAbstractButton *button);
    QAbstractButton *m_button;
    HeldKey m_enterKey;
};
