#pragma once

#include <QStringView>

// The look-alike key of every byte of code page 1251, as a name's character
// (NickRules::key): worked out from ICU's confusable skeletons when the server
// is built (makenickkeytable), so that the server itself neither loads ICU's
// tables nor works them out at every start.
namespace NickKeyTable {

QStringView keyOf(char byte);

} // namespace NickKeyTable
