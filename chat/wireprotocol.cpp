#include "wireprotocol.h"

#include <initializer_list>

namespace {

constexpr qsizetype prefixLength = 2;
constexpr QByteArrayView userListPrefix = "^U";
constexpr QByteArrayView publicPrefix = "^M";
constexpr QByteArrayView nickPrefix = "^N";
constexpr QByteArrayView privatePrefix = "^P";
constexpr QByteArrayView fieldSeparator = " - ";

QByteArrayView afterPrefix(QByteArrayView wire)
{
    return wire.sliced(qMin(prefixLength, wire.size()));
}

QByteArray concatenate(std::initializer_list<QByteArrayView> pieces)
{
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
    if (rest.startsWith('[')) {
        const qsizetype close = rest.indexOf(']');
        if (close >= 0) {
            const QByteArrayView field = rest.first(close + 1);
            rest = rest.sliced(close + 1);
            if (rest.startsWith(' '))
                rest = rest.sliced(1);
            return field.toByteArray();
        }
    }
    const qsizetype blank = rest.indexOf(' ');
    if (blank < 0)
        return {};
    const QByteArrayView field = rest.first(blank);
    rest = rest.sliced(blank + 1);
    return field.toByteArray();
}

// Cut at " - " rather than at the first '-', so that hyphens inside a
// nickname stay in it.
QByteArray takeSender(QByteArrayView &rest)
{
    const qsizetype separator = rest.indexOf(fieldSeparator);
    if (separator < 0)
        return {};
    const QByteArrayView sender = rest.first(separator);
    rest = rest.sliced(separator + fieldSeparator.size());
    return sender.toByteArray();
}

} // namespace

namespace Wire {

Kind classify(QByteArrayView wire)
{
    if (wire.size() < prefixLength)
        return Kind::None;
    const QByteArrayView prefix = wire.first(prefixLength);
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
    return readUserList(wire, wire.lastIndexOf(';'));
}

UserListReading readUserList(QByteArrayView wire, qsizetype lastSemicolon)
{
    UserListReading reading;
    qsizetype position = qMin(prefixLength, wire.size());
    // A "^U" ends the reading whether or not a ';' follows it, so it is
    // checked before searching, which keeps every byte looked at once.
    while (position <= lastSemicolon && !wire.sliced(position).startsWith(userListPrefix)) {
        const qsizetype semicolon = wire.indexOf(';', position);
        if (semicolon < 0) // only when the caller's lastSemicolon was wrong
            break;
        reading.names.append(wire.sliced(position, semicolon - position).toByteArray());
        position = semicolon + 1;
    }
    reading.stoppedAt = position;
    return reading;
}

PrivateMessage parsePrivate(QByteArrayView wire)
{
    PrivateMessage message;
    QByteArrayView rest = afterPrefix(wire);

    const qsizetype semicolon = rest.indexOf(';');
    if (semicolon >= 0) {
        message.addressee = rest.first(semicolon).toByteArray();
        rest = rest.sliced(semicolon + 1);
    }
    message.timeField = takeTimeField(rest);
    message.sender = takeSender(rest);
    message.text = rest.toByteArray();
    return message;
}

QByteArray buildPublic(QByteArrayView stamp, QByteArrayView nick, QByteArrayView text)
{
    return concatenate({publicPrefix, "[", stamp, "] ", nick, fieldSeparator, text});
}

QByteArray buildPrivate(QByteArrayView addressee, QByteArrayView stamp, QByteArrayView nick,
                        QByteArrayView text)
{
    return concatenate({privatePrefix, addressee, ";[", stamp, "] ", nick, fieldSeparator, text});
}

QByteArray buildNickReply(QByteArrayView nick)
{
    return concatenate({nickPrefix, nick});
}

} // namespace Wire
