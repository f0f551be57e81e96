#pragma once

#include <QChar>
#include <QLocale>
#include <QString>
#include <QStringView>
#include <QTime>

// The six regional settings that make the time stamp of outgoing messages.
// The defaults are what each setting falls back to when it cannot be read.
struct TimeFormat
{
    bool hourLeadingZero = false;
    bool twelveHourClock = true;
    bool designatorFirst = false; // 12-hour clock only: "pm 9:05:07" rather than "9:05:07 pm"
    QChar separator = u':';
    QString amDesignator = QStringLiteral("am");
    QString pmDesignator = QStringLiteral("pm");

    // Reads the settings from the locale's long time format and its designator
    // texts; each falls back by itself when it cannot be read.
    static TimeFormat fromLocale(const QLocale &locale);
    // The same from a QLocale time pattern such as "h:mm:ss AP" and the two
    // designator texts.
    static TimeFormat fromPattern(QStringView pattern, const QString &amText,
                                  const QString &pmText);
    static TimeFormat system();

    friend bool operator==(const TimeFormat &, const TimeFormat &) = default;
};

// The time of day to the whole second, e.g. "9:05:07" or "9:05:07 pm".
QString formatTimeStamp(QTime time, const TimeFormat &format);
