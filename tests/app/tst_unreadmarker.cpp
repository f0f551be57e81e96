#include "codepage.h"
#include "dialoglog.h"
#include "logedit.h"
#include "quelmirform.h"
#include "recordingboxes.h"
#include "testpeer.h"
#include "unreadmarker.h"
#include "unreadmarkerview.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Shows the widget, if hidden, and makes it the active window.
bool activate(QWidget &widget)
{
    widget.show();
    if (!QTest::qWaitForWindowExposed(&widget, 10000))
        return false;
    widget.activateWindow();
    return QTest::qWaitFor([&] { return QApplication::activeWindow() == &widget; }, 10000);
}

} // namespace

// The unread marker: where it stands after orders of focus changes and
// arriving lines, on the log's state and on the pixels the X server shows.
class UnreadMarkerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void markerFollowsFocusAndArrivals_data();
    void markerFollowsFocusAndArrivals();
    void markerStateAlone_data();
    void markerStateAlone();
};

// The pure state: events in order, "a" activated, "d" deactivated, a number a
// line with that id; the line the marker ends above (0: none).
void UnreadMarkerTest::markerStateAlone_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("marked");

    QTest::newRow("none before the window is first active") << QStringList{u"1"_s} << 1;
    QTest::newRow("lines while active") << QStringList{u"a"_s, u"1"_s, u"2"_s} << 0;
    QTest::newRow("left without a line") << QStringList{u"a"_s, u"1"_s, u"d"_s, u"a"_s} << 0;
    QTest::newRow("first line while left")
        << QStringList{u"a"_s, u"1"_s, u"d"_s, u"2"_s, u"3"_s, u"a"_s, u"4"_s} << 2;
    QTest::newRow("stays over an empty absence")
        << QStringList{u"a"_s, u"d"_s, u"2"_s, u"a"_s, u"d"_s, u"a"_s, u"3"_s} << 2;
    QTest::newRow("moves after a second absence")
        << QStringList{u"a"_s, u"d"_s, u"2"_s, u"a"_s, u"3"_s, u"d"_s, u"4"_s, u"5"_s} << 4;
    QTest::newRow("deactivated twice") << QStringList{u"a"_s, u"d"_s, u"d"_s, u"2"_s, u"3"_s} << 2;
}

void UnreadMarkerTest::markerStateAlone()
{
    QFETCH(QStringList, events);
    QFETCH(int, marked);

    UnreadMarker marker;
    for (const QString &event : std::as_const(events)) {
        if (event == u"a")
            marker.activated();
        else if (event == u"d")
            marker.deactivated();
        else
            marker.lineArrived(event.toULongLong());
    }
    QCOMPARE(marker.line().value_or(0), LineId(marked));
}

// Steps: "away" (another window active), "back" (the window active again),
// "say:X" (a public line with text X from the server), "private:X", "history"
// (a lead line and two lines in one read, as a server replays them), "end"
// (the server ends the connection: a status line), "flood" (60 lines, the
// log scrolls), "top" (the user scrolls the log to its start), "key" (Ctrl+M).
// `marked`: how the log's line below the marker ends; empty for no marker.
void UnreadMarkerTest::markerFollowsFocusAndArrivals_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("marked");

    const auto steps = [](const char *text) { return QString::fromUtf8(text).split(u' '); };
    QTest::newRow("lines while active") << steps("say:a say:b") << QString();
    QTest::newRow("lines before and after leaving")
        << steps("say:a away say:b say:c back") << u"- b"_s;
    QTest::newRow("three public, a private, back, one more")
        << steps("away say:a say:b say:c private:d back say:e") << u"- a"_s;
    QTest::newRow("left and back without a line") << steps("say:a away back say:b") << QString();
    QTest::newRow("a second absence moves it")
        << steps("away say:a back say:b away say:c say:d back") << u"- c"_s;
    QTest::newRow("an absence without a line keeps it")
        << steps("away say:a back say:b away back say:c") << u"- a"_s;
    QTest::newRow("scrolled back to it") << steps("away say:a flood back top") << u"- a"_s;
    QTest::newRow("a line after scrolling back")
        << steps("away say:a flood back top say:b") << u"- a"_s;
    QTest::newRow("the key scrolls to it") << steps("away say:a flood back key") << u"- a"_s;
    QTest::newRow("replayed history") << steps("away history back") << u"- 2 lines since 12:00"_s;
    QTest::newRow("a status line") << steps("say:a away end back") << u"Пользователь отключился"_s;
}

