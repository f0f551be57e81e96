#pragma once

#include <QByteArray>
#include <QList>

#include <memory>

// One message on its way to its recipients, shared by all their queues. A
// client's line is relayed as it arrives: pieces are added while it is open,
// and a queue that has written every piece so far lets nothing else out to its
// client until the message is complete, so that the client joins the pieces.
struct RelayedMessage
{
    // Distinct for every line of a client (newId()); 0 for what nothing continues.
    quint64 id = 0;
    QList<QByteArray> pieces;
    qint64 size = 0; // of the pieces so far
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
        message->size = bytes.size();
        message->pieces.append(std::move(bytes));
        message->complete = true;
        return message;
    }

    void append(QByteArray piece)
    {
        size += piece.size();
        pieces.append(std::move(piece));
    }
};
