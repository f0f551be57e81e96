/*
 * Drives the find prompt with key presses and checks which match the log has selected, what the
 * prompt's status says and where both stand on the screen. Some tests use a bare text field as the
 * log, others the whole client window with its Ctrl+F key. Before keys go to the prompt, the tests
 * wait until it is the active window, because the window system grants that some time after the
 * call. The choice of the prompt's place is tested apart from any window, as plain arithmetic on
 * rectangles.
 */
#include "findprompt.h"
#include "logblocks.h"
#include "quelmirform.h"
#include "recordingboxes.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

using namespace Qt::StringLiterals;

namespace {

// Where the log's selection begins, as "line:column" counted from 1, and what
// it holds.
QString selection(const QPlainTextEdit &log)
{
    // The start is taken from selectionStart(), the lower end, so the result is the same whichever
    // way the selection was made. In "last Привет <b>" the name begins after five characters,
    // which gives "4:6 Привет" on the fourth line.
    const QTextCursor cursor = log.textCursor();
    if (!cursor.hasSelection())
        return u"none"_s;
    QTextCursor start(log.document());
    start.setPosition(cursor.selectionStart());
    return u"%1:%2 %3"_s.arg(start.blockNumber() + 1)
        .arg(start.positionInBlock() + 1)
        .arg(cursor.selectedText());
}

// Types text key by key, as a keyboard would, letters outside Latin-1 too.
void type(QWidget *widget, const QString &text)
{
    // Each character is sent as the event's text with an unknown key code, so no key is needed for
    // it. sendEvent() delivers at once, so the prompt has searched for the text so far before the
    // next character comes.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

} // namespace

// The find prompt over the log.
class FindPromptTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void search_data();
    void search();
    void scrollsToTheMatch();
    void newLinesDoNotLoseThePlace();
    void findsAcrossTheBlocksOfALongLine();
    void ctrlFOpensItBesideTheWindowAndEscGivesTheFocusBack();
    void placement_data();
    void placement();
    void aMatchUnderThePromptIsScrolledIntoSight_data();
    void aMatchUnderThePromptIsScrolledIntoSight();
};

// A script: "type:TEXT" types into the prompt, "back" erases a character,
// "enter", "f3" and "shift+f3" press keys, "@L:C TEXT" checks the selection in
// the log, "?TEXT" the prompt's status line.
void FindPromptTest::search_data()
{
    QTest::addColumn<QStringList>("script");

    // A bare "?" compares the status with an empty text, so it checks that the prompt reports
    // nothing.
    QTest::newRow("typing finds a match in any case")
        << QStringList{u"type:BETA"_s, u"@2:1 Beta"_s, u"?"_s};
    QTest::newRow("enter finds the next and goes round") << QStringList{
        u"type:beta"_s, u"@2:1 Beta"_s, u"enter"_s, u"@3:7 beta"_s, u"enter"_s, u"@2:1 Beta"_s};
    QTest::newRow("f3 forward, shift+f3 back, round the start")
        << QStringList{u"type:beta"_s, u"f3"_s,       u"@3:7 beta"_s, u"shift+f3"_s,
                       u"@2:1 Beta"_s, u"shift+f3"_s, u"@3:7 beta"_s};
    QTest::newRow("a longer text stays at its match") << QStringList{
        u"type:al"_s, u"@1:1 al"_s, u"f3"_s, u"@3:1 al"_s, u"type:p"_s, u"@3:1 alp"_s};
    QTest::newRow("a longer text moves on when it must") << QStringList{
        u"type:a"_s, u"@1:1 a"_s, u"type:l"_s, u"@1:1 al"_s, u"type:pha b"_s, u"@3:1 alpha b"_s};
    // A failed search leaves the last match selected, and erasing the wrong letter clears the
    // message without moving the selection.
    QTest::newRow("nothing found is said in the prompt")
        << QStringList{u"type:beta"_s, u"type:x"_s, u"?Не найдено"_s, u"@2:1 Beta"_s,
                       u"back"_s,      u"?"_s,      u"@2:1 Beta"_s};
    QTest::newRow("cyrillic in any case") << QStringList{u"type:привет"_s, u"@4:6 Привет"_s};
    QTest::newRow("markup is only text") << QStringList{u"type:<b>"_s, u"@4:13 <b>"_s};
}

