// The chat server under a crowd, side by side with ngIRCd.
//
// This program is the load generator; the server runs as a child process, so
// that the clients' work never delays the server's event loop and the
// server's CPU time and peak memory can be read from /proc. The clients join
// at the given rate; then, unless the line rate is 0, they send public lines
// at the given rate, each from the next client in turn, and every receipt at a
// client other than the sender is timed. With a line rate of 0 the figures are
// those of the join: from each client's connect to its seeing the list of all,
// and from its nick reply to its first list.
// With --while-joining the lines flow from the start, sent by the clients that
// have joined so far, while the rest join: a join is then timed from a
// client's connect to its first list, and a line counts at the clients that
// had joined when it was sent (what a newcomer gets of earlier lines, the
// server's replay, is not counted).
//
//   bench_server [--clients N] [--join-rate N] [--line-rate N] [--seconds N]
//                [--while-joining] [--history N] [--vs-ngircd] [--server PROGRAM]
//
// With --vs-ngircd the same load runs against ngIRCd (installed by
// bench/setup-ngircd.sh when missing, configured by bench/ngircd.conf: one
// channel holds the crowd, a PRIVMSG to it is a public line) and the figures
// are printed as ours over its.

#include "loopbackload.h"
#include "rununtil.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int JoinTimeoutMs = 60000;
constexpr int DrainTimeoutMs = 15000;
constexpr int LineSize = 60;
// A client that joined this long before a line has had whatever came with its join.
constexpr qint64 SettledNs = 2000000000;

struct Load
{
    int clients = 200;
    int joinRate = 1000; // clients connecting per second
    int lineRate = 50;   // public lines per second, 0 for a join only
    int seconds = 10;
    bool whileJoining = false;
    int history = -1; // --history for quelmir-server; -1 leaves its default
    QString server = QStringLiteral(QUELMIR_SERVER_EXECUTABLE);
};

enum class Protocol { Quelmir, Irc };

struct Figures
{
    QString server;
    std::vector<qint64> latencyNs; // per receipt, or per client's join
    std::vector<qint64> joinNs;    // per client's join, while lines flow
    std::vector<qint64> settledNs; // per receipt at a client joined 2 s before the line
    std::vector<qint64> answerNs;  // per client: its nick reply to its first list
    qint64 lost = 0;               // receipts, or clients without the full list
    qint64 expected = 0;
    double joinSeconds = 0; // first connect to the last client's full list
    int disconnected = 0;   // clients the server closed
    int fewestSeen = 0;     // the smallest crowd a client saw last
    int unconnected = 0;    // clients not connected at the end, closed ones included
    QString firstError;     // the first of their socket errors
    double receivedMb = 0;
    double cpuSeconds = 0;
    double peakRssMb = 0;
    double peakPrivateMb = 0; // sampled every 20 ms
    bool ok = false;
};

// The server under test, in a process of its own.
class ServerProcess
{
public:
    ~ServerProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    bool start(const QString &program, const QStringList &arguments, quint16 port)
    {
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(program, arguments);
        if (!m_process.waitForStarted(10000))
            return false;
        // Listening once a connection is taken.
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
            if (probe.waitForConnected(500)) {
                probe.abort();
                return true;
            }
            QThread::msleep(20);
        }
        return false;
    }

    // User and system time so far.
    double cpuSeconds() const
    {
        QFile stat(u"/proc/%1/stat"_s.arg(m_process.processId()));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray text = stat.readAll();
        // Fields after the command name, which is in parentheses: state is
        // the 3rd field, utime the 14th, stime the 15th.
        const QList<QByteArray> fields = text.sliced(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13)
            return 0;
        const double ticks = double(::sysconf(_SC_CLK_TCK));
        return (fields[11].toDouble() + fields[12].toDouble()) / ticks;
    }

    // The peak of all resident memory, the shared libraries' pages included.
    double peakRssMb() const { return statusMb("VmHWM:"); }
    // Resident memory of the process's own (heap, stacks): no library pages.
    double privateRssMb() const { return statusMb("RssAnon:"); }

private:
    double statusMb(QByteArrayView field) const
    {
        QFile status(u"/proc/%1/status"_s.arg(m_process.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith(field))
                return line.sliced(field.size()).trimmed().split(' ').first().toDouble() / 1024.0;
        }
        return 0;
    }

    QProcess m_process;
};

