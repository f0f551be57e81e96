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
// letter. Like the log, it takes a line only up to its first NUL.
class LineWatch
{
public:
    struct Alert
    {
        QString sender;
        QString text; // the line's text after its header: its first characters
    };
    static constexpr qsizetype AlertTextLength = 100;

    // A new line: what the reader knows of it, and the line as decoded from
    // the wire. `away`: the user is not looking at the log, so the line may
    // alert; while he looks, the text only moves the watch on.
    std::optional<Alert> lineStarted(const LineFacts &facts, QStringView line, const QString &nick,
                                     bool away);
    // More text for the end of the same line.
    std::optional<Alert> lineContinued(QStringView text, bool away);

private:
    std::optional<Alert> take(QStringView text, bool away);
    bool namesTheUser(QStringView text) const;

    bool m_watching = false; // the line may still turn out to be for the user
    bool m_private = false;
    QString m_nick;
    QByteArray m_sender;
    QString m_start; // the first characters of the line's text
    QString m_tail;  // its last characters, as many as the nickname has
};
