#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <deque>

// The texts that wait to go out on a connection, in order, each written whole
// before the next; the first may be partly written. Holds at most `limit`
// bytes: a text that would pass it is refused whole.
class SendQueue
{
public:
    enum class Queueing {
        Always,
        // Not when the same bytes already wait unwritten (a repeated answer).
        UnlessWaiting
    };
    enum class Added {
        Queued,
        Skipped, // nothing to add: empty, or the same text waits already
        Refused  // it would pass the limit
    };

    explicit SendQueue(qsizetype limit) : m_limit(limit) {}

    Added add(const QByteArray &bytes, Queueing queueing = Queueing::Always);

    bool isEmpty() const { return m_texts.empty(); }
    // What is still to be written of the first text; empty when none waits.
    QByteArrayView next() const;
    // The system took `count` bytes of next().
    void written(qsizetype count);
    // Bytes added but not yet written.
    qsizetype pendingBytes() const { return m_size - m_offset; }
    void clear();

private:
    qsizetype m_limit;
    std::deque<QByteArray> m_texts;
    qsizetype m_offset = 0; // how much of the first has been written
    qsizetype m_size = 0;   // all of them, written part included
};
