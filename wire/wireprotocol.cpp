/*
 * Builds the chat's wire messages and takes them apart again, working on bytes and never on
 * decoded text. Reading has two levels: HeaderMatcher demands the exact header form and tells a
 * wrong header from one cut short, which the find functions use to search a longer text, while
 * parsePrivate accepts a message with parts missing. A complete match holds only positions, and
 * takeHeader copies the fields out of the same text. Building joins the same prefixes and
 * separators that the readers look for, and no state is kept between calls.
 */
#include "wireprotocol.h"

#include <algorithm>
#include <initializer_list>

namespace {

using Wire::PrefixLength;
// Each prefix has to be PrefixLength bytes long: classify compares exactly that many bytes, and
// the readers skip that many.
constexpr QByteArrayView userListPrefix = "^U";
constexpr QByteArrayView publicPrefix = "^M";
constexpr QByteArrayView nickPrefix = "^N";
constexpr QByteArrayView privatePrefix = "^P";
using Wire::FieldSeparator;
// "^P" addressee ";" "[" time "]" " " sender " - " text; "^U" name ";" ...
constexpr QByteArrayView addresseeEnd = ";";
// These delimiters have to stay one byte long, because the readers step over them, or back across
// them, with a plain 1.
constexpr QByteArrayView nameEnd = ";";
constexpr QByteArrayView timeOpen = "[";
constexpr QByteArrayView timeClose = "]";
constexpr QByteArrayView blank = " ";

QByteArrayView afterPrefix(QByteArrayView wire)
{
    // The minimum keeps sliced() in range when the message is shorter than a prefix; the result is
    // then empty. Which prefix it is goes unchecked.
    return wire.sliced(qMin(PrefixLength, wire.size()));
}

QByteArray concatenate(std::initializer_list<QByteArrayView> pieces)
{
    // Adding up the sizes first lets the result be filled with a single allocation.
    qsizetype size = 0;
    for (QByteArrayView piece : pieces)
        size += piece.size();
    QByteArray result;
    result.reserve(size);
    for (QByteArrayView piece : pieces)
        result.append(piece);
    return result;
}

// Sender's time field: a bracketed stamp may hold a blank (a 12-hour clock),
// so it runs to the first ']' when there is one.
QByteArray takeTimeField(QByteArrayView &rest)
{
    // "[9:05:07 pm] Ann - hi" gives "[9:05:07 pm]" and leaves "Ann - hi"; cutting at the first
    // blank would split the stamp. The blank after ']' may be missing.
    if (rest.startsWith(timeOpen)) {
        const qsizetype close = rest.indexOf(timeClose);
        if (close >= 0) {
            const QByteArrayView field = rest.first(close + 1);
            rest = rest.sliced(close + 1);
            if (rest.startsWith(blank))
                rest = rest.sliced(1);
            return field.toByteArray();
        }
    }
    const qsizetype end = rest.indexOf(blank);
    // Without a blank nothing is consumed, so takeSender goes on from the same place.
    if (end < 0)
        return {};
    const QByteArrayView field = rest.first(end);
    rest = rest.sliced(end + 1);
    return field.toByteArray();
}

// Cut at " - " rather than at the first '-', so that hyphens inside a
// nickname stay in it.
QByteArray takeSender(QByteArrayView &rest)
{
    // The first separator counts, so a later " - " belongs to the message text. Without one, rest
    // stays whole and all of it counts as text.
    const qsizetype separator = rest.indexOf(FieldSeparator);
    if (separator < 0)
        return {};
    const QByteArrayView sender = rest.first(separator);
    rest = rest.sliced(separator + FieldSeparator.size());
    return sender.toByteArray();
}

// Walks a header from its first byte; any step may find that the text ends
// before it can tell.
class HeaderMatcher
{
public:
    // The position counts from the start of the whole text, not from the header, and so do the
    // positions run() stores. It must lie within the text, as rest() slices there.
    HeaderMatcher(QByteArrayView text, qsizetype at) : m_text(text), m_position(at) {}

