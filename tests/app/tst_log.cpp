#include "codepage.h"
#include "dialoglog.h"
#include "formfixture.h"
#include "logblocks.h"
#include "longlines.h"
#include "longtext.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QScopeGuard>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// The wrapped lines of the log's blocks from `first` to the last, as laid out
// on the screen; the line count each block had before it was laid out must
// be the one it has after.
QStringList wrappedLines(QPlainTextEdit *log, QTextBlock first)
{
    QStringList lines;
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        const int counted = block.lineCount();
        log->document()->documentLayout()->blockBoundingRect(block); // lays it out
        const QTextLayout *layout = block.layout();
        if (counted != layout->lineCount())
            lines.append(u"<block %1 counted %2 lines, has %3>"_s.arg(block.blockNumber())
                             .arg(counted)
                             .arg(layout->lineCount()));
        for (int i = 0; i < layout->lineCount(); ++i)
            lines.append(
                block.text().mid(layout->lineAt(i).textStart(), layout->lineAt(i).textLength()));
    }
    return lines;
}

// The wrapped lines of one text laid out in one go as the log lays out a block.
// The texts compared with it change script every few dozen letters: Qt
// shapes a longer run of one script in pieces of 4096 characters, without
// kerning across them, and would wrap such a reference differently there.
QStringList referenceLines(QPlainTextEdit *log, const QString &text)
{
    QTextLayout layout(text, log->document()->defaultFont());
    layout.setTextOption(log->document()->defaultTextOption());
    const qreal width = log->viewport()->width() - 2 * log->document()->documentMargin();
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines.append(text.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    return lines;
}

} // namespace

// A window connected to a scripted server as "owl".
struct LogFixture : FormFixture
{
    bool connect()
    {
        if (!connectAs(u"owl"_s))
            return false;
        baseline = lines().size();
        shownBefore = copied();
        firstNewBlock = form->DialogMemo->document()->blockCount();
        return true;
    }

    QStringList newLines() const { return lines().mid(baseline); }

    // The whole log as Ctrl+C copies it.
    QString copied()
    {
        QPlainTextEdit *log = form->DialogMemo;
        log->selectAll();
        QApplication::clipboard()->clear();
        QTest::keyClick(log, Qt::Key_C, Qt::ControlModifier);
        return QApplication::clipboard()->text();
    }

    // What a copy of the whole log holds after the lines shown on connecting.
    QString copiedNewText()
    {
        const QString all = copied();
        if (!all.startsWith(shownBefore + u'\n'))
            return u"<the log's start changed>"_s;
        return all.sliced(shownBefore.size() + 1);
    }

    qsizetype baseline = 0;
    QString shownBefore;
    int firstNewBlock = 0;
};

class LogTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void placeOfALine_data();
    void placeOfALine();
    void furtherLinesAreIndented_data();
    void furtherLinesAreIndented();
    void furtherLineOverTheSocket();

    void longLineShownWholeAndCopiedExactly_data();
    void longLineShownWholeAndCopiedExactly();
    void longLineWrapsAsOneBlockWould_data();
    void longLineWrapsAsOneBlockWould();
    void longLineEndWrapsAsOneBlockWouldWhateverItHolds();
    void longLineGrowingReadByReadIsNotLaidOutAgain();
    void keysAreAnsweredWhileALongLineArrives();
    void partOfALongLineIsCopiedAsItStands();
    void typingIntoALongLineKeepsItsBlocks();

    void linesAreFoundByTheirIds_data();
    void linesAreFoundByTheirIds();
    void showLineScrollsToItsStart();
};

