#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

// What becomes of a text the user typed when it goes out in code page 1251.
// Each character (a letter with its combining marks, a surrogate pair, an
// emoji sequence: what the user sees as one) goes out
// - as itself when the code page has it, also when typed in decomposed form
//   (и with a combining breve goes out as й);
// - else in its plain form when it is a letter with marks the code page lacks
//   (é as e, ü as u, ǿ as o; ё with a dot below keeps its diaeresis), or one of
//   the few letters with no decomposition that have a customary plain
//   spelling (ø as o, ł as l, đ as d, ß as ss, æ as ae), or a character the
//   code page has followed by a variation selector (©️ as ©);
// - as nothing when it is invisible and changes nothing that shows: a
//   zero-width space or joiner, a byte order mark;
// - else not at all: it is refused, never replaced.
struct WireText
{
    struct Span
    {
        qsizetype start = 0; // in UTF-16 units of the typed text
        qsizetype length = 0;
        QString plain; // what a changed character goes out as; empty when refused

        friend bool operator==(const Span &, const Span &) = default;
    };

    QString text;        // the text as it goes out, refused characters left out
    QByteArray bytes;    // the same in code page 1251
    QList<Span> changed; // characters that go out in another form, in order
    QList<Span> refused; // characters that cannot go out at all, in order

    bool canSend() const { return refused.isEmpty(); }

    friend bool operator==(const WireText &, const WireText &) = default;
};

WireText toWireText(QStringView text);

// A refused character as a status line can name it: itself, a combining mark
// on a dotted circle, or its code points ("U+200D") when it has no glyph of its
// own.
QString shownCharacter(QStringView character);
