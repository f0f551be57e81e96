/*
 * Checks how typed text becomes a 32-bit integer and how it becomes a port number. The first table
 * fixes the accepted notation: leading blanks, a sign before decimal digits, and hex after a
 * prefix. The second shows that a port can fail in two ways, as text that is no integer or as an
 * integer outside 1..65535, each with a message of its own that quotes the text as typed.
 */
#include "errors.h"
#include "porttext.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestPortText : public QObject
{
    Q_OBJECT

private slots:
    void parseIntegerText_data();
    void parseIntegerText();
    void portFromText_data();
    void portFromText();
};

void TestPortText::parseIntegerText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<qint32>("value");

    auto accept = [](const char *name, const QString &text, qint32 value) {
        QTest::newRow(name) << text << true << value;
    };
    // The 0 only fills the value column, which is not compared for refused texts.
    auto refuse = [](const char *name, const QString &text) {
        QTest::newRow(name) << text << false << 0;
    };

    accept("decimal", u"9999"_s, 9999);
    accept("leading blank", u" 9999"_s, 9999);
    accept("leading blanks", u"   9999"_s, 9999);
    accept("leading zeros", u"0009999"_s, 9999);
    accept("zero", u"0"_s, 0);
    accept("plus", u"+5"_s, 5);
    accept("minus", u"-5"_s, -5);
    accept("minus zero", u"-0"_s, 0);
    accept("blank before sign", u" +5"_s, 5);
    accept("largest", u"2147483647"_s, 2147483647);
    // Written as a subtraction because 2147483648 by itself does not fit an int; the minus would
    // be applied only afterwards.
    accept("smallest", u"-2147483648"_s, -2147483647 - 1);
    accept("above the port range", u"70000"_s, 70000);
    accept("dollar hex", u"$270F"_s, 9999);
    accept("0x hex", u"0x270F"_s, 9999);
    accept("0X hex", u"0X270f"_s, 9999);
    accept("x hex", u"x270F"_s, 9999);
    accept("X hex", u"X270F"_s, 9999);
    accept("blank before hex", u" $270F"_s, 9999);
    // Hex gives the 32 bits themselves, so the top bit makes the number negative. Decimal has no
    // such wrap: 2147483648 is refused below.
    accept("hex all ones", u"$FFFFFFFF"_s, -1);
    accept("hex sign bit", u"$80000000"_s, -2147483647 - 1);
    // Twelve digits are fine here because only one is significant. The limit is eight significant
    // digits, so "$100000000", which needs 33 bits, is refused.
    accept("hex zeros do not count", u"$000000000001"_s, 1);

    refuse("empty", QString());
    refuse("blanks only", u"   "_s);
    refuse("trailing blank", u"9999 "_s);
    refuse("letters", u"abc"_s);
    refuse("digits then letter", u"12a"_s);
    refuse("above int range", u"2147483648"_s);
    refuse("below int range", u"-2147483649"_s);
    refuse("very long", u"99999999999999999999999"_s);
    refuse("two signs", u"+-5"_s);
    refuse("sign alone", u"+"_s);
    refuse("blank after sign", u"+ 5"_s);
    // Of the white space tried here only the space may lead the number, and it may not follow it.
    refuse("tab is no blank", u"\t9999"_s);
    refuse("hex without digits", u"$"_s);
    refuse("0x without digits", u"0x"_s);
    refuse("sign before hex", u"-$10"_s);
    refuse("sign after dollar", u"$-10"_s);
    refuse("nine hex digits", u"$100000000"_s);
    refuse("hex trailing blank", u"$270F "_s);
    // Full-width digits are digits to Unicode, so a test such as QChar::isDigit() would let them
    // through; only ASCII ones count.
    refuse("non-ASCII digits", u"９９９９"_s);
}

void TestPortText::parseIntegerText()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(qint32, value);

    const std::optional<qint32> number = ::parseIntegerText(text);
    QCOMPARE(number.has_value(), accepted);
    // A refused text leaves the optional empty, and there is no value to read.
    if (accepted)
        QCOMPARE(*number, value);
}

void TestPortText::portFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("error");

    QTest::newRow("default") << u"9999"_s << 9999 << QString();
    QTest::newRow("leading blank") << u" 9999"_s << 9999 << QString();
    QTest::newRow("hex") << u"$270F"_s << 9999 << QString();
    QTest::newRow("lowest") << u"1"_s << 1 << QString();
    QTest::newRow("highest") << u"65535"_s << 65535 << QString();
    // In rows with an error the port is a filler, since the call throws before there is a result
    // to compare.
    QTest::newRow("not a number") << u"abc"_s << 0 << u"'abc' is not a valid integer value"_s;
    QTest::newRow("empty") << QString() << 0 << u"'' is not a valid integer value"_s;
    QTest::newRow("trailing blank") << u"9999 "_s << 0 << u"'9999 ' is not a valid integer value"_s;
    // The text looks like a QString::arg() placeholder and must still come out unchanged in the
    // message.
    QTest::newRow("placeholder in text") << u"%1"_s << 0 << u"'%1' is not a valid integer value"_s;
    // Too large for 32 bits, so it fails as an integer; 65536 below is a valid integer and fails
    // on the range instead.
    QTest::newRow("beyond 32 bits")
        << u"2147483648"_s << 0 << u"'2147483648' is not a valid integer value"_s;
    QTest::newRow("above range") << u"70000"_s << 0 << u"Порт '70000' вне диапазона 1..65535"_s;
    QTest::newRow("just above") << u"65536"_s << 0 << u"Порт '65536' вне диапазона 1..65535"_s;
    QTest::newRow("zero") << u"0"_s << 0 << u"Порт '0' вне диапазона 1..65535"_s;
    QTest::newRow("minus zero") << u"-0"_s << 0 << u"Порт '-0' вне диапазона 1..65535"_s;
    QTest::newRow("negative") << u" -1"_s << 0 << u"Порт ' -1' вне диапазона 1..65535"_s;
    // Read as -1, see the integer table, and therefore out of range rather than malformed.
    QTest::newRow("hex all ones") << u"$FFFFFFFF"_s << 0
                                  << u"Порт '$FFFFFFFF' вне диапазона 1..65535"_s;
}

void TestPortText::portFromText()
{
    QFETCH(QString, text);
    QFETCH(int, port);
    QFETCH(QString, error);

    try {
        const quint16 result = ::portFromText(text);
        // Reached only when nothing was thrown, so a row that expects an error fails here instead
        // of passing unnoticed.
        QVERIFY2(error.isEmpty(), "no error raised");
        QCOMPARE(result, port);
    } catch (const EConvertError &e) {
        QCOMPARE(e.message(), error);
    }
}

QTEST_APPLESS_MAIN(TestPortText)
#include "tst_porttext.moc"
