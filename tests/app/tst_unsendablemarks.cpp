#include "contrast.h"
#include "unsendablemarks.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Stretches of text: start and length.
using Marks = QList<std::pair<int, int>>;

struct Scheme
{
    QColor base;
    QColor text;
};

QPalette paletteOf(const Scheme &scheme)
{
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Base, scheme.base);
    palette.setColor(QPalette::Text, scheme.text);
    return palette;
}

const Scheme light{Qt::white, Qt::black};
const Scheme dark{QColor(0x2A, 0x2A, 0x2A), QColor(0xEE, 0xEE, 0xEE)};

int redness(QRgb pixel)
{
    return qRed(pixel) - std::max(qGreen(pixel), qBlue(pixel));
}

// What a stretch of the field shows: the colour most of its pixels have (what
// lies behind the text) and the reddest of them.
struct Stretch
{
    QColor background;
    int reddest = -255;
};

Stretch stretch(const QImage &image, const QRect &area)
{
    QHash<QRgb, int> counts;
    Stretch result;
    for (int x = area.left(); x <= area.right(); ++x) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const QRgb pixel = image.pixel(x, y);
            ++counts[pixel];
            result.reddest = std::max(result.reddest, redness(pixel));
        }
    }
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            result.background = QColor(it.key());
        }
    }
    return result;
}

// A single-line field as the window has it, with marks on it.
struct MarkedField
{
    explicit MarkedField(const Scheme &scheme = light)
    {
        field.setPalette(paletteOf(scheme));
        field.setFrame(false);
        field.resize(400, 21);
        new UnsendableMarks(&field);
        field.show();
        field.activateWindow();
        field.setFocus();
        if (!QTest::qWaitForWindowActive(&field, 5000))
            qWarning("the field did not become active");
    }

    // The cursor's rectangle at a text position, in the field's image.
    QRect cursorAt(int position)
    {
        const int cursor = field.cursorPosition();
        field.setCursorPosition(position);
        const QRect rectangle = field.inputMethodQuery(Qt::ImCursorRectangle).toRect();
        field.setCursorPosition(cursor);
        return rectangle;
    }

    // The line of text between two positions.
    QRect textBetween(int from, int to)
    {
        const QRect start = cursorAt(from);
        const QRect end = cursorAt(to);
        return QRect(QPoint(start.center().x() + 1, start.top()),
                     QPoint(end.center().x() - 2, end.bottom()));
    }

    // Whether the stretches of text in `marked` (start, length) are tinted
    // and underlined and all the text between them is not.
    bool marksAre(const Marks &marked, QString *why)
    {
        const QImage image = field.grab().toImage();
        const QColor base = field.palette().color(QPalette::Base);
        int position = 0;
        const auto check = [&](int from, int to, bool shouldBeMarked) {
            if (from >= to)
                return true;
            const Stretch shown = stretch(image, textBetween(from, to));
            const bool tinted = shown.background != base && redness(shown.background.rgb()) > 15;
            const bool underlined = shown.reddest > 80;
            if (tinted == shouldBeMarked && underlined == shouldBeMarked)
                return true;
            *why = u"text %1 to %2: background %3, reddest %4, expected %5"_s.arg(from)
                       .arg(to)
                       .arg(shown.background.name())
                       .arg(shown.reddest)
                       .arg(shouldBeMarked ? u"marked"_s : u"plain"_s);
            return false;
        };
        for (const auto &[start, length] : marked) {
            if (!check(position, start, false) || !check(start, start + length, true))
                return false;
            position = start + length;
        }
        return check(position, int(field.text().size()), false);
    }

    QLineEdit field;
};

} // namespace

// The marks on characters that cannot go out: where they stand, through every
// edit, without disturbing the field, readable in light and dark schemes.
class UnsendableMarksTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void marksWhereTheyStand_data();
    void marksWhereTheyStand();
    void marksFollowEdits();
    void fieldStaysAsTheUserLeftIt();
    void toolTipNamesThem();
    void readableInLightAndDark_data();
    void readableInLightAndDark();
    void inputMethodCompositionLeftAlone();
};

