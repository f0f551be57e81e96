/*
 * Checks the byte format of chat messages: a two-byte prefix tells the kind, and public and
 * private messages go on with a header of time, sender and " - " before the text. Builders and
 * parsers are tested apart against literal bytes and then against each other, so that what is
 * built reads back into the same fields. Headers have two readers: parsePrivate copes with
 * malformed ones, while matchHeader is strict and reports Complete, Incomplete or None. takeHeader
 * turns a complete match into fields, and the find functions search for headers further inside a
 * text.
 */
#include "wireprotocol.h"

#include <QTest>

using namespace Qt::StringLiterals;

using Names = QList<QByteArray>;

class TestWireProtocol : public QObject
{
    Q_OBJECT

private slots:
    void classify_data();
    void classify();
    void readUserList_data();
    void readUserList();
    void parsePrivate_data();
    void parsePrivate();
    void buildPublic_data();
    void buildPublic();
    void buildPrivate_data();
    void buildPrivate();
    void buildNickReply_data();
    void buildNickReply();
    void builtPrivateParsesBack_data();
    void builtPrivateParsesBack();
    void builtListsAndRequests_data();
    void builtListsAndRequests();
    void matchHeader_data();
    void matchHeader();
    void findHeaders_data();
    void findHeaders();
};

void TestWireProtocol::classify_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<Wire::Kind>("kind");

    QTest::newRow("user list") << "^Ufox;"_ba << Wire::Kind::UserList;
    QTest::newRow("public") << "^Mhello"_ba << Wire::Kind::Public;
    QTest::newRow("nick request") << "^N"_ba << Wire::Kind::NickRequest;
    QTest::newRow("private") << "^Powl;[1:00:00] fox - hi"_ba << Wire::Kind::Private;
    // The two prefix bytes alone settle the kind; a body is not required.
    QTest::newRow("prefix alone") << "^U"_ba << Wire::Kind::UserList;
    QTest::newRow("lower case") << "^m"_ba << Wire::Kind::None;
    // The prefix counts only at offset 0, so neither a blank nor a NUL in front of it is skipped.
    QTest::newRow("leading blank") << " ^M"_ba << Wire::Kind::None;
    QTest::newRow("caret alone") << "^"_ba << Wire::Kind::None;
    QTest::newRow("empty") << QByteArray() << Wire::Kind::None;
    QTest::newRow("other letter") << "^X"_ba << Wire::Kind::None;
    QTest::newRow("reversed") << "M^"_ba << Wire::Kind::None;
    QTest::newRow("plain text") << "hello"_ba << Wire::Kind::None;
    // The explicit length keeps the bytes after the NUL, which would otherwise end the string at
    // once.
    QTest::newRow("NUL before prefix") << QByteArray("\0^M", 3) << Wire::Kind::None;
}

void TestWireProtocol::classify()
{
    QFETCH(QByteArray, wire);
    QFETCH(Wire::Kind, kind);
    QCOMPARE(Wire::classify(wire), kind);
}

