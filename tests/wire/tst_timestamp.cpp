/*
 * Checks how a time of day is turned into a stamp, and how the TimeFormat steering it is derived
 * from a pattern or from a locale. The formatting rows build formats by hand with the helpers
 * below, and the pattern rows compare the parsed format field by field through its equality. The
 * locale test joins the two halves: it derives a format and then formats a time with it, so a
 * change in Qt's locale data can show up there alone.
 */
#include "timestamp.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Changes only the clock and relies on the defaults for the rest, so the hour has no leading zero.
// That differs from the ru_RU locale row, which expects 09:05:07 where this format gives 9:05:07.
TimeFormat russian()
{
    TimeFormat format;
    format.twelveHourClock = false;
    return format;
}

// Leaves twelveHourClock and the separator at their defaults; the "all fallbacks" rows pin those
// down as a 12-hour clock and ':'.
TimeFormat twelveHour(bool designatorFirst, bool hourLeadingZero = false)
{
    TimeFormat format;
    format.designatorFirst = designatorFirst;
    format.hourLeadingZero = hourLeadingZero;
    format.amDesignator = u"AM"_s;
    format.pmDesignator = u"PM"_s;
    return format;
}

// Three bools stand side by side here, so swapping two of them in a call still compiles; keep to
// the order zero, 12-hour, designator first.
TimeFormat make(bool hourLeadingZero, bool twelveHourClock, bool designatorFirst, QChar separator,
                const QString &am, const QString &pm)
{
    return {hourLeadingZero, twelveHourClock, designatorFirst, separator, am, pm};
}

} // namespace

// Found by QCOMPARE through argument-dependent lookup, so not in the unnamed namespace.
char *toString(const TimeFormat &format)
{
    // The last three values go in through a single arg call, so a '%' sequence inside one of them
    // is not replaced by the next.
    const QString text =
        u"{zero %1, 12h %2, first %3, sep '%4', am '%5', pm '%6'}"_s.arg(format.hourLeadingZero)
            .arg(format.twelveHourClock)
            .arg(format.designatorFirst)
            .arg(format.separator, format.amDesignator, format.pmDesignator);
    // QTest releases the result with delete[], which matches the new[] that qstrdup uses.
    return qstrdup(text.toUtf8().constData());
}

class TestTimeStamp : public QObject
{
    Q_OBJECT

private slots:
    void formatTimeStamp_data();
    void formatTimeStamp();
    void fromPattern_data();
    void fromPattern();
    void fromLocale_data();
    void fromLocale();
};

void TestTimeStamp::formatTimeStamp_data()
{
    QTest::addColumn<TimeFormat>("format");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("stamp");

    QTest::newRow("russian morning") << russian() << QTime(9, 5, 7) << u"9:05:07"_s;
    QTest::newRow("russian evening") << russian() << QTime(21, 5, 7) << u"21:05:07"_s;
    QTest::newRow("russian midnight") << russian() << QTime(0, 0) << u"0:00:00"_s;
    QTest::newRow("russian noon") << russian() << QTime(12, 0) << u"12:00:00"_s;
    // 999 ms must not round the seconds up to 8.
    QTest::newRow("fraction dropped") << russian() << QTime(9, 5, 7, 999) << u"9:05:07"_s;

    QTest::newRow("12h after, evening") << twelveHour(false) << QTime(21, 5, 7) << u"9:05:07 PM"_s;
    QTest::newRow("12h after, morning") << twelveHour(false) << QTime(9, 5, 7) << u"9:05:07 AM"_s;
    // On the 12-hour clock hour 0 is written as 12 AM and hour 12 stays 12 PM, while 21 becomes 21
    // - 12 = 9 PM.
    QTest::newRow("12h midnight") << twelveHour(false) << QTime(0, 0) << u"12:00:00 AM"_s;
    QTest::newRow("12h noon") << twelveHour(false) << QTime(12, 0) << u"12:00:00 PM"_s;
    QTest::newRow("12h last second") << twelveHour(false) << QTime(23, 59, 59) << u"11:59:59 PM"_s;
    QTest::newRow("12h before") << twelveHour(true) << QTime(21, 5, 7) << u"PM 9:05:07"_s;
    QTest::newRow("12h before, midnight") << twelveHour(true) << QTime(0, 0) << u"AM 12:00:00"_s;

    // The designators are filled in but must not appear, because the clock is a 24-hour one.
    QTest::newRow("leading zero, 24h")
        << make(true, false, false, u':', u"am"_s, u"pm"_s) << QTime(9, 5, 7) << u"09:05:07"_s;
    QTest::newRow("leading zero, 24h midnight")
        << make(true, false, false, u':', u"am"_s, u"pm"_s) << QTime(0, 0) << u"00:00:00"_s;
    QTest::newRow("leading zero, 12h")
        << twelveHour(false, true) << QTime(21, 5, 7) << u"09:05:07 PM"_s;

    QTest::newRow("all fallbacks") << TimeFormat() << QTime(21, 5, 7) << u"9:05:07 pm"_s;
    QTest::newRow("all fallbacks, midnight") << TimeFormat() << QTime(0, 0) << u"12:00:00 am"_s;
    QTest::newRow("invalid time as midnight") << TimeFormat() << QTime() << u"12:00:00 am"_s;
    QTest::newRow("other separator")
        << make(false, false, false, u'.', u"am"_s, u"pm"_s) << QTime(9, 5, 7) << u"9.05.07"_s;
    QTest::newRow("cyrillic designator")
        << make(false, true, true, u':', u"дп"_s, u"пп"_s) << QTime(13, 0, 1) << u"пп 1:00:01"_s;
}

