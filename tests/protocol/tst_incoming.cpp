/*
 * Feeds chat bytes to interpretIncoming and IncomingReader and compares the effects that come
 * back, row by row. interpretIncoming sees one block and remembers nothing, while an
 * IncomingReader carries an unfinished line, name or header from one read to the next. Most tables
 * go through readAll, which plays a whole connection on a fresh reader: the reads in order, then
 * finish. Expected lines are built without facts, so shown strips the facts before a comparison,
 * and linesKnowWhatTheyAre compares them separately. The toString overloads make failed
 * comparisons readable.
 */
#include "codepage.h"
#include "incoming.h"

#include <QTest>

using namespace Qt::StringLiterals;

using Effects = QList<IncomingEffect>;
using Names = QList<QByteArray>;
using Facts = QList<LineFacts>;

// Found by QCOMPARE through argument-dependent lookup.
char *toString(const IncomingEffect &effect)
{
    // The text is gathered as code page bytes, the form that names and lines already have, and is
    // decoded once at the end.
    QByteArray text;
    // There is no default branch, so a kind without a case here would print as an empty text.
    switch (effect.kind) {
    case IncomingEffect::Kind::ReplaceUsers:
        text = "ReplaceUsers[" + effect.names.join('|') + ']';
        break;
    case IncomingEffect::Kind::AppendLine:
        text = "AppendLine[" + effect.bytes + ']';
        // Facts are printed only if they differ from default ones, so a line stripped by shown
        // prints as its bytes alone. The facts of "[1:00:00] fox - " said to someone else print as
        // {public from fox, for me, text at 16}.
        if (effect.line != LineFacts()) {
            const LineFacts &facts = effect.line;
            text += QByteArray(facts.isPrivate() ? "{private to " + facts.header.addressee
                                                 : "{public") +
                    (facts.header.complete ? "" : ", no whole header") + " from " + facts.sender() +
                    (facts.forMe ? ", for me" : "") + ", text at " +
                    QByteArray::number(facts.textStart) + '}';
        }
        break;
    case IncomingEffect::Kind::StatusLine:
        // The status is Unicode text, unlike the other parts, and must be encoded here because the
        // final step decodes the whole text from the code page.
        text = "StatusLine[" + CodePage::encode(effect.status) + ']';
        break;
    case IncomingEffect::Kind::ContinueLine:
        text = "ContinueLine[" + effect.bytes + ']';
        break;
    case IncomingEffect::Kind::Send:
        text = "Send[" + effect.bytes + ']';
        break;
    }
    // Qt Test prints UTF-8 and releases the result with delete[], so it has to be a heap copy such
    // as qstrdup makes.
    return qstrdup(CodePage::decode(text).toUtf8().constData());
}

// Lets a failed comparison of Facts lists show the differing element. It borrows the printing of
// an effect by wrapping the facts in a line without bytes, so the text begins with "AppendLine[]".
char *toString(const LineFacts &facts)
{
    return toString(IncomingEffect::appendLine({}, facts));
}

namespace {

// The names are compared as they stand: order, repeats and empty names all count.
IncomingEffect users(const Names &names)
{
    return IncomingEffect::replaceUsers(names);
}

// Lines as the log shows them: what the reader knows of each is checked on
// its own, by linesKnowWhatTheyAre.
IncomingEffect line(const QByteArray &bytes)
{
    // The default facts match a real line only after shown has cleared the facts there too.
    return IncomingEffect::appendLine(bytes, {});
}

// A line as the user reads it; the wire carries it in code page 1251.
IncomingEffect shownLine(const QString &text)
{
    return line(CodePage::encode(text));
}

// Works on its own copy of the list, so the caller's effects keep their facts for a later
// comparison.
Effects shown(Effects effects)
{
    for (IncomingEffect &effect : effects)
        effect.line = {};
    return effects;
}

// What the reader knows of a line whose shown text begins with `header`: the
// header's kind, addressee and sender, and whether it was whole (its time
// field and length are the wire tests' to check).
LineFacts publicFrom(const QByteArray &sender, const QByteArray &header, bool forMe = true)
{
    // An empty header stands for a line without one: it is marked incomplete and its text starts
    // at 0. For "[1:00:00] fox - " the text starts at 16. The time field and the header's own
    // textStart are left blank because essentials clears them on the other side.
    return {{Wire::Kind::Public, !header.isEmpty(), {}, {}, sender, 0}, forMe, header.size()};
}

// The header is given as the user sees it, not as the wire has it, since the text offset counts in
// the shown line. Its characters take one byte each in code page 1251, so size() is also the byte
// offset: 32 for "[1:00:00] fox тет-а-тет c owl - ", although the wire header "^Powl;[1:00:00] fox
// - " has 22 bytes.
LineFacts privateFrom(const QByteArray &sender, const QString &header, bool forMe = true,
                      const QByteArray &addressee = "owl")
{
    return {{Wire::Kind::Private, true, addressee, {}, sender, 0}, forMe, header.size()};
}

// Clears the two fields that publicFrom and privateFrom leave blank. The outer textStart stays, so
// the offset in the shown text is still compared.
LineFacts essentials(LineFacts facts)
{
    facts.header.timeField.clear();
    facts.header.textStart = 0;
    return facts;
}

// Further bytes for a line that has already been shown, as opposed to a new line.
IncomingEffect more(const QByteArray &bytes)
{
    return IncomingEffect::continueLine(bytes);
}

// Takes the complete reply, prefix included, as in "^Nfox".
IncomingEffect send(const QByteArray &wire)
{
    return IncomingEffect::send(wire);
}

} // namespace

