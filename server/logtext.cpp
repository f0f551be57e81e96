#include "logtext.h"

#include "codepage.h"

QString quotedForLog(QByteArrayView bytes)
{
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    const QString decoded = CodePage::decode(bytes);
    QString text;
    text.reserve(decoded.size() + 2);
    text += QLatin1Char('"');
    for (const QChar c : decoded) {
        const char16_t code = c.unicode();
        const bool control = code < 0x20 || (code >= 0x7F && code < 0xA0);
        if (!control && code != '"' && code != '\\') {
            text += c;
        } else {
            text += QLatin1StringView("\\x");
            text += QLatin1Char(hexDigits[(code >> 4) & 0x0F]);
            text += QLatin1Char(hexDigits[code & 0x0F]);
        }
    }
    text += QLatin1Char('"');
    return text;
}