    Wire::Header run(std::optional<QByteArrayView> sender)
    {
        Wire::Header header;
        // A lone caret at the end may still become either prefix, so it counts as cut short rather
        // than wrong.
        if (rest() == QByteArrayView(&Wire::PrefixLead, 1)) {
            m_state = State::Ended;
            return fail(header);
        }
        if (rest().startsWith(publicPrefix)) {
            header.kind = Wire::Kind::Public;
            m_position += PrefixLength;
            header.addresseeEnd = m_position;
        } else if (rest().startsWith(privatePrefix)) {
            header.kind = Wire::Kind::Private;
            m_position += PrefixLength;
            // The addressee: up to MaxNameLength bytes before ';'.
            if (!skipPast(addresseeEnd, Wire::MaxNameLength))
                return fail(header);
            // skipPast has moved behind the ';', so one step back is the end of the addressee. A
            // public header has none and stores the position right after its prefix.
            header.addresseeEnd = m_position - 1;
        } else {
            m_state = State::Failed;
            return fail(header);
        }
        if (!expect(timeOpen))
            return fail(header);
        header.timeStart = m_position;
        if (!timeField() || !expect(timeClose) || !expect(blank))
            return fail(header);
        header.senderStart = m_position;
        // An unknown sender ends at the first separator and is limited to MaxNameLength. A given
        // one is compared as a whole, without that limit, so a name that itself contains the
        // separator still matches.
        if (!sender) {
            if (!skipPast(FieldSeparator, Wire::MaxNameLength))
                return fail(header);
            header.senderEnd = m_position - FieldSeparator.size();
        } else {
            if (!expect(*sender))
                return fail(header);
            header.senderEnd = m_position;
            if (!expect(FieldSeparator))
                return fail(header);
        }
        header.match = Wire::Header::Match::Complete;
        header.end = m_position;
        return header;
    }

private:
    // A step that returns false has first set Ended (the text ran out while everything still
    // fitted) or Failed (it can no longer match), and fail() turns that into the result.
    enum class State { Matching, Ended, Failed };

    Wire::Header fail(Wire::Header header) const
    {
        header.match =
            m_state == State::Ended ? Wire::Header::Match::Incomplete : Wire::Header::Match::None;
        // The positions found so far stay in the header, but its kind is withdrawn.
        header.kind = Wire::Kind::None;
        return header;
    }

    QByteArrayView rest() const { return m_text.sliced(m_position); }

    bool expect(QByteArrayView literal)
    {
        // Compares as much of the literal as there is text, and looks for a mismatch before a
        // shortage: of " - ", a final " -" is Ended but a final " x" is Failed.
        const QByteArrayView available = rest().first(qMin(literal.size(), rest().size()));
        if (available != literal.first(available.size())) {
            m_state = State::Failed;
            return false;
        }
        if (available.size() < literal.size()) {
            m_state = State::Ended;
            return false;
        }
        m_position += literal.size();
        return true;
    }

    // Moves past the first `separator` that begins within `limit` bytes.
    bool skipPast(QByteArrayView separator, qsizetype limit)
    {
        // The window has room for a separator that begins exactly at the limit: a limit of 20 and
        // a three-byte separator give 23 bytes. A full window without the separator is Failed, as
        // more text could not help; a shorter one is Ended.
        const QByteArrayView window = rest().first(qMin(limit + separator.size(), rest().size()));
        const qsizetype found = window.indexOf(separator);
        if (found >= 0) {
            m_position += found + separator.size();
            return true;
        }
        m_state = window.size() < limit + separator.size() ? State::Ended : State::Failed;
        return false;
    }

    // 1 to MaxTimeFieldLength bytes before ']', at least one of them a digit.
    bool timeField()
    {
        const QByteArrayView window =
            rest().first(qMin(Wire::MaxTimeFieldLength + 1, rest().size()));
        const qsizetype close = window.indexOf(timeClose);
        const QByteArrayView field = close < 0 ? window : window.first(close);
        const bool hasDigit =
            std::any_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; });
        // Stops at the ']' without passing it, since run() expects it as the next step. An empty
        // field fails here too, because close is then 0.
        if (close > 0 && hasDigit) {
            m_position += close;
            return true;
        }
        // A field that is still open may yet get its digit and its ']', unless it is already
        // longer than MaxTimeFieldLength. A closed one that did not pass is final.
        const bool mayStillEnd = close < 0 && window.size() <= Wire::MaxTimeFieldLength;
        m_state = mayStillEnd ? State::Ended : State::Failed;
        return false;
    }

    QByteArrayView m_text;
    qsizetype m_position;
    State m_state = State::Matching;
};

} // namespace

