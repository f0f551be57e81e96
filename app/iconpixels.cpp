// A tool for the build: writes an image's pixels as the window takes them
// (32-bit premultiplied ARGB, native byte order, rows one after another), so
// that the program shows its icon without decoding an image at start. For the
// Windows program it also puts several images into one icon file (.ico, each
// size stored as PNG, as Windows Vista and later read them).
//
//   iconpixels IMAGE OUTPUT
//   iconpixels --ico OUTPUT IMAGE...
#include <QBuffer>
#include <QByteArrayList>
#include <QDataStream>
#include <QFile>
#include <QImage>

#include <cstdio>
#include <cstring>

namespace {

int writeIconFile(const char *outputName, char **images, int count)
{
    QByteArrayList pngs;
    QList<int> sides;
    for (int i = 0; i < count; ++i) {
        const QImage image(QFile::decodeName(images[i]));
        if (image.isNull() || image.width() != image.height() || image.width() > 256) {
            std::fprintf(stderr, "iconpixels: %s is not a square image of 256 pixels or less\n",
                         images[i]);
            return 1;
        }
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!image.convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG"))
            return 1;
        pngs << png;
        sides << image.width();
    }
    QByteArray icon;
    QDataStream out(&icon, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint16(0) << quint16(1) << quint16(count); // reserved, type: icon, images
    quint32 offset = 6 + 16 * quint32(count);
    for (int i = 0; i < count; ++i) {
        const quint8 side = quint8(sides[i] == 256 ? 0 : sides[i]); // 0 stands for 256
        out << side << side << quint8(0) << quint8(0);              // no palette, reserved
        out << quint16(1) << quint16(32);                           // planes, bits per pixel
        out << quint32(pngs[i].size()) << offset;
        offset += quint32(pngs[i].size());
    }
    for (const QByteArray &png : std::as_const(pngs))
        out.writeRawData(png.constData(), int(png.size()));
    QFile output(QFile::decodeName(outputName));
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        output.write(icon) != icon.size()) {
        std::fprintf(stderr, "iconpixels: cannot write %s\n", outputName);
        return 1;
    }
    return output.flush() ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc >= 4 && std::strcmp(argv[1], "--ico") == 0)
        return writeIconFile(argv[2], argv + 3, argc - 3);
    if (argc != 3) {
        std::fprintf(stderr, "usage: iconpixels IMAGE OUTPUT\n"
                             "       iconpixels --ico OUTPUT IMAGE...\n");
        return 2;
    }
    const QImage image =
        QImage(QFile::decodeName(argv[1])).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull() || image.width() != image.height()) {
        std::fprintf(stderr, "iconpixels: %s is not a square image\n", argv[1]);
        return 1;
    }
    QFile output(QFile::decodeName(argv[2]));
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "iconpixels: cannot write %s\n", argv[2]);
        return 1;
    }
    for (int y = 0; y < image.height(); ++y) {
        const auto *row = reinterpret_cast<const char *>(image.constScanLine(y));
        if (output.write(row, qint64(image.width()) * 4) != qint64(image.width()) * 4)
            return 1;
    }
    return output.flush() ? 0 : 1;
}