// Qt Test pairs each test slot with the slot of the same name ending in _data and runs the test
// once per row. newConnectionForgetsTheLast has no table and runs once.
class TestIncoming : public QObject
{
    Q_OBJECT

private slots:
    void interpret_data();
    void interpret();
    void listEndsAtAnyPrefix_data();
    void listEndsAtAnyPrefix();
    void messagesBackToBack_data();
    void messagesBackToBack();
    void messageOverSeveralReads_data();
    void messageOverSeveralReads();
    void cutInsideAHeader_data();
    void cutInsideAHeader();
    void linesKnowWhatTheyAre_data();
    void linesKnowWhatTheyAre();
    void newConnectionForgetsTheLast();
    void cutWhileMoreWaits_data();
    void cutWhileMoreWaits();

private:
    static Effects readAll(const QList<QByteArray> &reads, const QByteArray &nick);
};

// Each row is one block handed over in a single call, with the nickname of the user who reads it.
void TestIncoming::interpret_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QByteArray>("nick");
    QTest::addColumn<Effects>("effects");

    const QByteArray fox = "fox"_ba;

    // User lists
    QTest::newRow("list") << "^Ufox;owl;"_ba << fox << Effects{users({"fox", "owl"})};
    // An empty list is still an effect, as it replaces the users known so far with nobody.
    QTest::newRow("empty list") << "^U"_ba << fox << Effects{users({})};
    // A name is whatever stands before a semicolon, even nothing. The four semicolons give four
    // names, and repeats are not merged.
    QTest::newRow("empty names and duplicates")
        << "^U;fox;;fox;"_ba << fox << Effects{users({"", "fox", "", "fox"})};
    // The semicolon closes a name, so "owl" without one does not count.
    QTest::newRow("trailing name without ;") << "^Ufox;owl"_ba << fox << Effects{users({"fox"})};
    QTest::newRow("cyrillic names")
        << CodePage::encode(u"^Uлис;сова;"_s) << fox
        << Effects{users({CodePage::encode(u"лис"_s), CodePage::encode(u"сова"_s)})};

    // Public lines
    QTest::newRow("public") << "^M[14:05:07] fox - hello"_ba << fox
                            << Effects{line("[14:05:07] fox - hello")};
    // The bare prefix still adds a line, one with no bytes.
    QTest::newRow("public, nothing after prefix") << "^M"_ba << fox << Effects{line("")};
    QTest::newRow("public, cyrillic") << CodePage::encode(u"^M[9:05:07] лис - привет"_s) << fox
                                      << Effects{shownLine(u"[9:05:07] лис - привет"_s)};
    // "^Mworld" has no time field and separator behind its prefix, so it does not start a message
    // and stays in the text.
    QTest::newRow("public runs to the end")
        << "^Mhello^Mworld"_ba << fox << Effects{line("hello^Mworld")};
    QTest::newRow("public keeps list inside")
        << "^Mhello^Ufox;"_ba << fox << Effects{line("hello^Ufox;")};
    QTest::newRow("public keeps request inside") << "^Mhi^N"_ba << fox << Effects{line("hi^N")};

    // Nick requests
    QTest::newRow("request") << "^N"_ba << fox << Effects{send("^Nfox")};
    // What follows the request does not matter; the reply carries the reader's own nickname.
    QTest::newRow("request with rest") << "^Nanything"_ba << fox << Effects{send("^Nfox")};
    // The request is answered even without a nickname, with the bare prefix.
    QTest::newRow("request, empty nickname") << "^N"_ba << QByteArray() << Effects{send("^N")};
    QTest::newRow("request twice") << "^N^N"_ba << fox << Effects{send("^Nfox"), send("^Nfox")};

    // Private lines
    const QByteArray toOwl = "^Powl;[14:05:07] fox - hi"_ba;
    // On the wire the addressee comes first, up to the semicolon. In the shown line it moves
    // behind the sender, so "owl;[14:05:07] fox - hi" becomes "[14:05:07] fox тет-а-тет c owl -
    // hi".
    const IncomingEffect foxToOwl = shownLine(u"[14:05:07] fox тет-а-тет c owl - hi"_s);
    QTest::newRow("private at addressee") << toOwl << "owl"_ba << Effects{foxToOwl};
    QTest::newRow("private at sender") << toOwl << fox << Effects{foxToOwl};
    // A private line has an effect only if the nickname equals the addressee or the sender, and
    // bee is neither.
    QTest::newRow("private at third user") << toOwl << "bee"_ba << Effects{};
    // Names are compared with their case, so "Owl" is a stranger to a line for "owl".
    QTest::newRow("private, other case of addressee") << toOwl << "Owl"_ba << Effects{};
    QTest::newRow("private, other case of sender") << toOwl << "FOX"_ba << Effects{};
    QTest::newRow("private, empty nickname") << toOwl << QByteArray() << Effects{};
    // The nickname matches as addressee and as sender, yet the line must appear once.
    QTest::newRow("private to oneself, shown once")
        << "^Pfox;[14:05:07] fox - hi"_ba << fox
        << Effects{shownLine(u"[14:05:07] fox тет-а-тет c fox - hi"_s)};
    // Without a semicolon the addressee is empty and so equals the empty nickname. The line is
    // shown with nothing between the two blanks before the dash.
    QTest::newRow("private without ;, empty nickname")
        << "^P[14:05:07] fox - hi"_ba << QByteArray()
        << Effects{shownLine(u"[14:05:07] fox тет-а-тет c  - hi"_s)};
    // With no " - " behind the time field the sender is empty, which equals the empty nickname.
    // "fox hi" then becomes the text.
    QTest::newRow("private without separator, empty nickname")
        << "^Powl;[14:05:07] fox hi"_ba << QByteArray()
        << Effects{shownLine(u"[14:05:07]  тет-а-тет c owl - fox hi"_s)};
    // A hyphen without blanks around it belongs to the name and does not end the header.
    QTest::newRow("private from hyphenated nickname")
        << "^Powl;[14:05:07] red-fox - hi"_ba
        << "red-fox"_ba << Effects{shownLine(u"[14:05:07] red-fox тет-а-тет c owl - hi"_s)};
    // The time field runs to its closing bracket, so the blank before "PM" does not end it.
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
    // The list must stop at "^M" before it looks for semicolons; otherwise "^Mhi" would be taken
    // for a name.
    QTest::newRow("public with ; after list")
        << "^Ufox;^Mhi; all"_ba << fox << Effects{users({"fox"}), line("hi; all")};
    QTest::newRow("private after list")
        << "^Ufox;^Powl;[14:05:07] bee - hi"_ba
        << "owl"_ba << Effects{users({"fox"}), shownLine(u"[14:05:07] bee тет-а-тет c owl - hi"_s)};
    QTest::newRow("list then request")
        << "^Ufox;^N"_ba << fox << Effects{users({"fox"}), send("^Nfox")};
    // The second prefix ends the first list before any name, so an empty list is reported and then
    // the full one.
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
    // "xyz" is neither a closed name nor the start of a message, so it is dropped together with
    // the "^Mhi" behind it.
    QTest::newRow("rest without prefix ignored")
        << "^Ufox;xyz^Mhi"_ba << fox << Effects{users({"fox"})};
    // Behind a request the next message has to start at once. Here "x" is in the way, and the "^M"
    // after it is not searched for.
    QTest::newRow("request with rest ignored") << "^Nx^Mhi"_ba << fox << Effects{send("^Nfox")};

    // Nothing known
    QTest::newRow("plain text") << "hello"_ba << fox << Effects{};
    // A prefix must be known, in upper case and at the very first byte. This row and the next two
    // break one of these conditions each.
    QTest::newRow("unknown prefix") << "^X"_ba << fox << Effects{};
    QTest::newRow("lower case prefix") << "^m"_ba << fox << Effects{};
    QTest::newRow("blank before prefix") << " ^M"_ba << fox << Effects{};
    QTest::newRow("one byte") << "^"_ba << fox << Effects{};
    QTest::newRow("empty read") << QByteArray() << fox << Effects{};
    // A single call has no earlier line to continue. IncomingReader turns the same bytes into a
    // ContinueLine after "^Mhe".
    QTest::newRow("second part of a split message") << "llo"_ba << fox << Effects{};
}

