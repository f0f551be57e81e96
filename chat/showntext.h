#pragma once

#include <QStringView>

// Text shown to the user (in the log, the list, a box, a notification) ends
// at its first NUL, as it would in any control that takes a C string.
QStringView textBeforeNul(QStringView text);
