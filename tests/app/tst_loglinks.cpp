/*
 * Drives a real log window through Qt Test and checks how addresses in its text are drawn, clicked
 * and explained in tooltips. Before each test run, including each data row, a fresh form is shown,
 * its link opener is replaced by a recorder, and three known lines are appended as blocks 0 to 2.
 * Tests then find a character's place on screen, send mouse or help events to the log's viewport,
 * and compare the recorded URLs, the tooltip or the log's text. Drawing is judged from the layout
 * formats left by painting, so the window has to be visible first.
 */
#include "loglinks.h"
#include "quelmirform.h"
#include "recordingboxes.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QHelpEvent>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QToolTip>

using namespace Qt::StringLiterals;

// Web addresses in the window's log: drawn as links, shown and opened.
class LogLinksTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void addressesAreDrawnAsLinks();
    void ctrlClick_data();
    void ctrlClick();
    void tooltipShowsTheAddress();
    void anAddressNotHandedOverIsToldInTheLog_data();
    void anAddressNotHandedOverIsToldInTheLog();
    void addressCompletedByTheNextRead();
    void onlyTheLineWithAnAddressIsDrawn();
    void editingAnAddressAwayClearsIt();
    void addressAcrossTheBlocksOfALongLine();

private:
    // The middle of the character at `offset` in the log's line `line`, in the
    // log's viewport.
    QPoint pointAt(int line, int offset) const;
    // Texts drawn as links in block `line`, in layout order; the call moves the log's cursor and
    // scrolls to that block.
    QStringList drawnLinks(int line) const;

    TQuelmirForm *form = nullptr;
    // Lives as long as the test object, so the pointer given to each form stays valid until that
    // form is deleted.
    RecordingBoxes boxes;
    // Found among the log's children and owned there, so it dies with `form` and is looked up
    // again in init().
    LogLinks *links = nullptr;
    // URLs the opener was called with, in order.
    QList<QUrl> opened;
    // What the opener answers; it is read at the moment of the click, so a test can change it
    // after init().
    bool handedOver = true;
};

void LogLinksTest::init()
{
    form = new TQuelmirForm;
    form->setMessageBoxes(&boxes);
    form->show();
    // Painting needs a visible window: repaint() does nothing on a hidden widget.
    QVERIFY(QTest::qWaitForWindowActive(form, 5000));
    links = form->DialogMemo->findChild<LogLinks *>();
    QVERIFY(links);
    opened.clear();
    handedOver = true;
    // Stands in for the real opening, so a click is recorded here and starts no browser.
    links->setOpener([this](const QUrl &url) {
        opened.append(url);
        return handedOver;
    });
    form->appendDialogLine(u"[12:00:00] fox - see https://example.org/a?b=1 and http://q.ru."_s);
    form->appendDialogLine(u"[12:00:01] eve - <a href=\"file:///etc/passwd\">x</a> ftp://f.ru"_s);
    form->appendDialogLine(u"[12:00:02] owl - no links here"_s);
}

void LogLinksTest::cleanup()
{
    delete form;
    form = nullptr;
}

// Averages the cursor rectangles before and after the character. Both have to lie on the same
// visual row, and the block has to be scrolled into view for the point to be of use in a click.
QPoint LogLinksTest::pointAt(int line, int offset) const
{
    QPlainTextEdit *log = form->DialogMemo;
    QTextCursor cursor(log->document()->findBlockByNumber(line));
    cursor.setPosition(cursor.block().position() + offset);
    const QRect left = log->cursorRect(cursor);
    cursor.movePosition(QTextCursor::NextCharacter);
    const QRect right = log->cursorRect(cursor);
    return {(left.center().x() + right.center().x()) / 2, left.center().y()};
}

QStringList LogLinksTest::drawnLinks(int line) const
{
    QPlainTextEdit *log = form->DialogMemo;
    const QTextBlock block = log->document()->findBlockByNumber(line);
    // A line's links are drawn when it is painted: shown, then painted now.
    log->setTextCursor(QTextCursor(block));
    log->ensureCursorVisible();
    log->viewport()->repaint();
    const QColor link = log->palette().color(QPalette::Link);
    QStringList drawn;
    // These are the layout's extra formats, kept apart from the document's own character formats.
    // Requiring both the underline and the palette's link colour passes over a range that has just
    // one of them.
    for (const QTextLayout::FormatRange &range : block.layout()->formats()) {
        if (range.format.fontUnderline() && range.format.foreground().color() == link)
            drawn.append(block.text().mid(range.start, range.length));
    }
    return drawn;
}

