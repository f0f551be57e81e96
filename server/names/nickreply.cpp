/*
 * Gathers a nickname from pieces of input until a header or the caller's `final` ends it. read()
 * stops at a '^' that begins or may begin a header, and the bytes it leaves unused must lead the
 * next input. take() then empties m_name for the next reply.
 */
#include "nickreply.h"

#include "wireprotocol.h"

#include <utility>

namespace {

using Match = Wire::Header::Match;

// One byte longer than any name allowed.
constexpr qsizetype NameKept = Wire::MaxNameLength + 1;

} // namespace

NickReply::Step NickReply::read(QByteArrayView input, bool final)
{
    Step step{input.size(), final};
    for (qsizetype caret = input.indexOf(Wire::PrefixLead); caret >= 0;
         caret = input.indexOf(Wire::PrefixLead, caret + 1)) {
        const Match match = Wire::matchHeader(input, caret).match;
        if (match == Match::Complete) {
            step = {caret, true};
            break;
        }
        // Not known yet: the next read tells.
        if (match == Match::Incomplete && !final) {
            step = {caret, false};
            break;
        }
        if (match == Match::Incomplete && Wire::startsWithPrefix(input.sliced(caret))) {
            step = {caret, true};
            break;
        }
    }
    // `used` also counts bytes dropped beyond NameKept, so the input moves on though m_name stops
    // growing.
    m_name.append(input.first(qMin(step.used, qMax<qsizetype>(0, NameKept - m_name.size()))));
    return step;
}

NickReply::Decision NickReply::whenWhole(qsizetype bytes, Clock::duration sinceLastPiece)
{
    if (bytes >= NameKept || sinceLastPiece >= QuietAfterLastPiece)
        return {true, Clock::duration(0)};
    // With 5 ms gone of the 22, this waits 17 more.
    return {false, QuietAfterLastPiece - sinceLastPiece};
}

QByteArray NickReply::take()
{
    return std::exchange(m_name, {});
}
