#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Which nicknames the server lets a client take. A name shows in everyone's
// user list and in the log, and private lines find their addressee by it, so
// it must be one person's, look like nobody else's, and fit the list and the
// headers.
namespace NickRules {

enum class Verdict {
    Allowed,
    Empty,
    TooLong,          // longer than Wire::MaxNameLength
    HasSeparator,     // holds ';', which ends a name in the user list
    HasControl,       // holds a byte below 0x20, or DEL
    HasUndefined,     // holds 0x98, which is no character in code page 1251
    HasCaret,         // holds '^', which begins every prefix
    HasNoBreakSpace,  // passes for a blank
    HasSoftHyphen,    // shows as nothing
    BlankAtEdge,      // begins or ends with a blank, which nobody sees
    HasFieldSeparator // holds " - " or ends with " -": a header naming it reads
                      // as one from the name's first part
};

// Whether the name has a shape that the wire and the log can carry, and that
// a reader sees whole.
Verdict check(QByteArrayView name);

// What two names share when a reader would take them for one: equal without
// regard to case, with look-alike letters (Latin and Cyrillic "а", "В", "Н"
// ..., "0" and "O", "rn" and "m") taken as equal, "ё" as "е", and a run of
// blanks as one. Worked out once per name, so that a name is compared with
// many by comparing keys.
QString key(QByteArrayView name);

// Whether two names are the same to a reader: their keys are equal.
bool sameName(QByteArrayView a, QByteArrayView b);

// Why a name with this verdict is refused: for the log, and in Russian for the user.
QString reason(Verdict verdict);
QString userReason(Verdict verdict);

} // namespace NickRules
