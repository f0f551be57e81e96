/*
 * Judges the shape of a nickname and reduces it to a key by which look-alike names compare equal,
 * working on its raw code page 1251 bytes. check() looks at one name alone, so a name it allows
 * may still match another's, which key() or sameName() tells. The two reason functions turn its
 * verdict into text. No state is kept between calls.
 */
#include "nickrules.h"

#include "nickkeytable.h"
#include "wireprotocol.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace NickRules {

namespace {

constexpr char blank = ' ';
constexpr char del = '\x7F';
constexpr char undefinedInCodePage = '\x98';
constexpr char noBreakSpace = '\xA0';
constexpr char softHyphen = '\xAD';
constexpr QByteArrayView fieldSeparator = " - ";

} // namespace

// The first test that fails gives the verdict, so a name with several faults reports one: ";^" is
// HasSeparator, not HasCaret.
Verdict check(QByteArrayView name)
{
    if (name.isEmpty())
        return Verdict::Empty;
    if (name.size() > Wire::MaxNameLength)
        return Verdict::TooLong;
    if (name.contains(';'))
        return Verdict::HasSeparator;
    // Where char is signed, bytes from 0x80 up, Cyrillic letters among them, are negative and
    // would count as below 0x20 without the cast.
    if (std::any_of(name.begin(), name.end(), [](char c) { return quint8(c) < 0x20 || c == del; }))
        return Verdict::HasControl;
    if (name.contains(undefinedInCodePage))
        return Verdict::HasUndefined;
    if (name.contains('^'))
        return Verdict::HasCaret;
    if (name.contains(noBreakSpace))
        return Verdict::HasNoBreakSpace;
    if (name.contains(softHyphen))
        return Verdict::HasSoftHyphen;
    // Coming before the separator test, this takes "a - " as BlankAtEdge, while "a -" gets through
    // to HasFieldSeparator.
    if (name.startsWith(blank) || name.endsWith(blank))
        return Verdict::BlankAtEdge;
    // A header reads "] name - text": the name's own " - ", or its " -" in
    // front of the one after it, would end it early.
    if (name.contains(fieldSeparator) || name.endsWith(fieldSeparator.first(2)))
        return Verdict::HasFieldSeparator;
    return Verdict::Allowed;
}

// Appends each byte's units in turn. The blank test looks at the end of the whole key, so it also
// joins blanks from neighbouring bytes: "a", two blanks and "b" keep one blank between them.
QString key(QByteArrayView name)
{
    QString key;
    key.reserve(name.size() * 2);
    for (const char byte : name) {
        for (const QChar unit : NickKeyTable::keyOf(byte)) {
            // Two blanks side by side look like one.
            if (unit != u' ' || !key.endsWith(u' '))
                key.append(unit);
        }
    }
    return key;
}

bool sameName(QByteArrayView a, QByteArrayView b)
{
    // Equal bytes give equal keys, so identical names skip building both.
    return a == b || key(a) == key(b);
}

QString reason(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Allowed:
        return {};
    case Verdict::Empty:
        return u"empty"_s;
    case Verdict::TooLong:
        return u"longer than %1 bytes"_s.arg(Wire::MaxNameLength);
    case Verdict::HasSeparator:
        return u"contains ';'"_s;
    case Verdict::HasControl:
        return u"contains a control character"_s;
    case Verdict::HasUndefined:
        return u"contains 0x98, no character in code page 1251"_s;
    case Verdict::HasCaret:
        return u"contains '^'"_s;
    case Verdict::HasNoBreakSpace:
        return u"contains a no-break space"_s;
    case Verdict::HasSoftHyphen:
        return u"contains a soft hyphen"_s;
    case Verdict::BlankAtEdge:
        return u"begins or ends with a blank"_s;
    case Verdict::HasFieldSeparator:
        return u"contains \" - \" or ends with \" -\""_s;
    }
    return {};
}

QString userReason(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Allowed:
        return {};
    case Verdict::Empty:
        return u"имя пустое"_s;
    case Verdict::TooLong:
        // Counts characters where the log text counts bytes; the number is the same, since code
        // page 1251 has one byte per character.
        return u"имя длиннее %1 знаков"_s.arg(Wire::MaxNameLength);
    case Verdict::HasSeparator:
        return u"в имени есть «;»"_s;
    case Verdict::HasControl:
        return u"в имени есть управляющие знаки"_s;
    case Verdict::HasUndefined:
        return u"в имени есть код 0x98, которому нет знака в кодировке 1251"_s;
    case Verdict::HasCaret:
        return u"в имени есть «^»"_s;
    case Verdict::HasNoBreakSpace:
        return u"в имени есть неразрывный пробел"_s;
    case Verdict::HasSoftHyphen:
        return u"в имени есть мягкий перенос"_s;
    case Verdict::BlankAtEdge:
        return u"имя начинается или кончается пробелом"_s;
    case Verdict::HasFieldSeparator:
        return u"в имени есть « - » или оно кончается на « -»"_s;
    }
    return {};
}

} // namespace NickRules
