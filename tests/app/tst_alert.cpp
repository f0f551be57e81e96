/*
 * Checks when a line from the server raises an alert, and what the desktop notification sent for
 * it holds and leads to. main starts a private D-Bus daemon and points the session bus address at
 * it; tests that need a notification service start a stub on that bus. The simpler tests pass wire
 * bytes through showReads straight to a LineAlert, while the last two drive the real window over a
 * socket. The outcome depends on which window is active, so tests with windows wait for activation
 * before they bring a line. The stub is shared: init resets it, cleanup stops it.
 */
#include "codepage.h"
#include "desktopnotifier.h"
#include "formfixture.h"
#include "incoming.h"
#include "linealert.h"
#include "privatebus.h"

#include <QApplication>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The bus this program runs as its session bus, started before anything
// opens one.
PrivateBus *sessionBus = nullptr;

// Makes another window of the program the active one, so that the window
// under test is behind it.
void activateOther(QWidget &other)
{
    // Activation is only asked for here and arrives later through the event loop, so callers wait
    // for activeWindow() before they rely on it.
    other.show();
    other.activateWindow();
}

// Hands the lines that reads from the server bring to the alert, as the
// window does.
void showReads(LineAlert &alert, const QList<QByteArray> &reads, const QString &nick)
{
    // One reader serves the whole list, so a piece without a header goes on with the line before
    // it; each call starts with a new reader and nothing pending.
    IncomingReader reader;
    for (const QByteArray &read : reads) {
        for (const IncomingEffect &effect : reader.read(read, CodePage::encode(nick))) {
            if (effect.kind == IncomingEffect::Kind::AppendLine)
                alert.lineShown(effect.lineId, effect.line, CodePage::decode(effect.bytes), nick);
            else if (effect.kind == IncomingEffect::Kind::ContinueLine)
                alert.lineContinued(effect.lineId, CodePage::decode(effect.bytes));
        }
    }
}

// Counts the clicks on notifications that the session bus brings.
class ActionWatch : public QObject
{
    Q_OBJECT

public:
    int count = 0;

public Q_SLOTS:
    // The parameter types have to match the string-based SLOT(invoked(uint, QString)) that
    // connects it. The id is ignored, so a click on any notification counts.
    void invoked(uint, const QString &) { ++count; }
};

} // namespace

// The alert on a line for the user: when it comes, and the desktop
// notification it sends.
class AlertTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void whenToAlert_data();
    void whenToAlert();
    void noBusNoWord();
    void noServiceNoWord();
    void notification_data();
    void notification();
    void linesThroughTheWindow();
    void notificationLeadsToItsLine_data();
    void notificationLeadsToItsLine();

private:
    StubNotifications stub;
};

void AlertTest::initTestCase()
{
    // main sets the pointer before it runs the tests. A failure here makes Qt Test leave out the
    // test functions, which need the bus.
    QVERIFY2(sessionBus && sessionBus->isRunning(), "dbus-daemon did not start");
}

// Qt Test runs this before each data row too, so no row sees the capabilities or notifications of
// the one before. The warning filter is set here each time because Qt Test drops it when a test
// function ends.
void AlertTest::init()
{
    // A missing bus or service may not print a word.
    QTest::failOnWarning(
        QRegularExpression(u"bus|notif|service"_s, QRegularExpression::CaseInsensitiveOption));
    stub.capabilities = {u"body"_s};
    stub.notifications.clear();
}

// Runs after a failed test as well, so the next one starts with no service on the bus, which
// noServiceNoWord depends on.
void AlertTest::cleanup()
{
    stub.stop();
}

