#include "codepage.h"

#include <QHash>
#include <QStringDecoder>
#include <QStringEncoder>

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
    // Byte by byte from the table, so that encode and byteFor never disagree:
    // Qt's encoder itself drops some characters (U+200D, U+202D) without a
    // trace instead of substituting them.
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text[i];
        if (unit.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i; // one character, outside the code page
        bytes += byteFor(unit).value_or('?');
    }
    return bytes;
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
