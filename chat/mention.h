#pragma once

#include <QString>
#include <QStringView>

// Whether a line of chat text names the nickname as a word of its own: any
// case, and neither directly after nor directly before a letter, a digit, '_'
// or '-'. An empty nickname is never mentioned.
bool mentions(QStringView text, QStringView nick);

// A line from the server as the log shows it, taken apart.
struct ShownLine
{
    enum class Kind { Public, Private };

    Kind kind = Kind::Public;
    QString sender;
    QString addressee; // private lines only
    QString text;

    friend bool operator==(const ShownLine &, const ShownLine &) = default;
};

// Reads a line that came from the server: "[time] sender - text" for a public
// line, "[time] sender тет-а-тет c addressee - text" for a private one (the
// shape the incoming handling gives it). A line of neither shape is a public
// line with no sender and the whole line as its text.
ShownLine readShownLine(QStringView line);

// Whether a line that arrived is for the user named `nick`: a private line
// that someone else sent, or another user's public line that mentions the
// nickname. The user's own lines never are.
bool isLineForMe(ShownLine::Kind kind, QStringView sender, QStringView text, QStringView nick);
