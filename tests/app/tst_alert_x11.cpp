#include "codepage.h"
#include "desktopnotifier.h"
#include "incoming.h"
#include "linealert.h"
#include "privatebus.h"
#include "quelmirform.h"
#include "recordingboxes.h"
#include "testpeer.h"

#include <QApplication>
#include <QDBusConnection>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, false, uint16_t(qstrlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Shows the widget, if hidden, and makes it the active window.
bool activate(QWidget &widget)
{
    widget.show();
    if (!QTest::qWaitForWindowExposed(&widget, 10000))
        return false;
    widget.activateWindow();
    return QTest::qWaitFor([&] { return QApplication::activeWindow() == &widget; }, 10000);
}

// Hands the line of one wire text to the alert, as the window does.
void showLine(LineAlert &alert, const QByteArray &wire, const QString &nick)
{
    for (const IncomingEffect &effect : interpretIncoming(wire, CodePage::encode(nick)))
        alert.lineShown(effect.lineId, effect.line, CodePage::decode(effect.bytes), nick);
}

} // namespace

// The urgency hint on a real X server (run under xvfb-run): with no window
// manager there, the test itself watches what a window manager would be asked,
// the _NET_WM_STATE requests sent to the root window.
class UrgencyTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void lineForMeAsksForAttentionOnlyWhenBehind();
    void nameInALaterReadAsksForAttention();
    void refusedActivationAsksForAttention();

private:
    // Plays a window manager that takes activation requests
    // (_NET_ACTIVE_WINDOW) and grants none, as focus-stealing prevention
    // does; or none again. Returns once the program asks so.
    bool refuseActivations(QWidget &asker);
    void stopRefusing();

    // Reads the requests that arrived so far; counts those that add
    // "demands attention" to `window`.
    int attentionRequests(xcb_window_t window);
    // The same once everything the program asked for so far has arrived: it
    // sends a marker of its own behind its requests and waits for it.
    int attentionRequestsByNow(xcb_window_t window);

    xcb_connection_t *m_x = nullptr;
    xcb_atom_t m_state = XCB_ATOM_NONE;
    xcb_atom_t m_demandsAttention = XCB_ATOM_NONE;
    xcb_atom_t m_marker = XCB_ATOM_NONE;
    int m_seen = 0;
    bool m_markerSeen = false;
    xcb_atom_t m_supported = XCB_ATOM_NONE;
    xcb_atom_t m_activeWindow = XCB_ATOM_NONE;
    int m_activations = 0; // activation requests seen
};

void UrgencyTest::initTestCase()
{
    if (QGuiApplication::platformName() != u"xcb"_s)
        QSKIP("needs an X server: run under xvfb-run with QT_QPA_PLATFORM=xcb");
    m_x = xcb_connect(nullptr, nullptr);
    QVERIFY(m_x && !xcb_connection_has_error(m_x));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_x)).data->root;
    // Qt sends the request with the structure-notify and substructure-redirect
    // masks; the first may be selected by any client.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_x, root, XCB_CW_EVENT_MASK, &mask);
    m_state = atom(m_x, "_NET_WM_STATE");
    m_demandsAttention = atom(m_x, "_NET_WM_STATE_DEMANDS_ATTENTION");
    m_marker = atom(m_x, "QUELMIR_TEST_MARKER");
    m_supported = atom(m_x, "_NET_SUPPORTED");
    m_activeWindow = atom(m_x, "_NET_ACTIVE_WINDOW");
    xcb_flush(m_x);
}

void UrgencyTest::cleanupTestCase()
{
    if (m_x)
        xcb_disconnect(m_x);
}

int UrgencyTest::attentionRequests(xcb_window_t window)
{
    // Qt sends its requests with the next batch (a repaint would take them
    // along); the test sends them at once.
    xcb_flush(qApp->nativeInterface<QNativeInterface::QX11Application>()->connection());
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_x)) {
        if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
            const auto *message = reinterpret_cast<xcb_client_message_event_t *>(event);
            const uint32_t *data = message->data.data32;
            constexpr uint32_t add = 1;
            if (message->window == window && message->type == m_state && data[0] == add &&
                (data[1] == m_demandsAttention || data[2] == m_demandsAttention))
                ++m_seen;
            if (message->type == m_marker)
                m_markerSeen = true;
            if (message->type == m_activeWindow)
                ++m_activations;
        }
        std::free(event);
    }
    return m_seen;
}

