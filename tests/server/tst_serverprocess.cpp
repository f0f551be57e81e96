/*
 * Runs the built server as a child process and checks it from outside: by its exit code, its
 * stdout and stderr, and TCP clients on loopback. A test that needs a serving process starts it on
 * port 0, learns the real port from the announcement on stdout, connects clients, then sends a
 * signal and waits for the exit. The tests of options and of a taken port expect the process to
 * end by itself instead. Functions ending in _data supply the rows for the test whose name they
 * extend.
 */
#include "testclient.h"

#include <QRegularExpression>

#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#include <csignal>
#include <memory>
#include <vector>

#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace {

// An upper bound for a wait, not a delay: the waits return as soon as their event comes.
constexpr int ProcessTimeoutMs = 15000;

QString serverExecutable()
{
    // The macro has to expand to a string literal, because QStringLiteral builds the QString at
    // compile time.
    return QStringLiteral(QUELMIR_SERVER_EXECUTABLE);
}

} // namespace

class TestServerProcess : public QObject
{
    Q_OBJECT

private slots:
    void servesAndStopsCleanlyOnSignal_data();
    void servesAndStopsCleanlyOnSignal();
    void logsEachEventToStderr_data();
    void logsEachEventToStderr();
    void raisesItsOpenFileLimit();
    void keepsServingWhenDescriptorsRunOut();
    void survivesSignalsThatAreNoReasonToStop_data();
    void survivesSignalsThatAreNoReasonToStop();
    void rejectsBadCommandLine_data();
    void rejectsBadCommandLine();
    void failsWhenThePortIsTaken();
    void printsVersion();
    void helpNamesEveryBound_data();
    void helpNamesEveryBound();

private:
    // Reads the server's stdout until it announces its port; 0 when it did not in time.
    static quint16 waitForListeningPort(QProcess &server);
};

// Consumes stdout up to and including the announcement and leaves what follows in the process's
// buffer, so a later readAllStandardOutput() shows only later output. With merged channels, log
// lines that come before the announcement are dropped here as well.
quint16 TestServerProcess::waitForListeningPort(QProcess &server)
{
    static const QRegularExpression announcement(u"^Listening on 127\\.0\\.0\\.1:(\\d+)$"_s);
    QDeadlineTimer deadline(ProcessTimeoutMs);
    while (!deadline.hasExpired()) {
        // Buffered lines are checked first: waitForReadyRead() waits for new data and could time
        // out while a complete line is already there.
        if (!server.canReadLine() && !server.waitForReadyRead(int(deadline.remainingTime())))
            continue;
        while (server.canReadLine()) {
            const QString line = QString::fromLocal8Bit(server.readLine()).trimmed();
            const QRegularExpressionMatch match = announcement.match(line);
            if (match.hasMatch())
                return quint16(match.captured(1).toUInt());
        }
        if (server.state() == QProcess::NotRunning)
            break;
    }
    return 0;
}

void TestServerProcess::servesAndStopsCleanlyOnSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
}

void TestServerProcess::servesAndStopsCleanlyOnSignal()
{
    QFETCH(int, signalNumber);

    QProcess server;
    // With port 0 the system picks a free port, so the test cannot collide with another server on
    // the machine.
    server.start(serverExecutable(), {u"--port"_s, u"0"_s});
    QVERIFY2(server.waitForStarted(ProcessTimeoutMs), qPrintable(server.errorString()));
    const quint16 port = waitForListeningPort(server);
    QVERIFY(port != 0);

    TestClient fox;
    QVERIFY(fox.join(port, "fox"));
    TestClient owl;
    QVERIFY(owl.join(port, "owl"));
    // fox joined first, so the list announcing owl is still on its way to it. Skipping past that
    // list makes the relayed line fox's next message.
    QVERIFY(fox.skipUntil("^Ufox;owl;"));
    fox.send("^M[1:2:3] fox - whisper-4711");
    QCOMPARE(owl.nextMessage(), QByteArray("^M[1:2:3] fox - whisper-4711"));
    // The sender gets its own line back too, unchanged.
    QCOMPARE(fox.nextMessage(), QByteArray("^M[1:2:3] fox - whisper-4711"));
    // Its leaving is logged after the line has passed, so the log covers it.
    fox.socket().disconnectFromHost();
    // The list without fox shows that the server has noticed the leaving. Without this wait the
    // signal could come first and the disconnect entry would be missing from the log.
    QVERIFY(owl.skipUntil("^Uowl;"));

    QCOMPARE(::kill(pid_t(server.processId()), signalNumber), 0);
    QVERIFY(server.waitForFinished(ProcessTimeoutMs));
    // A process ended by a signal's default action is reported as CrashExit, so this proves that
    // the server handled the signal and left by itself.
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.exitCode(), 0);

    const QByteArray log = server.readAllStandardError();
    QVERIFY2(log.contains("joined as \"fox\""), log.constData());
    QVERIFY2(log.contains("(\"fox\") disconnected"), log.constData());
    // What people write must not reach the log; the unusual word keeps other entries from matching
    // by chance.
    QVERIFY2(!log.contains("whisper-4711"), log.constData());
}

