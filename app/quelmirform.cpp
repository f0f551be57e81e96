#include "quelmirform.h"

#include "codepage.h"
#include "contrast.h"
#include "enterclicksbutton.h"
#include "errors.h"
#include "findprompt.h"
#include "focusring.h"
#include "incoming.h"
#include "inputhistory.h"
#include "linealert.h"
#include "logedit.h"
#include "loglinks.h"
#include "messageboxes.h"
#include "serverfinder.h"
#include "showntext.h"
#include "unsendablemarks.h"
#include "windowplacement.h"
#include "wiretext.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

// The window at (377, 121), 620 × 358 with its frame; the controls on a
// canvas of 593 × 313; in pixels of the client area.
constexpr QPoint windowPosition(377, 121);
constexpr QSize windowOuterSize(620, 358);
constexpr QSize canvasMinimumSize(593, 313); // right and bottom edges of the outermost controls
constexpr int userItemHeight = 13;

const QColor formBackground(0x5B, 0x59, 0x73);
const QColor privateBoxBackground(0x8C, 0x9F, 0xC4);
// The focused control's ring: amber, 4.8:1 against the window's background.
const QColor focusRingColour(0xFF, 0xD5, 0x4F);

// The face is "MS Sans Serif"; where it is missing, the first of the
// stand-ins that is installed takes its place at the same pixel size.
// Liberation Sans (or Arimo) has Arial's metrics, close to those the layout
// was drawn with; the system's sans-serif face comes after them.
const QStringList &formFamilies()
{
    // The font names an installed face first, and a stand-in alone. For a
    // first family that is missing, and for every further family, Qt has
    // fontconfig rank all fonts at once, for each size and script; a face
    // named alone is ranked only if a character is missing from it. The
    // face MS Sans Serif keeps the stand-ins behind it for the letters it lacks.
    static const QStringList families = [] {
        const QStringList wanted = {u"MS Sans Serif"_s, u"Liberation Sans"_s, u"Arimo"_s};
        const QStringList installed = QFontDatabase::families();
        for (qsizetype i = 0; i < wanted.size(); ++i) {
            if (installed.contains(wanted[i]))
                return i == 0 ? wanted : QStringList{wanted[i]};
        }
        return wanted;
    }();
    return families;
}

QFont formFont(int pixelSize)
{
    QFont font;
    font.setFamilies(formFamilies());
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    return font;
}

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

QLabel *makeLabel(QWidget *parent, const QString &text, const QRect &geometry)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(formFont(13));
    // Labels size themselves to their text: a stand-in font may run wider
    // than MS Sans Serif.
    label->move(geometry.topLeft());
    label->resize(label->sizeHint().expandedTo(geometry.size()));
    return label;
}

QLineEdit *makeEdit(QWidget *parent, const QString &text, const QRect &geometry, int pixelSize)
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

QPushButton *makeButton(QWidget *parent, const QString &text, const QRect &geometry)
{
    auto *button = new QPushButton(text, parent);
    button->setFont(formFont(11));
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setGeometry(geometry);
    return button;
}

} // namespace

TQuelmirForm::TQuelmirForm(QWidget *parent)
    : QWidget(parent), m_dialogBoxes(std::make_unique<DialogMessageBoxes>(this)),
      m_boxes(m_dialogBoxes.get())
{
    setWindowTitle(u"Quelmir"_s);
    setFont(formFont(11));

    QPalette windowPalette = palette();
    windowPalette.setColor(QPalette::Window, formBackground);
    setPalette(windowPalette);
    setAutoFillBackground(true);

    // The controls sit at fixed places on a canvas; the scroll area shows
    // scroll bars when the window is smaller than the canvas, 593 × 313.
    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setFocusPolicy(Qt::NoFocus);
    m_scrollArea->setWidgetResizable(true);
    auto *canvas = new QWidget;
    canvas->setMinimumSize(canvasMinimumSize);
    m_scrollArea->setWidget(canvas);
    m_scrollArea->viewport()->setAutoFillBackground(false);
    canvas->setAutoFillBackground(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scrollArea);

    createControls(canvas);
    new FocusRing(this, focusRingColour);
    m_session = new ChatSession(this);
    ClientSocket1 = m_session->socket();
    bindEvents();
    FormCreate();

    ConnectButton->setFocus(Qt::OtherFocusReason);
    move(windowPosition);
    resize(windowOuterSize);
}

