/*
 * Table-driven checks of three things: which parts of a line are web addresses, whether a text
 * names a nick, and at which read a line arriving in pieces raises its alert. Each _data()
 * function fills rows and Qt Test runs the function of the same name once per row, so the columns
 * fetched there must match the declared ones in name and type. The alert tests keep a single
 * LineWatch for a whole line, because its answer to a later piece depends on the pieces before it.
 * Expected values are written as text rather than as offsets, which keeps the rows readable.
 */
#include "codepage.h"
#include "links.h"
#include "mention.h"

#include <QTest>

using namespace Qt::StringLiterals;

using Spans = QList<LinkSpan>;

// Qt Test releases the returned string with delete[], so it has to be a qstrdup copy; the
// temporary QByteArray is gone when the statement ends. A span with start 4 and length 18 prints
// as {4, 18}.
char *toString(const LinkSpan &span)
{
    return qstrdup(QByteArray("{" + QByteArray::number(span.start) + ", " +
                              QByteArray::number(span.length) + "}")
                       .constData());
}

// The text functions the window uses on lines of the log: web addresses and
// lines meant for the user, as their text arrives.
class LineTextTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void links_data();
    void links();
    void mentions_data();
    void mentions();
    void lineForMe_data();
    void lineForMe();
    void pieceOfAnotherLineIsNotWatched();
};

void LineTextTest::links_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("addresses");

    auto row = [](const char *name, const QString &line, const QStringList &addresses) {
        QTest::newRow(name) << line << addresses;
    };
    row("none", u"[12:00:00] fox - hello"_s, {});
    row("http", u"see http://example.org/a?b=1 now"_s, {u"http://example.org/a?b=1"_s});
    row("https", u"https://example.org"_s, {u"https://example.org"_s});
    row("upper-case scheme", u"HTTPS://Example.org/X"_s, {u"HTTPS://Example.org/X"_s});
    row("two", u"http://a.ru and https://b.ru/x"_s, {u"http://a.ru"_s, u"https://b.ru/x"_s});
    // Punctuation that closes the sentence is left out of the address, although a full stop inside
    // it, as in "a.ru", stays.
    row("full stop after", u"look: http://a.ru/page."_s, {u"http://a.ru/page"_s});
    row("sentence punctuation", u"http://a.ru/x?!, ok"_s, {u"http://a.ru/x"_s});
    row("in brackets", u"(http://a.ru/x)"_s, {u"http://a.ru/x"_s});
    // Paired with the row above: a closing bracket stays when its opening one is part of the
    // address, and is dropped when the opening one came before it.
    row("bracket inside", u"http://en.wikipedia.org/wiki/Qt_(software)"_s,
        {u"http://en.wikipedia.org/wiki/Qt_(software)"_s});
    row("in quotes", u"\"http://a.ru/q\""_s, {u"http://a.ru/q"_s});
    row("angle brackets", u"<http://a.ru>"_s, {u"http://a.ru"_s});
    row("cyrillic path", u"http://пример.рф/путь тут"_s, {u"http://пример.рф/путь"_s});
    row("markup is only text", u"<a href=\"javascript:x\">http://a.ru</a>"_s, {u"http://a.ru"_s});
    // A letter directly before the scheme hides the address, while the colon in the next row does
    // not.
    row("inside a word", u"xhttp://a.ru"_s, {});
    row("after a colon", u"link:http://a.ru"_s, {u"http://a.ru"_s});
    row("scheme only", u"http:// nothing"_s, {});
    // A scheme needs a host right after it; a third slash is no host, so the path is not offered
    // as a link.
    row("no host", u"http:///etc/passwd"_s, {});
    row("bare http", u"http and https"_s, {});
    row("other schemes", u"ftp://a.ru file:///etc javascript:alert(1) mailto:a@b.ru"_s, {});
    row("tab ends it", u"http://a.ru\tx"_s, {u"http://a.ru"_s});
    row("empty", QString(), {});
}

void LineTextTest::links()
{
    QFETCH(QString, line);
    QFETCH(QStringList, addresses);
    QStringList found;
    // Spans count UTF-16 units of the line, so mid() cuts out exactly what would be made
    // clickable. Comparing the whole list also catches extra, missing or reordered addresses.
    for (const LinkSpan &span : findLinks(line))
        found.append(line.mid(span.start, span.length));
    QCOMPARE(found, addresses);
}

