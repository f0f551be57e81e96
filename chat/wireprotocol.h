#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// The messages on the wire: telling their kind, taking incoming ones apart and
// building outgoing ones. Everything works on code page 1251 bytes, takes any
// input without complaint, never throws and runs in time linear in the input.
namespace Wire {

enum class Kind { None, UserList, Public, NickRequest, Private };

// The kind named by the first two bytes, matched exactly.
Kind classify(QByteArrayView wire);

struct UserListReading
{
    QList<QByteArray> names; // in wire order, empty names and duplicates included
    // Offset in the wire text where reading stopped: at a "^U" that ended it,
    // or at the start of the trailing bytes that hold no ';' (the text's size
    // when there are none).
    qsizetype stoppedAt = 0;
};

// Reads the names of a user list; expects the "^U" prefix at the start.
UserListReading readUserList(QByteArrayView wire);

struct PrivateMessage
{
    QByteArray addressee;
    QByteArray timeField; // with its brackets, e.g. "[14:05:07]"
    QByteArray sender;
    QByteArray text;
};

// Takes a private message apart; expects the "^P" prefix at the start.
PrivateMessage parsePrivate(QByteArrayView wire);

// "^M[" stamp "] " nick " - " text
QByteArray buildPublic(QByteArrayView stamp, QByteArrayView nick, QByteArrayView text);
// "^P" addressee ";[" stamp "] " nick " - " text
QByteArray buildPrivate(QByteArrayView addressee, QByteArrayView stamp, QByteArrayView nick,
                        QByteArrayView text);
// "^N" nick
QByteArray buildNickReply(QByteArrayView nick);

// Reads a user list, given the offset of the last ';' in the text (-1 for
// none), which is searched no further. Lets a caller that reads several messages out of one text
// find the last ';' once instead of once per list.
UserListReading readUserList(QByteArrayView wire, qsizetype lastSemicolon);

} // namespace Wire