int UrgencyTest::attentionRequestsByNow(xcb_window_t window)
{
    // Sent on the program's own connection, so the server handles it after
    // every request the program made before, and reports it after them.
    xcb_connection_t *program =
        qApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(program)).data->root;
    xcb_client_message_event_t marker = {};
    marker.response_type = XCB_CLIENT_MESSAGE;
    marker.format = 32;
    marker.window = root;
    marker.type = m_marker;
    xcb_send_event(program, false, root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&marker));
    m_markerSeen = false;
    if (!QTest::qWaitFor(
            [&] {
                attentionRequests(window);
                return m_markerSeen;
            },
            10000))
        return -1;
    return m_seen;
}

void UrgencyTest::lineForMeAsksForAttentionOnlyWhenBehind()
{
    QWidget window;
    window.setWindowTitle(u"Quelmir"_s);
    window.resize(300, 200);
    LineAlert alert(&window);
    alert.notifier()->setBus(
        QDBusConnection::connectToBus(u"unix:path=/nonexistent"_s, u"nowhere"_s));
    QVERIFY(activate(window));
    const auto id = xcb_window_t(window.winId());
    const int before = attentionRequestsByNow(id);
    QVERIFY(before >= 0);

    // Active: a private line asks for nothing.
    showLine(alert, "^Powl;[1] fox - psst", u"owl"_s);
    QCOMPARE(attentionRequestsByNow(id), before);

    // Behind another window: the next one does, and it is the only request.
    QWidget other;
    other.resize(200, 100);
    QVERIFY(activate(other));
    showLine(alert, "^M[2] fox - owl, look", u"owl"_s);
    QCOMPARE(attentionRequestsByNow(id), before + 1);

    // The user's own line asks for nothing; a later line for him does.
    showLine(alert, "^M[3] owl - owl again", u"owl"_s);
    QCOMPARE(attentionRequestsByNow(id), before + 1);
    QVERIFY(activate(window));
    QVERIFY(activate(other));
    showLine(alert, "^Peve;[4] owl - hi", u"owl"_s);
    QCOMPARE(attentionRequestsByNow(id), before + 1);
    showLine(alert, "^Powl;[4] eve - hi", u"owl"_s);
    QCOMPARE(attentionRequestsByNow(id), before + 2);
    QDBusConnection::disconnectFromBus(u"nowhere"_s);
}

// The window itself, connected to a server on 127.0.0.1 and behind another
// window: a long public line asks for nothing until a later read of it names
// the user.
void UrgencyTest::nameInALaterReadAsksForAttention()
{
    TestPeer peer;
    RecordingBoxes boxes;
    TQuelmirForm form;
    form.setMessageBoxes(&boxes);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form, 10000));
    form.HostEdit->setText(u"127.0.0.1"_s);
    form.PortEdit->setText(QString::number(peer.port()));
    form.NickEdit->setText(u"owl"_s);
    form.ConnectButton->click();
    QVERIFY(peer.waitForClient());
    const auto shown = [&](const QString &line) {
        return QTest::qWaitFor(
            [&] { return form.DialogMemo->toPlainText().split(u'\n').contains(line); }, 10000);
    };
    QVERIFY(shown(u"Соединение установлено"_s));

    QWidget other;
    other.resize(200, 100);
    QVERIFY(activate(other));
    const auto id = xcb_window_t(form.winId());
    const int before = attentionRequestsByNow(id);
    QVERIFY(before >= 0);

    const QString longText = u"a long line"_s + QString(4000, u'.');
    peer.send("^M[1:00:00] bee - " + CodePage::encode(longText));
    QVERIFY(shown(u"[1:00:00] bee - "_s + longText));
    QCOMPARE(attentionRequestsByNow(id), before);
    // Sent once the first read is in the log: a read of its own.
    peer.send(" o");
    QVERIFY(shown(u"[1:00:00] bee - "_s + longText + u" o"_s));
    peer.send("wl?");
    QVERIFY(shown(u"[1:00:00] bee - "_s + longText + u" owl?"_s));
    QCOMPARE(attentionRequestsByNow(id), before + 1);
    QVERIFY(boxes.errors.isEmpty());
}

