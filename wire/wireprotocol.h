#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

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

// ---- Message boundaries ----------------------------------------------------
// The wire has no framing, so several messages may arrive in one read and one
// message may arrive over several. A public or private message is recognised
// by its header: "^M[" time "] " sender " - ", or "^P" addressee ";[" time
// "] " sender " - ". The time field is 1 to MaxTimeFieldLength bytes without
// ']' and with at least one digit; addressee and sender hold at most
// MaxNameLength bytes (the server refuses longer nicknames, so every header it
// relays is one that can be found).

inline constexpr qsizetype MaxNameLength = 128;
inline constexpr qsizetype MaxTimeFieldLength = 32;
// The longest header there is: "^P" name ";[" time "] " name " - ".
inline constexpr qsizetype MaxHeaderLength =
    2 + MaxNameLength + 2 + MaxTimeFieldLength + 2 + MaxNameLength + 3;

struct Header
{
    enum class Match {
        None,       // no header starts here
        Incomplete, // the text ends before the header could be told
        Complete
    };
    Match match = Match::None;
    Kind kind = Kind::None; // Public or Private when not None
    // Offsets into the text, when Complete.
    qsizetype addresseeEnd = 0; // Private: the ';' behind the addressee; Public: the '['
    qsizetype timeStart = 0;    // just past the '['
    qsizetype senderStart = 0;  // the time field ends two bytes before, at "] "
    qsizetype senderEnd = 0;
    qsizetype end = 0; // just past " - "
};

// Matches a header at `at`. With a sender given, only a header naming exactly
// that sender matches; without one, any sender does.
Header matchHeader(QByteArrayView text, qsizetype at,
                   std::optional<QByteArrayView> sender = std::nullopt);

// The offset of the first complete header at or after `from`, or -1.
qsizetype findHeader(QByteArrayView text, qsizetype from,
                     std::optional<QByteArrayView> sender = std::nullopt);

// The offset of the first header at or after `from` that the text ends in the
// middle of, or -1. Text from there on may be the start of a message that the
// next read completes.
qsizetype findIncompleteHeader(QByteArrayView text, qsizetype from,
                               std::optional<QByteArrayView> sender = std::nullopt);

// Whether `text` begins with one of the four prefixes.
bool startsWithPrefix(QByteArrayView text);

// Reads a user list, given the offset of the last ';' in the text (-1 for
// none), which is searched no further. Lets a caller that reads several messages out of one text
// find the last ';' once instead of once per list.
UserListReading readUserList(QByteArrayView wire, qsizetype lastSemicolon);

} // namespace Wire
