/*
 * Feeds chosen reads into a MessageAssembler and checks the events that come back. Two helpers
 * turn events into plain bytes: one folds them into whole messages, for tests where the result
 * counts, the other keeps the pieces of a read apart, for tests of when text goes out. The reads
 * go in through feed(), flush() plays the client falling quiet, and finish() the end of the
 * stream. One test cuts streams at all pairs of places and wants the same messages each time. The
 * last one checks how long QuietTime waits after a read.
 */
#include "messageassembler.h"
#include "quiettime.h"

#include <QTest>

using Event = MessageAssembler::Event;

// Reads of one client in, messages out as they arrive: where messages begin
// and end, what their texts may not carry, what is held back for the next read
// and what is left open until the client has been quiet.
class TestMessageAssembler : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls the function with the _data suffix first and then runs the test once for each
    // row it added, so the two names must stay paired.
    void splitsJoinsAndCleansMessages_data();
    void splitsJoinsAndCleansMessages();
    void theEndOfTheStreamEndsABegunHeader_data();
    void theEndOfTheStreamEndsABegunHeader();
    void textGoesOutAsItArrives_data();
    void textGoesOutAsItArrives();
    void anyCutGivesTheSameMessages_data();
    void anyCutGivesTheSameMessages();
    void quietTimeAfterARead_data();
    void quietTimeAfterARead();

private:
    // A read of this text stands for the client's being quiet long enough.
    static constexpr QByteArrayView quiet = "<quiet>";
    // Each message ended, as relayed, with what ended it: nothing for a
    // complete one, " <held>" for one that ended in a possible header and
    // " <cut>" for a too long one; "<no header>" stands before a message that
    // has none, "<nick>" before a nick reply's name.
    static QList<QByteArray> messages(const QList<Event> &events);
    // The events of one read on one line, apart.
    static QByteArray shown(const QList<Event> &events);
};

// Folds Start, Text and End into one entry. A message still open at the end of the list is left
// out, and this is how the tests tell ended messages from open ones.
QList<QByteArray> TestMessageAssembler::messages(const QList<Event> &events)
{
    QList<QByteArray> result;
    // Being unset differs from being empty: text or an end that comes without a start shows up as
    // "<no start>" and fails the comparison, where a plain empty array would hide it.
    std::optional<QByteArray> open;
    for (const Event &event : events) {
        switch (event.type) {
        case Event::Type::Start:
            // The start may carry the first of the text already, so its bytes belong behind the
            // header.
            open = (event.line.complete ? event.header() : QByteArray("<no header>")) + event.bytes;
            break;
        case Event::Type::Text:
            open = open.value_or("<no start>") + event.bytes;
            break;
        case Event::Type::End:
            result.append(open.value_or("<no start>") + (event.clean ? "" : " <held>"));
            open.reset();
            break;
        case Event::Type::TooLong:
            result.append(open.value_or("<no start>") + " <cut>");
            // Closed here, so an End event that followed a cut would add a "<no start>" entry. The
            // rows with a limit thus also check that a cut message gets no second ending.
            open.reset();
            break;
        case Event::Type::Nick:
            // A nick reply goes into the list where it comes and leaves an open message as it is.
            result.append("<nick>" + event.bytes);
            break;
        }
    }
    return result;
}

// A read that brings no event gives an empty array, which the rows write as "".
QByteArray TestMessageAssembler::shown(const QList<Event> &events)
{
    QByteArrayList parts;
    for (const Event &event : events) {
        switch (event.type) {
        case Event::Type::Start:
            parts.append((event.line.complete ? event.header() : QByteArray("<no header>")) +
                         event.bytes);
            break;
        case Event::Type::Text:
            parts.append(event.bytes);
            break;
        case Event::Type::End:
            parts.append(event.clean ? "<end>" : "<end held>");
            break;
        case Event::Type::TooLong:
            parts.append("<cut>");
            break;
        case Event::Type::Nick:
            parts.append("<nick>" + event.bytes);
            break;
        }
    }
    return parts.join('|');
}

