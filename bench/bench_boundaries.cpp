// Whole messages through an unframed stream: one client sends 1,000 public
// lines of random length (1 byte to 200 KB of code page 1251 text, some with
// "^M" and ";" inside) as fast as it can, with small socket buffers on every
// end, and two other clients check that each line reaches them exactly once,
// whole and in order. Prints messages sent, received and whole, the bytes and
// the time taken.
//
// The first receiver cuts its stream at complete headers (Wire::findHeader),
// joining everything between two of them; the second reads it with the chat
// client's own IncomingReader, as the window does, and takes a line it shows
// together with the text that later reads add to it as one message. The
// server runs on its own thread; its budgets and output limit are lifted,
// since the point is the splitting, not the flood guard.

#include "chatserver.h"
#include "incoming.h"
#include "wireprotocol.h"

#include "rununtil.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int MessageCount = 1000;
constexpr qsizetype MaxTextSize = 200 * 1024;
constexpr int BufferSize = 4096;
constexpr int TimeoutMs = 120000;
constexpr QByteArrayView senderNick = "fox";

QList<QByteArray> makeMessages()
{
    std::mt19937 random(1251);
    std::uniform_int_distribution<qsizetype> length(1, MaxTextSize);
    std::uniform_int_distribution<int> letter(0xC0, 0xFF + 8); // Cyrillic letters and blanks
    QList<QByteArray> messages;
    for (int i = 0; i < MessageCount; ++i) {
        QByteArray text(length(random), Qt::Uninitialized);
        for (char &c : text) {
            const int value = letter(random);
            c = value > 0xFF ? ' ' : char(value);
        }
        // Look-alike prefixes and separators inside the text.
        if (i % 3 == 0) {
            for (int k = 0; k < 3 && text.size() > 2; ++k)
                text.replace(random() % (text.size() - 1), 2, "^M");
        }
        if (i % 4 == 0)
            text[random() % text.size()] = ';';
        const QByteArray stamp = QByteArray::number(i / 3600 % 24) + ":" +
                                 QByteArray::number(i / 60 % 60) + ":" + QByteArray::number(i % 60);
        messages.append(Wire::buildPublic(stamp, senderNick, text));
    }
    return messages;
}

