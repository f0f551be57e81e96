// The relay's promises held together: the whole server on a clock the test
// drives, scripted clients over loopback in many shapes of load and many
// seeds, and every client's byte stream checked against every promise at
// once. A broken promise names its shape, its seed and the promise.
//
// QUELMIR_SIM_SEEDS sets how many seeds each shape runs (more for a deep
// run); QUELMIR_SIM_FIRST_SEED where they start.

#include "relaysim.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(RelaySim::Shape)

namespace {

int seedCount()
{
    bool ok = false;
    const int count = qEnvironmentVariableIntValue("QUELMIR_SIM_SEEDS", &ok);
    if (ok && count > 0)
        return count;
#if defined(__SANITIZE_ADDRESS__)
    return 1;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return 1;
#endif
#endif
    return 2;
}

quint32 firstSeed()
{
    bool ok = false;
    const int first = qEnvironmentVariableIntValue("QUELMIR_SIM_FIRST_SEED", &ok);
    return ok ? quint32(first) : 1;
}

} // namespace

class TestRelaySim : public QObject
{
    Q_OBJECT

private slots:
    void everyPromiseHolds_data();
    void everyPromiseHolds();
    void theCheckerSeesABrokenPromise();
    void aRestFollowsItsLineInTheReplay_data();
    void aRestFollowsItsLineInTheReplay();
    void everyPromiseHoldsOnTheFuzzCorpus_data();
    void everyPromiseHoldsOnTheFuzzCorpus();
};

void TestRelaySim::everyPromiseHolds_data()
{
    QTest::addColumn<RelaySim::Shape>("shape");

    const auto row = [](const char *name, RelaySim::Shape shape) { QTest::newRow(name) << shape; };
    RelaySim::Shape oneDripper;
    oneDripper.drippers = 1;
    row("one dripper", oneDripper);

    RelaySim::Shape inStep;
    inStep.drippers = 30;
    inStep.inStep = true;
    row("drips in step", inStep);

    RelaySim::Shape staggered = inStep;
    staggered.inStep = false;
    row("drips staggered", staggered);

    RelaySim::Shape large;
    large.drippers = 40;
    large.dripBytes = 512;
    large.duration = 6s;
    row("large drips", large);

    // The bench runs the full thousand.
    RelaySim::Shape crowd;
    crowd.drippers = 150;
    crowd.duration = 3s;
    row("many drippers", crowd);

    RelaySim::Shape honest;
    honest.honestLines = 24;
    honest.drippers = 2;
    row("honest lines in pieces", honest);

    RelaySim::Shape cutHeaders = honest;
    cutHeaders.cutHeaders = true;
    row("headers cut anywhere", cutHeaders);

    RelaySim::Shape nicks;
    nicks.cutNickReplies = true;
    nicks.comers = 12;
    row("nick replies whole and cut", nicks);

    // A line that grows by a byte every 50 ms while others come and go.
    RelaySim::Shape comings;
    comings.drippers = 1;
    comings.dripEvery = 50ms;
    comings.comers = 10;
    row("joins and leaves beside a growing line", comings);

    RelaySim::Shape replays;
    replays.history = 100;
    replays.honestLines = 12;
    replays.comers = 8;
    row("replays", replays);

    RelaySim::Shape neverRead;
    neverRead.neverReaders = 3;
    neverRead.drippers = 10;
    neverRead.honestLines = 12;
    row("readers that never read", neverRead);

    RelaySim::Shape everything;
    everything.drippers = 20;
    everything.honestLines = 16;
    everything.cutHeaders = true;
    everything.cutNickReplies = true;
    everything.comers = 8;
    everything.history = 50;
    everything.neverReaders = 2;
    row("all at once", everything);
}

void TestRelaySim::everyPromiseHolds()
{
    QFETCH(RelaySim::Shape, shape);

    QStringList broken;
    const quint32 first = firstSeed();
    for (quint32 seed = first; seed < first + quint32(seedCount()); ++seed) {
        const RelaySim::Report report = RelaySim::run(RelaySim::generate(shape, seed));
        QVERIFY2(report.messages > 0, "nothing reached anyone");
        for (const QString &promise : report.broken) {
            broken.append(u"seed %1: %2"_s.arg(seed).arg(promise));
            qWarning().noquote() << broken.last();
        }
    }
    QVERIFY2(broken.isEmpty(),
             qPrintable(u"%1 promises broken, listed above"_s.arg(broken.size())));
}

