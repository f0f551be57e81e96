#pragma once

#include <QList>
#include <QStringView>

// Where a web address stands in a line of text.
struct LinkSpan
{
    qsizetype start = 0;
    qsizetype length = 0;

    friend bool operator==(const LinkSpan &, const LinkSpan &) = default;
};

// The http and https addresses in a line, in order. An address begins with
// "http://" or "https://" (any case) that does not continue a word, runs to
// the next blank, control character, quote or angle bracket, and gives back
// the punctuation that usually ends a sentence: a trailing . , ; : ! ? ' and a
// closing bracket that has no opening one inside the address. An address needs
// at least one character of host after the "//". No other scheme is found.
QList<LinkSpan> findLinks(QStringView line);