void LineTextTest::mentions_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("nick");
    QTest::addColumn<bool>("mentioned");

    QTest::newRow("alone") << u"Orvex"_s << u"Orvex"_s << true;
    QTest::newRow("in a sentence") << u"hi Orvex, how are you"_s << u"Orvex"_s << true;
    QTest::newRow("any case") << u"hi ORVEX!"_s << u"Orvex"_s << true;
    // Case has to be ignored beyond ASCII too.
    QTest::newRow("cyrillic case") << u"привет, ВАСЯ"_s << u"Вася"_s << true;
    QTest::newRow("at the end") << u"thanks orvex"_s << u"Orvex"_s << true;
    QTest::newRow("addressed") << u"Orvex: look"_s << u"Orvex"_s << true;
    QTest::newRow("inside a word") << u"Orvexes"_s << u"Orvex"_s << false;
    QTest::newRow("word ends in it") << u"superorvex"_s << u"Orvex"_s << false;
    QTest::newRow("digit after") << u"Orvex2 here"_s << u"Orvex"_s << false;
    QTest::newRow("underscore after") << u"Orvex_ here"_s << u"Orvex"_s << false;
    // A hyphen counts as part of a word, so "fox" is not named by "red-fox", yet a nick that
    // itself holds a hyphen is found two rows down.
    QTest::newRow("hyphen before") << u"red-fox"_s << u"fox"_s << false;
    // The first hit, inside "Orvexes", fails the word test; the search must go on from there
    // instead of giving up.
    QTest::newRow("later occurrence") << u"Orvexes and Orvex"_s << u"Orvex"_s << true;
    QTest::newRow("nick with hyphen") << u"hi red-fox."_s << u"red-fox"_s << true;
    // The nick is matched literally. Read as a pattern, "[bot]" would stand for a single letter.
    QTest::newRow("nick with brackets") << u"ping [bot]"_s << u"[bot]"_s << true;
    QTest::newRow("absent") << u"nothing here"_s << u"Orvex"_s << false;
    // An empty string occurs in every text, so without a rule of its own an empty nick would be
    // mentioned by every line.
    QTest::newRow("empty nick") << u"anything"_s << QString() << false;
    QTest::newRow("empty text") << QString() << u"Orvex"_s << false;
}

void LineTextTest::mentions()
{
    QFETCH(QString, text);
    QFETCH(QString, nick);
    QFETCH(bool, mentioned);
    // The leading :: is needed, as the test slot of the same name hides the function under test.
    QCOMPARE(::mentions(text, nick), mentioned);
}

void LineTextTest::lineForMe_data()
{
    // A line from someone other than the user, unless the row says it is his
    // own: its header, then its text as the reads bring it.
    QTest::addColumn<bool>("isPrivate");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<bool>("forMe");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QStringList>("reads");
    QTest::addColumn<int>("awayFrom");  // the read from which on the user looks elsewhere
    QTest::addColumn<int>("alertedAt"); // the read that alerts, -1 for none
    QTest::addColumn<QString>("alertText");

    // Private rows need no name in the text. The expected alert text is taken from the first read
    // alone, so a row made here can only expect an alert at read 0.
    const auto privateRow = [](const char *name, bool forMe, const QStringList &reads, int awayFrom,
                               int alertedAt) {
        QTest::newRow(name) << true << u"fox"_s << forMe << u"[1] fox тет-а-тет c owl - "_s << reads
                            << awayFrom << alertedAt << reads.first().left(100);
    };
    privateRow("private to me", true, {u"hi"_s}, 0, 0);
    privateRow("private I sent", false, {u"hi owl"_s}, 0, -1);
    // The user looks at read 0 and turns away at read 1. The line was seen when it began, so its
    // later piece does not alert.
    privateRow("private, seen when it came", true, {u"hi"_s, u" there"_s}, 1, -1);
    privateRow("private in two reads", true, {u"hi"_s, u" owl"_s}, 0, 0);

    // The header repeats the sender's name, so a watch that searched the header as well would
    // alert wrongly in the rows where only the sender resembles the nick.
    const auto row = [](const char *name, const QString &sender, bool forMe,
                        const QStringList &reads, int awayFrom, int alertedAt,
                        const QString &alertText = {}) {
        QTest::newRow(name) << false << sender << forMe << u"[1] "_s + sender + u" - "_s << reads
                            << awayFrom << alertedAt << alertText;
    };
    row("mention", u"fox"_s, true, {u"hi OWL!"_s}, 0, 0, u"hi OWL!"_s);
    row("no mention", u"fox"_s, true, {u"hi all"_s}, 0, -1);
    row("inside a word", u"fox"_s, true, {u"howls"_s}, 0, -1);
    row("my own line", u"owl"_s, false, {u"owl is here"_s}, 0, -1);
    row("only the header names me", u"owl fan"_s, true, {u"hi"_s}, 0, -1);
    // The sender's name holds the words of a private header, but the kind is set to Public in the
    // facts and must be taken from there.
    row("sender named like a private line", u"x тет-а-тет c owl"_s, true, {u"hi"_s}, 0, -1);
    row("mention in the second read", u"fox"_s, true, {u"a long line, "_s, u"then owl"_s}, 0, 1,
        u"a long line, then owl"_s);
    // Neither read holds the name. The end of the first has to be kept and joined to the second:
    // "hi o" and "wl!" give "hi owl!", and the alert comes at read 1.
    row("name cut in two", u"fox"_s, true, {u"hi o"_s, u"wl!"_s}, 0, 1, u"hi owl!"_s);
    row("name cut in three", u"fox"_s, true, {u"hi o"_s, u"w"_s, u"l"_s}, 0, 2, u"hi owl"_s);
    row("cut name goes on as a word", u"fox"_s, true, {u"hi ow"_s, u"ls"_s}, 0, -1);
    // The second read alone looks like a mention; only the "h" kept from the read before shows
    // that the word is "howl".
    row("a letter before the cut name", u"fox"_s, true, {u"hi h"_s, u"owl"_s}, 0, -1);
    row("a letter before the tail", u"fox"_s, true, {u"xow"_s, u"l"_s}, 0, -1);
    // The end of a read counts as the end of a word, so the alert comes at read 0 and stands even
    // though the next read turns the name into "owls".
    row("name at the end of a read counts at once", u"fox"_s, true, {u"hi owl"_s, u"s"_s}, 0, 0,
        u"hi owl"_s);
    row("once a line", u"fox"_s, true, {u"owl"_s, u" and owl"_s}, 0, 0, u"owl"_s);
    // A mention seen by the user does not use up the line's alert. The second one, behind his
    // back, raises it, with the text of both reads.
    row("named while looked at, again behind", u"fox"_s, true, {u"owl"_s, u" and owl"_s}, 1, 1,
        u"owl and owl"_s);
    // Text that came while the user was looking still counts towards a name completed after he
    // turned away.
    row("cut name completed behind", u"fox"_s, true, {u"hi o"_s, u"wl"_s}, 1, 1, u"hi owl"_s);
    // With two reads, an awayFrom of 2 is never reached, so the user looks on throughout.
    row("never behind", u"fox"_s, true, {u"owl"_s, u" owl"_s}, 2, -1);
    const QString longText = QString(120, u'ж');
    // The name stands after 120 other characters, so it triggers the alert without appearing in
    // the 100 characters the alert shows.
    row("first 100 characters", u"fox"_s, true, {longText, u" owl"_s}, 0, 1, longText.left(100));
    row("no sender", QString(), true, {u"owl"_s}, 0, 0, u"owl"_s);
}