void LogTest::placeOfALine_data()
{
    // Steps: "i:" a line from the server, "c:" more of it, "s:" a status
    // line, "f" a flush (the end of a read), "p" the last line from the server
    // is the one to show later.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("lineStart"); // the text the shown line begins with

    const QString longText =
        CodePage::decode(::longText(3 * LongLines::Threshold, LongText::Words));
    QTest::newRow("the only line") << QStringList{u"i:mention"_s, u"p"_s, u"f"_s} << u"mention"_s;
    QTest::newRow("lines before and after it in the same read")
        << QStringList{u"i:x"_s, u"i:mention"_s, u"p"_s, u"i:y"_s, u"i:z"_s, u"f"_s}
        << u"mention"_s;
    QTest::newRow("after a long line in the same read")
        << QStringList{u"i:"_s + longText, u"i:mention"_s, u"p"_s, u"i:y"_s, u"f"_s}
        << u"mention"_s;
    QTest::newRow("after a line with breaks")
        << QStringList{u"i:a\nb\r\nc"_s, u"i:mention"_s, u"p"_s, u"f"_s} << u"mention"_s;
    QTest::newRow("itself long, asked in the read it began")
        << QStringList{u"i:mention "_s + longText, u"p"_s, u"f"_s, u"c:"_s + longText, u"f"_s}
        << u"mention "_s;
    QTest::newRow("named in a later read, status lines between")
        << QStringList{u"i:x"_s, u"i:men"_s,  u"f"_s, u"s:status"_s,
                       u"f"_s,   u"c:tion"_s, u"p"_s, u"f"_s}
        << u"mention"_s;
    QTest::newRow("asked, then more lines in later reads")
        << QStringList{u"i:mention"_s, u"p"_s,        u"f"_s,   u"i:"_s + longText,
                       u"f"_s,         u"s:status"_s, u"i:y"_s, u"f"_s}
        << u"mention"_s;
}

// Shown by its id, the line a notification was about is where that line
// begins, whatever the log holds before and after it.
void LogTest::placeOfALine()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, lineStart);

    QPlainTextEdit memo;
    memo.resize(385, 217);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    DialogLog log(&memo);
    // Ids as the session hands them out: one apart, a continuation keeping
    // its line's.
    LineId lastId = 0;
    LineId lastIncoming = 0;
    log.appendLine(++lastId, u"status first"_s);
    std::optional<LineId> asked;
    for (const QString &step : std::as_const(steps)) {
        const QString text = step.mid(2);
        if (step.startsWith(u"i:"_s)) {
            lastIncoming = ++lastId;
            log.appendIncomingLine(lastIncoming, text);
        } else if (step.startsWith(u"c:"_s)) {
            log.continueIncomingLine(lastIncoming, text);
        } else if (step.startsWith(u"s:"_s)) {
            log.appendLine(++lastId, text);
        } else if (step == u"f"_s) {
            log.flush();
        } else if (step == u"p"_s) {
            asked = lastIncoming;
        }
    }
    QVERIFY(asked);
    QVERIFY(log.showLine(*asked));
    const QTextCursor cursor = memo.textCursor();
    QCOMPARE(cursor.positionInBlock(), 0);
    QVERIFY2(cursor.block().text().startsWith(lineStart),
             qPrintable(cursor.block().text().left(40)));
    QVERIFY(!LogBlocks::continuesLine(cursor.block()));
    QVERIFY(memo.viewport()->rect().contains(memo.cursorRect().center()));
}

