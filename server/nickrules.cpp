/*
 * Judges the shape of a name's bytes, compares two names without regard to case, and words each
 * verdict. check() returns the first rule broken, and reason() and userReason() turn that verdict
 * into a phrase for the log or for the user.
 */
#include "nickrules.h"

#include "codepage.h"
#include "wireprotocol.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace NickRules {

Verdict check(QByteArrayView name)
{
    if (name.isEmpty())
        return Verdict::Empty;
    if (name.size() > Wire::MaxNameLength)
        return Verdict::TooLong;
    if (name.contains(';'))
        return Verdict::HasSeparator;
    // The cast matters where char is signed: the byte 0xC0, a Cyrillic letter, would be -64 there
    // and count as a control character.
    if (std::any_of(name.begin(), name.end(), [](char c) { return quint8(c) < 0x20; }))
        return Verdict::HasControl;
    if (name.startsWith('^'))
        return Verdict::StartsWithCaret;
    return Verdict::Allowed;
}

bool sameName(QByteArrayView a, QByteArrayView b)
{
    // One byte is one character, so names of unequal length differ and need no decoding.
    if (a.size() != b.size())
        return false;
    if (a == b)
        return true;
    // Code page 1251 has one character per byte, so the folded texts compare
    // as the names do.
    return CodePage::decode(a).toCaseFolded() == CodePage::decode(b).toCaseFolded();
}

QString reason(Verdict verdict)
{
    // There is no default case, so a compiler that warns of unhandled enumerators points here when
    // a verdict is added.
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
    case Verdict::StartsWithCaret:
        return u"begins with '^'"_s;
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
        return u"имя длиннее %1 знаков"_s.arg(Wire::MaxNameLength);
    case Verdict::HasSeparator:
        return u"в имени есть «;»"_s;
    case Verdict::HasControl:
        return u"в имени есть управляющие знаки"_s;
    case Verdict::StartsWithCaret:
        return u"имя начинается с «^»"_s;
    }
    return {};
}

} // namespace NickRules
