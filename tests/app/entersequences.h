#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QString>
#include <QTest>
#include <QWidget>

// Enter on the keyboard as the window systems deliver it, each sequence with
// the number of presses a user made. Steps: P (press) or R (release), each
// with its time stamp; a trailing a marks an event that Qt flagged as
// auto-repeated. Under X11 a held key repeats as a release and a press with
// one time stamp, or as presses alone, which Qt does not always flag.
inline void addEnterSequenceRows()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("presses");

    QTest::newRow("held key under X11")
        << QStringLiteral("P1000 R1500 P1500 R1533 P1533 R1566 P1566 R1600 P1600 R2100") << 1;
    QTest::newRow("held key, repeats flagged")
        << QStringLiteral("P1000 R1500a P1500a R1533a P1533a R2100") << 1;
    QTest::newRow("held key, presses without releases")
        << QStringLiteral("P1000 P1500 P1533 P1566 R2100") << 1;
    QTest::newRow("two quick presses") << QStringLiteral("P1000 R1050 P1100 R1150") << 2;
    QTest::newRow("three presses") << QStringLiteral("P1000 R1050 P1100 R1150 P1200 R1250") << 3;
    QTest::newRow("held, let go, pressed again")
        << QStringLiteral("P1000 R1500 P1500 R1600 P1700 R1750") << 2;
    QTest::newRow("synthesised, no time stamps") << QStringLiteral("P0 R0 P0 R0") << 2;
}

// Sends the Return key events of a sequence to the widget.
inline void sendEnterSequence(QWidget *widget, const QString &steps)
{
    for (const QString &step : steps.split(u' ')) {
        const bool press = step.startsWith(u'P');
        const bool autoRepeat = step.endsWith(u'a');
        const ulong timestamp = QStringView(step).sliced(1, step.size() - 1 - autoRepeat).toULong();
        QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_Return,
                        Qt::NoModifier, QStringLiteral("\r"), autoRepeat);
        event.setTimestamp(timestamp);
        QApplication::sendEvent(widget, &event);
    }
}
