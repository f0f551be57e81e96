// Feeds arbitrary bytes through everything that reads text from the server or
// from the user: classification, user lists, private messages, whole reads,
// code page conversion, typed text on its way to the wire, time patterns,
// port text, and the links and mentions found in a line, whole or as reads
// bring it. Besides crashes and sanitizer findings it checks a few properties
// that must hold for any input.
//
// Input layout: the first byte gives the length of the nickname (0..31), the
// nickname follows, and the rest is the wire text.

#include "codepage.h"
#include "incoming.h"
#include "links.h"
#include "mention.h"
#include "messageassembler.h"
#include "porttext.h"
#include "timestamp.h"
#include "wireprotocol.h"
#include "wiretext.h"

#include <QByteArray>
#include <QString>
#include <QTime>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Names the check that failed, so that a finding says which promise it broke.
void check(bool condition, int line = __builtin_LINE())
{
    if (!condition) {
        std::fprintf(stderr, "check failed at line %d\n", line);
        std::abort();
    }
}

void checkUserList(QByteArrayView wire)
{
    const Wire::UserListReading reading = Wire::readUserList(wire);
    const qsizetype start = qMin<qsizetype>(2, wire.size());
    check(reading.stoppedAt >= start && reading.stoppedAt <= wire.size());

    // The names with their ';' are exactly the bytes that were read.
    QByteArray read = wire.first(start).toByteArray();
    for (const QByteArray &name : reading.names) {
        check(!name.contains(';'));
        read += name;
        read += ';';
    }
    check(read == wire.first(reading.stoppedAt));

    // Whatever the caller claims about the last ';', the reading stays inside.
    const qsizetype claimed = wire.isEmpty() ? -1 : qsizetype(uchar(wire.back())) - 1;
    check(Wire::readUserList(wire, claimed).stoppedAt <= wire.size());
}

void checkPrivate(QByteArrayView wire)
{
    const Wire::LineHeader header = Wire::parsePrivate(wire);
    check(header.textStart >= 0 && header.textStart <= wire.size());
    check(header.addressee.size() + header.timeField.size() + header.sender.size() <=
          header.textStart);
    // What the grammar takes whole, it takes apart as the lenient reading does,
    // and builds back byte for byte.
    const Wire::Header match = Wire::matchHeader(wire, 0);
    if (match.match == Wire::Header::Match::Complete && match.kind == Wire::Kind::Private) {
        Wire::LineHeader whole = header;
        whole.complete = true;
        check(whole == Wire::takeHeader(wire, 0, match));
        check(Wire::buildHeader(whole) == wire.first(whole.textStart));
    }
}

void checkIncoming(QByteArrayView wire, QByteArrayView nick)
{
    const QByteArray reply = Wire::buildNickReply(nick);
    for (const IncomingEffect &effect : interpretIncoming(wire, nick)) {
        if (effect.kind == IncomingEffect::Kind::Send)
            check(effect.bytes == reply);
    }
}

// Continued lines joined onto the line before, and only the last of several
// user lists in a row: what the user ends up seeing.
QList<IncomingEffect> settled(const QList<IncomingEffect> &effects)
{
    QList<IncomingEffect> result;
    for (const IncomingEffect &effect : effects) {
        if (effect.kind == IncomingEffect::Kind::ContinueLine) {
            if (!result.isEmpty() && result.back().kind == IncomingEffect::Kind::AppendLine)
                result.back().bytes += effect.bytes;
            continue;
        }
        if (effect.kind == IncomingEffect::Kind::ReplaceUsers && !result.isEmpty() &&
            result.back().kind == IncomingEffect::Kind::ReplaceUsers) {
            result.back() = effect;
            continue;
        }
        result.append(effect);
    }
    return result;
}

// Any text keeps to the reader's bounds when cut into reads anywhere.
void checkReaderOnCuts(QByteArrayView wire, QByteArrayView nick)
{
    IncomingReader reader;
    qsizetype position = 0;
    for (qsizetype i = 0; position < wire.size(); ++i) {
        const qsizetype piece =
            qMin<qsizetype>(1 + uchar(wire[i % wire.size()]) % 97, wire.size() - position);
        for (const IncomingEffect &effect : reader.read(wire.sliced(position, piece), nick))
            check(effect.bytes.size() <= wire.size() + nick.size() + 32);
        position += piece;
    }
    reader.finish(nick);
}