void TestTimeStamp::formatTimeStamp()
{
    QFETCH(TimeFormat, format);
    QFETCH(QTime, time);
    QFETCH(QString, stamp);
    // The leading :: is needed, since the test method of the same name hides the free function.
    QCOMPARE(::formatTimeStamp(time, format), stamp);
}

void TestTimeStamp::fromPattern_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("am");
    QTest::addColumn<QString>("pm");
    QTest::addColumn<TimeFormat>("format");

    const QString am = u"AM"_s;
    const QString pm = u"PM"_s;
    QTest::newRow("24h") << u"H:mm:ss"_s << am << pm << make(false, false, false, u':', am, pm);
    QTest::newRow("24h, zone, zero")
        << u"HH:mm:ss t"_s << am << pm << make(true, false, false, u':', am, pm);
    QTest::newRow("12h after") << u"h:mm:ss AP"_s << am << pm
                               << make(false, true, false, u':', am, pm);
    // The lower-case "ap" sets only the position; the designators keep the case in which they are
    // passed in.
    QTest::newRow("12h before, zero")
        << u"ap hh:mm:ss"_s << am << pm << make(true, true, true, u':', am, pm);
    QTest::newRow("single-letter designator")
        << u"h.mm.ss a"_s << am << pm << make(false, true, false, u'.', am, pm);
    // The capital H decides for the 24-hour clock, even though the pattern has a designator.
    QTest::newRow("designator with 24h hour")
        << u"H:mm:ss AP"_s << am << pm << make(false, false, false, u':', am, pm);
    QTest::newRow("quoted separator")
        << u"H'.'mm:ss"_s << am << pm << make(false, false, false, u'.', am, pm);
    // Two quotes in a row stand for one literal quote, which becomes the separator.
    QTest::newRow("quote as separator")
        << u"H''mm''ss"_s << am << pm << make(false, false, false, u'\'', am, pm);
    // Between hour and minutes stands " h ", three characters, so the separator falls back to ':'.
    QTest::newRow("long separator")
        << u"H 'h' mm"_s << am << pm << make(false, false, false, u':', am, pm);
    QTest::newRow("no separator") << u"HHmmss"_s << am << pm
                                  << make(true, false, false, u':', am, pm);
    // Only text between hour and minutes counts as the separator; the '.' before the seconds is
    // ignored.
    QTest::newRow("seconds after hour")
        << u"H.ss"_s << am << pm << make(false, false, false, u':', am, pm);
    QTest::newRow("no hour") << u"mm:ss AP"_s << am << pm << make(false, true, false, u':', am, pm);
    // A quoted h is plain text, so this pattern has no hour and the 12-hour default stays.
    QTest::newRow("quoted hour letter")
        << u"'h'mm"_s << am << pm << make(false, true, false, u':', am, pm);
    QTest::newRow("empty, all fallbacks") << QString() << QString() << QString() << TimeFormat();
    QTest::newRow("empty designators") << u"h:mm:ss AP"_s << QString() << QString()
                                       << make(false, true, false, u':', u"am"_s, u"pm"_s);
}

void TestTimeStamp::fromPattern()
{
    QFETCH(QString, pattern);
    QFETCH(QString, am);
    QFETCH(QString, pm);
    QFETCH(TimeFormat, format);
    QCOMPARE(TimeFormat::fromPattern(pattern, am, pm), format);
}

// What Qt's locale data gives on this system; the patterns themselves come
// from Qt.
void TestTimeStamp::fromLocale_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("stamp");

    QTest::newRow("ru_RU") << QLocale(QLocale::Russian, QLocale::Russia) << u"09:05:07"_s;
    QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates) << u"9:05:07 PM"_s;
    QTest::newRow("C") << QLocale::c() << u"09:05:07"_s;
    QTest::newRow("fi_FI") << QLocale(QLocale::Finnish, QLocale::Finland) << u"9.05.07"_s;
    QTest::newRow("ko_KR") << QLocale(QLocale::Korean, QLocale::SouthKorea) << u"오후 9:05:07"_s;
}

void TestTimeStamp::fromLocale()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, stamp);

    const TimeFormat format = TimeFormat::fromLocale(locale);
    // A 12-hour locale gets an evening time, which shows the conversion and the designator; a
    // 24-hour one gets a morning time, which shows whether the hour has a leading zero.
    const QTime time = format.twelveHourClock ? QTime(21, 5, 7) : QTime(9, 5, 7);
    QCOMPARE(::formatTimeStamp(time, format), stamp);
}

QTEST_APPLESS_MAIN(TestTimeStamp)
#include "tst_timestamp.moc"
