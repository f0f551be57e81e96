#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Which nicknames the server lets a client take. A name shows in everyone's
// user list and in the log, and private lines find their addressee by it, so
// it must be one person's, and fit the list and the headers.
namespace NickRules {

enum class Verdict {
    Allowed,
    Empty,
    TooLong,        // longer than Wire::MaxNameLength
    HasSeparator,   // holds ';', which ends a name in the user list
    HasControl,     // holds a byte below 0x20
    StartsWithCaret // would read as a prefix
};

// Whether the name has a shape that the wire and the log can carry.
Verdict check(QByteArrayView name);

// Whether two names are the same to a reader: equal bytes, except for the
// case of Latin and Cyrillic letters of code page 1251.
bool sameName(QByteArrayView a, QByteArrayView b);

// Why a name with this verdict is refused: for the log, and in Russian for the user.
QString reason(Verdict verdict);
QString userReason(Verdict verdict);

} // namespace NickRules