void AlertTest::whenToAlert_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QString>("nick");
    QTest::addColumn<QString>("active");
    QTest::addColumn<bool>("alerted");

    const QList<QByteArray> privateLine{"^Powl;[14:05:07] fox - hi"};
    QTest::newRow("private, window behind") << privateLine << u"owl"_s << u"other"_s << true;
    QTest::newRow("private, window active") << privateLine << u"owl"_s << u"window"_s << false;
    // The dialog is a child of the window, so the user counts as being at the window although
    // another widget is the active one.
    QTest::newRow("private, own window active")
        << privateLine << u"owl"_s << u"own dialog"_s << false;
    QTest::newRow("private I sent")
        << QList<QByteArray>{"^Pfox;[1] owl - hi"} << u"owl"_s << u"other"_s << false;
    // The name counts whatever its case and with punctuation behind it; the "bowl" row below shows
    // that it must also be a word of its own.
    QTest::newRow("public mention")
        << QList<QByteArray>{"^M[1] fox - ask OWL."} << u"owl"_s << u"other"_s << true;
    QTest::newRow("public mention, window active")
        << QList<QByteArray>{"^M[1] fox - ask owl"} << u"owl"_s << u"window"_s << false;
    QTest::newRow("public, no mention")
        << QList<QByteArray>{"^M[1] fox - bowl"} << u"owl"_s << u"other"_s << false;
    QTest::newRow("my own public line")
        << QList<QByteArray>{"^M[1] owl - I, owl"} << u"owl"_s << u"other"_s << false;
    // The sender's whole name is "x тет-а-тет c owl" and the text is just "hi". The ^M header
    // makes the line public, and a nickname inside the sender's name is no mention.
    QTest::newRow("public from a name that looks private")
        << QList<QByteArray>{CodePage::encode(u"^M[1] x тет-а-тет c owl - hi"_s)} << u"owl"_s
        << u"other"_s << false;
    QTest::newRow("mention in a later read")
        << QList<QByteArray>{"^M[1] fox - a long line, ", "and then owl"} << u"owl"_s << u"other"_s
        << true;
    // Neither "hi o" nor "wl" names the user; only the joined "hi owl" does, so the search has to
    // reach across the cut.
    QTest::newRow("mention cut in two")
        << QList<QByteArray>{"^M[1] fox - hi o", "wl"} << u"owl"_s << u"other"_s << true;
}

void AlertTest::whenToAlert()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QString, nick);
    QFETCH(QString, active);
    QFETCH(bool, alerted);

    QWidget window;
    QWidget ownDialog(&window, Qt::Dialog);
    QWidget other;
    LineAlert alert(&window);
    // A bus address that leads nowhere keeps notifications out of this test: only the alerted
    // signal is looked at. The connection name is given back at the end so that the next row can
    // open it anew.
    alert.notifier()->setBus(
        QDBusConnection::connectToBus(u"unix:path=/nonexistent"_s, u"nowhere"_s));
    window.show();
    QWidget *target = active == u"window"_s       ? &window
                      : active == u"own dialog"_s ? &ownDialog
                                                  : &other;
    activateOther(*target);
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), target, 5000);

    QSignalSpy spy(&alert, &LineAlert::alerted);
    showReads(alert, reads, nick);
    // An exact count: a line that comes in two reads must not alert a second time.
    QCOMPARE(spy.count(), alerted ? 1 : 0);
    QDBusConnection::disconnectFromBus(u"nowhere"_s);
}

void AlertTest::noBusNoWord()
{
    DesktopNotifier notifier;
    notifier.setBus(QDBusConnection::connectToBus(u"unix:path=/nonexistent"_s, u"nowhere"_s));
    notifier.notify(u"fox"_s, u"hi"_s);
    // A watcher child stands for a call still waiting for its answer. None right after notify()
    // means that no call was made at all without a bus.
    QVERIFY(notifier.findChildren<QDBusPendingCallWatcher *>().isEmpty());
    QDBusConnection::disconnectFromBus(u"nowhere"_s);
}

void AlertTest::noServiceNoWord()
{
    DesktopNotifier notifier;
    notifier.notify(u"fox"_s, u"lost"_s);
    // The service's absence has been answered.
    QTRY_VERIFY_WITH_TIMEOUT(notifier.findChildren<QDBusPendingCallWatcher *>().isEmpty(), 5000);

    // Once a service is there, the next notification reaches it, and only that.
    QVERIFY(stub.start(sessionBus->address(), u"stub"_s));
    notifier.notify(u"fox"_s, u"found"_s);
    QTRY_COMPARE_WITH_TIMEOUT(stub.notifications.size(), 1, 5000);
    // Had the first notification been kept until a service came up, "lost" would stand first here.
    QCOMPARE(stub.notifications.first().body, u"found"_s);
}