TQuelmirForm::~TQuelmirForm()
{
    // The connection goes first and silently: no handler runs while the
    // window is being torn down.
    delete m_session;
    m_session = nullptr;
    ClientSocket1 = nullptr;
}

void TQuelmirForm::createControls(QWidget *canvas)
{
    HostLabel = makeLabel(canvas, u"Сервер"_s, {16, 16, 49, 16});
    HostEdit = makeEdit(canvas, u"127.0.0.1"_s, {72, 16, 105, 20}, 13);
    PortLabel = makeLabel(canvas, u"Порт"_s, {192, 16, 33, 16});
    PortEdit = makeEdit(canvas, u"9999"_s, {232, 16, 41, 20}, 13);
    NickLabel = makeLabel(canvas, u"Ник"_s, {288, 16, 25, 16});
    NickEdit = makeEdit(canvas, u"Orvex"_s, {320, 16, 81, 20}, 13);
    ConnectButton = makeButton(canvas, u"Коннект"_s, {424, 16, 81, 25});
    DisconnectButton = makeButton(canvas, u"Дисконнект"_s, {512, 16, 81, 25});

    DialogMemo = new LogEdit(canvas);
    DialogMemo->setFont(formFont(11));
    DialogMemo->setFrameShape(QFrame::NoFrame);
    DialogMemo->setStyleSheet(u"QPlainTextEdit { %1 }"_s.arg(flatFrame));
    DialogMemo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    DialogMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    DialogMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    DialogMemo->setTabChangesFocus(true);
    DialogMemo->setGeometry(16, 56, 385, 217);
    m_log = std::make_unique<DialogLog>(DialogMemo);

    UsersLabel = makeLabel(canvas, u"Юзвери:"_s, {424, 56, 54, 16});

    // Only the square shows: the caption lies beyond the box's width.
    PrivateCheckBox = new QCheckBox(u"Приват"_s, canvas);
    PrivateCheckBox->setFont(formFont(13));
    PrivateCheckBox->setAutoFillBackground(true);
    PrivateCheckBox->setGeometry(520, 56, 14, 15);

    // Not a buddy of the check box: clicking the word changes nothing.
    PrivatLabel = makeLabel(canvas, u"Приват"_s, {539, 56, 49, 16});

    UsersListBox = new QListWidget(canvas);
    UsersListBox->setFont(formFont(11));
    UsersListBox->setFrameShape(QFrame::NoFrame);
    UsersListBox->setStyleSheet(u"QListWidget { %1 }"_s.arg(flatFrame));
    UsersListBox->setSelectionMode(QAbstractItemView::SingleSelection);
    UsersListBox->setSortingEnabled(false);
    UsersListBox->setUniformItemSizes(true);
    UsersListBox->setItemDelegate(new FixedHeightItemDelegate(UsersListBox));
    UsersListBox->setGeometry(424, 80, 169, 193);

    MessEdit = makeEdit(canvas, QString(), {16, 288, 385, 21}, 11);
    // A pasted text of any length goes out whole; QLineEdit would cut it at
    // 32767 characters without a word.
    MessEdit->setMaxLength(std::numeric_limits<int>::max());
    SendButton = makeButton(canvas, u"Отправить"_s, {424, 288, 169, 25});

    // Tab order: the buttons at the top, the three fields, the log, the list,
    // the message, Отправить, the check box.
    const QList<QWidget *> tabOrder = {ConnectButton, DisconnectButton, HostEdit,     PortEdit,
                                       NickEdit,      DialogMemo,       UsersListBox, MessEdit,
                                       SendButton,    PrivateCheckBox};
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    // What a screen reader announces: the fields by the labels beside them,
    // the list and the log by what they hold.
    const QList<std::pair<QWidget *, QString>> accessibleNames = {
        {HostEdit, HostLabel->text()}, {PortEdit, PortLabel->text()},
        {NickEdit, NickLabel->text()}, {DialogMemo, u"Лог диалога"_s},
        {UsersListBox, u"Юзвери"_s},   {PrivateCheckBox, PrivatLabel->text()},
        {MessEdit, u"Сообщение"_s}};
    for (const auto &[control, name] : accessibleNames)
        control->setAccessibleName(name);
}