void TestWireProtocol::readUserList_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<Names>("names");
    QTest::addColumn<qsizetype>("stoppedAt");

    // stoppedAt is the offset just past the last ';' taken: 2 for the prefix, 4 for "fox;" and 4
    // for "owl;" give 10.
    QTest::newRow("two names") << "^Ufox;owl;"_ba << Names{"fox", "owl"} << qsizetype(10);
    // A name counts only once its ';' is there. Reading stops at 2 + 4 = 6, in front of "owl", so
    // the caller can tell which bytes were not used.
    QTest::newRow("name without ;") << "^Ufox;owl"_ba << Names{"fox"} << qsizetype(6);
    QTest::newRow("empty list") << "^U"_ba << Names{} << qsizetype(2);
    // Empty names and duplicates are kept as they come; the reader neither filters nor merges.
    QTest::newRow("two empty names") << "^U;;"_ba << Names{"", ""} << qsizetype(4);
    QTest::newRow("duplicates") << "^Ufox;fox;"_ba << Names{"fox", "fox"} << qsizetype(10);
    QTest::newRow("second list") << "^Ufox;^Uowl;"_ba << Names{"fox"} << qsizetype(6);
    QTest::newRow("list behind prefix") << "^U^Ufox;"_ba << Names{} << qsizetype(2);
    QTest::newRow("prefix without ;") << "^Ufox;^U"_ba << Names{"fox"} << qsizetype(6);
    // A name never begins with a prefix: the next message starts there.
    QTest::newRow("public after list") << "^Ufox;^Mhi; all"_ba << Names{"fox"} << qsizetype(6);
    // The message behind the list has a ';' of its own, so without the stop at a prefix "^POrvex"
    // would be taken for a name.
    QTest::newRow("private after list")
        << "^Ufox;^POrvex;[12:00:00] bee - hi"_ba << Names{"fox"} << qsizetype(6);
    QTest::newRow("nick request after list") << "^Ufox;^N^Ubee;"_ba << Names{"fox"} << qsizetype(6);
    QTest::newRow("nick request without ;") << "^Ufox;^N"_ba << Names{"fox"} << qsizetype(6);
    QTest::newRow("public without ;") << "^Ufox;^Mhi"_ba << Names{"fox"} << qsizetype(6);
    // Only the known prefixes stop the list. "^X" and the lower-case "^m" are ordinary name bytes,
    // so reading goes on to the end: 2 + 4 + 6 + 3 = 15.
    QTest::newRow("caret that is no prefix")
        << "^Ufox;^Xowl;^m;"_ba << Names{"fox", "^Xowl", "^m"} << qsizetype(15);
    // A prefix is looked for only where a name begins; in the middle of one it belongs to the
    // name.
    QTest::newRow("prefix inside a name") << "^Ua^Ub;"_ba << Names{"a^Ub"} << qsizetype(7);
    QTest::newRow("cp1251 names") << "^U\xEB\xE8\xF1;\xF1\xEE\xE2\xE0;"_ba
                                  << Names{"\xEB\xE8\xF1", "\xF1\xEE\xE2\xE0"} << qsizetype(11);
    // Six bytes, counted by hand: the NUL is part of the name and does not end it.
    QTest::newRow("NUL in a name")
        << QByteArray("^Ua\0b;", 6) << Names{QByteArray("a\0b", 3)} << qsizetype(6);
}

void TestWireProtocol::readUserList()
{
    QFETCH(QByteArray, wire);
    QFETCH(Names, names);
    QFETCH(qsizetype, stoppedAt);

    const Wire::UserListReading reading = Wire::readUserList(wire);
    QCOMPARE(reading.names, names);
    QCOMPARE(reading.stoppedAt, stoppedAt);
}

