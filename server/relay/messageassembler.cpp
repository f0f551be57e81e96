#include "messageassembler.h"

#include "harmlesstext.h"

#include <utility>

namespace {

using Match = Wire::Header::Match;

const QByteArrayView nickPrefix = Wire::prefixOf(Wire::Kind::NickRequest);

// The time field of a header is text of the client's too, and nothing in it
// begins a message: a header that begins there may end in the text.
void makeTimeFieldSafe(QByteArray &field)
{
    for (qsizetype i = 0; i + 1 < field.size(); ++i) {
        if (field[i] == Wire::PrefixLead && Wire::startsWithPrefix(QByteArrayView(field).sliced(i)))
            field[i + 1] = HarmlessText::lowered(field[i + 1]);
    }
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
        read.startsWith(nickPrefix) ||
        (m_buffer.size() == 1 && m_buffer[0] == nickPrefix[0] && read.startsWith(nickPrefix[1]));
    const bool mayHoldName =
        m_state == State::Nick || (!m_nick && m_state == State::Idle && beginsName);
    if (!mayHoldName)
        HarmlessText::blankControls(read);
    if (m_buffer.isEmpty()) {
        m_buffer = std::move(read);
    } else {
        m_buffer.append(read);
    }
    process(out, false);
    return out;
}

QList<MessageAssembler::Event> MessageAssembler::finish()
{
    m_streamEnded = true;
    return flush();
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
            more = processStart();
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

bool MessageAssembler::processStart()
{
    if (m_buffer.isEmpty())
        return false;
    if (!m_nick && m_buffer.startsWith(nickPrefix)) {
        m_state = State::Nick;
        m_buffer.remove(0, nickPrefix.size());
        return true;
    }
    const Wire::Header header = Wire::matchHeader(m_buffer, 0, splitter());
    // The client may be sending its next header in pieces: nothing of it is
    // judged before the matcher can tell, however long it takes. Nobody waits
    // for it meanwhile, since nothing of it has gone out. A whole header of
    // the client's further on tells that this one was none, and so does the
    // end of the stream.
    if (header.match == Match::Incomplete && !m_streamEnded &&
        Wire::findHeader(m_buffer, 1, splitter()) < 0)
        return false;
    // What was begun there is text, not to be taken for a header again.
    m_judgeFrom = header.match == Match::Incomplete ? 1 : 0;
    // Handed out with the first of its text, or at its end.
    m_start = Event();
    m_start->type = Event::Type::Start;
    m_size = 0;
    m_heldAtEnd = false;
    m_openHasHeader = header.match == Match::Complete;
    if (header.match == Match::Complete) {
        m_start->line = Wire::takeHeader(m_buffer, 0, header);
        makeTimeFieldSafe(m_start->line.timeField);
        m_size = header.end;
        m_buffer.remove(0, header.end);
    } else {
        m_start->line.kind = Wire::classify(m_buffer);
    }
    m_state = State::Text;
    return true;
}

bool MessageAssembler::processText(QList<Event> &out, bool final)
{
    // Where the message's text ends for now: at the client's next header, or
    // at a place where one may begin, or at the end of what has come. A
    // header cut by a read may still end the message sooner than one after
    // it. A possible header of the client's own is never taken for text: once
    // the message counts as complete it ends there, and that header waits for
    // the rest of it.
    const std::optional<QByteArrayView> own = splitter();
    qsizetype end = m_buffer.size();
    bool split = false;
    bool undecided = false;
    for (qsizetype caret = m_buffer.indexOf(Wire::PrefixLead, m_judgeFrom); caret >= 0;
         caret = m_buffer.indexOf(Wire::PrefixLead, caret + 1)) {
        const Match match = Wire::matchHeader(m_buffer, caret, own).match;
        // A lone caret at the end of a message that counts as complete is
        // its text ("^_^"); from a prefix on, it is the client's next header.
        if (match == Match::Complete ||
            (match == Match::Incomplete &&
             (!final || Wire::startsWithPrefix(QByteArrayView(m_buffer).sliced(caret))))) {
            end = caret;
            split = match == Match::Complete;
            undecided = !split && !final;
            break;
        }
    }
    // Each caret is judged by the message's own text: a reader may get
    // anything after it.
    const bool textEnds = end < m_buffer.size() ? !undecided : final;
    const qsizetype room = qMax<qsizetype>(0, m_maxMessageSize - m_size);
    const HarmlessText::Judgement judgement =
        HarmlessText::lowerPrefixes(m_buffer.data(), end, room, textEnds);
    if (judgement.undecidedFrom >= 0) {
        holdFrom(out, judgement.undecidedFrom);
        return false;
    }
    if (room < end) {
        emitText(out, room);
        endMessage(out, Event::Type::TooLong, false);
        m_state = State::Discarding;
        return true;
    }
    m_heldAtEnd = m_heldAtEnd || judgement.endsInPossibleHeader;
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
    const NickReply::Step step = m_reply.read(m_buffer, final);
    m_buffer.remove(0, step.used);
    if (!step.ended)
        return false;
    Event nick;
    nick.type = Event::Type::Nick;
    nick.bytes = m_reply.take();
    m_nick = nick.bytes;
    out.append(std::move(nick));
    HarmlessText::blankControls(m_buffer);
    m_state = State::Idle;
    return true;
}

bool MessageAssembler::processDiscarding()
{
    const std::optional<QByteArrayView> own = splitter();
    for (qsizetype caret = m_buffer.indexOf(Wire::PrefixLead); caret >= 0;
         caret = m_buffer.indexOf(Wire::PrefixLead, caret + 1)) {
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
    m_judgeFrom = 0;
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
