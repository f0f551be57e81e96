#include "incoming.h"

#include "wireprotocol.h"

#include <optional>

namespace {

constexpr qsizetype prefixLength = 2;
// " тет-а-тет c " in code page 1251; the last letter is the Latin c.
constexpr QByteArrayView privateMarker = "\x20\xF2\xE5\xF2\x2D\xE0\x2D\xF2\xE5\xF2\x20\x63\x20";

// Shown only to the two people it is between.
std::optional<QByteArray> privateLine(QByteArrayView wire, QByteArrayView currentNick)
{
    const Wire::PrivateMessage message = Wire::parsePrivate(wire);
    if (message.addressee != currentNick && message.sender != currentNick)
        return std::nullopt;

    QByteArray line;
    line.reserve(message.timeField.size() + 1 + message.sender.size() + privateMarker.size() +
                 message.addressee.size() + 3 + message.text.size());
    line += message.timeField;
    line += ' ';
    line += message.sender;
    line += privateMarker;
    line += message.addressee;
    line += " - ";
    line += message.text;
    return line;
}

} // namespace

IncomingEffect IncomingEffect::replaceUsers(QList<QByteArray> names)
{
    return {Kind::ReplaceUsers, std::move(names), {}};
}

IncomingEffect IncomingEffect::appendLine(QByteArray line)
{
    return {Kind::AppendLine, {}, std::move(line)};
}

IncomingEffect IncomingEffect::send(QByteArray wire)
{
    return {Kind::Send, {}, std::move(wire)};
}

QList<IncomingEffect> interpretIncoming(QByteArrayView wire, QByteArrayView currentNick)
{
    QList<IncomingEffect> effects;
    const qsizetype lastSemicolon = wire.lastIndexOf(';');
    qsizetype start = 0;

    // Each turn handles the message at `start`; a turn that leaves a rest
    // beginning with a prefix moves `start` on to it.
    for (;;) {
        const QByteArrayView message = wire.sliced(start);
        switch (Wire::classify(message)) {
        case Wire::Kind::None:
            return effects;
        case Wire::Kind::UserList: {
            Wire::UserListReading reading = Wire::readUserList(message, lastSemicolon - start);
            effects.append(IncomingEffect::replaceUsers(std::move(reading.names)));
            start += reading.stoppedAt;
            break;
        }
        case Wire::Kind::Public:
            effects.append(IncomingEffect::appendLine(message.sliced(prefixLength).toByteArray()));
            return effects;
        case Wire::Kind::NickRequest:
            effects.append(IncomingEffect::send(Wire::buildNickReply(currentNick)));
            start += prefixLength;
            break;
        case Wire::Kind::Private:
            if (std::optional<QByteArray> line = privateLine(message, currentNick))
                effects.append(IncomingEffect::appendLine(std::move(*line)));
            return effects;
        }
    }
}