// One client of the crowd; speaks either protocol.
struct Client
{
    QTcpSocket socket;
    QByteArray nick;
    qint64 connectNs = -1;
    qint64 fullListNs = -1;
    qint64 joinedNs = -1;  // its first list
    qint64 repliedNs = -1; // its nick reply
    QByteArray pending;    // an unfinished user list, or IRC text without its line end
    int members = 0;       // IRC: the channel's members as this client knows them
    int seen = 0;          // the size of the crowd in the last list or count
    bool disconnected = false;
};

// Drives one crowd against one server and collects the figures.
class Crowd
{
public:
    Crowd(Protocol protocol, const Load &load) : m_protocol(protocol), m_load(load)
    {
        m_lines.resize(size_t(qMax(0, load.lineRate * load.seconds)));
        m_clock.start();
    }

    bool run(quint16 port, Figures &figures)
    {
        m_port = port;
        if (m_load.whileJoining)
            return runWhileJoining(figures);
        startJoining();
        const qint64 firstConnect = m_clock.nsecsElapsed();
        const bool joined =
            runUntil([this] { return m_fullyJoined == m_load.clients; },
                     m_load.clients * 1000 / qMax(1, m_load.joinRate) + JoinTimeoutMs);
        figures.fewestSeen = m_load.clients;
        for (const auto &client : m_clients) {
            figures.disconnected += client->disconnected ? 1 : 0;
            figures.fewestSeen = qMin(figures.fewestSeen, client->seen);
            if (client->socket.state() != QAbstractSocket::ConnectedState) {
                ++figures.unconnected;
                if (figures.firstError.isEmpty())
                    figures.firstError = client->socket.errorString();
            }
        }
        if (m_load.lineRate == 0) {
            qint64 last = 0;
            for (const auto &client : m_clients) {
                if (client->fullListNs < 0 || client->disconnected) {
                    ++figures.lost;
                    continue;
                }
                figures.latencyNs.push_back(client->fullListNs - client->connectNs);
                if (client->repliedNs >= 0)
                    figures.answerNs.push_back(client->joinedNs - client->repliedNs);
                last = qMax(last, client->fullListNs);
            }
            figures.expected = m_load.clients;
            figures.joinSeconds = double(last - firstConnect) / 1e9;
            figures.receivedMb = double(m_receivedBytes) / 1e6;
            figures.ok = joined;
            return true;
        }
        if (!joined) {
            std::fprintf(stderr, "bench_server: only %d of %d clients saw everyone in time\n",
                         m_fullyJoined, m_load.clients);
            return false;
        }
        figures.joinSeconds = double(m_clock.nsecsElapsed() - firstConnect) / 1e9;
        const qint64 receivedAtStart = m_receivedBytes;
        sendLines();
        const qint64 expectedEach = m_load.clients - 1;
        const bool complete = runUntil(
            [&] {
                return m_sent == int(m_lines.size()) &&
                       std::all_of(m_lines.begin(), m_lines.end(),
                                   [&](const Line &line) { return line.receipts >= expectedEach; });
            },
            m_load.seconds * 1000 + DrainTimeoutMs);
        figures.expected = qint64(m_lines.size()) * expectedEach;
        qint64 received = 0;
        for (const Line &line : m_lines)
            received += qMin<qint64>(line.receipts, expectedEach);
        figures.lost = figures.expected - received;
        figures.latencyNs = std::move(m_latencyNs);
        figures.receivedMb = double(m_receivedBytes - receivedAtStart) / 1e6;
        figures.ok = complete;
        return true;
    }

private:
    struct Line
    {
        qint64 sentNs = -1;
        int sender = -1;
        qint64 receipts = 0;
        qint64 expected = 0; // clients joined when it was sent, but its sender
    };

    bool runWhileJoining(Figures &figures)
    {
        startJoining();
        const qint64 firstConnect = m_clock.nsecsElapsed();
        sendLines();
        const bool complete = runUntil(
            [&] {
                return m_joined.size() == size_t(m_load.clients) && m_sent == int(m_lines.size()) &&
                       std::all_of(m_lines.begin(), m_lines.end(),
                                   [](const Line &line) { return line.receipts >= line.expected; });
            },
            m_load.clients * 1000 / qMax(1, m_load.joinRate) + m_load.seconds * 1000 +
                JoinTimeoutMs);
        qint64 last = 0;
        for (const auto &client : m_clients) {
            figures.disconnected += client->disconnected ? 1 : 0;
            if (client->joinedNs < 0) {
                ++figures.unconnected;
                continue;
            }
            figures.joinNs.push_back(client->joinedNs - client->connectNs);
            last = qMax(last, client->joinedNs);
        }
        figures.joinSeconds = double(last - firstConnect) / 1e9;
        for (const Line &line : m_lines) {
            figures.expected += line.expected;
            figures.lost += qMax<qint64>(0, line.expected - line.receipts);
        }
        figures.latencyNs = std::move(m_latencyNs);
        figures.settledNs = std::move(m_settledNs);
        figures.receivedMb = double(m_receivedBytes) / 1e6;
        figures.ok = complete;
        return true;
    }

