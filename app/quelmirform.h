#pragma once

#include "chatsession.h"
#include "clientsocket.h"
#include "dialoglog.h"
#include "incoming.h"
#include "timestamp.h"

#include <QTime>
#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class FindPrompt;
class FormBuilder;
class InputHistory;
class LineAlert;
class LogEdit;
class MessageBoxes;
class ServerFinder;
class UnreadMarkerView;

// The main window: the server and nickname fields, the dialog log, the list of
// users online, the message line and the connection. It binds every control
// and socket event to one handler; the handlers read the controls, hand the
// work to the chat session and apply the effects it returns.
class TQuelmirForm : public QWidget
{
    Q_OBJECT

public:
    explicit TQuelmirForm(QWidget *parent = nullptr);
    ~TQuelmirForm() override;

    // Seams for tests: the boxes, the clock and the regional time settings.
    void setMessageBoxes(MessageBoxes *boxes);
    void setClock(std::function<QTime()> clock);
    void setTimeFormat(const TimeFormat &format);

    // Operations the handlers use on the controls.
    void appendDialogLine(const QString &line);
    void setUsers(const QList<QByteArray> &names);
    int selectedUserIndex() const;
    // Acts on one wire text as a read of the connection does; moreWaiting
    // says that the connection holds further bytes already.
    void handleWireText(const QByteArray &wire, bool moreWaiting = false);
    void applyIncoming(const QList<IncomingEffect> &effects);

    QString currentNick() const { return m_session->nick(); }
    DialogLog *dialogLog() const { return m_log.get(); }
    UnreadMarkerView *unreadMarker() const { return m_marker; }

    // Controls, named by role and kind.
    QLabel *HostLabel;
    QLineEdit *HostEdit;
    QLabel *PortLabel;
    QLineEdit *PortEdit;
    QLabel *NickLabel;
    QLineEdit *NickEdit;
    QPushButton *ConnectButton;
    QPushButton *DisconnectButton;
    QPlainTextEdit *DialogMemo;
    QLabel *UsersLabel;
    QCheckBox *PrivateCheckBox;
    QLabel *PrivatLabel;
    QListWidget *UsersListBox;
    QLineEdit *MessEdit;
    QPushButton *SendButton;
    ClientSocket *ClientSocket1; // the session's

    // Handlers.
    void FormCreate();
    void ConnectButtonClick();
    void DisconnectButtonClick();
    void SendButtonClick();
    void ClientSocket1Lookup();
    void ClientSocket1Connecting();
    void ClientSocket1Connect();
    void ClientSocket1Disconnect();
    void ClientSocket1Read();
    void ClientSocket1Error(ClientSocket::ErrorKind kind, int errorCode);

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void createControls(QWidget *canvas);
    void bindEvents();
    void showError(const QString &message);
    // Runs a handler; an error that leaves it ends up in the error box and
    // never reaches Qt's event loop.
    void guarded(const std::function<void()> &handler);

    ChatSession *m_session = nullptr;
    QScrollArea *m_scrollArea = nullptr;
    InputHistory *m_history = nullptr;
    FindPrompt *m_find = nullptr;
    LineAlert *m_alert = nullptr;
    UnreadMarkerView *m_marker = nullptr;
    LogEdit *m_logEdit = nullptr;
    ServerFinder *m_finder = nullptr;
    std::unique_ptr<MessageBoxes> m_dialogBoxes;
    MessageBoxes *m_boxes = nullptr;
    bool m_placed = false;
    std::unique_ptr<DialogLog> m_log;
    std::unique_ptr<FormBuilder> m_design;
};
