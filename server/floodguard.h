#pragma once

#include "ratebudget.h"

#include <QObject>
#include <QTimer>

#include <chrono>

// What one client may send: a burst of lines and bytes, then a steady rate,
// generous for a person who types and pastes. A line over the budget (its
// own, or the server's budget shared by everyone) is dropped and counted; the
// count is reported once per report delay, so a flood yields a few notices
// rather than one per line.
class FloodGuard : public QObject
{
    Q_OBJECT

public:
    struct Limits
    {
        double burstMessages = 60;
        double messagesPerSecond = 20;
        double burstBytes = 512 * 1024;
        double bytesPerSecond = 256 * 1024;
    };
    static constexpr std::chrono::milliseconds ReportDelay{500};

    explicit FloodGuard(QObject *parent = nullptr);

    // Starts over with full budgets of these sizes.
    void setLimits(const Limits &limits);

    // Whether a message of `size` bytes may be relayed now; takes it from both
    // budgets when it may, counts it as dropped when not.
    bool admit(qsizetype size, RateBudget &serverBudget);

signals:
    // Lines dropped since the last report.
    void dropped(int count);

private:
    RateBudget m_messages;
    RateBudget m_bytes;
    int m_dropped = 0;
    QTimer m_reportTimer;
};