void TestIncoming::interpret()
{
    QFETCH(QByteArray, wire);
    QFETCH(QByteArray, nick);
    QFETCH(Effects, effects);
    QCOMPARE(shown(interpretIncoming(wire, nick)), effects);
}

Effects TestIncoming::readAll(const QList<QByteArray> &reads, const QByteArray &nick)
{
    IncomingReader reader;
    Effects effects;
    for (const QByteArray &read : reads)
        effects += reader.read(read, nick);
    return effects + reader.finish(nick);
}

// These rows go through the reader as a single read and then finish, so a name still open at the
// end must not slip into the list.
void TestIncoming::listEndsAtAnyPrefix_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<Effects>("effects");

    // The nickname is "Orvex".
    const IncomingEffect fox = users({"fox"});
    QTest::newRow("^U") << "^Ufox;^Ubee;"_ba << Effects{fox, users({"bee"})};
    // "bee" is never closed, not even by the end of the connection, so the second list replaces
    // the first with an empty one.
    QTest::newRow("^U without ;") << "^Ufox;^Ubee"_ba << Effects{fox, users({})};
    QTest::newRow("^M") << "^Ufox;^M[12:00:00] bee - hi; all"_ba
                        << Effects{fox, line("[12:00:00] bee - hi; all")};
    QTest::newRow("^M without ;") << "^Ufox;^Mhi"_ba << Effects{fox, line("hi")};
    QTest::newRow("^N") << "^Ufox;^N^Ubee;"_ba << Effects{fox, send("^NOrvex"), users({"bee"})};
    QTest::newRow("^N without ;") << "^Ufox;^N"_ba << Effects{fox, send("^NOrvex")};
    QTest::newRow("^P") << "^Ufox;^POrvex;[12:00:00] bee - hi"_ba
                        << Effects{fox, shownLine(u"[12:00:00] bee тет-а-тет c Orvex - hi"_s)};
    // Without a semicolon there is no addressee that could equal "Orvex", and the sender is bee,
    // so only the list has an effect.
    QTest::newRow("^P without ;") << "^Ufox;^P[12:00:00] bee - hi"_ba << Effects{fox};
    // Only the four known prefixes end a list. "^X" and "^m" are ordinary bytes of a name.
    QTest::newRow("caret that is no prefix")
        << "^Ufox;^Xbee;^m;"_ba << Effects{users({"fox", "^Xbee", "^m"})};
}