void LogTest::furtherLinesAreIndented_data()
{
    QTest::addColumn<QByteArrayList>("reads");
    QTest::addColumn<QStringList>("lines");

    const QString fox = u"[1:00:00] fox - hi"_s;
    const QString boss = u"    [1:00:01] boss - pay me"_s;
    QTest::newRow("CR LF") << QByteArrayList{"^M[1:00:00] fox - hi\r\n[1:00:01] boss - pay me"}
                           << QStringList{fox, boss};
    QTest::newRow("lone LF") << QByteArrayList{"^M[1:00:00] fox - hi\n[1:00:01] boss - pay me"}
                             << QStringList{fox, boss};
    QTest::newRow("lone CR") << QByteArrayList{"^M[1:00:00] fox - hi\r[1:00:01] boss - pay me"}
                             << QStringList{fox, boss};
    QTest::newRow("CR LF cut between reads")
        << QByteArrayList{"^M[1:00:00] fox - hi\r", "\n[1:00:01] boss - pay me"}
        << QStringList{fox, boss};
    QTest::newRow("CR, then LF alone, then the rest")
        << QByteArrayList{"^M[1:00:00] fox - hi\r", "\n", "[1:00:01] boss - pay me"}
        << QStringList{fox, boss};
    QTest::newRow("break at the start of a read")
        << QByteArrayList{"^M[1:00:00] fox - hi", "\r\n[1:00:01] boss - pay me"}
        << QStringList{fox, boss};
    QTest::newRow("LF at the start of a read after text")
        << QByteArrayList{"^M[1:00:00] fox - hi", "\n[1:00:01] boss - pay me"}
        << QStringList{fox, boss};
    QTest::newRow("break at the end of a read")
        << QByteArrayList{"^M[1:00:00] fox - hi\r\n", "[1:00:01] boss - pay me"}
        << QStringList{fox, boss};
    QTest::newRow("LF CR is two breaks")
        << QByteArrayList{"^M[1:00:00] fox - hi\n\r[1:00:01] boss - pay me"}
        << QStringList{fox, u"    "_s, boss};
    QTest::newRow("CR, CR LF is two breaks")
        << QByteArrayList{"^M[1:00:00] fox - hi\r", "\r\n[1:00:01] boss - pay me"}
        << QStringList{fox, u"    "_s, boss};
    QTest::newRow("every further line")
        << QByteArrayList{"^M[1:00:00] fox - a\r\nb\nc\rd"}
        << QStringList{u"[1:00:00] fox - a"_s, u"    b"_s, u"    c"_s, u"    d"_s};
    QTest::newRow("a line's CR and the next line's LF are two breaks")
        << QByteArrayList{"^M[1:00:00] fox - hi\r", "^M\n[1:00:01] boss - pay me"}
        << QStringList{fox, u"    "_s, QString(), boss};
    QTest::newRow("private line")
        << QByteArrayList{"^Powl;[1:00:00] fox - psst\r\n[1:00:01] boss - pay me"}
        << QStringList{u"[1:00:00] fox тет-а-тет c owl - psst"_s, boss};
    QTest::newRow("break in the sender's name")
        << QByteArrayList{"^Powl;[1:00:00] fox\r\n[1:00:01] boss - pay me"}
        << QStringList{u"[1:00:00] fox"_s, u"    [1:00:01] boss тет-а-тет c owl - pay me"_s};
}

void LogTest::furtherLinesAreIndented()
{
    QFETCH(QByteArrayList, reads);
    QFETCH(QStringList, lines);

    LogFixture f;
    QVERIFY(f.connect());
    for (const QByteArray &read : reads)
        f.form->handleWireText(read);

    QCOMPARE(f.newLines(), lines);
    // A copy keeps the blanks.
    QCOMPARE(f.copiedNewText(), lines.join(u'\n'));
}

void LogTest::furtherLineOverTheSocket()
{
    LogFixture f;
    QVERIFY(f.connect());
    f.peer.send("^M[1:00:00] fox - hi\r\n[1:00:01] boss - pay me^M[1:00:02] owl - marker");
    QVERIFY(f.waitForLine(u"[1:00:02] owl - marker"_s));
    QCOMPARE(f.newLines(), (QStringList{u"[1:00:00] fox - hi"_s, u"    [1:00:01] boss - pay me"_s,
                                        u"[1:00:02] owl - marker"_s}));
    // A status line is not received text: its break stays as it is.
    f.form->appendDialogLine(u"one\r\ntwo"_s);
    QCOMPARE(f.newLines().mid(3), (QStringList{u"one"_s, u"two"_s}));
}

void LogTest::longLineShownWholeAndCopiedExactly_data()
{
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("256 KiB without a blank") << longText(256 * 1024);
    QTest::newRow("256 KiB of words") << longText(256 * 1024, LongText::Words);
    QTest::newRow("1 MiB without a blank") << longText(1024 * 1024);
    QTest::newRow("1 MiB costly to lay out") << longText(1024 * 1024, LongText::Costly);
    // A no-break space stays one in a copy, and a break inside still starts
    // an indented line.
    QTest::newRow("no-break spaces and a break")
        << longText(100 * 1000) + "\xA0\xA0x\r\ny" + longText(100 * 1000, LongText::Words);
}

void LogTest::longLineShownWholeAndCopiedExactly()
{
    QFETCH(QByteArray, text);

    LogFixture f;
    QVERIFY(f.connect());
    // Far more than one read takes: the reads cut it anywhere.
    f.peer.send("^M[1:00:00] fox - " + text + "^M[1:00:01] owl - marker");
    QVERIFY(f.waitForLine(u"[1:00:01] owl - marker"_s, 60000));

    QString expected = u"[1:00:00] fox - "_s + CodePage::decode(text);
    expected.replace(u"\r\n"_s, u"\n    "_s);
    QCOMPARE(f.copiedNewText(), expected + u"\n[1:00:01] owl - marker"_s);
    // No block is long enough for its layout to take long.
    QTextDocument *document = f.form->DialogMemo->document();
    for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next())
        QVERIFY2(block.length() <= 2 * LongLines::Threshold,
                 qPrintable(QString::number(block.length())));
}

