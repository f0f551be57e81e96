/*
 * Plays short scripts of events into a LineHistory and checks what a name is replayed when it
 * joins. Script turns a step into a relayed message, a leave or a join at a given minute, and the
 * history answers join() with one lead line followed by the lines themselves. The table test sets
 * its limits first, runs the steps, joins once more and compares lead and lines apart. Two smaller
 * tests check the Russian plural forms of the lead and that tighter limits shrink what is kept
 * already.
 */
#include "linehistory.h"
#include "servernotice.h"

#include <QTest>

using namespace Qt::StringLiterals;
using Clock = LineHistory::Clock;

namespace {

// These 18 bytes count in the byte bounds, so a line with a one-letter text takes 19. The clock in
// them is the same at every minute; the time in a lead comes from the minute of the step instead.
const QByteArray header = "^M[9:00:00] ann - ";

// One event of a row, "<minute> <what> <argument>":
//   say TEXT          a public line from ann
//   pieces A|B        a public line that went out in pieces
//   rest K TEXT       a late rest of the line of step K; it joins that line
//                     where nothing came between
//   alone TEXT        a late rest that went out as a line of its own
//   private TEXT      a private line from ann to bob
//   leave KEY         the name with this key leaves
//   join KEY          the name with this key joins (its replay is not looked at)
struct Script
{
    LineHistory history;
    // Indexed by K of a "rest" step, counting from 0. Steps that record nothing must still add an
    // entry, or K would point at the wrong line.
    QList<quint64> ids; // of each step's line, 0 for the rest
    // Raised before use, so the first id is 1 and 0 stays free to mean "no line".
    quint64 lastId = 0;

    // Minute 0 lies 1000 hours past the clock's epoch, so it differs from a default time point and
    // there is room to go back by an age bound.
    static Clock::time_point at(int minute)
    {
        return Clock::time_point(std::chrono::hours(1000)) + std::chrono::minutes(minute);
    }
    // Must run in step with at(): minute 0 is 09:00 on 12 March, and minute 900 is 15 hours later,
    // 00:00 on 13 March.
    static QDateTime localAt(int minute)
    {
        return QDateTime(QDate(2026, 3, 12), QTime(9, 0)).addSecs(qint64(minute) * 60);
    }

    // Plays the steps in the order given; the minutes are not sorted, so a row has to list them in
    // order of time.
    void run(const QStringList &steps)
    {
        for (const QString &step : steps) {
            const QStringList words = step.split(u' ');
            const int minute = words.at(0).toInt();
            const QString what = words.at(1);
            // Puts back the blanks that the split took out: "0 rest 0 , and more" gives the
            // argument "0 , and more".
            const QByteArray argument = words.mid(2).join(u' ').toUtf8();
            RelayedMessage message;
            message.id = ++lastId;
            message.complete = true;
            if (what == u"say"_s) {
                message.append(header + argument);
            } else if (what == u"pieces"_s) {
                const QList<QByteArray> pieces = argument.split('|');
                message.append(header + pieces.at(0));
                // Separate appends to one message, so the history gets a single id whose text is
                // in several parts.
                for (const QByteArray &piece : pieces.mid(1))
                    message.append(piece);
            } else if (what == u"rest"_s) {
                const qsizetype space = argument.indexOf(' ');
                // The id names the line to join. The header goes along as well, because the rest
                // needs one if it has to stand as a line of its own.
                message.continues = ids.at(argument.first(space).toInt());
                message.header = header;
                message.append(argument.sliced(space + 1));
            } else if (what == u"alone"_s) {
                // No line is named here, so header and text together make a new line, even where
                // the text itself looks like a prefix.
                message.header = header;
                message.append(argument);
            } else if (what == u"private"_s) {
                message.append("^Pbob;[9:00:00] ann - " + argument);
            } else if (what == u"leave"_s) {
                history.left(QString::fromUtf8(argument), at(minute));
                message.id = 0;
            } else if (what == u"join"_s) {
                // A join inside a script matters for what it does to the remembered leave, so its
                // result is dropped.
                history.join(QString::fromUtf8(argument), at(minute), localAt(minute), 1 << 20);
                message.id = 0;
            } else {
                // QFAIL returns from run() at once, so the steps behind an unknown one are not
                // played.
                QFAIL(qPrintable(u"unknown step: "_s + step));
            }
            // Leaves and joins have set the id to 0 and told the history already.
            if (message.id != 0)
                history.record(message, at(minute));
            ids.append(message.id);
        }
    }
};

} // namespace

class TestLineHistory : public QObject
{
    Q_OBJECT

private slots:
    void replay_data();
    void replay();
    void leadCountsInRussian_data();
    void leadCountsInRussian();
    void boundsApplyToWhatIsKept();
};

