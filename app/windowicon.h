#pragma once

#include <QIcon>

// The program's icon: every size the build put into the resources, from 16 to
// 256 pixels, so that the caption, a taskbar and a task switcher each find a
// sharp one.
QIcon quelmirIcon();
