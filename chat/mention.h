#pragma once

#include "incoming.h"

#include <QString>
#include <QStringView>

#include <optional>

// Whether a line of chat text names the nickname as a word of its own: any
// case, and neither directly after nor directly before a letter, a digit, '_'
// or '-'. An empty nickname is never mentioned.
bool mentions(QStringView text, QStringView nick);

// Follows the line from the server that the log shows last, as its text
// arrives read by read, and tells when the line turns out to be for the user:
// a private line that someone else sent him, or someone else's public line
// that mentions his nickname, also where a cut between two reads runs through
// the name. A line is for him once at most. The end of the text so far ends a
// word: a name there counts at once, though the next read might go on with a
// letter. It takes a line's text as the chat session hands it on: cut at its
// first NUL, and a piece for a line only while that line is still open; the
// line's id tells which line a piece belongs to.
class LineWatch
{
public:
    struct Alert
    {
        LineId line = 0;
        QString sender;
        QString text; // the line's text after its header: its first characters
    };
    static constexpr qsizetype AlertTextLength = 100;

    // A new line: what the reader knows of it, and the line as decoded from
    // the wire. `away`: the user is not looking at the log, so the line may
    // alert; while he looks, the text only moves the watch on.
    std::optional<Alert> lineStarted(LineId id, const LineFacts &facts, QStringView line,
                                     const QString &nick, bool away);
    // More text for the end of line `id`.
    std::optional<Alert> lineContinued(LineId id, QStringView text, bool away);

private:
    std::optional<Alert> take(QStringView text, bool away);
    bool namesTheUser(QStringView text) const;

    // The line that may still turn out to be for the user, if any.
    std::optional<LineId> m_watched;
    bool m_private = false;
    QString m_nick;
    QByteArray m_sender;
    QString m_start; // the first characters of the line's text
    QString m_tail;  // its last characters, as many as the nickname has
};
