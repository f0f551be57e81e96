#include "chatserver.h"
#include "servercommandline.h"
#include "signalwatcher.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTextStream>

#include <csignal>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

void printLine(FILE *stream, const QString &line)
{
    std::fputs(line.toLocal8Bit().append('\n').constData(), stream);
    std::fflush(stream);
}

QString endpointText(const QHostAddress &address, quint16 port)
{
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? u"["_s + address.toString() + u"]"_s
                             : address.toString();
    return host + u":"_s + QString::number(port);
}

} // namespace

int main(int argc, char *argv[])
{
    // Qt's own event dispatcher instead of GLib's: GLib's costs time in
    // proportion to the number of sockets each time one of them is switched
    // between waiting and not, which a crowd of clients does all the time.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"quelmir-server"_s);
    QCoreApplication::setApplicationVersion(QStringLiteral(QUELMIR_VERSION));

    ServerCommandLine commandLine;
    switch (commandLine.parse(QCoreApplication::arguments())) {
    case ServerCommandLine::Outcome::ShowHelp:
        std::fputs(commandLine.helpText().toLocal8Bit().constData(), stdout);
        return 0;
    case ServerCommandLine::Outcome::ShowVersion:
        printLine(stdout, QCoreApplication::applicationName() + u" "_s +
                              QCoreApplication::applicationVersion());
        return 0;
    case ServerCommandLine::Outcome::Error:
        printLine(stderr, u"quelmir-server: "_s + commandLine.errorText() +
                              u"\nTry 'quelmir-server --help'."_s);
        return 1;
    case ServerCommandLine::Outcome::Run:
        break;
    }

    SignalWatcher signalWatcher({SIGINT, SIGTERM});
    QObject::connect(&signalWatcher, &SignalWatcher::signalReceived, &app, [](int signalNumber) {
        printLine(stdout, u"Stopping on signal %1"_s.arg(signalNumber));
        QCoreApplication::quit();
    });

    ChatServer server;
    QObject::connect(&server, &ChatServer::logLine, &app, [](const QString &line) {
        printLine(stdout, QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + u" "_s + line);
    });
    if (!server.listen(commandLine.address(), commandLine.port())) {
        printLine(stderr, u"quelmir-server: cannot listen on %1: %2"_s.arg(
                              endpointText(commandLine.address(), commandLine.port()),
                              server.errorString()));
        return 1;
    }
    printLine(stdout,
              u"Listening on "_s + endpointText(server.serverAddress(), server.serverPort()));
    return app.exec();
}