void TestIncoming::listEndsAtAnyPrefix()
{
    QFETCH(QByteArray, wire);
    QFETCH(Effects, effects);
    QCOMPARE(shown(readAll({wire}, "Orvex"_ba)), effects);
}

// A line ends where "^M" or "^P" is followed by a whole header; a prefix alone is not enough.
void TestIncoming::messagesBackToBack_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<Effects>("effects");

    // The nickname is "owl".
    const QByteArray a = "^M[1:00:00] fox - hi"_ba;
    const QByteArray b = "^M[1:00:01] bee - yo"_ba;
    const QByteArray toOwl = "^Powl;[1:00:02] fox - psst"_ba;
    const QByteArray toBee = "^Pbee;[1:00:03] fox - psst"_ba;
    const IncomingEffect lineA = line("[1:00:00] fox - hi");
    const IncomingEffect lineB = line("[1:00:01] bee - yo");
    const IncomingEffect lineToOwl = shownLine(u"[1:00:02] fox тет-а-тет c owl - psst"_s);

    QTest::newRow("two public") << a + b << Effects{lineA, lineB};
    QTest::newRow("public, private, public") << a + toOwl + b << Effects{lineA, lineToOwl, lineB};
    // The hidden message still ends the line before it. If its header were passed over, its text
    // would show up as part of line A.
    QTest::newRow("private not for us between") << a + toBee + b << Effects{lineA, lineB};
    QTest::newRow("private first") << toOwl + a << Effects{lineToOwl, lineA};
    QTest::newRow("12-hour stamps")
        << "^M[1:00:00 PM] fox - hi^M[1:00:01 PM] bee - yo"_ba
        << Effects{line("[1:00:00 PM] fox - hi"), line("[1:00:01 PM] bee - yo")};
    QTest::newRow("cp1251") << CodePage::encode(u"^M[1:00:00] лис - привет^M[1:00:01] сова - да"_s)
                            << Effects{shownLine(u"[1:00:00] лис - привет"_s),
                                       shownLine(u"[1:00:01] сова - да"_s)};
    // Each look-alike lacks one part of a header: "^M," has no time field, "^Pbee; " has a blank
    // where the bracket should be, "[now]" holds no digit, and "]fox" has no blank after the
    // bracket. The message appended in b is whole and ends the line.
    QTest::newRow("look-alikes stay in the text")
        << "^M[1:00:00] fox - ^M, ^Pbee; ^M[now] x - y ^M[1:00:01]fox - z"_ba + b
        << Effects{line("[1:00:00] fox - ^M, ^Pbee; ^M[now] x - y ^M[1:00:01]fox - z"), lineB};
    // Equal messages are not merged: four on the wire give four lines.
    QTest::newRow("many") << a + a + a + a << Effects{lineA, lineA, lineA, lineA};
    QTest::newRow("list and request before them")
        << "^Ufox;owl;^N"_ba + a + toOwl
        << Effects{users({"fox", "owl"}), send("^Nowl"), lineA, lineToOwl};
    // A list or a request has no header: behind a line, it is text of the line.
    QTest::newRow("list after them")
        << a + b + "^Ufox;" << Effects{lineA, line("[1:00:01] bee - yo^Ufox;")};
    QTest::newRow("request after them")
        << a + b + "^N" << Effects{lineA, line("[1:00:01] bee - yo^N")};
    // The last byte could be the start of a prefix, but nothing follows, so the caret is shown as
    // part of the same line.
    QTest::newRow("emoticon at the end") << a + " ^_^" << Effects{line("[1:00:00] fox - hi ^_^")};
}