// Messages as a server sends them, read whole or cut anywhere but right behind
// a caret (where a lone "^" is shown as text), come out the same. Senders,
// addressees, time fields and texts are drawn from the input as they come,
// " - " and "]" included; only what no well-formed stream holds is kept out:
// "^" and ";" anywhere, and in a time field a "]" or the lack of a digit.
void checkWellFormedStreamOnCuts(QByteArrayView input, QByteArrayView anyNick)
{
    QByteArray nick = anyNick.toByteArray();
    nick.replace('^', 'x').replace(';', 'x');
    QByteArray stream;
    QList<qsizetype> unsafeCuts;
    bool lineBefore = false;
    qsizetype i = 0;
    // Each draw is a statement of its own: the order in which a compiler
    // evaluates function arguments must not change what the input means.
    const auto text = [&](qsizetype length) {
        QByteArray bytes;
        for (; length > 0 && i < input.size(); --length, ++i)
            bytes += input[i] == '^' || input[i] == ';' ? 'x' : input[i];
        return bytes;
    };
    // No bytes drawn give the usual stamp, so that the corpus's inputs keep
    // building the streams they were found with.
    const auto timeField = [&](qsizetype length) {
        QByteArray field = text(length).replace(']', 'x');
        if (field.isEmpty())
            return QByteArray("1:00:00");
        if (std::none_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; }))
            field += '1';
        return field;
    };
    while (i + 1 < input.size() && stream.size() < 2048) {
        const uchar op = uchar(input[i++]);
        const qsizetype length = op >> 3;
        switch (op % 4) {
        case 0: {
            unsafeCuts << stream.size() + 1 << stream.size() + 2;
            const QByteArray time = timeField(length / 6);
            const QByteArray sender = text(length % 8);
            const QByteArray body = text(length);
            stream += Wire::buildPublic(time, sender, body);
            lineBefore = true;
            break;
        }
        case 1: {
            unsafeCuts << stream.size() + 1 << stream.size() + 2;
            const QByteArray addressee = op & 4 ? nick : text(3);
            const QByteArray time = timeField(length / 6);
            const QByteArray sender = text(length % 8);
            const QByteArray body = text(length);
            stream += Wire::buildPrivate(addressee, time, sender, body);
            lineBefore = true;
            break;
        }
        case 2:
            if (lineBefore) // a list has no header: behind a line it is text
                break;
            stream += "^U";
            for (qsizetype names = length % 5; names > 0; --names)
                stream += text(1 + length % 7) + ';';
            break;
        case 3:
            if (!lineBefore)
                stream += "^N";
            break;
        }
    }

    const QList<IncomingEffect> whole = settled(interpretIncoming(stream, nick));
    const qsizetype cutsFrom = i;
    // First as reads that end where the data ended, then as reads that end
    // where a bound cut them while more was waiting: then every cut is safe.
    for (const bool moreWaiting : {false, true}) {
        IncomingReader reader;
        QList<IncomingEffect> effects;
        qsizetype position = 0;
        for (i = cutsFrom; i < input.size() && position < stream.size(); ++i) {
            const qsizetype cut = qMin(stream.size(), position + 1 + uchar(input[i]) % 64);
            if (!moreWaiting && unsafeCuts.contains(cut))
                continue;
            effects += reader.read(QByteArrayView(stream).sliced(position, cut - position), nick,
                                   moreWaiting && cut < stream.size());
            position = cut;
        }
        effects += reader.read(QByteArrayView(stream).sliced(position), nick);
        effects += reader.finish(nick);
        check(settled(effects) == whole);
    }
}

void checkCodePage(QByteArrayView bytes)
{
    const QString text = CodePage::decode(bytes);
    check(text.size() == bytes.size());

    QByteArray expected = bytes.toByteArray();
    expected.replace('\x98', '?');
    check(CodePage::encode(text) == expected);
}