void TestWireProtocol::parsePrivate_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QByteArray>("addressee");
    QTest::addColumn<QByteArray>("timeField");
    QTest::addColumn<QByteArray>("sender");
    QTest::addColumn<QByteArray>("text");

    // The first " - " ends the sender, so a later one stays in the text.
    QTest::newRow("text with separator") << "^Powl;[14:05:07] fox - hi - there"_ba
                                         << "owl"_ba
                                         << "[14:05:07]"_ba
                                         << "fox"_ba
                                         << "hi - there"_ba;
    // The separator is a hyphen with a blank on each side; the bare hyphen in the nickname does
    // not match it.
    QTest::newRow("hyphenated nickname") << "^Powl;[14:05:07] red-fox - hi"_ba
                                         << "owl"_ba
                                         << "[14:05:07]"_ba
                                         << "red-fox"_ba
                                         << "hi"_ba;
    // A bracketed time field runs to its ']', so the blank before PM does not cut it short.
    QTest::newRow("12-hour, designator after") << "^Powl;[2:05:07 PM] fox - hi"_ba
                                               << "owl"_ba
                                               << "[2:05:07 PM]"_ba
                                               << "fox"_ba
                                               << "hi"_ba;
    QTest::newRow("12-hour, designator before") << "^Powl;[PM 2:05:07] fox - hi"_ba
                                                << "owl"_ba
                                                << "[PM 2:05:07]"_ba
                                                << "fox"_ba
                                                << "hi"_ba;
    // Without a ';' the addressee is empty and the time field starts directly behind the prefix.
    QTest::newRow("no ;") << "^P[14:05:07] fox - hi"_ba
                          << ""_ba
                          << "[14:05:07]"_ba
                          << "fox"_ba
                          << "hi"_ba;
    // With no " - " there is no way to tell a sender from the text, so the sender stays empty and
    // what follows the time is text.
    QTest::newRow("no separator") << "^Powl;[14:05:07] fox hi"_ba
                                  << "owl"_ba
                                  << "[14:05:07]"_ba
                                  << ""_ba
                                  << "fox hi"_ba;
    // Of the two blanks the first closes the time field and the second belongs to the separator,
    // which leaves nothing for the sender.
    QTest::newRow("empty nickname") << "^Powl;[14:05:07]  - hi"_ba
                                    << "owl"_ba
                                    << "[14:05:07]"_ba
                                    << ""_ba
                                    << "hi"_ba;
    // The ';' that ends the addressee is the first one; another in the text is left alone, as are
    // brackets and hyphens there.
    QTest::newRow("text with ; blank and -") << "^Powl;[14:05:07] fox - a;b c-d - [e]"_ba
                                             << "owl"_ba
                                             << "[14:05:07]"_ba
                                             << "fox"_ba
                                             << "a;b c-d - [e]"_ba;
    QTest::newRow("empty text") << "^Powl;[14:05:07] fox - "_ba
                                << "owl"_ba
                                << "[14:05:07]"_ba
                                << "fox"_ba
                                << ""_ba;
    // Without an opening bracket the time field ends at the first blank.
    QTest::newRow("unbracketed time") << "^Powl;14:05:07 fox - hi"_ba
                                      << "owl"_ba
                                      << "14:05:07"_ba
                                      << "fox"_ba
                                      << "hi"_ba;
    // An unclosed bracket falls back to the same rule as no bracket: the field ends at the first
    // blank and keeps its '['.
    QTest::newRow("bracket never closed") << "^Powl;[14:05:07 fox - hi"_ba
                                          << "owl"_ba
                                          << "[14:05:07"_ba
                                          << "fox"_ba
                                          << "hi"_ba;
    QTest::newRow("no blank after bracket") << "^Powl;[14:05:07]fox - hi"_ba
                                            << "owl"_ba
                                            << "[14:05:07]"_ba
                                            << "fox"_ba
                                            << "hi"_ba;
    // Neither ';' nor blank nor bracket is found, so no field can be split off and everything
    // behind the prefix is text.
    QTest::newRow("no blank, no bracket") << "^Powlfox"_ba
                                          << ""_ba
                                          << ""_ba
                                          << ""_ba
                                          << "owlfox"_ba;
    QTest::newRow("prefix alone") << "^P"_ba
                                  << ""_ba
                                  << ""_ba
                                  << ""_ba
                                  << ""_ba;
    QTest::newRow("empty addressee") << "^P;[1:00:00] fox - hi"_ba
                                     << ""_ba
                                     << "[1:00:00]"_ba
                                     << "fox"_ba
                                     << "hi"_ba;
    // The parser treats the wire as a single message; a prefix inside the text does not end it.
    // Finding such places is what findHeader is tested for.
    QTest::newRow("prefix inside text") << "^Powl;[14:05:07] fox - hi^Mhello"_ba
                                        << "owl"_ba
                                        << "[14:05:07]"_ba
                                        << "fox"_ba
                                        << "hi^Mhello"_ba;
    QTest::newRow("cp1251 fields")
        << "^P\xF1\xEE\xE2\xE0;[9:05:07] \xEB\xE8\xF1 - \xEF\xF0\xE8\xE2\xE5\xF2"_ba
        << "\xF1\xEE\xE2\xE0"_ba
        << "[9:05:07]"_ba
        << "\xEB\xE8\xF1"_ba
        << "\xEF\xF0\xE8\xE2\xE5\xF2"_ba;
}

void TestWireProtocol::parsePrivate()
{
    QFETCH(QByteArray, wire);
    QFETCH(QByteArray, addressee);
    QFETCH(QByteArray, timeField);
    QFETCH(QByteArray, sender);
    QFETCH(QByteArray, text);

    const Wire::LineHeader header = Wire::parsePrivate(wire);
    QCOMPARE(header.kind, Wire::Kind::Private);
    QCOMPARE(header.addressee, addressee);
    QCOMPARE(header.timeField, timeField);
    QCOMPARE(header.sender, sender);
    // textStart is an offset into the wire, prefix included, so slicing there must give exactly
    // the text, possibly empty.
    QCOMPARE(wire.sliced(header.textStart), text);
    // A header the grammar takes whole reads the same either way.
    const Wire::Header match = Wire::matchHeader(wire, 0);
    // Rows with malformed headers, such as a missing blank behind the bracket, do not match
    // completely and skip this comparison.
    if (match.match == Wire::Header::Match::Complete) {
        Wire::LineHeader whole = header;
        // takeHeader marks its result complete; setting the flag here leaves only the parsed
        // fields to differ.
        whole.complete = true;
        QCOMPARE(whole, Wire::takeHeader(wire, 0, match));
    }
}