void FindPromptTest::search()
{
    // A step that fits none of the named forms falls through to the last branch and is compared
    // with the status without its first character, so a misspelt step shows up as a wrong status.
    QFETCH(QStringList, script);
    QWidget window;
    auto *log = new QPlainTextEdit(&window);
    log->setPlainText(u"alpha\nBeta gamma\nalpha beta\nlast Привет <b>"_s);
    // The text cursor starts at the end of the log, yet each script expects its first match to be
    // the first from the top.
    log->moveCursor(QTextCursor::End);
    window.show();
    FindPrompt prompt(log, &window);
    prompt.openPrompt();
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), &prompt, 5000);
    QLineEdit *field = prompt.field();

    for (const QString &step : script) {
        if (step.startsWith(u"type:"_s))
            type(field, step.mid(5));
        else if (step == u"back"_s)
            QTest::keyClick(field, Qt::Key_Backspace);
        else if (step == u"enter"_s)
            QTest::keyClick(field, Qt::Key_Return);
        else if (step == u"f3"_s)
            QTest::keyClick(field, Qt::Key_F3);
        else if (step == u"shift+f3"_s)
            QTest::keyClick(field, Qt::Key_F3, Qt::ShiftModifier);
        else if (step.startsWith(u'@'))
            QCOMPARE(selection(*log), step.mid(1));
        else
            QCOMPARE(prompt.status(), step.mid(1));
    }
    // The log itself stays as it was.
    QCOMPARE(log->toPlainText(), u"alpha\nBeta gamma\nalpha beta\nlast Привет <b>"_s);
}

void FindPromptTest::scrollsToTheMatch()
{
    QPlainTextEdit log;
    log.resize(300, 120);
    log.appendPlainText(u"needle at the top"_s);
    for (int i = 0; i < 300; ++i)
        log.appendPlainText(u"line %1"_s.arg(i));
    log.show();
    log.moveCursor(QTextCursor::End);
    QScrollBar *bar = log.verticalScrollBar();
    // Makes sure the first line has really scrolled away, as the test would otherwise prove
    // nothing.
    QVERIFY(bar->value() > 0);

    FindPrompt prompt(&log, &log);
    prompt.openPrompt();
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), &prompt, 5000);
    QTest::keyClicks(prompt.field(), u"NEEDLE"_s);
    QCOMPARE(selection(log), u"1:1 needle"_s);
    // The bar counts lines here, so 0 means that the first line is at the top.
    QCOMPARE(bar->value(), 0);
    QVERIFY(log.viewport()->rect().contains(log.cursorRect()));
}

void FindPromptTest::newLinesDoNotLoseThePlace()
{
    QWidget window;
    auto *log = new QPlainTextEdit(&window);
    log->setPlainText(u"one x\ntwo x\nthree x"_s);
    window.show();
    FindPrompt prompt(log, &window);
    prompt.openPrompt();
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), &prompt, 5000);
    QTest::keyClicks(prompt.field(), u"x"_s);
    QCOMPARE(selection(*log), u"1:5 x"_s);
    // A line arrives and the log jumps to its end; the next match is still the
    // one after the last.
    log->appendPlainText(u"four x"_s);
    log->moveCursor(QTextCursor::End);
    // Searching on from the log's text cursor, now at the end, would go round to 1:5. The expected
    // 2:5 shows that the prompt must keep its own place.
    QTest::keyClick(prompt.field(), Qt::Key_F3);
    QCOMPARE(selection(*log), u"2:5 x"_s);
}