void UnreadMarkerTest::markerFollowsFocusAndArrivals()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, marked);
    if (QGuiApplication::platformName() != u"xcb"_s)
        QSKIP("needs an X server: run under xvfb-run with QT_QPA_PLATFORM=xcb");

    TestPeer peer;
    RecordingBoxes boxes;
    TQuelmirForm form;
    form.setMessageBoxes(&boxes);
    QVERIFY(activate(form));
    form.HostEdit->setText(u"127.0.0.1"_s);
    form.PortEdit->setText(QString::number(peer.port()));
    form.NickEdit->setText(u"owl"_s);
    form.ConnectButton->click();
    QVERIFY(peer.waitForClient());
    auto *log = qobject_cast<LogEdit *>(form.DialogMemo);
    QVERIFY(log);
    const auto lineCount = [&] { return log->document()->toPlainText().count(u'\n') + 1; };
    const auto waitForLines = [&](qsizetype count) {
        return QTest::qWaitFor([&] { return lineCount() >= count; }, 10000);
    };
    QVERIFY(waitForLines(4)); // the three lines of the lookup and the connection
    QWidget other;
    other.setWindowTitle(u"another window"_s);
    other.resize(200, 100);
    other.move(700, 500);

    int stamp = 0;
    for (const QString &step : std::as_const(steps)) {
        const qsizetype before = lineCount();
        const QByteArray time = "[1:00:" + QByteArray::number(10 + stamp++) + "] ";
        if (step == u"away") {
            QVERIFY(activate(other));
        } else if (step == u"back") {
            QVERIFY(activate(form));
        } else if (step.startsWith(u"say")) {
            peer.send("^M" + time + "fox - " + CodePage::encode(step.mid(4)));
            QVERIFY(waitForLines(before + 1));
        } else if (step.startsWith(u"private")) {
            peer.send("^Powl;" + time + "fox - " + CodePage::encode(step.mid(8)));
            QVERIFY(waitForLines(before + 1));
        } else if (step == u"history") {
            peer.send("^M" + time + "server - 2 lines since 12:00^M[12:00:01] fox - one" +
                      "^M[12:00:02] bee - two");
            QVERIFY(waitForLines(before + 3));
        } else if (step == u"end") {
            peer.closeClient();
            QVERIFY(waitForLines(before + 1));
        } else if (step == u"flood") {
            QByteArray lines;
            for (int i = 0; i < 60; ++i)
                lines += "^M" + time + "fox - flood " + QByteArray::number(i);
            peer.send(lines);
            QVERIFY(waitForLines(before + 60));
        } else if (step == u"top") {
            log->verticalScrollBar()->setValue(0);
        } else if (step == u"key") {
            QVERIFY(log->markerRect().isEmpty());
            QTest::keySequence(&form, UnreadMarkerView::key());
        } else {
            QFAIL(qPrintable(u"unknown step "_s + step));
        }
    }

    // The log's state.
    const std::optional<LineId> line = form.unreadMarker()->line();
    const int block = line ? form.dialogLog()->firstBlock(*line) : -1;
    QCOMPARE(log->markedBlock(), block);
    if (marked.isEmpty()) {
        QVERIFY(!line);
    } else {
        QVERIFY(line);
        const QString text = log->document()->findBlockByNumber(block).text();
        QVERIFY2(text.endsWith(marked), qPrintable(text));
    }
    // It runs along the top of its line, where that is in view.
    if (!log->markerRect().isEmpty()) {
        const QRect lineRect =
            log->cursorRect(QTextCursor(log->document()->findBlockByNumber(block)));
        QCOMPARE(log->markerRect().top(), lineRect.top());
    }
    // Nothing of it in the text: a copy of the whole log is its lines.
    log->selectAll();
    log->copy();
    QCOMPARE(QApplication::clipboard()->text(), log->toPlainText());
    QVERIFY(!log->toPlainText().contains(QChar(0xFFFC)));

    // The pixels: the rows of the viewport painted all in the marker's colour
    // are the marker's, and there are none when it is not in view.
    QWidget *viewport = log->viewport();
    const QPoint origin = viewport->mapToGlobal(QPoint(0, 0));
    QImage shown;
    QList<int> redRows;
    // The X server shows the window once it has drawn it: asked again until
    // the rows agree with where the log says the marker is.
    const QRect expected = log->markerRect();
    QList<int> expectedRows;
    // Both lists hold storage: Qt compares an empty list that has some with
    // one that has none by passing a null pointer to memcmp.
    expectedRows.reserve(4);
    redRows.reserve(viewport->height());
    for (int y = expected.top(); !expected.isEmpty() && y <= expected.bottom(); ++y)
        expectedRows.append(y);
    const bool agreed = QTest::qWaitFor(
        [&] {
            shown =
                viewport->screen()
                    ->grabWindow(0, origin.x(), origin.y(), viewport->width(), viewport->height())
                    .toImage()
                    .convertToFormat(QImage::Format_RGB32);
            redRows.clear();
            for (int y = 0; y < shown.height(); ++y) {
                bool red = true;
                for (int x = 0; x < shown.width() && red; ++x)
                    red = QColor(shown.pixel(x, y)) == UnreadMarkerView::colour();
                if (red)
                    redRows.append(y);
            }
            return redRows == expectedRows;
        },
        10000);
    if (!agreed)
        shown.save(u"/tmp/unreadmarker-%1.png"_s.arg(
            QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-')));
    QCOMPARE(redRows, expectedRows);
    // Scrolled to, or in a log too short to scroll, it is in view.
    if (steps.contains(u"key") || steps.endsWith(u"top"_s) ||
        (!marked.isEmpty() && !steps.contains(u"flood")))
        QVERIFY(!expectedRows.isEmpty());
    QVERIFY(boxes.errors.isEmpty());
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    UnreadMarkerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_unreadmarker.moc"