// Typed text (the bytes read as UTF-16, lone surrogates and all) on its way to
// the wire: the changed and refused characters lie in order inside the text,
// never inside a surrogate pair; the text that goes out is the typed text with
// the changed ones in their plain form and the refused ones left out; every
// character of it has a byte, which is what CodePage::encode writes; and the
// text that goes out goes out again unchanged.
void checkWireText(QByteArrayView bytes)
{
    QString typed;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        typed += QChar(char16_t(uchar(bytes[i]) | uchar(bytes[i + 1]) << 8));
    const WireText wire = toWireText(typed);

    const auto insidePair = [&](qsizetype at) {
        return at > 0 && at < typed.size() && typed[at - 1].isHighSurrogate() &&
               typed[at].isLowSurrogate();
    };
    QString rebuilt;
    qsizetype position = 0;
    qsizetype changedAt = 0;
    qsizetype refusedAt = 0;
    while (changedAt < wire.changed.size() || refusedAt < wire.refused.size()) {
        const bool change = refusedAt == wire.refused.size() ||
                            (changedAt < wire.changed.size() &&
                             wire.changed[changedAt].start < wire.refused[refusedAt].start);
        const WireText::Span &span = change ? wire.changed[changedAt++] : wire.refused[refusedAt++];
        check(span.start >= position && span.length > 0 &&
              span.start + span.length <= typed.size());
        check(!insidePair(span.start) && !insidePair(span.start + span.length));
        check(change || span.plain.isEmpty());
        if (!change)
            check(!shownCharacter(QStringView(typed).sliced(span.start, span.length)).isEmpty());
        rebuilt += QStringView(typed).sliced(position, span.start - position);
        rebuilt += span.plain;
        position = span.start + span.length;
    }
    rebuilt += QStringView(typed).sliced(position);
    check(rebuilt == wire.text);
    check(wire.canSend() == wire.refused.isEmpty());

    for (const QChar character : wire.text)
        check(CodePage::byteFor(character).has_value());
    check(wire.bytes == CodePage::encode(wire.text));
    const WireText again = toWireText(wire.text);
    check(again.text == wire.text && again.bytes == wire.bytes && again.changed.isEmpty() &&
          again.refused.isEmpty());

    // One character at a time, the byte table and the converter agree (on the
    // first few, as each opens a converter).
    for (const QChar character : QStringView(typed).first(qMin<qsizetype>(typed.size(), 32))) {
        const std::optional<char> byte = CodePage::byteFor(character);
        check(CodePage::encode(QStringView(&character, 1)) ==
              (byte ? QByteArray(1, *byte) : QByteArray("?")));
    }
}

void checkTexts(QByteArrayView bytes)
{
    const QString text = CodePage::decode(bytes);
    const std::optional<qint32> number = parseIntegerText(text);
    if (number && !text.contains(u'x') && !text.contains(u'X') && !text.contains(u'$'))
        check(text.trimmed().toInt() == *number);

    const TimeFormat format = TimeFormat::fromPattern(text, text, text);
    const int msecs = bytes.size() * 7919 % (24 * 60 * 60 * 1000);
    check(!formatTimeStamp(QTime::fromMSecsSinceStartOfDay(msecs), format).isEmpty());
}

// Links lie inside the line, in order, each an http or https address; a
// nickname found in a text is there in some case.
void checkLineText(QByteArrayView bytes, QByteArrayView nickBytes)
{
    const QString line = CodePage::decode(bytes);
    const QString nick = CodePage::decode(nickBytes);
    qsizetype end = 0;
    for (const LinkSpan &link : findLinks(line)) {
        check(link.start >= end && link.length > 0 && link.start + link.length <= line.size());
        const QStringView address = QStringView(line).sliced(link.start, link.length);
        check(address.startsWith(u"http://", Qt::CaseInsensitive) ||
              address.startsWith(u"https://", Qt::CaseInsensitive));
        end = link.start + link.length;
    }
    if (mentions(line, nick))
        check(line.contains(nick, Qt::CaseInsensitive));
}

