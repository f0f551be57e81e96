// Slow senders against everyone else: many clients each begin a line and then
// add to it a little at a time, far inside every budget, while a pair of
// clients chats in public and in private. Prints how long the pair's lines
// took, in windows of ten seconds, against the longest a line may wait for
// lines that are still arriving; whether any of them was lost; whether the
// pair, which reads everything, got every byte of the open lines; how many
// clients the server disconnected; and the server's memory over time.
//
//   bench_drip [--drippers N] [--interval MS] [--drip-bytes N] [--in-step]
//              [--seconds N] [--server PROGRAM]
//
// The shapes: staggered drips (the default), drips in step (--in-step: all at
// the same moment, each line begun with some text, as one script would do
// it), a single dripper (--drippers 1), large drips (--drip-bytes 512
// --drippers 50) and a thousand drippers (--drippers 1000).
//
// The server (the one built beside this program unless --server names
// another) runs as a child process on loopback.

#include "loopbackload.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// What the server promises: nothing waits longer than this for open lines.
constexpr double BoundMs = 100;

// The server's own resident memory: heap and stacks, no library pages.
qint64 residentAnonymous(qint64 pid)
{
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("RssAnon:"))
            return line.sliced(8).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return 0;
}

struct Client
{
    QTcpSocket socket;
    QByteArray nick;
    bool named = false;
};

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    raiseDescriptorLimit();

    QCommandLineParser parser;
    parser.setApplicationDescription(u"A pair's latency while many clients drip bytes."_s);
    parser.addHelpOption();
    const QCommandLineOption drippersOption(u"drippers"_s, u"Clients dripping."_s, u"n"_s,
                                            u"100"_s);
    const QCommandLineOption intervalOption(u"interval"_s, u"Milliseconds between drips."_s,
                                            u"ms"_s, u"400"_s);
    const QCommandLineOption secondsOption(u"seconds"_s, u"How long."_s, u"n"_s, u"60"_s);
    const QCommandLineOption serverOption(u"server"_s, u"The server program."_s, u"program"_s,
                                          QStringLiteral(QUELMIR_SERVER_EXECUTABLE));
    const QCommandLineOption bytesOption(u"drip-bytes"_s, u"Bytes in each drip."_s, u"n"_s, u"1"_s);
    const QCommandLineOption inStepOption(
        u"in-step"_s, u"Drip all at the same moment, each after a header and some text."_s);
    parser.addOptions(
        {drippersOption, intervalOption, secondsOption, serverOption, bytesOption, inStepOption});
    parser.process(app);
    const int drippers = qMax(0, parser.value(drippersOption).toInt());
    const int interval = qMax(1, parser.value(intervalOption).toInt());
    const int seconds = qMax(1, parser.value(secondsOption).toInt());
    const bool inStep = parser.isSet(inStepOption);
    // The drips are the only 'x' anywhere: the pair counts them as they come.
    const QByteArray dripBytes(qMax(1, parser.value(bytesOption).toInt()), 'x');

    const quint16 port = freePort();
    QProcess server;
    server.setStandardOutputFile(QProcess::nullDevice());
    server.setStandardErrorFile(QProcess::nullDevice());
    server.start(parser.value(serverOption),
                 {u"--address"_s, u"127.0.0.1"_s, u"--port"_s, QString::number(port),
                  u"--max-clients"_s, QString::number(drippers + 10), u"--quiet"_s});
    if (!server.waitForStarted(10000))
        return 1;
    QThread::msleep(300);

    std::vector<std::unique_ptr<Client>> clients;
    const auto join = [&](const QByteArray &nick) {
        auto client = std::make_unique<Client>();
        client->nick = nick;
        Client *raw = client.get();
        QObject::connect(&raw->socket, &QTcpSocket::readyRead, &raw->socket, [raw] {
            const QByteArray read = raw->socket.peek(2);
            if (!raw->named && read.startsWith("^N")) {
                raw->socket.readAll();
                raw->socket.write("^N" + raw->nick);
                raw->named = true;
            }
        });
        raw->socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        clients.push_back(std::move(client));
        return raw;
    };
    const qint64 memoryAtStart = residentAnonymous(server.processId());
    Client *alice = join("alice");
    Client *bob = join("bob");
    std::vector<Client *> drip;
    for (int i = 0; i < drippers; ++i)
        drip.push_back(join("d" + QByteArray::number(i)));

    // Everyone named and told of everyone.
    QElapsedTimer clock;
    clock.start();
    {
        QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired() &&
               !std::all_of(clients.begin(), clients.end(),
                            [](const auto &client) { return client->named; }))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QDeadlineTimer settle(1500);
        while (!settle.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    // The pair: sent times by sequence number, and latencies by window.
    std::map<int, qint64> sentAt;
    std::map<int, std::vector<qint64>> latencies; // by ten-second window
    std::map<int, qint64> memory;                 // the most in each window
    int received = 0;
    std::map<const Client *, qint64> dripsReceived;
    const auto listen = [&](Client *client) {
        QObject::disconnect(&client->socket, &QTcpSocket::readyRead, nullptr, nullptr);
        QObject::connect(&client->socket, &QTcpSocket::readyRead, &client->socket, [&, client] {
            const QByteArray read = client->socket.readAll();
            const qint64 now = clock.nsecsElapsed();
            dripsReceived[client] += read.count('x');
            for (qsizetype at = read.indexOf(" - #"); at >= 0; at = read.indexOf(" - #", at + 1)) {
                qsizetype end = at + 4;
                while (end < read.size() && read[end] >= '0' && read[end] <= '9')
                    ++end;
                const int seq = read.sliced(at + 4, end - at - 4).toInt();
                const auto sent = sentAt.find(seq);
                if (sent == sentAt.end())
                    continue;
                latencies[int(sent->second / 10'000'000'000LL)].push_back(now - sent->second);
                sentAt.erase(sent);
                ++received;
            }
        });
    };
    listen(alice);
    listen(bob);
    for (Client *client : drip) {
        QObject::disconnect(&client->socket, &QTcpSocket::readyRead, nullptr, nullptr);
        QObject::connect(&client->socket, &QTcpSocket::readyRead, &client->socket,
                         [client] { client->socket.readAll(); });
    }

    const qint64 memoryJoined = residentAnonymous(server.processId());
    const qint64 start = clock.nsecsElapsed();
    const qint64 end = start + qint64(seconds) * 1'000'000'000LL;
    // Each dripper begins its line, then sends a byte each interval, its
    // start spread over the interval.
    std::vector<qint64> nextDrip(drip.size());
    for (size_t i = 0; i < drip.size(); ++i) {
        drip[i]->socket.write("^M[1:2:3] " + drip[i]->nick + " - " +
                              (inStep ? QByteArray("some words") : QByteArray()));
        nextDrip[i] =
            start + (inStep ? 0 : qint64(interval) * 1'000'000 * qint64(i) / qint64(drip.size()));
    }
    qint64 dripsSent = 0;
    int seq = 0;
    qint64 nextLine = start;
    qint64 nextSample = start;
    while (clock.nsecsElapsed() < end) {
        const qint64 now = clock.nsecsElapsed();
        for (size_t i = 0; i < drip.size(); ++i) {
            if (now >= nextDrip[i]) {
                drip[i]->socket.write(dripBytes);
                dripsSent += dripBytes.size();
                nextDrip[i] += qint64(interval) * 1'000'000;
            }
        }
        if (now >= nextSample) {
            qint64 &most = memory[int((now - start) / 10'000'000'000LL)];
            most = std::max(most, residentAnonymous(server.processId()));
            nextSample += 1'000'000'000;
        }
        if (now >= nextLine) {
            ++seq;
            sentAt[seq] = now;
            // Public from alice, then private from bob to alice.
            if (seq % 2 == 1)
                alice->socket.write("^M[1:2:3] alice - #" + QByteArray::number(seq));
            else
                bob->socket.write("^Palice;[1:2:3] bob - #" + QByteArray::number(seq));
            nextLine += 250'000'000;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // The clients' own work must not take the server's core.
        QThread::usleep(500);
    }
    // The open lines end a quiet time after their last drip; then the pair
    // has every byte, unless something was lost.
    QDeadlineTimer drain(10000);
    while (
        (!sentAt.empty() || dripsReceived[alice] < dripsSent || dripsReceived[bob] < dripsSent) &&
        !drain.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const qint64 memoryAtEnd = residentAnonymous(server.processId());

    std::printf("%d clients dripping %lld byte(s) every %d ms%s for %d s; a pair's lines, public "
                "and private, every 250 ms\n",
                drippers, qlonglong(dripBytes.size()), interval, inStep ? " in step" : " staggered",
                seconds);
    std::vector<qint64> all;
    for (const auto &[window, values] : latencies) {
        std::printf("  %3d-%3d s: p50 %8.2f ms  p99 %8.2f ms  max %8.2f ms  (%zu lines)  server "
                    "memory %.1f MB\n",
                    window * 10, window * 10 + 10, percentileMs(values, 0.5),
                    percentileMs(values, 0.99), percentileMs(values, 1.0), values.size(),
                    // The last window may hold lines but no sample.
                    double(memory.count(window) ? memory[window] : memory.rbegin()->second) / 1e6);
        all.insert(all.end(), values.begin(), values.end());
    }
    std::printf("all: p50 %.2f ms  p99 %.2f ms  max %.2f ms  lost %zu of %d\n",
                percentileMs(all, 0.5), percentileMs(all, 0.99), percentileMs(all, 1.0),
                sentAt.size(), seq);
    std::printf("open lines' bytes: sent %lld, received by alice %lld, by bob %lld\n",
                qlonglong(dripsSent), qlonglong(dripsReceived[alice]),
                qlonglong(dripsReceived[bob]));
    const auto dropped = std::count_if(clients.begin(), clients.end(), [](const auto &client) {
        return client->socket.state() != QAbstractSocket::ConnectedState;
    });
    std::printf("clients disconnected: %lld of %zu (the pair: %s)\n", qlonglong(dropped),
                clients.size(),
                alice->socket.state() == QAbstractSocket::ConnectedState &&
                        bob->socket.state() == QAbstractSocket::ConnectedState
                    ? "connected"
                    : "DROPPED");
    std::printf("server memory: %.1f MB at start, %.1f MB once joined, %.1f MB at the end "
                "(end / joined %.2f)\n",
                double(memoryAtStart) / 1e6, double(memoryJoined) / 1e6, double(memoryAtEnd) / 1e6,
                memoryJoined > 0 ? double(memoryAtEnd) / double(memoryJoined) : 0.0);
    std::printf("p99 / bound %.2f  max / bound %.2f (bound %.0f ms)\n",
                percentileMs(all, 0.99) / BoundMs, percentileMs(all, 1.0) / BoundMs, BoundMs);
    server.terminate();
    server.waitForFinished(5000);
    return sentAt.empty() && dropped == 0 && dripsReceived[alice] == dripsSent ? 0 : 1;
}
