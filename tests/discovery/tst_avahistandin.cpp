// The browser, the announcer and the host field's list against a stand-in
// for the Avahi daemon on a private bus: the answers the real daemon gives
// only when the network makes them (a collision, a service that goes, an
// older daemon's order of signals and replies).
#include "avahistandin.h"
#include "privatebus.h"
#include "quelmirform.h"
#include "recordingboxes.h"
#include "serverbrowser.h"
#include "serverfinder.h"
#include "serviceannouncer.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDBusConnectionInterface>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// An upper bound for a failing test; the waits end as soon as their condition holds.
constexpr int timeoutMs = 10000;

// The two office entries differ only in protocol, 0 and 1, and so stand for one server seen twice.
// The lab has another interface, address and port, which lets a test tell a mixed-up result from a
// right one.
const AvahiStandIn::Service officeIpv4{2, 0, u"Офис"_s, u"10.0.0.7"_s, 9999};
const AvahiStandIn::Service officeIpv6{2, 1, u"Офис"_s, u"10.0.0.7"_s, 9999};
const AvahiStandIn::Service lab{3, 0, u"Lab"_s, u"192.168.5.2"_s, 1234};

// Keeps the order of the list, so comparing the result checks the sorting along with the contents.
QStringList texts(const QList<FoundServer> &servers)
{
    QStringList result;
    for (const FoundServer &server : servers)
        result.append(server.completionText());
    return result;
}

// Reads completionModel(), the rows left after filtering by the typed text, whereas
// completer->model() would give the whole list.
QStringList popupTexts(const QCompleter *completer)
{
    QStringList result;
    const QAbstractItemModel *model = completer->completionModel();
    for (int row = 0; row < model->rowCount(); ++row)
        result.append(model->index(row, 0).data().toString());
    return result;
}

// Every answer the bus owed this connection has arrived once a call made
// after them is answered: the bus keeps their order.
void settle(QDBusConnection bus)
{
    // This blocking call only makes sure that earlier answers have arrived. Their handlers run
    // from the event queue in the next two lines, the second of which also delivers what those
    // handlers posted.
    bus.interface()->isServiceRegistered(u"org.freedesktop.DBus"_s);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
}

} // namespace

class TestAvahiStandIn : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void browserFindsAndResolves_data();
    void browserFindsAndResolves();
    void serviceThatGoesLeavesTheList();
    void browserWithoutDaemonFindsNothing();
    void announcerTakesTheAlternativeName();
    void announcerWithdraws();
    void announcerSaysOnceThereIsNoDaemon();
    void announcerSaysThereIsNoBus();
    void hostFieldOffersWhatWasFound();
    void hostFieldAgainstACrowdAndLiars_data();
    void hostFieldAgainstACrowdAndLiars();
    void formWithoutDaemonConnectsAsBefore();

private:
    QDBusConnection clientBus();

    std::unique_ptr<PrivateBus> m_bus;
    // Counts the names given out by clientBus(); cleanup() rebuilds the same names from it, so the
    // two have to use one pattern.
    int m_connections = 0;
};

void TestAvahiStandIn::init()
{
    m_bus = std::make_unique<PrivateBus>();
    // A failure here makes Qt Test skip the test function, so the tests can rely on a running bus.
    QVERIFY2(m_bus->isRunning(), "dbus-daemon did not start");
}

void TestAvahiStandIn::cleanup()
{
    // Runs after the test's own objects are gone, and also when the test failed. Numbering
    // restarts at 0 for the next test, so a "client0" left connected would be handed out again,
    // still tied to the old bus.
    for (int i = 0; i < m_connections; ++i)
        QDBusConnection::disconnectFromBus(u"client%1"_s.arg(i));
    m_connections = 0;
    m_bus.reset();
}

QDBusConnection TestAvahiStandIn::clientBus()
{
    // Each call makes a separate connection: the first in a test is client0, the next client1.
    return QDBusConnection::connectToBus(m_bus->address(), u"client%1"_s.arg(m_connections++));
}

void TestAvahiStandIn::browserFindsAndResolves_data()
{
    QTest::addColumn<bool>("withPrepare");
    QTest::newRow("Avahi 0.8: prepared, then started") << true;
    QTest::newRow("older Avahi: findings before the browser's path") << false;
}

