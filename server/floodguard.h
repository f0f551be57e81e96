#pragma once

#include "pacer.h"
#include "ratebudget.h"

#include <QObject>

#include <chrono>

// What one client may send: a burst of lines and bytes, then a steady rate,
// generous for a person who types and pastes. A line over the budget (its
// own, or the server's budget shared by everyone) is dropped and counted; the
// count is reported once per report delay, so a flood yields a few notices
// rather than one per line. A line is judged by what has arrived of it when
// it begins; the rest is charged as it comes, and may leave the budgets in
// debt, which the next lines wait out. A line is counted once, however many
// pieces it comes in: a rest that comes after a pause is judged by its bytes.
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

    // The budgets run on the pacer's clock, and the report waits on its timer.
    explicit FloodGuard(Pacer *pacer, QObject *parent = nullptr);

    // Starts over with full budgets of these sizes.
    void setLimits(const Limits &limits);

    // Whether a message of `size` bytes may be relayed now; takes it from both
    // budgets when it may, counts it as dropped when not.
    bool admit(qsizetype size, RateBudget &serverBudget);
    // Takes more of an admitted line from both byte budgets, whatever they hold.
    void charge(qsizetype size, RateBudget &serverBudget);
    // Whether a late rest of an admitted line, which came after the line
    // counted as complete, may be relayed now: it is judged by the byte
    // budgets alone, since its line has been counted. Counted as dropped when not.
    bool admitRest(qsizetype size, RateBudget &serverBudget);

signals:
    // Lines dropped since the last report.
    void dropped(int count);

private:
    void countDropped();

    Pacer *m_pacer;
    RateBudget m_messages;
    RateBudget m_bytes;
    int m_dropped = 0;
    Pacer::Timer m_reportTimer;
};