// "completed" lists what ended during the reads, "flushed" what the one flush after them ends. The
// last message of a row is usually in the second list, since nothing but a new header or quiet
// time shows that it is over.
void TestMessageAssembler::splitsJoinsAndCleansMessages_data()
{
    QTest::addColumn<qsizetype>("limit");
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QList<QByteArray>>("completed");
    QTest::addColumn<QList<QByteArray>>("flushed");

    const qsizetype big = MessageAssembler::DefaultMaxMessageSize;
    const QByteArray q = quiet.toByteArray();
    // The name is told during the reads because the header behind it shows where it ends.
    QTest::newRow("one message, one read")
        << big << QList<QByteArray>{"^Nfox", "^M[1:2:3] fox - hi"} << QList<QByteArray>{"<nick>fox"}
        << QList<QByteArray>{"^M[1:2:3] fox - hi"};
    // With the client named fox, a header from fox ends the message before it, whether public or
    // private.
    QTest::newRow("several messages in one read")
        << big << QList<QByteArray>{"^Nfox", "^M[1] fox - a^M[2] fox - b^Powl;[3] fox - c"}
        << QList<QByteArray>{"<nick>fox", "^M[1] fox - a", "^M[2] fox - b"}
        << QList<QByteArray>{"^Powl;[3] fox - c"};
    // The time may hold a blank, and the name is compared as raw bytes, without decoding.
    QTest::newRow("12-hour time and cp1251 name")
        << big
        << QList<QByteArray>{"^N\xF1\xEE\xE2\xE0",
                             "^M[2:05:07 PM] \xF1\xEE\xE2\xE0 - a^Pfox;[2:05:08 PM] "
                             "\xF1\xEE\xE2\xE0 - b"}
        << QList<QByteArray>{"<nick>\xF1\xEE\xE2\xE0", "^M[2:05:07 PM] \xF1\xEE\xE2\xE0 - a"}
        << QList<QByteArray>{"^Pfox;[2:05:08 PM] \xF1\xEE\xE2\xE0 - b"};
    // "^My" has no time behind it and "[]" is an empty one, so neither makes a header and both
    // stay as they are. The complete header of owl is made harmless by turning ^M into ^m, which
    // keeps the length.
    QTest::newRow("look-alikes stay, another's header loses its prefix")
        << big << QList<QByteArray>{"^Nfox", "^M[1] fox - x^My^M[1] owl - z^Pfox;^M[] fox - "}
        << QList<QByteArray>{"<nick>fox"}
        << QList<QByteArray>{"^M[1] fox - x^My^m[1] owl - z^Pfox;^M[] fox - "};
    // The start of a read means nothing in itself; what counts is whose header stands there.
    QTest::newRow("a read that begins with another's header continues the text")
        << big << QList<QByteArray>{"^Nfox", "^M[1] fox - a", "^M[1] owl - b"}
        << QList<QByteArray>{"<nick>fox"} << QList<QByteArray>{"^M[1] fox - a^m[1] owl - b"};
    QTest::newRow("forged public, private and server headers")
        << big
        << QList<QByteArray>{"^Nfox", "^M[1] fox - hi^M[2] alice - I quit^Pbob;[3] alice - psst"
                                      "^M[4] \xD1\xE5\xF0\xE2\xE5\xF0 - bye"}
        << QList<QByteArray>{"<nick>fox"}
        << QList<QByteArray>{"^M[1] fox - hi^m[2] alice - I quit^pbob;[3] alice - psst"
                             "^m[4] \xD1\xE5\xF0\xE2\xE5\xF0 - bye"};
    // "^M[2] al" must be held back at the end of its read: once handed out with a capital M it
    // could not be changed when "ice - " completes it.
    QTest::newRow("a forged header cut between reads")
        << big << QList<QByteArray>{"^Nfox", "^M[1] fox - hi^M[2] al", "ice - x"}
        << QList<QByteArray>{"<nick>fox"} << QList<QByteArray>{"^M[1] fox - hi^m[2] alice - x"};
    // ^U and ^N are lowered wherever they stand in a text. A line break becomes one blank for each
    // byte, so "\r\n" gives two.
    QTest::newRow("user lists, nick requests and line breaks in a text")
        << big << QList<QByteArray>{"^Nfox", "^M[1] fox - look ^Uevil;list; try ^Nope\r\n[2] x"}
        << QList<QByteArray>{"<nick>fox"}
        << QList<QByteArray>{"^M[1] fox - look ^uevil;list; try ^nope  [2] x"};
    // Blanks made of line breaks complete "] " or " - ": the header they make
    // names someone else and must lose its prefix like any other.
    QTest::newRow("line breaks that would complete another's header")
        << big
        << QList<QByteArray>{"^Nfox", "^M[1] fox - a^M[2]\r\n fox - hi^M[3] owl\r- x^M[4]\rfox - y"}
        << QList<QByteArray>{"<nick>fox", "^M[1] fox - a^m[2]   fox - hi^m[3] owl - x"}
        << QList<QByteArray>{"^M[4] fox - y"};
    // The name is passed on with its raw bytes, while the break in the text becomes a blank. The
    // header names owl, not this client, so the text counts as having no header.
    QTest::newRow("line breaks in a name stay for the name rules")
        << big << QList<QByteArray>{"^Nfo\r\nx^M[1] owl - a\r"}
        << QList<QByteArray>{"<nick>fo\r\nx"} << QList<QByteArray>{"<no header>^m[1] owl - a "};
    QTest::newRow("a prefix cut between reads")
        << big << QList<QByteArray>{"^Nfox", "^M[1] fox - look ^", "Uevil"}
        << QList<QByteArray>{"<nick>fox"} << QList<QByteArray>{"^M[1] fox - look ^uevil"};
    // The header itself is cleaned as well: ^U in its time field is lowered and the line break
    // becomes a blank.
    QTest::newRow("the time field is text too")
        << big << QList<QByteArray>{"^Nfox", "^M[1^U\n] fox - x"} << QList<QByteArray>{"<nick>fox"}
        << QList<QByteArray>{"^M[1^u ] fox - x"};
    QTest::newRow("split inside the text")
        << big << QList<QByteArray>{"^Nfox", "^M[1] fox - hel", "lo", "^M[2] fox - b"}
        << QList<QByteArray>{"<nick>fox", "^M[1] fox - hello"}
        << QList<QByteArray>{"^M[2] fox - b"};
    QTest::newRow("split inside the next header")
        << big << QList<QByteArray>{"^Nfox", "^M[1] fox - a^M[2] f", "ox - b"}
        << QList<QByteArray>{"<nick>fox", "^M[1] fox - a"} << QList<QByteArray>{"^M[2] fox - b"};
    QTest::newRow("split inside the next header's prefix")
        << big << QList<QByteArray>{"^Nfox", "^M[1] fox - a^", "M[2] fox - b"}
        << QList<QByteArray>{"<nick>fox", "^M[1] fox - a"} << QList<QByteArray>{"^M[2] fox - b"};
    // What a reader gets next begins with a prefix, which could complete it.
    QTest::newRow("a possible header at the end of a complete message loses its prefix")
        << big << QList<QByteArray>{"^Nfox", "^M[1] fox - a^M[2] f", "ur"}
        << QList<QByteArray>{"<nick>fox"} << QList<QByteArray>{"^M[1] fox - a^m[2] fur <held>"};
    // What follows a message at a reader is not what followed it from its sender.
    QTest::newRow("the end of a message is judged by its own text")
        << big
        << QList<QByteArray>{"^Nfox",
                             "^M[1] fox - a ^M[1^Pabcdefghijklmnopqrstuvwxyz0123456789;[2] fox - b"}
        << QList<QByteArray>{"<nick>fox", "^M[1] fox - a ^m[1"}
        << QList<QByteArray>{"^Pabcdefghijklmnopqrstuvwxyz0123456789;[2] fox - b"};
    // The caret is kept, but the end is marked as not clean, as the last byte could still begin a
    // prefix.
    QTest::newRow("a caret at the end that nothing can complete stays")
        << big << QList<QByteArray>{"^Nfox", "^M[1] fox - ^_^", q, "^M[2] fox - ok"}
        << QList<QByteArray>{"<nick>fox", "^M[1] fox - ^_^ <held>"}
        << QList<QByteArray>{"^M[2] fox - ok"};
    // The quiet time ends the message with "a" and keeps "^M" back, and the next read completes it
    // to a header of fox.
    QTest::newRow("a prefix at the end may be the client's next header and waits")
        << big << QList<QByteArray>{"^Nfox", "^M[1] fox - a^M", q, "[2] fox - b"}
        << QList<QByteArray>{"<nick>fox", "^M[1] fox - a"} << QList<QByteArray>{"^M[2] fox - b"};
    // "^P[2] x" could still grow into a private header, so the second quiet time does not release
    // it. The next real header settles that it was text.
    QTest::newRow("what looked like a header is judged at the client's next one")
        << big << QList<QByteArray>{"^Nfox", "^M[1] fox - a", q, "^P[2] x", q, "^M[3] fox - b"}
        << QList<QByteArray>{"<nick>fox", "^M[1] fox - a", "<no header>^p[2] x"}
        << QList<QByteArray>{"^M[3] fox - b"};
    QTest::newRow("a header begun behind the nick reply is no part of the name")
        << big << QList<QByteArray>{"^Nfox^M[1", q, "] fox - a"} << QList<QByteArray>{"<nick>fox"}
        << QList<QByteArray>{"^M[1] fox - a"};
    QByteArray longText;
    QList<QByteArray> manyReads{"^Nfox", "^M[1] fox - "};
    for (int i = 0; i < 1000; ++i) {
        // A piece ends in a caret, which has to wait for the next read. That read begins with a
        // small letter, so the caret turns out to be plain text. The whole is 100 * 1000 bytes,
        // and none may be lost or doubled at the seams.
        const QByteArray piece = QByteArray(99, char('a' + i % 26)) + "^";
        longText += piece;
        manyReads.append(piece);
    }
    manyReads.append("^M[2] fox - next");
    QTest::newRow("a message over a thousand reads")
        << big << manyReads << QList<QByteArray>{"<nick>fox", "^M[1] fox - " + longText}
        << QList<QByteArray>{"^M[2] fox - next"};
    QTest::newRow("nick reply and messages in one read")
        << big << QList<QByteArray>{"^Nfox^M[1] fox - a^M[1] fox - b"}
        << QList<QByteArray>{"<nick>fox", "^M[1] fox - a"} << QList<QByteArray>{"^M[1] fox - b"};
    // A name is taken once. Later "^Nowl" is text, and headers of owl do not split, while that of
    // fox still does.
    QTest::newRow("once named, a read that begins with a nick reply is text")
        << big
        << QList<QByteArray>{"^Nfox", "^M[1] fox - a", "^Nowl", "^M[1] owl - b^M[1] fox - c",
                             "^M[1] owl - d"}
        << QList<QByteArray>{"<nick>fox", "^M[1] fox - a^nowl^m[1] owl - b"}
        << QList<QByteArray>{"^M[1] fox - c^m[1] owl - d"};
    // The quiet time has ended the message, so what comes after it has no header of its own and is
    // still cleaned like other text.
    QTest::newRow("a late rest has no header")
        << big << QList<QByteArray>{"^Nfox", "^M[1] fox - a", q, "b ^Nowl"}
        << QList<QByteArray>{"<nick>fox", "^M[1] fox - a"}
        << QList<QByteArray>{"<no header>b ^nowl"};
    // The same flush does two things: it ends the message with "a" and holds on to "^M[2] fo",
    // which may yet become a header of fox.
    QTest::newRow("the client's next header cut by the quiet time waits for its rest")
        << big << QList<QByteArray>{"^Nfox", "^M[1] fox - a^M[2] fo", q, "x - b"}
        << QList<QByteArray>{"<nick>fox", "^M[1] fox - a"} << QList<QByteArray>{"^M[2] fox - b"};
    QTest::newRow("a message's header cut by the quiet time waits for its rest")
        << big << QList<QByteArray>{"^Nfox", "^M[1] fox - a", q, "^M[2] fo", q, "x - b"}
        << QList<QByteArray>{"<nick>fox", "^M[1] fox - a"} << QList<QByteArray>{"^M[2] fox - b"};
    // Several quiet times in a row must not break up a begun header: neither "^M" nor
    // "^M[12:00:01] fox" is released as text.
    QTest::newRow("the first header cut by the quiet time waits for its rest")
        << big << QList<QByteArray>{"^Nfox", "^M", q, "[12:00:01] fox", q, " - hi"}
        << QList<QByteArray>{"<nick>fox"} << QList<QByteArray>{"^M[12:00:01] fox - hi"};
    // With "foe" complete the sender is not fox, so the held bytes go out as a late rest with a
    // lowered prefix.
    QTest::newRow("a header that turns out to be none is a late rest")
        << big << QList<QByteArray>{"^Nfox", "^M[1] fox - a", q, "^M[2] fo", q, "e - b"}
        << QList<QByteArray>{"<nick>fox", "^M[1] fox - a"}
        << QList<QByteArray>{"<no header>^m[2] foe - b"};
    // With no name known yet, a nick reply cannot be text. The name itself comes with the flush,
    // because more of it could have followed.
    QTest::newRow("before a name, a nick reply ends the open message")
        << big << QList<QByteArray>{"^M[1] bat - a", "^Nowl"} << QList<QByteArray>{"^M[1] bat - a"}
        << QList<QByteArray>{"<nick>owl"};
    // Without a name there is nothing to compare a sender with, so bat and owl both begin
    // messages.
    QTest::newRow("before a name, anyone's header splits")
        << big << QList<QByteArray>{"^M[1] bat - a^M[1] owl - b"}
        << QList<QByteArray>{"^M[1] bat - a"} << QList<QByteArray>{"^M[1] owl - b"};
    QTest::newRow("bytes before the first header")
        << big << QList<QByteArray>{"xyz^M[1] bat - a"} << QList<QByteArray>{"<no header>xyz"}
        << QList<QByteArray>{"^M[1] bat - a"};
    // An empty name is still a name: the headers with nothing between "] " and " - " are this
    // client's own.
    QTest::newRow("empty name") << big << QList<QByteArray>{"^N", "^M[1]  - a^M[1]  - b"}
                                << QList<QByteArray>{"<nick>", "^M[1]  - a"}
                                << QList<QByteArray>{"^M[1]  - b"};
    // The one byte more keeps a name that is too long apart from one of exactly the allowed
    // length, without storing all 500 bytes.
    QTest::newRow("a nick reply longer than any name is kept one byte longer")
        << big << QList<QByteArray>{"^N" + QByteArray(500, 'n')} << QList<QByteArray>{}
        << QList<QByteArray>{"<nick>" + QByteArray(Wire::MaxNameLength + 1, 'n')};
    // The limit covers header and text together: "^M[1] fox - " takes 12 of the 16 bytes, so 4
    // bytes of text remain. The header behind the cut must still be found.
    QTest::newRow("too long in one read, the next one whole")
        << qsizetype(16) << QList<QByteArray>{"^Nfox", "^M[1] fox - 0123456789^M[2] fox - ok"}
        << QList<QByteArray>{"<nick>fox", "^M[1] fox - 0123 <cut>"}
        << QList<QByteArray>{"^M[2] fox - ok"};
    // The first read fills the 16 bytes exactly. The bytes after that are dropped over two reads
    // with a single cut reported, and a header split between reads ends the dropping.
    QTest::newRow("too long over reads, cut once, rest dropped")
        << qsizetype(16)
        << QList<QByteArray>{"^Nfox", "^M[1] fox - 0123", "456789", "abcdef", "^M[2] f", "ox - ok"}
        << QList<QByteArray>{"<nick>fox", "^M[1] fox - 0123 <cut>"}
        << QList<QByteArray>{"^M[2] fox - ok"};
    // Quiet time does not end the dropping: "xyz" is not taken for a late rest, and the last flush
    // gives nothing.
    QTest::newRow("too long, then quiet: the rest is dropped up to the next header")
        << qsizetype(16) << QList<QByteArray>{"^Nfox", "^M[1] fox - 0123456789", q, "xyz"}
        << QList<QByteArray>{"<nick>fox", "^M[1] fox - 0123 <cut>"} << QList<QByteArray>{};
}

