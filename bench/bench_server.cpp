// Latency of the chat server under a classroom's load: 200 clients on
// loopback, 50 public lines per second overall for 10 seconds. Prints the
// median and 99th percentile from one client's send to each receipt and to
// the last of the 200 receipts of a line.
//
// The server runs on its own thread with its own event loop, the clients on
// the main thread, so the clients' work does not delay the server's.

#include "chatserver.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int ClientCount = 200;
constexpr int LinesPerSecond = 50;
constexpr int SendSeconds = 10;
constexpr int LineCount = LinesPerSecond * SendSeconds;
constexpr int JoinTimeoutMs = 60000;
constexpr int DrainTimeoutMs = 15000;

// Lines are "^M[00:00:00] bench<n> - #<id>;" and padding: each goes out under
// its sender's own name, which the server checks.
constexpr QByteArrayView idMarker = " - #";

struct Line
{
    qint64 sentNs = -1;
    int receipts = 0;
    qint64 lastReceiptNs = -1;
};

struct Figures
{
    std::vector<qint64> deliveryNs; // send to each receipt
    std::vector<qint64> everyoneNs; // send to the last receipt of a line
    qint64 coalescedReads = 0;
};

double percentileMs(std::vector<qint64> values, double fraction)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const auto index = std::min(values.size() - 1, size_t(fraction * double(values.size())));
    return double(values[index]) / 1e6;
}

// Runs the event loop until done() or the deadline; false on the deadline.
template <typename Done> bool runUntil(Done done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || deadline.hasExpired())
            loop.quit();
    });
    check.start(10);
    if (!done())
        loop.exec();
    return done();
}

// Stops the server's thread on every way out of main().
class ServerThread
{
public:
    ServerThread() : m_server(new ChatServer)
    {
        m_server->moveToThread(&m_thread);
        m_thread.start();
    }
    ~ServerThread()
    {
        QMetaObject::invokeMethod(m_server, &QObject::deleteLater);
        m_thread.quit();
        m_thread.wait();
    }

    quint16 listen()
    {
        quint16 port = 0;
        QMetaObject::invokeMethod(
            m_server,
            [this, &port] {
                if (m_server->listen(QHostAddress(QHostAddress::LocalHost), 0))
                    port = m_server->serverPort();
            },
            Qt::BlockingQueuedConnection);
        return port;
    }

private:
    QThread m_thread;
    ChatServer *m_server;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);

    ServerThread serverThread;
    const quint16 port = serverThread.listen();
    if (port == 0) {
        std::fprintf(stderr, "bench_server: the server could not listen\n");
        return 1;
    }

    QElapsedTimer clock;
    clock.start();
    std::vector<Line> lines(LineCount);
    Figures figures;
    int fullyJoined = 0;

    std::vector<std::unique_ptr<QTcpSocket>> clients;
    clients.reserve(ClientCount);
    for (int i = 0; i < ClientCount; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QTcpSocket *client = socket.get();
        const QByteArray nick = "bench" + QByteArray::number(i);
        auto joined = std::make_shared<bool>(false);
        QObject::connect(client, &QTcpSocket::readyRead, client, [&, client, nick, joined] {
            const QByteArray read = client->readAll();
            const qint64 now = clock.nsecsElapsed();
            if (read.startsWith("^N")) {
                client->write("^N" + nick);
                return;
            }
            // The last user list in the read; the server's join lines may
            // stand before or after it in the same read.
            const qsizetype listAt = read.lastIndexOf("^U");
            if (listAt >= 0) {
                const qsizetype listEnd = read.indexOf("^M", listAt);
                const QByteArray lastList = read.mid(listAt, listEnd < 0 ? -1 : listEnd - listAt);
                if (!*joined && lastList.count(';') == ClientCount) {
                    *joined = true;
                    ++fullyJoined;
                }
                return;
            }
            // A read holding more than one line means the server's spacing failed.
            qsizetype found = 0;
            for (qsizetype at = read.indexOf(idMarker); at >= 0;
                 at = read.indexOf(idMarker, at + 1), ++found) {
                const qsizetype idStart = at + idMarker.size();
                const qsizetype idEnd = read.indexOf(';', idStart);
                bool ok = false;
                const int id = read.mid(idStart, idEnd - idStart).toInt(&ok);
                if (!ok || id < 0 || id >= LineCount || lines[id].sentNs < 0)
                    continue;
                Line &line = lines[size_t(id)];
                ++line.receipts;
                line.lastReceiptNs = now;
                figures.deliveryNs.push_back(now - line.sentNs);
            }
            if (found > 1)
                ++figures.coalescedReads;
        });
        QObject::connect(client, &QTcpSocket::connected, client,
                         [client] { client->setSocketOption(QAbstractSocket::LowDelayOption, 1); });
        client->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        clients.push_back(std::move(socket));
    }

    const qint64 joinStart = clock.nsecsElapsed();
    if (!runUntil([&] { return fullyJoined == ClientCount; }, JoinTimeoutMs)) {
        std::fprintf(stderr, "bench_server: only %d of %d clients joined in time\n", fullyJoined,
                     ClientCount);
        return 1;
    }
    std::printf("clients joined: %d in %.0f ms\n", ClientCount,
                double(clock.nsecsElapsed() - joinStart) / 1e6);

    // One line every 20 ms, each from the next client in turn; padded to the
    // size of an ordinary chat line.
    int sent = 0;
    QTimer sender;
    sender.setTimerType(Qt::PreciseTimer);
    sender.setInterval(1000 / LinesPerSecond);
    QObject::connect(&sender, &QTimer::timeout, &sender, [&] {
        const int from = sent % ClientCount;
        QByteArray text = "^M[00:00:00] bench" + QByteArray::number(from) + idMarker.toByteArray() +
                          QByteArray::number(sent) + ';';
        text.append(qMax(0, 60 - int(text.size())), 'x');
        lines[size_t(sent)].sentNs = clock.nsecsElapsed();
        QTcpSocket *client = clients[size_t(from)].get();
        client->write(text);
        client->flush();
        if (++sent == LineCount)
            sender.stop();
    });
    sender.start();
    const auto everyoneHasEverything = [&] {
        return sent == LineCount && std::all_of(lines.begin(), lines.end(), [](const Line &line) {
                   return line.receipts >= ClientCount;
               });
    };
    const bool complete = runUntil(everyoneHasEverything, SendSeconds * 1000 + DrainTimeoutMs);

    qint64 receipts = 0;
    for (const Line &line : lines) {
        receipts += line.receipts;
        if (line.receipts >= ClientCount)
            figures.everyoneNs.push_back(line.lastReceiptNs - line.sentNs);
    }

    std::printf("lines sent: %d at %d per second, receipts: %lld of %lld%s\n", sent, LinesPerSecond,
                static_cast<long long>(receipts),
                static_cast<long long>(qint64(LineCount) * ClientCount),
                complete ? "" : " (stopped at the deadline)");
    std::printf("reads holding more than one line: %lld\n",
                static_cast<long long>(figures.coalescedReads));
    std::printf("send to each receipt:     median %.2f ms, p99 %.2f ms\n",
                percentileMs(figures.deliveryNs, 0.5), percentileMs(figures.deliveryNs, 0.99));
    std::printf("send to last of %d receipts: median %.2f ms, p99 %.2f ms, max %.2f ms\n",
                ClientCount, percentileMs(figures.everyoneNs, 0.5),
                percentileMs(figures.everyoneNs, 0.99), percentileMs(figures.everyoneNs, 1.0));

    return complete ? 0 : 1;
}