void TestWireProtocol::buildPublic_data()
{
    QTest::addColumn<QByteArray>("stamp");
    QTest::addColumn<QByteArray>("nick");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("wire");

    QTest::newRow("ordinary") << "14:05:07"_ba
                              << "fox"_ba
                              << "hello"_ba
                              << "^M[14:05:07] fox - hello"_ba;
    QTest::newRow("empty nickname") << "14:05:07"_ba
                                    << ""_ba
                                    << "hello"_ba
                                    << "^M[14:05:07]  - hello"_ba;
    QTest::newRow("empty text") << "14:05:07"_ba
                                << "fox"_ba
                                << ""_ba
                                << "^M[14:05:07] fox - "_ba;
    // Brackets, blank and separator are written even around empty fields, so a reader still finds
    // each boundary.
    QTest::newRow("all empty") << ""_ba
                               << ""_ba
                               << ""_ba
                               << "^M[]  - "_ba;
    // The text goes out as it is: ';', '-', brackets and '^' are not escaped.
    QTest::newRow("12-hour stamp") << "9:05:07 PM"_ba
                                   << "fox"_ba
                                   << "a;b-c[d]^e"_ba
                                   << "^M[9:05:07 PM] fox - a;b-c[d]^e"_ba;
}

void TestWireProtocol::buildPublic()
{
    QFETCH(QByteArray, stamp);
    QFETCH(QByteArray, nick);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, wire);
    QCOMPARE(Wire::buildPublic(stamp, nick, text), wire);
}

void TestWireProtocol::buildPrivate_data()
{
    QTest::addColumn<QByteArray>("addressee");
    QTest::addColumn<QByteArray>("stamp");
    QTest::addColumn<QByteArray>("nick");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("wire");

    QTest::newRow("ordinary") << "owl"_ba
                              << "14:05:07"_ba
                              << "fox"_ba
                              << "hello"_ba
                              << "^Powl;[14:05:07] fox - hello"_ba;
    QTest::newRow("empty nickname and text") << "owl"_ba
                                             << "14:05:07"_ba
                                             << ""_ba
                                             << ""_ba
                                             << "^Powl;[14:05:07]  - "_ba;
    // The ';' is written even for an empty addressee.
    QTest::newRow("empty addressee") << ""_ba
                                     << "1:00:00"_ba
                                     << "fox"_ba
                                     << "hi"_ba
                                     << "^P;[1:00:00] fox - hi"_ba;
}

void TestWireProtocol::buildPrivate()
{
    QFETCH(QByteArray, addressee);
    QFETCH(QByteArray, stamp);
    QFETCH(QByteArray, nick);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, wire);
    QCOMPARE(Wire::buildPrivate(addressee, stamp, nick, text), wire);
}

void TestWireProtocol::buildNickReply_data()
{
    QTest::addColumn<QByteArray>("nick");
    QTest::addColumn<QByteArray>("wire");

    QTest::newRow("nickname") << "fox"_ba
                              << "^Nfox"_ba;
    // With an empty nickname the reply is byte for byte the same as a nickname request.
    QTest::newRow("empty nickname") << ""_ba
                                    << "^N"_ba;
    QTest::newRow("nickname with blanks") << " fox - 1 "_ba
                                          << "^N fox - 1 "_ba;
}

void TestWireProtocol::buildNickReply()
{
    QFETCH(QByteArray, nick);
    QFETCH(QByteArray, wire);
    QCOMPARE(Wire::buildNickReply(nick), wire);
}

// What one client sends, another takes apart into the same fields, as long
// as the nickname holds no " - ".
void TestWireProtocol::builtPrivateParsesBack_data()
{
    QTest::addColumn<QByteArray>("addressee");
    QTest::addColumn<QByteArray>("stamp");
    QTest::addColumn<QByteArray>("nick");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("24-hour") << "owl"_ba
                             << "14:05:07"_ba
                             << "fox"_ba
                             << "hello"_ba;
    QTest::newRow("12-hour after") << "owl"_ba
                                   << "2:05:07 PM"_ba
                                   << "fox"_ba
                                   << "hi - you"_ba;
    QTest::newRow("12-hour before") << "owl"_ba
                                    << "PM 2:05:07"_ba
                                    << "fox"_ba
                                    << "hi"_ba;
    // Hyphens at the edges of the nickname do no harm: in "] -red-fox- - -;" the first hyphen with
    // a blank on both sides is the separator itself.
    QTest::newRow("hyphens everywhere") << "a-b"_ba
                                        << "02:05:07"_ba
                                        << "-red-fox-"_ba
                                        << "-; [x] -"_ba;
    QTest::newRow("empty nickname and text") << "owl"_ba
                                             << "0:00:00"_ba
                                             << ""_ba
                                             << ""_ba;
    // The blanks around the nickname survive. The wire has "fox" followed by three blanks and a
    // hyphen; only the last of these blanks belongs to the separator, so the other two stay with
    // the sender.
    QTest::newRow("blanks in nickname") << "owl"_ba
                                        << "1:00:00"_ba
                                        << " fox  "_ba
                                        << "hi"_ba;
}

