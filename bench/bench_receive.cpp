// Two measurements of the window's receive path.
//
// Default: feeds public and private wire texts one by one through the
// window's receive path into a real dialog log, and the same decoded lines
// through a bare QPlainTextEdit::appendPlainText, then prints time per line
// and the ratio.
//
// --flood [N ...]: a server thread pushes N public lines back to back over a
// real loopback socket into a real window (default 10,000, 100,000 and
// 1,000,000). Prints lines shown against lines sent, the time against putting
// the same text into a bare QPlainTextEdit in one call, the longest stall of
// the event loop while receiving, the log's memory per line against the bare
// widget's, and how the time per line grows with N.
#include "codepage.h"
#include "largeblocks.h"
#include "messageboxes.h"
#include "quelmirform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <QTimer>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int totalLines = 100000;
constexpr int checkpoint = 10000;

QList<QByteArray> makeWireTexts()
{
    QList<QByteArray> texts;
    texts.reserve(totalLines);
    const QByteArray body = CodePage::encode(u"Привет всем, как дела? Сегодня обсуждаем сборку"_s);
    for (int i = 0; i < totalLines; ++i) {
        const QByteArray n = QByteArray::number(i);
        if (i % 4 == 3)
            texts.append("^Powl;[14:05:07] fox - " + body + ' ' + n);
        else
            texts.append("^M[14:05:07] bee - " + body + ' ' + n);
    }
    return texts;
}

class SilentBoxes : public MessageBoxes
{
public:
    void showError(const QString &) override {}
    void showNotice(const QString &) override {}
};

struct Timing
{
    double firstNsPerLine = 0; // over the first `checkpoint` lines
    double lastNsPerLine = 0;  // over the last `checkpoint` lines
    double totalMs = 0;
};

template <typename Feed> Timing measure(Feed feed)
{
    Timing timing;
    QElapsedTimer total;
    QElapsedTimer window;
    total.start();
    window.start();
    for (int i = 0; i < totalLines; ++i) {
        feed(i);
        if (i + 1 == checkpoint) {
            timing.firstNsPerLine = double(window.nsecsElapsed()) / checkpoint;
        }
        if (i + 1 == totalLines - checkpoint)
            window.restart();
    }
    timing.lastNsPerLine = double(window.nsecsElapsed()) / checkpoint;
    timing.totalMs = total.nsecsElapsed() / 1e6;
    return timing;
}

// CPU time of the calling thread (the GUI thread), which other work on the
// machine does not inflate.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Bytes the allocator has handed out and not taken back.
qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd); // small blocks and mapped ones
}

// Gives the pages of freed memory back to the system before a measurement.
// Without it, whichever widget is measured second writes into pages that the
// first one faulted in and freed, and page faults are much of the cost of
// filling a log: measured first, the bare widget takes about half as long
// again as measured second.
void startFromFreshPages()
{
    malloc_trim(0);
}

// A server that takes one connection and writes `flood` to it as fast as the
// socket takes it, then waits for the client to close.
class FloodServer
{
public:
    explicit FloodServer(QByteArray flood) : m_flood(std::move(flood))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(m_listener, 1);
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~FloodServer()
    {
        m_thread.join();
        ::close(m_listener);
    }
    quint16 port() const { return m_port; }

private:
    void serve()
    {
        const int client = ::accept(m_listener, nullptr, nullptr);
        if (client < 0)
            return;
        for (qsizetype sent = 0; sent < m_flood.size();) {
            const ssize_t n =
                ::send(client, m_flood.constData() + sent, size_t(m_flood.size() - sent), 0);
            if (n <= 0)
                break;
            sent += n;
        }
        char byte;
        while (::recv(client, &byte, 1, 0) > 0) {
        }
        ::close(client);
    }

    QByteArray m_flood;
    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
};

struct FloodResult
{
    int sent = 0;
    int shown = 0;
    bool same = false;
    double oursMs = 0;
    double bareMs = 0;
    double oursCpuMs = 0;
    double bareCpuMs = 0;
    double longestStallMs = 0;
    double oursBytesPerLine = 0;
    double bareBytesPerLine = 0;
};

FloodResult runFlood(int lines)
{
    FloodResult result;
    result.sent = lines;
    QByteArray flood;
    QStringList expected;
    expected.reserve(lines);
    const QString body = u"Привет всем, как дела? Сегодня обсуждаем сборку"_s;
    const QByteArray encodedBody = CodePage::encode(body);
    for (int i = 0; i < lines; ++i) {
        const QByteArray n = QByteArray::number(i);
        flood += "^M[14:05:07] bee - " + encodedBody + ' ' + n;
        expected.append(u"[14:05:07] bee - "_s + body + u' ' + QString::fromLatin1(n));
    }

    SilentBoxes boxes;
    qint64 oursHeap = 0;
    {
        FloodServer server(flood);
        flood.clear();
        flood.squeeze();
        auto form = std::make_unique<TQuelmirForm>();
        form->setMessageBoxes(&boxes);
        form->show();
        form->PortEdit->setText(QString::number(server.port()));
        QCoreApplication::processEvents();
        startFromFreshPages();
        const qint64 heapBefore = heapInUse();
        const int baseline = form->DialogMemo->document()->blockCount();

        // A timer due every millisecond shows how long the loop was kept
        // from it.
        QElapsedTimer sinceTick;
        double longest = 0;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longest = qMax(longest, sinceTick.nsecsElapsed() / 1e6);
            sinceTick.restart();
        });

        QElapsedTimer clock;
        clock.start();
        const double cpuStart = threadCpuMs();
        sinceTick.start();
        ticker.start();
        form->ConnectButton->click();
        // Five status lines come first; then the flood.
        const int wanted = baseline + 4 + lines;
        while (form->DialogMemo->document()->blockCount() < wanted && clock.elapsed() < 600000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        result.oursMs = clock.nsecsElapsed() / 1e6;
        result.oursCpuMs = threadCpuMs() - cpuStart;
        ticker.stop();
        result.longestStallMs = longest;
        oursHeap = heapInUse() - heapBefore;

        QStringList shown = form->DialogMemo->toPlainText().split(u'\n');
        shown = shown.mid(shown.indexOf(u"Соединение установлено"_s) + 1);
        result.shown = int(shown.size());
        result.same = shown == expected;
        form->DisconnectButton->click();
    }
    result.oursBytesPerLine = double(oursHeap) / lines;

    // The same text into a bare widget of the same size in one call.
    const QString text = expected.join(u'\n');
    expected.clear();
    QPlainTextEdit bare;
    bare.resize(385, 217);
    bare.show();
    QCoreApplication::processEvents();
    startFromFreshPages();
    const qint64 heapBefore = heapInUse();
    QElapsedTimer clock;
    clock.start();
    const double cpuStart = threadCpuMs();
    bare.appendPlainText(text);
    QCoreApplication::processEvents();
    result.bareMs = clock.nsecsElapsed() / 1e6;
    result.bareCpuMs = threadCpuMs() - cpuStart;
    result.bareBytesPerLine = double(heapInUse() - heapBefore) / lines;
    return result;
}

