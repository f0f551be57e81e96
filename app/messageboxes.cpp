#include "messageboxes.h"

#include "showntext.h"

#include <QCoreApplication>
#include <QMessageBox>

using namespace Qt::StringLiterals;

namespace {

void execBox(QWidget *parent, QMessageBox::Icon icon, const QString &text)
{
    QMessageBox box(icon, QCoreApplication::applicationName(), textBeforeNul(text).toString(),
                    QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
}

} // namespace

void DialogMessageBoxes::showError(const QString &message)
{
    execBox(m_parent, QMessageBox::Critical, errorBoxText(message));
}

void DialogMessageBoxes::showNotice(const QString &text)
{
    execBox(m_parent, QMessageBox::NoIcon, text);
}

QString errorBoxText(const QString &message)
{
    // Every code page 1251 character above 0x7F sorts above '.', as does every
    // non-ASCII character, so comparing the UTF-16 unit gives the same answer.
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}