// Someone else's public line, its text cut into reads anywhere, alerts once
// at the read after which the text so far, up to its first NUL, first names
// the nickname; and it tells the sender and the text's first characters.
void checkLineWatch(QByteArrayView bytes, QByteArrayView nickBytes)
{
    const QString text = CodePage::decode(bytes);
    const QString nick = CodePage::decode(nickBytes);
    const QStringView shown =
        QStringView(text).first(text.contains(QChar(0)) ? text.indexOf(QChar(0)) : text.size());
    LineFacts facts;
    facts.header.kind = Wire::Kind::Public;
    facts.header.sender = "fox";
    facts.forMe = true;
    LineWatch watch;
    qsizetype expected = -1;
    qsizetype alerted = -1;
    qsizetype position = 0;
    // The session hands the line on cut at its first NUL.
    for (qsizetype i = 0; position < shown.size(); ++i) {
        const qsizetype piece =
            qMin<qsizetype>(1 + uchar(bytes[i % bytes.size()]) % 61, shown.size() - position);
        const QStringView read = shown.sliced(position, piece);
        const std::optional<LineWatch::Alert> alert =
            position == 0 ? watch.lineStarted(1, facts, read, nick, true)
                          : watch.lineContinued(1, read, true);
        position += piece;
        const QStringView sofar = shown.first(qMin(position, shown.size()));
        if (expected < 0 && mentions(sofar, nick))
            expected = position;
        if (alert) {
            check(alerted < 0);
            alerted = position;
            check(alert->sender == u"fox");
            check(alert->text == sofar.first(qMin(sofar.size(), LineWatch::AlertTextLength)));
        }
    }
    check(alerted == expected);
}

// One message as the server's assembly hands it out.
struct Assembled
{
    MessageAssembler::Event::Type end = MessageAssembler::Event::Type::End;
    bool clean = false;
    bool nick = false;
    QByteArray header;        // empty for a message without one
    QList<QByteArray> pieces; // its text as handed out, or the nick reply's name

    QByteArray text() const { return pieces.join(); }
    // Where the pieces fall depends on the reads; nothing else may.
    friend bool operator==(const Assembled &a, const Assembled &b)
    {
        return a.end == b.end && a.clean == b.clean && a.nick == b.nick && a.header == b.header &&
               a.text() == b.text();
    }
};

QList<Assembled> assembled(const QList<MessageAssembler::Event> &events)
{
    using Type = MessageAssembler::Event::Type;
    QList<Assembled> messages;
    std::optional<Assembled> open;
    for (const MessageAssembler::Event &event : events) {
        switch (event.type) {
        case Type::Nick:
            check(!open);
            messages.append({Type::Nick, true, true, {}, {event.bytes}});
            break;
        case Type::Start:
            check(!open);
            open = Assembled{Type::End, false, false, event.header(), {event.bytes}};
            break;
        case Type::Text:
            check(open.has_value() && !event.bytes.isEmpty());
            open->pieces.append(event.bytes);
            break;
        case Type::End:
        case Type::TooLong:
            check(open.has_value());
            open->end = event.type;
            open->clean = event.clean;
            messages.append(*open);
            open.reset();
            break;
        }
    }
    check(!open);
    return messages;
}

enum class Pauses {
    None,
    // Every third read is followed by a quiet time, as long as the client's
    // connection waits for a message; short of the full one that a nick
    // reply and a read cut in a possible header wait.
    BetweenMessages,
    // ... and one so long that it ends a nick reply too.
    Everywhere,
};

// Feeds `stream` in reads cut where `cuts` says, with pauses between them,
// and ends the stream.
QList<MessageAssembler::Event> assemble(QByteArrayView stream, QByteArrayView cuts, qsizetype limit,
                                        Pauses pauses)
{
    MessageAssembler assembler(limit);
    QList<MessageAssembler::Event> events;
    qsizetype position = 0;
    for (qsizetype i = 0; position < stream.size(); ++i) {
        const qsizetype length =
            cuts.isEmpty()
                ? stream.size()
                : qMin<qsizetype>(1 + uchar(cuts[i % cuts.size()]) % 97, stream.size() - position);
        events += assembler.feed(stream.sliced(position, length).toByteArray());
        position += length;
        const bool pause = pauses == Pauses::Everywhere ||
                           (pauses == Pauses::BetweenMessages && !assembler.mayBeCut());
        if (pause && i % 3 == 2)
            events += assembler.flush();
    }
    events += assembler.finish();
    return events;
}

