#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

// The wire and every text the program keeps for it are single-byte code page
// 1251. These convert between that and QString, through Qt's converters.
namespace CodePage {

// True when Qt can convert both ways; the program cannot chat without it.
bool isAvailable();

// A character that has no byte in the code page goes out as '?', also one
// that Qt's own encoder would drop without a trace. For text the
// program makes itself; what the user typed goes through toWireText
// (wiretext.h), which says what cannot go out instead of replacing it.
QByteArray encode(QStringView text);

// The code page's byte for one UTF-16 unit; none for a surrogate or a
// character the code page lacks. Agrees with encode().
std::optional<char> byteFor(QChar character);

// Every byte maps to one character and back, except 0x98, which the code page
// leaves undefined and which shows as U+FFFD.
QString decode(QByteArrayView bytes);

} // namespace CodePage