void LogLinksTest::addressesAreDrawnAsLinks()
{
    // The full stop that ends the line is not part of the second address.
    QCOMPARE(drawnLinks(0), (QStringList{u"https://example.org/a?b=1"_s, u"http://q.ru"_s}));
    QCOMPARE(drawnLinks(1), QStringList());
    QCOMPARE(drawnLinks(2), QStringList());

    // The log stays plain text: no anchor, no format in the document itself.
    QPlainTextEdit *log = form->DialogMemo;
    QCOMPARE(log->toPlainText(),
             u"[12:00:00] fox - see https://example.org/a?b=1 and http://q.ru.\n"
             "[12:00:01] eve - <a href=\"file:///etc/passwd\">x</a> ftp://f.ru\n"
             "[12:00:02] owl - no links here"_s);
    QTextCursor cursor(log->document()->findBlockByNumber(0));
    // Offset 30 lies inside the first address, which covers 21 to 45. charFormat() describes the
    // character before the cursor, here 29, which is still inside.
    cursor.setPosition(cursor.block().position() + 30);
    QVERIFY(!cursor.charFormat().isAnchor());
    QVERIFY(!cursor.charFormat().fontUnderline());

    // And it shows on the screen: the link colour appears under the address.
    const QImage image = log->viewport()->grab().toImage();
    const QPoint middle = pointAt(0, 30);
    const QColor link = log->palette().color(QPalette::Link);
    bool linkPixel = false;
    // Scans 17 pixels down the middle of character 30 and stops at the first exact match; blended
    // glyph edges would not compare equal.
    for (int y = middle.y() - 8; y <= middle.y() + 8 && !linkPixel; ++y)
        linkPixel = QColor(image.pixel(middle.x(), y)) == link;
    QVERIFY(linkPixel);
}

void LogLinksTest::ctrlClick_data()
{
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("offset");
    QTest::addColumn<bool>("ctrl");
    QTest::addColumn<QString>("opens");

    // Offsets count from the start of the block: the first address takes 21 to 45, the second 51
    // to 61, so 20 and 62 are the nearest misses on either side.
    QTest::newRow("middle of an address") << 0 << 30 << true << u"https://example.org/a?b=1"_s;
    QTest::newRow("first character") << 0 << 21 << true << u"https://example.org/a?b=1"_s;
    QTest::newRow("last character") << 0 << 45 << true << u"https://example.org/a?b=1"_s;
    QTest::newRow("second address") << 0 << 55 << true << u"http://q.ru"_s;
    QTest::newRow("the full stop after it") << 0 << 62 << true << QString();
    QTest::newRow("blank before it") << 0 << 20 << true << QString();
    QTest::newRow("without Ctrl") << 0 << 30 << false << QString();
    QTest::newRow("a link in markup") << 1 << 30 << true << QString();
    QTest::newRow("another scheme") << 1 << 55 << true << QString();
    QTest::newRow("plain words") << 2 << 20 << true << QString();
}

void LogLinksTest::ctrlClick()
{
    QFETCH(int, line);
    QFETCH(int, offset);
    QFETCH(bool, ctrl);
    QFETCH(QString, opens);
    QWidget *viewport = form->DialogMemo->viewport();
    const QPoint point = pointAt(line, offset);
    QTest::mouseClick(viewport, Qt::LeftButton, ctrl ? Qt::ControlModifier : Qt::NoModifier, point);
    QCOMPARE(opened, opens.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(opens)});
    // Two line breaks mean still three lines: the click added no status line.
    QCOMPARE(form->DialogMemo->toPlainText().count(u'\n'), 2);
}

void LogLinksTest::tooltipShowsTheAddress()
{
    QWidget *viewport = form->DialogMemo->viewport();
    const QPoint over = pointAt(0, 30);
    // Sent directly to the viewport, so there is no hover delay to wait for; the event carries the
    // same point in local and global coordinates.
    QHelpEvent help(QEvent::ToolTip, over, viewport->mapToGlobal(over));
    QApplication::sendEvent(viewport, &help);
    // How to open it, too: a plain click only selects.
    QTRY_COMPARE_WITH_TIMEOUT(
        QToolTip::text(), u"https://example.org/a?b=1\nCtrl+щелчок — открыть в браузере"_s, 5000);

    const QPoint away = pointAt(2, 20);
    QHelpEvent elsewhere(QEvent::ToolTip, away, viewport->mapToGlobal(away));
    QApplication::sendEvent(viewport, &elsewhere);
    // Polled because a tooltip may take a moment to disappear after it is told to hide.
    QTRY_VERIFY_WITH_TIMEOUT(!QToolTip::isVisible(), 5000);
}

void LogLinksTest::anAddressNotHandedOverIsToldInTheLog_data()
{
    QTest::addColumn<bool>("handedOver");
    QTest::addColumn<QString>("told");

    QTest::newRow("handed to a browser") << true << QString();
    QTest::newRow("no browser to hand it to")
        << false << u"Не удалось передать адрес браузеру: https://example.org/a?b=1"_s;
}