void TestIncoming::messagesBackToBack()
{
    QFETCH(QByteArray, wire);
    QFETCH(Effects, effects);
    QCOMPARE(shown(readAll({wire}, "owl"_ba)), effects);
}

// Text is shown as soon as it arrives and the rest follows as ContinueLine. What might still
// become a header or a name is held back until later bytes decide.
void TestIncoming::messageOverSeveralReads_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QByteArray>("nick");
    QTest::addColumn<Effects>("effects");

    const QByteArray owl = "owl"_ba;
    const IncomingEffect next = line("[1:00:01] bee - yo");

    QTest::newRow("inside the text") << QList{"^M[1:00:00] fox - hel"_ba, "lo"_ba} << owl
                                     << Effects{line("[1:00:00] fox - hel"), more("lo")};
    QTest::newRow("two splits in a row")
        << QList{"^M[1:00:00] fox - he"_ba, "l"_ba, "lo"_ba} << owl
        << Effects{line("[1:00:00] fox - he"), more("l"), more("lo")};
    // The second read does two things: "lo" finishes the open line, then a whole header starts a
    // new one.
    QTest::newRow("rest, then the next message")
        << QList{"^M[1:00:00] fox - hel"_ba, "lo^M[1:00:01] bee - yo"_ba} << owl
        << Effects{line("[1:00:00] fox - hel"), more("lo"), next};
    QTest::newRow("inside the prefix-less text of a line without header")
        << QList{"^Mhel"_ba, "lo"_ba} << owl << Effects{line("hel"), more("lo")};
    // Code page 1251 uses one byte per letter, so a cut between bytes cannot split a letter and
    // the pieces can be passed on as they come.
    QTest::newRow("inside a cp1251 run")
        << QList{"^M[1:00:00] fox - \xEF\xF0\xE8"_ba, "\xE2\xE5\xF2"_ba} << owl
        << Effects{line("[1:00:00] fox - \xEF\xF0\xE8"), more("\xE2\xE5\xF2")};
    // ReplaceUsers carries the complete list, so the second effect repeats fox and does not report
    // bee alone.
    QTest::newRow("list, right after ;")
        << QList{"^Ufox;"_ba, "bee;"_ba} << owl << Effects{users({"fox"}), users({"fox", "bee"})};
    // The open "b" is kept and joined with "ee;". The first effect names fox alone, since half a
    // name must not be shown.
    QTest::newRow("list, inside a name") << QList{"^Ufox;b"_ba, "ee;owl;"_ba} << owl
                                         << Effects{users({"fox"}), users({"fox", "bee", "owl"})};
    // The middle read closes no name and so has no effect: three reads, two lists.
    QTest::newRow("list, two splits in a name") << QList{"^Ufox;b"_ba, "e"_ba, "e;"_ba} << owl
                                                << Effects{users({"fox"}), users({"fox", "bee"})};
    // A new prefix shows that the rest of "be" will not come, so the fragment is dropped and not
    // listed.
    QTest::newRow("list, cut name given up for a new message")
        << QList{"^Ufox;be"_ba, "^M[1:00:01] bee - yo"_ba} << owl << Effects{users({"fox"}), next};
    // A caret after a semicolon may open a name or a prefix. It is held until the "M" settles it.
    QTest::newRow("list, caret that turns into a prefix")
        << QList{"^Ufox;^"_ba, "M[1:00:01] bee - yo"_ba} << owl << Effects{users({"fox"}), next};
    QTest::newRow("list, then a line in the rest")
        << QList{"^Ufox;b"_ba, "ee;^M[1:00:01] bee - yo"_ba} << owl
        << Effects{users({"fox"}), users({"fox", "bee"}), next};
    QTest::newRow("private for us")
        << QList{"^Powl;[1:00:00] fox - se"_ba, "cret"_ba} << owl
        << Effects{shownLine(u"[1:00:00] fox тет-а-тет c owl - se"_s), more("cret")};
    // The reader has to remember that the open message is hidden. Otherwise "cret" would be added
    // to some line on screen.
    QTest::newRow("private not for us stays hidden")
        << QList{"^Pbee;[1:00:00] fox - se"_ba, "cret^M[1:00:01] bee - yo"_ba} << owl
        << Effects{next};
    // Addressee and sender decide whether the line is shown at all, so nothing comes out before
    // the header is whole.
    QTest::newRow("private header cut")
        << QList{"^Powl;[1:0"_ba, "0:00] fox - hi"_ba} << owl
        << Effects{shownLine(u"[1:00:00] fox тет-а-тет c owl - hi"_s)};
    QTest::newRow("private header cut, not for us")
        << QList{"^Pbee;[1:00:00] fo"_ba, "x - hi"_ba, "^M[1:00:01] bee - yo"_ba} << owl
        << Effects{next};
    // "hi" is shown at once. Only the tail "^M[1:0", which could still grow into a header, waits
    // for the next read.
    QTest::newRow("next header cut at the end")
        << QList{"^M[1:00:00] fox - hi^M[1:0"_ba, "0:01] bee - yo"_ba} << owl
        << Effects{line("[1:00:00] fox - hi"), next};
    QTest::newRow("next private header cut at the end")
        << QList{"^M[1:00:00] fox - hi^Powl;[1:00:02] f"_ba, "ox - psst"_ba} << owl
        << Effects{line("[1:00:00] fox - hi"),
                   shownLine(u"[1:00:02] fox тет-а-тет c owl - psst"_s)};
    // "^M[1:0" is held back, then "0 o'clock" proves that it is no header. The held bytes and the
    // new ones come out together, in order.
    QTest::newRow("cut look-alike was text after all")
        << QList{"^M[1:00:00] fox - at ^M[1:0"_ba, "0 o'clock"_ba} << owl
        << Effects{line("[1:00:00] fox - at "), more("^M[1:00 o'clock")};
    // Here finish releases the held tail; without that call the end of the text would be lost.
    QTest::newRow("look-alike kept back when the connection ends")
        << QList{"^M[1:00:00] fox - at ^M[1:0"_ba} << owl
        << Effects{line("[1:00:00] fox - at "), more("^M[1:0")};
    // A single caret is too common in plain text to delay when no more bytes wait, so it is shown
    // straight away.
    QTest::newRow("lone caret at the end is shown")
        << QList{"^M[1:00:00] fox - x^"_ba, "_^"_ba} << owl
        << Effects{line("[1:00:00] fox - x^"), more("_^")};
    // With no line open there is nowhere to show the caret, so it is kept and completes "^U" in
    // the next read.
    QTest::newRow("first byte of a list alone")
        << QList{"^"_ba, "Ufox;"_ba} << owl << Effects{users({"fox"})};
    QTest::newRow("first byte of a list after a nick request")
        << QList{"^N^"_ba, "Ufox;"_ba} << owl << Effects{send("^Nowl"), users({"fox"})};
    // The caret never became a prefix and there is no line to add it to, so finish reports
    // nothing.
    QTest::newRow("lone caret when the connection ends")
        << QList{"^"_ba} << QByteArray() << Effects{};
    // A request leaves no message open, so bytes that follow in a later read have nothing to
    // continue.
    QTest::newRow("after a nick request, dropped")
        << QList{"^N"_ba, "junk"_ba} << owl << Effects{send("^Nowl")};
    QTest::newRow("after nothing, dropped")
        << QList{"junk"_ba, "^Mhi"_ba} << owl << Effects{line("hi")};
    // The empty read must not close the open line, or "lo" would be dropped.
    QTest::newRow("empty read changes nothing")
        << QList{"^M[1:00:00] fox - hel"_ba, ""_ba, "lo"_ba} << owl
        << Effects{line("[1:00:00] fox - hel"), more("lo")};
}

