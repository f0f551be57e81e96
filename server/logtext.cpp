#include "logtext.h"

QString quotedForLog(QByteArrayView bytes)
{
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    QString text;
    text.reserve(bytes.size() + 2);
    text += QLatin1Char('"');
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
            text += QLatin1Char(c);
        } else {
            text += QLatin1StringView("\\x");
            text += QLatin1Char(hexDigits[byte >> 4]);
            text += QLatin1Char(hexDigits[byte & 0x0F]);
        }
    }
    text += QLatin1Char('"');
    return text;
}
