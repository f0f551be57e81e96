#include "codepage.h"
#include "incoming.h"

#include <QTest>

using namespace Qt::StringLiterals;

using Effects = QList<IncomingEffect>;
using Names = QList<QByteArray>;

// Found by QCOMPARE through argument-dependent lookup.
char *toString(const IncomingEffect &effect)
{
    QByteArray text;
    switch (effect.kind) {
    case IncomingEffect::Kind::ReplaceUsers:
        text = "ReplaceUsers[" + effect.names.join('|') + ']';
        break;
    case IncomingEffect::Kind::AppendLine:
        text = "AppendLine[" + effect.bytes + ']';
        break;
    case IncomingEffect::Kind::Send:
        text = "Send[" + effect.bytes + ']';
        break;
    }
    return qstrdup(CodePage::decode(text).toUtf8().constData());
}

namespace {

IncomingEffect users(const Names &names)
{
    return IncomingEffect::replaceUsers(names);
}

IncomingEffect line(const QByteArray &bytes)
{
    return IncomingEffect::appendLine(bytes);
}

// A line as the user reads it; the wire carries it in code page 1251.
IncomingEffect shownLine(const QString &text)
{
    return IncomingEffect::appendLine(CodePage::encode(text));
}

IncomingEffect send(const QByteArray &wire)
{
    return IncomingEffect::send(wire);
}

} // namespace

class TestIncoming : public QObject
{
    Q_OBJECT

private slots:
    void interpret_data();
    void interpret();
};

