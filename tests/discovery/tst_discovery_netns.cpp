// End to end with the real Avahi daemon, never on the machine's own
// interfaces: the test moves itself into a network namespace of its own
// before anything else runs, and avahi-netns.sh gives that namespace a veth
// pair, a private system bus and a daemon on the pair's one end. Needs root;
// skipped otherwise. Everything it starts dies with it.
#include "privatebus.h"
#include "quelmirform.h"
#include "recordingboxes.h"
#include "serverbrowser.h"
#include "serverfinder.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int timeoutMs = 20000;
const QString serverAddress = u"10.213.0.1"_s;

QString namespaceProblem; // why the test could not make its namespace

// A child that ends with the test, however the test ends.
void endWithParent(QProcess &process)
{
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

// A quelmir-server of the build, its log kept line by line.
class ServerProcess
{
public:
    bool start(const QStringList &arguments, const QProcessEnvironment &environment)
    {
        m_process.setProcessEnvironment(environment);
        endWithParent(m_process);
        m_process.start(QStringLiteral(QUELMIR_SERVER_EXECUTABLE), arguments);
        if (!m_process.waitForStarted(timeoutMs))
            return false;
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
            if (m_process.canReadLine() && m_process.readLine().startsWith("Listening on "))
                return true;
            m_process.waitForReadyRead(int(deadline.remainingTime()));
        }
        return false;
    }

    // Waits (from the event loop) until the log has a line holding text.
    bool waitForLog(const QString &text, int waitMs = timeoutMs)
    {
        QDeadlineTimer deadline(waitMs);
        while (!deadline.hasExpired()) {
            m_log += QString::fromUtf8(m_process.readAllStandardError());
            if (m_log.contains(text))
                return true;
            if (m_process.state() != QProcess::Running)
                return false;
            QTest::qWait(10);
        }
        return false;
    }

    QString log()
    {
        m_log += QString::fromUtf8(m_process.readAllStandardError());
        return m_log;
    }

    bool stop()
    {
        ::kill(pid_t(m_process.processId()), SIGTERM);
        return m_process.waitForFinished(timeoutMs) && m_process.exitCode() == 0;
    }

    ~ServerProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(timeoutMs);
        }
    }

private:
    QProcess m_process;
    QString m_log;
};

QStringList names(const QList<FoundServer> &servers)
{
    QStringList result;
    for (const FoundServer &server : servers)
        result.append(server.completionText());
    return result;
}

} // namespace

class TestDiscoveryNetns : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void clientFindsChoosesAndConnects();
    void announcesNothing_data();
    void announcesNothing();
    void servesAsBeforeWithoutDaemon_data();
    void servesAsBeforeWithoutDaemon();
    // Last: the crowd's goodbyes stay in the daemon's cache a while.
    void realServerAmongAThousand();

private:
    QTemporaryDir m_dir;
    QProcess m_network;
};

void TestDiscoveryNetns::initTestCase()
{
    if (!namespaceProblem.isEmpty())
        QSKIP(
            qPrintable(u"cannot make a network namespace of the test's own (%1); "
                       u"run as root to test with the real Avahi daemon"_s.arg(namespaceProblem)));
    for (const QString &tool :
         {u"avahi-daemon"_s, u"dbus-daemon"_s, u"ip"_s, u"setpriv"_s, u"unshare"_s}) {
        QVERIFY2(!QStandardPaths::findExecutable(
                      tool, {u"/usr/sbin"_s, u"/usr/bin"_s, u"/sbin"_s, u"/bin"_s})
                      .isEmpty(),
                 qPrintable(tool + u" is missing: scripts/install-deps.sh test installs it"_s));
    }
    QVERIFY(m_dir.isValid());
    endWithParent(m_network);
    m_network.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_network.start(u"bash"_s, {QStringLiteral(QUELMIR_NETNS_SCRIPT), m_dir.path()});
    QVERIFY(m_network.waitForStarted(timeoutMs));
    QDeadlineTimer deadline(timeoutMs);
    while (!m_network.canReadLine() && !deadline.hasExpired() &&
           m_network.waitForReadyRead(int(deadline.remainingTime()))) {
    }
    const QString line = QString::fromUtf8(m_network.readLine()).trimmed();
    QVERIFY2(line.startsWith(u"bus "_s), "the namespace's bus did not start");
    // The system bus of this process and of the servers it starts.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", line.mid(4).toUtf8());

    // The daemon is up once it says it is running (AVAHI_SERVER_RUNNING).
    QDBusConnection bus = QDBusConnection::systemBus();
    QVERIFY(bus.isConnected());
    const QDBusMessage getState = QDBusMessage::createMethodCall(
        u"org.freedesktop.Avahi"_s, u"/"_s, u"org.freedesktop.Avahi.Server"_s, u"GetState"_s);
    QTRY_COMPARE_WITH_TIMEOUT(QDBusReply<int>(bus.call(getState)).value(), 2, timeoutMs);
}

