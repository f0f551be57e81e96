#pragma once

#include <QByteArrayView>
#include <QString>

// A nickname between double quotes, readable and safe to print on a terminal:
// decoded from code page 1251, with every control character (and the quote
// and backslash) written as \xHH, so that a nickname can neither forge a log
// line nor send escape sequences; its prefixes are lowered as in a relayed
// text (HarmlessText), so that no quote in a log passes for a message.
QString quotedForLog(QByteArrayView bytes);
