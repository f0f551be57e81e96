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
//
// --long-lines [SIZE ...]: one public line of SIZE bytes (default 256 KiB and
// 10 MiB) pushed over loopback into a real window: letters without a blank,
// words, and letters costly to lay out. Prints whether the log holds the line
// whole, the time and the longest turn of the event loop, and the time of
// putting the same text into a bare QPlainTextEdit of the same size in one
// call; then, for five lines of 256 KiB without a blank sent a second apart,
// how long each took to show and the longest turn.
#include "codepage.h"
#include "largeblocks.h"
#include "logblocks.h"
#include "longtext.h"
#include "messageboxes.h"
#include "quelmirform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>

#include <QTimer>

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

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

// How long the event loop was kept from a timer due every millisecond, at
// the longest, while it runs.
class StallWatch
{
public:
    StallWatch()
    {
        m_ticker.setInterval(1);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] {
            m_longestMs = qMax(m_longestMs, m_sinceTick.nsecsElapsed() / 1e6);
            m_sinceTick.restart();
        });
    }
    void start()
    {
        m_longestMs = 0;
        m_sinceTick.start();
        m_ticker.start();
    }
    double stop()
    {
        m_ticker.stop();
        return m_longestMs;
    }

private:
    QTimer m_ticker;
    QElapsedTimer m_sinceTick;
    double m_longestMs = 0;
};

// A server that takes one connection and writes `flood` to it as fast as the
// socket takes it, piece by piece with `gapMs` between them, then waits for
// the client to close.
class FloodServer
{
public:
    static constexpr int MaxPieces = 8;

    explicit FloodServer(QByteArray flood) : FloodServer(QList<QByteArray>{std::move(flood)}) {}
    FloodServer(QList<QByteArray> pieces, int gapMs = 0)
        : m_pieces(std::move(pieces)), m_gapMs(gapMs)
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
    // When the server began to write piece `i`, on the steady clock.
    std::chrono::steady_clock::time_point sentAt(int i) const
    {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(m_sentAt[i].load()));
    }