// The first four columns become the limits, the fifth is the byte budget of the final join. An
// empty "expected" stands for no replay at all, and its lead is then not looked at.
void TestLineHistory::replay_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("ageMinutes");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("names");
    QTest::addColumn<int>("maxBytes");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("joiner");
    QTest::addColumn<int>("at");
    QTest::addColumn<QList<QByteArray>>("expected");
    QTest::addColumn<QString>("lead");

    const LineHistory::Limits d;
    const int count = d.count;
    // A bare number that replay() reads as minutes again, so it holds as long as the age limit
    // counts in minutes.
    const int age = int(d.age.count());
    const int bytes = int(d.bytes);
    const int names = d.names;
    const int any = 1 << 20;
    const auto line = [](const QByteArray &text) { return header + text; };
    // The opening for a name with no remembered leave; the one below is for a name whose leave is
    // still known.
    const QString newcomer = u"Сказанное до вашего прихода: "_s;
    const QString returning = u"Сказанное, пока вас не было: "_s;

    QTest::newRow("nothing said") << count << age << bytes << names << any << QStringList{}
                                  << u"cat"_s << 5 << QList<QByteArray>{} << QString();
    // The lead gives the number of lines and the time of the oldest one, here minute 1, thus
    // 09:01.
    QTest::newRow("a newcomer gets every line, oldest first")
        << count << age << bytes << names << any << QStringList{u"1 say one"_s, u"2 say two"_s}
        << u"cat"_s << 3 << QList<QByteArray>{line("one"), line("two")}
        << newcomer + u"2 сообщения с 09:01."_s;
    QTest::newRow("private lines are not kept")
        << count << age << bytes << names << any
        << QStringList{u"0 say one"_s, u"0 private secret"_s, u"0 say two"_s} << u"cat"_s << 1
        << QList<QByteArray>{line("one"), line("two")} << newcomer + u"2 сообщения с 09:00."_s;
    QTest::newRow("a line in pieces is one line")
        << count << age << bytes << names << any << QStringList{u"0 pieces hel|l|o"_s} << u"cat"_s
        << 1 << QList<QByteArray>{line("hello")} << newcomer + u"1 сообщение с 09:00."_s;
    QTest::newRow("a late rest right behind its line joins it")
        << count << age << bytes << names << any
        << QStringList{u"0 say one"_s, u"0 rest 0 , and more"_s} << u"cat"_s << 1
        << QList<QByteArray>{line("one, and more")} << newcomer + u"1 сообщение с 09:00."_s;
    QTest::newRow("a late rest behind another line goes under its header")
        << count << age << bytes << names << any
        << QStringList{u"0 say one"_s, u"0 say two"_s, u"0 rest 0 more"_s} << u"cat"_s << 1
        << QList<QByteArray>{line("one"), line("two"), line("more")}
        << newcomer + u"3 сообщения с 09:00."_s;
    QTest::newRow("a rest that went alone is a line of its own")
        << count << age << bytes << names << any << QStringList{u"0 say one"_s, u"0 alone ^Mx"_s}
        << u"cat"_s << 1 << QList<QByteArray>{line("one"), line("^Mx")}
        << newcomer + u"2 сообщения с 09:00."_s;
    QTest::newRow("a name back gets only what it missed")
        << count << age << bytes << names << any
        << QStringList{u"0 say one"_s, u"1 leave cat"_s, u"2 say two"_s, u"3 say three"_s}
        << u"cat"_s << 4 << QList<QByteArray>{line("two"), line("three")}
        << returning + u"2 сообщения с 09:02."_s;
    // Nothing to replay means no lead either, not a lead that counts 0.
    QTest::newRow("a name back when nothing was said gets nothing")
        << count << age << bytes << names << any << QStringList{u"0 say one"_s, u"1 leave cat"_s}
        << u"cat"_s << 4 << QList<QByteArray>{} << QString();
    QTest::newRow("another name gets everything")
        << count << age << bytes << names << any
        << QStringList{u"0 say one"_s, u"1 leave cat"_s, u"2 say two"_s} << u"dog"_s << 4
        << QList<QByteArray>{line("one"), line("two")} << newcomer + u"2 сообщения с 09:00."_s;
    // Who came back at 3 may have been someone else: the first leave counts.
    QTest::newRow("the first leave counts")
        << count << age << bytes << names << any
        << QStringList{u"0 say one"_s,  u"1 leave cat"_s, u"2 say two"_s,
                       u"3 join cat"_s, u"4 leave cat"_s, u"5 say three"_s}
        << u"cat"_s << 6 << QList<QByteArray>{line("two"), line("three")}
        << returning + u"2 сообщения с 09:02."_s;
    // At 15 the bound reaches back to 5, so a and b are gone. The first leave is 14 minutes old,
    // the last one 6, and that keeps cat a returning name.
    QTest::newRow("the age bound counts from the last leave")
        << count << 10 << bytes << names << any
        << QStringList{u"0 say a"_s,    u"1 leave cat"_s, u"2 say b"_s,
                       u"3 join cat"_s, u"9 leave cat"_s, u"12 say c"_s}
        << u"cat"_s << 15 << QList<QByteArray>{line("c")} << returning + u"1 сообщение с 09:12."_s;
    // At 11 the leave is 11 minutes old and forgotten, while the line is 6 minutes old and stays.
    QTest::newRow("a name that came back is a newcomer once it is forgotten")
        << count << 10 << bytes << names << any << QStringList{u"0 leave cat"_s, u"5 say one"_s}
        << u"cat"_s << 11 << QList<QByteArray>{line("one")} << newcomer + u"1 сообщение с 09:05."_s;
    QTest::newRow("the count bound keeps the newest")
        << 2 << age << bytes << names << any
        << QStringList{u"0 say a"_s, u"0 say b"_s, u"0 say c"_s} << u"cat"_s << 1
        << QList<QByteArray>{line("b"), line("c")} << newcomer + u"2 сообщения с 09:00."_s;
    // The bound is 2 * 19 + 1 = 39 bytes: three lines take 57, and without a the other two take
    // 38.
    QTest::newRow("the byte bound drops the oldest")
        << count << age << int(2 * line("b").size() + 1) << names << any
        << QStringList{u"0 say a"_s, u"1 say b"_s, u"2 say c"_s} << u"cat"_s << 3
        << QList<QByteArray>{line("b"), line("c")} << newcomer + u"2 сообщения с 09:01."_s;
    // The bound is 22 bytes and the second line takes 18 + 6 = 24. Line a would fit with its 19,
    // yet the replay is empty: the long line leaves nothing older behind either.
    QTest::newRow("a line over the byte bound is not kept")
        << count << age << int(line("a").size() + 3) << names << any
        << QStringList{u"0 say a"_s, u"0 say longer"_s} << u"cat"_s << 1 << QList<QByteArray>{}
        << QString();
    // Here all three lines are kept and the budget of the join, 38 bytes, does the cutting. Two
    // lines fill it exactly, so an exact fit passes and the lead is not counted in it.
    QTest::newRow("a replay is the newest lines that fit")
        << count << age << bytes << names << int(2 * line("b").size())
        << QStringList{u"0 say a"_s, u"1 say b"_s, u"2 say c"_s} << u"cat"_s << 3
        << QList<QByteArray>{line("b"), line("c")} << newcomer + u"2 сообщения с 09:01."_s;
    QTest::newRow("the age bound drops the old")
        << count << 10 << bytes << names << any << QStringList{u"0 say a"_s, u"5 say b"_s}
        << u"cat"_s << 12 << QList<QByteArray>{line("b")} << newcomer + u"1 сообщение с 09:05."_s;
    QTest::newRow("a line as old as the bound is kept")
        << count << 10 << bytes << names << any << QStringList{u"0 say a"_s} << u"cat"_s << 10
        << QList<QByteArray>{line("a")} << newcomer + u"1 сообщение с 09:00."_s;
    // At 12 both a and the leave at 1 are past the bound, so cat is greeted as a newcomer.
    QTest::newRow("a leave older than the age bound is forgotten")
        << count << 10 << bytes << names << any
        << QStringList{u"0 say a"_s, u"1 leave cat"_s, u"5 say b"_s} << u"cat"_s << 12
        << QList<QByteArray>{line("b")} << newcomer + u"1 сообщение с 09:05."_s;
    // The leave of dog pushes out that of cat, so cat gets a too, which it had seen.
    QTest::newRow("the names bound forgets the oldest leave")
        << count << age << bytes << 1 << any
        << QStringList{u"0 say a"_s, u"1 leave cat"_s, u"2 leave dog"_s, u"3 say b"_s} << u"cat"_s
        << 4 << QList<QByteArray>{line("a"), line("b")} << newcomer + u"2 сообщения с 09:00."_s;
    QTest::newRow("the names bound keeps the newest leave")
        << count << age << bytes << 1 << any
        << QStringList{u"0 say a"_s, u"1 leave cat"_s, u"2 leave dog"_s, u"3 say b"_s} << u"dog"_s
        << 4 << QList<QByteArray>{line("b")} << returning + u"1 сообщение с 09:03."_s;
    QTest::newRow("count 0 keeps nothing")
        << 0 << age << bytes << names << any
        << QStringList{u"0 say a"_s, u"1 leave cat"_s, u"2 say b"_s} << u"cat"_s << 3
        << QList<QByteArray>{} << QString();
    QTest::newRow("since another day")
        << count << 2000 << bytes << names << any << QStringList{u"0 say a"_s} << u"cat"_s << 900
        << QList<QByteArray>{line("a")} << newcomer + u"1 сообщение с 12.03.2026 09:00."_s;
}