void TestServerProcess::logsEachEventToStderr_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("logged");
    QTest::addColumn<QStringList>("notLogged");

    // Fragments searched for anywhere in the log, not whole lines, since the clients' port numbers
    // differ from run to run.
    const QStringList events{
        u" connected"_s,
        u" joined as \"Ёж\""_s,
        u" refused the name \"ЁЖ\": taken by 127.0.0.1:"_s,
        u" (\"Ёж\") disconnected"_s,
    };
    const QStringList warnings{
        u"warning: 127.0.0.1:"_s,
        u"(\"Ёж\"): line not relayed: its sender field is not the sender's name"_s,
    };
    QTest::newRow("every event") << QStringList() << events + warnings << QStringList();
    // --quiet silences the events but not the warnings, so the events move to the unwanted list.
    QTest::newRow("quiet") << QStringList{u"--quiet"_s} << warnings << events;
}

// One session provokes every entry: hedgehog joins, sends a line under another name and leaves,
// while namesake asks for hedgehog's name in different case. observer is there to see hedgehog
// leave before the signal is sent.
void TestServerProcess::logsEachEventToStderr()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, logged);
    QFETCH(QStringList, notLogged);

    QProcess server;
    server.start(serverExecutable(), QStringList{u"--port"_s, u"0"_s} + options);
    QVERIFY2(server.waitForStarted(ProcessTimeoutMs), qPrintable(server.errorString()));
    const quint16 port = waitForListeningPort(server);
    QVERIFY(port != 0);

    TestClient observer;
    QVERIFY(observer.join(port, "owl"));
    TestClient hedgehog;
    // Names travel in code page 1251, one byte a letter, while the log is decoded below as UTF-8.
    // The match therefore also covers the server's conversion.
    QVERIFY(hedgehog.join(port, "\xA8\xE6")); // "Ёж"
    hedgehog.send("^M[1:2:3] fox - forged");
    // The notice shows that the server has dealt with the forged line before the next client
    // comes.
    QVERIFY(!hedgehog.nextNotice().isEmpty());
    TestClient namesake;
    QVERIFY(namesake.connectTo(port));
    namesake.send("^N\xA8\xC6"); // "ЁЖ"
    QVERIFY(!namesake.nextNotice().isEmpty());
    // A refused client gets the notice first, then the server closes the connection.
    QVERIFY(namesake.waitForClose());
    hedgehog.socket().disconnectFromHost();
    QVERIFY(observer.skipUntil("^Uowl;"));

    QCOMPARE(::kill(pid_t(server.processId()), SIGTERM), 0);
    QVERIFY(server.waitForFinished(ProcessTimeoutMs));
    QCOMPARE(server.exitCode(), 0);
    const QString log = QString::fromUtf8(server.readAllStandardError());
    for (const QString &line : std::as_const(logged))
        QVERIFY2(log.contains(line), qPrintable(line + u"\n---\n"_s + log));
    for (const QString &line : std::as_const(notLogged))
        QVERIFY2(!log.contains(line), qPrintable(line + u"\n---\n"_s + log));
    // Nothing but the announcement goes to stdout.
    QCOMPARE(server.readAllStandardOutput(), QByteArray());
}

