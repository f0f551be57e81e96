#include "codepage.h"

#include <QHash>
#include <QStringDecoder>
#include <QStringEncoder>

namespace {

constexpr char codePageName[] = "windows-1251";
constexpr char substituteByte = 0x1A; // what Qt writes for a character it cannot convert
constexpr char16_t substituteChar = 0x001A;
constexpr char16_t undefinedByteChar = 0x0098;

QStringDecoder &decoder()
{
    // Decoding a single-byte code page keeps no state and meets no error, so
    // one decoder per thread serves every call and saves opening a converter.
    static thread_local QStringDecoder converter(codePageName, QStringConverter::Flag::Stateless);
    return converter;
}

QByteArray encodeWithFreshEncoder(QStringView text)
{
    // The encoder's error flag never clears, so each call gets its own.
    QStringEncoder encoder(codePageName, QStringConverter::Flag::Stateless);
    return encoder.encode(text);
}

qsizetype codePointCount(QStringView text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

// Turns the substitute byte into '?' wherever the character it stands for was
// not U+001A itself. Needs one byte per code point, which holds for this
// single-byte code page; anything else is encoded one code point at a time.
QByteArray replaceSubstitutes(QStringView text, QByteArray bytes)
{
    if (bytes.size() == codePointCount(text)) {
        qsizetype byteIndex = 0;
        for (qsizetype i = 0; i < text.size(); ++i, ++byteIndex) {
            const bool pair =
                text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
            if (bytes[byteIndex] == substituteByte && (pair || text[i] != substituteChar))
                bytes[byteIndex] = '?';
            if (pair)
                ++i;
        }
        return bytes;
    }

    QByteArray result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        qsizetype length = 1;
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            length = 2;
        const QStringView codePoint = text.sliced(i, length);
        QByteArray one = encodeWithFreshEncoder(codePoint);
        if (one.size() != 1 || (one[0] == substituteByte && codePoint != QChar(substituteChar)))
            one = QByteArrayLiteral("?");
        result += one;
        i += length - 1;
    }
    return result;
}

// Every character the code page has, with its byte: each byte that Qt's
// decoder turns into one character which Qt's encoder turns back into that
// byte.
QHash<char16_t, char> buildByteTable()
{
    QHash<char16_t, char> table;
    QStringDecoder rawDecoder(codePageName, QStringConverter::Flag::Stateless);
    for (int byte = 0; byte < 256; ++byte) {
        const char original = char(byte);
        const QString character = rawDecoder.decode(QByteArrayView(&original, 1));
        if (character.size() != 1)
            continue;
        QStringEncoder encoder(codePageName, QStringConverter::Flag::Stateless);
        const QByteArray back = encoder.encode(character);
        if (!encoder.hasError() && back.size() == 1 && back[0] == original)
            table.insert(character[0].unicode(), original);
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
    QByteArray bytes = encodeWithFreshEncoder(text);
    if (!bytes.contains(substituteByte))
        return bytes;
    return replaceSubstitutes(text, std::move(bytes));
}

std::optional<char> byteFor(QChar character)
{
    if (character.unicode() < 0x80)
        return char(character.unicode());
    static const QHash<char16_t, char> table = buildByteTable();
    const auto found = table.constFind(character.unicode());
    if (found == table.cend())
        return std::nullopt;
    return *found;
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
