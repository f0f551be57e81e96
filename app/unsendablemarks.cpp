#include "unsendablemarks.h"

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QSet>
#include <QTextCharFormat>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// A status line names this many different characters, then counts the rest.
constexpr qsizetype namedAtMost = 10;

// A red underline on a light red tint: a deep red on a light field, a light
// red on a dark one. The text keeps its own colour and reads on the tint. (At
// the field's small size a wavy line breaks into dashes; a straight one stays
// a line.)
QTextCharFormat markFormat(const QColor &fieldBackground)
{
    const bool darkField = fieldBackground.lightness() < 128;
    const QColor line = darkField ? QColor(0xFF, 0x8A, 0x8A) : QColor(0xD3, 0x2F, 0x2F);
    QColor tint = line;
    tint.setAlphaF(darkField ? 0.35f : 0.25f);
    QTextCharFormat format;
    format.setBackground(tint);
    format.setUnderlineStyle(QTextCharFormat::SingleUnderline);
    format.setUnderlineColor(line);
    return format;
}

} // namespace

UnsendableMarks::UnsendableMarks(QLineEdit *field) : QObject(field), m_field(field)
{
    field->installEventFilter(this);
    // Typing, pasting, undo and redo, and text set by the program all end here.
    connect(field, &QLineEdit::textChanged, this, &UnsendableMarks::refresh);
    refresh();
}

QString UnsendableMarks::refusal(QStringView text, const WireText &wire)
{
    QStringList named;
    QSet<QString> others;
    for (const WireText::Span &span : wire.refused) {
        const QString name = u"«%1»"_s.arg(shownCharacter(text.sliced(span.start, span.length)));
        if (named.contains(name))
            continue;
        if (named.size() < namedAtMost)
            named.append(name);
        else
            others.insert(name);
    }
    if (named.isEmpty())
        return {};
    QString list = named.join(u", "_s);
    if (!others.isEmpty())
        list += u" и ещё %1"_s.arg(others.size());
    if (named.size() == 1)
        return u"символ %1 не передаётся в кодировке 1251"_s.arg(list);
    return u"символы %1 не передаются в кодировке 1251"_s.arg(list);
}

bool UnsendableMarks::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_field)
        return false;
    if (event->type() == QEvent::InputMethod && !m_applying) {
        // The input method's own formats replace the marks while it composes;
        // once it is done, whether or not it changed the text, they come back
        // after the field has taken its event.
        m_composing = !static_cast<QInputMethodEvent *>(event)->preeditString().isEmpty();
        if (!m_composing)
            QMetaObject::invokeMethod(this, &UnsendableMarks::refresh, Qt::QueuedConnection);
    } else if (event->type() == QEvent::PaletteChange) {
        refresh();
    }
    return false;
}

void UnsendableMarks::refresh()
{
    if (m_composing)
        return;
    const QString text = m_field->text();
    const WireText wire = toWireText(text);
    if (wire.canSend()) {
        m_field->setToolTip(QString());
    } else {
        // "Символ «😀» не передаётся в кодировке 1251, отправить его нельзя"
        QString tip = refusal(text, wire);
        const bool one = tip.startsWith(u"символ "_s);
        tip[0] = tip[0].toUpper();
        tip += one ? u", отправить его нельзя"_s : u", отправить их нельзя"_s;
        m_field->setToolTip(tip);
    }
    if (wire.canSend() && !m_marked)
        return;

    // Attributes count from the cursor, which the field first brings inside
    // the text (while a redo reports its change, it may stand one past the
    // end); neighbouring characters make one mark.
    const QTextCharFormat format = markFormat(m_field->palette().color(QPalette::Base));
    const int cursor = std::clamp(m_field->cursorPosition(), 0, int(text.size()));
    QList<QInputMethodEvent::Attribute> marks;
    for (const WireText::Span &span : wire.refused) {
        if (!marks.isEmpty() && marks.back().start + marks.back().length == span.start - cursor) {
            marks.back().length += int(span.length);
            continue;
        }
        marks.append(
            {QInputMethodEvent::TextFormat, int(span.start) - cursor, int(span.length), format});
    }
    QInputMethodEvent event(QString(), marks);
    m_applying = true;
    QCoreApplication::sendEvent(m_field, &event);
    m_applying = false;
    m_marked = !marks.isEmpty();
}
