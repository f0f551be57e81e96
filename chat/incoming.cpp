#include "incoming.h"

#include "wireprotocol.h"

#include <optional>
#include <utility>

namespace {

using Wire::PrefixLength;
// Longer than any name; a list that goes on without a ';' for this long is
// not a list.
constexpr qsizetype MaxPartialName = 64 * 1024;
constexpr qsizetype MinHeldPiece = 3;
// " тет-а-тет c " in code page 1251; the last letter is the Latin c.
constexpr QByteArrayView privateMarker = "\x20\xF2\xE5\xF2\x2D\xE0\x2D\xF2\xE5\xF2\x20\x63\x20";

// Shown to everyone; the header, where there is a whole one, tells who sent it.
IncomingEffect publicLine(QByteArrayView wire, Wire::LineHeader header, QByteArrayView currentNick)
{
    LineFacts facts;
    if (!header.complete) {
        header = {};
        header.kind = Wire::Kind::Public;
        header.textStart = PrefixLength;
    }
    facts.textStart = header.textStart - PrefixLength;
    facts.forMe = header.sender != currentNick;
    facts.header = std::move(header);
    return IncomingEffect::appendLine(wire.sliced(PrefixLength).toByteArray(), std::move(facts));
}

// Shown only to the two people it is between.
std::optional<IncomingEffect> privateLine(QByteArrayView wire, Wire::LineHeader header,
                                          QByteArrayView currentNick)
{
    // What the grammar could not take whole is read as far as it goes.
    if (!header.complete)
        header = Wire::parsePrivate(wire);
    if (header.addressee != currentNick && header.sender != currentNick)
        return std::nullopt;

    const QByteArrayView text = wire.sliced(header.textStart);
    QByteArray line;
    line.reserve(header.timeField.size() + 1 + header.sender.size() + privateMarker.size() +
                 header.addressee.size() + Wire::FieldSeparator.size() + text.size());
    line += header.timeField;
    line += ' ';
    line += header.sender;
    line += privateMarker;
    line += header.addressee;
    line += Wire::FieldSeparator;
    const qsizetype textStart = line.size();
    line += text;
    const bool forMe = header.sender != currentNick;
    return IncomingEffect::appendLine(std::move(line), {std::move(header), forMe, textStart});
}

// The line a public or private message shows, if any. `header` is what the
// grammar read where the message begins, whole only if it lies inside it.
std::optional<IncomingEffect> shownLine(QByteArrayView wire, Wire::LineHeader header,
                                        QByteArrayView currentNick)
{
    if (header.textStart > wire.size())
        header = {};
    switch (Wire::classify(wire)) {
    case Wire::Kind::Public:
        return publicLine(wire, std::move(header), currentNick);
    case Wire::Kind::Private:
        return privateLine(wire, std::move(header), currentNick);
    default:
        return std::nullopt;
    }
}

} // namespace

IncomingEffect IncomingEffect::replaceUsers(QList<QByteArray> names)
{
    return {Kind::ReplaceUsers, std::move(names), {}, {}, {}};
}

IncomingEffect IncomingEffect::appendLine(QByteArray line, LineFacts facts)
{
    return {Kind::AppendLine, {}, std::move(line), std::move(facts), {}};
}

IncomingEffect IncomingEffect::continueLine(QByteArray text)
{
    return {Kind::ContinueLine, {}, std::move(text), {}, {}};
}

IncomingEffect IncomingEffect::send(QByteArray wire)
{
    return {Kind::Send, {}, std::move(wire), {}, {}};
}

IncomingEffect IncomingEffect::statusLine(QString line)
{
    return {Kind::StatusLine, {}, {}, {}, std::move(line)};
}

QList<IncomingEffect> IncomingReader::read(QByteArrayView wire, QByteArrayView currentNick,
                                           bool moreFollows)
{
    // A lone "^", "^M" or "^P" at the end of a line is far more often text
    // ("^_^") than a header cut after its first bytes; only a longer piece is
    // kept back, unless the rest is already there to tell.
    m_shortestHeld = moreFollows ? 1 : MinHeldPiece;
    QList<IncomingEffect> effects;
    QByteArray joined;
    QByteArrayView text = wire;
    const Held held = std::exchange(m_heldKind, Held::Nothing);
    if (held != Held::Nothing) {
        joined = std::exchange(m_held, {});
        joined.append(wire);
        text = joined;
    }

    bool continuation = !Wire::startsWithPrefix(text);
    if (held == Held::PossibleHeader) {
        switch (Wire::matchHeader(text, 0).match) {
        case Wire::Header::Match::Incomplete:
            m_held = std::move(joined);
            m_heldKind = Held::PossibleHeader;
            return effects;
        case Wire::Header::Match::None:
            continuation = true; // it was text of the line after all
            break;
        case Wire::Header::Match::Complete:
            continuation = false;
            break;
        }
    }

    if (!continuation) {
        readMessages(text, 0, false, currentNick, effects);
        return effects;
    }
    switch (m_context) {
    case Context::None:
        holdLoneCaret(text);
        break;
    case Context::UserList: {
        // Read again as a list, with the name that was cut put back in front.
        QByteArray list = Wire::prefixOf(Wire::Kind::UserList).toByteArray();
        list += std::exchange(m_partialName, {});
        list += text;
        readMessages(list, 0, true, currentNick, effects);
        break;
    }
    case Context::ShownLine:
    case Context::HiddenLine: {
        // The rest of a line: the next message may begin right at its start.
        const qsizetype end = takeLineText(text, 0);
        if (m_context == Context::ShownLine && end > 0)
            effects.append(IncomingEffect::continueLine(text.first(end).toByteArray()));
        if (m_heldKind == Held::Nothing)
            readMessages(text, end, false, currentNick, effects);
        break;
    }
    }
    return effects;
}