void TestServerProcess::raisesItsOpenFileLimit()
{
    rlimit inherited{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &inherited), 0);
    // The hard limit caps what the server can raise to, and 60 connections plus the server's own
    // descriptors have to fit under it.
    if (inherited.rlim_max != RLIM_INFINITY && inherited.rlim_max < 128)
        QSKIP("The hard open-file limit is too low to show a raise");

    QProcess server;
    // Runs in the child before the executable is loaded. The lowered limit passes on to the
    // server, while the test process keeps its own for its 60 sockets.
    server.setChildProcessModifier([] {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        // Only the soft limit drops; the hard one, read just before, is written back unchanged so
        // that the server has room to raise.
        limit.rlim_cur = 32;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    server.start(serverExecutable(), {u"--port"_s, u"0"_s});
    QVERIFY2(server.waitForStarted(ProcessTimeoutMs), qPrintable(server.errorString()));
    const quint16 port = waitForListeningPort(server);
    QVERIFY(port != 0);

    // More clients than 32 descriptors can hold, all asked for their names.
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < 60; ++i) {
        clients.push_back(std::make_unique<TestClient>());
        QVERIFY(clients.back()->connectTo(port));
    }
    // Being connected proves little, as the system completes handshakes by itself. The request for
    // a name shows that the server accepted the connection, and all 60 are open at once.
    for (auto &client : clients)
        QCOMPARE(client->nextMessage(), QByteArray("^N"));

    QCOMPARE(::kill(pid_t(server.processId()), SIGTERM), 0);
    QVERIFY(server.waitForFinished(ProcessTimeoutMs));
    QCOMPARE(server.exitCode(), 0);
    const QByteArray log = server.readAllStandardError();
    // The new value is left out of the match because it depends on the machine's hard limit.
    QVERIFY2(log.contains("open-file limit raised from 32 to "), log.constData());
}

void TestServerProcess::keepsServingWhenDescriptorsRunOut()
{
    // A hard limit the server cannot raise: it runs out after a few clients.
    QProcess server;
    server.setChildProcessModifier([] {
        // Soft and hard limit are the same, so raising the one to the other gains nothing.
        const rlimit limit{24, 24};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    QByteArray log;
    // Collected as it arrives, because this test makes decisions by the log while the server is
    // still running.
    connect(&server, &QProcess::readyReadStandardError, this,
            [&] { log += server.readAllStandardError(); });
    server.start(serverExecutable(), {u"--port"_s, u"0"_s});
    QVERIFY2(server.waitForStarted(ProcessTimeoutMs), qPrintable(server.errorString()));
    const quint16 port = waitForListeningPort(server);
    QVERIFY(port != 0);

    // Clients join until the server says that it has run out.
    const QByteArray starved = "out of file descriptors";
    std::vector<std::unique_ptr<TestClient>> named;
    // 40 clients are more than 24 descriptors can hold, so the loop is expected to end by the
    // message; the count only keeps it finite.
    for (int i = 0; i < 40 && !log.contains(starved); ++i) {
        named.push_back(std::make_unique<TestClient>());
        QVERIFY(named.back()->connectTo(port));
        QCOMPARE(named.back()->nextMessage(), QByteArray("^N"));
        named.back()->send("^Nu" + QByteArray::number(i));
        // Its join is logged after the shortage, if this one caused it.
        QVERIFY(TestClient::waitUntil(
            [&] { return log.contains("joined as \"u" + QByteArray::number(i) + "\""); },
            ProcessTimeoutMs));
    }
    QVERIFY2(log.contains(starved), log.constData());
    // u0 sends and u1 receives below, so both must have joined before the shortage.
    QVERIFY(named.size() >= 2);
    TestClient waiting;
    QVERIFY(waiting.connectTo(port)); // the system completes the handshake

    // Everyone connected is still served; the newcomer waits.
    const QByteArray line = "^M[1:2:3] u0 - still served";
    named[0]->send(line);
    QVERIFY(named[1]->skipUntil(line));
    // Checked after the relayed line has arrived, which shows that the server was at work and
    // still had not greeted the newcomer.
    QCOMPARE(waiting.unreadCount(), 0);
    QCOMPARE(server.state(), QProcess::Running);

    // A descriptor comes free: the newcomer is served.
    named.back()->socket().abort();
    QCOMPARE(waiting.nextMessage(), QByteArray("^N"));
    // Once per shortage: the newcomer took the freed descriptor, so the
    // server ran out once more.
    QVERIFY(TestClient::waitUntil([&] { return log.count(starved) == 2; }, ProcessTimeoutMs));
    // Two shortages but one recovery: the second shortage still lasts at this point.
    QCOMPARE(log.count("accepting connections again"), 1);

    QCOMPARE(::kill(pid_t(server.processId()), SIGTERM), 0);
    QVERIFY(server.waitForFinished(ProcessTimeoutMs));
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.exitCode(), 0);
}

// Both signals end a process by default, so surviving them takes a deliberate setting in the
// server.
void TestServerProcess::survivesSignalsThatAreNoReasonToStop_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QByteArray>("logged");

    // What the log says of the signal, in the one line that names it; nothing
    // at all where the row's text is empty. The row's name is the signal's.
    QTest::newRow("SIGHUP") << SIGHUP << QByteArray("no configuration to reload");
    QTest::newRow("SIGPIPE") << SIGPIPE << QByteArray();
}