void LineTextTest::lineForMe()
{
    QFETCH(bool, isPrivate);
    QFETCH(QString, sender);
    QFETCH(bool, forMe);
    QFETCH(QString, header);
    QFETCH(QStringList, reads);
    QFETCH(int, awayFrom);
    QFETCH(int, alertedAt);
    QFETCH(QString, alertText);

    LineFacts facts;
    facts.header.kind = isPrivate ? Wire::Kind::Private : Wire::Kind::Public;
    facts.header.sender = CodePage::encode(sender);
    facts.forMe = forMe;
    // Counted in characters of the same string that is passed to lineStarted(), header first, so
    // the text begins exactly at this index.
    facts.textStart = header.size();
    LineWatch watch;
    QList<int> alerted;
    for (int i = 0; i < reads.size(); ++i) {
        const bool away = i >= awayFrom;
        // Only the first read carries the header and the nick. Later reads bring bare text under
        // the same line number, which is how the watch knows they belong together.
        const std::optional<LineWatch::Alert> alert =
            i == 0 ? watch.lineStarted(1, facts, header + reads[i], u"owl"_s, away)
                   : watch.lineContinued(1, reads[i], away);
        if (alert) {
            alerted.append(i);
            QCOMPARE(alert->sender, sender);
            QCOMPARE(alert->text, alertText);
        }
    }
    // Indexes are collected rather than a flag, so a second alert for the same line fails the row
    // too. An alertedAt of -1 stands for an empty list.
    QCOMPARE(alerted, alertedAt < 0 ? QList<int>() : QList<int>{alertedAt});
}

// Text for a line other than the one watched (the session says which line a
// piece belongs to) neither alerts nor counts towards a cut name.
void LineTextTest::pieceOfAnotherLineIsNotWatched()
{
    LineFacts facts;
    facts.header.kind = Wire::Kind::Public;
    facts.header.sender = "fox";
    facts.forMe = true;
    LineWatch watch;
    QVERIFY(!watch.lineStarted(1, facts, u"hi o"_s, u"owl"_s, true));
    // Joined to "hi o" this would make "hi owl", so a watch that ignored the line number would
    // alert here; the next piece would be a mention even by itself.
    QVERIFY(!watch.lineContinued(2, u"wl"_s, true));
    QVERIFY(!watch.lineContinued(2, u" owl"_s, true));
    const std::optional<LineWatch::Alert> alert = watch.lineContinued(1, u"wl"_s, true);
    // QVERIFY leaves the function on failure, so the empty optional is not dereferenced below.
    QVERIFY(alert);
    QCOMPARE(alert->line, LineId(1));
    QCOMPARE(alert->text, u"hi owl"_s);
}

QTEST_APPLESS_MAIN(LineTextTest)

#include "tst_linetext.moc"
