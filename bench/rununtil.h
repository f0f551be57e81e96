#pragma once

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

// Runs the event loop until done() or the deadline, looking every few
// milliseconds; false on the deadline.
template <typename Done> bool runUntil(Done done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || deadline.hasExpired())
            loop.quit();
    });
    check.start(5);
    if (!done())
        loop.exec();
    return done();
}