void setBuffers(int descriptor)
{
    const int size = BufferSize;
    ::setsockopt(descriptor, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

// A reader of the server's stream: cuts it at complete headers only.
class Receiver
{
public:
    void feed(QByteArrayView read)
    {
        const qsizetype oldSize = m_open.size();
        m_open.append(read);
        qsizetype start = 0;
        qsizetype from = qMax<qsizetype>(1, oldSize - Wire::MaxHeaderLength);
        for (;;) {
            const qsizetype header = Wire::findHeader(m_open, from);
            if (header < 0)
                break;
            const qsizetype undecided = Wire::findIncompleteHeader(m_open, from);
            if (undecided >= 0 && undecided < header)
                break;
            take(m_open.sliced(start, header - start));
            start = header;
            from = header + 1;
        }
        m_open.remove(0, start);
    }

    const QList<QByteArray> &messages() const { return m_messages; }
    qint64 bytes = 0;
    qint64 reads = 0;

private:
    void take(const QByteArray &message)
    {
        const Wire::Header header = Wire::matchHeader(message, 0);
        if (header.match == Wire::Header::Match::Complete &&
            QByteArrayView(message).sliced(header.senderStart,
                                           header.senderEnd - header.senderStart) == senderNick)
            m_messages.append(message);
    }

    QByteArray m_open;
    QList<QByteArray> m_messages;
};

// A reader of the server's stream as the chat client is: its lines, each with
// the text that later reads added to it, put back into the wire form.
class ClientReceiver
{
public:
    void feed(QByteArrayView read, bool moreWaiting)
    {
        for (const IncomingEffect &effect : m_reader.read(read, "elk", moreWaiting)) {
            if (effect.kind == IncomingEffect::Kind::AppendLine) {
                closeLine();
                m_line = "^M" + effect.bytes;
                m_lineOpen = true;
            } else if (effect.kind == IncomingEffect::Kind::ContinueLine) {
                m_line += effect.bytes;
            }
        }
    }

    // The lines of the sender, the last one too once a later line closed it.
    const QList<QByteArray> &messages() const { return m_messages; }
    qint64 bytes = 0;
    qint64 reads = 0;

private:
    void closeLine()
    {
        if (!m_lineOpen)
            return;
        const Wire::Header header = Wire::matchHeader(m_line, 0);
        if (header.match == Wire::Header::Match::Complete &&
            QByteArrayView(m_line).sliced(header.senderStart,
                                          header.senderEnd - header.senderStart) == senderNick)
            m_messages.append(m_line);
        m_lineOpen = false;
    }

    IncomingReader m_reader;
    QByteArray m_line;
    bool m_lineOpen = false;
    QList<QByteArray> m_messages;
};

// The server on its own thread, stopped on every way out of main().
class ServerThread
{
public:
    ServerThread() : m_server(new ChatServer)
    {
        m_server->setOutputLimit(qint64(1) << 32);
        m_server->setSendLimits({1e12, 1e12, 1e15, 1e15});
        m_server->setRelayLimits({1e15, 1e15});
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

    // Small system buffers on the server's end of every connection: set on
    // the listening socket, so that accepted ones start with them (shrinking
    // the buffers of an open connection stalls it in zero-window probes).
    void shrinkBuffers()
    {
        QMetaObject::invokeMethod(
            m_server,
            [this] {
                for (QTcpServer *listener : m_server->findChildren<QTcpServer *>())
                    setBuffers(int(listener->socketDescriptor()));
            },
            Qt::BlockingQueuedConnection);
    }

private:
    QThread m_thread;
    ChatServer *m_server;
};

// Connects with small system buffers, set before the handshake.
bool join(QTcpSocket &socket, quint16 port, const QByteArray &nick, const QByteArray &fullList)
{
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    setBuffers(descriptor);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        !socket.setSocketDescriptor(descriptor)) {
        ::close(descriptor);
        return false;
    }
    QByteArray seen;
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] {
        const QByteArray read = socket.readAll();
        if (read.startsWith("^N"))
            socket.write(Wire::buildNickReply(nick));
        seen += read;
    });
    const bool joined = runUntil([&] { return seen.endsWith(fullList); }, 20000);
    QObject::disconnect(&socket, &QTcpSocket::readyRead, nullptr, nullptr);
    return joined;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);

    ServerThread serverThread;
    const quint16 port = serverThread.listen();
    if (port == 0) {
        std::fprintf(stderr, "bench_boundaries: the server could not listen\n");
        return 1;
    }
    const QList<QByteArray> sent = makeMessages();
    qint64 sentBytes = 0;
    for (const QByteArray &message : sent)
        sentBytes += message.size();

    serverThread.shrinkBuffers();
    QTcpSocket sender;
    QTcpSocket readers[2];
    if (!join(sender, port, "fox", "^Ufox;") || !join(readers[0], port, "owl", "^Ufox;owl;") ||
        !join(readers[1], port, "elk", "^Ufox;owl;elk;")) {
        std::fprintf(stderr, "bench_boundaries: the clients could not join\n");
        return 1;
    }
    Receiver cutter;
    ClientReceiver client;
    QObject::connect(&readers[0], &QTcpSocket::readyRead, &readers[0], [&] {
        const QByteArray read = readers[0].readAll();
        ++cutter.reads;
        cutter.bytes += read.size();
        cutter.feed(read);
    });
    QObject::connect(&readers[1], &QTcpSocket::readyRead, &readers[1], [&] {
        const QByteArray read = readers[1].readAll();
        int waiting = 0;
        ::ioctl(int(readers[1].socketDescriptor()), FIONREAD, &waiting);
        ++client.reads;
        client.bytes += read.size();
        client.feed(read, waiting > 0);
    });
    const auto received = [&](int r) -> const QList<QByteArray> & {
        return r == 0 ? cutter.messages() : client.messages();
    };
    const auto receivedBytes = [&](int r) { return r == 0 ? cutter.bytes : client.bytes; };
    const auto receivedReads = [&](int r) { return r == 0 ? cutter.reads : client.reads; };
    // The sender echoes are not checked; drop them as they come.
    QObject::connect(&sender, &QTcpSocket::readyRead, &sender, [&] { sender.readAll(); });

    QElapsedTimer clock;
    clock.start();
    // As fast as it can: the next message as soon as Qt's buffer runs low.
    qsizetype next = 0;
    const auto writeMore = [&] {
        while (next < sent.size() && sender.bytesToWrite() < 64 * 1024)
            sender.write(sent[next++]);
        // A last line behind them all, whose header ends the 1,000th.
        if (next == sent.size()) {
            sender.write(Wire::buildPublic("0:00:00", "fox", "end"));
            ++next;
        }
    };
    QObject::connect(&sender, &QTcpSocket::bytesWritten, &sender, writeMore);
    writeMore();
    qint64 sendNs = 0;
    const bool done = runUntil(
        [&] {
            if (sendNs == 0 && next > sent.size() && sender.bytesToWrite() == 0)
                sendNs = clock.nsecsElapsed();
            return received(0).size() >= MessageCount && received(1).size() >= MessageCount;
        },
        TimeoutMs);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;

    std::printf("messages sent: %d (%lld bytes, %d with \"^M\" inside, %d with \";\")\n",
                MessageCount, static_cast<long long>(sentBytes), (MessageCount + 2) / 3,
                (MessageCount + 3) / 4);
    int granted = 0;
    socklen_t grantedSize = sizeof granted;
    ::getsockopt(int(sender.socketDescriptor()), SOL_SOCKET, SO_SNDBUF, &granted, &grantedSize);
    std::printf("socket buffers: %d bytes asked for on every end, %d granted\n", BufferSize,
                granted);
    std::printf("sender done after %.2f s\n", double(sendNs) / 1e9);
    bool allWhole = done;
    for (int r = 0; r < 2; ++r) {
        const QList<QByteArray> &got = received(r);
        int whole = 0;
        for (qsizetype i = 0; i < qMin(got.size(), sent.size()); ++i)
            whole += got[i] == sent[i] ? 1 : 0;
        allWhole = allWhole && whole == MessageCount && got.size() == MessageCount;
        std::printf("receiver %d (%s): %lld messages received, %d whole and in order, "
                    "%lld bytes in %lld reads\n",
                    r + 1, r == 0 ? "cut at headers" : "the client's reader",
                    static_cast<long long>(got.size()), whole,
                    static_cast<long long>(receivedBytes(r)),
                    static_cast<long long>(receivedReads(r)));
    }
    std::printf("time: %.2f s, %.1f MB/s to each receiver\n", seconds,
                double(sentBytes) / 1e6 / seconds);
    std::printf("%s\n", allWhole ? "every message arrived whole, once, in order"
                                 : "MESSAGES WERE LOST, SPLIT OR MERGED");
    return allWhole ? 0 : 1;
}