    void startJoining()
    {
        m_clients.reserve(size_t(m_load.clients));
        // Every 10 ms the clients due by then.
        auto *pace = new QTimer(&m_context);
        pace->setTimerType(Qt::PreciseTimer);
        QObject::connect(pace, &QTimer::timeout, &m_context, [this, pace] {
            const qint64 due =
                qMin<qint64>(m_load.clients,
                             1 + m_clock.nsecsElapsed() * qint64(m_load.joinRate) / 1000000000LL);
            while (qint64(m_clients.size()) < due)
                addClient();
            if (int(m_clients.size()) == m_load.clients)
                pace->stop();
        });
        m_clock.restart();
        addClient();
        pace->start(10);
    }

    void addClient()
    {
        const int index = int(m_clients.size());
        auto client = std::make_unique<Client>();
        Client *c = client.get();
        c->nick = "b" + QByteArray::number(index);
        QObject::connect(&c->socket, &QTcpSocket::readyRead, &m_context,
                         [this, c, index] { onRead(*c, index); });
        QObject::connect(&c->socket, &QTcpSocket::connected, &m_context, [c, this] {
            c->socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
            if (m_protocol == Protocol::Irc)
                c->socket.write("NICK " + c->nick + "\r\nUSER " + c->nick + " 0 * :bench\r\n");
        });
        QObject::connect(&c->socket, &QTcpSocket::disconnected, &m_context,
                         [c] { c->disconnected = true; });
        c->connectNs = m_clock.nsecsElapsed();
        c->socket.connectToHost(QHostAddress(QHostAddress::LocalHost), m_port);
        m_clients.push_back(std::move(client));
    }

    void sendLines()
    {
        auto *sender = new QTimer(&m_context);
        sender->setTimerType(Qt::PreciseTimer);
        // Due lines go out on each tick; at 50 a second that is one a tick.
        const qint64 startNs = m_clock.nsecsElapsed();
        QObject::connect(sender, &QTimer::timeout, &m_context, [this, sender, startNs] {
            const qint64 due =
                qMin<qint64>(qint64(m_lines.size()), 1 + (m_clock.nsecsElapsed() - startNs) *
                                                             m_load.lineRate / 1000000000LL);
            // While they join, lines come from those who have.
            while (m_sent < due && (!m_load.whileJoining || m_joined.size() >= 2))
                sendLine(m_sent++);
            if (m_sent == int(m_lines.size()))
                sender->stop();
        });
        sender->start(qMax(1, qMin(20, 1000 / m_load.lineRate)));
    }

    void sendLine(int id)
    {
        const int from =
            m_load.whileJoining ? m_joined[size_t(id) % m_joined.size()] : id % m_load.clients;
        Client &client = *m_clients[size_t(from)];
        QByteArray text = "#" + QByteArray::number(id) + ';';
        QByteArray wire = m_protocol == Protocol::Quelmir
                              ? "^M[00:00:00] " + client.nick + " - " + text
                              : "PRIVMSG #bench :" + text;
        wire.append(qMax(0, LineSize - int(wire.size())), 'x');
        if (m_protocol == Protocol::Irc)
            wire += "\r\n";
        Line &line = m_lines[size_t(id)];
        line.sender = from;
        line.sentNs = m_clock.nsecsElapsed();
        line.expected = qint64(m_joined.size()) - 1;
        client.socket.write(wire);
        client.socket.flush();
    }