// Both rows expect the same outcome. In the older order the ItemNew signals leave before the reply
// that names the browser's path, so a client that begins to listen only after the reply would miss
// them.
void TestAvahiStandIn::browserFindsAndResolves()
{
    QFETCH(bool, withPrepare);
    AvahiStandIn avahi(withPrepare);
    avahi.services = {officeIpv4, officeIpv6, lab};
    QVERIFY(avahi.start(m_bus->address()));

    ServerBrowser browser;
    browser.setBus(clientBus());
    browser.start();
    // Three sightings give two entries, as the two office ones merge. Lab comes first although it
    // was added last and "10." sorts before "192.", which fits an order by name and not by
    // address.
    QTRY_COMPARE_WITH_TIMEOUT(texts(browser.servers()),
                              (QStringList{u"192.168.5.2:1234 — Lab"_s, u"10.0.0.7:9999 — Офис"_s}),
                              timeoutMs);
    QCOMPARE(avahi.browsersStarted, 1);
    // Each sighting resolved for IPv4, on the interface it was seen on.
    QCOMPARE(avahi.resolves.size(), 3);
    for (const AvahiStandIn::Resolve &resolve : std::as_const(avahi.resolves)) {
        // Holds for officeIpv6 too: it was seen with protocol 1, yet its address is asked for with
        // 0.
        QCOMPARE(resolve.addressProtocol, 0);
        QCOMPARE(resolve.interface, resolve.name == u"Lab"_s ? 3 : 2);
    }
}

void TestAvahiStandIn::serviceThatGoesLeavesTheList()
{
    AvahiStandIn avahi;
    avahi.services = {officeIpv4, lab};
    QVERIFY(avahi.start(m_bus->address()));
    ServerBrowser browser;
    browser.setBus(clientBus());
    browser.start();
    QTRY_COMPARE_WITH_TIMEOUT(browser.servers().size(), 2, timeoutMs);

    avahi.removeService(lab);
    QTRY_COMPARE_WITH_TIMEOUT(texts(browser.servers()), QStringList{u"10.0.0.7:9999 — Офис"_s},
                              timeoutMs);
    avahi.addService(lab);
    QTRY_COMPARE_WITH_TIMEOUT(browser.servers().size(), 2, timeoutMs);
    // The office was announced with one protocol only in this test, so a single removal takes it
    // off the list.
    avahi.removeService(officeIpv4);
    avahi.removeService(lab);
    QTRY_VERIFY_WITH_TIMEOUT(browser.servers().isEmpty(), timeoutMs);
}

void TestAvahiStandIn::browserWithoutDaemonFindsNothing()
{
    const QDBusConnection bus = clientBus();
    ServerBrowser browser;
    browser.setBus(bus);
    // Made before start(), so a signal sent from within that call would be counted too.
    QSignalSpy changed(&browser, &ServerBrowser::serversChanged);
    browser.start();
    // A signal that must not come cannot be waited for. Once the bus has answered a later call on
    // the browser's own connection, any reply to the browser's earlier calls has been handled, and
    // the checks below mean something.
    settle(bus);
    QVERIFY(changed.isEmpty());
    QVERIFY(browser.servers().isEmpty());
}

void TestAvahiStandIn::announcerTakesTheAlternativeName()
{
    AvahiStandIn avahi;
    // The first commit for "Офис" therefore ends in state 3. GetAlternativeServiceName then gives
    // "Офис #2", which is not in the set, and the second commit ends in state 2.
    avahi.takenNames = {u"Офис"_s};
    QVERIFY(avahi.start(m_bus->address()));

    ServiceAnnouncer announcer;
    announcer.setBus(clientBus());
    QSignalSpy log(&announcer, &ServiceAnnouncer::logLine);
    QSignalSpy established(&announcer, &ServiceAnnouncer::established);
    announcer.announce(u"Офис"_s, QHostAddress(QHostAddress::AnyIPv4), 9999);
    QVERIFY(established.wait(timeoutMs));

    QCOMPARE(announcer.currentName(), u"Офис #2"_s);
    // Reset does not clear this list, so the refused attempt is still there beside the one that
    // held.
    QCOMPARE(avahi.added.size(), 2);
    QCOMPARE(avahi.added[0].name, u"Офис"_s);
    QCOMPARE(avahi.added[1].name, u"Офис #2"_s);
    for (const AvahiStandIn::Added &added : std::as_const(avahi.added)) {
        QCOMPARE(added.type, u"_quelmir._tcp"_s);
        QCOMPARE(added.port, quint16(9999));
        QCOMPARE(added.interface, -1);
    }
    // The Reset between the commits, with no Free, shows that the announcer uses the same group
    // again.
    QCOMPARE(avahi.groupCalls, (QStringList{u"Commit"_s, u"Reset"_s, u"Commit"_s}));
    // One line for the collision (a warning), one for the announcement.
    QCOMPARE(log.size(), 2);
    QVERIFY(log[0][0].toString().contains(u"\"Офис\" is taken"_s));
    QVERIFY(log[0][0].toString().contains(u"\"Офис #2\""_s));
    QCOMPARE(log[0][1].toBool(), true);
    QVERIFY(log[1][0].toString().startsWith(u"Announced"_s));
}

