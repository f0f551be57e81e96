/*
 * Filters the events of one watched widget and turns an Enter press into a click on a button,
 * which may be the widget itself. Repeats of a held key are told apart by m_enterKey, which the
 * release and focus events reset.
 */
#include "enterclicksbutton.h"

#include <QAbstractButton>
#include <QKeyEvent>

EnterClicksButton::EnterClicksButton(QWidget *watched, QAbstractButton *button, bool onField)
    : QObject(watched), m_watched(watched), m_button(button), m_onField(onField)
{
    watched->installEventFilter(this);
}

void EnterClicksButton::attach(QAbstractButton *button)
{
    new EnterClicksButton(button, button, false);
}

void EnterClicksButton::attach(QWidget *field, QAbstractButton *button)
{
    new EnterClicksButton(field, button, true);
}

bool EnterClicksButton::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_watched)
        return false;
    switch (event->type()) {
    case QEvent::KeyPress: {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (!HeldKey::isEnter(key->key()))
            return false;
        // Keypad Enter carries KeypadModifier, so that one is ignored; Ctrl+Enter, say, is left to
        // the button.
        if (!m_onField && (key->modifiers() & ~Qt::KeypadModifier))
            return false;
        if (!m_enterKey.pressIsRepeat(*key))
            m_button->click();
        // On a button a repeat is swallowed too, though it clicked nothing.
        return !m_onField;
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