void FindPromptTest::findsAcrossTheBlocksOfALongLine()
{
    RecordingBoxes boxes;
    TQuelmirForm form;
    form.setMessageBoxes(&boxes);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form, 5000));
    // Letters without a blank, drawn at random, so that eight in a row are
    // found once.
    QRandomGenerator random(18);
    QByteArray letters;
    for (int i = 0; i < 20000; ++i)
        letters += char('a' + random.bounded(26));
    // The line is long enough for the log to keep it in more than one block, which the check on
    // the second block confirms.
    form.handleWireText("^M[12:00:00] fox - " + letters);
    const QTextDocument *document = form.DialogMemo->document();
    const QTextBlock first = document->firstBlock();
    const QTextBlock second = first.next();
    QVERIFY(LogBlocks::continuesLine(second));
    // Four letters either side of where the line's second block begins.
    const QString across = first.text().right(4) + second.text().left(4);
    // Guards the choice of letters: a second occurrence would let a search stop elsewhere and
    // still be right.
    QCOMPARE(QString::fromLatin1(letters).count(across), 1);

    QTest::keyClick(form.MessEdit, Qt::Key_F, Qt::ControlModifier);
    FindPrompt *prompt = form.findChild<FindPrompt *>();
    QVERIFY(prompt);
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), prompt, 5000);
    type(prompt->field(), across.toUpper());
    // Each pass checks the match left by the step before it, the first being the typed text, and
    // then presses F3 with the given modifier.
    for (const auto key : {Qt::NoModifier, Qt::NoModifier, Qt::ShiftModifier}) {
        const QTextCursor found = form.DialogMemo->textCursor();
        // A block's length includes its separator, hence the 1 taken off. With 2000 letters in a
        // first block at position 0, the length is 2001 and the match starts at 1996, four letters
        // before the separator.
        QCOMPARE(found.selectionStart(), first.position() + first.length() - 1 - 4);
        // The selection spans nine positions: four letters, the separator between the blocks and
        // four more letters. LogBlocks::selectedText() must give back only the eight letters.
        QCOMPARE(found.selectionEnd(), second.position() + 4);
        QCOMPARE(LogBlocks::selectedText(found), across);
        QCOMPARE(prompt->status(), QString());
        // The only match, found again going round either way.
        QTest::keyClick(prompt->field(), Qt::Key_F3, key);
    }
}

void FindPromptTest::ctrlFOpensItBesideTheWindowAndEscGivesTheFocusBack()
{
    RecordingBoxes boxes;
    TQuelmirForm form;
    form.setMessageBoxes(&boxes);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form, 5000));
    // Kept to show later that opening the prompt takes no room from the log.
    const QRect memoGeometry = form.DialogMemo->geometry();
    form.appendDialogLine(u"[12:00:00] fox - hello"_s);
    form.appendDialogLine(u"[12:00:01] owl - hi"_s);
    // The focus is put here first, so that there is a known field for Esc to give it back to.
    form.MessEdit->setFocus();

    QTest::keyClick(form.MessEdit, Qt::Key_F, Qt::ControlModifier);
    // The prompt is found as a child of the form, though it must be a window of its own. It must
    // not be modal either, so that the chat window stays usable while it is open.
    auto *prompt = form.findChild<FindPrompt *>();

    QVERIFY(prompt);
    QVERIFY(prompt->isVisible());
    QVERIFY(prompt->isWindow());
    QVERIFY(!prompt->isModal());
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), prompt, 5000);
    QCOMPARE(QApplication::focusWidget(), prompt->field());
    QCOMPARE(form.DialogMemo->geometry(), memoGeometry);

    // Beside the window: it covers none of it.
    QVERIFY(!prompt->frameGeometry().intersects(form.frameGeometry()));
    // The available area leaves out the space the desktop keeps for itself, such as a taskbar, and
    // the frame geometry includes the title bar.
    QVERIFY(form.screen()->availableGeometry().contains(prompt->frameGeometry()));

    QTest::keyClicks(prompt->field(), u"FOX"_s);
    // The stamp takes ten characters and a blank follows, so the name begins in column 12.
    QCOMPARE(selection(*form.DialogMemo), u"1:12 fox"_s);

    QTest::keyClick(prompt->field(), Qt::Key_Escape);
    QVERIFY(!prompt->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), &form, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), form.MessEdit, 5000);

    // Opened again, it holds the last text, ready to be typed over.
    QTest::keyClick(form.MessEdit, Qt::Key_F, Qt::ControlModifier);
    // The same prompt object must come back, since the pointer found earlier is compared again.
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), prompt, 5000);
    QCOMPARE(prompt->field()->selectedText(), u"FOX"_s);
    QTest::keyClick(prompt->field(), Qt::Key_Escape);
}