void TestWireProtocol::builtPrivateParsesBack()
{
    QFETCH(QByteArray, addressee);
    QFETCH(QByteArray, stamp);
    QFETCH(QByteArray, nick);
    QFETCH(QByteArray, text);

    // A nickname such as "a - b" would come back as sender "a" with "b - " in front of the text,
    // which is why no row has one.
    const QByteArray wire = Wire::buildPrivate(addressee, stamp, nick, text);
    const Wire::LineHeader header = Wire::takeHeader(wire, 0, Wire::matchHeader(wire, 0));
    QVERIFY(header.complete);
    // The same bytes go through both readers, and on well-formed input they must agree in every
    // field but the complete flag, which is set by hand.
    Wire::LineHeader lenient = Wire::parsePrivate(wire);
    lenient.complete = true;
    QCOMPARE(lenient, header);
    QCOMPARE(header.addressee, addressee);
    // The builder takes the bare stamp, whereas the parsed time field includes the brackets.
    QCOMPARE(header.timeField, '[' + stamp + ']');
    QCOMPARE(header.sender, nick);
    QCOMPARE(wire.sliced(header.textStart), text);
    // textStart leaves the text out of the header, so header and text put together must restore
    // the wire without a byte lost or doubled.
    QCOMPARE(Wire::buildHeader(header) + text, wire);
}

void TestWireProtocol::builtListsAndRequests_data()
{
    QTest::addColumn<QByteArray>("built");
    QTest::addColumn<QByteArray>("wire");

    QTest::newRow("user list") << Wire::buildUserList({"fox", "owl"}) << "^Ufox;owl;"_ba;
    QTest::newRow("empty user list") << Wire::buildUserList({}) << "^U"_ba;
    QTest::newRow("user list, empty name") << Wire::buildUserList({""}) << "^U;"_ba;
    QTest::newRow("nick request") << Wire::buildNickRequest() << "^N"_ba;
    // Here the time field is passed with its brackets, unlike the stamp given to buildPublic,
    // because buildHeader takes the fields as a parser returns them.
    QTest::newRow("public header")
        << Wire::buildHeader({Wire::Kind::Public, true, {}, "[1:00:00]", "fox", 0})
        << "^M[1:00:00] fox - "_ba;
    QTest::newRow("private header")
        << Wire::buildHeader({Wire::Kind::Private, true, "owl", "[1:00:00]", "fox", 0})
        << "^Powl;[1:00:00] fox - "_ba;
    // Both columns hold the same prefix, so these rows matter for the checks that follow in the
    // test: classify must name a kind for the prefix, and prefixOf must lead back to the same
    // bytes.
    for (const Wire::Kind kind :
         {Wire::Kind::UserList, Wire::Kind::Public, Wire::Kind::NickRequest, Wire::Kind::Private}) {
        const QByteArray prefix = Wire::prefixOf(kind).toByteArray();
        QTest::addRow("prefix of kind %d", int(kind)) << prefix << prefix;
    }
}

void TestWireProtocol::builtListsAndRequests()
{
    QFETCH(QByteArray, built);
    QFETCH(QByteArray, wire);
    QCOMPARE(built, wire);
    // Every prefix is named by its kind, and begins with the lead byte.
    const Wire::Kind kind = Wire::classify(wire);
    // Checked first, since the comparisons below make sense only for a kind that has a prefix.
    QVERIFY(kind != Wire::Kind::None);
    QCOMPARE(Wire::prefixOf(kind), wire.first(Wire::PrefixLength));
    QCOMPARE(wire.front(), Wire::PrefixLead);
    // Reading a list and building it again must give the same bytes, including "^U" for no names
    // and "^U;" for one empty name.
    if (kind == Wire::Kind::UserList)
        QCOMPARE(Wire::buildUserList(Wire::readUserList(wire).names), wire);
}