void TestServerProcess::survivesSignalsThatAreNoReasonToStop()
{
    QFETCH(int, signalNumber);
    QFETCH(QByteArray, logged);

    QProcess server;
    // One stream lets readAll() below return the log together with stdout.
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(serverExecutable(), {u"--port"_s, u"0"_s});
    QVERIFY2(server.waitForStarted(ProcessTimeoutMs), qPrintable(server.errorString()));
    const quint16 port = waitForListeningPort(server);
    QVERIFY(port != 0);
    TestClient fox;
    QVERIFY(fox.join(port, "fox"));

    QCOMPARE(::kill(pid_t(server.processId()), signalNumber), 0);
    // Still serving after the signal: a newcomer joins and a line goes round.
    TestClient owl;
    QVERIFY(owl.join(port, "owl"));
    fox.send("^M[1:2:3] fox - still up");
    QCOMPARE(owl.nextMessage(), QByteArray("^M[1:2:3] fox - still up"));
    QCOMPARE(server.state(), QProcess::Running);

    QCOMPARE(::kill(pid_t(server.processId()), SIGTERM), 0);
    QVERIFY(server.waitForFinished(ProcessTimeoutMs));
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.exitCode(), 0);
    const QByteArray log = server.readAll();
    QByteArrayList aboutTheSignal;
    for (const QByteArray &line : log.split('\n')) {
        // The row's name serves as the search text, so an entry about the closing SIGTERM is not
        // counted.
        if (line.contains(QTest::currentDataTag()))
            aboutTheSignal.append(line);
    }
    // Exactly one line for SIGHUP, so a repeated entry fails as well, and none for SIGPIPE.
    QCOMPARE(aboutTheSignal.size(), logged.isEmpty() ? 0 : 1);
    if (!logged.isEmpty())
        QVERIFY2(aboutTheSignal.first().contains(logged), log.constData());
}

void TestServerProcess::rejectsBadCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("complaint");

    QTest::newRow("port not a number") << QStringList{u"--port"_s, u"abc"_s} << u"port"_s;
    // The first number past the 16-bit range. Cut to 16 bits it would become 0, which asks for any
    // free port, so it has to be refused before conversion.
    QTest::newRow("port too big") << QStringList{u"--port"_s, u"65536"_s} << u"port"_s;
    QTest::newRow("negative port") << QStringList{u"--port"_s, u"-1"_s} << u"port"_s;
    // The equals sign passes an empty value, which is a different case from leaving the value out.
    QTest::newRow("empty port") << QStringList{u"--port="_s} << u"port"_s;
    QTest::newRow("address not numeric")
        << QStringList{u"--address"_s, u"chat.example"_s} << u"address"_s;
    QTest::newRow("no clients allowed")
        << QStringList{u"--max-clients"_s, u"0"_s} << u"max-clients"_s;
    QTest::newRow("clients not a number")
        << QStringList{u"--max-clients"_s, u"many"_s} << u"max-clients"_s;
    QTest::newRow("no time to give a name")
        << QStringList{u"--nick-timeout"_s, u"0"_s} << u"nick-timeout"_s;
    QTest::newRow("unknown option") << QStringList{u"--colour"_s} << u"colour"_s;
    // A bare number is not taken for a port.
    QTest::newRow("stray argument") << QStringList{u"9999"_s} << u"9999"_s;
}