void TestLineHistory::replay()
{
    QFETCH(int, count);
    QFETCH(int, ageMinutes);
    QFETCH(int, bytes);
    QFETCH(int, names);
    QFETCH(int, maxBytes);
    QFETCH(QStringList, steps);
    QFETCH(QString, joiner);
    QFETCH(int, at);
    QFETCH(QList<QByteArray>, expected);
    QFETCH(QString, lead);

    Script script;
    // Set before the steps run, so the bounds also act while lines are being recorded.
    script.history.setLimits({count, std::chrono::minutes(ageMinutes), bytes, names});
    script.run(steps);
    const QList<QByteArray> replay =
        script.history.join(joiner, Script::at(at), Script::localAt(at), maxBytes);
    if (expected.isEmpty()) {
        QCOMPARE(replay, QList<QByteArray>{});
    } else {
        // Compared before the lead on purpose: for an empty replay mid(1) is empty too, the
        // comparison fails and returns, and first() is not called on an empty list.
        QCOMPARE(replay.mid(1), expected);
        // The notice is stamped with the time of the join, not with that of the oldest line.
        QCOMPARE(replay.first(), ServerNotice::line(lead, Script::localAt(at).time()));
    }
}

// The form follows the last digit, as in 21 and 101, except for 11 to 14, which take the form of
// 5. So 111 goes with 11 and not with 101.
void TestLineHistory::leadCountsInRussian_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("words");
    QTest::newRow("1") << 1 << u"1 сообщение"_s;
    QTest::newRow("2") << 2 << u"2 сообщения"_s;
    QTest::newRow("4") << 4 << u"4 сообщения"_s;
    QTest::newRow("5") << 5 << u"5 сообщений"_s;
    QTest::newRow("11") << 11 << u"11 сообщений"_s;
    QTest::newRow("12") << 12 << u"12 сообщений"_s;
    QTest::newRow("14") << 14 << u"14 сообщений"_s;
    QTest::newRow("21") << 21 << u"21 сообщение"_s;
    QTest::newRow("22") << 22 << u"22 сообщения"_s;
    QTest::newRow("50") << 50 << u"50 сообщений"_s;
    QTest::newRow("101") << 101 << u"101 сообщение"_s;
    QTest::newRow("111") << 111 << u"111 сообщений"_s;
}

