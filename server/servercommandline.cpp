/*
 * Declares the server's options, turns an argument list into checked settings and builds the help
 * and version texts. The constructor registers the options with the parser and fills the help with
 * the constants of the server's own classes. parse() then returns an Outcome: after Run the
 * accessors hold the settings, after Error errorText() holds the reason. Nothing is printed here
 * and the process is not ended, so the caller has to act on the Outcome. An option with a default
 * yields it as text, which passes through the same checks as a given value.
 */
#include "servercommandline.h"

#include "chatserver.h"
#include "messageassembler.h"
#include "quiettime.h"
#include "relayschedule.h"
#include "servicelist.h"

#include <QCoreApplication>
#include <QSysInfo>

using namespace Qt::StringLiterals;

// Numeric defaults are handed over as text because value() returns text; parsePort() and
// parseBounds() read them back. The nickname timeout is divided by 1000 to show seconds and
// multiplied by 1000 again in parseBounds(), so a default comes through unchanged if it is a whole
// number of seconds. --name has no default: parseName() asks isSet() instead.
ServerCommandLine::ServerCommandLine()
    : m_addressOption(QStringList{u"a"_s, u"address"_s},
                      u"Listen on <address> (default 127.0.0.1; 0.0.0.0 for every interface)."_s,
                      u"address"_s, u"127.0.0.1"_s),
      m_portOption(QStringList{u"p"_s, u"port"_s},
                   u"Listen on <port> (default 9999; 0 picks a free port and prints it)."_s,
                   u"port"_s, QString::number(DefaultPort)),
      m_helpOption(QStringList{u"h"_s, u"help"_s}, u"Show this help and exit."_s),
      m_versionOption(QStringList{u"v"_s, u"version"_s}, u"Show the version and exit."_s),
      m_quietOption(QStringList{u"q"_s, u"quiet"_s},
                    u"Log only warnings and errors (the log goes to stderr, one line per "
                    u"event)."_s),
      m_maxClientsOption(
          u"max-clients"_s,
          u"Serve at most <count> clients at once; the next one is told that the "
          u"server is full and disconnected (default %1)."_s.arg(ChatServer::DefaultMaxClients),
          u"count"_s, QString::number(ChatServer::DefaultMaxClients)),
      m_nickTimeoutOption(
          u"nick-timeout"_s,
          u"Disconnect a client that has not given its nickname within "
          u"<seconds> (default %1)."_s.arg(ChatServer::DefaultNickTimeout.count() / 1000),
          u"seconds"_s, QString::number(ChatServer::DefaultNickTimeout.count() / 1000)),
      m_nameOption(
          u"name"_s,
          u"Announce the server on the network as <text> (default: the host name). "
          u"Letters of code page 1251, at most %1 bytes in UTF-8."_s.arg(ServiceName::MaxBytes),
          u"text"_s),
      m_noAnnounceOption(u"no-announce"_s, u"Do not announce the server on the network."_s),
      m_historyOption(u"history"_s,
                      u"Keep the last <count> public lines for those who join later "
                      u"(default %1; 0 keeps none)."_s.arg(LineHistory::DefaultCount),
                      u"count"_s, QString::number(LineHistory::DefaultCount)),
      m_historyAgeOption(u"history-age"_s,
                         u"Forget kept lines, and when a name left, after <minutes> "
                         u"(default %1)."_s.arg(LineHistory::DefaultAge.count()),
                         u"minutes"_s, QString::number(LineHistory::DefaultAge.count()))
{
    // One arg() call fills all 18 places in a single pass, by position in the argument list and
    // not by order in the text: the last argument, OpenLineMinTurn, is %18, which stands before
    // %15. A new figure goes at the end of the list, or the numbers behind it shift. Sizes are
    // divided down to whole KiB, so a remainder does not show. The 25 ms and 20 ms of point 6 are
    // plain text and follow no constant.
    m_parser.setApplicationDescription(
        u"Quelmir chat server for the local network.\n"
        u"\n"
        u"Fixed bounds:\n"
        u"  a line is relayed as it arrives; one longer than %1 KiB is cut there;\n"
        u"  a client that leaves more than %2 KiB of output unread is disconnected;\n"
        u"  a client may send bursts of %3 lines and %4 KiB, then %5 lines and\n"
        u"  %6 KiB a second, and all clients together %7 KiB a second; lines\n"
        u"  beyond that are dropped and the sender is told how many;\n"
        u"  a line is complete at the sender's next line or %8 ms without data (after\n"
        u"  one in a single read under %9 bytes, twice the round trip, at least %10 ms);\n"
        u"  a rest that comes later goes as a line of its own.\n"
        u"\n"
        u"Timing promised to every reader:\n"
        u"  1. nothing ready (a complete line, a user list, a line on who came or\n"
        u"     went) waits more than %13 ms in all for lines still arriving, however\n"
        u"     many and however timed;\n"
        u"  2. a line whose bytes all arrive within %14 ms of its first comes as one\n"
        u"     message, whatever else is ready (a first read under %9 bytes with the\n"
        u"     header and some text is one whole write: complete at once);\n"
        u"  3. lines still arriving go on at the rate their bytes come: they take turns,\n"
        u"     one message each a turn, each turn a second shared among them but %18\n"
        u"     to %15 ms (shorter once %16 KiB a line of the others' waits), so a reader\n"
        u"     that reads everything is never dropped while senders keep their budgets;\n"
        u"  4. a line still arriving is cut only for something that goes at once, never\n"
        u"     twice with nothing between; its rest follows under its sender's header,\n"
        u"     only to its own recipients, every byte once and in order;\n"
        u"  5. a replay holds live lines back at most %17 ms;\n"
        u"  6. a nick reply in one write is answered within 25 ms, one cut by up to\n"
        u"     20 ms is taken whole.\n"
        u"\n"
        u"History: the public lines relayed, as they went out (never private lines\n"
        u"or the server's notices), at most --history of them, none older than\n"
        u"--history-age and %11 KiB in all, are kept in memory only: nothing is\n"
        u"written to disk and a restart forgets them. A client that joins gets them\n"
        u"right after its first user list, behind one line that says how many follow\n"
        u"and since when; one that comes back under a name that left (up to %12\n"
        u"names are remembered, as long as the lines) gets what was said since any\n"
        u"holder of that name left, so that a line may come twice but none is missed.\n"
        u"\n"
        u"At start the open-file limit is raised to its hard limit; when descriptors\n"
        u"run out, new connections wait until one is free.\n"
        u"\n"
        u"Listening on an address other than loopback (an interface's address,\n"
        u"0.0.0.0 or ::), the server announces itself on the local network as a\n"
        u"DNS-SD service of type _quelmir._tcp through the Avahi daemon on the\n"
        u"system bus, so that clients list it in their server field, and takes the\n"
        u"announcement back when it stops. Without a system bus or a daemon, or when\n"
        u"the name is taken (then it takes the daemon's alternative name), it logs\n"
        u"one line and serves as ever; a daemon that starts later gets the\n"
        u"announcement then. SIGHUP makes the announcement anew.\n"
        u"\n"
        u"The log goes to stderr, one line per event."_s.arg(
            QString::number(MessageAssembler::DefaultMaxMessageSize / 1024),
            QString::number(ChatServer::DefaultOutputLimit / 1024),
            QString::number(FloodGuard::Limits().burstMessages),
            QString::number(FloodGuard::Limits().burstBytes / 1024),
            QString::number(FloodGuard::Limits().messagesPerSecond),
            QString::number(FloodGuard::Limits().bytesPerSecond / 1024),
            QString::number(ChatServer::RelayLimits().bytesPerSecond / 1024),
            QString::number(ChatServer::DefaultQuietTime.count()),
            QString::number(QuietTime::ShortRead), QString::number(QuietTime::Minimum.count()),
            QString::number(LineHistory::DefaultBytes / 1024),
            QString::number(LineHistory::DefaultNames),
            QString::number(RelaySchedule::MaxWaitBehindOpenLine.count()),
            QString::number(RelaySchedule::WholeLineWindow.count()),
            QString::number(RelaySchedule::OpenLineTurn.count()),
            QString::number(RelaySchedule::OpenLineTurnBytes / 1024),
            QString::number(RelaySchedule::ReplayHold.count()),
            QString::number(RelaySchedule::OpenLineMinTurn.count())));
    // The help lists the options in the order in which they are added here, and the parser refuses
    // as unknown an option that was not added.
    m_parser.addOption(m_addressOption);
    m_parser.addOption(m_portOption);
    m_parser.addOption(m_maxClientsOption);
    m_parser.addOption(m_nickTimeoutOption);
    m_parser.addOption(m_nameOption);
    m_parser.addOption(m_noAnnounceOption);
    m_parser.addOption(m_historyOption);
    m_parser.addOption(m_historyAgeOption);
    m_parser.addOption(m_quietOption);
    m_parser.addOption(m_helpOption);
    m_parser.addOption(m_versionOption);
}