void TestDiscoveryNetns::cleanupTestCase()
{
    if (m_network.state() == QProcess::NotRunning)
        return;
    m_network.closeWriteChannel();
    if (!m_network.waitForFinished(timeoutMs))
        m_network.kill();
}

void TestDiscoveryNetns::clientFindsChoosesAndConnects()
{
    ServerProcess server;
    QVERIFY(server.start({u"--address"_s, u"0.0.0.0"_s, u"--name"_s, u"Офис на 2 этаже"_s},
                         QProcessEnvironment::systemEnvironment()));
    QVERIFY2(server.waitForLog(u"Announced on the network as \"Офис на 2 этаже\""_s),
             qPrintable(server.log()));

    RecordingBoxes boxes;
    TQuelmirForm form;
    form.setMessageBoxes(&boxes);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto *finder = form.findChild<ServerFinder *>();
    QVERIFY(finder);
    QTRY_VERIFY_WITH_TIMEOUT(finder->completer() && finder->completer()->model()->rowCount() == 1,
                             timeoutMs);

    QTest::mouseClick(form.HostEdit, Qt::LeftButton);
    QAbstractItemView *popup = finder->completer()->popup();
    QTRY_VERIFY_WITH_TIMEOUT(popup->isVisible(), timeoutMs);
    const QModelIndex entry = popup->model()->index(0, 0);
    QCOMPARE(entry.data().toString(), u"10.213.0.1:9999 — Офис на 2 этаже"_s);
    QTest::mouseClick(popup->viewport(), Qt::LeftButton, {}, popup->visualRect(entry).center());
    QCOMPARE(form.HostEdit->text(), serverAddress);
    QCOMPARE(form.PortEdit->text(), u"9999"_s);

    form.ConnectButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(form.DialogMemo->toPlainText().contains(u"Соединение установлено"_s),
                             timeoutMs);
    QVERIFY(boxes.errors.isEmpty());

    // Stopped, the server takes its announcement back, and the list loses it.
    QVERIFY(server.stop());
    QVERIFY2(server.log().contains(u"Announcement withdrawn"_s), qPrintable(server.log()));
    QTRY_COMPARE_WITH_TIMEOUT(finder->completer()->model()->rowCount(), 0, timeoutMs);
}

// Announces services through the daemon, as other programs on the network
// would: entry groups of many services each, on a connection of its own.
// True once every group is established.
bool announceCrowd(const QStringList &names, quint16 firstPort)
{
    qDBusRegisterMetaType<QList<QByteArray>>();
    QDBusConnection crowd = QDBusConnection::connectToBus(
        QString::fromUtf8(qgetenv("DBUS_SYSTEM_BUS_ADDRESS")), u"crowd"_s);
    const auto call = [&](const QString &path, const QString &interface, const QString &method,
                          const QList<QVariant> &arguments) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(u"org.freedesktop.Avahi"_s, path, interface, method);
        message.setArguments(arguments);
        return crowd.call(message, QDBus::Block, timeoutMs);
    };
    constexpr int perGroup = 25; // within the daemon's allowance of entries per group
    QStringList groups;
    for (qsizetype first = 0; first < names.size(); first += perGroup) {
        const QDBusMessage made =
            call(u"/"_s, u"org.freedesktop.Avahi.Server"_s, u"EntryGroupNew"_s, {});
        if (made.type() != QDBusMessage::ReplyMessage)
            return false;
        const QString group = made.arguments().value(0).value<QDBusObjectPath>().path();
        for (qsizetype i = first; i < std::min(first + perGroup, names.size()); ++i) {
            const QDBusMessage added =
                call(group, u"org.freedesktop.Avahi.EntryGroup"_s, u"AddService"_s,
                     {-1, -1, uint(0), names[i], u"_quelmir._tcp"_s, QString(), QString(),
                      QVariant::fromValue(quint16(firstPort + i)),
                      QVariant::fromValue(QList<QByteArray>())});
            if (added.type() != QDBusMessage::ReplyMessage) {
                qWarning("%s: %s", qPrintable(names[i]), qPrintable(added.errorMessage()));
                return false;
            }
        }
        if (call(group, u"org.freedesktop.Avahi.EntryGroup"_s, u"Commit"_s, {}).type() !=
            QDBusMessage::ReplyMessage)
            return false;
        groups.append(group);
    }
    return QTest::qWaitFor(
        [&] {
            return std::all_of(groups.cbegin(), groups.cend(), [&](const QString &group) {
                const QDBusMessage state =
                    call(group, u"org.freedesktop.Avahi.EntryGroup"_s, u"GetState"_s, {});
                return state.arguments().value(0).toInt() == 2; // established
            });
        },
        4 * timeoutMs);
}

