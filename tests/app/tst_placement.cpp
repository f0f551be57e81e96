#include "quelmirform.h"
#include "recordingboxes.h"
#include "windowplacement.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>

using namespace Qt::StringLiterals;

// Where the window opens. CTest runs this program on several screens (see
// CMakeLists.txt); QUELMIR_EXPECTED_FRAME gives the frame the window must
// have on the screen of that run, as "x,y,width,height".
class PlacementTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fitOnScreen_data();
    void fitOnScreen();
    void windowOpensOnTheScreen();
};

void PlacementTest::fitOnScreen_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("placed");

    const QRect wanted(377, 121, 620, 358);
    QTest::newRow("fits: the wanted place") << QRect(0, 0, 1920, 1080) << wanted;
    QTest::newRow("fits exactly") << QRect(0, 0, 997, 479) << wanted;
    QTest::newRow("200 % of 1920x1080: moved left")
        << QRect(0, 0, 960, 540) << QRect(340, 121, 620, 358);
    QTest::newRow("800x600: moved left") << QRect(0, 0, 800, 600) << QRect(180, 121, 620, 358);
    QTest::newRow("short screen: moved up") << QRect(0, 0, 1280, 400) << QRect(377, 42, 620, 358);
    QTest::newRow("panel on the left") << QRect(500, 0, 1420, 1080) << QRect(500, 121, 620, 358);
    QTest::newRow("second screen to the right")
        << QRect(1920, 0, 1920, 1080) << QRect(1920, 121, 620, 358);
    QTest::newRow("smaller than the window: shrunk to the screen")
        << QRect(0, 0, 480, 320) << QRect(0, 0, 480, 320);
    QTest::newRow("narrower only") << QRect(0, 0, 600, 1000) << QRect(0, 121, 600, 358);
    QTest::newRow("no screen area known") << QRect() << wanted;
}

void PlacementTest::fitOnScreen()
{
    QFETCH(QRect, available);
    QFETCH(QRect, placed);
    QCOMPARE(::fitOnScreen(QRect(377, 121, 620, 358), available), placed);
}

void PlacementTest::windowOpensOnTheScreen()
{
    const QList<QByteArray> numbers = qgetenv("QUELMIR_EXPECTED_FRAME").split(',');
    if (numbers.size() != 4)
        QSKIP("run through CTest, which names the expected frame");
    const QRect expected(numbers[0].toInt(), numbers[1].toInt(), numbers[2].toInt(),
                         numbers[3].toInt());

    RecordingBoxes boxes;
    TQuelmirForm form;
    form.setMessageBoxes(&boxes);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form, 5000));
    const QRect available = form.screen()->availableGeometry();
    QTRY_COMPARE_WITH_TIMEOUT(form.frameGeometry(), expected, 5000);
    QVERIFY(available.contains(form.frameGeometry()));
    // Whatever moved, the controls did not.
    QCOMPARE(form.SendButton->geometry(), QRect(424, 288, 169, 25));
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    PlacementTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_placement.moc"