void LogTest::longLineWrapsAsOneBlockWould_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArrayList>("reads"); // the text cut into reads

    const QByteArray letters = longText(30 * 1000);
    const QByteArray words = longText(30 * 1000, LongText::Words);
    // Pairs of letters that a font narrows by kerning, one after the other.
    QByteArray kerned;
    while (kerned.size() < 30 * 1000)
        kerned += "\xC3.\xC3,AVAWATAYLTLYPAFAToTaVaWaYo\xC3\xE0\xD2\xEE\xC3\xEE.";
    QTest::newRow("letters in one read") << letters << QByteArrayList{letters};
    QTest::newRow("words in one read") << words << QByteArrayList{words};
    QTest::newRow("kerned letters") << kerned << QByteArrayList{kerned};
    QByteArrayList pieces;
    for (qsizetype at = 0; at < letters.size(); at += 997)
        pieces.append(letters.mid(at, 997));
    QTest::newRow("letters in reads of 997") << letters << pieces;
    QTest::newRow("words in two reads")
        << words << QByteArrayList{words.first(3000), words.sliced(3000)};
}

void LogTest::longLineWrapsAsOneBlockWould()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArrayList, reads);

    // Every cut is checked here, so laying out must not run out of time
    // under a sanitizer or on a busy machine.
    LongLines::setLayoutBudget(std::chrono::hours(1));
    const auto restoreBudget = qScopeGuard(
        [] { LongLines::setLayoutBudget(std::chrono::milliseconds(LongLines::LayoutBudgetMs)); });
    LogFixture f;
    QVERIFY(f.connect());
    f.form->handleWireText("^M[1:00:00] fox - " + reads.constFirst());
    for (const QByteArray &read : reads.sliced(1))
        f.form->handleWireText(read);

    QPlainTextEdit *log = f.form->DialogMemo;
    const QTextBlock first = log->document()->findBlockByNumber(f.firstNewBlock);
    QVERIFY(log->document()->blockCount() > f.firstNewBlock + 1); // kept in several blocks
    const QString line = u"[1:00:00] fox - "_s + CodePage::decode(text);
    QCOMPARE(wrappedLines(log, first), referenceLines(log, line));
    QCOMPARE(f.copiedNewText(), line);
}

void LogTest::longLineEndWrapsAsOneBlockWouldWhateverItHolds()
{
    // Too costly to lay out in one read: the middle may be cut anywhere, but
    // the end that shows still wraps as one block would, from the start of
    // the block that holds the last ExactEnd characters.
    LogFixture f;
    QVERIFY(f.connect());
    const QByteArray text = longText(512 * 1024, LongText::Costly);
    f.form->handleWireText("^M[1:00:00] fox - " + text);

    QPlainTextEdit *log = f.form->DialogMemo;
    const QString line = u"[1:00:00] fox - "_s + CodePage::decode(text);
    QCOMPARE(f.copiedNewText(), line);
    const int end = log->document()->characterCount() - 1;
    const QTextBlock last = log->document()->findBlock(end - int(LongLines::ExactEnd));
    QVERIFY(LogBlocks::continuesLine(last));
    QString shown;
    for (QTextBlock block = last; block.isValid(); block = block.next())
        shown += block.text();
    QVERIFY(line.endsWith(shown));
    QCOMPARE(wrappedLines(log, last), referenceLines(log, shown));
}

void LogTest::longLineGrowingReadByReadIsNotLaidOutAgain()
{
    LogFixture f;
    QVERIFY(f.connect());
    QTextDocument *document = f.form->DialogMemo->document();
    // What the log lays out again after a read is the block that changed:
    // its size must not grow with the line.
    qsizetype largestChanged = 0;
    QObject::connect(document, &QTextDocument::contentsChange, document,
                     [&](int from, int, int added) {
                         const QTextBlock last = document->findBlock(from + added);
                         largestChanged = qMax<qsizetype>(largestChanged, last.length());
                     });
    const QByteArray piece = longText(1500);
    f.form->handleWireText("^M[1:00:00] fox - " + piece);
    for (int i = 0; i < 200; ++i)
        f.form->handleWireText(piece);
    QVERIFY2(largestChanged <= LongLines::Threshold + piece.size(),
             qPrintable(QString::number(largestChanged)));
    QCOMPARE(f.copiedNewText(), u"[1:00:00] fox - "_s + CodePage::decode(piece).repeated(201));
}