// A crowd of announcements, some with names that hold control characters or
// a false address, and the office's real server among them: the real one
// comes into the host field's list (the time printed; the goal is 15 s), and
// every entry starts with its own address.
void TestDiscoveryNetns::realServerAmongAThousand()
{
    QStringList crowdNames;
    for (int i = 0; i < 990; ++i)
        crowdNames.append(u"crowd %1"_s.arg(i, 4, 10, QChar(u'0')));
    for (int i = 0; i < 5; ++i) {
        crowdNames.append(u"%1 — 10.213.0.9:9999"_s.arg(i));
        crowdNames.append(u"\u202E%1 9999:9.0.312.01"_s.arg(i));
    }
    QElapsedTimer announcing;
    announcing.start();
    const auto withdraw = qScopeGuard([] { QDBusConnection::disconnectFromBus(u"crowd"_s); });
    QVERIFY(announceCrowd(crowdNames, 20000));
    qInfo("%lld services announced and established in %lld ms", qlonglong(crowdNames.size()),
          qlonglong(announcing.elapsed()));

    // The window first, then the real server: its announcement comes after
    // the crowd's, and its resolve waits behind theirs. The time is taken
    // from the server's announcement on; a busy machine makes it longer, so
    // it is printed against its goal, not checked.
    RecordingBoxes boxes;
    TQuelmirForm form;
    form.setMessageBoxes(&boxes);
    QElapsedTimer shown;
    shown.start();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    ServerProcess server;
    QVERIFY(server.start({u"--address"_s, u"0.0.0.0"_s, u"--name"_s, u"Офис на 2 этаже"_s},
                         QProcessEnvironment::systemEnvironment()));
    QVERIFY2(server.waitForLog(u"Announced on the network as \"Офис на 2 этаже\""_s, 4 * timeoutMs),
             qPrintable(server.log()));
    const qint64 announced = shown.elapsed();
    QElapsedTimer finding;
    finding.start();
    auto *finder = form.findChild<ServerFinder *>();
    QVERIFY(finder);
    const QString real = u"10.213.0.1:9999 — Офис на 2 этаже"_s;
    const auto listed = [&] {
        QStringList texts;
        if (!finder->completer())
            return texts;
        const QAbstractItemModel *model = finder->completer()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            texts.append(model->index(row, 0).data().toString());
        return texts;
    };
    QVERIFY2(QTest::qWaitFor([&] { return listed().contains(real); }, 4 * timeoutMs),
             qPrintable(u"%1 listed, the real server not among them"_s.arg(listed().size())));
    const qint64 realFound = finding.elapsed();
    const qsizetype all = crowdNames.size() + 1;
    QVERIFY2(QTest::qWaitFor([&] { return listed().size() == all; }, 4 * timeoutMs),
             qPrintable(u"%1 of %2 listed"_s.arg(listed().size()).arg(all)));
    qInfo("the real server announced %lld ms after the window was shown, listed %lld ms after "
          "that (goal <= 15000); all %lld listed %lld ms after the window was shown",
          qlonglong(announced), qlonglong(realFound), qlonglong(all), qlonglong(shown.elapsed()));

    const QAbstractItemModel *model = finder->completer()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        const QString own = index.data(Qt::UserRole).toString() + u":"_s +
                            QString::number(index.data(Qt::UserRole + 1).toUInt());
        QCOMPARE(index.data(Qt::UserRole).toString(), serverAddress);
        QVERIFY2(index.data().toString().startsWith(own + u" — "_s),
                 qPrintable(index.data().toString()));
        QVERIFY2(!index.data().toString().contains(QChar(0x202E)),
                 qPrintable(index.data().toString()));
    }

    // The list opens, with the whole crowd, and takes the real one.
    QElapsedTimer opening;
    opening.start();
    QTest::mouseClick(form.HostEdit, Qt::LeftButton);
    QAbstractItemView *popup = finder->completer()->popup();
    QTRY_VERIFY_WITH_TIMEOUT(popup->isVisible(), timeoutMs);
    qInfo("the list of %d opened in %lld ms", popup->model()->rowCount(),
          qlonglong(opening.elapsed()));
    form.HostEdit->clear();
    for (const QChar c : u"Офис"_s)
        QTest::sendKeyEvent(QTest::Click, form.HostEdit, Qt::Key_unknown, QString(c),
                            Qt::NoModifier);
    QTRY_COMPARE_WITH_TIMEOUT(popup->model()->rowCount(), 1, timeoutMs);
    const QModelIndex entry = popup->model()->index(0, 0);
    QTest::mouseClick(popup->viewport(), Qt::LeftButton, {}, popup->visualRect(entry).center());
    QCOMPARE(form.HostEdit->text(), serverAddress);
    QCOMPARE(form.PortEdit->text(), u"9999"_s);
    QVERIFY(server.stop());
}

