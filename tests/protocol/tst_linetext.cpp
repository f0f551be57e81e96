#include "links.h"
#include "mention.h"

#include <QTest>

using namespace Qt::StringLiterals;

using Spans = QList<LinkSpan>;

char *toString(const LinkSpan &span)
{
    return qstrdup(QByteArray("{" + QByteArray::number(span.start) + ", " +
                              QByteArray::number(span.length) + "}")
                       .constData());
}

char *toString(const ShownLine &line)
{
    const QString text =
        u"%1[%2|%3|%4]"_s.arg(line.kind == ShownLine::Kind::Private ? u"Private"_s : u"Public"_s,
                              line.sender, line.addressee, line.text);
    return qstrdup(text.toUtf8().constData());
}

// The text functions the window uses on lines of the log: web addresses and
// lines meant for the user.
class LineTextTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void links_data();
    void links();
    void mentions_data();
    void mentions();
    void shownLines_data();
    void shownLines();
    void lineForMe_data();
    void lineForMe();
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
    row("full stop after", u"look: http://a.ru/page."_s, {u"http://a.ru/page"_s});
    row("sentence punctuation", u"http://a.ru/x?!, ok"_s, {u"http://a.ru/x"_s});
    row("in brackets", u"(http://a.ru/x)"_s, {u"http://a.ru/x"_s});
    row("bracket inside", u"http://en.wikipedia.org/wiki/Qt_(software)"_s,
        {u"http://en.wikipedia.org/wiki/Qt_(software)"_s});
    row("in quotes", u"\"http://a.ru/q\""_s, {u"http://a.ru/q"_s});
    row("angle brackets", u"<http://a.ru>"_s, {u"http://a.ru"_s});
    row("cyrillic path", u"http://пример.рф/путь тут"_s, {u"http://пример.рф/путь"_s});
    row("markup is only text", u"<a href=\"javascript:x\">http://a.ru</a>"_s, {u"http://a.ru"_s});
    row("inside a word", u"xhttp://a.ru"_s, {});
    row("after a colon", u"link:http://a.ru"_s, {u"http://a.ru"_s});
    row("scheme only", u"http:// nothing"_s, {});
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
    QTest::newRow("cyrillic case") << u"привет, ВАСЯ"_s << u"Вася"_s << true;
    QTest::newRow("at the end") << u"thanks orvex"_s << u"Orvex"_s << true;
    QTest::newRow("addressed") << u"Orvex: look"_s << u"Orvex"_s << true;
    QTest::newRow("inside a word") << u"Orvexes"_s << u"Orvex"_s << false;
    QTest::newRow("word ends in it") << u"superorvex"_s << u"Orvex"_s << false;
    QTest::newRow("digit after") << u"Orvex2 here"_s << u"Orvex"_s << false;
    QTest::newRow("underscore after") << u"Orvex_ here"_s << u"Orvex"_s << false;
    QTest::newRow("hyphen before") << u"red-fox"_s << u"fox"_s << false;
    QTest::newRow("later occurrence") << u"Orvexes and Orvex"_s << u"Orvex"_s << true;
    QTest::newRow("nick with hyphen") << u"hi red-fox."_s << u"red-fox"_s << true;
    QTest::newRow("nick with brackets") << u"ping [bot]"_s << u"[bot]"_s << true;
    QTest::newRow("absent") << u"nothing here"_s << u"Orvex"_s << false;
    QTest::newRow("empty nick") << u"anything"_s << QString() << false;
    QTest::newRow("empty text") << QString() << u"Orvex"_s << false;
}

void LineTextTest::mentions()
{
    QFETCH(QString, text);
    QFETCH(QString, nick);
    QFETCH(bool, mentioned);
    QCOMPARE(::mentions(text, nick), mentioned);
}

void LineTextTest::shownLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<ShownLine>("shown");

    using K = ShownLine::Kind;
    QTest::newRow("public") << u"[14:05:07] fox - hello - there"_s
                            << ShownLine{K::Public, u"fox"_s, {}, u"hello - there"_s};
    QTest::newRow("private") << u"[14:05:07] fox тет-а-тет c owl - hi"_s
                             << ShownLine{K::Private, u"fox"_s, u"owl"_s, u"hi"_s};
    QTest::newRow("12-hour clock")
        << u"[2:05:07 PM] fox - hi"_s << ShownLine{K::Public, u"fox"_s, {}, u"hi"_s};
    QTest::newRow("unbracketed time")
        << u"14:05 fox - hi"_s << ShownLine{K::Public, u"fox"_s, {}, u"hi"_s};
    QTest::newRow("hyphen in nick")
        << u"[1] red-fox - hi"_s << ShownLine{K::Public, u"red-fox"_s, {}, u"hi"_s};
    QTest::newRow("no separator") << u"server restarts soon"_s
                                  << ShownLine{K::Public, {}, {}, u"server restarts soon"_s};
    QTest::newRow("one word") << u"hello"_s << ShownLine{K::Public, {}, {}, u"hello"_s};
    QTest::newRow("empty") << QString() << ShownLine{K::Public, {}, {}, QString()};
}

void LineTextTest::shownLines()
{
    QFETCH(QString, line);
    QFETCH(ShownLine, shown);
    QCOMPARE(readShownLine(line), shown);
}

void LineTextTest::lineForMe_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("nick");
    QTest::addColumn<bool>("forMe");

    QTest::newRow("private to me") << u"[1] fox тет-а-тет c owl - hi"_s << u"owl"_s << true;
    QTest::newRow("private from me") << u"[1] owl тет-а-тет c fox - hi owl"_s << u"owl"_s << false;
    QTest::newRow("private to myself") << u"[1] owl тет-а-тет c owl - hi"_s << u"owl"_s << false;
    QTest::newRow("public mention") << u"[1] fox - hi OWL!"_s << u"owl"_s << true;
    QTest::newRow("public, no mention") << u"[1] fox - hi all"_s << u"owl"_s << false;
    QTest::newRow("public, in a word") << u"[1] fox - howls"_s << u"owl"_s << false;
    QTest::newRow("my own public line") << u"[1] owl - owl is here"_s << u"owl"_s << false;
    QTest::newRow("only the sender is me") << u"[1] owl - hi"_s << u"owl"_s << false;
    QTest::newRow("a line of no shape") << u"owl: the server restarts"_s << u"owl"_s << true;
}

void LineTextTest::lineForMe()
{
    QFETCH(QString, line);
    QFETCH(QString, nick);
    QFETCH(bool, forMe);
    const ShownLine shown = readShownLine(line);
    QCOMPARE(isLineForMe(shown.kind, shown.sender, shown.text, nick), forMe);
}

QTEST_APPLESS_MAIN(LineTextTest)

#include "tst_linetext.moc"