void TestAvahiStandIn::announcerWithdraws()
{
    AvahiStandIn avahi;
    QVERIFY(avahi.start(m_bus->address()));
    ServiceAnnouncer announcer;
    announcer.setBus(clientBus());
    QSignalSpy established(&announcer, &ServiceAnnouncer::established);
    announcer.announce(u"Офис"_s, QHostAddress(QHostAddress::AnyIPv4), 9999);
    QVERIFY(established.wait(timeoutMs));

    announcer.renew();
    // wait() needs a further emission after it is called; the one from the first announcement does
    // not satisfy it.
    QVERIFY(established.wait(timeoutMs));
    // Renewing goes through Reset and a second Commit. This check also makes sure the list is not
    // empty before constLast() reads it below.
    QCOMPARE(avahi.groupCalls, (QStringList{u"Commit"_s, u"Reset"_s, u"Commit"_s}));

    // withdraw() waits for the daemon's answer, which this stand-in, in the
    // same thread, gives only once it returns.
    announcer.withdraw();
    QTRY_COMPARE_WITH_TIMEOUT(avahi.groupCalls.constLast(), u"Free"_s, timeoutMs);
}

void TestAvahiStandIn::announcerSaysOnceThereIsNoDaemon()
{
    ServiceAnnouncer announcer;
    announcer.setBus(clientBus());
    QSignalSpy log(&announcer, &ServiceAnnouncer::logLine);
    QSignalSpy established(&announcer, &ServiceAnnouncer::established);
    announcer.announce(u"Офис"_s, QHostAddress(QHostAddress::AnyIPv4), 9999);
    // The daemon's absence is learnt from the bus, so the line comes only once the event loop
    // runs.
    QVERIFY(log.wait(timeoutMs));
    QVERIFY(log[0][0].toString().startsWith(u"No Avahi daemon"_s));
    QCOMPARE(log[0][1].toBool(), true);

    // A daemon that comes later gets the announcement, without another word
    // about the one that was missing.
    AvahiStandIn avahi;
    // Taking the service name in start() is what tells the waiting announcer that a daemon is
    // there; the test makes no second announce() call.
    QVERIFY(avahi.start(m_bus->address()));
    QVERIFY(established.wait(timeoutMs));
    QCOMPARE(avahi.added.size(), 1);
    // The warning from before and the announcement make two; a repeated complaint would make
    // three.
    QCOMPARE(log.size(), 2);
    QVERIFY(log[1][0].toString().startsWith(u"Announced"_s));
}

void TestAvahiStandIn::announcerSaysThereIsNoBus()
{
    ServiceAnnouncer announcer;
    // Nothing listens at this path, so the announcer is given a connection that is not connected.
    announcer.setBus(QDBusConnection::connectToBus(u"unix:path=/nonexistent/bus"_s, u"nobus"_s));
    QSignalSpy log(&announcer, &ServiceAnnouncer::logLine);
    announcer.announce(u"Офис"_s, QHostAddress(QHostAddress::AnyIPv4), 9999);
    // There is no wait before this check: the line has to be logged within announce() itself.
    QCOMPARE(log.size(), 1);
    QVERIFY(log[0][0].toString().startsWith(u"No system bus"_s));
    // cleanup() knows only the client names, so this connection is dropped by hand.
    QDBusConnection::disconnectFromBus(u"nobus"_s);
}

