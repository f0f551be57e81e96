/*
 * Starts the chat server as a console program and runs it until a signal stops it. The command
 * line is parsed first, and help, version or a bad option ends the program before anything is
 * opened. Then the log, the announcer and the signal watcher are set up, the server is configured
 * and starts to listen, and only a listening server is announced. Events from all of them reach
 * the one log through connected lambdas.
 */
#include "chatserver.h"
#include "servercommandline.h"
#include "serverlog.h"
#include "serviceannouncer.h"
#include "signalwatcher.h"

#include <QCoreApplication>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace {

void printLine(FILE *stream, const QString &line)
{
    std::fputs(line.toLocal8Bit().append('\n').constData(), stream);
    // Flushed at once, because output to a pipe or file is buffered and a waiting reader would not
    // see the line while the server runs.
    std::fflush(stream);
}

QString endpointText(const QHostAddress &address, quint16 port)
{
    // The brackets keep an IPv6 address's own colons apart from the one before the port: ::1 with
    // port 4000 becomes [::1]:4000.
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? u"["_s + address.toString() + u"]"_s
                             : address.toString();
    return host + u":"_s + QString::number(port);
}

// Each client holds a descriptor: take all that the system grants.
void raiseOpenFileLimit(ServerLog &log)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    // Kept because the next line overwrites the soft limit, and both log lines name the old value.
    const rlim_t previous = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    // A process may raise its soft limit up to the hard one without privileges. A failure is only
    // logged, and the server goes on with the limit it had.
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        log.write(u"cannot raise the open-file limit from %1 to %2"_s.arg(
                      QString::number(previous), QString::number(limit.rlim_max)),
                  ChatServer::Severity::Warning);
        return;
    }
    log.write(u"open-file limit raised from %1 to %2"_s.arg(QString::number(previous),
                                                            QString::number(limit.rlim_max)));
}

} // namespace

int main(int argc, char *argv[])
{
    // Qt's own event dispatcher instead of GLib's: GLib's costs time in
    // proportion to the number of sockets each time one of them is switched
    // between waiting and not, which a crowd of clients does all the time.
    qputenv("QT_NO_GLIB", "1");
    // The event dispatcher is chosen during this construction, so the variable above has to be set
    // before it.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"quelmir-server"_s);
    QCoreApplication::setApplicationVersion(QStringLiteral(QUELMIR_VERSION));

    ServerCommandLine commandLine;
    switch (commandLine.parse(QCoreApplication::arguments())) {
    case ServerCommandLine::Outcome::ShowHelp:
        std::fputs(commandLine.helpText().toLocal8Bit().constData(), stdout);
        return 0;
    case ServerCommandLine::Outcome::ShowVersion:
        printLine(stdout, ServerCommandLine::versionText());
        return 0;
    case ServerCommandLine::Outcome::Error:
        printLine(stderr, u"quelmir-server: "_s + commandLine.errorText() +
                              u"\nTry 'quelmir-server --help'."_s);
        return 1;
    case ServerCommandLine::Outcome::Run:
        break;
    }

    // Declared before the objects whose handlers write to it by reference, so that it is destroyed
    // after them.
    ServerLog log;
    log.setQuiet(commandLine.quiet());

    // A peer that vanishes must not end the server through a write to it.
    std::signal(SIGPIPE, SIG_IGN);
    // Stands before the signal watcher for the same reason: the signal handler refers to it.
    ServiceAnnouncer announcer;
    QObject::connect(
        &announcer, &ServiceAnnouncer::logLine, &app, [&log](const QString &line, bool warning) {
            log.write(line, warning ? ChatServer::Severity::Warning : ChatServer::Severity::Info);
        });
    // SIGHUP is in the list because its default action would end the process, while here it only
    // renews the announcement.
    SignalWatcher signalWatcher({SIGINT, SIGTERM, SIGHUP});
    QObject::connect(&signalWatcher, &SignalWatcher::signalReceived, &app,
                     [&log, &announcer](int signalNumber) {
                         if (signalNumber == SIGHUP) {
                             log.write(u"SIGHUP: there is no configuration to reload; "
                                       u"announcing anew; still running"_s);
                             announcer.renew();
                             return;
                         }
                         log.write(u"Stopping on signal %1"_s.arg(signalNumber));
                         // Gone from the network before the port closes.
                         announcer.withdraw();
                         // Makes exec() return 0, so a stop by signal ends with a success status.
                         QCoreApplication::quit();
                     });

    raiseOpenFileLimit(log);

    ChatServer server;
    server.setMaxClients(commandLine.maxClients());
    server.setNickTimeout(commandLine.nickTimeout());
    LineHistory::Limits history;
    history.count = commandLine.historyCount();
    history.age = commandLine.historyAge();
    server.setHistoryLimits(history);
    // Connected before listen(), so that events from the first client on reach the log.
    QObject::connect(
        &server, &ChatServer::logLine, &app,
        [&log](const QString &line, ChatServer::Severity severity) { log.write(line, severity); });
    if (!server.listen(commandLine.address(), commandLine.port())) {
        printLine(stderr, u"quelmir-server: cannot listen on %1: %2"_s.arg(
                              endpointText(commandLine.address(), commandLine.port()),
                              server.errorString()));
        return 1;
    }
    // Asks the server, not the command line, for the endpoint: if port 0 was requested, the system
    // has picked the real one only now.
    printLine(stdout,
              u"Listening on "_s + endpointText(server.serverAddress(), server.serverPort()));
    if (commandLine.announce() && ServiceAnnouncer::isAnnounced(server.serverAddress()))
        announcer.announce(commandLine.serviceName(), server.serverAddress(), server.serverPort());
    return app.exec();
}