ServerCommandLine::Outcome ServerCommandLine::parse(const QStringList &arguments)
{
    // QCommandLineParser::parse() only reports a failure, where process() would print it and exit.
    // It fails on an unknown option or a missing value, and that comes before the help check:
    // --help beside an unknown option is an Error.
    if (!m_parser.parse(arguments)) {
        m_errorText = m_parser.errorText();
        return Outcome::Error;
    }
    // Help and version are decided before any value is checked, so "--help --port abc" still shows
    // the help. With both given, help wins.
    if (m_parser.isSet(m_helpOption))
        return Outcome::ShowHelp;
    if (m_parser.isSet(m_versionOption))
        return Outcome::ShowVersion;
    if (!m_parser.positionalArguments().isEmpty()) {
        m_errorText = u"Unexpected argument: %1"_s.arg(m_parser.positionalArguments().constFirst());
        return Outcome::Error;
    }
    m_quiet = m_parser.isSet(m_quietOption);
    // The chain stops at the first refused value, so errorText() is about that one, in the order
    // address, port, bounds, name. Values accepted before it are stored already, which is why the
    // settings count only after Run. An option given twice counts by its last value.
    if (!parseAddress(m_parser.value(m_addressOption)) ||
        !parsePort(m_parser.value(m_portOption)) || !parseBounds() || !parseName())
        return Outcome::Error;
    return Outcome::Run;
}