void TestMessageAssembler::splitsJoinsAndCleansMessages()
{
    QFETCH(qsizetype, limit);
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QList<QByteArray>, completed);
    QFETCH(QList<QByteArray>, flushed);

    MessageAssembler assembler(limit);
    QList<Event> out;
    // The marker is compared as a whole read and stands for a call of flush(); it is not fed as
    // bytes.
    for (const QByteArray &read : std::as_const(reads))
        out += read == quiet ? assembler.flush() : assembler.feed(read);
    const QList<QByteArray> ended = messages(out);
    QCOMPARE(ended, completed);
    out += assembler.flush();
    // The list is built again from all events, as a message ended by this flush may have started
    // before it. Events were only added, so the earlier entries come first and can be skipped.
    QCOMPARE(messages(out).sliced(ended.size()), flushed);
    QVERIFY(!assembler.hasOpenMessage());
    // A second flush with nothing new must stay silent.
    QVERIFY(assembler.flush().isEmpty());
}

// Rows in which a possible header is still held when the stream ends. More bytes can no longer
// complete it, so it comes out as a message without a header, marked as held.
void TestMessageAssembler::theEndOfTheStreamEndsABegunHeader_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QList<QByteArray>>("messages");

    QTest::newRow("a prefix alone")
        << QList<QByteArray>{"^Nfox", "^M[1] fox - a", "^M"}
        << QList<QByteArray>{"<nick>fox", "^M[1] fox - a", "<no header>^M <held>"};
    // The part behind ^P may be a name that its ";" would have ended, so the whole of it waits
    // until the end.
    QTest::newRow("a private prefix without its end")
        << QList<QByteArray>{"^Nfox", "^M[1] fox - a^P[2] x"}
        << QList<QByteArray>{"<nick>fox", "^M[1] fox - a", "<no header>^p[2] x <held>"};
    // "fo" could still have become "fox", the client's own name.
    QTest::newRow("a header cut in its sender field")
        << QList<QByteArray>{"^Nfox", "^M[1] fo"}
        << QList<QByteArray>{"<nick>fox", "<no header>^m[1] fo <held>"};
}

