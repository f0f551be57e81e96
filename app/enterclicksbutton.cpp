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
    if (watched != m_button)
        return false;
    switch (event->type()) {
    case QEvent::KeyPress: {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        if (key->modifiers() & ~Qt::KeypadModifier)
            return false;
        if (!m_enterKey.pressIsRepeat(*key))
            m_button->click();
        return true;
    }
    case QEvent::KeyRelease:
        m_enterKey.released(*static_cast<QKeyEvent *>(event));
        return false;
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        // A release that went to another control is never seen here.
        m_enterKey.forget();
        return false;
    default:
        return false;
    }
}
