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

// Every message begins with a two-byte prefix naming its kind; each prefix
// begins with the same byte.
inline constexpr qsizetype PrefixLength = 2;
inline constexpr char PrefixLead = '^';
// Between a header's sender and the text.
inline constexpr QByteArrayView FieldSeparator = " - ";
// The prefix of a kind; empty for None.
QByteArrayView prefixOf(Kind kind);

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

// The header of a public or private message, taken apart once where the
// message begins; whoever handles the message later reads these fields, not
// the bytes again.
struct LineHeader
{
    Kind kind = Kind::None; // Public or Private
    // Matched whole by the grammar below, as every builder writes it. A
    // private message read leniently (parsePrivate) may hold fields without.
    bool complete = false;
    QByteArray addressee; // Private only
    QByteArray timeField; // as it stands, brackets included: "[14:05:07]"
    QByteArray sender;
    qsizetype textStart = 0; // offset of the text in the message, past the header

    friend bool operator==(const LineHeader &, const LineHeader &) = default;
};

// Reads a private message as far as it goes, for one whose header the
// grammar does not take whole (the fields missing come out empty, and
// `complete` is false); expects the "^P" prefix at the start. For a header it
// does take whole, the same fields as takeHeader().
LineHeader parsePrivate(QByteArrayView wire);

// "^M[" stamp "] " nick " - " text
QByteArray buildPublic(QByteArrayView stamp, QByteArrayView nick, QByteArrayView text);
// "^P" addressee ";[" stamp "] " nick " - " text
QByteArray buildPrivate(QByteArrayView addressee, QByteArrayView stamp, QByteArrayView nick,
                        QByteArrayView text);
// The header alone, from its fields: "^M" time " " sender " - ", or "^P"
// addressee ";" time " " sender " - ". A complete header comes out as it came.
QByteArray buildHeader(const LineHeader &header);
// "^N": the server asks for the nickname.
QByteArray buildNickRequest();
// "^N" nick
QByteArray buildNickReply(QByteArrayView nick);
// "^U" and each name followed by ';'.
QByteArray buildUserList(const QList<QByteArray> &names);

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

// The fields of a header that matched Complete at `at`, with textStart
// counted from `at`; a default LineHeader for any other match.
LineHeader takeHeader(QByteArrayView text, qsizetype at, const Header &match);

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