void TQuelmirForm::bindEvents()
{
    connect(ConnectButton, &QPushButton::clicked, this,
            [this] { guarded([this] { ConnectButtonClick(); }); });
    connect(DisconnectButton, &QPushButton::clicked, this,
            [this] { guarded([this] { DisconnectButtonClick(); }); });
    connect(SendButton, &QPushButton::clicked, this,
            [this] { guarded([this] { SendButtonClick(); }); });
    for (QAbstractButton *button : {ConnectButton, DisconnectButton, SendButton})
        EnterClicksButton::attach(button);
    // Enter in the message field sends, whatever the modifiers.
    EnterClicksButton::attach(MessEdit, SendButton);
    m_history = new InputHistory(MessEdit);
    for (QLineEdit *field : {MessEdit, NickEdit})
        new UnsendableMarks(field);
    connect(new LogLinks(DialogMemo), &LogLinks::notOpened, this, &TQuelmirForm::appendDialogLine);
    m_alert = new LineAlert(this);
    m_alert->setLog(m_log.get());
    m_finder = new ServerFinder(HostEdit, PortEdit, this);
    // Built at the first Ctrl+F: most runs never search, and its window
    // would be laid out at start for nothing.
    connect(new QShortcut(QKeySequence::Find, this), &QShortcut::activated, this, [this] {
        if (!m_find)
            m_find = new FindPrompt(DialogMemo, this);
        m_find->openPrompt();
    });

    connect(ClientSocket1, &ClientSocket::lookup, this,
            [this] { guarded([this] { ClientSocket1Lookup(); }); });
    connect(ClientSocket1, &ClientSocket::connecting, this,
            [this] { guarded([this] { ClientSocket1Connecting(); }); });
    connect(ClientSocket1, &ClientSocket::connected, this,
            [this] { guarded([this] { ClientSocket1Connect(); }); });
    connect(ClientSocket1, &ClientSocket::disconnected, this,
            [this] { guarded([this] { ClientSocket1Disconnect(); }); });
    connect(ClientSocket1, &ClientSocket::readyRead, this,
            [this] { guarded([this] { ClientSocket1Read(); }); });
    connect(ClientSocket1, &ClientSocket::error, this,
            [this](ClientSocket::ErrorKind kind, int code) {
                guarded([=, this] { ClientSocket1Error(kind, code); });
            });
    connect(ClientSocket1, &ClientSocket::failed, this, &TQuelmirForm::showError);
}

