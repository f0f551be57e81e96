/*
 * Builds test text of an exact byte length by repeating a short unit in code page 1251.
 */
#include "longtext.h"

#include "codepage.h"

using namespace Qt::StringLiterals;

QByteArray longText(qsizetype size, LongText kind)
{
    QByteArray unit;
    switch (kind) {
    case LongText::Letters:
        unit = CodePage::encode(u"abcdefghijklmnopqrstuvwxyzабвгдеёжзий"_s);
        break;
    case LongText::Words:
        unit = CodePage::encode(u"Привет всем, как дела? "_s);
        break;
    case LongText::Costly:
        // 0x98 is undefined in code page 1251.
        unit = CodePage::encode(u"aбbвc\tгdд"_s) + '\x98';
        break;
    }
    QByteArray text;
    // The last unit may overshoot, hence the extra room; with one byte a letter, the cut splits
    // none.
    text.reserve(size + unit.size());
    while (text.size() < size)
        text += unit;
    text.truncate(size);
    return text;
}