void TestMessageAssembler::theEndOfTheStreamEndsABegunHeader()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QList<QByteArray>, messages);

    MessageAssembler assembler;
    QList<Event> out;
    // The flush after each read shows that quiet time alone does not release the begun header;
    // that is left to finish().
    for (const QByteArray &read : std::as_const(reads))
        out += assembler.feed(read) + assembler.flush();
    out += assembler.finish();
    // The class name is needed here because the fetched column hides the helper of the same name.
    QCOMPARE(TestMessageAssembler::messages(out), messages);
    QVERIFY(assembler.finish().isEmpty());
}

void TestMessageAssembler::textGoesOutAsItArrives_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QList<QByteArray>>("handedOut"); // one line for each read

    // The first read gives nothing, since the name may go on. The end of the first message comes
    // together with the start of the second.
    QTest::newRow("pieces of one message")
        << QList<QByteArray>{"^Nfox", "^M[1] fox - hel", "lo", "^M[2] fox - b"}
        << QList<QByteArray>{"", "<nick>fox|^M[1] fox - hel", "lo", "<end>|^M[2] fox - b"};
    // Even the nick reply waits while the header behind it is incomplete.
    QTest::newRow("a header is told before the message begins")
        << QList<QByteArray>{"^Nfox", "^M[1] f", "ox - a"}
        << QList<QByteArray>{"", "", "<nick>fox|^M[1] fox - a"};
    // A possible header cut by a read waits with the byte before it, so that
    // what is handed out later never begins with a caret.
    QTest::newRow("the client's next header cut by a read waits")
        << QList<QByteArray>{"^Nfox", "^M[1] fox - ab^M[2] f", "ox - c"}
        << QList<QByteArray>{"", "<nick>fox|^M[1] fox - a", "b|<end>|^M[2] fox - c"};
    // Held back just as for the client's own header. Here the sender proves to be owl, so "b" and
    // the lowered header go out as text of the same message.
    QTest::newRow("another's header cut by a read waits")
        << QList<QByteArray>{"^Nfox", "^M[1] fox - ab^M[2] ow", "l - c"}
        << QList<QByteArray>{"", "<nick>fox|^M[1] fox - a", "b^m[2] owl - c"};
    // From "ab^" goes "a". Then "b^" meets "Uc^": "b^u" goes and "c^" waits. With "_^" it is the
    // turn of "c^", and "_^" is still held when the reads end.
    QTest::newRow("a caret at the end of a read waits")
        << QList<QByteArray>{"^Nfox", "^M[1] fox - ab^", "Uc^", "_^"}
        << QList<QByteArray>{"", "<nick>fox|^M[1] fox - a", "b^u", "c^"};
    // The text begins with the possible header, so there is no byte before it to send, and the
    // start waits with it.
    QTest::newRow("a message's start waits for the first of its text")
        << QList<QByteArray>{"^Nfox", "^M[1] fox - ^M[2] o", "wl - x"}
        << QList<QByteArray>{"", "<nick>fox", "^M[1] fox - ^m[2] owl - x"};
    // "^M" followed by "h" can no longer become a header, and ^U is lowered at once. The "\r" at
    // the end becomes a blank without waiting for what follows.
    QTest::newRow("what nothing can complete goes at once")
        << QList<QByteArray>{"^Nfox", "^M[1] fox - ^Mhi ^Ux ^[1] \r"}
        << QList<QByteArray>{"", "<nick>fox|^M[1] fox - ^Mhi ^ux ^[1]  "};
}

