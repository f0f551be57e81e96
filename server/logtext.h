#pragma once

#include <QByteArrayView>
#include <QString>

// A nickname between double quotes, safe to print on a terminal: printable
// ASCII stays, every other byte (and the quote and backslash) becomes \xHH, so
// a nickname can neither forge a log line nor send escape sequences.
QString quotedForLog(QByteArrayView bytes);