void TestWireProtocol::matchHeader_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qsizetype>("at");
    QTest::addColumn<std::optional<QByteArray>>("sender");
    QTest::addColumn<Wire::Header::Match>("match");
    QTest::addColumn<Wire::Kind>("kind");
    QTest::addColumn<QByteArray>("senderSeen"); // bytes between senderStart and senderEnd
    QTest::addColumn<qsizetype>("end");

    using M = Wire::Header::Match;
    // An unset optional means that no sender is asked for, so whatever stands there is accepted.
    const std::optional<QByteArray> any;
    const QByteArray longName(Wire::MaxNameLength, 'n');
    const QByteArray tooLongName(Wire::MaxNameLength + 1, 'n');

    // end is the offset just past the separator: prefix 2, bracketed time 10, blank 1, "fox" 3 and
    // " - " 3 make 19.
    QTest::newRow("public") << "^M[14:05:07] fox - hi"_ba << qsizetype(0) << any << M::Complete
                            << Wire::Kind::Public << "fox"_ba << qsizetype(19);
    QTest::newRow("private") << "^Powl;[14:05:07] fox - hi"_ba << qsizetype(0) << any << M::Complete
                             << Wire::Kind::Private << "fox"_ba << qsizetype(23);
    // Offsets count from the start of the text and not from at: the header begins at 2, is 16
    // bytes long and so ends at 18.
    QTest::newRow("later in the text")
        << "hi^M[1:02:03] a - b"_ba << qsizetype(2) << any << M::Complete << Wire::Kind::Public
        << "a"_ba << qsizetype(18);
    QTest::newRow("12-hour stamp")
        << "^M[2:05:07 PM] fox - hi"_ba << qsizetype(0) << any << M::Complete << Wire::Kind::Public
        << "fox"_ba << qsizetype(21);
    QTest::newRow("empty sender") << "^M[1:00:00]  - hi"_ba << qsizetype(0) << any << M::Complete
                                  << Wire::Kind::Public << ""_ba << qsizetype(15);
    QTest::newRow("hyphenated sender")
        << "^M[1:00:00] red-fox - hi"_ba << qsizetype(0) << any << M::Complete << Wire::Kind::Public
        << "red-fox"_ba << qsizetype(22);
    // The limit is inclusive: a name of exactly MaxNameLength still matches, and in the next row
    // one more byte does not. The 12 covers "^M[1:00:00] " and the 3 the separator.
    QTest::newRow("longest sender")
        << "^M[1:00:00] "_ba + longName + " - x" << qsizetype(0) << any << M::Complete
        << Wire::Kind::Public << longName << qsizetype(12 + Wire::MaxNameLength + 3);
    QTest::newRow("sender too long") << "^M[1:00:00] "_ba + tooLongName + " - x" << qsizetype(0)
                                     << any << M::None << Wire::Kind::None << ""_ba << qsizetype(0);
    // The addressee is held to the same length limit as the sender.
    QTest::newRow("addressee too long")
        << "^P"_ba + tooLongName + ";[1:00:00] a - x" << qsizetype(0) << any << M::None
        << Wire::Kind::None << ""_ba << qsizetype(0);
    QTest::newRow("the given sender")
        << "^M[1:00:00] fox - hi"_ba << qsizetype(0) << std::optional("fox"_ba) << M::Complete
        << Wire::Kind::Public << "fox"_ba << qsizetype(18);
    QTest::newRow("another sender")
        << "^M[1:00:00] fox - hi"_ba << qsizetype(0) << std::optional("owl"_ba) << M::None
        << Wire::Kind::None << ""_ba << qsizetype(0);
    // A given sender has to be followed directly by the separator; sharing the first letters is
    // not enough.
    QTest::newRow("given sender is a prefix of the one written")
        << "^M[1:00:00] foxy - hi"_ba << qsizetype(0) << std::optional("fox"_ba) << M::None
        << Wire::Kind::None << ""_ba << qsizetype(0);
    // A given empty sender is a real condition, unlike an unset one; it matches because nothing
    // stands between the blank and " - ".
    QTest::newRow("given empty sender")
        << "^M[1:00:00]  - hi"_ba << qsizetype(0) << std::optional(""_ba) << M::Complete
        << Wire::Kind::Public << ""_ba << qsizetype(15);

    // Look-alikes that are no header.
    QTest::newRow("no bracket") << "^Mhello - x"_ba << qsizetype(0) << any << M::None
                                << Wire::Kind::None << ""_ba << qsizetype(0);
    // The brackets must hold at least one digit, which keeps ordinary bracketed words in a text
    // from passing as a time.
    QTest::newRow("no digit in the time") << "^M[now] fox - hi"_ba << qsizetype(0) << any << M::None
                                          << Wire::Kind::None << ""_ba << qsizetype(0);
    QTest::newRow("empty time") << "^M[] fox - hi"_ba << qsizetype(0) << any << M::None
                                << Wire::Kind::None << ""_ba << qsizetype(0);
    // One byte over the limit, counted between the brackets, is enough to rule the header out.
    QTest::newRow("time too long")
        << "^M[" + QByteArray(Wire::MaxTimeFieldLength + 1, '1') + "] fox - hi" << qsizetype(0)
        << any << M::None << Wire::Kind::None << ""_ba << qsizetype(0);
    QTest::newRow("no blank after time") << "^M[1:00:00]fox - hi"_ba << qsizetype(0) << any
                                         << M::None << Wire::Kind::None << ""_ba << qsizetype(0);
    // The name runs past its longest length with no separator, so more bytes could not help and
    // the answer is None, not Incomplete.
    QTest::newRow("no separator") << "^M[1:00:00] "_ba + longName + "xxxx" << qsizetype(0) << any
                                  << M::None << Wire::Kind::None << ""_ba << qsizetype(0);
    QTest::newRow("private without [") << "^Powl;hi - x"_ba << qsizetype(0) << any << M::None
                                       << Wire::Kind::None << ""_ba << qsizetype(0);
    // A user list has a known prefix but no time or sender, so it never counts as a header.
    QTest::newRow("user list") << "^Ufox;"_ba << qsizetype(0) << any << M::None << Wire::Kind::None
                               << ""_ba << qsizetype(0);
    QTest::newRow("lower case") << "^m[1:00:00] a - b"_ba << qsizetype(0) << any << M::None
                                << Wire::Kind::None << ""_ba << qsizetype(0);
    // The text is 17 bytes long, so at points just past its end. With not even a caret there, the
    // result is None and not Incomplete.
    QTest::newRow("outside the text") << "^M[1:00:00] a - b"_ba << qsizetype(17) << any << M::None
                                      << Wire::Kind::None << ""_ba << qsizetype(0);

    // The text ends before the header can be told.
    for (const QByteArray &piece : {"^"_ba, "^M"_ba, "^M["_ba, "^M[1"_ba, "^M[1:00:00]"_ba,
                                    "^M[1:00:00] "_ba, "^M[1:00:00] fox"_ba, "^M[1:00:00] fox -"_ba,
                                    "^P"_ba, "^Powl"_ba, "^Powl;"_ba, "^Powl;[1:00:00] fox "_ba}) {
        // The piece follows "hi ", so the header begins at 3. Every piece breaks off while still
        // obeying the grammar, and further bytes could complete it.
        QTest::addRow("cut: %s", piece.constData())
            << "hi "_ba + piece << qsizetype(3) << any << M::Incomplete << Wire::Kind::None << ""_ba
            << qsizetype(0);
    }
    // "fo" can still grow into "fox", so the result is open. In the next row "ow" cannot, and the
    // header is ruled out although the text ends early.
    QTest::newRow("cut inside the given sender")
        << "^M[1:00:00] fo"_ba << qsizetype(0) << std::optional("fox"_ba) << M::Incomplete
        << Wire::Kind::None << ""_ba << qsizetype(0);
    QTest::newRow("cut after a wrong sender")
        << "^M[1:00:00] ow"_ba << qsizetype(0) << std::optional("fox"_ba) << M::None
        << Wire::Kind::None << ""_ba << qsizetype(0);
}

