#include "desktopnotifier.h"
#include "linealert.h"

#include <QApplication>
#include <QDBusConnection>
#include <QTest>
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

private:
    // Reads the requests that arrived so far; counts those that add
    // "demands attention" to `window`.
    int attentionRequests(xcb_window_t window);

    xcb_connection_t *m_x = nullptr;
    xcb_atom_t m_state = XCB_ATOM_NONE;
    xcb_atom_t m_demandsAttention = XCB_ATOM_NONE;
    int m_seen = 0;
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
        }
        std::free(event);
    }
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
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, 10000));
    window.activateWindow();
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), &window, 10000);
    const auto id = xcb_window_t(window.winId());

    // Active: a private line asks for nothing.
    alert.lineShown(u"[1] fox тет-а-тет c owl - psst"_s, u"owl"_s);

    // Behind another window: the next one does, and it is the only request.
    QWidget other;
    other.resize(200, 100);
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other, 10000));
    other.activateWindow();
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), &other, 10000);
    alert.lineShown(u"[2] fox - owl, look"_s, u"owl"_s);
    QTRY_COMPARE_WITH_TIMEOUT(attentionRequests(id), 1, 10000);

    // The user's own line asks for nothing; a later line for him shows it.
    alert.lineShown(u"[3] owl - owl again"_s, u"owl"_s);
    window.activateWindow();
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), &window, 10000);
    other.activateWindow();
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), &other, 10000);
    alert.lineShown(u"[4] eve тет-а-тет c owl - hi"_s, u"owl"_s);
    QTRY_COMPARE_WITH_TIMEOUT(attentionRequests(id), 2, 10000);
    QDBusConnection::disconnectFromBus(u"nowhere"_s);
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    UrgencyTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_alert_x11.moc"