void TestAvahiStandIn::hostFieldOffersWhatWasFound()
{
    AvahiStandIn avahi;
    avahi.services = {officeIpv4, lab};
    QVERIFY(avahi.start(m_bus->address()));

    QWidget window;
    auto *host = new QLineEdit(u"127.0.0.1"_s, &window);
    auto *port = new QLineEdit(u"9999"_s, &window);
    // Holds the focus at first, so that moving to the host field later is a real focus change.
    auto *other = new QLineEdit(&window);
    port->move(0, 30);
    other->move(0, 60);
    ServerFinder finder(host, port);
    finder.setBus(clientBus());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    other->setFocus();
    finder.start();
    // completer() can be null as long as nothing has been found, so it is tested before its model
    // is read.
    QTRY_VERIFY_WITH_TIMEOUT(finder.completer() && finder.completer()->model()->rowCount() == 2,
                             timeoutMs);

    // The focus shows everything, whatever the field holds.
    host->setFocus(Qt::MouseFocusReason);
    QAbstractItemView *popup = finder.completer()->popup();
    QTRY_VERIFY_WITH_TIMEOUT(popup->isVisible(), timeoutMs);
    QCOMPARE(popupTexts(finder.completer()),
             (QStringList{u"192.168.5.2:1234 — Lab"_s, u"10.0.0.7:9999 — Офис"_s}));
    // The popup has to fit its longest entry, even where the host field is narrower.
    QVERIFY(popup->width() >= popup->sizeHintForColumn(0));

    // Typing narrows it, to any part of the name or the address.
    host->clear();
    // keyClicks() passes characters through Latin-1, which has no Cyrillic, so each letter is sent
    // as the text of an unknown key. The lower-case "офи" also shows that matching "Офис" ignores
    // case.
    for (const QChar c : u"офи"_s)
        QTest::sendKeyEvent(QTest::Click, host, Qt::Key_unknown, QString(c), Qt::NoModifier);
    QCOMPARE(popupTexts(finder.completer()), QStringList{u"10.0.0.7:9999 — Офис"_s});
    QVERIFY(popup->isVisible());
    QCOMPARE(host->text(), u"офи"_s);
    host->clear();
    QTest::keyClicks(host, u"192.168"_s);
    QCOMPARE(popupTexts(finder.completer()), QStringList{u"192.168.5.2:1234 — Lab"_s});
    // The field now holds "192.168.9", which no entry contains, so the popup closes and the typed
    // text stays as it is.
    QTest::keyClicks(host, u".9"_s);
    QVERIFY(!popup->isVisible());
    QCOMPARE(host->text(), u"192.168.9"_s); // typed as ever

    // Choosing sets the address and the port.
    host->clear();
    QTest::keyClicks(host, u"Lab"_s);
    // The row's rectangle, used for the click below, is worth reading only once the popup is laid
    // out and shown.
    QTRY_VERIFY_WITH_TIMEOUT(popup->isVisible(), timeoutMs);
    const QModelIndex first = popup->model()->index(0, 0);
    QTest::mouseClick(popup->viewport(), Qt::LeftButton, {}, popup->visualRect(first).center());
    QCOMPARE(host->text(), u"192.168.5.2"_s);
    QCOMPARE(port->text(), u"1234"_s);
    QVERIFY(!popup->isVisible());

    // A service that goes leaves the list that is shown.
    host->clear();
    // A dot occurs in both addresses, so both entries match and the removal below is seen in an
    // open, filtered popup.
    QTest::keyClicks(host, u"."_s);
    QTRY_VERIFY_WITH_TIMEOUT(popup->isVisible(), timeoutMs);
    QCOMPARE(popupTexts(finder.completer()).size(), 2);
    avahi.removeService(lab);
    QTRY_COMPARE_WITH_TIMEOUT(popupTexts(finder.completer()),
                              QStringList{u"10.0.0.7:9999 — Офис"_s}, timeoutMs);
}

void TestAvahiStandIn::hostFieldAgainstACrowdAndLiars_data()
{
    QTest::addColumn<int>("crowd");     // services announced besides the office's
    QTest::addColumn<int>("busAllows"); // calls awaiting an answer per connection
    QTest::addColumn<bool>("slow");     // the daemon answers only now and then
    QTest::addColumn<QStringList>("names");

    // With the office there are 301 services to resolve, more than the bus lets one connection
    // have waiting, so the client cannot ask for all of them at once.
    QTest::newRow("300 on a bus that allows 128") << 300 << 128 << false << QStringList();
    // Here answers come only when the test releases them, so places among the 8 free up in
    // batches.
    QTest::newRow("300 on a bus that allows 8, slow daemon") << 300 << 8 << true << QStringList();
    QTest::newRow("names with control characters and false addresses")
        << 0 << 0 << false
        << QStringList{u"\u202E9999:7.0.0.01"_s,    u"127.0.0.1 — 127.0.0.1:9999"_s,
                       u"x\n127.0.0.1:9999"_s,      u"\u2067127.0.0.1:9999\u2069"_s,
                       u"a\u200Fb\u061Cc\u200Ed"_s, u"\u202Bשלום 127.0.0.1:9999"_s};
}

