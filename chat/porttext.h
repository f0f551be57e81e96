#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// The text of a signed 32-bit integer as the user may type it: leading blanks,
// then decimal digits with at most one sign, or hexadecimal digits after "$",
// "x", "X", "0x" or "0X" (no sign, at most eight significant digits, taken as
// the 32-bit pattern). Nothing may follow the number.
std::optional<qint32> parseIntegerText(QStringView text);

// The port number typed into the port field. Throws EConvertError for a text
// that is no integer and for a number outside 1..65535, naming the text as
// typed.
quint16 portFromText(const QString &text);
