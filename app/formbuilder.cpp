#include "formbuilder.h"

#include "contrast.h"
#include "logedit.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyledItemDelegate>

using namespace Qt::StringLiterals;
using namespace FormDesign;

namespace {

// A flat frame two pixels wide in place of the sunken border.
const QString flatFrame = u"border: 1px solid palette(dark); padding: 1px;"_s;

class FixedHeightItemDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), userItemHeight};
    }
};

QLabel *makeLabel(QWidget *parent, const QString &text, const QRect &geometry, int pixelSize)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(formFont(pixelSize));
    // Labels size themselves to their text: a stand-in font may run wider
    // than MS Sans Serif.
    label->move(geometry.topLeft());
    label->resize(label->sizeHint().expandedTo(geometry.size()));
    return label;
}

QLineEdit *makeField(QWidget *parent, const QString &text, const QRect &geometry, int pixelSize)
{
    // The text comes after the font: a text given to the constructor is laid
    // out in the application's font first, for nothing.
    auto *edit = new QLineEdit(parent);
    edit->setFont(formFont(pixelSize));
    edit->setFrame(false);
    // The frame's inner pixel is the field's own colour, so the text may use
    // it: with the field's usual two-pixel margin given back as well, "65535"
    // fits the port field and "255.255.255.255" the host field.
    edit->setStyleSheet(
        u"QLineEdit { %1 padding-left: 0px; padding-right: 0px; }"_s.arg(flatFrame));
    edit->setTextMargins(-1, 0, -1, 0);
    edit->setGeometry(geometry);
    edit->setText(text);
    return edit;
}

QPushButton *makeButton(QWidget *parent, const QString &text, const QRect &geometry, int pixelSize)
{
    auto *button = new QPushButton(text, parent);
    button->setFont(formFont(pixelSize));
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setGeometry(geometry);
    return button;
}

LogEdit *makeLog(QWidget *parent, const QRect &geometry, int pixelSize)
{
    auto *log = new LogEdit(parent);
    log->setFont(formFont(pixelSize));
    log->setFrameShape(QFrame::NoFrame);
    log->setStyleSheet(u"QPlainTextEdit { %1 }"_s.arg(flatFrame));
    log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    log->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    log->setTabChangesFocus(true);
    log->setGeometry(geometry);
    return log;
}

QCheckBox *makeCheckBox(QWidget *parent, const QString &text, const QRect &geometry, int pixelSize)
{
    auto *box = new QCheckBox(text, parent);
    box->setFont(formFont(pixelSize));
    box->setAutoFillBackground(true);
    box->setGeometry(geometry);
    return box;
}

QListWidget *makeList(QWidget *parent, const QRect &geometry, int pixelSize)
{
    auto *list = new QListWidget(parent);
    list->setFont(formFont(pixelSize));
    list->setFrameShape(QFrame::NoFrame);
    list->setStyleSheet(u"QListWidget { %1 }"_s.arg(flatFrame));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSortingEnabled(false);
    list->setUniformItemSizes(true);
    list->setItemDelegate(new FixedHeightItemDelegate(list));
    list->setGeometry(geometry);
    return list;
}

} // namespace

FormBuilder::FormBuilder(QWidget *canvas)
{
    for (const ControlDesign &row : controls)
        m_controls[size_t(row.control)] = make(row, canvas);
    for (size_t i = 1; i < tabOrder.size(); ++i)
        QWidget::setTabOrder(m_controls[size_t(tabOrder[i - 1])], m_controls[size_t(tabOrder[i])]);
    for (const ControlDesign &row : controls) {
        const ControlDesign &naming = controls[size_t(row.namedBy)];
        if (row.kind == Kind::Label || row.kind == Kind::Button)
            continue;
        m_controls[size_t(row.control)]->setAccessibleName(
            naming.control == row.control ? row.accessibleName.toString() : naming.text.toString());
    }
}

QWidget *FormBuilder::make(const ControlDesign &row, QWidget *canvas) const
{
    const QString text = row.text.toString();
    switch (row.kind) {
    case Kind::Label:
        return makeLabel(canvas, text, row.geometry, row.fontPixels);
    case Kind::Field:
        return makeField(canvas, text, row.geometry, row.fontPixels);
    case Kind::Button:
        return makeButton(canvas, text, row.geometry, row.fontPixels);
    case Kind::Log:
        return makeLog(canvas, row.geometry, row.fontPixels);
    case Kind::CheckBox:
        return makeCheckBox(canvas, text, row.geometry, row.fontPixels);
    case Kind::List:
        return makeList(canvas, row.geometry, row.fontPixels);
    }
    return nullptr;
}

void FormBuilder::paint(const QWidget *form) const
{
    // Text fields on the system window colour; the labels' text in that same
    // colour, so it stands out on the dark background. Under a dark colour
    // scheme that colour is dark too: then the labels take the first of the
    // scheme's text colours (then white, then black) that reads on their
    // fixed background.
    const QPalette formPalette = form->palette();
    const QColor windowColour = formPalette.color(QPalette::Base);
    const QList<QColor> textColours = {formPalette.color(QPalette::WindowText),
                                       formPalette.color(QPalette::Text), Qt::white, Qt::black};
    for (const ControlDesign &row : controls) {
        QWidget *control = m_controls[size_t(row.control)];
        QPalette p = control->palette();
        switch (row.colours) {
        case Colours::Own:
            continue;
        case Colours::Field:
            p.setColor(QPalette::Base, windowColour);
            break;
        case Colours::OnForm:
            p.setColor(QPalette::WindowText,
                       readableOn(formBackground(), windowColour, textColours));
            break;
        case Colours::PrivateBox:
            p.setColor(QPalette::Window, privateBoxBackground());
            p.setColor(QPalette::WindowText,
                       readableOn(privateBoxBackground(), windowColour, textColours));
            break;
        }
        control->setPalette(p);
    }
}
