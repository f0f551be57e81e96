#pragma once

#include <QIcon>

class QWidget;

// The program's icon: every size the build put into the resources, from 16 to
// 256 pixels, so that the caption, a taskbar and a task switcher each find a
// sharp one.
QIcon quelmirIcon();

// Shows the program's main window, with quelmirIcon() as the icon of every
// window of the program.
void showWithProgramIcon(QWidget &window);