void AlertTest::notification_data()
{
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("body");

    const QByteArray toOwl = "^Powl;[1] fox - <b>hi</b> & bye";
    const QString longText = QString(120, u'ж');
    QTest::newRow("plain service")
        << QStringList{u"body"_s} << QList{toOwl} << u"fox"_s << u"<b>hi</b> & bye"_s;
    // With "body-markup" the service reads the body as markup, so <, > and & have to go out as
    // entities; the row above, without it, expects the same text raw.
    QTest::newRow("markup service, escaped")
        << QStringList{u"body"_s, u"body-markup"_s} << QList{toOwl} << u"fox"_s
        << u"&lt;b&gt;hi&lt;/b&gt; &amp; bye"_s;
    // "owl: " is 5 characters and the text 120, 125 in all; the body keeps the 5 and the first 95
    // of the long text.
    QTest::newRow("first 100 characters")
        << QStringList{u"body"_s} << QList{"^M[1] fox - owl: "_ba + CodePage::encode(longText)}
        << u"fox"_s << (u"owl: "_s + longText).left(100);
    // The name comes only in the second read, yet the body starts with "look" from the first: the
    // alert has to remember how the line began.
    QTest::newRow("start of a line named in a later read")
        << QStringList{u"body"_s} << QList{"^M[1] fox - look"_ba, "ing for owl"_ba} << u"fox"_s
        << u"looking for owl"_s;
    // The summary stays as it is even for a service with markup, since only the body is read as
    // markup.
    QTest::newRow("markup in the sender")
        << QStringList{u"body"_s, u"body-markup"_s} << QList{"^M[1] <i>x</i> - owl!"_ba}
        << u"<i>x</i>"_s << u"owl!"_s;
}

void AlertTest::notification()
{
    QFETCH(QStringList, capabilities);
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QString, summary);
    QFETCH(QString, body);

    stub.capabilities = capabilities;
    QVERIFY(stub.start(sessionBus->address(), u"stub"_s));
    QWidget window;
    QWidget other;
    LineAlert alert(&window);
    window.show();
    activateOther(other);
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), &other, 5000);

    showReads(alert, reads, u"owl"_s);
    QTRY_COMPARE_WITH_TIMEOUT(stub.notifications.size(), 1, 5000);
    const StubNotifications::Notification &shown = stub.notifications.first();
    // main sets no application name here, so this value does not depend on the test's own setup.
    QCOMPARE(shown.application, u"Quelmir"_s);
    QCOMPARE(shown.icon, u"quelmir"_s);
    QCOMPARE(shown.summary, summary);
    QCOMPARE(shown.body, body);
    QCOMPARE(shown.hints.value(u"desktop-entry"_s).toString(), u"quelmir"_s);
}