void TQuelmirForm::FormCreate()
{
    // Text fields on the system window colour; the labels' text in that same
    // colour, so it stands out on the dark background. Under a dark colour
    // scheme that colour is dark too: then the labels take the first of the
    // scheme's text colours (then white, then black) that reads on their
    // fixed background.
    const QColor windowColour = palette().color(QPalette::Base);
    const QList<QColor> textColours = {palette().color(QPalette::WindowText),
                                       palette().color(QPalette::Text), Qt::white, Qt::black};
    for (QWidget *field :
         {static_cast<QWidget *>(HostEdit), static_cast<QWidget *>(PortEdit),
          static_cast<QWidget *>(NickEdit), static_cast<QWidget *>(DialogMemo),
          static_cast<QWidget *>(UsersListBox), static_cast<QWidget *>(MessEdit)}) {
        QPalette p = field->palette();
        p.setColor(QPalette::Base, windowColour);
        field->setPalette(p);
    }
    for (QLabel *label : {HostLabel, PortLabel, NickLabel, UsersLabel, PrivatLabel}) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, readableOn(formBackground, windowColour, textColours));
        label->setPalette(p);
    }
    QPalette boxPalette = PrivateCheckBox->palette();
    boxPalette.setColor(QPalette::Window, privateBoxBackground);
    boxPalette.setColor(QPalette::WindowText,
                        readableOn(privateBoxBackground, windowColour, textColours));
    PrivateCheckBox->setPalette(boxPalette);
}

void TQuelmirForm::setMessageBoxes(MessageBoxes *boxes)
{
    m_boxes = boxes ? boxes : m_dialogBoxes.get();
}

void TQuelmirForm::setClock(std::function<QTime()> clock)
{
    m_session->setClock(std::move(clock));
}

void TQuelmirForm::setTimeFormat(const TimeFormat &format)
{
    m_session->setTimeFormat(format);
}

void TQuelmirForm::guarded(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const QuelmirError &error) {
        showError(error.message());
    } catch (const std::exception &error) {
        showError(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        showError(u"Unknown error"_s);
    }
}

void TQuelmirForm::showError(const QString &message)
{
    m_boxes->showError(message);
}

// ---- Controls ----------------------------------------------------------------

void TQuelmirForm::appendDialogLine(const QString &line)
{
    m_log->appendLine(line);
    m_log->flush();
}

void TQuelmirForm::setUsers(const QList<QByteArray> &names)
{
    UsersListBox->clear();
    for (const QByteArray &name : names) {
        auto *item = new QListWidgetItem(textBeforeNul(CodePage::decode(name)).toString());
        // The wire bytes travel back unchanged as the addressee.
        item->setData(Qt::UserRole, name);
        UsersListBox->addItem(item);
    }
}

int TQuelmirForm::selectedUserIndex() const
{
    const QList<QListWidgetItem *> selected = UsersListBox->selectedItems();
    return selected.isEmpty() ? -1 : UsersListBox->row(selected.constFirst());
}

// ---- Events ------------------------------------------------------------------

void TQuelmirForm::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LocaleChange)
        m_session->setTimeFormat(TimeFormat::system());
    QWidget::changeEvent(event);
}

void TQuelmirForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_placed)
        return;
    m_placed = true;
    m_finder->start();
    // The outer size, 620 × 358, includes the frame; the frame is known only
    // once the window system has shown the window.
    // On a screen too small for the place at (377, 121) (or scaled up so that it
    // is), the window moves, and shrinks only if it must, to lie on it.
    const QSize frame = frameGeometry().size() - geometry().size();
    const QRect placed =
        fitOnScreen(QRect(windowPosition, windowOuterSize), screen()->availableGeometry());
    if (frame.width() > 0 || frame.height() > 0 || placed.size() != windowOuterSize)
        resize(placed.size() - frame);
    move(placed.topLeft());
}

// ---- Connection ----------------------------------------------------------------

void TQuelmirForm::ConnectButtonClick()
{
    const QString host = HostEdit->text();
    const QString portText = PortEdit->text();
    const QString nick = NickEdit->text();

    // The nickname is used as the others will read it: a letter the code page
    // lacks in its plain form, and one with no plain form stops the click.
    const WireText nickOnWire = toWireText(nick);
    if (!nickOnWire.canSend()) {
        appendDialogLine(u"Ник не подходит: "_s + UnsendableMarks::refusal(nick, nickOnWire));
        return;
    }
    m_session->setNick(nickOnWire);
    setWindowTitle(u"Quelmir"_s);
    // Qt reads "[*]" in a title as the modified marker; doubled, it shows as
    // typed.
    QString nickShown = textBeforeNul(m_session->nick()).toString();
    nickShown.replace(u"[*]"_s, u"[*][*]"_s);
    setWindowTitle(windowTitle() + u" - "_s + nickShown);

    m_session->open(host, portText);
    MessEdit->setFocus(Qt::OtherFocusReason);
}