private:
    void serve()
    {
        const int client = ::accept(m_listener, nullptr, nullptr);
        if (client < 0)
            return;
        for (qsizetype i = 0; i < m_pieces.size(); ++i) {
            if (i > 0 && m_gapMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(m_gapMs));
            const QByteArray &piece = m_pieces[i];
            if (i < MaxPieces)
                m_sentAt[i] = std::chrono::steady_clock::now().time_since_epoch().count();
            for (qsizetype sent = 0; sent < piece.size();) {
                const ssize_t n =
                    ::send(client, piece.constData() + sent, size_t(piece.size() - sent), 0);
                if (n <= 0)
                    break;
                sent += n;
            }
        }
        char byte;
        while (::recv(client, &byte, 1, 0) > 0) {
        }
        ::close(client);
    }

    QList<QByteArray> m_pieces;
    int m_gapMs = 0;
    std::array<std::atomic<std::chrono::steady_clock::rep>, MaxPieces> m_sentAt{};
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
        FloodServer server(std::exchange(flood, {}));
        auto form = std::make_unique<TQuelmirForm>();
        form->setMessageBoxes(&boxes);
        form->show();
        form->PortEdit->setText(QString::number(server.port()));
        QCoreApplication::processEvents();
        startFromFreshPages();
        const qint64 heapBefore = heapInUse();
        const int baseline = form->DialogMemo->document()->blockCount();

        StallWatch stalls;
        QElapsedTimer clock;
        clock.start();
        const double cpuStart = threadCpuMs();
        stalls.start();
        form->ConnectButton->click();
        // Five status lines come first; then the flood.
        const int wanted = baseline + 4 + lines;
        while (form->DialogMemo->document()->blockCount() < wanted && clock.elapsed() < 600000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        result.oursMs = clock.nsecsElapsed() / 1e6;
        result.oursCpuMs = threadCpuMs() - cpuStart;
        result.longestStallMs = stalls.stop();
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

const char *kindName(LongText kind)
{
    switch (kind) {
    case LongText::Letters:
        return "without a blank";
    case LongText::Words:
        return "of words";
    case LongText::Costly:
        return "without a blank, costly to lay out";
    }
    return "";
}

QString sizeName(qsizetype size)
{
    return size % (1024 * 1024) == 0 ? u"%1 MiB"_s.arg(size / (1024 * 1024))
                                     : u"%1 KiB"_s.arg(size / 1024.0, 0, 'f', 0);
}

// The longest turn of the event loop: the one that took the most GUI thread
// CPU time, and the time it took by the clock. Nothing else (a key, a paint)
// is handled during a turn; a turn that waits for events takes next to no
// CPU time. A 1 ms timer does not show it: while reads keep coming, a due
// timer does not get a turn between every two of them, and it counts the
// reads since its last turn as one stall.
struct Turn
{
    double cpuMs = 0;
    double ms = 0;
};

// A window connected to a FloodServer, waiting to be measured.
struct MeasuredWindow
{
    explicit MeasuredWindow(const FloodServer &server) : form(std::make_unique<TQuelmirForm>())
    {
        form->setMessageBoxes(&boxes);
        form->show();
        form->PortEdit->setText(QString::number(server.port()));
        QCoreApplication::processEvents();
    }
    QTextDocument *log() const { return form->DialogMemo->document(); }
    // Runs the event loop a turn at a time until `done` or ten minutes have
    // passed, keeping the longest turn.
    template <typename Done> void runUntil(Done done)
    {
        QElapsedTimer deadline;
        deadline.start();
        while (!done() && deadline.elapsed() < 600000) {
            QElapsedTimer clock;
            clock.start();
            const double cpuStart = threadCpuMs();
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            const double cpuMs = threadCpuMs() - cpuStart;
            if (cpuMs > longest.cpuMs)
                longest = {cpuMs, clock.nsecsElapsed() / 1e6};
        }
    }

    SilentBoxes boxes;
    std::unique_ptr<TQuelmirForm> form;
    Turn longest;
};

struct Measure
{
    double ms = 0;
    double cpuMs = 0;
    Turn longest;
};

// The lines after "Соединение установлено", as a copy gives them.
QString shownAfterConnecting(QTextDocument *log)
{
    QTextCursor all(log);
    all.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    const QString text = LogBlocks::selectedText(all);
    const QString connected = u"Соединение установлено\n"_s;
    return text.sliced(text.indexOf(connected) + connected.size());
}

// The same text put into a bare QPlainTextEdit set up as the log is, in one
// call: one turn of the event loop.
Measure measureBare(const QPlainTextEdit &log, const QString &text, QTextOption::WrapMode wrap)
{
    QPlainTextEdit bare;
    bare.setFont(log.font());
    bare.setFrameShape(log.frameShape());
    bare.setStyleSheet(log.styleSheet());
    bare.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    bare.setWordWrapMode(wrap);
    bare.resize(log.size());
    bare.show();
    QCoreApplication::processEvents();
    if (bare.viewport()->width() != log.viewport()->width())
        std::printf("  (the bare widget is %d pixels wide, the log %d)\n", bare.viewport()->width(),
                    log.viewport()->width());
    startFromFreshPages();
    QElapsedTimer clock;
    clock.start();
    const double cpuStart = threadCpuMs();
    bare.appendPlainText(text);
    QCoreApplication::processEvents();
    Measure measure;
    measure.ms = clock.nsecsElapsed() / 1e6;
    measure.cpuMs = threadCpuMs() - cpuStart;
    measure.longest = {measure.cpuMs, measure.ms};
    return measure;
}

void printAgainst(const char *name, const Measure &ours, const Measure &bare)
{
    std::printf(
        "  against %s: time %.0f ms in one turn, ratio %.2f (goal <= 1.3); GUI thread CPU %.0f ms, "
        "ratio %.2f\n",
        name, bare.ms, ours.ms / bare.ms, bare.cpuMs, ours.cpuMs / bare.cpuMs);
}

bool runLongLine(qsizetype size, LongText kind)
{
    const QByteArray text = longText(size, kind);
    const QString line = u"[14:05:07] bee - "_s + CodePage::decode(text);
    const QString end = u"[14:05:08] bee - end"_s;
    std::printf("one line of %s %s\n", qPrintable(sizeName(size)), kindName(kind));

    Measure ours;
    bool whole = false;
    int blocks = 0;
    {
        FloodServer server("^M[14:05:07] bee - " + text + "^M[14:05:08] bee - end");
        MeasuredWindow window(server);
        startFromFreshPages();
        QElapsedTimer clock;
        clock.start();
        const double cpuStart = threadCpuMs();
        window.form->ConnectButton->click();
        window.runUntil([&] { return window.log()->lastBlock().text() == end; });
        ours.ms = clock.nsecsElapsed() / 1e6;
        ours.cpuMs = threadCpuMs() - cpuStart;
        ours.longest = window.longest;
        whole = shownAfterConnecting(window.log()) == line + u'\n' + end;
        blocks = window.log()->blockCount();
        std::printf("  ours: %s, %d blocks in the log; time %.0f ms, GUI thread CPU %.0f ms; "
                    "longest turn of the event loop %.1f ms of CPU, %.1f ms by the clock "
                    "(goal <= 100)\n",
                    whole ? "shown whole" : "NOT SHOWN WHOLE", blocks, ours.ms, ours.cpuMs,
                    ours.longest.cpuMs, ours.longest.ms);
        // The bare widgets are set up as the log is.
        if (size > 16 * 1024 * 1024) {
            std::printf("  (no bare widget at this size)\n");
            window.form->DisconnectButton->click();
            return whole;
        }
        const QPlainTextEdit &log = *window.form->DialogMemo;
        if (kind == LongText::Words) {
            printAgainst("a bare QPlainTextEdit", ours,
                         measureBare(log, line, QTextOption::WrapAtWordBoundaryOrAnywhere));
        } else {
            // Broken anywhere, a run without a blank wraps just as Qt wraps it
            // at word boundaries, at a cost that grows with its length alone.
            printAgainst("a bare QPlainTextEdit breaking anywhere", ours,
                         measureBare(log, line, QTextOption::WrapAnywhere));
            if (kind == LongText::Letters && size <= 256 * 1024)
                printAgainst("a bare QPlainTextEdit as set up by default", ours,
                             measureBare(log, line, QTextOption::WrapAtWordBoundaryOrAnywhere));
        }
        window.form->DisconnectButton->click();
    }
    return whole;
}

// Five lines of 256 KiB without a blank, a second apart: each must show
// before the next one is sent.
bool runFiveLines()
{
    constexpr int count = 5;
    const QByteArray text = longText(256 * 1024, LongText::Letters);
    QList<QByteArray> pieces;
    for (int i = 0; i < count; ++i)
        pieces.append("^M[14:05:0" + QByteArray::number(i) + "] bee - " + text + '#' +
                      QByteArray::number(i));
    std::printf("five lines of 256 KiB without a blank, a second apart\n");
    FloodServer server(pieces, 1000);
    MeasuredWindow window(server);
    window.form->ConnectButton->click();
    bool keptUp = true;
    for (int i = 0; i < count; ++i) {
        const QString tag = u"#"_s + QString::number(i);
        window.runUntil([&] { return window.log()->lastBlock().text().endsWith(tag); });
        const double ms = std::chrono::duration<double, std::milli>(
                              std::chrono::steady_clock::now() - server.sentAt(i))
                              .count();
        std::printf("  line %d shown whole %.0f ms after it was sent (goal < 1000)\n", i + 1, ms);
        keptUp = keptUp && ms < 1000;
    }
    std::printf("  longest turn of the event loop %.1f ms of CPU, %.1f ms by the clock "
                "(goal <= 100)\n",
                window.longest.cpuMs, window.longest.ms);
    window.form->DisconnectButton->click();
    return keptUp;
}

int longLineMode(QList<qsizetype> sizes)
{
    if (sizes.isEmpty())
        sizes = {256 * 1024, 10 * 1024 * 1024};
    bool ok = true;
    for (const qsizetype size : sizes) {
        for (const LongText kind : {LongText::Letters, LongText::Words, LongText::Costly})
            ok = runLongLine(size, kind) && ok;
    }
    ok = runFiveLines() && ok;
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
    if (arguments.size() > 1 && arguments.at(1) == u"--long-lines"_s) {
        QList<qsizetype> sizes;
        for (const QString &size : arguments.mid(2))
            sizes.append(size.toLongLong());
        return longLineMode(sizes);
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