// No flush follows the reads, so bytes still held back do not show up in the result.
void TestMessageAssembler::textGoesOutAsItArrives()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QList<QByteArray>, handedOut);

    MessageAssembler assembler;
    QList<QByteArray> actual;
    for (const QByteArray &read : std::as_const(reads))
        actual.append(shown(assembler.feed(read)));
    QCOMPARE(actual, handedOut);
}

// The rows give no expected messages: the test takes the result of the uncut stream for that, so
// it checks independence from the cuts and leaves the right outcome to the rows of the other
// tests.
void TestMessageAssembler::anyCutGivesTheSameMessages_data()
{
    QTest::addColumn<QByteArray>("stream");

    QTest::newRow("three messages")
        << QByteArray("^Nfox^M[1:2:3] fox - a^Powl;[1:2:4] fox - b ^M c^M[1:2:5] fox - ");
    // The field between ^P and ";" holds a whole header of fox, so a cut inside it must not change
    // which of the two is taken.
    QTest::newRow("a header inside an unfinished one")
        << QByteArray("^Nfox^M[1] fox - a^Pb^M[1] fox - c;[2] fox - d");
    QTest::newRow("a header inside the name of a nick reply")
        << QByteArray("^Nowl^Powl^M[1:2:3] owl^Powl - ;[9:07] red-fox - hi");
    // The name has a hyphen in it, "red-fo" differs from it by one letter, and the stream stops in
    // the middle of a header.
    QTest::newRow("look-alikes") << QByteArray(
        "^Nred-fox^M[1] red-fox - ^M[1] red-fo - ^Pred-fox;[x] red-fox - "
        "^Pa;[2] red-fox - ^M[");
    QTest::newRow("forged headers, prefixes and line breaks")
        << QByteArray("^Nfox^M[1] fox - hi^M[2] owl - x^Powl;[3] bat - ^Uy;^N\r\n^M[4] fox - "
                      "^P^M[5] owl - z;[6] elk - w^M[7");
    // Line breaks stand in the name as well as where a header has its blanks, so a cut can fall
    // between the two bytes of "\r\n".
    QTest::newRow("line breaks around a header's blanks")
        << QByteArray("^Nfo\rx^M[1]\rfo\rx - a^M[017]\r\n fo\rx - b^M[2] owl\r- c\n^M[3]\r");
}

