/*
 * Drives ResolveQueue by hand, with no bus and no timer, to pin down how many resolves it lets out
 * at once and what follows when one is answered, refused or timed out. One test replays short
 * scripts of steps, then compares the order of sends, the count in flight and the window. The
 * other plays a bus with a limited allowance and checks that no service is left without an answer.
 * Both add keys, drain next(), and report back what became of the keys sent.
 */
#include "resolvequeue.h"

#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

ServiceKey key(int n)
{
    // Keys differ only in the name, so the test can read a service's number back from it.
    return {2, 0, u"s%1"_s.arg(n), u"local"_s};
}

// One step: services come (+n adds n more), the queue sends what it has room
// for (>), the oldest resolve out is answered (=), refused (!) or given up
// (t), or the service with that number goes (-n).
struct Step
{
    char kind;
    // How many to add for '+', or which service goes for '-'; '+' with 0 adds service 0 a second
    // time.
    int n = 0;
};

} // namespace

Q_DECLARE_METATYPE(QList<Step>)

class TestResolveQueue : public QObject
{
    Q_OBJECT

private slots:
    void sendsAndRetries_data();
    void sendsAndRetries();
    void everyServiceResolvedBehindABus_data();
    void everyServiceResolvedBehindABus();
};

void TestResolveQueue::sendsAndRetries_data()
{
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QString>("sent"); // every key sent, in order
    QTest::addColumn<int>("inFlight");
    QTest::addColumn<int>("window");

    constexpr int m = ResolveQueue::maxInFlight;
    const QString first = u"0-%1"_s.arg(m - 1); // the first window's worth
    QTest::newRow("a few: all at once") << QList<Step>{{'+', 3}, {'>'}} << u"0 1 2"_s << 3 << m;
    QTest::newRow("a crowd: a window's worth at once")
        << QList<Step>{{'+', m + 8}, {'>'}} << first << m << m;
    QTest::newRow("an answer lets one more go")
        << QList<Step>{{'+', m + 8}, {'>'}, {'='}, {'>'}} << u"0-%1"_s.arg(m) << m << m;
    QTest::newRow("refused: the window narrows to what the bus took")
        << QList<Step>{{'+', m + 8}, {'>'}, {'!'}, {'>'}} << first << m - 1 << m - 1;
    // The refusal of 0 leaves m - 1 out and a window of m - 1. The answer to 1 frees a place and
    // widens the window to m, which makes room for two: 0 first, then m.
    QTest::newRow("refused goes first again once an answer comes")
        << QList<Step>{{'+', m + 8}, {'>'}, {'!'}, {'='}, {'>'}} << first + u" 0 %1"_s.arg(m) << m
        << m;
    // The refusal leaves nothing in flight, yet the window stops at 1: at 0 the queue could never
    // send again.
    QTest::newRow("refused with nothing out: goes again alone")
        << QList<Step>{{'+', 2}, {'>'}, {'='}, {'!'}, {'>'}} << u"0 1 1"_s << 1 << 1;
    QTest::newRow("refused five times: goes again no more")
        << QList<Step>{{'+', 1}, {'>'}, {'!'}, {'>'}, {'!'}, {'>'}, {'!'},
                       {'>'},    {'!'}, {'>'}, {'!'}, {'>'}, {'!'}, {'>'}}
        << u"0 0 0 0 0 0"_s << 0 << 1;
    // The window is 2 after the refusal, as 1 and 2 are still out, then 3 and 4 after their
    // answers. Only 0 is left to send, so one is in flight.
    QTest::newRow("answers widen the window again")
        << QList<Step>{{'+', 3}, {'>'}, {'!'}, {'='}, {'='}, {'>'}} << u"0 1 2 0"_s << 1 << 4;
    // A time-out frees a place but, unlike a refusal, puts the service at the back: m and m + 1 go
    // before 0.
    QTest::newRow("timed out: goes again behind the others, the window kept")
        << QList<Step>{{'+', m + 2}, {'>'}, {'t'}, {'>'}, {'='}, {'>'}, {'='}, {'>'}}
        << first + u" %1 %2 0"_s.arg(m).arg(m + 1) << m << m;
    QTest::newRow("timed out six times: goes again no more")
        << QList<Step>{{'+', 1}, {'>'}, {'t'}, {'>'}, {'t'}, {'>'}, {'t'},
                       {'>'},    {'t'}, {'>'}, {'t'}, {'>'}, {'t'}, {'>'}}
        << u"0 0 0 0 0 0"_s << 0 << m;
    QTest::newRow("gone while waiting: not sent")
        << QList<Step>{{'+', m + 2}, {'-', m}, {'>'}, {'='}, {'>'}} << first + u" %1"_s.arg(m + 1)
        << m << m;
    QTest::newRow("gone while out: its answer still counts")
        << QList<Step>{{'+', m + 1}, {'>'}, {'-', 0}, {'='}, {'>'}} << u"0-%1"_s.arg(m) << m << m;
    QTest::newRow("added twice: sent once")
        << QList<Step>{{'+', 1}, {'>'}, {'+', 0}, {'>'}} << u"0"_s << 1 << m;
}

