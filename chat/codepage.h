#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// The wire and every text the program keeps for it are single-byte code page
// 1251. These convert between that and QString, through Qt's converters.
namespace CodePage {

// True when Qt can convert both ways; the program cannot chat without it.
bool isAvailable();

// A character that has no byte in the code page goes out as '?'.
QByteArray encode(QStringView text);

// Every byte maps to one character and back, except 0x98, which the code page
// leaves undefined and which shows as U+FFFD.
QString decode(QByteArrayView bytes);

} // namespace CodePage