void TestServerProcess::rejectsBadCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, complaint);

    QProcess server;
    server.start(serverExecutable(), arguments);
    // A server that accepted the arguments would go on serving, and the test would fail here at
    // the timeout.
    QVERIFY(server.waitForFinished(ProcessTimeoutMs));
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.exitCode(), 1);
    const QString errors = QString::fromLocal8Bit(server.readAllStandardError());
    QVERIFY2(errors.contains(complaint, Qt::CaseInsensitive), qPrintable(errors));
    // No announcement may appear, since a reader of stdout would take it for a running server.
    QVERIFY(server.readAllStandardOutput().isEmpty());
}

void TestServerProcess::failsWhenThePortIsTaken()
{
    QTcpServer occupant;
    // Has to be the address the server uses by default, and the listener has to live until the
    // server has tried the port.
    QVERIFY(occupant.listen(QHostAddress(QHostAddress::LocalHost), 0));

    QProcess server;
    server.start(serverExecutable(), {u"--port"_s, QString::number(occupant.serverPort())});
    QVERIFY(server.waitForFinished(ProcessTimeoutMs));
    QCOMPARE(server.exitCode(), 1);
    const QString errors = QString::fromLocal8Bit(server.readAllStandardError());
    QVERIFY2(
        errors.contains(u"cannot listen on 127.0.0.1:"_s + QString::number(occupant.serverPort())),
        qPrintable(errors));
}

void TestServerProcess::printsVersion()
{
    QProcess server;
    server.start(serverExecutable(), {u"--version"_s});
    QVERIFY(server.waitForFinished(ProcessTimeoutMs));
    QCOMPARE(server.exitCode(), 0);
    // The version on the first line, as GNU programs give it, then the licence.
    const QByteArray text = server.readAllStandardOutput();
    // QUELMIR_VERSION is joined to the name as a string literal, so the expected version follows
    // the build.
    QCOMPARE(text.left(text.indexOf('\n')), QByteArray("quelmir-server " QUELMIR_VERSION));
    QVERIFY2(text.contains("\nLicense GPLv3+: GNU GPL version 3 or later"), text.constData());
}

// The numbers are spelled out as the help prints them, so a changed bound or wording needs a
// change here too.
void TestServerProcess::helpNamesEveryBound_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("max clients") << u"--max-clients <count>"_s;
    QTest::newRow("max clients default") << u"(default 1000)"_s;
    QTest::newRow("nick timeout") << u"--nick-timeout <seconds>"_s;
    QTest::newRow("quiet") << u"--quiet"_s;
    QTest::newRow("message size") << u"longer than 256 KiB is cut there"_s;
    QTest::newRow("output limit") << u"more than 1024 KiB of output unread"_s;
    QTest::newRow("send budget") << u"bursts of 60 lines and 512 KiB"_s;
    QTest::newRow("quiet time") << u"or 500 ms without data"_s;
    QTest::newRow("open-file limit") << u"raised to its hard limit"_s;
}

void TestServerProcess::helpNamesEveryBound()
{
    QFETCH(QString, text);

    QProcess server;
    server.start(serverExecutable(), {u"--help"_s});
    QVERIFY(server.waitForFinished(ProcessTimeoutMs));
    QCOMPARE(server.exitCode(), 0);
    // The help may be wrapped anywhere. simplified() turns each run of white space, line breaks
    // included, into one blank, so a phrase is found across lines.
    const QString help = QString::fromUtf8(server.readAllStandardOutput()).simplified();
    QVERIFY2(help.contains(text.simplified()), qPrintable(help));
}

// Needs no display, but still supplies the event loop that QProcess and the sockets rely on.
QTEST_GUILESS_MAIN(TestServerProcess)
#include "tst_serverprocess.moc"
