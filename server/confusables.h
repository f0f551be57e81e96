#pragma once

#include <QString>
#include <QStringView>

// Unicode's confusable skeletons, through ICU's spoof checker: texts that a
// reader may take for one another ("a" in Latin and in Cyrillic, "0" and "O")
// have the same skeleton. The skeleton is for comparing, never for showing.
namespace Confusables {

// The text unchanged when ICU cannot give one.
QString skeleton(QStringView text);

} // namespace Confusables
