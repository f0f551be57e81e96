/*
 * Moves one position through the sent lines; one past the last stands for the draft, and sending a
 * line returns there.
 */
#include "inputhistory.h"

#include <QKeyEvent>
#include <QLineEdit>

InputHistory::InputHistory(QLineEdit *field) : QObject(field), m_field(field)
{
    field->installEventFilter(this);
}

void InputHistory::lineSent(const QString &line)
{
    if (!line.isEmpty())
        m_lines.append(line);
    m_position = m_lines.size();
    m_draft.clear();
}

bool InputHistory::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Arrows on the keypad carry KeypadModifier, so it alone is let through; with Shift or
        // Ctrl the key stays the field's.
        if (key->modifiers() & ~Qt::KeypadModifier)
            return false;
        if (key->key() == Qt::Key_Up) {
            stepBack();
            return true;
        }
        if (key->key() == Qt::Key_Down) {
            stepForward();
            return true;
        }
    }
    return false;
}

void InputHistory::stepBack()
{
    if (m_position == 0)
        return;
    if (m_position == m_lines.size())
        m_draft = m_field->text();
    --m_position;
    m_field->setText(m_lines.at(m_position));
}

void InputHistory::stepForward()
{
    if (m_position == m_lines.size())
        return;
    ++m_position;
    m_field->setText(m_position == m_lines.size() ? m_draft : m_lines.at(m_position));
}