// A script whose own bytes break a promise, whatever the server does: a line
// written over 100 ms that its sender ends with a second header in the
// middle. The checker must name it.
void TestRelaySim::theCheckerSeesABrokenPromise()
{
    RelaySim::ScriptBuilder builder;
    const int alice = builder.addClient("alice");
    const int bob = builder.addClient("bob");
    builder.join(alice, 0ms);
    builder.join(bob, 3ms);
    // A client that writes its own header again inside its line: its
    // readers get the line as two messages, which the script claims as one.
    const int line = builder.line(alice, "first half", {{0, 1000ms}});
    builder.more(line, "^M[0:00:00] alice - second half", 1010ms);
    const RelaySim::Report report = RelaySim::run(builder.take());
    QVERIFY2(!report.broken.isEmpty(), "a line in two messages went unseen");
}

// A newcomer whose replay is long and ends in a line that is still growing
// (its sender drips on after a pause that completed it): the newcomer gets
// the line's start in the replay and what follows live, in that order and
// not as a second message beside it.
void TestRelaySim::aRestFollowsItsLineInTheReplay_data()
{
    QTest::addColumn<int>("linesBefore");
    QTest::addColumn<QList<int>>("dripsMs");

    QTest::newRow("a rest still arriving when the newcomer comes")
        << 40 << QList<int>{1400, 1800, 2200, 2600, 3000, 3400};
}

void TestRelaySim::aRestFollowsItsLineInTheReplay()
{
    QFETCH(int, linesBefore);
    QFETCH(QList<int>, dripsMs);

    RelaySim::ScriptBuilder builder;
    // Senders enough that the lines said before stay inside their budgets.
    std::vector<int> senders;
    for (int i = 0; i < 6; ++i) {
        senders.push_back(builder.addClient("s" + QByteArray::number(i)));
        builder.join(senders.back(), std::chrono::milliseconds(i * 3));
    }
    const int dripper = builder.addClient("dripper");
    const int carol = builder.addClient("carol");
    builder.setHistory(linesBefore + 10);
    builder.join(dripper, 20ms);
    for (int i = 0; i < linesBefore; ++i)
        builder.line(senders[size_t(i) % senders.size()], "said before " + QByteArray::number(i),
                     {{0, 100ms + i * 800ms / linesBefore}});
    const int line = builder.line(dripper, "abcdefgh", {{0, 1000ms}});
    for (qsizetype i = 0; i < dripsMs.size(); ++i)
        builder.more(line, QByteArray(1, char('p' + i)), std::chrono::milliseconds(dripsMs[i]));
    builder.join(carol, 1500ms);
    const RelaySim::Report report = RelaySim::run(builder.take());
    for (const QString &promise : report.broken)
        qWarning().noquote() << promise;
    QVERIFY2(report.broken.isEmpty(),
             qPrintable(u"%1 promises broken, listed above"_s.arg(report.broken.size())));
}

// What the fuzz target found, and the seeds it starts from, as scripts.
void TestRelaySim::everyPromiseHoldsOnTheFuzzCorpus_data()
{
    QTest::addColumn<QString>("path");

    const QDir corpus(QStringLiteral(QUELMIR_RELAYSIM_CORPUS));
    for (const QString &name : corpus.entryList(QDir::Files, QDir::Name))
        QTest::newRow(qPrintable(name)) << corpus.filePath(name);
}

void TestRelaySim::everyPromiseHoldsOnTheFuzzCorpus()
{
    QFETCH(QString, path);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const RelaySim::Report report = RelaySim::run(RelaySim::fromBytes(file.readAll()));
    for (const QString &promise : report.broken)
        qWarning().noquote() << promise;
    QVERIFY2(report.broken.isEmpty(),
             qPrintable(u"%1 promises broken, listed above"_s.arg(report.broken.size())));
}

QTEST_GUILESS_MAIN(TestRelaySim)
#include "tst_relaysim.moc"
