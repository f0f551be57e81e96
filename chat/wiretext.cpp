#include "wiretext.h"

#include "codepage.h"

#include <QTextBoundaryFinder>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

bool hasBytes(QStringView text)
{
    for (const QChar unit : text) {
        if (!CodePage::byteFor(unit))
            return false;
    }
    return true;
}

// Only for text that hasBytes().
void appendBytes(QByteArray &bytes, QStringView text)
{
    const qsizetype from = bytes.size();
    bytes.resize(from + text.size());
    char *out = bytes.data() + from;
    for (const QChar unit : text)
        *out++ = *CodePage::byteFor(unit);
}

// The code points of a text; a lone surrogate stands for itself.
QList<char32_t> codePoints(QStringView text)
{
    QList<char32_t> points;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text[i];
        if (unit.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            points.append(QChar::surrogateToUcs4(unit, text[i + 1]));
            ++i;
        } else {
            points.append(unit.unicode());
        }
    }
    return points;
}

QString fromCodePoint(char32_t point)
{
    return QString::fromUcs4(&point, 1);
}

// Letters that no decomposition takes apart, with the plain spelling they
// customarily take where they are missing. Windows' best fit for the code page
// does the same for the first ones (ø, đ, ł, ħ, ŧ); for ß, æ, œ and þ, which it
// turns into "?", the two-letter spellings are the ones German, Danish,
// French and Icelandic use.
QString plainLetter(char32_t letter)
{
    switch (letter) {
    case U'ø':
        return u"o"_s;
    case U'Ø':
        return u"O"_s;
    case U'đ':
    case U'ð':
        return u"d"_s;
    case U'Đ':
    case U'Ð':
        return u"D"_s;
    case U'ł':
        return u"l"_s;
    case U'Ł':
        return u"L"_s;
    case U'ħ':
        return u"h"_s;
    case U'Ħ':
        return u"H"_s;
    case U'ŧ':
        return u"t"_s;
    case U'Ŧ':
        return u"T"_s;
    case U'ı':
        return u"i"_s;
    case U'ß':
        return u"ss"_s;
    case U'ẞ':
        return u"SS"_s;
    case U'æ':
        return u"ae"_s;
    case U'Æ':
        return u"Ae"_s;
    case U'œ':
        return u"oe"_s;
    case U'Œ':
        return u"Oe"_s;
    case U'þ':
        return u"th"_s;
    case U'Þ':
        return u"Th"_s;
    default:
        return {};
    }
}

// Characters that show nothing and change nothing that shows in the scripts
// the code page carries: zero-width space, joiners and word joiner, invisible
// operators, the byte order mark, the grapheme joiner and variation
// selectors, which pick a glyph, not a character. They go out as nothing.
// (Marks could not show where they stand.) Direction marks and overrides do
// change what shows, and are refused like any other character.
bool isInvisible(char32_t point)
{
    return (point >= 0x200B && point <= 0x200D) || (point >= 0x2060 && point <= 0x2064) ||
           point == 0xFEFF || point == 0x034F || (point >= 0xFE00 && point <= 0xFE0F) ||
           (point >= 0xE0100 && point <= 0xE01EF);
}

// The form in which a character the code page lacks goes out (nothing, for an
// invisible one), or none when it cannot go out.
std::optional<QString> plainForm(QStringView character)
{
    const QList<char32_t> points = codePoints(character);
    // Ideographs, emoji and most symbols: nothing to take apart.
    if (points.size() == 1 && QChar::decompositionTag(points[0]) != QChar::Canonical) {
        if (isInvisible(points[0]))
            return QString();
        if (QString plain = plainLetter(points[0]); !plain.isEmpty())
            return plain;
        return std::nullopt;
    }

    // The same character in composed form, as the code page holds й and ё.
    const QString composed = character.toString().normalized(QString::NormalizationForm_C);
    if (hasBytes(composed))
        return composed;

    // A letter and its marks: the letter goes out with those marks the code
    // page can carry on it, and without the others.
    const QList<char32_t> parts = codePoints(composed.normalized(QString::NormalizationForm_D));
    const char32_t base = parts.first();
    const bool isLetter = QChar::isLetter(base);
    QString plain = plainLetter(base);
    if (plain.isEmpty())
        plain = fromCodePoint(base);
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const char32_t mark = parts[i];
        if (isInvisible(mark))
            continue;
        // A mark on anything but a letter may change its meaning: = and a
        // long solidus overlay are ≠.
        if (!isLetter || QChar::category(mark) != QChar::Mark_NonSpacing)
            return std::nullopt;
        const QString marked =
            (plain + fromCodePoint(mark)).normalized(QString::NormalizationForm_C);
        if (hasBytes(marked))
            plain = marked;
    }
    if (!hasBytes(plain))
        return std::nullopt;
    return plain;
}

} // namespace

WireText toWireText(QStringView text)
{
    WireText result;
    result.bytes.reserve(text.size());

    // Most texts go out as typed; from the first unit the code page lacks on,
    // the text is taken one user-perceived character at a time.
    qsizetype start = 0;
    while (start < text.size() && CodePage::byteFor(text[start]))
        ++start;
    if (start == text.size()) {
        result.text = text.toString();
        appendBytes(result.bytes, text);
        return result;
    }
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    characters.setPosition(start);
    if (!characters.isAtBoundary())
        start = characters.toPreviousBoundary();
    result.text = text.first(start).toString();
    appendBytes(result.bytes, result.text);

    while (start < text.size()) {
        qsizetype end = characters.toNextBoundary();
        // Qt's finder may see a boundary inside a surrogate pair (after some
        // Telugu letters); no character ends there.
        while (end < text.size() && text[end].isLowSurrogate() && text[end - 1].isHighSurrogate())
            end = characters.toNextBoundary();
        const QStringView character = text.sliced(start, end - start);
        if (hasBytes(character)) {
            result.text += character;
            appendBytes(result.bytes, character);
        } else if (std::optional<QString> plain = plainForm(character)) {
            result.text += *plain;
            appendBytes(result.bytes, *plain);
            result.changed.append({start, character.size(), std::move(*plain)});
        } else {
            result.refused.append({start, character.size(), QString()});
        }
        start = end;
    }
    return result;
}

QString shownCharacter(QStringView character)
{
    const QList<char32_t> points = codePoints(character);
    if (points.isEmpty())
        return {};
    const char32_t first = points.first();
    if (!QChar::isPrint(first) || QChar::category(first) == QChar::Separator_Space) {
        if (points.size() > 1 && QChar::isMark(points[1]) && QChar::isPrint(first)) {
            // Marks on a blank: shown on a dotted circle, as type specimens do.
            return u"\u25CC"_s + character.sliced(1).toString();
        }
        QStringList codes;
        for (const char32_t point : points)
            codes.append(u"U+%1"_s.arg(uint(point), 4, 16, QLatin1Char('0')).toUpper());
        return codes.join(u' ');
    }
    if (QChar::isMark(first))
        return u"\u25CC"_s + character.toString();
    return character.toString();
}