void TestWireProtocol::matchHeader()
{
    QFETCH(QByteArray, text);
    QFETCH(qsizetype, at);
    QFETCH(std::optional<QByteArray>, sender);
    QFETCH(Wire::Header::Match, match);
    QFETCH(Wire::Kind, kind);
    QFETCH(QByteArray, senderSeen);
    QFETCH(qsizetype, end);

    // The view refers to the bytes in the local optional, which lives until the end of the test.
    const Wire::Header header =
        sender ? Wire::matchHeader(text, at, QByteArrayView(*sender)) : Wire::matchHeader(text, at);
    QCOMPARE(header.match, match);
    QCOMPARE(header.kind, kind);
    // Offsets are compared only for a complete match; in the other rows the 0 and the empty sender
    // are mere fillers.
    if (match == Wire::Header::Match::Complete) {
        QCOMPARE(text.sliced(header.senderStart, header.senderEnd - header.senderStart),
                 senderSeen);
        QCOMPARE(header.end, end);
        // The fields before the sender: "[" time "] ", and the addressee's ';' in a private one.
        QCOMPARE(text.at(header.timeStart - 1), '[');
        QCOMPARE(text.sliced(header.senderStart - 2, 2), "] "_ba);
        // For a public header addresseeEnd is the offset of the '['; for a private one it is that
        // of the ';', with the '[' right behind.
        QCOMPARE(text.at(header.addresseeEnd), kind == Wire::Kind::Private ? ';' : '[');
        // timeStart lies past the bracket: for "^M[" it is 2 + 1 = 3, and for "^Powl;[" it is 5 +
        // 2 = 7.
        QCOMPARE(header.addresseeEnd + (kind == Wire::Kind::Private ? 2 : 1), header.timeStart);
        // Taken apart, the fields build the same header again.
        const Wire::LineHeader fields = Wire::takeHeader(text, at, header);
        QCOMPARE(fields.kind, kind);
        QCOMPARE(fields.sender, senderSeen);
        // textStart counts from the start of the header, whereas end counts from the start of the
        // text; with at 2 and end 18 it is 16.
        QCOMPARE(fields.textStart, end - at);
        QCOMPARE(Wire::buildHeader(fields), text.sliced(at, end - at));
    } else {
        // Without a complete match takeHeader gives a default LineHeader, so no half-read fields
        // get out.
        QCOMPARE(Wire::takeHeader(text, at, header), Wire::LineHeader());
    }
}

