#include "enterclicksbutton.h"

#include <QAbstractButton>
#include <QKeyEvent>

EnterClicksButton::EnterClicksButton(QAbstractButton *button) : QObject(button), m_button(button)
{
    button->installEventFilter(this);
}

void EnterClicksButton::attach(QAbstractButton *button)
{
    new EnterClicksButton(button);
}

bool EnterClicksButton::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_button || event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        return false;
    if (key->modifiers() & ~Qt::KeypadModifier)
        return false;
    if (!key->isAutoRepeat())
        m_button->click();
    return true;
}
