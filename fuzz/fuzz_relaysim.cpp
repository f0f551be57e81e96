// Drives the relay simulation from arbitrary bytes: the input becomes a
// script of well-behaved clients (lines cut anywhere and paused, more text,
// lines in one write, private lines, comers who join and go, cut nick
// replies), the whole server runs it on the driven clock over loopback, and
// every promise the checker holds it to must hold. A broken promise is a
// finding: it is printed and the run aborts, so the input is kept.
//
// Input layout: RelaySim::fromBytes().

#include "relaysim.h"

#include <QByteArrayView>
#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_relaysim";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *const app = new QCoreApplication(argc, argv);
    Q_UNUSED(app);

    const RelaySim::Report report = RelaySim::run(
        RelaySim::fromBytes(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size))));
    if (report.broken.isEmpty())
        return 0;
    for (const QString &promise : report.broken)
        std::fprintf(stderr, "broken: %s\n", qPrintable(promise));
    std::abort();
}
