// Throughput of the protocol code on typical and on large reads. Prints the
// figures; it checks nothing.

#include "codepage.h"
#include "incoming.h"
#include "wireprotocol.h"
#include "wiretext.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <cstdio>
#include <functional>
#include <malloc.h>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 minimumRunNs = 500'000'000;

// Runs `work` in growing batches until the run lasts long enough; returns
// nanoseconds per call.
double nanosecondsPerCall(const std::function<qsizetype()> &work)
{
    qint64 calls = 1;
    volatile qsizetype sink = 0;
    for (;;) {
        QElapsedTimer timer;
        timer.start();
        for (qint64 i = 0; i < calls; ++i)
            sink = sink + work();
        const qint64 elapsed = timer.nsecsElapsed();
        if (elapsed >= minimumRunNs)
            return double(elapsed) / double(calls);
        calls *= 2;
    }
}

void report(const char *what, double nsPerCall)
{
    std::printf("%-52s %12.0f per second  (%9.3f us each)\n", what, 1e9 / nsPerCall,
                nsPerCall / 1000.0);
}

QByteArray privateMessageOf100Bytes()
{
    QByteArray wire = "^Powl;[14:05:07] fox - ";
    while (wire.size() < 100)
        wire += "hello ";
    wire.truncate(100);
    return wire;
}

QByteArray userListOf(int count)
{
    QByteArray wire = "^U";
    for (int i = 0; i < count; ++i)
        wire += "user" + QByteArray::number(i) + ';';
    return wire;
}

// The worst read for chained messages: every prefix starts a new message,
// and no ';' ends any of the lists, so a reader that searched the rest of the
// read for one at every list would take quadratic time.
QByteArray chainedRequestsAndLists(qsizetype size)
{
    QByteArray wire;
    while (wire.size() < size)
        wire += "^N^U";
    return wire;
}

} // namespace

int main()
{
    // Keep large blocks on the heap: otherwise glibc maps and unmaps the big
    // effect lists of the long reads at every call, and the page faults of
    // that (slow on virtual machines) drown the figures.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);

    const QByteArray privateWire = privateMessageOf100Bytes();
    report("parsePrivate, 100-byte private message",
           nanosecondsPerCall([&] { return Wire::parsePrivate(privateWire).textStart; }));
    report("interpretIncoming, same message, shown",
           nanosecondsPerCall([&] { return interpretIncoming(privateWire, "owl").size(); }));
    report("interpretIncoming, same message, not shown",
           nanosecondsPerCall([&] { return interpretIncoming(privateWire, "bee").size(); }));

    const QByteArray publicWire = "^M" + privateWire.sliced(6);
    report("interpretIncoming, public message",
           nanosecondsPerCall([&] { return interpretIncoming(publicWire, "owl").size(); }));
    report("CodePage::decode, 100 bytes",
           nanosecondsPerCall([&] { return CodePage::decode(privateWire).size(); }));

    // Typed text on its way out: the message line asks at every key, for the
    // whole line; a line with a character the code page lacks is taken one
    // user-perceived character at a time from there on.
    QString cyrillic;
    while (cyrillic.size() < 100)
        cyrillic += u"привет "_s;
    cyrillic.truncate(100);
    QString mixed;
    while (mixed.size() < 100)
        mixed += u"café 😀 ёж "_s;
    QString pastedPage;
    while (pastedPage.size() < 100'000)
        pastedPage += u"Привет всем, как дела? Сегодня обсуждаем сборку. "_s;
    report("CodePage::encode, 100 Cyrillic characters",
           nanosecondsPerCall([&] { return CodePage::encode(cyrillic).size(); }));
    report("toWireText, same text",
           nanosecondsPerCall([&] { return toWireText(cyrillic).bytes.size(); }));
    report("toWireText, 100 characters with é and emoji",
           nanosecondsPerCall([&] { return toWireText(mixed).bytes.size(); }));
    report("toWireText, 100,000 Cyrillic characters",
           nanosecondsPerCall([&] { return toWireText(pastedPage).bytes.size(); }));
    const QString pastedWithEmoji = u"😀"_s + pastedPage;
    report("toWireText, the same after an emoji",
           nanosecondsPerCall([&] { return toWireText(pastedWithEmoji).bytes.size(); }));

    const QByteArray userList = userListOf(10'000);
    const double listNs =
        nanosecondsPerCall([&] { return Wire::readUserList(userList).names.size(); });
    std::printf("(user list of 10,000 names: %lld bytes)\n", qlonglong(userList.size()));
    report("readUserList, 10,000 names", listNs);
    report("  names", listNs / 10'000);

    std::printf("\nLinear time on a read chaining \"^N^U\" messages:\n");
    double previousPerByte = 0;
    for (qsizetype size : {10'000, 100'000, 1'000'000}) {
        const QByteArray wire = chainedRequestsAndLists(size);
        const double perByte =
            nanosecondsPerCall([&] { return interpretIncoming(wire, "fox").size(); }) /
            double(wire.size());
        std::printf("  %8lld bytes: %7.2f ns per byte", qlonglong(wire.size()), perByte);
        if (previousPerByte > 0)
            std::printf("  (x%.2f of the size before)", perByte / previousPerByte);
        std::printf("\n");
        previousPerByte = perByte;
    }
    return 0;
}