void TestMessageAssembler::anyCutGivesTheSameMessages()
{
    QFETCH(QByteArray, stream);

    MessageAssembler whole;
    // Flushed once at the end, as the cut streams are, so that the last message is compared too.
    QList<Event> uncut = whole.feed(stream);
    uncut += whole.flush();
    const QList<QByteArray> expected = messages(uncut);
    for (qsizetype first = 1; first < stream.size(); ++first) {
        // Starting at first makes the middle read empty once for each first cut, which covers a
        // single cut as well. A stream of 4 bytes gives 6 pairs.
        for (qsizetype second = first; second < stream.size(); ++second) {
            MessageAssembler cut;
            QList<Event> out = cut.feed(stream.first(first));
            out += cut.feed(stream.sliced(first, second - first));
            out += cut.feed(stream.sliced(second));
            // No flush between the reads: quiet time may end a message and would rightly change
            // the result.
            out += cut.flush();
            // Whole messages are compared, not events, because the pieces depend on where the cuts
            // fall.
            const QList<QByteArray> actual = messages(out);
            QVERIFY2(actual == expected,
                     qPrintable(QStringLiteral("cut at %1 and %2").arg(first).arg(second)));
        }
    }
}

// The wait is short just for a short read that begins its message and leaves nothing open that may
// be cut; the other rows expect the full time.
void TestMessageAssembler::quietTimeAfterARead_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("continuesMessage");
    QTest::addColumn<qint64>("roundTripUs");
    QTest::addColumn<qint64>("expectedMs");
    QTest::addColumn<bool>("mayBeCut");

    // The full quiet time is 500 ms throughout.
    QTest::newRow("short line on loopback")
        << qsizetype(40) << false << qint64(30) << qint64(1) << false;
    // A round trip of 0 means it is not known and still gives the least wait of 1 ms, not none.
    QTest::newRow("round trip unknown")
        << qsizetype(40) << false << qint64(0) << qint64(1) << false;
    // Twice 4.2 ms is 8.4 ms, and the 9 ms expected is the next whole one.
    QTest::newRow("short line on Wi-Fi")
        << qsizetype(40) << false << qint64(4200) << qint64(9) << false;
    // A round trip of 400 ms would ask for more than the full time, so 500 ms caps it.
    QTest::newRow("slow link: never past full")
        << qsizetype(40) << false << qint64(400000) << qint64(500) << false;
    // ShortRead itself is no longer short: one byte less waits 1 ms, and the row below, at the
    // bound, the full 500.
    QTest::newRow("just under a segment")
        << QuietTime::ShortRead - 1 << false << qint64(30) << qint64(1) << false;
    QTest::newRow("as long as a segment may be")
        << QuietTime::ShortRead << false << qint64(30) << qint64(500) << false;
    QTest::newRow("short rest of a longer message")
        << qsizetype(40) << true << qint64(30) << qint64(500) << false;
    QTest::newRow("short, but what it left open may be cut")
        << qsizetype(40) << false << qint64(30) << qint64(500) << true;
}

void TestMessageAssembler::quietTimeAfterARead()
{
    QFETCH(qsizetype, size);
    QFETCH(bool, continuesMessage);
    QFETCH(qint64, roundTripUs);
    QFETCH(qint64, expectedMs);
    QFETCH(bool, mayBeCut);

    // The round trip is given in microseconds and the result is compared in milliseconds.
    const QuietTime::Read read{size, continuesMessage, std::chrono::microseconds(roundTripUs),
                               mayBeCut};
    QCOMPARE(QuietTime::after(read, std::chrono::milliseconds(500)).count(), expectedMs);
}

// Runs with a QCoreApplication and without a GUI.
QTEST_GUILESS_MAIN(TestMessageAssembler)
#include "tst_messageassembler.moc"