#define QVERIFY_MARKS(f, ...)                                                                      \
    do {                                                                                           \
        QString why;                                                                               \
        QVERIFY2((f).marksAre(__VA_ARGS__, &why), qPrintable(why));                                \
    } while (false)

void UnsendableMarksTest::marksWhereTheyStand_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Marks>("marked");

    QTest::newRow("nothing to mark") << u"Привет, café — «ёж» …"_s << Marks{};
    QTest::newRow("emoji") << u"smile 😀 ok"_s << Marks{{6, 2}};
    QTest::newRow("greek") << u"Ω = αβ"_s << Marks{{0, 1}, {4, 2}};
    QTest::newRow("ideographs in a row") << u"ab 你好 cd"_s << Marks{{3, 2}};
    QTest::newRow("at both ends") << u"中 x 中"_s << Marks{{0, 1}, {4, 1}};
}

void UnsendableMarksTest::marksWhereTheyStand()
{
    QFETCH(QString, text);
    QFETCH(Marks, marked);
    MarkedField f;
    f.field.setText(text);
    QVERIFY_MARKS(f, marked);
}

void UnsendableMarksTest::marksFollowEdits()
{
    MarkedField f;
    QApplication::clipboard()->setText(u"a中b"_s);
    QTest::keyClick(&f.field, Qt::Key_V, Qt::ControlModifier);
    QVERIFY_MARKS(f, {{1, 1}});

    QTest::keyClick(&f.field, Qt::Key_Home);
    QTest::keyClicks(&f.field, u"xyz"_s);
    QCOMPARE(f.field.text(), u"xyza中b"_s);
    QVERIFY_MARKS(f, {{4, 1}});

    QTest::keyClick(&f.field, Qt::Key_End);
    QTest::keyClick(&f.field, Qt::Key_Left);
    QTest::keyClick(&f.field, Qt::Key_Backspace);
    QCOMPARE(f.field.text(), u"xyzab"_s);
    QVERIFY_MARKS(f, {});

    QTest::keyClick(&f.field, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(f.field.text(), u"xyza中b"_s);
    QVERIFY_MARKS(f, {{4, 1}});

    QTest::keyClick(&f.field, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(f.field.text(), u"xyzab"_s);
    QVERIFY_MARKS(f, {});

    f.field.setText(u"😀 😀"_s);
    QVERIFY_MARKS(f, {{0, 2}, {3, 2}});
    f.field.clear();
    QVERIFY_MARKS(f, {});
}

// Marking changes neither the text nor the undo history, the cursor, the
// selection or the modified flag.
void UnsendableMarksTest::fieldStaysAsTheUserLeftIt()
{
    MarkedField f;
    f.field.setText(u"hi"_s);
    QVERIFY(!f.field.isUndoAvailable());
    QVERIFY(!f.field.isModified());

    QTest::keyClicks(&f.field, u" there"_s);
    QApplication::clipboard()->setText(u"😀"_s);
    QTest::keyClick(&f.field, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClicks(&f.field, u"!"_s);
    QCOMPARE(f.field.text(), u"hi there😀!"_s);
    QCOMPARE(f.field.cursorPosition(), 11);
    QVERIFY(!f.field.isRedoAvailable());

    // A selection made with the keys lives through a redraw of the marks.
    QTest::keyClick(&f.field, Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(&f.field, Qt::Key_Left, Qt::ShiftModifier);
    QCOMPARE(f.field.selectedText(), u"😀!"_s);
    f.field.setPalette(paletteOf(dark));
    QCOMPARE(f.field.selectedText(), u"😀!"_s);
    QCOMPARE(f.field.cursorPosition(), 8);
    f.field.setPalette(paletteOf(light));

    // Undo takes back the user's edits, one by one, and nothing else.
    QTest::keyClick(&f.field, Qt::Key_End);
    QTest::keyClick(&f.field, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(f.field.text(), u"hi there😀"_s);
    QTest::keyClick(&f.field, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(f.field.text(), u"hi there"_s);
    QVERIFY_MARKS(f, {});
    QTest::keyClick(&f.field, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(f.field.text(), u"hi there😀"_s);
    QCOMPARE(f.field.cursorPosition(), 10);
    QVERIFY_MARKS(f, {{8, 2}});
    QVERIFY(f.field.isModified());
}

void UnsendableMarksTest::toolTipNamesThem()
{
    MarkedField f;
    QVERIFY(f.field.toolTip().isEmpty());
    f.field.setText(u"ok 😀"_s);
    QCOMPARE(f.field.toolTip(),
             u"Символ «😀» не передаётся в кодировке 1251, отправить его нельзя"_s);
    f.field.setText(u"😀 你 😀"_s);
    QCOMPARE(f.field.toolTip(),
             u"Символы «😀», «你» не передаются в кодировке 1251, отправить их нельзя"_s);
    f.field.setText(u"café"_s);
    QVERIFY(f.field.toolTip().isEmpty());
}

void UnsendableMarksTest::readableInLightAndDark_data()
{
    QTest::addColumn<QColor>("base");
    QTest::addColumn<QColor>("text");
    QTest::newRow("light") << light.base << light.text;
    QTest::newRow("dark") << dark.base << dark.text;
}

// The text keeps its contrast on the tint, and the tint and the line stand out
// from the field.
void UnsendableMarksTest::readableInLightAndDark()
{
    QFETCH(QColor, base);
    QFETCH(QColor, text);
    MarkedField f({base, text});
    f.field.setText(u"αβγδεζ"_s);
    QVERIFY_MARKS(f, {{0, 6}});

    const QImage image = f.field.grab().toImage();
    const QRect area = f.textBetween(0, 6);
    const Stretch marked = stretch(image, area);
    QRgb line = 0;
    for (int x = area.left(); x <= area.right(); ++x)
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (redness(image.pixel(x, y)) == marked.reddest)
                line = image.pixel(x, y);
    QVERIFY2(contrastRatio(text, marked.background) >= readableContrast,
             qPrintable(marked.background.name()));
    QVERIFY2(contrastRatio(QColor(line), marked.background) >= 3.0,
             qPrintable(QColor(line).name()));
    QVERIFY2(contrastRatio(QColor(line), base) >= 3.0, qPrintable(QColor(line).name()));
}

// An input method's text being composed keeps its own look, also when the
// same event commits text before it: the field shows what a field without
// marks shows. The marks come back once the text is committed or given up.
void UnsendableMarksTest::inputMethodCompositionLeftAlone()
{
    MarkedField f;
    QLineEdit plain;
    plain.setPalette(f.field.palette());
    plain.setFrame(false);
    plain.resize(f.field.size());
    plain.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plain, 5000));
    f.field.clearFocus(); // no blinking cursor in either image
    const auto toBoth = [&](const QString &preedit, const QString &commit) {
        for (QLineEdit *field : {&f.field, &plain}) {
            QInputMethodEvent event(preedit, {});
            event.setCommitString(commit);
            QApplication::sendEvent(field, &event);
        }
        return f.field.grab().toImage() == plain.grab().toImage();
    };
    const auto marksAre = [&](const Marks &marks) {
        QString why;
        return f.marksAre(marks, &why);
    };

    f.field.setText(u"😀 "_s);
    plain.setText(u"😀 "_s);
    QVERIFY(marksAre({{0, 2}}));
    QVERIFY(toBoth(u"ni"_s, QString()));
    QVERIFY(toBoth(u"hao"_s, u"你"_s));
    QCOMPARE(f.field.text(), u"😀 你"_s);

    toBoth(QString(), u"好"_s);
    QCOMPARE(f.field.text(), u"😀 你好"_s);
    QTRY_VERIFY_WITH_TIMEOUT(marksAre({{0, 2}, {3, 2}}), 5000);

    QVERIFY(toBoth(u"x"_s, QString()));
    toBoth(QString(), QString());
    QCOMPARE(f.field.text(), u"😀 你好"_s);
    QTRY_VERIFY_WITH_TIMEOUT(marksAre({{0, 2}, {3, 2}}), 5000);
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    UnsendableMarksTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_unsendablemarks.moc"