    void receipt(int receiver, QByteArrayView text, qint64 now)
    {
        // text starts with "#<id>;"
        const qsizetype end = text.indexOf(';');
        bool ok = false;
        const int id = end > 1 ? text.sliced(1, end - 1).toInt(&ok) : -1;
        if (!ok || id < 0 || id >= int(m_lines.size()))
            return;
        Line &line = m_lines[size_t(id)];
        if (line.sentNs < 0 || line.sender == receiver)
            return;
        // A line from before the receiver joined is not what is timed.
        const qint64 joined = m_clients[size_t(receiver)]->joinedNs;
        if (m_load.whileJoining && (joined < 0 || joined > line.sentNs))
            return;
        ++line.receipts;
        m_latencyNs.push_back(now - line.sentNs);
        if (m_load.whileJoining && line.sentNs - joined > SettledNs)
            m_settledNs.push_back(now - line.sentNs);
    }

    void sawEveryone(Client &client, qint64 now)
    {
        if (client.fullListNs >= 0)
            return;
        client.fullListNs = now;
        ++m_fullyJoined;
    }

    void onRead(Client &client, int index)
    {
        const QByteArray read = client.socket.readAll();
        const qint64 now = m_clock.nsecsElapsed();
        m_receivedBytes += read.size();
        if (m_protocol == Protocol::Irc)
            onIrcRead(client, index, read, now);
        else
            onQuelmirRead(client, index, read, now);
    }

    void onQuelmirRead(Client &client, int index, const QByteArray &read, qint64 now)
    {
        if (read.startsWith("^N")) {
            client.repliedNs = now;
            client.socket.write("^N" + client.nick);
            return;
        }
        // Every line in the read: a glued read still counts its lines.
        const auto receipts = [&](QByteArrayView lines) {
            for (qsizetype at = lines.indexOf(" - #"); at >= 0; at = lines.indexOf(" - #", at + 1))
                receipt(index, lines.sliced(at + 3), now);
        };
        // A client this busy may read the server's line on who joined and the
        // list behind it in one go; the list is the last thing in such a read.
        const qsizetype list = read.lastIndexOf("^U");
        if (list >= 0) {
            receipts(QByteArrayView(read).first(list));
            client.pending = read.sliced(list);
        } else if (!read.startsWith('^') && !client.pending.isEmpty()) {
            client.pending += read; // the rest of a long list
        } else {
            client.pending.clear();
            receipts(read);
            return;
        }
        client.seen = int(client.pending.count(';'));
        if (client.joinedNs < 0) {
            client.joinedNs = now;
            m_joined.push_back(index);
        }
        if (client.seen >= m_load.clients)
            sawEveryone(client, now);
    }

    void onIrcRead(Client &client, int index, const QByteArray &read, qint64 now)
    {
        client.pending += read;
        qsizetype start = 0;
        for (qsizetype end = client.pending.indexOf('\n'); end >= 0;
             end = client.pending.indexOf('\n', start)) {
            ircLine(client, index, QByteArrayView(client.pending).sliced(start, end - start), now);
            start = end + 1;
        }
        client.pending.remove(0, start);
        client.seen = client.members;
        if (client.members >= m_load.clients)
            sawEveryone(client, now);
    }

    void ircLine(Client &client, int index, QByteArrayView line, qint64 now)
    {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith("PING ")) {
            client.socket.write("PONG " + line.sliced(5).toByteArray() + "\r\n");
            return;
        }
        const qsizetype privmsg = line.indexOf(" PRIVMSG #bench :");
        if (privmsg >= 0) {
            receipt(index, line.sliced(privmsg + 17), now);
            return;
        }
        // ":server 001 nick :Welcome..."
        const qsizetype space = line.indexOf(' ');
        if (space < 0)
            return;
        const QByteArrayView command =
            line.sliced(space + 1).first(qMin<qsizetype>(6, line.size() - space - 1));
        if (command.startsWith("001 ")) {
            client.socket.write("JOIN #bench\r\n");
        } else if (command.startsWith("353 ")) {
            const qsizetype names = line.indexOf(" :", space);
            if (names >= 0)
                client.members += int(line.sliced(names + 2).trimmed().count(' ')) + 1;
        } else if (command.startsWith("JOIN ")) {
            // Our own join comes before the names, which include us.
            if (!line.startsWith(":" + client.nick + "!"))
                ++client.members;
        } else if (command.startsWith("PART ") || command.startsWith("QUIT ")) {
            --client.members;
        }
    }

    Protocol m_protocol;
    Load m_load;
    quint16 m_port = 0;
    QObject m_context;
    QElapsedTimer m_clock;
    std::vector<std::unique_ptr<Client>> m_clients;
    std::vector<Line> m_lines;
    std::vector<qint64> m_latencyNs;
    std::vector<qint64> m_settledNs;
    int m_fullyJoined = 0;
    std::vector<int> m_joined; // clients that have had a list, in that order
    int m_sent = 0;
    qint64 m_receivedBytes = 0;
};