void IncomingReader::readMessages(QByteArrayView text, qsizetype position, bool listContinues,
                                  QByteArrayView currentNick, QList<IncomingEffect> &effects)
{
    while (position < text.size()) {
        const QByteArrayView message = text.sliced(position);
        switch (Wire::classify(message)) {
        case Wire::Kind::None:
            // Only behind a nick request; dropped as any text of no kind.
            m_context = Context::None;
            holdLoneCaret(message);
            return;
        case Wire::Kind::UserList: {
            Wire::UserListReading reading = Wire::readUserList(message);
            const bool namesAdded = !reading.names.isEmpty();
            QList<QByteArray> names = std::move(reading.names);
            if (listContinues)
                names = m_names + names;
            if (!listContinues || namesAdded)
                effects.append(IncomingEffect::replaceUsers(names));
            listContinues = false;
            position += reading.stoppedAt;
            const QByteArrayView rest = text.sliced(position);
            if (!Wire::startsWithPrefix(rest)) {
                // The read ends inside the list, perhaps inside a name.
                m_context = rest.size() <= MaxPartialName ? Context::UserList : Context::None;
                m_names = std::move(names);
                m_partialName = rest.toByteArray();
                return;
            }
            break;
        }
        case Wire::Kind::NickRequest:
            effects.append(IncomingEffect::send(Wire::buildNickReply(currentNick)));
            m_context = Context::None;
            position += PrefixLength;
            break;
        case Wire::Kind::Public:
        case Wire::Kind::Private: {
            const Wire::Header header = Wire::matchHeader(message, 0);
            if (header.match == Wire::Header::Match::Incomplete) {
                // Who sent it, and for a private line whether it is for us,
                // shows only once its header is complete.
                m_held = message.toByteArray();
                m_heldKind = Held::MessageStart;
                return;
            }
            const qsizetype end = takeLineText(text, position + 1);
            std::optional<IncomingEffect> line =
                shownLine(text.sliced(position, end - position),
                          Wire::takeHeader(message, 0, header), currentNick);
            m_context = line ? Context::ShownLine : Context::HiddenLine;
            if (line)
                effects.append(std::move(*line));
            position = end;
            break;
        }
        }
        if (m_heldKind != Held::Nothing)
            return;
    }
}

void IncomingReader::holdLoneCaret(QByteArrayView text)
{
    // Not inside a line, a read that ends in "^" ends in the first byte of
    // the next message.
    if (text == QByteArrayView(&Wire::PrefixLead, 1)) {
        m_held = text.toByteArray();
        m_heldKind = Held::MessageStart;
    }
}

qsizetype IncomingReader::takeLineText(QByteArrayView text, qsizetype from)
{
    const qsizetype next = Wire::findHeader(text, from);
    if (next >= 0)
        return next;
    const qsizetype cut = Wire::findIncompleteHeader(text, from);
    if (cut >= 0 && text.size() - cut >= m_shortestHeld) {
        m_held = text.sliced(cut).toByteArray();
        m_heldKind = Held::PossibleHeader;
        return cut;
    }
    return text.size();
}

QList<IncomingEffect> IncomingReader::finish(QByteArrayView currentNick)
{
    QList<IncomingEffect> effects;
    const QByteArray held = std::exchange(m_held, {});
    const Held heldKind = std::exchange(m_heldKind, Held::Nothing);
    if (heldKind == Held::PossibleHeader && m_context == Context::ShownLine)
        effects.append(IncomingEffect::continueLine(held));
    else if (heldKind == Held::MessageStart) {
        if (std::optional<IncomingEffect> line =
                shownLine(held, Wire::takeHeader(held, 0, Wire::matchHeader(held, 0)), currentNick))
            effects.append(std::move(*line));
    }
    reset();
    return effects;
}

void IncomingReader::reset()
{
    m_context = Context::None;
    m_names.clear();
    m_partialName.clear();
    m_held.clear();
    m_heldKind = Held::Nothing;
}

QList<IncomingEffect> interpretIncoming(QByteArrayView wire, QByteArrayView currentNick)
{
    IncomingReader reader;
    QList<IncomingEffect> effects = reader.read(wire, currentNick);
    effects += reader.finish(currentNick);
    return effects;
}