void TestIncoming::messageOverSeveralReads()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QByteArray, nick);
    QFETCH(Effects, effects);
    QCOMPARE(shown(readAll(reads, nick)), effects);
}

void TestIncoming::cutInsideAHeader_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<qsizetype>("cut"); // the length of the first read
    QTest::addColumn<QByteArray>("nick");
    QTest::addColumn<Effects>("effects");

    // " - " in a name or a time field is no end of the header: only the
    // header matcher tells where the header ends, whatever the cut.
    const auto row = [](const char *name, const QByteArray &wire, const QByteArray &firstRead,
                        const QByteArray &nick, const Effects &effects) {
        // A failed check leaves this lambda only, so the row is not added while the failure is
        // still reported. The first read is written out and its length becomes the cut: "^Pa - "
        // gives 6.
        QVERIFY(wire.startsWith(firstRead));
        QTest::newRow(name) << wire << firstRead.size() << nick << effects;
    };
    // The first read ends in "] - ", which already looks like an empty sender and a separator. The
    // full header shows that the sender is "- ".
    row("sender \"- \"", "^Powl;[1:00:00] -  - hi", "^Powl;[1:00:00] - ", "owl",
        {shownLine(u"[1:00:00] -  тет-а-тет c owl - hi"_s)});
    // The same first read as in the row before, but the sender is "-". The bytes up to the cut
    // cannot tell the two apart, so the reader has to wait.
    row("sender \"-\"", "^Powl;[1:00:00] - - hi", "^Powl;[1:00:00] - ", "owl",
        {shownLine(u"[1:00:00] - тет-а-тет c owl - hi"_s)});
    row("sender \"- x\"", "^Powl;[1:00:00] - x - hi", "^Powl;[1:00:00] - ", "owl",
        {shownLine(u"[1:00:00] - x тет-а-тет c owl - hi"_s)});
    row("sender \"- x\", cut inside the separator", "^Powl;[1:00:00] - x - hi",
        "^Powl;[1:00:00] - x -", "owl", {shownLine(u"[1:00:00] - x тет-а-тет c owl - hi"_s)});
    // The " - " lies before the semicolon, inside the addressee, and must not be taken for the end
    // of the header.
    row("addressee \"a - b\"", "^Pa - b;[1:00:00] fox - hi", "^Pa - ", "a - b",
        {shownLine(u"[1:00:00] fox тет-а-тет c a - b - hi"_s)});
    row("addressee \"a - b\", not for us", "^Pa - b;[1:00:00] fox - hi^M[1:00:01] bee - yo",
        "^Pa - ", "owl", {line("[1:00:01] bee - yo")});
    row("time field \"[1 - 2]\"", "^Powl;[1 - 2] fox - hi", "^Powl;[1 - ", "owl",
        {shownLine(u"[1 - 2] fox тет-а-тет c owl - hi"_s)});
    // Both traps at once: one " - " inside the brackets and another made by the sender's own dash.
    row("time field \"[1 - 2]\", sender \"- \"", "^Powl;[1 - 2] -  - hi", "^Powl;[1 - 2] - ", "owl",
        {shownLine(u"[1 - 2] -  тет-а-тет c owl - hi"_s)});
    row("public, sender \"- \"", "^M[1:00:00] -  - hi", "^M[1:00:00] - ", "owl",
        {line("[1:00:00] -  - hi")});
    row("public, time field \"[1 - 2]\"", "^M[1 - 2] fox - hi", "^M[1 - ", "owl",
        {line("[1 - 2] fox - hi")});
}