std::optional<Figures> runAgainst(Protocol protocol, const Load &load)
{
    const quint16 port = freePort();
    QTemporaryDir dir;
    QString program;
    QStringList arguments;
    if (protocol == Protocol::Quelmir) {
        program = load.server;
        // Room for every client of the load, as ngircd's configuration gives.
        arguments = {u"--address"_s,        u"127.0.0.1"_s,     u"--port"_s,
                     QString::number(port), u"--max-clients"_s, QString::number(load.clients + 10),
                     u"--quiet"_s};
        if (load.history >= 0)
            arguments << u"--history"_s << QString::number(load.history);
    } else {
        program = QStandardPaths::findExecutable(u"ngircd"_s, {u"/usr/sbin"_s, u"/usr/bin"_s});
        QFile base(QStringLiteral(QUELMIR_BENCH_DIR "/ngircd.conf"));
        QFile config(dir.filePath(u"ngircd.conf"_s));
        if (!base.open(QIODevice::ReadOnly) || !config.open(QIODevice::WriteOnly))
            return std::nullopt;
        config.write(
            base.readAll().replace("Ports = 16667", "Ports = " + QByteArray::number(port)));
        config.close();
        arguments = {u"-n"_s, u"-f"_s, config.fileName()};
    }
    ServerProcess server;
    if (port == 0 || program.isEmpty() || !server.start(program, arguments, port)) {
        std::fprintf(stderr, "bench_server: could not start %s\n", qPrintable(program));
        return std::nullopt;
    }
    Figures figures;
    figures.server = protocol == Protocol::Quelmir ? u"quelmir-server"_s : u"ngircd"_s;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, &sampler, [&] {
        figures.peakPrivateMb = qMax(figures.peakPrivateMb, server.privateRssMb());
    });
    sampler.start(20);
    {
        Crowd crowd(protocol, load);
        if (!crowd.run(port, figures))
            return std::nullopt;
        figures.cpuSeconds = server.cpuSeconds();
        figures.peakRssMb = server.peakRssMb();
    }
    return figures;
}

void print(const Load &load, const Figures &f)
{
    const bool joinOnly = load.lineRate == 0;
    std::printf("%-15s %s p50 %8.2f ms  p99 %8.2f ms  max %8.2f ms  lost %lld of %lld  "
                "cpu %6.2f s  peak rss %6.1f MB (private %6.1f MB)  received %8.1f MB",
                qPrintable(f.server), joinOnly ? "join:" : "line:", percentileMs(f.latencyNs, 0.5),
                percentileMs(f.latencyNs, 0.99), percentileMs(f.latencyNs, 1.0),
                static_cast<long long>(f.lost), static_cast<long long>(f.expected), f.cpuSeconds,
                f.peakRssMb, f.peakPrivateMb, f.receivedMb);
    if (joinOnly)
        std::printf("  everyone saw everyone after %.2f s", f.joinSeconds);
    if (joinOnly && !f.answerNs.empty())
        std::printf("  nick reply to first list: p50 %.2f ms  p99 %.2f ms",
                    percentileMs(f.answerNs, 0.5), percentileMs(f.answerNs, 0.99));
    if (f.disconnected > 0 || !f.ok)
        std::printf("  closed by the server: %d, not connected: %d (%s), smallest crowd seen: %d",
                    f.disconnected, f.unconnected, qPrintable(f.firstError), f.fewestSeen);
    std::printf("%s\n", f.ok ? "" : "  (stopped at the deadline)");
    if (load.whileJoining)
        std::printf("%-15s join: p50 %8.2f ms  p99 %8.2f ms  max %8.2f ms  joined %zu of %d after "
                    "%.2f s\n",
                    qPrintable(f.server), percentileMs(f.joinNs, 0.5), percentileMs(f.joinNs, 0.99),
                    percentileMs(f.joinNs, 1.0), f.joinNs.size(), load.clients, f.joinSeconds);
    if (load.whileJoining)
        std::printf("%-15s line at clients joined 2 s before it: p50 %8.2f ms  p99 %8.2f ms\n",
                    qPrintable(f.server), percentileMs(f.settledNs, 0.5),
                    percentileMs(f.settledNs, 0.99));
}

