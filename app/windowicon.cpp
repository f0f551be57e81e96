#include "windowicon.h"

#include <QDir>
#include <QImageReader>
#include <QPixmap>

using namespace Qt::StringLiterals;

QIcon quelmirIcon()
{
    QIcon icon;
    const QDir icons(u":/icons"_s);
    for (const QString &name : icons.entryList({u"quelmir-*.png"_s}, QDir::Files)) {
        // Read by Qt's own PNG decoder, named up front: a reader left to find
        // the format, as QIcon::addFile does, loads every image plugin (the
        // SVG one among them) to ask each whether the file is its own.
        QImageReader reader(icons.filePath(name), "png");
        reader.setAutoDetectImageFormat(false);
        const QImage image = reader.read();
        if (!image.isNull())
            icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}