void TestIncoming::cutInsideAHeader()
{
    QFETCH(QByteArray, wire);
    QFETCH(qsizetype, cut);
    QFETCH(QByteArray, nick);
    QFETCH(Effects, effects);
    // The single read is checked against the table first, so the comparison with the two reads
    // rests on a verified result.
    const Effects whole = readAll({wire}, nick);
    QCOMPARE(shown(whole), effects);
    // The effects are compared without shown, so the cut must change neither the bytes nor the
    // facts, the time field included.
    QCOMPARE(readAll({wire.first(cut), wire.sliced(cut)}, nick), whole);
}

void TestIncoming::linesKnowWhatTheyAre_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QByteArray>("nick");
    QTest::addColumn<Facts>("facts"); // of each line shown, in order

    const QByteArray owl = "owl"_ba;
    const QByteArray fox = "fox"_ba;
    const QByteArray hi = "^M[1:00:00] fox - hi"_ba;
    const LineFacts foxSaid = publicFrom(fox, "[1:00:00] fox - ");
    const QByteArray toOwl = "^Powl;[1:00:00] fox - hi"_ba;
    const QString foxToOwl = u"[1:00:00] fox тет-а-тет c owl - "_s;

    QTest::newRow("public") << QList{hi} << owl << Facts{foxSaid};
    // The reader's own line is not for them: the sender equals the nickname.
    QTest::newRow("my own public line")
        << QList{hi} << fox << Facts{publicFrom(fox, "[1:00:00] fox - ", false)};
    // The nickname "Fox" is not the sender "fox", so the line counts as someone else's.
    QTest::newRow("public, other case of my nickname") << QList{hi} << "Fox"_ba << Facts{foxSaid};
    // No header means no sender and a text that starts at 0, yet the line is still for the reader.
    QTest::newRow("public without a header")
        << QList{"^Mserver restarts soon"_ba} << owl << Facts{publicFrom({}, {})};
    // The missing sender equals the empty nickname, so the line counts as the reader's own.
    QTest::newRow("public without a header, empty nickname")
        << QList{"^Mserver restarts soon"_ba} << QByteArray() << Facts{publicFrom({}, {}, false)};
    QTest::newRow("public, time field without a digit")
        << QList{"^M[now] fox - hi"_ba} << owl << Facts{publicFrom({}, {})};
    // The kind comes from the "^M" prefix, not from how the text looks. The sender is everything
    // up to the separator, and the text starts at 30.
    QTest::newRow("public, sender named like a private line")
        << QList{CodePage::encode(u"^M[1:00:00] x тет-а-тет c owl - hi"_s)} << owl
        << Facts{publicFrom(CodePage::encode(u"x тет-а-тет c owl"_s),
                            CodePage::encode(u"[1:00:00] x тет-а-тет c owl - "_s))};
    QTest::newRow("public, sender \"- \"")
        << QList{"^M[1:00:00] -  - hi"_ba} << owl << Facts{publicFrom("- ", "[1:00:00] -  - ")};
    // The first " - " behind the name ends the header at 23; the second one belongs to the text "a
    // - b".
    QTest::newRow("public, 12-hour stamp, hyphenated sender")
        << QList{"^M[2:05:07 PM] red-fox - a - b"_ba} << owl
        << Facts{publicFrom("red-fox", "[2:05:07 PM] red-fox - ")};
    QTest::newRow("private to me") << QList{toOwl} << owl << Facts{privateFrom(fox, foxToOwl)};
    QTest::newRow("private I sent")
        << QList{toOwl} << fox << Facts{privateFrom(fox, foxToOwl, false)};
    // Being the sender outweighs being the addressee, so the line is not marked as for the reader.
    QTest::newRow("private to myself")
        << QList{"^Pfox;[1:00:00] fox - hi"_ba} << fox
        << Facts{privateFrom(fox, u"[1:00:00] fox тет-а-тет c fox - "_s, false, fox)};
    QTest::newRow("several in one read")
        << QList{hi + toOwl + "^M[1:00:01] owl - yo"} << owl
        << Facts{foxSaid, privateFrom(fox, foxToOwl), publicFrom(owl, "[1:00:01] owl - ", false)};
    // The facts are fixed when a line is appended, so the reader waits for the whole header and
    // does not show a line without a sender first.
    QTest::newRow("public header cut")
        << QList{"^M[1:00:00] fo"_ba, "x - hi"_ba} << owl << Facts{foxSaid};
    // Three reads but two facts: the second read shows the line with "h", and the "i" that follows
    // is a continuation, not a line of its own.
    QTest::newRow("public header cut, then more text and a line")
        << QList{"^M[1:0"_ba, "0:00] fox - h"_ba, "i^Powl;[1:00:00] fox - hi"_ba} << owl
        << Facts{foxSaid, privateFrom(fox, foxToOwl)};
    QTest::newRow("next header cut")
        << QList{"^M[1:00:00] fox - hi^M[1:00:01] ow"_ba, "l - yo"_ba} << owl
        << Facts{foxSaid, publicFrom(owl, "[1:00:01] owl - ", false)};
    // finish shows the held bytes as a line without a header, so the "fox" in them is not reported
    // as sender.
    QTest::newRow("header never completed")
        << QList{"^M[1:00:00] fox"_ba} << owl << Facts{publicFrom({}, {})};
}