void FindPromptTest::placement_data()
{
    QTest::addColumn<QRect>("window");
    QTest::addColumn<QRect>("log");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("available");
    // The rows go through the places in order of preference: right of the window, left of it,
    // below it, above it, and when none fits, a place chosen by the log.
    QTest::addColumn<QRect>("placed");

    // The window at its designed place, and its log.
    const QRect window(377, 121, 620, 358);
    const QRect log(393, 177, 385, 217);
    const QSize size(340, 90);
    QTest::newRow("room on the right")
        << window << log << size << QRect(0, 0, 1920, 1080) << QRect(QPoint(997, 121), size);
    // On the right the prompt would end at 997 + 340 = 1337, past 1280; on the left it starts at
    // 377 - 340 = 37.
    QTest::newRow("1280x1024: room on the left only")
        << window << log << size << QRect(0, 0, 1280, 1024) << QRect(QPoint(37, 121), size);
    // 400 wide, it would end at 1397 on the right and start at -23 on the left, so it goes under
    // the window at 479.
    QTest::newRow("too wide for either side: below")
        << window << log << QSize(400, 90) << QRect(0, 0, 1280, 1024) << QRect(377, 479, 400, 90);
    // Below, it would end at 479 + 90 = 569, past 520, so it goes above, at 121 - 90 = 31.
    QTest::newRow("short screen: above")
        << window << log << QSize(400, 90) << QRect(0, 0, 1280, 520) << QRect(377, 31, 400, 90);
    // From 121 it would reach down to 521 on a screen 479 high, so it moves up to 479 - 400 = 79
    // and stays beside the window.
    QTest::newRow("tall prompt: beside, moved up onto the screen")
        << window << log << QSize(340, 400) << QRect(0, 0, 1920, 479) << QRect(997, 79, 340, 400);
    // Negative coordinates are ordinary here. The window starts at -903, and the right side would
    // end at 57, past this screen's edge at 0, so the prompt goes left, to -1243.
    QTest::newRow("second screen on the left")
        << window.translated(-1280, 0) << log.translated(-1280, 0) << size
        << QRect(-1280, 0, 1280, 1024) << QRect(QPoint(-1243, 121), size);
    // An empty area sets no limit, so the first choice, the right side, is taken as it is.
    QTest::newRow("no screen area known")
        << window << log << size << QRect() << QRect(QPoint(997, 121), size);

    // 1280x1024 at 200 %: the window moved to lie on the screen.
    QTest::newRow("200 %: above") << QRect(20, 121, 620, 358) << QRect(36, 177, 385, 217) << size
                                  << QRect(0, 0, 640, 512) << QRect(QPoint(20, 31), size);

    // The window fills the screen: beside the log, or over as little of it
    // as can be.
    const QRect whole(0, 0, 620, 358);
    const QRect logInWhole(16, 56, 385, 217);
    // The log ends at 56 + 217 = 273, and 273 + 80 = 353 still fits in 358. The prompt is pushed
    // right, to 620 - 340 = 280.
    QTest::newRow("window fills the screen: below the log")
        << whole << logInWhole << QSize(340, 80) << whole << QRect(280, 273, 340, 80);
    // Ten pixels taller, it no longer fits under the log and is set against the screen's bottom at
    // 358 - 90 = 268. It then covers five rows of the log, where the top edge would cost 34.
    QTest::newRow("window fills the screen: over the log's corner")
        << whole << logInWhole << size << whole << QRect(QPoint(280, 268), size);
    // Wider than the screen, it starts at the left edge and runs over on the right. At the bottom,
    // 200 - 90 = 110, it covers 30 rows of the log; at the top it would cover 50.
    QTest::newRow("screen smaller than the prompt")
        << QRect(0, 0, 300, 200) << QRect(10, 40, 200, 100) << size << QRect(0, 0, 300, 200)
        << QRect(QPoint(0, 110), size);
}