void LogTest::keysAreAnsweredWhileALongLineArrives()
{
    LogFixture f;
    QVERIFY(f.connect());
    QTextDocument *document = f.form->DialogMemo->document();
    QLineEdit *message = f.form->MessEdit;
    // As soon as the first read of the line shows, a key is pressed in the
    // message line; it must be answered before the line has all arrived.
    bool pressed = false;
    QObject::connect(document, &QTextDocument::contentsChange, document, [&] {
        if (pressed)
            return;
        pressed = true;
        QCoreApplication::postEvent(
            message, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, u"a"_s));
    });
    int shownWhenAnswered = -1;
    QObject::connect(message, &QLineEdit::textChanged, message,
                     [&] { shownWhenAnswered = document->characterCount(); });

    const QByteArray text = longText(4 * 1024 * 1024);
    f.peer.send("^M[1:00:00] fox - " + text + "^M[1:00:01] owl - marker");
    QVERIFY(f.waitForLine(u"[1:00:01] owl - marker"_s, 60000));
    QCOMPARE(message->text(), u"a"_s);
    QVERIFY(shownWhenAnswered > 0);
    QVERIFY2(shownWhenAnswered < text.size(), qPrintable(QString::number(shownWhenAnswered)));
}

void LogTest::partOfALongLineIsCopiedAsItStands()
{
    LogFixture f;
    QVERIFY(f.connect());
    const QByteArray text = longText(20000);
    f.form->handleWireText("^M[1:00:00] fox - " + text + "^M[1:00:01] owl - next");
    const QString line = u"[1:00:00] fox - "_s + CodePage::decode(text);

    // From inside the line's second block to inside the next line.
    QPlainTextEdit *log = f.form->DialogMemo;
    const QTextBlock second = log->document()->findBlockByNumber(f.firstNewBlock + 1);
    QVERIFY(LogBlocks::continuesLine(second));
    const int lineStart = log->document()->findBlockByNumber(f.firstNewBlock).position();
    QTextCursor selection(second);
    selection.setPosition(second.position() + 5);
    const int last = log->document()->lastBlock().position();
    selection.setPosition(last + 4, QTextCursor::KeepAnchor);
    log->setTextCursor(selection);
    // Less the one block break before it.
    const QString expected = line.sliced(second.position() + 5 - lineStart - 1) + u"\n[1:0"_s;

    QTest::keyClick(log, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), expected);
    QCOMPARE(QApplication::clipboard()->mimeData()->formats(), QStringList{u"text/plain"_s});
    // The context menu's copy gives the same.
    QApplication::clipboard()->clear();
    const std::unique_ptr<QMenu> menu(log->createStandardContextMenu());
    QAction *copy = menu->findChild<QAction *>(u"edit-copy"_s);
    QVERIFY(copy);
    copy->trigger();
    QCOMPARE(QApplication::clipboard()->text(), expected);
}

void LogTest::typingIntoALongLineKeepsItsBlocks()
{
    LogFixture f;
    QVERIFY(f.connect());
    const QByteArray text = longText(20000);
    f.form->handleWireText("^M[1:00:00] fox - " + text);
    QPlainTextEdit *log = f.form->DialogMemo;
    const QTextBlock second = log->document()->findBlockByNumber(f.firstNewBlock + 1);

    // Enter inside a block of the line breaks the line there; the text after
    // the break is a line of its own.
    QTextCursor cursor(second);
    cursor.setPosition(second.position() + 10);
    log->setTextCursor(cursor);
    log->setFocus();
    QTest::keyClicks(log, u"<typed>"_s);
    QTest::keyClick(log, Qt::Key_Return);
    const QString line = u"[1:00:00] fox - "_s + CodePage::decode(text);
    const qsizetype at =
        second.position() + 10 - log->document()->findBlockByNumber(f.firstNewBlock).position() - 1;
    QCOMPARE(f.copiedNewText(), line.first(at) + u"<typed>\n"_s + line.sliced(at));
}