void TestLineHistory::leadCountsInRussian()
{
    QFETCH(int, count);
    QFETCH(QString, words);
    // One minute before 14:05 on the same day gives "14:04" without a date.
    const QDateTime now(QDate(2026, 3, 12), QTime(14, 5));
    QCOMPARE(LineHistory::leadText(count, now.addSecs(-60), now, false),
             u"Сказанное до вашего прихода: "_s + words + u" с 14:04."_s);
}

void TestLineHistory::boundsApplyToWhatIsKept()
{
    // Tighter bounds set later apply to the lines and names kept already.
    Script script;
    script.run({u"0 say a"_s, u"0 say b"_s, u"0 say c"_s, u"0 leave cat"_s, u"0 leave dog"_s});
    QCOMPARE(script.history.lineCount(), 3);
    QCOMPARE(script.history.rememberedNames(), 2);
    script.history.setLimits({2, LineHistory::DefaultAge, LineHistory::DefaultBytes, 1});
    QCOMPARE(script.history.lineCount(), 2);
    // Two lines of 18 + 1 bytes, 38 in all, so the dropped line was taken off the sum as well.
    QCOMPARE(script.history.byteCount(), 2 * (header.size() + 1));
    QCOMPARE(script.history.rememberedNames(), 1);
    // With a count of 0 the names go too, although the names bound still allows one.
    script.history.setLimits({0, LineHistory::DefaultAge, LineHistory::DefaultBytes, 1});
    QCOMPARE(script.history.lineCount(), 0);
    QCOMPARE(script.history.byteCount(), 0);
    QCOMPARE(script.history.rememberedNames(), 0);
}

// No application object is created. The include below brings in the moc output that Q_OBJECT needs
// for a class defined in a source file.
QTEST_APPLESS_MAIN(TestLineHistory)
#include "tst_linehistory.moc"
