#include "harmlesstext.h"

#include "wireprotocol.h"

namespace HarmlessText {

namespace {

using Match = Wire::Header::Match;

// A user list's or a nick request's prefix, which a reader obeys wherever a
// read begins.
bool isCommand(QByteArrayView text)
{
    const Wire::Kind kind = Wire::classify(text);
    return kind == Wire::Kind::UserList || kind == Wire::Kind::NickRequest;
}

// Whether a header that the end of a text cut may still be completed by
// what a reader gets next, which begins with a prefix.
bool mayBeCompletedByTheNext(QByteArrayView text, qsizetype at)
{
    QByteArray probe = text.sliced(at).toByteArray();
    probe += Wire::PrefixLead;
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
        if (data[p] != Wire::PrefixLead)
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
        } else if (p + 1 < size && (match == Match::Complete || isCommand(text.sliced(p)))) {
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