void FindPromptTest::placement()
{
    QFETCH(QRect, window);
    QFETCH(QRect, log);
    QFETCH(QSize, size);
    QFETCH(QRect, available);
    QFETCH(QRect, placed);
    // Called without a prompt object, so the rows may describe screens that the test machine does
    // not have.
    QCOMPARE(FindPrompt::placement(window, log, size, available), placed);
}

void FindPromptTest::aMatchUnderThePromptIsScrolledIntoSight_data()
{
    QTest::addColumn<bool>("atTheTop");
    QTest::newRow("prompt over the top of the log") << true;
    QTest::newRow("prompt over the bottom of the log") << false;
}

void FindPromptTest::aMatchUnderThePromptIsScrolledIntoSight()
{
    QFETCH(bool, atTheTop);
    QWidget window;
    window.setGeometry(100, 100, 500, 400);
    auto *log = new QPlainTextEdit(&window);
    log->setGeometry(window.rect());
    for (int i = 0; i < 300; ++i)
        log->appendPlainText(i == 100 || i == 200 ? u"needle %1"_s.arg(i) : u"line %1"_s.arg(i));
    log->moveCursor(QTextCursor::End);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, 5000));

    FindPrompt prompt(log, &window);
    prompt.openPrompt();
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), &prompt, 5000);
    // Moved over the log's left edge, as a small screen would have it.
    QWidget *viewport = log->viewport();
    const int height = prompt.frameGeometry().height();
    // Matches begin in the first column, so a prompt at the left edge lies over them whenever
    // their line scrolls beneath it.
    prompt.move(viewport->mapToGlobal(QPoint(0, atTheTop ? 0 : viewport->height() - height)));
    // Read once, after the move: the log has to scroll to clear the match while the prompt stays
    // where it is.
    const QRect covered = prompt.frameGeometry();
    const QRect shown(viewport->mapToGlobal(QPoint(0, 0)), viewport->size());
    // The window system may not put the prompt exactly where asked. One of its left corners must
    // lie over the log, or nothing would be covered.
    QVERIFY(shown.contains(covered.topLeft()) || shown.contains(covered.bottomLeft()));

    QTest::keyClicks(prompt.field(), u"needle"_s);
    for (const int line : {101, 201, 101, 201, 101}) {
        QCOMPARE(selection(*log), u"%1:1 needle"_s.arg(line));
        QTextCursor edge = log->textCursor();
        edge.setPosition(edge.selectionStart());
        // The rectangles of the text cursor at the match's two ends are joined into a box around
        // it. They are relative to the viewport, so the box is moved to screen coordinates before
        // it is compared with the prompt's frame.
        QRect match = log->cursorRect(edge).united(log->cursorRect());
        match.moveTopLeft(viewport->mapToGlobal(match.topLeft()));
        QVERIFY2(shown.contains(match) && !match.intersects(covered),
                 qPrintable(u"line %1 at %2,%3, the prompt at %4,%5"_s.arg(line)
                                .arg(match.x())
                                .arg(match.y())
                                .arg(covered.x())
                                .arg(covered.y())));
        // On, and back after going round the end.
        QTest::keyClick(prompt.field(), Qt::Key_F3,
                        line == 201 ? Qt::ShiftModifier : Qt::NoModifier);
    }
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    FindPromptTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_findprompt.moc"