// Steps: a wire read, or "<status> text" for a line of the window's own. The
// log's lines, numbered as they arrived, and how the block each one begins in
// begins: further lines, lines cut into blocks and a line continued after
// status lines all move the lines after them down.
void LogTest::linesAreFoundByTheirIds_data()
{
    QTest::addColumn<QByteArrayList>("steps");
    QTest::addColumn<QStringList>("starts");

    const QByteArray status = "<status> ";
    const QByteArray text = longText(3 * LongLines::Threshold, LongText::Words);
    QTest::newRow("lines and status lines")
        << QByteArrayList{"^M[1] a - one^M[2] b - two", status + "status", "^M[3] c - three"}
        << QStringList{u"[1] a - one"_s, u"[2] b - two"_s, u"status"_s, u"[3] c - three"_s};
    QTest::newRow("further lines")
        << QByteArrayList{"^M[1] a - x\r\ny\nz^M[2] b - w", status + "s\nt", "^M[3] c - v"}
        << QStringList{u"[1] a - x"_s, u"[2] b - w"_s, u"s"_s, u"[3] c - v"_s};
    QTest::newRow("continued after status lines")
        << QByteArrayList{"^M[1] a - x", status + "s", status + "t", "\r\nmore\nstill",
                          "^M[2] b - y"}
        << QStringList{u"[1] a - x"_s, u"s"_s, u"t"_s, u"[2] b - y"_s};
    QTest::newRow("a long line cut into blocks")
        << QByteArrayList{"^M[1] a - " + text + "^M[2] b - y", status + "s"}
        << QStringList{u"[1] a - "_s, u"[2] b - y"_s, u"s"_s};
    QTest::newRow("a line growing long read by read")
        << QByteArrayList{"^M[1] a - " + text.left(LongLines::Threshold - 100),
                          text.mid(LongLines::Threshold - 100), "^M[2] b - y"}
        << QStringList{u"[1] a - "_s, u"[2] b - y"_s};
    QTest::newRow("a long line continued after a status line")
        << QByteArrayList{"^M[1] a - x", status + "s", text, "^M[2] b - y"}
        << QStringList{u"[1] a - x"_s, u"s"_s, u"[2] b - y"_s};
    QTest::newRow("an empty first line") << QByteArrayList{status, status + "s", "^M[1] a - x"}
                                         << QStringList{QString(), u"s"_s, u"[1] a - x"_s};
}

void LogTest::linesAreFoundByTheirIds()
{
    QFETCH(QByteArrayList, steps);
    QFETCH(QStringList, starts);

    FormFixture f;
    for (const QByteArray &step : std::as_const(steps)) {
        if (step.startsWith("<status> "))
            f.form->appendDialogLine(QString::fromUtf8(step.mid(9)));
        else
            f.form->handleWireText(step);
    }
    QTextDocument *document = f.form->DialogMemo->document();
    QStringList found;
    for (qsizetype id = 1; id <= starts.size() + 1; ++id) {
        const int block = f.form->dialogLog()->firstBlock(LineId(id));
        found.append(block < 0 ? u"<none>"_s
                               : document->findBlockByNumber(block).text().left(
                                     starts.value(id - 1, u"<none>"_s).size()));
    }
    QCOMPARE(found, starts + QStringList{u"<none>"_s});
}

// Put in view with the text cursor at its start, from the end of a log that
// has scrolled it away.
void LogTest::showLineScrollsToItsStart()
{
    FormFixture f;
    QByteArray lines;
    for (int i = 0; i < 200; ++i)
        lines += "^M[1] fox - line " + QByteArray::number(i);
    f.form->handleWireText(lines);
    QPlainTextEdit *log = f.form->DialogMemo;
    const QTextBlock line = log->document()->findBlockByNumber(f.form->dialogLog()->firstBlock(6));
    QCOMPARE(line.text(), u"[1] fox - line 5"_s);
    QVERIFY(log->cursorRect(QTextCursor(line)).bottom() < 0);

    QVERIFY(f.form->dialogLog()->showLine(6));
    QCOMPARE(log->textCursor().position(), line.position());
    const QRect shown = log->cursorRect(QTextCursor(line));
    QVERIFY(shown.top() >= 0 && shown.bottom() <= log->viewport()->height());
    QVERIFY(!f.form->dialogLog()->showLine(1000));
    QCOMPARE(log->textCursor().position(), line.position());
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"Quelmir"_s);
    LogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_log.moc"
