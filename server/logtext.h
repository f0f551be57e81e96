#pragma once

#include <QByteArrayView>
#include <QString>

// A nickname between double quotes, readable and safe to print on a terminal:
// decoded from code page 1251, with every control character (and the quote
// and backslash) written as \xHH, so that a nickname can neither forge a log
// line nor send escape sequences.
QString quotedForLog(QByteArrayView bytes);