double ratio(double ours, double theirs)
{
    return theirs > 0 ? ours / theirs : 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // Qt's own event dispatcher: GLib's would make thousands of clients the
    // bottleneck of the measurement (quelmir-server makes the same choice).
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    raiseDescriptorLimit();

    QCommandLineParser parser;
    parser.setApplicationDescription(u"Latency, losses, CPU and memory of the chat server "
                                     u"under a crowd on loopback."_s);
    parser.addHelpOption();
    const QCommandLineOption clientsOption(u"clients"_s, u"Clients in the crowd."_s, u"n"_s,
                                           u"200"_s);
    const QCommandLineOption joinRateOption(u"join-rate"_s, u"Clients joining per second."_s,
                                            u"n"_s, u"1000"_s);
    const QCommandLineOption lineRateOption(
        u"line-rate"_s, u"Public lines per second overall; 0 measures the join alone."_s, u"n"_s,
        u"50"_s);
    const QCommandLineOption secondsOption(u"seconds"_s, u"How long lines are sent."_s, u"n"_s,
                                           u"10"_s);
    const QCommandLineOption whileJoiningOption(
        u"while-joining"_s, u"Send the lines while the clients join, from those who have."_s);
    const QCommandLineOption historyOption(
        u"history"_s, u"Pass --history <n> to quelmir-server (lines kept for newcomers)."_s,
        u"n"_s);
    const QCommandLineOption ngircdOption(u"vs-ngircd"_s,
                                          u"Run the same load against ngIRCd and compare."_s);
    const QCommandLineOption serverOption(u"server"_s,
                                          u"The chat server program (another build, say)."_s,
                                          u"program"_s, QStringLiteral(QUELMIR_SERVER_EXECUTABLE));
    parser.addOptions({clientsOption, joinRateOption, lineRateOption, secondsOption,
                       whileJoiningOption, historyOption, ngircdOption, serverOption});
    parser.process(app);

    Load load;
    load.clients = qMax(2, parser.value(clientsOption).toInt());
    load.joinRate = qMax(1, parser.value(joinRateOption).toInt());
    load.lineRate = qMax(0, parser.value(lineRateOption).toInt());
    load.seconds = qMax(1, parser.value(secondsOption).toInt());
    load.whileJoining = parser.isSet(whileJoiningOption) && load.lineRate > 0;
    if (parser.isSet(historyOption))
        load.history = qMax(0, parser.value(historyOption).toInt());
    load.server = parser.value(serverOption);
    std::printf("%d clients joining at %d a second", load.clients, load.joinRate);
    if (load.lineRate > 0)
        std::printf(", %s %d public lines a second for %d s",
                    load.whileJoining ? "meanwhile" : "then", load.lineRate, load.seconds);
    std::printf("; latency at the receivers other than the sender\n");

    if (parser.isSet(ngircdOption) &&
        QStandardPaths::findExecutable(u"ngircd"_s, {u"/usr/sbin"_s, u"/usr/bin"_s}).isEmpty() &&
        QProcess::execute(u"bash"_s, {QStringLiteral(QUELMIR_BENCH_DIR "/setup-ngircd.sh")}) != 0) {
        std::fprintf(stderr, "bench_server: ngircd could not be installed\n");
        return 1;
    }

    const std::optional<Figures> ours = runAgainst(Protocol::Quelmir, load);
    if (!ours)
        return 1;
    print(load, *ours);
    if (!parser.isSet(ngircdOption))
        return ours->ok && ours->lost == 0 ? 0 : 1;

    const std::optional<Figures> theirs = runAgainst(Protocol::Irc, load);
    if (!theirs)
        return 1;
    print(load, *theirs);
    std::printf("quelmir-server / ngircd: p99 %.2f  cpu %.2f  peak rss %.2f (private %.2f)  "
                "lost %lld vs %lld\n",
                ratio(percentileMs(ours->latencyNs, 0.99), percentileMs(theirs->latencyNs, 0.99)),
                ratio(ours->cpuSeconds, theirs->cpuSeconds),
                ratio(ours->peakRssMb, theirs->peakRssMb),
                ratio(ours->peakPrivateMb, theirs->peakPrivateMb),
                static_cast<long long>(ours->lost), static_cast<long long>(theirs->lost));
    return ours->ok && ours->lost == 0 ? 0 : 1;
}
