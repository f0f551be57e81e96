#include "links.h"

#include <array>

namespace {

constexpr std::array<QStringView, 2> schemes = {u"https://", u"http://"};

bool isWordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

// Characters that never belong to an address written in running text.
bool endsAddress(QChar c)
{
    return c.isSpace() || c.category() == QChar::Other_Control || c == u'"' || c == u'<' ||
           c == u'>' || c == u'`' || c == QChar::Nbsp;
}

qsizetype schemeLengthAt(QStringView line, qsizetype at)
{
    for (QStringView scheme : schemes) {
        if (line.sliced(at).startsWith(scheme, Qt::CaseInsensitive))
            return scheme.size();
    }
    return 0;
}

// Drops the sentence punctuation that follows an address; a closing bracket
// stays when the address itself opened one.
qsizetype trimmedLength(QStringView address)
{
    qsizetype length = address.size();
    while (length > 0) {
        const QChar last = address[length - 1];
        if (QStringView(u".,;:!?'").contains(last)) {
            --length;
            continue;
        }
        const QChar open = last == u')'   ? u'('
                           : last == u']' ? u'['
                           : last == u'}' ? u'{'
                                          : QChar();
        if (!open.isNull() &&
            address.first(length).count(open) < address.first(length).count(last)) {
            --length;
            continue;
        }
        break;
    }
    return length;
}

} // namespace

QList<LinkSpan> findLinks(QStringView line)
{
    QList<LinkSpan> links;
    qsizetype at = 0;
    // "://" is searched for as it stands, which is far quicker than a search
    // that ignores case; the scheme in front of it is checked after.
    while (at < line.size()) {
        const qsizetype separator = line.indexOf(u"://", at);
        if (separator < 0)
            break;
        qsizetype found = -1;
        for (const qsizetype nameLength : {5, 4}) { // "https", "http"
            const qsizetype start = separator - nameLength;
            if (start >= at && schemeLengthAt(line, start) == nameLength + 3) {
                found = start;
                break;
            }
        }
        if (found < 0 || (found > 0 && isWordCharacter(line[found - 1]))) {
            at = separator + 3;
            continue;
        }
        const qsizetype schemeLength = separator + 3 - found;
        qsizetype end = separator + 3;
        while (end < line.size() && !endsAddress(line[end]))
            ++end;
        const qsizetype length = trimmedLength(line.sliced(found, end - found));
        const QStringView host =
            line.sliced(found + schemeLength, length - qMin(length, schemeLength));
        if (length > schemeLength && !host.startsWith(u'/'))
            links.append({found, length});
        at = end;
    }
    return links;
}
