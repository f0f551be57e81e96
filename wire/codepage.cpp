#include "codepage.h"

#include <array>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <QStringDecoder>
#include <QStringEncoder>
#endif

namespace {

constexpr char16_t undefinedByteChar = 0x0098;

#ifdef Q_OS_WIN

// Windows converts its own code pages; Qt would need ICU for them.
constexpr UINT codePage = 1251;

bool converterAvailable()
{
    return ::IsValidCodePage(codePage);
}

QString decodeBytes(QByteArrayView bytes)
{
    // One character a byte: the code page is single-byte.
    QString text(bytes.size(), Qt::Uninitialized);
    if (bytes.isEmpty())
        return text;
    const int length =
        ::MultiByteToWideChar(codePage, 0, bytes.data(), int(bytes.size()),
                              reinterpret_cast<wchar_t *>(text.data()), int(text.size()));
    text.truncate(length);
    return text;
}

// The byte character stands for, when the way back gives it exactly.
std::optional<char> encodeExactly(const QString &character)
{
    char byte = 0;
    BOOL usedDefault = FALSE;
    const int length = ::WideCharToMultiByte(
        codePage, WC_NO_BEST_FIT_CHARS, reinterpret_cast<const wchar_t *>(character.utf16()),
        int(character.size()), &byte, 1, nullptr, &usedDefault);
    if (length != 1 || usedDefault)
        return std::nullopt;
    return byte;
}

#else

constexpr char codePageName[] = "windows-1251";

bool converterAvailable()
{
    const QStringEncoder encoder(codePageName);
    const QStringDecoder decoder(codePageName);
    return encoder.isValid() && decoder.isValid();
}

QString decodeBytes(QByteArrayView bytes)
{
    // Decoding a single-byte code page keeps no state and meets no error, so
    // one decoder per thread serves every call and saves opening a converter.
    static thread_local QStringDecoder converter(codePageName, QStringConverter::Flag::Stateless);
    return converter.decode(bytes);
}

// The byte character stands for, when the way back gives it exactly.
std::optional<char> encodeExactly(const QString &character)
{
    QStringEncoder encoder(codePageName, QStringConverter::Flag::Stateless);
    const QByteArray back = encoder.encode(character);
    if (encoder.hasError() || back.size() != 1)
        return std::nullopt;
    return back[0];
}

#endif

// Every character the code page has, with its byte: each byte that the
// system's decoder turns into one character which its encoder turns back into
// that byte. Indexed by UTF-16 unit; 0 where the code page has none, as the
// byte of every unit from U+0080 up is 0x80 or above.
using ByteTable = std::array<uchar, 0x10000>;

ByteTable buildByteTable()
{
    ByteTable table{};
    for (int byte = 0x80; byte < 0x100; ++byte) {
        const char original = char(byte);
        const QString character = decodeBytes(QByteArrayView(&original, 1));
        if (character.size() != 1 || character[0].unicode() < 0x80)
            continue;
        if (encodeExactly(character) == original)
            table[character[0].unicode()] = uchar(byte);
    }
    return table;
}

} // namespace

namespace CodePage {

bool isAvailable()
{
    return converterAvailable();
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
    QString text = decodeBytes(bytes);
    // Qt (and Windows) give the undefined byte the invisible control character U+0098.
    if (bytes.contains('\x98'))
        text.replace(QChar(undefinedByteChar), QChar::ReplacementCharacter);
    return text;
}

} // namespace CodePage
