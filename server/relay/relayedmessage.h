#pragma once

#include <QByteArray>

#include <memory>

// One message on its way to its recipients, shared by all their queues. A
// client's line is relayed as it arrives: its bytes grow while it is open, and
// a queue that has written all of them so far lets nothing else out to its
// client for a while, so that the client joins what it gets (OutgoingQueue).
// The bytes are kept in one buffer, not one per read: a line that comes a
// byte at a time costs a byte a byte.
struct RelayedMessage
{
    // Distinct for every line of a client (newId()); 0 for what nothing continues.
    quint64 id = 0;
    QByteArray bytes; // so far
    bool complete = false;
    // A rest: more of a line, which goes behind that line's `header` (empty
    // for anything else). The late rest of line `continues` (0 for none),
    // which came after that line counted as complete, joins it as it stands
    // where that line was the last thing a client got.
    QByteArray header;
    quint64 continues = 0;
    // The header of the line it is, or is a rest of: a reader that gets the
    // line in two parts gets the second behind it.
    QByteArray lineHeader;

    static quint64 newId()
    {
        static quint64 last = 0;
        return ++last;
    }

    // A message known whole at once.
    static std::shared_ptr<RelayedMessage> whole(QByteArray bytes)
    {
        auto message = std::make_shared<RelayedMessage>();
        message->bytes = std::move(bytes);
        message->complete = true;
        return message;
    }

    void append(QByteArray more)
    {
        if (bytes.isEmpty())
            bytes = std::move(more);
        else
            bytes.append(more);
    }
    qint64 size() const { return bytes.size(); }
};
