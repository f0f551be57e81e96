#pragma once

#include "wireprotocol.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

// What the reader knows of a line it shows: the header as read where the
// message began, and what it means to this user.
struct LineFacts
{
    // Kind Public or Private; the fields empty where the line has no header
    // that can be read (a public line without one, a private line read
    // leniently).
    Wire::LineHeader header;
    // Someone other than this user sent it: a private line is then to him,
    // and a public one is for him where it names him.
    bool forMe = false;
    qsizetype textStart = 0; // where the text begins in the line shown, past its header

    bool isPrivate() const { return header.kind == Wire::Kind::Private; }
    const QByteArray &sender() const { return header.sender; }

    friend bool operator==(const LineFacts &, const LineFacts &) = default;
};

// A line of the log in this run: numbered by the chat session, from 1 up, in
// the order the lines reach the log. A reader alone leaves it 0.
using LineId = quint64;

// One thing the window must do for an incoming wire text, or for another
// event of the connection (a status line).
struct IncomingEffect
{
    enum class Kind { ReplaceUsers, AppendLine, ContinueLine, Send, StatusLine };

    Kind kind = Kind::AppendLine;
    QList<QByteArray> names; // ReplaceUsers: the new list, possibly empty
    // AppendLine: the line, undecoded; ContinueLine: more text for the end of
    // the last line appended; Send: the wire text.
    QByteArray bytes;
    LineFacts line; // AppendLine: what the line is; it holds for its continuations too
    QString status; // StatusLine: the program's own line for the log
    // AppendLine, StatusLine: the new line; ContinueLine: the line it goes on.
    LineId lineId = 0;

    static IncomingEffect replaceUsers(QList<QByteArray> names);
    static IncomingEffect appendLine(QByteArray line, LineFacts facts);
    static IncomingEffect continueLine(QByteArray text);
    static IncomingEffect send(QByteArray wire);
    static IncomingEffect statusLine(QString line);

    friend bool operator==(const IncomingEffect &, const IncomingEffect &) = default;
};

// Turns the reads of one connection into effects, in order. The wire has no
// framing, so the reader keeps what one read leaves open for the next:
// - several messages in one read: a user list ends where a name would begin
//   with a prefix, a nick request is two bytes, and a public or private message
//   runs to where the next complete public or private header begins;
// - one message over several reads: a read that begins with no prefix is the
//   rest of the message before it: more text for the line last shown, more
//   names for the user list (a name cut in two is joined), or more of a private
//   line that is not for us; after anything else it is dropped;
// - a read that ends inside what may be the next message's header keeps that
//   piece back until the next read tells; so does a read that ends inside the
//   header of the line it begins, which is shown once the header tells what
//   the line is.
class IncomingReader
{
public:
    // moreFollows: further bytes are known to be waiting already, so even a
    // lone "^" at the end is kept back for them.
    QList<IncomingEffect> read(QByteArrayView wire, QByteArrayView currentNick,
                               bool moreFollows = false);
    // What was kept back, given up on: the connection has ended.
    QList<IncomingEffect> finish(QByteArrayView currentNick);
    // Forgets everything; for a new connection.
    void reset();

private:
    enum class Context { None, ShownLine, HiddenLine, UserList };
    enum class Held { Nothing, MessageStart, PossibleHeader };

    void readMessages(QByteArrayView text, qsizetype position, bool listContinues,
                      QByteArrayView currentNick, QList<IncomingEffect> &effects);
    // Finds where the line text ends: at the first header from `from` on, or
    // at the end. Keeps back a possible header cut by the end of the text.
    qsizetype takeLineText(QByteArrayView text, qsizetype from);
    void holdLoneCaret(QByteArrayView text);

    Context m_context = Context::None;
    QList<QByteArray> m_names; // UserList: the names read so far
    QByteArray m_partialName;  // UserList: bytes after the last ';'
    QByteArray m_held;         // the end of the last read, put before the next
    Held m_heldKind = Held::Nothing;
    qsizetype m_shortestHeld = 3; // of a possible header at the end of a line
};

// What one read means to a reader that starts afresh and is finished after it.
QList<IncomingEffect> interpretIncoming(QByteArrayView wire, QByteArrayView currentNick);