// Lines from a server on 127.0.0.1 through the window: only those for the
// user, and only while the window is behind another, are notified.
void AlertTest::linesThroughTheWindow()
{
    QVERIFY(stub.start(sessionBus->address(), u"stub"_s));
    FormFixture f;
    QVERIFY(f.connectAs(u"owl"_s));
    QWidget other;
    activateOther(other);
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), &other, 5000);

    // Waiting for each line before the next is sent keeps the lines in separate reads, so that
    // each is judged by itself.
    auto line = [&](const QByteArray &wire, const QString &shown) {
        f.peer.send(wire);
        return f.waitForLine(shown);
    };
    QVERIFY(line("^Powl;[14:05:07] fox - psst", u"[14:05:07] fox тет-а-тет c owl - psst"_s));
    QTRY_COMPARE_WITH_TIMEOUT(stub.notifications.size(), 1, 5000);
    QCOMPARE(stub.notifications.last().summary, u"fox"_s);
    QCOMPARE(stub.notifications.last().body, u"psst"_s);

    // Nothing for lines that are not for the user ...
    QVERIFY(line("^M[14:05:08] fox - hello all", u"[14:05:08] fox - hello all"_s));
    QVERIFY(line("^M[14:05:09] owl - owl here", u"[14:05:09] owl - owl here"_s));
    QVERIFY(line("^Pfox;[14:05:10] owl - to fox", u"[14:05:10] owl тет-а-тет c fox - to fox"_s));
    // ... nor while the window is active ...
    f.form->activateWindow();
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), f.form.get(), 5000);
    QVERIFY(line("^M[14:05:11] bee - owl?", u"[14:05:11] bee - owl?"_s));
    // ... as the next line for the user, behind another window, shows.
    activateOther(other);
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), &other, 5000);
    QVERIFY(line("^M[14:05:12] eve - hey Owl", u"[14:05:12] eve - hey Owl"_s));
    // The count doubles as the proof of silence: had one of the four lines since "psst" been
    // notified, there would be more than 2.
    QTRY_COMPARE_WITH_TIMEOUT(stub.notifications.size(), 2, 5000);
    QCOMPARE(stub.notifications.last().summary, u"eve"_s);
    QCOMPARE(stub.notifications.last().body, u"hey Owl"_s);

    // A read that holds many lines for the user alerts once, for the last.
    QByteArray flood;
    for (int i = 0; i < 200; ++i)
        flood += "^M[14:05:13] bee - owl " + QByteArray::number(i);
    f.peer.send(flood);
    QVERIFY(f.waitForLine(u"[14:05:13] bee - owl 199"_s));
    QVERIFY(line("^Powl;[14:05:14] fox - marker", u"[14:05:14] fox тет-а-тет c owl - marker"_s));
    QTRY_COMPARE_WITH_TIMEOUT(stub.notifications.last().body, u"marker"_s, 5000);
    // Three notifications are not the flood's: "psst", "hey Owl" and "marker". The rest are, one
    // for each read that TCP cut the 200 lines into, so a few are allowed but never one per line.
    const qsizetype perFlood = stub.notifications.size() - 3;
    QVERIFY2(perFlood >= 1 && perFlood <= 3, qPrintable(QString::number(perFlood)));

    // A public line from a name that looks like a private line's header is
    // public all the same; a name that comes in a later read of a long line
    // alerts, once.
    const qsizetype before = stub.notifications.size();
    QVERIFY(line(CodePage::encode(u"^M[14:05:15] x тет-а-тет c owl - hi"_s),
                 u"[14:05:15] x тет-а-тет c owl - hi"_s));
    // 11 characters and 4000 dots, far beyond the 100 that a body holds.
    const QString longText = u"a long line"_s + QString(4000, u'.');
    QVERIFY(line("^M[14:05:16] bee - " + CodePage::encode(longText),
                 u"[14:05:16] bee - "_s + longText));
    QVERIFY(line(" owl?", u"[14:05:16] bee - "_s + longText + u" owl?"_s));
    QVERIFY(
        line("^Powl;[14:05:17] fox - marker 2", u"[14:05:17] fox тет-а-тет c owl - marker 2"_s));
    QTRY_COMPARE_WITH_TIMEOUT(stub.notifications.last().body, u"marker 2"_s, 5000);
    // One for the long line and one for "marker 2"; the line from "x тет-а-тет c owl" adds none.
    QCOMPARE(stub.notifications.size(), before + 2);
    QCOMPARE(stub.notifications[before].summary, u"bee"_s);
    // The body is the line's first 100 characters, "a long line" and 89 dots, although the name
    // that set off the alert stands behind them all.
    QCOMPARE(stub.notifications[before].body, longText.left(100));
}

void AlertTest::notificationLeadsToItsLine_data()
{
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("closedFirst");
    QTest::addColumn<bool>("leads");

    const QStringList withActions{u"body"_s, u"actions"_s};
    QTest::newRow("service with actions, activation token")
        << withActions << u"token-1"_s << false << true;
    QTest::newRow("service with actions, no token") << withActions << QString() << false << true;
    // The service reports the notification closed before the click, so the click that follows must
    // no longer lead anywhere.
    QTest::newRow("closed: nothing else happens") << withActions << QString() << true << false;
    QTest::newRow("service without actions")
        << QStringList{u"body"_s} << QString() << false << false;
}

