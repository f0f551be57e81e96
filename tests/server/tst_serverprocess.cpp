#include "testclient.h"

#include <QRegularExpression>

#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

constexpr int ProcessTimeoutMs = 15000;

QString serverExecutable()
{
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
    void survivesSignalsThatAreNoReasonToStop_data();
    void survivesSignalsThatAreNoReasonToStop();
    void rejectsBadCommandLine_data();
    void rejectsBadCommandLine();
    void failsWhenThePortIsTaken();
    void printsVersion();

private:
    // Reads the server's stdout until it announces its port; 0 when it did not in time.
    static quint16 waitForListeningPort(QProcess &server);
};

quint16 TestServerProcess::waitForListeningPort(QProcess &server)
{
    static const QRegularExpression announcement(u"^Listening on 127\\.0\\.0\\.1:(\\d+)$"_s);
    QDeadlineTimer deadline(ProcessTimeoutMs);
    while (!deadline.hasExpired()) {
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
    server.start(serverExecutable(), {u"--port"_s, u"0"_s});
    QVERIFY2(server.waitForStarted(ProcessTimeoutMs), qPrintable(server.errorString()));
    const quint16 port = waitForListeningPort(server);
    QVERIFY(port != 0);

    TestClient fox;
    QVERIFY(fox.join(port, "fox"));
    TestClient owl;
    QVERIFY(owl.join(port, "owl"));
    QVERIFY(fox.skipUntil("^Ufox;owl;"));
    fox.send("^M[1:2:3] fox - whisper-4711");
    QCOMPARE(owl.nextRead(), QByteArray("^M[1:2:3] fox - whisper-4711"));
    QCOMPARE(fox.nextRead(), QByteArray("^M[1:2:3] fox - whisper-4711"));
    // Its leaving is logged after the line has passed, so the log covers it.
    fox.socket().disconnectFromHost();
    QVERIFY(owl.skipUntil("^Uowl;"));

    QCOMPARE(::kill(pid_t(server.processId()), signalNumber), 0);
    QVERIFY(server.waitForFinished(ProcessTimeoutMs));
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.exitCode(), 0);

    const QByteArray log = server.readAllStandardError();
    QVERIFY2(log.contains("joined as \"fox\""), log.constData());
    QVERIFY2(log.contains("(\"fox\") disconnected"), log.constData());
    QVERIFY2(!log.contains("whisper-4711"), log.constData());
}

void TestServerProcess::logsEachEventToStderr_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("logged");
    QTest::addColumn<QStringList>("notLogged");

    const QStringList events{
        u" connected"_s,
        u" joined as \"Сова\""_s,
        u" renamed \"Сова\" to \"Ёж\""_s,
        u" refused the name \"ЁЖ\": taken by 127.0.0.1:"_s,
        u" (\"Ёж\") disconnected"_s,
    };
    const QStringList warnings{
        u"warning: 127.0.0.1:"_s,
        u"(\"Ёж\"): line not relayed: its sender field is not the sender's name"_s,
    };
    QTest::newRow("every event") << QStringList() << events + warnings << QStringList();
    QTest::newRow("quiet") << QStringList{u"--quiet"_s} << warnings << events;
}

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

    TestClient hedgehog;
    QVERIFY(hedgehog.join(port, "\xD1\xEE\xE2\xE0")); // "Сова"
    hedgehog.send("^N\xA8\xE6");                      // "Ёж"
    QVERIFY(hedgehog.skipUntil("^U\xA8\xE6;"));
    hedgehog.send("^M[1:2:3] fox - forged");
    QVERIFY(!hedgehog.nextNotice().isEmpty());
    TestClient namesake;
    QVERIFY(namesake.connectTo(port));
    namesake.send("^N\xA8\xC6"); // "ЁЖ"
    QVERIFY(!namesake.nextNotice().isEmpty());
    hedgehog.socket().disconnectFromHost();
    QVERIFY(namesake.waitForClose());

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

void TestServerProcess::survivesSignalsThatAreNoReasonToStop_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QByteArray>("logged");

    QTest::newRow("SIGHUP") << SIGHUP << QByteArray("no configuration to reload");
    QTest::newRow("SIGPIPE") << SIGPIPE << QByteArray();
}

void TestServerProcess::survivesSignalsThatAreNoReasonToStop()
{
    QFETCH(int, signalNumber);
    QFETCH(QByteArray, logged);

    QProcess server;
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
    QCOMPARE(owl.nextRead(), QByteArray("^M[1:2:3] fox - still up"));
    QCOMPARE(server.state(), QProcess::Running);

    QCOMPARE(::kill(pid_t(server.processId()), SIGTERM), 0);
    QVERIFY(server.waitForFinished(ProcessTimeoutMs));
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.exitCode(), 0);
    const QByteArray log = server.readAll();
    QVERIFY2(log.contains(logged), log.constData());
}

void TestServerProcess::rejectsBadCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("complaint");

    QTest::newRow("port not a number") << QStringList{u"--port"_s, u"abc"_s} << u"port"_s;
    QTest::newRow("port too big") << QStringList{u"--port"_s, u"65536"_s} << u"port"_s;
    QTest::newRow("negative port") << QStringList{u"--port"_s, u"-1"_s} << u"port"_s;
    QTest::newRow("empty port") << QStringList{u"--port="_s} << u"port"_s;
    QTest::newRow("address not numeric")
        << QStringList{u"--address"_s, u"chat.example"_s} << u"address"_s;
    QTest::newRow("unknown option") << QStringList{u"--colour"_s} << u"colour"_s;
    QTest::newRow("stray argument") << QStringList{u"9999"_s} << u"9999"_s;
}

void TestServerProcess::rejectsBadCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, complaint);

    QProcess server;
    server.start(serverExecutable(), arguments);
    QVERIFY(server.waitForFinished(ProcessTimeoutMs));
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.exitCode(), 1);
    const QString errors = QString::fromLocal8Bit(server.readAllStandardError());
    QVERIFY2(errors.contains(complaint, Qt::CaseInsensitive), qPrintable(errors));
    QVERIFY(server.readAllStandardOutput().isEmpty());
}

void TestServerProcess::failsWhenThePortIsTaken()
{
    QTcpServer occupant;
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
    QCOMPARE(server.readAllStandardOutput().trimmed(),
             QByteArray("quelmir-server " QUELMIR_VERSION));
}

QTEST_GUILESS_MAIN(TestServerProcess)
#include "tst_serverprocess.moc"
