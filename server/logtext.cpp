#include "logtext.h"

#include "codepage.h"
#include "harmlesstext.h"

QString quotedForLog(QByteArrayView bytes)
{
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    // Its prefixes lowered as in anything relayed, and every control
    // character escaped rather than blanked, so that the log shows it.
    QByteArray lowered = bytes.toByteArray();
    HarmlessText::lowerPrefixes(lowered.data(), lowered.size(), lowered.size(), true);
    const QString decoded = CodePage::decode(lowered);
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