// A private line comes while the window is behind another; 200 lines
// follow and scroll it out of view; the notification's default action
// brings the window up with the line in view and the text cursor at its
// start.
void AlertTest::notificationLeadsToItsLine()
{
    QFETCH(QStringList, capabilities);
    QFETCH(QString, token);
    QFETCH(bool, closedFirst);
    QFETCH(bool, leads);

    stub.capabilities = capabilities;
    QVERIFY(stub.start(sessionBus->address(), u"stub"_s));
    FormFixture f;
    QVERIFY(f.connectAs(u"owl"_s));
    auto *alert = f.form->findChild<LineAlert *>();
    QVERIFY(alert);
    QSignalSpy shownAgain(alert, &LineAlert::lineShownAgain);
    QWidget other;
    activateOther(other);
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), &other, 5000);

    const QString privateLine = u"[14:05:07] fox тет-а-тет c owl - psst"_s;
    f.peer.send("^M[14:05:06] bee - before"_ba);
    f.peer.send("^Powl;[14:05:07] fox - psst"_ba);
    QVERIFY(f.waitForLine(privateLine));
    QTRY_COMPARE_WITH_TIMEOUT(stub.notifications.size(), 1, 5000);
    const StubNotifications::Notification shown = stub.notifications.first();
    QCOMPARE(shown.body, u"psst"_s);
    // The default action is offered only to a service that says it knows actions.
    QCOMPARE(shown.actions.contains(u"default"_s), capabilities.contains(u"actions"_s));
    if (!shown.actions.isEmpty())
        QCOMPARE(shown.actions.size() % 2, 0); // key and label pairs

    QByteArray more;
    for (int i = 0; i < 200; ++i)
        more += "^M[14:05:08] bee - line " + QByteArray::number(i);
    f.peer.send(more);
    QVERIFY(f.waitForLine(u"[14:05:08] bee - line 199"_s));
    QPlainTextEdit *log = f.form->DialogMemo;
    // The plain text has one character for each block break, so an index in it is also a position
    // in the document.
    const QTextBlock lineBlock =
        log->document()->findBlock(int(log->toPlainText().indexOf(privateLine)));
    QVERIFY(lineBlock.isValid());
    const auto inView = [&] {
        const QRect rect = log->cursorRect(QTextCursor(lineBlock));
        return log->viewport()->rect().contains(rect.center());
    };
    // Without this the later inView() would pass even if the click did nothing.
    QVERIFY(!inView());

    // The window hears the click when this watch on the same bus does.
    ActionWatch watch;
    QVERIFY(QDBusConnection::sessionBus().connect(
        QString(), u"/org/freedesktop/Notifications"_s, u"org.freedesktop.Notifications"_s,
        u"ActionInvoked"_s, &watch, SLOT(invoked(uint, QString))));
    if (closedFirst)
        stub.close(1);
    stub.invoke(1, u"default"_s, token);
    QTRY_COMPARE_WITH_TIMEOUT(watch.count, 1, 5000);
    // Handles whatever the click still has queued, so that the checks for "nothing happened" are
    // not made too early.
    QCoreApplication::processEvents();
    if (!leads) {
        QCOMPARE(shownAgain.size(), 0);
        QCOMPARE(QApplication::activeWindow(), &other);
        QVERIFY(!inView());
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(shownAgain.size(), 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), f.form.get(), 5000);
    QVERIFY(inView());
    QCOMPARE(log->textCursor().position(), lineBlock.position());
    // The activation token is good for one use and must not stay in the environment once the
    // window is up.
    QVERIFY(qEnvironmentVariableIsEmpty("XDG_ACTIVATION_TOKEN"));
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    PrivateBus bus;
    // Has to come before the first use of QDBusConnection::sessionBus(), which reads the address
    // once and keeps the connection. If the daemon did not start, initTestCase stops the run.
    if (bus.isRunning())
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    sessionBus = &bus;
    // Declared after the bus, so it is destroyed first and its stub goes while the daemon still
    // runs.
    AlertTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_alert.moc"
