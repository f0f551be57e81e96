// Writes the look-alike key of every byte of code page 1251 as C++ source
// (nickkeytable.h): ICU's skeletons of each character and of its capital made
// to read the same, "ё" taken as "е", and the pairs below that ICU tells
// apart but a reader at a chat font's size does not.
//
//   makenickkeytable OUTPUT.cpp

#include "codepage.h"
#include "confusables.h"

#include <QFile>
#include <QString>

#include <cstdio>
#include <numeric>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: makenickkeytable OUTPUT.cpp\n");
        return 2;
    }
    QByteArray everyByte(256, Qt::Uninitialized);
    std::iota(everyByte.begin(), everyByte.end(), char(0));
    const QString alphabet = CodePage::decode(everyByte);
    if (alphabet.size() != everyByte.size()) {
        std::fprintf(stderr, "makenickkeytable: a byte is not one character\n");
        return 1;
    }
    // The em dash, the low double quote and the middle dot read as the
    // hyphen, two commas and the full stop.
    const Confusables::CaselessKeys keys(
        alphabet, {{u"\u2014"_s, u"-"_s}, {u"\u201E"_s, u",,"_s}, {u"\u00B7"_s, u"."_s}});
    if (!keys.isComplete())
        std::fprintf(stderr, "makenickkeytable: some look-alikes could not be made one\n");

    QByteArray units;
    QByteArray starts;
    int count = 0;
    for (QChar character : alphabet) {
        // "ё" is written "е" as often as not, and read as one.
        if (character == u'\u0451')
            character = u'\u0435';
        else if (character == u'\u0401')
            character = u'\u0415';
        starts += QByteArray::number(count) + ", ";
        for (const QChar unit : keys.key(QStringView(&character, 1))) {
            units += "0x" + QByteArray::number(unit.unicode(), 16) + ", ";
            ++count;
        }
    }
    starts += QByteArray::number(count);

    QFile out(QString::fromLocal8Bit(argv[1]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "makenickkeytable: cannot write %s\n", argv[1]);
        return 1;
    }
    out.write("// Written by makenickkeytable from ICU's confusables when the server was\n"
              "// built: not to be edited.\n"
              "#include \"nickkeytable.h\"\n\n"
              "#include <QtGlobal>\n\n"
              "namespace {\n\n"
              "constexpr char16_t units[] = {" +
              units +
              "};\n"
              "constexpr quint16 starts[] = {" +
              starts +
              "};\n\n"
              "} // namespace\n\n"
              "QStringView NickKeyTable::keyOf(char byte)\n"
              "{\n"
              "    const quint8 at = quint8(byte);\n"
              "    return QStringView(units + starts[at], starts[at + 1] - starts[at]);\n"
              "}\n");
    return out.error() == QFile::NoError ? 0 : 1;
}
