#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// One thing the window must do for an incoming wire text.
struct IncomingEffect
{
    enum class Kind { ReplaceUsers, AppendLine, Send };

    Kind kind = Kind::AppendLine;
    QList<QByteArray> names; // ReplaceUsers: the new list, possibly empty
    QByteArray bytes;        // AppendLine: the line, undecoded; Send: the wire text

    static IncomingEffect replaceUsers(QList<QByteArray> names);
    static IncomingEffect appendLine(QByteArray line);
    static IncomingEffect send(QByteArray wire);

    friend bool operator==(const IncomingEffect &, const IncomingEffect &) = default;
};

// What one read from the server means, in order. A user list or a nick request
// may be followed in the same read by further messages, which are handled in
// turn; a public or private message runs to the end of the read. Text of no
// known kind yields nothing.
QList<IncomingEffect> interpretIncoming(QByteArrayView wire, QByteArrayView currentNick);
