#include "windowicon.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QResource>
#include <QWidget>

#include <cmath>

using namespace Qt::StringLiterals;

QIcon quelmirIcon()
{
    // Each size is kept as its bare pixels, uncompressed, so the image is
    // taken straight from the program's memory: no decoder runs, and no
    // image plugin (SVG among them) is asked whether the file is its own.
    // The folder holds nothing else; a name filter would start the regular
    // expression engine.
    QIcon icon;
    const QDir icons(u":/icons"_s);
    for (const QString &name : icons.entryList(QDir::Files)) {
        const QResource pixels(icons.filePath(name));
        const int side = int(std::lround(std::sqrt(double(pixels.size() / 4))));
        if (pixels.compressionAlgorithm() != QResource::NoCompression || side == 0 ||
            qint64(side) * side * 4 != pixels.size()) {
            continue;
        }
        const QImage image(pixels.data(), side, side, side * 4,
                           QImage::Format_ARGB32_Premultiplied);
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

void showWithProgramIcon(QWidget &window)
{
    // The icon comes once the X window exists: one known when the window is
    // made is converted, every size of it, and handed to the X window twice.
    window.winId();
    QApplication::setWindowIcon(quelmirIcon());
    window.show();
}