void LogLinksTest::anAddressNotHandedOverIsToldInTheLog()
{
    QFETCH(bool, handedOver);
    QFETCH(QString, told);
    // The fetched local hides the member of the same name, hence `this->`; it has to be set before
    // the click, when the opener returns it.
    this->handedOver = handedOver;
    QTest::mouseClick(form->DialogMemo->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      pointAt(0, 30));
    QCOMPARE(opened, QList<QUrl>{QUrl(u"https://example.org/a?b=1"_s)});
    // A status line of its own after the rest, or nothing.
    const QTextDocument *document = form->DialogMemo->document();
    // Three lines from init(), plus one for the status when the opener returns false.
    QCOMPARE(document->blockCount(), told.isEmpty() ? 3 : 4);
    QCOMPARE(document->lastBlock().text(),
             told.isEmpty() ? u"[12:00:02] owl - no links here"_s : told);
}

void LogLinksTest::addressCompletedByTheNextRead()
{
    // The reader turns "^M" into a line of its own; the second read goes on
    // with the same line.
    form->handleWireText("^M[12:00:03] fox - look at http:");
    // This check also paints the line while it has no address, so the later one shows that an
    // earlier result is not kept once the text grows.
    QCOMPARE(drawnLinks(3), QStringList());
    // The read goes on to a line of its own as well.
    form->handleWireText("//example.net/x now^M[12:00:04] owl - and?");
    // Three lines from init(), the line completed by two reads, and the one begun by the second
    // "^M".
    QCOMPARE(form->DialogMemo->document()->blockCount(), 5);
    QCOMPARE(drawnLinks(3), QStringList{u"http://example.net/x"_s});
    QCOMPARE(drawnLinks(4), QStringList());
}

void LogLinksTest::onlyTheLineWithAnAddressIsDrawn()
{
    QByteArray wire;
    for (int i = 0; i < 500; ++i) {
        wire += "^M[12:00:04] bee - line " + QByteArray::number(i);
        if (i == 250)
            wire += " at https://example.com/250";
    }
    form->handleWireText(wire);
    QCOMPARE(form->DialogMemo->document()->blockCount(), 503);
    for (int i = 3; i < 503; ++i) {
        // The wire's lines follow the three from init(), so number 250 is block 253.
        QCOMPARE(drawnLinks(i),
                 i == 253 ? QStringList{u"https://example.com/250"_s} : QStringList());
    }
}

void LogLinksTest::editingAnAddressAwayClearsIt()
{
    // The log can be typed in; a line whose address is broken is drawn plain.
    QTextCursor cursor(form->DialogMemo->document()->findBlockByNumber(0));
    const int block = cursor.block().position();
    // "https" takes 21 to 25, so the selection from 26 to 29 removes three characters and leaves
    // "httpsexample.org".
    cursor.setPosition(block + 26); // the "://" of the first address
    cursor.setPosition(block + 29, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    QCOMPARE(drawnLinks(0), QStringList{u"http://q.ru"_s});
    cursor.movePosition(QTextCursor::EndOfBlock);
    // The last eight characters are "://q.ru.", which leaves a bare "http".
    cursor.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor, 8);
    cursor.removeSelectedText();
    QCOMPARE(form->DialogMemo->document()->findBlockByNumber(0).text(),
             u"[12:00:00] fox - see httpsexample.org/a?b=1 and http"_s);
    QCOMPARE(drawnLinks(0), QStringList());
}

void LogLinksTest::addressAcrossTheBlocksOfALongLine()
{
    // A line long enough to be kept in several blocks, with an address that
    // spans some of them.
    const QString address = u"https://example.org/"_s + QString(5000, u'p');
    form->handleWireText("^M[12:00:05] fox - " + QByteArray(3000, 'x') + ' ' + address.toLatin1() +
                         " end");
    const QTextDocument *document = form->DialogMemo->document();
    // With three blocks from init(), more than five means the long line takes at least three.
    QVERIFY(document->blockCount() > 5);
    QStringList parts;
    int last = -1; // the last block that shows a part
    for (int block = 3; block < document->blockCount(); ++block) {
        const QStringList drawn = drawnLinks(block);
        // The line holds a single address, so a block can show at most one stretch of it.
        QVERIFY(drawn.size() <= 1);
        parts += drawn;
        if (!drawn.isEmpty())
            last = block;
    }
    QVERIFY(parts.size() > 1);
    // Joined in block order, the parts give all 5020 characters, with no gap or overlap at the
    // block borders.
    QCOMPARE(parts.join(QString()), address);

    // Its part in a later block opens the whole address and shows it.
    const QPoint point = pointAt(last, 2);
    QTest::mouseClick(form->DialogMemo->viewport(), Qt::LeftButton, Qt::ControlModifier, point);
    QCOMPARE(opened, QList<QUrl>{QUrl(address)});
    QWidget *viewport = form->DialogMemo->viewport();
    QHelpEvent help(QEvent::ToolTip, point, viewport->mapToGlobal(point));
    QApplication::sendEvent(viewport, &help);
    QTRY_COMPARE_WITH_TIMEOUT(QToolTip::text(), address + u"\nCtrl+щелчок — открыть в браузере"_s,
                              5000);
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    LogLinksTest test;
    // The number of failed tests becomes the exit code, so zero means success.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_loglinks.moc"
