#include "mention.h"

#include "codepage.h"
#include "showntext.h"

#include <utility>

namespace {

bool isNickCharacter(QChar c)
{
    return c.isLetterOrNumber() || c.isMark() || c == u'_' || c == u'-';
}

// Whether the nickname stands as a word in `text` where it begins before
// `startsBefore` and ends after `endsAfter`. `before` is the character in
// front of the text; a null one, the start of the line, is no letter.
bool namedAsWord(QStringView text, QStringView nick, qsizetype startsBefore, qsizetype endsAfter,
                 QChar before)
{
    for (qsizetype at = text.indexOf(nick, 0, Qt::CaseInsensitive); at >= 0 && at < startsBefore;
         at = text.indexOf(nick, at + 1, Qt::CaseInsensitive)) {
        const qsizetype end = at + nick.size();
        const bool startsWord = !isNickCharacter(at == 0 ? before : text[at - 1]);
        const bool endsWord = end == text.size() || !isNickCharacter(text[end]);
        if (end > endsAfter && startsWord && endsWord)
            return true;
    }
    return false;
}

} // namespace

bool mentions(QStringView text, QStringView nick)
{
    return !nick.isEmpty() && namedAsWord(text, nick, text.size(), 0, QChar());
}

std::optional<LineWatch::Alert> LineWatch::lineStarted(LineId id, const LineFacts &facts,
                                                       QStringView line, const QString &nick,
                                                       bool away)
{
    m_watched.reset();
    if (!facts.forMe)
        return std::nullopt;
    m_watched = id;
    m_private = facts.isPrivate();
    m_nick = nick;
    m_sender = facts.sender();
    // Emptied, not freed: a flood of lines reuses the same storage.
    m_start.resize(0);
    m_tail.resize(0);
    std::optional<Alert> alert = take(line.sliced(qMin(facts.textStart, line.size())), away);
    // A private line tells at once, or not at all: there is no more to learn.
    if (m_private)
        m_watched.reset();
    return alert;
}

std::optional<LineWatch::Alert> LineWatch::lineContinued(LineId id, QStringView text, bool away)
{
    if (m_watched != id)
        return std::nullopt;
    return take(text, away);
}

std::optional<LineWatch::Alert> LineWatch::take(QStringView text, bool away)
{
    if (m_start.size() < AlertTextLength)
        m_start += text.first(qMin(text.size(), AlertTextLength - m_start.size()));
    const bool forMe = away && (m_private || namesTheUser(text));
    if (text.size() >= m_nick.size()) {
        m_tail.resize(0);
        m_tail += text.last(m_nick.size());
    } else {
        m_tail += text;
        m_tail.remove(0, qMax<qsizetype>(0, m_tail.size() - m_nick.size()));
    }
    if (!forMe)
        return std::nullopt;
    const LineId line = *std::exchange(m_watched, std::nullopt);
    // The log shows a name up to its first NUL, as any text.
    const QString sender = CodePage::decode(m_sender);
    return Alert{line, textBeforeNul(sender).toString(), m_start};
}

bool LineWatch::namesTheUser(QStringView text) const
{
    if (m_nick.isEmpty())
        return false;
    // A name that the cut runs through: it begins in the tail kept from the
    // text before, whose first character, when the tail is as long as the
    // name, is no part of it; otherwise the tail is all the text there was.
    if (!m_tail.isEmpty()) {
        QString joint = m_tail;
        joint += text.first(qMin(text.size(), m_nick.size()));
        if (namedAsWord(joint, m_nick, m_tail.size(), m_tail.size(), QChar()))
            return true;
    }
    return namedAsWord(text, m_nick, text.size(), 0, m_tail.isEmpty() ? QChar() : m_tail.back());
}
