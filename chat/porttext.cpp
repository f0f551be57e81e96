#include "porttext.h"

#include "errors.h"

using namespace Qt::StringLiterals;

namespace {

constexpr int maxHexDigits = 8;

int hexDigitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

std::optional<qint32> parseHex(QStringView digits)
{
    if (digits.isEmpty())
        return std::nullopt;
    quint32 value = 0;
    int significant = 0;
    for (QChar c : digits) {
        const int digit = hexDigitValue(c);
        if (digit < 0)
            return std::nullopt;
        if (value != 0 || digit != 0)
            ++significant;
        if (significant > maxHexDigits)
            return std::nullopt;
        value = value << 4 | quint32(digit);
    }
    return qint32(value);
}

std::optional<qint32> parseDecimal(QStringView text)
{
    bool negative = false;
    if (text.startsWith(u'+') || text.startsWith(u'-')) {
        negative = text.front() == u'-';
        text = text.sliced(1);
    }
    if (text.isEmpty())
        return std::nullopt;

    // Magnitude of the most negative value; anything beyond is refused at once.
    constexpr qint64 limit = qint64(1) << 31;
    qint64 magnitude = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        magnitude = magnitude * 10 + (c.unicode() - u'0');
        if (magnitude > limit)
            return std::nullopt;
    }
    if (!negative && magnitude == limit)
        return std::nullopt;
    return qint32(negative ? -magnitude : magnitude);
}

} // namespace

std::optional<qint32> parseIntegerText(QStringView text)
{
    while (text.startsWith(u' '))
        text = text.sliced(1);
    if (text.isEmpty())
        return std::nullopt;

    if (text.startsWith(u'$') || text.startsWith(u'x') || text.startsWith(u'X'))
        return parseHex(text.sliced(1));
    if (text.startsWith(u"0x") || text.startsWith(u"0X"))
        return parseHex(text.sliced(2));
    return parseDecimal(text);
}

quint16 portFromText(const QString &text)
{
    const std::optional<qint32> number = parseIntegerText(text);
    if (!number)
        throw EConvertError(u"'%1' is not a valid integer value"_s.arg(text));
    if (*number < 1 || *number > 65535)
        throw EConvertError(u"Порт '%1' вне диапазона 1..65535"_s.arg(text));
    return quint16(*number);
}
