#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

// Cuts one client's unframed byte stream into whole messages. The wire has no
// framing: one read may hold several messages of the client (queued sends, a
// held key) and one message may come in several reads (longer than a segment
// or a socket buffer).
//
// A message ends where the client's next message begins: at a complete header
// naming the client itself ("^M[" time "] " nick " - " or "^P" name ";["
// time "] " nick " - "), or at a read that begins with a nick reply "^N". Text
// that merely looks like a prefix stays in its message, and a read that does
// not begin a new message continues the one before. The last message stays
// open until the next one begins or the caller says that the client has been
// quiet long enough (flush()).
//
// The client's nickname is the one of its last nick reply. Before it has
// given one, and inside a nick reply, a header naming anyone ends the message.
class MessageAssembler
{
public:
    static constexpr qsizetype DefaultMaxMessageSize = 256 * 1024;

    struct Message
    {
        QByteArray bytes; // the whole message; only its start when tooLong
        bool tooLong = false;
        qsizetype size = 0; // of the whole message, as far as it was seen

        friend bool operator==(const Message &, const Message &) = default;
    };

    explicit MessageAssembler(qsizetype maxMessageSize = DefaultMaxMessageSize);
    void setMaxMessageSize(qsizetype bytes) { m_maxMessageSize = bytes; }

    // The messages that this read completes. A message that grows past the
    // size limit comes out once, as tooLong, as soon as it does; the rest of
    // it is dropped up to the client's next message.
    QList<Message> feed(QByteArrayView read);
    // The open message, now taken as complete; empty when there is none.
    QList<Message> flush();

    bool hasOpenMessage() const { return !m_buffer.isEmpty() || m_discarding; }
    // The nickname that headers must name to end a message; none before the first nick reply.
    std::optional<QByteArray> nick() const { return m_nick; }

private:
    std::optional<QByteArrayView> splitterFor(qsizetype messageStart) const;
    // Hands out bytes [start, end) of the buffer as a message, unless they end a discarded one.
    void take(qsizetype start, qsizetype end, QList<Message> &out);

    qsizetype m_maxMessageSize;
    // The open message (or, while discarding, the last bytes of a too long
    // one, kept to find a header cut by a read boundary).
    QByteArray m_buffer;
    bool m_discarding = false;
    std::optional<QByteArray> m_nick;
};