void TestDiscoveryNetns::announcesNothing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("on loopback") << QStringList{u"--address"_s, u"127.0.0.1"_s, u"--port"_s,
                                                u"9998"_s};
    QTest::newRow("--no-announce")
        << QStringList{u"--address"_s, u"0.0.0.0"_s, u"--port"_s, u"9998"_s, u"--no-announce"_s};
}

void TestDiscoveryNetns::announcesNothing()
{
    QFETCH(QStringList, arguments);
    ServerBrowser browser;
    browser.start();

    ServerProcess quiet;
    QVERIFY(quiet.start(arguments, QProcessEnvironment::systemEnvironment()));
    // A server that does announce, after it: once it is found, the first
    // would have been too.
    ServerProcess marker;
    QVERIFY(marker.start(
        {u"--address"_s, serverAddress, u"--port"_s, u"9997"_s, u"--name"_s, u"Marker"_s},
        QProcessEnvironment::systemEnvironment()));
    QTRY_VERIFY_WITH_TIMEOUT(!browser.servers().isEmpty(), timeoutMs);
    QVERIFY(marker.waitForLog(u"Announced"_s));
    QCOMPARE(names(browser.servers()), QStringList{u"10.213.0.1:9997 — Marker"_s});
    QVERIFY2(!quiet.log().contains(u"nnounce"_s), qPrintable(quiet.log()));
    QVERIFY(quiet.stop());
    QVERIFY(marker.stop());
    QTRY_VERIFY_WITH_TIMEOUT(browser.servers().isEmpty(), timeoutMs);
}

void TestDiscoveryNetns::servesAsBeforeWithoutDaemon_data()
{
    QTest::addColumn<bool>("busWithoutDaemon");
    QTest::addColumn<QString>("logLine");
    QTest::newRow("no system bus") << false << u"No system bus"_s;
    QTest::newRow("no daemon on the bus") << true << u"No Avahi daemon"_s;
}

void TestDiscoveryNetns::servesAsBeforeWithoutDaemon()
{
    QFETCH(bool, busWithoutDaemon);
    QFETCH(QString, logLine);

    PrivateBus emptyBus;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s,
                       busWithoutDaemon ? emptyBus.address()
                                        : u"unix:path="_s + m_dir.filePath(u"nothing"_s));
    ServerProcess server;
    QVERIFY(server.start({u"--address"_s, u"0.0.0.0"_s, u"--port"_s, u"9996"_s}, environment));
    QVERIFY2(server.waitForLog(logLine), qPrintable(server.log()));

    QTcpSocket client;
    client.connectToHost(QHostAddress(serverAddress), 9996);
    QVERIFY(client.waitForConnected(timeoutMs));
    // Asked for a nickname, the client gives one and is in the list of
    // those online.
    QByteArray read;
    QDeadlineTimer deadline(timeoutMs);
    while (!read.startsWith("^N") && client.waitForReadyRead(int(deadline.remainingTime())))
        read += client.readAll();
    QCOMPARE(read, QByteArray("^N"));
    client.write("^NOrvex");
    read.clear();
    while (!read.contains("Orvex;") && client.waitForReadyRead(int(deadline.remainingTime())))
        read += client.readAll();
    QVERIFY2(read.startsWith("^U"), read.constData());
    QVERIFY(server.stop());
    QCOMPARE(server.log().count(u"nnounce"_s), 1);
}

int main(int argc, char *argv[])
{
    // Before any thread: every thread and child after this shares the
    // namespace, and nothing of the machine's network is seen from it.
    if (::geteuid() != 0)
        namespaceProblem = u"not root"_s;
    else if (::unshare(CLONE_NEWNET) != 0)
        namespaceProblem = QString::fromLocal8Bit(std::strerror(errno));
    QApplication app(argc, argv);
    TestDiscoveryNetns test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_discovery_netns.moc"