namespace Wire {

Header matchHeader(QByteArrayView text, qsizetype at, std::optional<QByteArrayView> sender)
{
    // The range check keeps the matcher's slices valid and also covers an empty text.
    if (at < 0 || at >= text.size())
        return {};
    return HeaderMatcher(text, at).run(sender);
}

qsizetype findHeader(QByteArrayView text, qsizetype from, std::optional<QByteArrayView> sender)
{
    // After a failed try the search resumes one byte on, so a caret inside the rejected candidate
    // gets its own try. The lower bound of 0 matters because indexOf() counts a negative start
    // from the end.
    for (qsizetype caret = text.indexOf(PrefixLead, qMax<qsizetype>(from, 0)); caret >= 0;
         caret = text.indexOf(PrefixLead, caret + 1)) {
        if (matchHeader(text, caret, sender).match == Header::Match::Complete)
            return caret;
    }
    return -1;
}

qsizetype findIncompleteHeader(QByteArrayView text, qsizetype from,
                               std::optional<QByteArrayView> sender)
{
    // Matching looks at no more than MaxHeaderLength bytes, so only a header
    // that starts that close to the end can run past it.
    const qsizetype start =
        qMax(from, text.size() - MaxHeaderLength - (sender ? sender->size() : 0));
    // The sender's size widened the start above because a given sender is not held to
    // MaxNameLength. The earliest header that is cut short wins.
    for (qsizetype caret = text.indexOf(PrefixLead, qMax<qsizetype>(start, 0)); caret >= 0;
         caret = text.indexOf(PrefixLead, caret + 1)) {
        if (matchHeader(text, caret, sender).match == Header::Match::Incomplete)
            return caret;
    }
    return -1;
}

bool startsWithPrefix(QByteArrayView text)
{
    return classify(text) != Kind::None;
}

Kind classify(QByteArrayView wire)
{
    // A shorter text, such as a lone caret, has no kind. The prefix alone is enough for one,
    // whatever follows it.
    if (wire.size() < PrefixLength)
        return Kind::None;
    const QByteArrayView prefix = wire.first(PrefixLength);
    if (prefix == userListPrefix)
        return Kind::UserList;
    if (prefix == publicPrefix)
        return Kind::Public;
    if (prefix == nickPrefix)
        return Kind::NickRequest;
    if (prefix == privatePrefix)
        return Kind::Private;
    return Kind::None;
}

UserListReading readUserList(QByteArrayView wire)
{
    // By the byte: Qt 6.4's lastIndexOf() of a one-byte view reads the byte
    // behind the end of what it searches.
    return readUserList(wire, wire.lastIndexOf(nameEnd.front()));
}

UserListReading readUserList(QByteArrayView wire, qsizetype lastSemicolon)
{
    UserListReading reading;
    // In "^UAnn;Bob;Ca" the last ';' is at 9: "Ann" is read from 2, "Bob" from 6, and the loop
    // ends at position 10. stoppedAt is then 10, where the unfinished "Ca" begins. Without any ';'
    // no name is read and it stays behind the prefix.
    qsizetype position = qMin(PrefixLength, wire.size());
    // A name never begins with a prefix: there the next message starts,
    // whether or not a ';' follows. Checked before searching, which keeps
    // every byte looked at once.
    while (position <= lastSemicolon && !startsWithPrefix(wire.sliced(position))) {
        const qsizetype semicolon = wire.indexOf(nameEnd, position);
        if (semicolon < 0) // only when the caller's lastSemicolon was wrong
            break;
        reading.names.append(wire.sliced(position, semicolon - position).toByteArray());
        position = semicolon + 1;
    }
    reading.stoppedAt = position;
    return reading;
}

LineHeader parsePrivate(QByteArrayView wire)
{
    LineHeader header;
    header.kind = Kind::Private;
    QByteArrayView rest = afterPrefix(wire);

    // Each step takes its part off the front of rest, so the order has to follow the wire. A part
    // that is missing stays empty, and the complete flag is not set here, unlike in takeHeader.
    const qsizetype semicolon = rest.indexOf(addresseeEnd);
    if (semicolon >= 0) {
        header.addressee = rest.first(semicolon).toByteArray();
        rest = rest.sliced(semicolon + 1);
    }
    header.timeField = takeTimeField(rest);
    header.sender = takeSender(rest);
    // What has been taken off gives the offset: "^PBob;[9:05] Ann - hi" has 21 bytes, 2 remain, so
    // the text starts at 19.
    header.textStart = wire.size() - rest.size();
    return header;
}

LineHeader takeHeader(QByteArrayView text, qsizetype at, const Header &match)
{
    LineHeader header;
    // Both text and at must be those the match was made with, since its positions count from the
    // start of that text.
    if (match.match != Header::Match::Complete)
        return header;
    header.kind = match.kind;
    header.complete = true;
    if (match.kind == Kind::Private) {
        const qsizetype addresseeStart = at + PrefixLength;
        header.addressee =
            text.sliced(addresseeStart, match.addresseeEnd - addresseeStart).toByteArray();
    }
    // The time field with its brackets: from the '[' to the ']' before "] ".
    header.timeField =
        text.sliced(match.timeStart - 1, match.senderStart - match.timeStart).toByteArray();
    header.sender =
        text.sliced(match.senderStart, match.senderEnd - match.senderStart).toByteArray();
    // Relative to the header, unlike the positions in match: a header at 10 that ends at 25 gives
    // 15.
    header.textStart = match.end - at;
    return header;
}

QByteArrayView prefixOf(Kind kind)
{
    switch (kind) {
    case Kind::UserList:
        return userListPrefix;
    case Kind::Public:
        return publicPrefix;
    case Kind::NickRequest:
        return nickPrefix;
    case Kind::Private:
        return privatePrefix;
    case Kind::None:
        break;
    }
    return {};
}

QByteArray buildPublic(QByteArrayView stamp, QByteArrayView nick, QByteArrayView text)
{
    // The stamp comes without brackets and gets them here, whereas buildHeader takes a time field
    // that already has them.
    return concatenate(
        {publicPrefix, timeOpen, stamp, timeClose, blank, nick, FieldSeparator, text});
}

QByteArray buildPrivate(QByteArrayView addressee, QByteArrayView stamp, QByteArrayView nick,
                        QByteArrayView text)
{
    return concatenate({privatePrefix, addressee, addresseeEnd, timeOpen, stamp, timeClose, blank,
                        nick, FieldSeparator, text});
}

QByteArray buildHeader(const LineHeader &header)
{
    // Only a private header carries an addressee. For one that takeHeader read, the result repeats
    // the header's bytes exactly.
    if (header.kind == Kind::Private) {
        return concatenate({privatePrefix, header.addressee, addresseeEnd, header.timeField, blank,
                            header.sender, FieldSeparator});
    }
    return concatenate(
        {prefixOf(header.kind), header.timeField, blank, header.sender, FieldSeparator});
}

QByteArray buildNickRequest()
{
    // The request is the bare prefix; a reply has the same prefix with the nickname behind it, so
    // classify gives both the same kind.
    return nickPrefix.toByteArray();
}

QByteArray buildNickReply(QByteArrayView nick)
{
    return concatenate({nickPrefix, nick});
}

QByteArray buildUserList(const QList<QByteArray> &names)
{
    // The extra byte per name is its ';', which the last name gets too, as readUserList takes only
    // names that end in one: "Ann" and "Bob" make "^UAnn;Bob;", 10 bytes.
    qsizetype size = userListPrefix.size();
    for (const QByteArray &name : names)
        size += name.size() + 1;
    QByteArray list;
    list.reserve(size);
    list += userListPrefix;
    for (const QByteArray &name : names) {
        list += name;
        list += nameEnd;
    }
    return list;
}

} // namespace Wire
