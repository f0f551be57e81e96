/*
 * Turns a locale's long time pattern into a TimeFormat and prints times of day with it. The
 * pattern is first split into pieces, then the first hour and the first designator among them
 * settle the clock, the leading zero and the order, and the literal after the hour settles the
 * separator. Whatever the pattern or the designator texts do not supply keeps the default of
 * TimeFormat. Formatting uses only the finished TimeFormat, so a locale is needed just once, when
 * the settings are read.
 */
#include "timestamp.h"

#include <QList>

using namespace Qt::StringLiterals;

namespace {

// One piece of a QLocale time pattern: a field such as "HH" or "AP", or
// literal text with its quotes already removed.
struct PatternPiece
{
    enum class Kind { Hour, Minute, Designator, OtherField, Literal };
    Kind kind;
    QString text;
};

bool isFieldLetter(QChar c)
{
    return c == u'h' || c == u'H' || c == u'm' || c == u's' || c == u'z' || c == u't' ||
           c == u'a' || c == u'A';
}

PatternPiece::Kind fieldKind(QChar letter)
{
    switch (letter.unicode()) {
    case u'h':
    case u'H':
        return PatternPiece::Kind::Hour;
    case u'm':
        return PatternPiece::Kind::Minute;
    case u'a':
    case u'A':
        return PatternPiece::Kind::Designator;
    default:
        return PatternPiece::Kind::OtherField;
    }
}

// Splits a pattern the way QLocale reads it: runs of a field letter are one
// field ("ap"/"AP" count as one designator), text in single quotes is literal
// and "''" stands for a quote.
QList<PatternPiece> splitPattern(QStringView pattern)
{
    QList<PatternPiece> pieces;
    auto appendLiteral = [&pieces](QChar c) {
        // Neighbouring literal characters, quoted or not, join into one piece, so fromPattern can
        // judge a separator by the size of a single piece.
        if (pieces.isEmpty() || pieces.last().kind != PatternPiece::Kind::Literal)
            pieces.append({PatternPiece::Kind::Literal, {}});
        pieces.last().text += c;
    };

    qsizetype i = 0;
    while (i < pattern.size()) {
        const QChar c = pattern[i];
        if (c == u'\'') {
            ++i;
            if (i < pattern.size() && pattern[i] == u'\'') {
                appendLiteral(u'\'');
                ++i;
                continue;
            }
            // A quote that is never closed makes the rest of the pattern literal.
            while (i < pattern.size()) {
                if (pattern[i] == u'\'') {
                    if (i + 1 < pattern.size() && pattern[i + 1] == u'\'') {
                        appendLiteral(u'\'');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                appendLiteral(pattern[i]);
                ++i;
            }
        } else if (isFieldLetter(c)) {
            qsizetype end = i + 1;
            // A designator takes at most one following p, whereas the other letters run on while
            // the same character repeats: "hh" is one piece, "hH" two.
            if (c == u'a' || c == u'A') {
                if (end < pattern.size() && (pattern[end] == u'p' || pattern[end] == u'P'))
                    ++end;
            } else {
                while (end < pattern.size() && pattern[end] == c)
                    ++end;
            }
            pieces.append({fieldKind(c), pattern.sliced(i, end - i).toString()});
            i = end;
        } else {
            appendLiteral(c);
            ++i;
        }
    }
    return pieces;
}

QString twoDigits(int value)
{
    return u"%1"_s.arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

TimeFormat TimeFormat::fromLocale(const QLocale &locale)
{
    return fromPattern(locale.timeFormat(QLocale::LongFormat), locale.amText(), locale.pmText());
}

TimeFormat TimeFormat::fromPattern(QStringView pattern, const QString &amText,
                                   const QString &pmText)
{
    TimeFormat format;
    const QList<PatternPiece> pieces = splitPattern(pattern);

    qsizetype hourIndex = -1;
    qsizetype designatorIndex = -1;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (pieces[i].kind == PatternPiece::Kind::Hour && hourIndex < 0)
            hourIndex = i;
        if (pieces[i].kind == PatternPiece::Kind::Designator && designatorIndex < 0)
            designatorIndex = i;
    }

    // Without an hour field the clock settings keep their defaults. With one, "h:mm:ss" gives a
    // 24-hour clock, as no designator follows, and "h:mm:ss AP" a 12-hour one.
    if (hourIndex >= 0) {
        const QString &hour = pieces[hourIndex].text;
        format.hourLeadingZero = hour.size() >= 2;
        // QLocale applies the designator only to a lower-case hour.
        format.twelveHourClock = designatorIndex >= 0 && hour.front() == u'h';
        if (designatorIndex >= 0)
            format.designatorFirst = designatorIndex < hourIndex;

        // Only a single character directly between hour and minute can be the separator: "h.mm"
        // gives '.', while "h 'h' mm" has the three-character literal " h " there and leaves ':'.
        if (hourIndex + 2 < pieces.size() &&
            pieces[hourIndex + 1].kind == PatternPiece::Kind::Literal &&
            pieces[hourIndex + 1].text.size() == 1 &&
            pieces[hourIndex + 2].kind == PatternPiece::Kind::Minute) {
            format.separator = pieces[hourIndex + 1].text.front();
        }
    }

    if (!amText.isEmpty())
        format.amDesignator = amText;
    if (!pmText.isEmpty())
        format.pmDesignator = pmText;
    return format;
}

TimeFormat TimeFormat::system()
{
    return fromLocale(QLocale::system());
}

QString formatTimeStamp(QTime time, const TimeFormat &format)
{
    // An invalid time counts as midnight.
    const int secondsOfDay = time.msecsSinceStartOfDay() / 1000;
    // Milliseconds are already cut off, not rounded. For example 21:05:07 is second 75907: 75907 /
    // 3600 = 21, 75907 / 60 % 60 = 5 and 75907 % 60 = 7.
    const int hour24 = secondsOfDay / 3600;
    const int minute = secondsOfDay / 60 % 60;
    const int second = secondsOfDay % 60;

    int hour = hour24;
    if (format.twelveHourClock) {
        // The remainder makes 13 into 1 but both 0 and 12 into 0, which a 12-hour clock shows as
        // 12.
        hour = hour24 % 12;
        if (hour == 0)
            hour = 12;
    }

    QString clock = format.hourLeadingZero ? twoDigits(hour) : QString::number(hour);
    clock += format.separator;
    clock += twoDigits(minute);
    clock += format.separator;
    clock += twoDigits(second);

    if (!format.twelveHourClock)
        return clock;
    // Chosen by hour24, since the reduced hour no longer tells morning from afternoon.
    const QString &designator = hour24 < 12 ? format.amDesignator : format.pmDesignator;
    return format.designatorFirst ? designator + u' ' + clock : clock + u' ' + designator;
}
