#include "mention.h"

namespace {

bool isNickCharacter(QChar c)
{
    return c.isLetterOrNumber() || c.isMark() || c == u'_' || c == u'-';
}

// " тет-а-тет c " with the Latin c, as a private line shows it.
constexpr QStringView privateMarker = u" тет-а-тет c ";
constexpr QStringView fieldSeparator = u" - ";

} // namespace

bool mentions(QStringView text, QStringView nick)
{
    if (nick.isEmpty())
        return false;
    for (qsizetype at = text.indexOf(nick, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(nick, at + 1, Qt::CaseInsensitive)) {
        const qsizetype end = at + nick.size();
        const bool startsWord = at == 0 || !isNickCharacter(text[at - 1]);
        const bool endsWord = end == text.size() || !isNickCharacter(text[end]);
        if (startsWord && endsWord)
            return true;
    }
    return false;
}

ShownLine readShownLine(QStringView line)
{
    // The time field runs to the first ']' when it is bracketed, else to the
    // first blank; the sender runs to the first " - ".
    QStringView rest = line;
    if (rest.startsWith(u'[') && rest.contains(u']')) {
        rest = rest.sliced(rest.indexOf(u']') + 1);
        if (rest.startsWith(u' '))
            rest = rest.sliced(1);
    } else if (const qsizetype blank = rest.indexOf(u' '); blank >= 0) {
        rest = rest.sliced(blank + 1);
    } else {
        return {ShownLine::Kind::Public, {}, {}, line.toString()};
    }
    const qsizetype separator = rest.indexOf(fieldSeparator);
    if (separator < 0)
        return {ShownLine::Kind::Public, {}, {}, line.toString()};
    const QStringView senderField = rest.first(separator);
    const QString text = rest.sliced(separator + fieldSeparator.size()).toString();
    if (const qsizetype marker = senderField.indexOf(privateMarker); marker >= 0) {
        return {ShownLine::Kind::Private, senderField.first(marker).toString(),
                senderField.sliced(marker + privateMarker.size()).toString(), text};
    }
    return {ShownLine::Kind::Public, senderField.toString(), {}, text};
}

bool isLineForMe(ShownLine::Kind kind, QStringView sender, QStringView text, QStringView nick)
{
    if (sender == nick)
        return false;
    if (kind == ShownLine::Kind::Private)
        return true;
    return mentions(text, nick);
}