void TQuelmirForm::DisconnectButtonClick()
{
    m_session->close();
}

void TQuelmirForm::ClientSocket1Lookup()
{
    applyIncoming(m_session->lookupStarted());
}

void TQuelmirForm::ClientSocket1Connecting()
{
    applyIncoming(m_session->lookupFinished());
}

void TQuelmirForm::ClientSocket1Connect()
{
    applyIncoming(m_session->connectionMade());
}

void TQuelmirForm::ClientSocket1Disconnect()
{
    applyIncoming(m_session->connectionEnded());
}

void TQuelmirForm::ClientSocket1Error(ClientSocket::ErrorKind, int errorCode)
{
    applyIncoming(m_session->connectionFailed(errorCode));
}

// ---- Chat ----------------------------------------------------------------------

void TQuelmirForm::ClientSocket1Read()
{
    applyIncoming(m_session->read());
}

void TQuelmirForm::handleWireText(const QByteArray &wire, bool moreWaiting)
{
    applyIncoming(m_session->received(wire, moreWaiting));
}

void TQuelmirForm::applyIncoming(const QList<IncomingEffect> &effects)
{
    // The lines go into the log in one edit, and the user is alerted once,
    // also when a send fails midway.
    m_alert->holdAlerts();
    const auto flushLog = qScopeGuard([this] {
        m_log->flush();
        m_alert->releaseAlerts();
    });
    for (const IncomingEffect &effect : effects) {
        switch (effect.kind) {
        case IncomingEffect::Kind::ReplaceUsers:
            setUsers(effect.names);
            break;
        case IncomingEffect::Kind::AppendLine: {
            const QString line = CodePage::decode(effect.bytes);
            m_log->appendIncomingLine(line);
            m_alert->lineShown(effect.line, line, m_session->nick());
            break;
        }
        case IncomingEffect::Kind::ContinueLine: {
            const QString text = CodePage::decode(effect.bytes);
            m_log->continueIncomingLine(text);
            m_alert->lineContinued(text);
            break;
        }
        case IncomingEffect::Kind::Send:
            m_session->answer(effect.bytes);
            break;
        case IncomingEffect::Kind::StatusLine:
            m_log->appendLine(effect.status);
            break;
        }
    }
}

void TQuelmirForm::SendButtonClick()
{
    const bool isPrivate = PrivateCheckBox->isChecked();
    const int addresseeIndex = isPrivate ? selectedUserIndex() : -1;
    if (isPrivate && addresseeIndex < 0) {
        m_boxes->showNotice(u"А с кем будем приватничать???"_s);
        return;
    }
    // Nothing is replaced without a word: a character with no form in the code
    // page keeps the whole line back until the user takes it out.
    const QString typed = MessEdit->text();
    const WireText textOnWire = toWireText(typed);
    if (!textOnWire.canSend()) {
        appendDialogLine(u"Сообщение не отправлено: "_s +
                         UnsendableMarks::refusal(typed, textOnWire));
        MessEdit->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The addressee's wire bytes travel back unchanged from the list.
    std::optional<QByteArray> addressee;
    if (isPrivate)
        addressee = UsersListBox->item(addresseeIndex)->data(Qt::UserRole).toByteArray();
    // Nothing typed is thrown away when it cannot go out: the text stays.
    if (const QList<IncomingEffect> refused = m_session->sendLine(textOnWire.bytes, addressee);
        !refused.isEmpty()) {
        applyIncoming(refused);
        return;
    }
    m_history->lineSent(typed);

    MessEdit->clear();
    MessEdit->setFocus(Qt::OtherFocusReason);
}
