/*
 * Checks the conversion between single-byte text and QString in both directions, with byte 0x98 as
 * the one value that does not survive. Data rows feed decode and encode separately, since the two
 * are not exact inverses: bytes without a character become U+FFFD, and characters without a byte
 * become '?'.
 */
#include "codepage.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestCodePage : public QObject
{
    Q_OBJECT

private slots:
    void isAvailable();
    void everyByteRoundTrips();
    void decode_data();
    void decode();
    void encode_data();
    void encode();
};

void TestCodePage::isAvailable()
{
    QVERIFY(CodePage::isAvailable());
}

void TestCodePage::everyByteRoundTrips()
{
    QByteArray all;
    for (int byte = 0; byte < 256; ++byte)
        all.append(char(byte));

    const QString text = CodePage::decode(all);
    QCOMPARE(text.size(), 256);
    // 0x98 has no character, so it decodes to U+FFFD, which in turn encodes to '?'; the other 255
    // bytes must come back unchanged.
    QCOMPARE(text.at(0x98), QChar::ReplacementCharacter);

    QByteArray expected = all;
    expected[0x98] = '?';
    QCOMPARE(CodePage::encode(text), expected);
}

void TestCodePage::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("ascii") << "^M[9:05:07] fox - hi"_ba << u"^M[9:05:07] fox - hi"_s;
    QTest::newRow("cyrillic") << "\xCF\xF0\xE8\xE2\xE5\xF2, \xB8\xE6 \xA8"_ba << u"Привет, ёж Ё"_s;
    QTest::newRow("signs") << "\x88\xB9\x96"_ba << u"€№–"_s;
    QTest::newRow("undefined byte") << "a\x98z"_ba << u"a\uFFFDz"_s;
    // The length is given because the data starts with a NUL, which would otherwise end the
    // string.
    QTest::newRow("control bytes")
        << QByteArray("\0\x1A\x7F", 3) << QString::fromUtf16(u"\u0000\u001A\u007F", 3);
}

void TestCodePage::decode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(CodePage::decode(bytes), text);
}

void TestCodePage::encode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("empty") << QString() << QByteArray();
    QTest::newRow("cyrillic") << u"Привет, ёж Ё"_s << "\xCF\xF0\xE8\xE2\xE5\xF2, \xB8\xE6 \xA8"_ba;
    QTest::newRow("private marker")
        << u" тет-а-тет c "_s << "\x20\xF2\xE5\xF2\x2D\xE0\x2D\xF2\xE5\xF2\x20\x63\x20"_ba;
    QTest::newRow("no byte for it") << u"a中b"_s << "a?b"_ba;
    // The emoji is two UTF-16 units, yet it must give a single '?'.
    QTest::newRow("outside the BMP") << u"a😀b"_s << "a?b"_ba;
    // The literal is split because "\x1Ab" would be read as one longer hex escape.
    QTest::newRow("genuine U+001A") << u"a\u001Ab"_s
                                    << "a\x1A"
                                       "b"_ba;
    // Genuine U+001A characters keep their byte 0x1A even beside characters that turn into '?'.
    QTest::newRow("U+001A next to unmappable") << u"\u001A中\u001A😀\u001A"_s << "\x1A?\x1A?\x1A"_ba;
    QTest::newRow("lone high surrogate") << QString::fromUtf16(u"a\xD800z", 3) << "a?z"_ba;
    QTest::newRow("lone low surrogate") << QString::fromUtf16(u"a\xDC00z", 3) << "a?z"_ba;
    QTest::newRow("replacement character") << u"a\uFFFDz"_s << "a?z"_ba;
    QTest::newRow("question mark itself") << u"?中"_s << "??"_ba;
    QTest::newRow("invisible characters are not dropped")
        << u"a\u200Db\u202Dc\uFEFF"_s << "a?b?c?"_ba;
}

void TestCodePage::encode()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(CodePage::encode(text), bytes);
}

QTEST_APPLESS_MAIN(TestCodePage)
#include "tst_codepage.moc"
