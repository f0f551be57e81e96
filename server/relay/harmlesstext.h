#pragma once

#include <QByteArray>
#include <QByteArrayView>

// What a client's text, or any text the server writes, may not carry to a
// reader, and how it is changed without changing its length. A reader of the
// unframed stream obeys a prefix wherever a read begins, and shows a line
// break as a line of its own and nothing after a NUL:
// - a complete header ("^M[" time "] " name " - ", "^P" name ";[" ...) loses
//   its prefix: "^M" becomes "^m", "^P" becomes "^p", which no reader takes
//   for a prefix;
// - "^U" and "^N" become "^u" and "^n";
// - CR, LF and NUL become blanks;
// - a "^M" or "^P" that may begin a header the text ends in the middle of is
//   lowered once nothing more of the text will come, when what a reader gets
//   next (which begins with a prefix) could complete it.
namespace HarmlessText {

// CR, LF and NUL become blanks. Done to bytes as they arrive, before anything
// looks for headers in them: a blank made later could complete a header
// (after its time field or around " - ") that was judged without it.
void blankControls(QByteArray &bytes);

struct Judgement
{
    // Where a header begins that the text ends in the middle of, and that
    // more of the text may still complete: nothing from here on is judged
    // yet. -1 when there is none.
    qsizetype undecidedFrom = -1;
    // The text ends in what may be the start of a header (only when it `ends`).
    bool endsInPossibleHeader = false;
};

// Changes the prefixes in `text[0, limit)` that a reader would obey; the
// whole of `text` is what is known of it, and `ends` says that nothing more
// will follow. Judging stops at the first undecided header.
Judgement lowerPrefixes(char *text, qsizetype size, qsizetype limit, bool ends);

// A whole text, every change made.
QByteArray whole(QByteArrayView text);

// The prefix letter lowered: no reader obeys "^m", "^p", "^u" or "^n".
inline char lowered(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

} // namespace HarmlessText