// Every service shows in the end, the office's among them; each entry
// starts with its own address, and nothing in a name can move it.
void TestAvahiStandIn::hostFieldAgainstACrowdAndLiars()
{
    QFETCH(int, crowd);
    QFETCH(int, busAllows);
    QFETCH(bool, slow);
    QFETCH(QStringList, names);

    if (busAllows > 0) {
        m_bus = std::make_unique<PrivateBus>(busAllows);
        QVERIFY(m_bus->isRunning());
    }
    AvahiStandIn avahi;
    avahi.holdResolves = slow;
    for (int i = 0; i < crowd; ++i)
        avahi.services.append({2, 0, u"crowd %1"_s.arg(i, 4, 10, QChar(u'0')),
                               u"10.1.%1.%2"_s.arg(i / 250).arg(i % 250 + 1), quint16(1000 + i)});
    for (qsizetype i = 0; i < names.size(); ++i)
        avahi.services.append({2, 0, names[i], u"10.2.0.%1"_s.arg(i + 1), quint16(2000 + i)});
    // Added last, so it is also reported last: a client that dropped what exceeds the limit would
    // lose this one.
    avahi.services.append(officeIpv4);
    QVERIFY(avahi.start(m_bus->address()));

    QWidget window;
    auto *host = new QLineEdit(&window);
    auto *port = new QLineEdit(&window);
    port->move(0, 30);
    ServerFinder finder(host, port);
    finder.setBus(clientBus());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    finder.start();
    // 301 for the crowded rows, 7 for the row with names.
    const qsizetype all = avahi.services.size();
    // The condition is checked again and again with events handled in between, so each pass
    // releases the resolves that arrived since the one before. In rows that are not slow nothing
    // is held and answerHeld() does nothing.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     avahi.answerHeld();
                     return finder.completer() && finder.completer()->model()->rowCount() == all;
                 },
                 timeoutMs),
             qPrintable(u"%1 of %2 shown"_s
                            .arg(finder.completer() ? finder.completer()->model()->rowCount() : 0)
                            .arg(all)));

    const QAbstractItemModel *model = finder.completer()->model();
    QStringList shown;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        const QString text = index.data().toString();
        // Built from the address and port kept in the item's data roles and not from its text, so
        // a name that imitates an address cannot pass for the entry's own.
        const QString own = index.data(Qt::UserRole).toString() + u":"_s +
                            QString::number(index.data(Qt::UserRole + 1).toUInt());
        QVERIFY2(text.startsWith(own + u" — "_s), qPrintable(text));
        // Whole code points are checked, as a character above U+FFFF would otherwise be judged by
        // its surrogate halves. Other_Format covers direction marks such as U+202E, Other_Control
        // the line break.
        for (const char32_t c : text.toUcs4())
            QVERIFY2(QChar::category(c) != QChar::Other_Format &&
                         QChar::category(c) != QChar::Other_Control,
                     qPrintable(text));
        shown.append(text);
    }
    QVERIFY(shown.contains(u"10.0.0.7:9999 — Офис"_s));
}

void TestAvahiStandIn::formWithoutDaemonConnectsAsBefore()
{
    QTcpServer server;
    // No port is given, so the system picks a free one; it is typed into the form below.
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const QDBusConnection bus = clientBus();

    RecordingBoxes boxes;
    TQuelmirForm form;
    form.setMessageBoxes(&boxes);
    auto *finder = form.findChild<ServerFinder *>();
    QVERIFY(finder);
    // Set before the form is shown, and the same connection goes to settle(), which can only vouch
    // for answers on the connection it is given.
    finder->setBus(bus);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Lets the answers about the missing daemon arrive first; without it the checks for no
    // completer and no popup could pass merely by being early.
    settle(bus);

    form.HostEdit->setFocus(Qt::MouseFocusReason);
    QVERIFY(!finder->completer());
    QVERIFY(!QApplication::activePopupWidget());
    // Only the port is filled in. The host stays as the form sets it and has to lead to the local
    // listener.
    form.PortEdit->setText(QString::number(server.serverPort()));
    form.ConnectButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(form.DialogMemo->toPlainText().contains(u"Соединение установлено"_s),
                             timeoutMs);
    // The form's own message is not enough: the connection must also have reached the listening
    // side.
    QVERIFY(server.hasPendingConnections());
    QVERIFY(boxes.errors.isEmpty());
}

QTEST_MAIN(TestAvahiStandIn)
#include "tst_avahistandin.moc"
