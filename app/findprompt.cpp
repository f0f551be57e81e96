#include "findprompt.h"

#include "logblocks.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

FindPrompt::FindPrompt(QPlainTextEdit *log, QWidget *window)
    : QDialog(window), m_log(log), m_field(new QLineEdit(this)), m_status(new QLabel(this))
{
    setWindowTitle(u"Поиск"_s);
    setModal(false);

    auto *label = new QLabel(u"Найти:"_s, this);
    label->setBuddy(m_field);
    m_field->setAccessibleName(u"Найти"_s);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setAccessibleName(u"Результат поиска"_s);

    auto *row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(m_field, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(m_status);
    m_field->setMinimumWidth(fontMetrics().averageCharWidth() * 30);

    connect(m_field, &QLineEdit::textEdited, this, &FindPrompt::searchAsTyped);
    connect(m_field, &QLineEdit::returnPressed, this, &FindPrompt::findNext);
    connect(new QShortcut(QKeySequence(Qt::Key_F3), this), &QShortcut::activated, this,
            &FindPrompt::findNext);
    connect(new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), this), &QShortcut::activated, this,
            &FindPrompt::findPrevious);
}

QString FindPrompt::status() const
{
    return m_status->text();
}

void FindPrompt::openPrompt()
{
    QWidget *focus = QApplication::focusWidget();
    if (focus && focus->window() == parentWidget())
        m_focusBefore = focus;
    show();
    raise();
    activateWindow();
    m_field->setFocus(Qt::ShortcutFocusReason);
    m_field->selectAll();
}

void FindPrompt::findNext()
{
    find(m_match.isNull() ? m_log->textCursor() : m_match, {});
}

void FindPrompt::findPrevious()
{
    find(m_match.isNull() ? m_log->textCursor() : m_match, QTextDocument::FindBackward);
}

void FindPrompt::searchAsTyped()
{
    // From where the current match begins, so that a longer text can still
    // match at the same place.
    QTextCursor from = m_match.isNull() ? m_log->textCursor() : m_match;
    from.setPosition(from.selectionStart());
    find(from, {});
}

void FindPrompt::find(QTextCursor from, QTextDocument::FindFlags flags)
{
    const QString text = m_field->text();
    if (text.isEmpty()) {
        m_status->clear();
        return;
    }
    QTextDocument *document = m_log->document();
    // Across the blocks that a long line is kept in, too.
    QTextCursor found = LogBlocks::find(document, text, from, flags);
    if (found.isNull()) {
        // Round the end (or the start) and on from the other side.
        QTextCursor wrapped(document);
        if (flags & QTextDocument::FindBackward)
            wrapped.movePosition(QTextCursor::End);
        found = LogBlocks::find(document, text, wrapped, flags);
    }
    if (found.isNull()) {
        m_status->setText(u"Не найдено"_s);
        return;
    }
    m_status->clear();
    m_match = found;
    m_log->setTextCursor(found);
    m_log->ensureCursorVisible();
}

void FindPrompt::hideEvent(QHideEvent *event)
{
    QDialog::hideEvent(event);
    if (m_focusBefore) {
        m_focusBefore->activateWindow();
        m_focusBefore->setFocus(Qt::OtherFocusReason);
    }
}