void TestWireProtocol::findHeaders_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qsizetype>("from");
    QTest::addColumn<qsizetype>("complete");
    QTest::addColumn<qsizetype>("incomplete");

    // The search starts at 1, past the caret of the first header, so that header is not found
    // again.
    QTest::newRow("none") << "^M[1:00:00] a - hi"_ba << qsizetype(1) << qsizetype(-1)
                          << qsizetype(-1);
    QTest::newRow("the one at from")
        << "^M[1:00:00] a - hi"_ba << qsizetype(0) << qsizetype(0) << qsizetype(-1);
    // The first message takes 16 bytes of header and 2 of text, so the next one starts at 18.
    QTest::newRow("second message") << "^M[1:00:00] a - hi^Pb;[1:00:01] a - yo"_ba << qsizetype(1)
                                    << qsizetype(18) << qsizetype(-1);
    // The search has to pass three false starts: "^M" without a bracket, "^P;" without one, and
    // "^M[x]" without a digit. They fill the bytes from 16 to 36, and the real header starts at
    // 37.
    QTest::newRow("look-alikes first")
        << "^M[1:00:00] a - ^M and ^P; ^M[x] y - ^M[1:00:01] b - z"_ba << qsizetype(1)
        << qsizetype(37) << qsizetype(-1);
    // A cut header is reported only by findIncompleteHeader; findHeader gives -1, because nothing
    // complete follows the first message.
    QTest::newRow("cut header at the end")
        << "^M[1:00:00] a - hi^M[1:0"_ba << qsizetype(1) << qsizetype(-1) << qsizetype(18);
    // The caret at 16 is followed by '_' and is ruled out. The one at 18 is the last byte and
    // might still begin a prefix.
    QTest::newRow("caret at the end")
        << "^M[1:00:00] a - ^_^"_ba << qsizetype(1) << qsizetype(-1) << qsizetype(18);
    // The second candidate starts more than MaxHeaderLength bytes before the end and still has no
    // separator, so it is neither a complete header nor one that was cut off.
    QTest::newRow("far from the end")
        << "^M[1:00:00] a - ^M[1:00:00] "_ba + QByteArray(Wire::MaxHeaderLength, 'x')
        << qsizetype(1) << qsizetype(-1) << qsizetype(-1);
}

void TestWireProtocol::findHeaders()
{
    QFETCH(QByteArray, text);
    QFETCH(qsizetype, from);
    QFETCH(qsizetype, complete);
    QFETCH(qsizetype, incomplete);

    // Both searches run over the same text from the same offset, so each row also shows that
    // neither reports what belongs to the other.
    QCOMPARE(Wire::findHeader(text, from), complete);
    QCOMPARE(Wire::findIncompleteHeader(text, from), incomplete);
}

QTEST_APPLESS_MAIN(TestWireProtocol)
#include "tst_wireprotocol.moc"