// What a reader gets of the messages, as the server relays them: each with
// its header (a private one to "owl"); a message without one (a late rest)
// behind the sender's header, or joined to the message before when that one
// ended clean; and a piece after the first that begins with a prefix behind
// the header too.
QByteArray relayedStream(const QList<Assembled> &messages, QByteArrayView nick,
                         QList<qsizetype> &starts)
{
    const QByteArray ownHeader = Wire::buildPublic("1:2:3", nick, {});
    QByteArray stream;
    bool joinable = false;
    for (const Assembled &message : messages) {
        if (message.nick)
            continue;
        const QByteArray text = message.text();
        if (!message.header.isEmpty()) {
            starts.append(stream.size());
            // The server puts the name of the user it goes to in place of the
            // addressee (or refuses the line when nobody holds it).
            const Wire::Header fields = Wire::matchHeader(message.header, 0, nick);
            check(fields.match == Wire::Header::Match::Complete);
            stream += fields.kind == Wire::Kind::Private
                          ? "^Powl" + message.header.sliced(fields.addresseeEnd)
                          : message.header;
        } else if (!joinable || Wire::startsWithPrefix(text)) {
            starts.append(stream.size());
            stream += ownHeader;
        }
        for (qsizetype i = 0; i < message.pieces.size(); ++i) {
            if (i > 0 && Wire::startsWithPrefix(message.pieces[i])) {
                starts.append(stream.size());
                stream += ownHeader;
            }
            stream += message.pieces[i];
        }
        joinable = message.end == MessageAssembler::Event::Type::End && message.clean;
    }
    return stream;
}

// Nothing relayed holds a header but the sender's own at the start of a
// message, nor a user list, a nick request or a line break, however the
// messages follow one another. The sender is named by its first nick reply as
// the server took it: a quiet time inside the reply ends the name there.
void checkRelayedIsHarmless(const QList<Assembled> &messages)
{
    const auto reply = std::find_if(messages.cbegin(), messages.cend(),
                                    [](const Assembled &message) { return message.nick; });
    check(reply != messages.cend());
    const QByteArray nick = reply->text();
    // A reply cut inside the header after it may take that header's start
    // into the name; the name rules refuse a caret, and the server closes
    // the connection before relaying anything of it.
    if (nick.contains('^'))
        return;
    QList<qsizetype> starts;
    const QByteArray stream = relayedStream(messages, nick, starts);
    for (qsizetype at = Wire::findHeader(stream, 0); at >= 0;
         at = Wire::findHeader(stream, at + 1)) {
        check(starts.contains(at));
        check(Wire::matchHeader(stream, at, nick).match == Wire::Header::Match::Complete);
    }
    check(!stream.contains("^U") && !stream.contains("^N"));
    check(!stream.contains('\r') && !stream.contains('\n') && !stream.contains('\0'));
}