int floodMode(const QList<int> &counts)
{
    bool ok = true;
    double firstNsPerLine = 0;
    double lastNsPerLine = 0;
    for (const int lines : counts) {
        const FloodResult r = runFlood(lines);
        const double nsPerLine = r.oursMs * 1e6 / lines;
        if (firstNsPerLine == 0)
            firstNsPerLine = nsPerLine;
        lastNsPerLine = nsPerLine;
        std::printf("flood of %d public lines over loopback\n", lines);
        std::printf("  lines shown/sent: %d/%d%s\n", r.shown, r.sent,
                    r.same ? " (identical, in order)" : " (DIFFERENT)");
        std::printf(
            "  time: ours %.0f ms, bare one-call insert %.0f ms, ratio %.2f (goal <= 1.3)\n",
            r.oursMs, r.bareMs, r.oursMs / r.bareMs);
        std::printf("  GUI thread CPU: ours %.0f ms, bare %.0f ms, ratio %.2f\n", r.oursCpuMs,
                    r.bareCpuMs, r.oursCpuMs / r.bareCpuMs);
        std::printf("  longest event-loop stall while receiving: %.1f ms (goal <= 100)\n",
                    r.longestStallMs);
        std::printf("  log memory per line: ours %.0f B, bare %.0f B, ratio %.2f (goal <= 1.1)\n",
                    r.oursBytesPerLine, r.bareBytesPerLine,
                    r.oursBytesPerLine / r.bareBytesPerLine);
        std::printf("  time per line: %.0f ns\n", nsPerLine);
        ok = ok && r.same;
    }
    if (counts.size() > 1)
        std::printf("time per line at %d lines over %d lines: %.2f (goal <= 1.1)\n",
                    counts.constLast(), counts.constFirst(), lastNsPerLine / firstNsPerLine);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    // The allocator set up as the program sets it up, for both widgets.
    mapLargeBlocks();
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() > 1 && arguments.at(1) == u"--flood"_s) {
        QList<int> counts;
        for (const QString &count : arguments.mid(2))
            counts.append(count.toInt());
        if (counts.isEmpty())
            counts = {10000, 100000, 1000000};
        return floodMode(counts);
    }
    const QList<QByteArray> wireTexts = makeWireTexts();

    TQuelmirForm form;
    SilentBoxes boxes;
    form.setMessageBoxes(&boxes);
    form.show();
    // A connect click takes the nickname that private lines are filtered by;
    // with no host it fails at once, without any network.
    form.HostEdit->clear();
    form.NickEdit->setText(u"owl"_s);
    form.ConnectButton->click();
    form.DialogMemo->clear();
    QCoreApplication::processEvents();

    const Timing ours = measure([&](int i) { form.handleWireText(wireTexts[i]); });
    const QString shown = form.DialogMemo->toPlainText();

    // The bare baseline gets exactly the lines the window showed.
    const QStringList lines = shown.split(u'\n');
    QPlainTextEdit bare;
    bare.resize(form.DialogMemo->size());
    bare.show();
    QCoreApplication::processEvents();
    const Timing baseline = measure([&](int i) { bare.appendPlainText(lines.at(i)); });

    std::printf("lines: %d (public 3/4, private 1/4)\n", totalLines);
    std::printf("ours:     %8.0f ns/line at %d lines, %8.0f ns/line at %d lines, total %.0f ms\n",
                ours.firstNsPerLine, checkpoint, ours.lastNsPerLine, totalLines, ours.totalMs);
    std::printf("bare:     %8.0f ns/line at %d lines, %8.0f ns/line at %d lines, total %.0f ms\n",
                baseline.firstNsPerLine, checkpoint, baseline.lastNsPerLine, totalLines,
                baseline.totalMs);
    std::printf("ratio ours/bare: %.2f overall (target <= 1.25)\n",
                ours.totalMs / baseline.totalMs);
    std::printf("growth of time per line, last/first: ours %.2f, bare %.2f\n",
                ours.lastNsPerLine / ours.firstNsPerLine,
                baseline.lastNsPerLine / baseline.firstNsPerLine);
    return lines.size() == totalLines ? 0 : 1;
}