void TestResolveQueue::sendsAndRetries()
{
    QFETCH(QList<Step>, steps);
    QFETCH(QString, sent);
    QFETCH(int, inFlight);
    QFETCH(int, window);

    ResolveQueue queue;
    QList<ServiceKey> out; // in the order sent
    QStringList sentNames;
    int added = 0;
    for (const Step &step : steps) {
        switch (step.kind) {
        case '+':
            if (step.n == 0)
                queue.add(key(0)); // one already known
            for (int i = 0; i < step.n; ++i)
                queue.add(key(added++));
            break;
        case '-':
            // Only the queue forgets the service: its key stays in out, so a later '=' can still
            // answer a resolve whose service has gone.
            queue.remove(key(step.n));
            break;
        case '>':
            while (const auto next = queue.next()) {
                out.append(*next);
                sentNames.append(next->name.mid(1));
            }
            break;
        case '=':
            queue.answered(out.takeFirst());
            break;
        case '!':
            queue.refused(out.takeFirst());
            break;
        case 't':
            queue.timedOut(out.takeFirst());
            break;
        }
    }
    // "a-b" for a run of numbers.
    QStringList expected;
    // A lone number splits into one piece that is both first and last, so it yields just itself:
    // "0-3 0" becomes 0 1 2 3 0.
    for (const QString &part : sent.split(u' ')) {
        const QStringList ends = part.split(u'-');
        for (int i = ends.first().toInt(); i <= ends.last().toInt(); ++i)
            expected.append(QString::number(i));
    }
    QCOMPARE(sentNames, expected);
    QCOMPARE(queue.inFlight(), inFlight);
    QCOMPARE(queue.window(), window);
}

void TestResolveQueue::everyServiceResolvedBehindABus_data()
{
    QTest::addColumn<int>("services");
    QTest::addColumn<int>("busAllows"); // calls awaiting an answer, per connection
    QTest::addColumn<int>("othersOut"); // of them, held by other calls

    QTest::newRow("Debian's system bus") << 1007 << 128 << 0;
    QTest::newRow("a bus that allows fewer than the window") << 1007 << 8 << 0;
    QTest::newRow("others hold most of the allowance") << 1007 << 128 << 120;
    // 127 + 0 < 128 lets one call through and 127 + 1 does not, so services can only be resolved
    // one at a time.
    QTest::newRow("others hold all but one") << 300 << 128 << 127;
}

// A bus that refuses beyond its allowance and answers the oldest call
// first: every service gets its answer, none is dropped.
void TestResolveQueue::everyServiceResolvedBehindABus()
{
    QFETCH(int, services);
    QFETCH(int, busAllows);
    QFETCH(int, othersOut);

    ResolveQueue queue;
    for (int i = 0; i < services; ++i)
        queue.add(key(i));
    QList<ServiceKey> pending;  // taken by the bus
    QList<ServiceKey> refusals; // refused, the refusal not yet read
    QSet<QString> answered;
    int turns = 0;
    // Each turn handles one refusal or one answer; the cap ends the loop if the queue is refused
    // again and again without progress.
    while (answered.size() < services && ++turns < 100 * services) {
        while (const auto next = queue.next()) {
            if (othersOut + pending.size() < busAllows)
                pending.append(*next);
            else
                refusals.append(*next);
        }
        // Refusals come back at once, ahead of answers.
        if (!refusals.isEmpty()) {
            queue.refused(refusals.takeFirst());
            continue;
        }
        // With no refusal to read and no call pending, nothing could free the queue any more; a
        // service it had dropped would show up here.
        QVERIFY2(!pending.isEmpty(), "nothing out and nothing sent: stuck");
        const ServiceKey done = pending.takeFirst();
        answered.insert(done.name);
        queue.answered(done);
    }
    QCOMPARE(answered.size(), services);
    QCOMPARE(queue.waiting(), 0);
}

QTEST_APPLESS_MAIN(TestResolveQueue)
#include "tst_resolvequeue.moc"