// The server's assembly of a client's stream: a nick reply, then public and
// private lines naming the sender whose texts hold anything (other headers,
// prefixes, line breaks; some longer than the limit). Whole or cut anywhere,
// it hands out the same messages; whatever the cuts and pauses, nothing it
// hands out can pass for anything but the sender's own line; and the texts
// of honest lines (no header, prefix or line break in them, none too long)
// come out whole, each byte once and in order.
void checkMessageAssembler(QByteArrayView input)
{
    if (input.size() < 2)
        return;
    QByteArray nick =
        input.sliced(1, qMin<qsizetype>(input[0] & 15, input.size() - 1)).toByteArray();
    for (char &c : nick) {
        if (c == '^' || c == ';' || c == '-' || uchar(c) < 0x20)
            c = '_';
    }
    const QByteArrayView rest = input.sliced(1 + nick.size());
    const QByteArrayView cuts = rest.first(qMin<qsizetype>(16, rest.size()));
    const QList<QByteArrayView> forged{"^M[1] owl - ",
                                       "^Powl;[2] elk - ",
                                       "^M[3] \xD1\xE5\xF0\xE2\xE5\xF0 - ",
                                       "^Ufox;",
                                       "^N",
                                       "\r\n",
                                       "^M[4] ",
                                       "^P"};
    QByteArray hostile = Wire::buildNickReply(nick);
    QByteArray honest = hostile;
    QList<QByteArray> honestTexts;
    qsizetype i = cuts.size();
    while (i < rest.size() && hostile.size() < 3000) {
        const uchar op = uchar(rest[i++]);
        const qsizetype length = qMin<qsizetype>(op % 64, rest.size() - i);
        QByteArray text = rest.sliced(i, length).toByteArray();
        i += length;
        if (op & 0x40)
            text.insert(text.size() / 2, forged[op % forged.size()].toByteArray());
        const bool isPrivate = op & 0x80;
        const auto line = [&](const QByteArray &body) {
            return isPrivate ? Wire::buildPrivate("owl", "4:05 PM", nick, body)
                             : Wire::buildPublic("1:2:3", nick, body);
        };
        hostile += line(text);
        // Look-alikes that are no header stay as they are.
        QByteArray clean = text;
        clean.replace('^', 'x').replace('\r', ' ').replace('\n', ' ').replace('\0', ' ');
        clean.insert(clean.size() / 3, "^Mx^P;x");
        honest += line(clean);
        honestTexts.append(line(clean));
    }
    constexpr qsizetype limit = 1024;
    const QList<Assembled> whole = assembled(assemble(hostile, {}, limit, Pauses::None));
    check(assembled(assemble(hostile, cuts, limit, Pauses::None)) == whole);
    check(whole.constFirst().nick && whole.constFirst().text() == nick);
    checkRelayedIsHarmless(whole);
    checkRelayedIsHarmless(assembled(assemble(hostile, cuts, limit, Pauses::Everywhere)));

    for (const bool cut : {false, true}) {
        const QList<Assembled> messages = assembled(
            assemble(honest, cut ? cuts : QByteArrayView(), honest.size() + 1, Pauses::None));
        QList<QByteArray> texts;
        for (const Assembled &message : messages) {
            if (!message.nick)
                texts.append(message.header + message.text());
        }
        check(texts == honestTexts);
    }

    // Pauses anywhere, a header cut by one included, may end a line early
    // (its rest then comes as a late rest), but never take the sender's
    // header for text: every honest line begins a message under its header,
    // and nothing is lost or doubled.
    const QList<Assembled> paused =
        assembled(assemble(honest, cuts, honest.size() + 1, Pauses::BetweenMessages));
    check(paused.constFirst().nick && paused.constFirst().text() == nick);
    QByteArray pausedStream;
    qsizetype headers = 0;
    for (const Assembled &message : paused) {
        if (message.nick)
            continue;
        headers += message.header.isEmpty() ? 0 : 1;
        pausedStream += message.header + message.text();
    }
    check(headers == honestTexts.size());
    check(pausedStream == honestTexts.join());
}

// Qt's own code is not instrumented, so the sanitizer does not see it read
// past the end of what it was given. A copy of the input that ends where
// memory may not be read makes such a read fault every time. Inputs longer
// than the room are used where they are.
QByteArrayView atEndOfReadableMemory(QByteArrayView bytes)
{
    static const qsizetype page = sysconf(_SC_PAGESIZE);
    static const qsizetype room = 4 * page;
    static char *const end = [] {
        void *memory = mmap(nullptr, size_t(room + page), PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        check(memory != MAP_FAILED);
        char *const guard = static_cast<char *>(memory) + room;
        check(mprotect(guard, size_t(page), PROT_NONE) == 0);
        return guard;
    }();
    if (bytes.size() > room)
        return bytes;
    char *const start = end - bytes.size();
    std::copy(bytes.begin(), bytes.end(), start);
    return QByteArrayView(start, bytes.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input = atEndOfReadableMemory(QByteArrayView(data, qsizetype(size)));
    const qsizetype nickLength = input.isEmpty() ? 0 : qMin<qsizetype>(input[0] & 31, size - 1);
    const QByteArrayView nick = input.sliced(input.isEmpty() ? 0 : 1).first(nickLength);
    const QByteArrayView wire = input.sliced(input.isEmpty() ? 0 : 1 + nickLength);

    Wire::classify(wire);
    checkUserList(wire);
    checkPrivate(wire);
    checkIncoming(wire, nick);
    checkReaderOnCuts(wire, nick);
    checkWellFormedStreamOnCuts(wire, nick);
    checkCodePage(wire);
    checkWireText(wire);
    checkTexts(wire);
    checkLineText(wire, nick);
    checkLineWatch(wire, nick);
    checkMessageAssembler(input);
    return 0;
}