void TestIncoming::interpret_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QByteArray>("nick");
    QTest::addColumn<Effects>("effects");

    const QByteArray fox = "fox"_ba;

    // User lists
    QTest::newRow("list") << "^Ufox;owl;"_ba << fox << Effects{users({"fox", "owl"})};
    QTest::newRow("empty list") << "^U"_ba << fox << Effects{users({})};
    QTest::newRow("empty names and duplicates")
        << "^U;fox;;fox;"_ba << fox << Effects{users({"", "fox", "", "fox"})};
    QTest::newRow("trailing name without ;") << "^Ufox;owl"_ba << fox << Effects{users({"fox"})};
    QTest::newRow("cyrillic names")
        << CodePage::encode(u"^Uлис;сова;"_s) << fox
        << Effects{users({CodePage::encode(u"лис"_s), CodePage::encode(u"сова"_s)})};

    // Public lines
    QTest::newRow("public") << "^M[14:05:07] fox - hello"_ba << fox
                            << Effects{line("[14:05:07] fox - hello")};
    QTest::newRow("public, nothing after prefix") << "^M"_ba << fox << Effects{line("")};
    QTest::newRow("public, cyrillic") << CodePage::encode(u"^M[9:05:07] лис - привет"_s) << fox
                                      << Effects{shownLine(u"[9:05:07] лис - привет"_s)};
    QTest::newRow("public runs to the end")
        << "^Mhello^Mworld"_ba << fox << Effects{line("hello^Mworld")};
    QTest::newRow("public keeps list inside")
        << "^Mhello^Ufox;"_ba << fox << Effects{line("hello^Ufox;")};
    QTest::newRow("public keeps request inside") << "^Mhi^N"_ba << fox << Effects{line("hi^N")};

    // Nick requests
    QTest::newRow("request") << "^N"_ba << fox << Effects{send("^Nfox")};
    QTest::newRow("request with rest") << "^Nanything"_ba << fox << Effects{send("^Nfox")};
    QTest::newRow("request, empty nickname") << "^N"_ba << QByteArray() << Effects{send("^N")};
    QTest::newRow("request twice") << "^N^N"_ba << fox << Effects{send("^Nfox"), send("^Nfox")};

    // Private lines
    const QByteArray toOwl = "^Powl;[14:05:07] fox - hi"_ba;
    const IncomingEffect foxToOwl = shownLine(u"[14:05:07] fox тет-а-тет c owl - hi"_s);
    QTest::newRow("private at addressee") << toOwl << "owl"_ba << Effects{foxToOwl};
    QTest::newRow("private at sender") << toOwl << fox << Effects{foxToOwl};
    QTest::newRow("private at third user") << toOwl << "bee"_ba << Effects{};
    QTest::newRow("private, other case of addressee") << toOwl << "Owl"_ba << Effects{};
    QTest::newRow("private, other case of sender") << toOwl << "FOX"_ba << Effects{};
    QTest::newRow("private, empty nickname") << toOwl << QByteArray() << Effects{};
    QTest::newRow("private to oneself, shown once")
        << "^Pfox;[14:05:07] fox - hi"_ba << fox
        << Effects{shownLine(u"[14:05:07] fox тет-а-тет c fox - hi"_s)};
    QTest::newRow("private without ;, empty nickname")
        << "^P[14:05:07] fox - hi"_ba << QByteArray()
        << Effects{shownLine(u"[14:05:07] fox тет-а-тет c  - hi"_s)};
    QTest::newRow("private without separator, empty nickname")
        << "^Powl;[14:05:07] fox hi"_ba << QByteArray()
        << Effects{shownLine(u"[14:05:07]  тет-а-тет c owl - fox hi"_s)};
    QTest::newRow("private from hyphenated nickname")
        << "^Powl;[14:05:07] red-fox - hi"_ba
        << "red-fox"_ba << Effects{shownLine(u"[14:05:07] red-fox тет-а-тет c owl - hi"_s)};
    QTest::newRow("private with 12-hour stamp, at sender")
        << "^Powl;[2:05:07 PM] fox - hi"_ba << fox
        << Effects{shownLine(u"[2:05:07 PM] fox тет-а-тет c owl - hi"_s)};
    QTest::newRow("private runs to the end")
        << "^Powl;[14:05:07] fox - hi^Mhello"_ba
        << "owl"_ba << Effects{shownLine(u"[14:05:07] fox тет-а-тет c owl - hi^Mhello"_s)};
    QTest::newRow("private, cyrillic")
        << CodePage::encode(u"^Pсова;[9:05:07] лис - привет"_s) << CodePage::encode(u"сова"_s)
        << Effects{shownLine(u"[9:05:07] лис тет-а-тет c сова - привет"_s)};

    // Several messages in one read
    QTest::newRow("two lists") << "^Ufox;owl;^Ubee;"_ba << fox
                               << Effects{users({"fox", "owl"}), users({"bee"})};
    QTest::newRow("list then public")
        << "^Ufox;^Mhi"_ba << fox << Effects{users({"fox"}), line("hi")};
    QTest::newRow("public piece taken as a name")
        << "^Ufox;^Mhi; all"_ba << fox << Effects{users({"fox", "^Mhi"})};
    QTest::newRow("private piece taken as a name") << "^Ufox;^Powl;[14:05:07] bee - hi"_ba
                                                   << "owl"_ba << Effects{users({"fox", "^Powl"})};
    QTest::newRow("list then request")
        << "^Ufox;^N"_ba << fox << Effects{users({"fox"}), send("^Nfox")};
    QTest::newRow("list behind empty list")
        << "^U^Ufox;"_ba << fox << Effects{users({}), users({"fox"})};
    QTest::newRow("request then public")
        << "^N^Mhello"_ba << fox << Effects{send("^Nfox"), line("hello")};
    QTest::newRow("request then list")
        << "^N^Ufox;"_ba << fox << Effects{send("^Nfox"), users({"fox"})};
    QTest::newRow("request then private")
        << "^N^Powl;[1:00:00] fox - hi"_ba << fox
        << Effects{send("^Nfox"), shownLine(u"[1:00:00] fox тет-а-тет c owl - hi"_s)};
    QTest::newRow("chain") << "^N^U^Ufox;^N^Mbye"_ba << fox
                           << Effects{send("^Nfox"), users({}), users({"fox"}), send("^Nfox"),
                                      line("bye")};
    QTest::newRow("rest without prefix ignored")
        << "^Ufox;xyz^Mhi"_ba << fox << Effects{users({"fox"})};
    QTest::newRow("request with rest ignored") << "^Nx^Mhi"_ba << fox << Effects{send("^Nfox")};

    // Nothing known
    QTest::newRow("plain text") << "hello"_ba << fox << Effects{};
    QTest::newRow("unknown prefix") << "^X"_ba << fox << Effects{};
    QTest::newRow("lower case prefix") << "^m"_ba << fox << Effects{};
    QTest::newRow("blank before prefix") << " ^M"_ba << fox << Effects{};
    QTest::newRow("one byte") << "^"_ba << fox << Effects{};
    QTest::newRow("empty read") << QByteArray() << fox << Effects{};
    QTest::newRow("second part of a split message") << "llo"_ba << fox << Effects{};
}

void TestIncoming::interpret()
{
    QFETCH(QByteArray, wire);
    QFETCH(QByteArray, nick);
    QFETCH(Effects, effects);
    QCOMPARE(interpretIncoming(wire, nick), effects);
}

QTEST_APPLESS_MAIN(TestIncoming)
#include "tst_incoming.moc"
