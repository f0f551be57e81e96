#include "harmlesstext.h"

#include "wireprotocol.h"

namespace HarmlessText {

namespace {

using Match = Wire::Header::Match;

// The letter of a prefix that a reader would obey wherever a read begins.
bool isCommandLetter(char c)
{
    return c == 'U' || c == 'N';
}

// Whether a header that the end of a text cut may still be completed by
// what a reader gets next, which begins with a prefix.
bool mayBeCompletedByTheNext(QByteArrayView text, qsizetype at)
{
    QByteArray probe = text.sliced(at).toByteArray();
    probe += '^';
    return Wire::matchHeader(probe, 0).match != Match::None;
}

} // namespace

void blankControls(QByteArray &bytes)
{
    bytes.replace('\r', ' ').replace('\n', ' ').replace('\0', ' ');
}

Judgement lowerPrefixes(char *data, qsizetype size, qsizetype limit, bool ends)
{
    Judgement judgement;
    const QByteArrayView text(data, size);
    const qsizetype end = qMin(size, limit);
    for (qsizetype p = 0; p < end; ++p) {
        if (data[p] != '^')
            continue;
        const Match match = Wire::matchHeader(text, p).match;
        if (match == Match::Incomplete) {
            if (!ends) {
                judgement.undecidedFrom = p;
                return judgement;
            }
            judgement.endsInPossibleHeader = true;
            if (p + 1 < size && mayBeCompletedByTheNext(text, p))
                data[p + 1] = lowered(data[p + 1]);
        } else if (p + 1 < size && (match == Match::Complete || isCommandLetter(data[p + 1]))) {
            // Somebody else's header, or a user list or nick request.
            data[p + 1] = lowered(data[p + 1]);
        }
    }
    return judgement;
}

QByteArray whole(QByteArrayView text)
{
    QByteArray bytes = text.toByteArray();
    blankControls(bytes);
    lowerPrefixes(bytes.data(), bytes.size(), bytes.size(), true);
    return bytes;
}

} // namespace HarmlessText
