#include "messageassembler.h"

#include <utility>

namespace {

using Match = Wire::Header::Match;

constexpr QByteArrayView nickPrefix = "^N";
// A name longer than any allowed is refused as such: one byte more is kept of it.
constexpr qsizetype NameKept = Wire::MaxNameLength + 1;

// Line breaks become blanks as bytes arrive, before anything looks for
// headers in them: a blank made later could complete a header (after its
// time field or around " - ") that was judged before it was there.
void blankLineBreaks(QByteArray &bytes)
{
    bytes.replace('\r', ' ').replace('\n', ' ');
}

// The letter of a prefix that a reader would obey wherever a read begins.
bool isCommandLetter(char c)
{
    return c == 'U' || c == 'N';
}

char lowered(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// The time field of a header is text of the client's too, and nothing in it
// begins a message: a header that begins there may end in the text.
void makeTimeFieldSafe(QByteArray &header, const Wire::Header &fields)
{
    const qsizetype end = fields.senderStart - 2;
    for (qsizetype i = fields.timeStart; i < end; ++i) {
        if (header[i] == '^' && Wire::startsWithPrefix(QByteArrayView(header).sliced(i)))
            header[i + 1] = lowered(header[i + 1]);
    }
}

// Whether a header that the end of a message cut may still be completed by
// what a reader gets next, which begins with a prefix.
bool mayBeCompletedByTheNext(QByteArrayView text, qsizetype at)
{
    QByteArray probe = text.sliced(at).toByteArray();
    probe += '^';
    return Wire::matchHeader(probe, 0).match != Match::None;
}

} // namespace

MessageAssembler::MessageAssembler(qsizetype maxMessageSize) : m_maxMessageSize(maxMessageSize) {}

std::optional<QByteArrayView> MessageAssembler::splitter() const
{
    if (!m_nick)
        return std::nullopt;
    return QByteArrayView(*m_nick);
}

QList<MessageAssembler::Event> MessageAssembler::feed(QByteArray read)
{
    QList<Event> out;
    if (read.isEmpty())
        return out;
    if (read.startsWith(nickPrefix) && (!m_nick || m_state == State::Nick)) {
        // A nick reply at the start of a read ends what was open.
        if (m_state == State::Discarding) {
            m_state = State::Idle;
            m_buffer.clear();
        }
        process(out, true);
    }
    // The bytes of a nick reply stay as they are, for the name rules to judge;
    // the rest of the reply's read is blanked once the name has ended.
    const bool beginsName =
        read.startsWith(nickPrefix) || (m_buffer == "^" && read.startsWith('N'));
    const bool mayHoldName =
        m_state == State::Nick || (!m_nick && m_state == State::Idle && beginsName);
    if (!mayHoldName)
        blankLineBreaks(read);
    if (m_buffer.isEmpty()) {
        m_buffer = std::move(read);
    } else {
        m_buffer.append(read);
    }
    process(out, false);
    return out;
}

QList<MessageAssembler::Event> MessageAssembler::flush()
{
    QList<Event> out;
    if (m_state != State::Discarding)
        process(out, true);
    return out;
}

void MessageAssembler::process(QList<Event> &out, bool final)
{
    for (bool more = true; more;) {
        switch (m_state) {
        case State::Idle:
            more = processStart(final);
            break;
        case State::Text:
            more = processText(out, final);
            break;
        case State::Nick:
            more = processNick(out, final);
            break;
        case State::Discarding:
            more = processDiscarding();
            break;
        }
    }
    // A long read leaves no large buffer behind.
    if (m_buffer.isEmpty())
        m_buffer.clear();
    else if (m_buffer.capacity() > 4 * Wire::MaxHeaderLength + m_buffer.size())
        m_buffer.squeeze();
}

bool MessageAssembler::processStart(bool final)
{
    if (m_buffer.isEmpty())
        return false;
    if (!m_nick && m_buffer.startsWith(nickPrefix)) {
        m_state = State::Nick;
        m_name.clear();
        m_buffer.remove(0, nickPrefix.size());
        return true;
    }
    const Wire::Header header = Wire::matchHeader(m_buffer, 0, splitter());
    if (header.match == Match::Incomplete && !final)
        return false;
    // Handed out with the first of its text, or at its end.
    m_start = Event();
    m_start->type = Event::Type::Start;
    m_size = 0;
    m_heldAtEnd = false;
    if (header.match == Match::Complete) {
        m_start->kind = header.kind;
        m_start->header = m_buffer.first(header.end);
        makeTimeFieldSafe(m_start->header, header);
        m_size = header.end;
        m_buffer.remove(0, header.end);
    } else {
        m_start->kind = Wire::classify(m_buffer);
    }
    m_state = State::Text;
    return true;
}

bool MessageAssembler::processText(QList<Event> &out, bool final)
{
    // Where the message's text ends for now: at the client's next header, at
    // a place where one may begin, or at the end of what has come. A header
    // cut by a read may still end the message sooner than one after it.
    const std::optional<QByteArrayView> own = splitter();
    qsizetype end = m_buffer.size();
    bool split = false;
    bool undecided = false;
    for (qsizetype caret = m_buffer.indexOf('^'); caret >= 0;
         caret = m_buffer.indexOf('^', caret + 1)) {
        const Match match = Wire::matchHeader(m_buffer, caret, own).match;
        if (match == Match::Complete || (match == Match::Incomplete && !final)) {
            end = caret;
            split = match == Match::Complete;
            undecided = !split;
            break;
        }
    }
    // Each caret is judged by the message's own text: a reader may get
    // anything after it.
    const bool textEnds = split || final;
    const qsizetype room = qMax<qsizetype>(0, m_maxMessageSize - m_size);
    char *data = m_buffer.data();
    const QByteArrayView text(data, end);
    for (qsizetype p = 0; p < end; ++p) {
        if (p >= room) {
            emitText(out, p);
            endMessage(out, Event::Type::TooLong, false);
            m_state = State::Discarding;
            return true;
        }
        if (data[p] != '^')
            continue;
        const Match match = Wire::matchHeader(text, p).match;
        if (match == Match::Incomplete) {
            if (!textEnds) {
                holdFrom(out, p);
                return false;
            }
            m_heldAtEnd = true;
            if (p + 1 < end && mayBeCompletedByTheNext(text, p))
                data[p + 1] = lowered(data[p + 1]);
        } else if (p + 1 < end && (match == Match::Complete || isCommandLetter(data[p + 1]))) {
            // Somebody else's header, or a user list or nick request.
            data[p + 1] = lowered(data[p + 1]);
        }
    }
    if (undecided) {
        holdFrom(out, end);
        return false;
    }
    emitText(out, end);
    if (!textEnds)
        return false;
    // The client's next message begins here, or nothing more belongs to this one.
    endMessage(out, Event::Type::End, split || !m_heldAtEnd);
    m_state = State::Idle;
    return true;
}

bool MessageAssembler::processNick(QList<Event> &out, bool final)
{
    qsizetype end = m_buffer.size();
    for (qsizetype caret = m_buffer.indexOf('^'); caret >= 0;
         caret = m_buffer.indexOf('^', caret + 1)) {
        // Anyone's header ends it: the name is not known before it ends.
        const Match match = Wire::matchHeader(m_buffer, caret).match;
        if (match == Match::Complete) {
            end = caret;
            final = true;
            break;
        }
        if (match == Match::Incomplete && !final) {
            takeName(caret);
            return false;
        }
    }
    takeName(end);
    if (!final)
        return false;
    Event nick;
    nick.type = Event::Type::Nick;
    nick.bytes = std::exchange(m_name, {});
    m_nick = nick.bytes;
    out.append(std::move(nick));
    blankLineBreaks(m_buffer);
    m_state = State::Idle;
    return true;
}

bool MessageAssembler::processDiscarding()
{
    const std::optional<QByteArrayView> own = splitter();
    for (qsizetype caret = m_buffer.indexOf('^'); caret >= 0;
         caret = m_buffer.indexOf('^', caret + 1)) {
        const Match match = Wire::matchHeader(m_buffer, caret, own).match;
        if (match == Match::None)
            continue;
        m_buffer.remove(0, caret);
        if (match == Match::Incomplete)
            return false;
        m_state = State::Idle;
        return true;
    }
    m_buffer.clear();
    return false;
}

void MessageAssembler::holdFrom(QList<Event> &out, qsizetype caret)
{
    // The byte before stays with it: handed out later, a piece that began
    // with the caret would begin with what a reader takes for a prefix.
    emitText(out, caret - 1);
}

void MessageAssembler::endMessage(QList<Event> &out, Event::Type type, bool clean)
{
    if (m_start)
        out.append(*std::exchange(m_start, std::nullopt));
    Event end;
    end.type = type;
    end.clean = clean;
    out.append(std::move(end));
}

void MessageAssembler::emitText(QList<Event> &out, qsizetype end)
{
    if (end <= 0)
        return;
    if (m_start)
        out.append(*std::exchange(m_start, std::nullopt));
    QByteArray text = end == m_buffer.size() ? std::exchange(m_buffer, {}) : m_buffer.first(end);
    if (!m_buffer.isEmpty())
        m_buffer.remove(0, end);
    m_size += end;
    // What this read adds to a message begun in it goes with its start.
    if (!out.isEmpty() &&
        (out.back().type == Event::Type::Start || out.back().type == Event::Type::Text)) {
        out.back().bytes += text;
        return;
    }
    Event event;
    event.type = Event::Type::Text;
    event.bytes = std::move(text);
    out.append(std::move(event));
}

void MessageAssembler::takeName(qsizetype end)
{
    m_name.append(
        QByteArrayView(m_buffer).first(qMin(end, qMax<qsizetype>(0, NameKept - m_name.size()))));
    m_buffer.remove(0, end);
}