bool UrgencyTest::refuseActivations(QWidget &asker)
{
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_x)).data->root;
    xcb_change_property(m_x, XCB_PROP_MODE_REPLACE, root, m_supported, XCB_ATOM_ATOM, 32, 1,
                        &m_activeWindow);
    xcb_flush(m_x);
    const int before = m_activations;
    return QTest::qWaitFor(
        [&] {
            asker.activateWindow();
            attentionRequests(XCB_WINDOW_NONE);
            return m_activations > before;
        },
        10000);
}

void UrgencyTest::stopRefusing()
{
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_x)).data->root;
    xcb_delete_property(m_x, root, m_supported);
    xcb_flush(m_x);
}

// A click on the notification where the window manager refuses to activate
// the window: the window asks for attention instead, and the log shows the
// line all the same.
void UrgencyTest::refusedActivationAsksForAttention()
{
    StubNotifications stub;
    stub.capabilities = {u"body"_s, u"actions"_s};
    QVERIFY(stub.start(QString::fromUtf8(qgetenv("DBUS_SESSION_BUS_ADDRESS")), u"stub"_s));
    const auto stopStub = qScopeGuard([&] { stub.stop(); });
    TestPeer peer;
    RecordingBoxes boxes;
    TQuelmirForm form;
    form.setMessageBoxes(&boxes);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form, 10000));
    form.HostEdit->setText(u"127.0.0.1"_s);
    form.PortEdit->setText(QString::number(peer.port()));
    form.NickEdit->setText(u"owl"_s);
    form.ConnectButton->click();
    QVERIFY(peer.waitForClient());
    const auto shown = [&](const QString &line) {
        return QTest::qWaitFor(
            [&] { return form.DialogMemo->toPlainText().split(u'\n').contains(line); }, 10000);
    };
    QVERIFY(shown(u"Соединение установлено"_s));
    auto *alert = form.findChild<LineAlert *>();
    QVERIFY(alert);
    QSignalSpy shownAgain(alert, &LineAlert::lineShownAgain);

    QWidget other;
    other.resize(200, 100);
    QVERIFY(activate(other));
    const auto id = xcb_window_t(form.winId());
    peer.send("^Powl;[1:00:00] fox - psst");
    const QString line = u"[1:00:00] fox тет-а-тет c owl - psst"_s;
    QVERIFY(shown(line));
    QTRY_COMPARE_WITH_TIMEOUT(stub.notifications.size(), 1, 10000);
    // The user looks at the window (which ends its asking for attention)
    // and goes back to the other one.
    QVERIFY(activate(form));
    QVERIFY(activate(other));
    const int before = attentionRequestsByNow(id);
    QVERIFY(before >= 1);

    const auto stop = qScopeGuard([&] { stopRefusing(); });
    QVERIFY(refuseActivations(other));
    stub.invoke(1, u"default"_s, QString());
    QTRY_COMPARE_WITH_TIMEOUT(shownAgain.size(), 1, 10000);
    // (Qt takes its own request, which every client watching the root
    // window gets, for the activation; the X focus stays where it was.)
    QCOMPARE(attentionRequestsByNow(id), before + 1);
    const QTextCursor cursor = form.DialogMemo->textCursor();
    QCOMPARE(cursor.positionInBlock(), 0);
    QCOMPARE(cursor.block().text(), line);
    QVERIFY(boxes.errors.isEmpty());
}

int main(int argc, char *argv[])
{
    // A session bus of the test's own for the notifications, before
    // anything opens one.
    PrivateBus bus;
    if (bus.isRunning())
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    QApplication app(argc, argv);
    UrgencyTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_alert_x11.moc"
