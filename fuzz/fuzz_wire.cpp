// Feeds arbitrary bytes through everything that reads text from the server or
// from the user: classification, user lists, private messages, whole reads,
// code page conversion, time patterns, port text, and the links and mentions
// found in a line. Besides crashes and sanitizer findings it checks a few
// properties that must hold for any input.
//
// Input layout: the first byte gives the length of the nickname (0..31), the
// nickname follows, and the rest is the wire text.

#include "codepage.h"
#include "incoming.h"
#include "links.h"
#include "mention.h"
#include "porttext.h"
#include "timestamp.h"
#include "wireprotocol.h"

#include <QByteArray>
#include <QString>
#include <QTime>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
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
    const Wire::PrivateMessage message = Wire::parsePrivate(wire);
    check(message.addressee.size() + message.timeField.size() + message.sender.size() +
              message.text.size() <=
          wire.size());
    check(wire.endsWith(message.text));
}

void checkIncoming(QByteArrayView wire, QByteArrayView nick)
{
    const QByteArray reply = Wire::buildNickReply(nick);
    for (const IncomingEffect &effect : interpretIncoming(wire, nick)) {
        if (effect.kind == IncomingEffect::Kind::Send)
            check(effect.bytes == reply);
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
    const ShownLine shown = readShownLine(line);
    check(shown.text.size() <= line.size());
    isLineForMe(shown.kind, shown.sender, shown.text, nick);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(data, qsizetype(size));
    const qsizetype nickLength = input.isEmpty() ? 0 : qMin<qsizetype>(input[0] & 31, size - 1);
    const QByteArrayView nick = input.sliced(input.isEmpty() ? 0 : 1).first(nickLength);
    const QByteArrayView wire = input.sliced(input.isEmpty() ? 0 : 1 + nickLength);

    Wire::classify(wire);
    checkUserList(wire);
    checkPrivate(wire);
    checkIncoming(wire, nick);
    checkCodePage(wire);
    checkTexts(wire);
    checkLineText(wire, nick);
    return 0;
}