void TestIncoming::linesKnowWhatTheyAre()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QByteArray, nick);
    QFETCH(Facts, facts);

    Facts known;
    for (const IncomingEffect &effect : readAll(reads, nick)) {
        // Continuations and other effects are skipped. A line too many or too few still fails,
        // because the lists then differ in length.
        if (effect.kind == IncomingEffect::Kind::AppendLine)
            known.append(essentials(effect.line));
    }
    QCOMPARE(known, facts);
}

// One reader serves several connections here, which readAll cannot show since it creates a new one
// per call. The order matters: each reset comes while a line or a name is still open.
void TestIncoming::newConnectionForgetsTheLast()
{
    IncomingReader reader;
    QCOMPARE(shown(reader.read("^Mhel"_ba, "owl"_ba)), Effects{line("hel")});
    reader.reset();
    // Without the reset, "lo" would continue the line "hel".
    QCOMPARE(reader.read("lo"_ba, "owl"_ba), Effects{});
    QCOMPARE(reader.read("^Ufox;b"_ba, "owl"_ba), Effects{users({"fox"})});
    reader.reset();
    // Without the reset, "ee;" would complete the held "b" and report fox and bee again.
    QCOMPARE(reader.read("ee;"_ba, "owl"_ba), Effects{});
}

// The reader is told that more bytes are waiting, so it holds back even a bare "^", "^M" or "^P"
// at the end of a read.
void TestIncoming::cutWhileMoreWaits_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<Effects>("effects");

    const IncomingEffect first = line("[1:00:00] fox - hi");
    const IncomingEffect next = line("[1:00:01] bee - yo");
    QTest::newRow("after ^") << QList{"^M[1:00:00] fox - hi^"_ba, "M[1:00:01] bee - yo"_ba}
                             << Effects{first, next};
    QTest::newRow("after ^M") << QList{"^M[1:00:00] fox - hi^M"_ba, "[1:00:01] bee - yo"_ba}
                              << Effects{first, next};
    QTest::newRow("after ^P") << QList{"^M[1:00:00] fox - hi^P"_ba, "owl;[1:00:01] bee - yo"_ba}
                              << Effects{first, shownLine(u"[1:00:01] bee тет-а-тет c owl - yo"_s)};
    // The caret arrives as a read of its own. It must be held although the line before it has
    // already been shown.
    QTest::newRow("caret alone after a line")
        << QList{"^M[1:00:00] fox - hi"_ba, "^"_ba, "M[1:00:01] bee - yo"_ba}
        << Effects{first, next};
    // The held caret turns out to be text and comes out joined to the next bytes. The last caret
    // is not held, as nothing waits behind the final read.
    QTest::newRow("caret that is text") << QList{"^M[1:00:00] fox - hi ^"_ba, "_^"_ba}
                                        << Effects{line("[1:00:00] fox - hi "), more("^_^")};
}

void TestIncoming::cutWhileMoreWaits()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(Effects, effects);

    IncomingReader reader;
    Effects seen;
    // The third argument is true for all reads but the last. finish is not called, so the last
    // read itself has to bring out what is still due.
    for (qsizetype i = 0; i < reads.size(); ++i)
        seen += reader.read(reads[i], "owl"_ba, i + 1 < reads.size());
    QCOMPARE(shown(seen), effects);
}

// No application object is created: the tests call the reader directly and need no event loop.
QTEST_APPLESS_MAIN(TestIncoming)
#include "tst_incoming.moc"
