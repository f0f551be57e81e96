#include "quelmirform.h"

#include "codepage.h"
#include "enterclicksbutton.h"
#include "errors.h"
#include "findprompt.h"
#include "focusring.h"
#include "formbuilder.h"
#include "incoming.h"
#include "inputhistory.h"
#include "linealert.h"
#include "logedit.h"
#include "loglinks.h"
#include "messageboxes.h"
#include "serverfinder.h"
#include "showntext.h"
#include "unreadmarkerview.h"
#include "unsendablemarks.h"
#include "windowplacement.h"
#include "wiretext.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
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
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>

#include <limits>

using namespace Qt::StringLiterals;

using namespace FormDesign;

TQuelmirForm::TQuelmirForm(QWidget *parent)
    : QWidget(parent), m_dialogBoxes(std::make_unique<DialogMessageBoxes>(this)),
      m_boxes(m_dialogBoxes.get())
{
    setWindowTitle(u"Quelmir"_s);
    setFont(formFont(windowFontPixels));

    QPalette windowPalette = palette();
    windowPalette.setColor(QPalette::Window, formBackground());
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
    new FocusRing(this, focusRingColour());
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
    m_design = std::make_unique<FormBuilder>(canvas);
    HostLabel = m_design->take<QLabel>(Control::HostLabel);
    HostEdit = m_design->take<QLineEdit>(Control::HostEdit);
    PortLabel = m_design->take<QLabel>(Control::PortLabel);
    PortEdit = m_design->take<QLineEdit>(Control::PortEdit);
    NickLabel = m_design->take<QLabel>(Control::NickLabel);
    NickEdit = m_design->take<QLineEdit>(Control::NickEdit);
    ConnectButton = m_design->take<QPushButton>(Control::ConnectButton);
    DisconnectButton = m_design->take<QPushButton>(Control::DisconnectButton);
    m_logEdit = m_design->take<LogEdit>(Control::DialogMemo);
    DialogMemo = m_logEdit;
    m_log = std::make_unique<DialogLog>(DialogMemo);
    UsersLabel = m_design->take<QLabel>(Control::UsersLabel);
    PrivateCheckBox = m_design->take<QCheckBox>(Control::PrivateCheckBox);
    PrivatLabel = m_design->take<QLabel>(Control::PrivatLabel);
    UsersListBox = m_design->take<QListWidget>(Control::UsersListBox);
    MessEdit = m_design->take<QLineEdit>(Control::MessEdit);
    SendButton = m_design->take<QPushButton>(Control::SendButton);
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
    // A pasted text of any length goes out whole; QLineEdit would cut it at
    // 32767 characters without a word.
    MessEdit->setMaxLength(std::numeric_limits<int>::max());
    m_alert = new LineAlert(this);
    m_marker = new UnreadMarkerView(this, m_logEdit, m_log.get());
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
    m_design->paint(this);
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
    applyIncoming({m_session->ownLine(line)});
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
        m_marker->linesWritten();
        m_alert->releaseAlerts();
    });
    for (const IncomingEffect &effect : effects) {
        switch (effect.kind) {
        case IncomingEffect::Kind::ReplaceUsers:
            setUsers(effect.names);
            break;
        case IncomingEffect::Kind::AppendLine: {
            const QString line = CodePage::decode(effect.bytes);
            m_log->appendIncomingLine(effect.lineId, line);
            m_marker->lineArrived(effect.lineId);
            m_alert->lineShown(effect.lineId, effect.line, line, m_session->nick());
            break;
        }
        case IncomingEffect::Kind::ContinueLine: {
            const QString text = CodePage::decode(effect.bytes);
            m_log->continueIncomingLine(effect.lineId, text);
            m_alert->lineContinued(effect.lineId, text);
            break;
        }
        case IncomingEffect::Kind::Send:
            m_session->answer(effect.bytes);
            break;
        case IncomingEffect::Kind::StatusLine:
            m_log->appendLine(effect.lineId, effect.status);
            m_marker->lineArrived(effect.lineId);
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
