#pragma once

#include <QByteArray>

// The text of a long line, in code page 1251, for tests and benchmarks.
enum class LongText {
    Letters, // letters without a blank
    Words,
    // Letters without a blank that are costly to lay out: scripts that change
    // at every other letter, a byte shown from a fallback font, tabs.
    Costly
};

QByteArray longText(qsizetype size, LongText kind = LongText::Letters);