QString ServerCommandLine::versionText()
{
    // Name and version are read from QCoreApplication at the time of the call, so they have to be
    // set there first.
    return QCoreApplication::applicationName() + u" "_s + QCoreApplication::applicationVersion() +
           u"\n"
           u"Copyright (C) 2026 The Quelmir developers\n"
           u"License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
           u"This is free software: you are free to change and redistribute it.\n"
           u"There is NO WARRANTY, to the extent permitted by law."_s;
}

bool ServerCommandLine::parseAddress(const QString &text)
{
    // Literal addresses only, and "localhost": the server makes no name lookups.
    if (text == u"localhost"_s) {
        m_address = QHostAddress(QHostAddress::LocalHost);
        return true;
    }
    if (m_address.setAddress(text))
        return true;
    m_errorText = u"Invalid address \"%1\": give a numeric IPv4 or IPv6 address"_s.arg(text);
    return false;
}

bool ServerCommandLine::parsePort(const QString &text)
{
    bool ok = false;
    const uint port = text.toUInt(&ok);
    // The range is checked on the uint, before the cast, because quint16 would wrap: 65616 would
    // become port 80. Negative, empty or non-numeric text already fails in toUInt().
    if (ok && port <= 65535) {
        m_port = static_cast<quint16>(port);
        return true;
    }
    m_errorText = u"Invalid port \"%1\": give a number from 0 to 65535"_s.arg(text);
    return false;
}

bool ServerCommandLine::parseBounds()
{
    bool ok = false;
    const QString clients = m_parser.value(m_maxClientsOption);
    m_maxClients = clients.toInt(&ok);
    // toInt() also fails on a number too large for int, so 3000000000 is refused and not wrapped.
    if (!ok || m_maxClients < 1) {
        m_errorText =
            u"Invalid max-clients \"%1\": give a whole number of at least 1"_s.arg(clients);
        return false;
    }
    const QString timeout = m_parser.value(m_nickTimeoutOption);
    const double seconds = timeout.toDouble(&ok);
    if (!ok || !(seconds > 0) || seconds > 3600) {
        m_errorText =
            u"Invalid nick-timeout \"%1\": give seconds, more than 0 and at most 3600"_s.arg(
                timeout);
        return false;
    }
    // Fractions of a second are accepted: 2.5 becomes 2500 ms.
    m_nickTimeout = std::chrono::milliseconds(qRound64(seconds * 1000));
    const QString history = m_parser.value(m_historyOption);
    m_historyCount = history.toInt(&ok);
    // Zero passes here, unlike in the other bounds, since it means that no lines are kept.
    if (!ok || m_historyCount < 0 || m_historyCount > 100000) {
        m_errorText =
            u"Invalid history \"%1\": give a whole number from 0 to 100000"_s.arg(history);
        return false;
    }
    const QString age = m_parser.value(m_historyAgeOption);
    const int minutes = age.toInt(&ok);
    // The age is checked even when the history count is 0. The upper bound is 7 * 24 * 60 minutes.
    if (!ok || minutes < 1 || minutes > 10080) {
        m_errorText =
            u"Invalid history-age \"%1\": give whole minutes from 1 to 10080 (a week)"_s.arg(age);
        return false;
    }
    m_historyAge = std::chrono::minutes(minutes);
    return true;
}

bool ServerCommandLine::parseName()
{
    m_announce = !m_parser.isSet(m_noAnnounceOption);
    // The name is settled even with --no-announce, so a bad --name is an error there too. The host
    // name goes through fromHostName() and not through problem(), so it leads to no Error here.
    if (!m_parser.isSet(m_nameOption)) {
        m_serviceName = ServiceName::fromHostName(QSysInfo::machineHostName());
        return true;
    }
    const QString name = m_parser.value(m_nameOption);
    const QString problem = ServiceName::problem(name);
    if (!problem.isEmpty()) {
        // Both texts go into one arg() call. With two chained calls, a "%2" inside the name would
        // be replaced by the problem text.
        m_errorText = u"Invalid name \"%1\": %2"_s.arg(name, problem);
        return false;
    }
    m_serviceName = name;
    return true;
}
