#pragma once

#include "nickreply.h"
#include "wireprotocol.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

// Cuts one client's unframed byte stream into messages as it arrives, and
// makes every text safe to relay piece by piece. The wire has no framing: one
// read may hold several messages of the client (queued sends, a held key) and
// one message may come in several reads (longer than a segment or a socket
// buffer, or delayed by a lost segment).
//
// A message begins at a complete header naming the client itself ("^M[" time
// "] " nick " - " or "^P" name ";[" time "] " nick " - "). Anything else
// continues the message before it; when there is none open, it begins a
// message without a header (the caller decides what that is: the late rest
// of the client's last line, say). Before the client has given its name, a
// read that begins with "^N" is its nick reply, which ends at anyone's header,
// and a header naming anyone begins a message.
//
// What a text may not carry is changed as it passes (HarmlessText), the same
// whether it came in one read or many, and without changing its length. The
// time field of a header is text too: a prefix in it is lowered.
//
// A header of the client's own is complete only when the matcher says so:
// until then nothing of it is judged, refused or lowered, however long its
// rest takes. A message that counts as complete (flush()) ends before such a
// header, which then waits for its rest as the start of the next message.
//
// Text is handed out as soon as it is read, except a possible header cut by
// the end of a read (and the byte before it), which waits until the next read
// tells what it is; a message's start goes out with the first of its text. A
// message that reaches the size limit ends there; the rest, up to the
// client's next header, is dropped as it comes.
class MessageAssembler
{
public:
    static constexpr qsizetype DefaultMaxMessageSize = 256 * 1024;

    struct Event
    {
        enum class Type {
            // A message begins: `line`, its header read once (complete, or
            // only the kind its first two bytes name when it has none), and
            // `bytes`, the first of its text.
            Start,
            Text,    // more text of the message begun: `bytes`
            End,     // it is complete; `clean` when nothing was held back at its end
            TooLong, // it reached the size limit and ends there
            Nick,    // a whole nick reply: the name in `bytes`
        };

        Type type = Type::Text;
        Wire::LineHeader line;
        QByteArray bytes;
        bool clean = false;

        // The header as it goes out; empty when the message has none.
        QByteArray header() const { return line.complete ? Wire::buildHeader(line) : QByteArray(); }

        friend bool operator==(const Event &, const Event &) = default;
    };

    explicit MessageAssembler(qsizetype maxMessageSize = DefaultMaxMessageSize);
    void setMaxMessageSize(qsizetype bytes) { m_maxMessageSize = bytes; }

    // What this read adds.
    QList<Event> feed(QByteArray read);
    // The open message, now taken as complete: what was held back of it goes
    // out as text. Nothing while the rest of a too long message is dropped.
    QList<Event> flush();
    // Nothing more will come: everything left is a message, a header the
    // client had begun included.
    QList<Event> finish();

    // Whether flush() would end something. A header the client is still
    // sending is nothing to end: it waits for its rest.
    bool hasOpenMessage() const { return m_state == State::Text || m_state == State::Nick; }
    // The bytes of the name an open nick reply holds so far (NickReply::size());
    // none when no reply is open. Such a reply is whole when NickReply says.
    std::optional<qsizetype> openNickReply() const
    {
        return m_state == State::Nick ? std::optional(m_reply.size()) : std::nullopt;
    }
    // Whether what is open may be only a part of what the client sent, so
    // that it must not count as complete before the full quiet time: a nick
    // reply (taken early, its first piece would be the whole name), a
    // message that ends in what may be a header the read cut, a header with
    // no text yet (nothing of it has gone out, so nobody waits for it), and
    // the rest of a line that came after a pause. A client that sends a
    // little at a time then makes one line of it, not one for every read,
    // which would crowd every reader's queue.
    bool mayBeCut() const
    {
        return m_state == State::Nick ||
               (m_state == State::Text &&
                (m_start.has_value() || !m_buffer.isEmpty() || !m_openHasHeader));
    }
    // The nickname that headers must name to begin a message; none before the first nick reply.
    std::optional<QByteArray> nick() const { return m_nick; }

private:
    enum class State {
        Idle,      // between messages; the buffer holds what may begin the next one
        Text,      // a message's text; the buffer holds a possible header cut by the read
        Nick,      // a nick reply (m_reply)
        Discarding // the rest of a too long message
    };

    // Works through the buffer; `final`: nothing more belongs to the open
    // message, so what waits for more is decided now.
    void process(QList<Event> &out, bool final);
    // Returns false when the buffer holds nothing more to do now.
    bool processStart();
    bool processText(QList<Event> &out, bool final);
    bool processNick(QList<Event> &out, bool final);
    bool processDiscarding();
    // Hands out the text before `end`, with the message's start if it is still to go.
    void emitText(QList<Event> &out, qsizetype end);
    // Keeps back a possible header that begins at `caret` until it is told.
    void holdFrom(QList<Event> &out, qsizetype caret);
    void endMessage(QList<Event> &out, Event::Type type, bool clean);
    std::optional<QByteArrayView> splitter() const;

    qsizetype m_maxMessageSize;
    State m_state = State::Idle;
    QByteArray m_buffer;
    // The open message's start, until the first of its text goes with it.
    std::optional<Event> m_start;
    qsizetype m_size = 0;     // of the open message, as handed out
    bool m_heldAtEnd = false; // the open message ended in a possible header
    NickReply m_reply;
    std::optional<QByteArray> m_nick;
    bool m_streamEnded = false;
    bool m_openHasHeader = false;
    // Where the open message's text may hold the client's next header: past
    // its first byte when it began at what looked like one and was none.
    qsizetype m_judgeFrom = 0;
};
