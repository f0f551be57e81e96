#include "codepage.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <array>

namespace {

constexpr char codePageName[] = "windows-1251";
constexpr char16_t undefinedByteChar = 0x0098;

QStringDecoder &decoder()
{
    // Decoding a single-byte code page keeps no state and meets no error, so
    // one decoder per thread serves every call and saves opening a converter.
    static thread_local QStringDecoder converter(codePageName, QStringConverter::Flag::Stateless);
    return converter;
}

// Every character the code page has, with its byte: each byte that Qt's
// decoder turns into one character which Qt's encoder turns back into that
// byte. Indexed by UTF-16 unit; 0 where the code page has none, as the byte of
// every unit from U+0080 up is 0x80 or above.
using ByteTable = std::array<uchar, 0x10000>;

ByteTable buildByteTable()
{
    ByteTable table{};
    QStringDecoder rawDecoder(codePageName, QStringConverter::Flag::Stateless);
    for (int byte = 0x80; byte < 0x100; ++byte) {
        const char original = char(byte);
        const QString character = rawDecoder.decode(QByteArrayView(&original, 1));
        if (character.size() != 1 || character[0].unicode() < 0x80)
            continue;
        QStringEncoder encoder(codePageName, QStringConverter::Flag::Stateless);
        const QByteArray back = encoder.encode(character);
        if (!encoder.hasError() && back.size() == 1 && back[0] == original)
            table[character[0].unicode()] = uchar(byte);
    }
    return table;
}

} // namespace

namespace CodePage {

bool isAvailable()
{
    const QStringEncoder encoder(codePageName);
    const QStringDecoder decoder(codePageName);
    return encoder.isValid() && decoder.isValid();
}

QByteArray encode(QStringView text)
{
    // Byte by byte from the table, so that encode and byteFor never disagree:
    // Qt's encoder itself drops some characters (U+200D, U+202D) without a
    // trace instead of substituting them.
    QByteArray bytes(text.size(), Qt::Uninitialized);
    char *out = bytes.data();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text[i];
        if (unit.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i; // one character, outside the code page
        *out++ = byteFor(unit).value_or('?');
    }
    bytes.truncate(out - bytes.data());
    return bytes;
}

std::optional<char> byteFor(QChar character)
{
    if (character.unicode() < 0x80)
        return char(character.unicode());
    static const ByteTable table = buildByteTable();
    const uchar byte = table[character.unicode()];
    if (byte == 0)
        return std::nullopt;
    return char(byte);
}

QString decode(QByteArrayView bytes)
{
    QString text = decoder().decode(bytes);
    // Qt gives the undefined byte the invisible control character U+0098.
    if (bytes.contains('\x98'))
        text.replace(QChar(undefinedByteChar), QChar::ReplacementCharacter);
    return text;
}

} // namespace CodePage
