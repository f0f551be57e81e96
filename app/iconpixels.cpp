// A tool for the build: writes an image's pixels as the window takes them
// (32-bit premultiplied ARGB, native byte order, rows one after another), so
// that the program shows its icon without decoding an image at start.
//
//   iconpixels IMAGE OUTPUT
#include <QFile>
#include <QImage>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: iconpixels IMAGE OUTPUT\n");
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
