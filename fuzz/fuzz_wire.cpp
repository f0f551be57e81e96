// Feeds arbitrary bytes through everything that reads text from the server or
// from the user: classification, user lists, private messages, whole reads,
// code page conversion, time patterns and port text. Besides crashes and
// sanitizer findings it checks a few properties that must hold for any input.
//
// Input layout: the first byte gives the length of the nickname (0..31), the
// nickname follows, and the rest is the wire text.

#include "codepage.h"
#include "incoming.h"
#include "messageassembler.h"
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

// The server's splitting of a client's stream into messages: well-formed
// messages (a nick reply, then public and private lines naming the sender,
// whose texts hold no "^N", which only the start of a read can tell) come out
// the same whether they arrive in one read or cut at any points.
void checkMessageAssembler(QByteArrayView input)
{
    if (input.isEmpty())
        return;
    const auto clean = [](QByteArrayView bytes) {
        QByteArray text = bytes.toByteArray();
        text.replace("^N", "^n");
        return text;
    };
    const qsizetype nickLength = qMin<qsizetype>(input[0] & 15, input.size() - 1);
    const QByteArray nick = clean(input.sliced(1, nickLength));
    QByteArray stream = Wire::buildNickReply(nick);
    const QList<QByteArray> texts = clean(input.sliced(1 + nickLength)).split('\n');
    for (qsizetype i = 0; i < texts.size(); ++i) {
        stream += i % 2 == 0 ? Wire::buildPublic("1:2:3", nick, texts[i])
                             : Wire::buildPrivate(texts[i].left(3), "4:05 PM", nick, texts[i]);
    }

    MessageAssembler whole;
    QList<MessageAssembler::Message> expected = whole.feed(stream);
    expected += whole.flush();

    MessageAssembler cut;
    QList<MessageAssembler::Message> actual;
    quint32 random = quint32(input.size()) * 2654435761u + quint8(input[0]);
    qsizetype position = 0;
    while (position < stream.size()) {
        random = random * 1103515245u + 12345u;
        const qsizetype length = qMin<qsizetype>(1 + (random >> 16) % 64, stream.size() - position);
        actual += cut.feed(QByteArrayView(stream).sliced(position, length));
        position += length;
    }
    actual += cut.flush();
    check(actual == expected);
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
    checkMessageAssembler(input);
    return 0;
}
