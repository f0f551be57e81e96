/*
 * Drives the chat window against a scripted server on a real socket and checks both directions:
 * what wire text does to the log, the user list and the replies, and which bytes typed lines turn
 * into. ChatFixture connects with a fixed clock and remembers how long the log was, so tests see
 * just the lines that came later. Sent bytes are read through receivedSoFar(), which pushes a
 * marker through the same socket and returns what came before it. Other tests cover limits and
 * failures: a server that does not read, cut reads, resets and characters that the code page
 * lacks.
 */
#include "codepage.h"
#include "entersequences.h"
#include "formfixture.h"
#include "socketcodes.h"
#include "wireprotocol.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QKeyEvent>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

using namespace Qt::StringLiterals;

namespace {

// Russian regional settings: 24-hour clock, no leading zero, ":".
TimeFormat russianTime()
{
    TimeFormat format;
    // The remaining fields, the separator among them, keep their defaults; with the fixture's
    // clock this gives 14:05:07.
    format.twelveHourClock = false;
    return format;
}

QStringList items(QListWidget *list)
{
    QStringList names;
    for (int i = 0; i < list->count(); ++i)
        names.append(list->item(i)->text());
    return names;
}

} // namespace

// A window connected to a scripted server as `nick`, its clock standing at
// 14:05:07.
struct ChatFixture : FormFixture
{
    bool connect(const QString &nick)
    {
        form->setClock([] { return QTime(14, 5, 7); });
        form->setTimeFormat(russianTime());
        if (!connectAs(nick))
            return false;
        // Taken after connecting, so the status lines that connecting writes stay out of
        // newLines(). Without a connection it remains 0 and tests look at lines() instead.
        baseline = lines().size();
        return true;
    }

    QStringList newLines() const { return lines().mid(baseline); }

    // Everything the client sent before this call has reached the server
    // once the marker has.
    QByteArray receivedSoFar()
    {
        // Static, so that no marker is used twice in one run of the program.
        static int markers = 0;
        const QByteArray marker = "#marker" + QByteArray::number(++markers);
        form->ClientSocket1->sendText(marker);
        // The text returned on a timeout matches no expected wire text, so the caller's comparison
        // fails and shows why.
        if (!peer.waitForReceived(marker))
            return "<timeout>";
        QByteArray all = peer.received();
        all.chop(marker.size());
        // What earlier calls returned, with their markers, is skipped. If "^Nfox#marker1" came
        // first, that call returns "^Nfox" and sets consumed to 13; the next one starts at byte
        // 13.
        const QByteArray fresh = all.mid(consumed);
        consumed = peer.received().size();
        return fresh;
    }

    qsizetype baseline = 0;
    // Only receivedSoFar() moves this on. Bytes that a test has merely waited for with
    // waitForReceived() are still returned by the next call.
    qsizetype consumed = 0;
};

class ChatTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void incoming_data();
    void incoming();
    void incomingOverTheSocket();
    void nickRequestAnsweredEveryTime();
    void sending_data();
    void sending();
    void nickChangedAfterConnecting();
    void localeChangeReadsTheTimeFormatAgain();
    void enterKeys_data();
    void enterKeys();
    void heldEnterSendsOnce();
    void enterEventSequences_data();
    void enterEventSequences();
    void pastedLongLineGoesOutWhole();
    void sendBeyondOutputLimitIsRefused();
    void nickRequestsWhileServerDoesNotRead();
    void incomingOverSeveralReads();
    void keptBackTextShownWhenServerCloses();
    void floodIsShownWhole();
    void readGoesIntoTheLogInOneEdit();
    void privateWithoutAddressee_data();
    void privateWithoutAddressee();
    void sendingWhileNotConnected();
    void sendFailsAfterReset();
    void unsendableCharactersKeepTheLineBack_data();
    void unsendableCharactersKeepTheLineBack();
    void removingThemLetsTheLineGo();
};

void ChatTest::incoming_data()
{
    QTest::addColumn<QString>("nick");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("users"); // {"<unchanged>"} when the list must stay
    QTest::addColumn<QByteArray>("sent");

    // What each kind of effect does to the window; what a wire text means is
    // tst_incoming's to say.
    const QStringList unchanged{u"<unchanged>"_s};
    // Tags and entities have to appear letter for letter, so the log must not take the line as
    // rich text.
    QTest::newRow("line: decoded, plain text")
        << u"fox"_s << CodePage::encode(u"^M[14:05:07] лис - <b>Привет</b> &amp;"_s)
        << QStringList{u"[14:05:07] лис - <b>Привет</b> &amp;"_s} << unchanged << QByteArray();
    // Each ";" ends a name, so the second of the two at the end closes an empty third name, which
    // is listed too.
    QTest::newRow("users: decoded, selection gone")
        << u"fox"_s << CodePage::encode(u"^Ufox;Сова;;"_s) << QStringList{}
        << QStringList{u"fox"_s, u"Сова"_s, QString()} << QByteArray();
    QTest::newRow("send: the nickname encoded") << u"Лис"_s << QByteArray("^N") << QStringList{}
                                                << unchanged << ("^N" + CodePage::encode(u"Лис"_s));
    // The nickname goes out, and private lines are told apart, in the plain
    // form the others see.
    QTest::newRow("nick in its plain form")
        << u"René"_s << QByteArray("^N") << QStringList{} << unchanged << QByteArray("^NRene");
    // The server knows the user as "Zoe", so the nickname typed as "Zoë" has to be reduced to the
    // same form before the two are compared.
    QTest::newRow("private to the plain nick")
        << u"Zoë"_s << QByteArray("^PZoe;[14:05:07] fox - hello")
        << QStringList{u"[14:05:07] fox тет-а-тет c Zoe - hello"_s} << unchanged << QByteArray();
    QTest::newRow("private from the plain nick")
        << u"Zoë"_s << QByteArray("^Powl;[14:05:07] Zoe - hello")
        << QStringList{u"[14:05:07] Zoe тет-а-тет c owl - hello"_s} << unchanged << QByteArray();
}

void ChatTest::incoming()
{
    QFETCH(QString, nick);
    QFETCH(QByteArray, wire);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, users);
    QFETCH(QByteArray, sent);

    ChatFixture f;
    QVERIFY(f.connect(nick));
    // An old list with a selected entry lets the test tell a list left alone from one rebuilt, and
    // shows that rebuilding drops the selection.
    f.form->setUsers({"old1", "old2"});
    f.form->UsersListBox->item(1)->setSelected(true);

    // Called directly, without the socket: the effects on the window are there when it returns and
    // need no waiting.
    f.form->handleWireText(wire);

    QCOMPARE(f.newLines(), lines);
    if (users == QStringList{u"<unchanged>"_s}) {
        QCOMPARE(items(f.form->UsersListBox), (QStringList{u"old1"_s, u"old2"_s}));
    } else {
        QCOMPARE(items(f.form->UsersListBox), users);
        QCOMPARE(f.form->selectedUserIndex(), -1);
    }
    QCOMPARE(f.receivedSoFar(), sent);
    QVERIFY(f.boxes.errors.isEmpty());
}

void ChatTest::incomingOverTheSocket()
{
    ChatFixture f;
    QVERIFY(f.connect(u"owl"_s));

    f.peer.send("^Ufox;" + CodePage::encode(u"Сова"_s) + ";owl;");
    QTRY_COMPARE_WITH_TIMEOUT(items(f.form->UsersListBox),
                              (QStringList{u"fox"_s, u"Сова"_s, u"owl"_s}), 5000);

    // 0x98 is the one byte that code page 1251 leaves unassigned; it shows as U+FFFD and the rest
    // of the line is kept.
    f.peer.send("^M[14:05:07] fox - " + CodePage::encode(u"всем привет \x98"_s));
    QVERIFY(f.waitForLineCount(f.baseline + 1));
    f.peer.send("^Powl;[14:05:07] fox - " + CodePage::encode(u"тсс"_s));
    QVERIFY(f.waitForLineCount(f.baseline + 2));
    QCOMPARE(f.newLines(), (QStringList{u"[14:05:07] fox - всем привет \uFFFD"_s,
                                        u"[14:05:07] fox тет-а-тет c owl - тсс"_s}));
}

void ChatTest::nickRequestAnsweredEveryTime()
{
    ChatFixture f;
    QVERIFY(f.connect(u"fox"_s));
    f.peer.send("^N");
    QVERIFY(f.peer.waitForReceived("^Nfox"));
    f.peer.send("^N");
    // The peer's buffer keeps everything it received, so two answers in a row prove that the
    // second request was answered as well.
    QVERIFY(f.peer.waitForReceived("^Nfox^Nfox"));
    QVERIFY(f.newLines().isEmpty());
}

void ChatTest::sending_data()
{
    QTest::addColumn<QString>("nick");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("addressee"); // empty: public
    QTest::addColumn<QByteArray>("wire");

    QTest::newRow("public") << u"fox"_s << u"hello"_s << QString()
                            << QByteArray("^M[14:05:07] fox - hello");
    // An empty field is sent all the same; the line ends right after the separator and its blank.
    QTest::newRow("public empty text")
        << u"fox"_s << QString() << QString() << QByteArray("^M[14:05:07] fox - ");
    // Two blanks in a row: one follows the stamp, one belongs to " - ", and the empty nickname
    // lies between them.
    QTest::newRow("public empty nick")
        << QString() << u"hello"_s << QString() << QByteArray("^M[14:05:07]  - hello");
    // Nothing is escaped: a "^M" typed by the user and the blank at the end go out as they are.
    QTest::newRow("separators unchanged") << u"fox"_s << u"a;b-c [d] ^M e "_s << QString()
                                          << QByteArray("^M[14:05:07] fox - a;b-c [d] ^M e ");
    QTest::newRow("cyrillic") << u"Лис"_s << u"Привет"_s << QString()
                              << ("^M[14:05:07] " + CodePage::encode(u"Лис - Привет"_s));
    // "é" has no place in code page 1251 and becomes "e", while the dash, the quotation marks,
    // "ё", "ж" and the ellipsis each have a byte of their own.
    QTest::newRow("plain forms") << u"fox"_s << u"café — «ёж» …"_s << QString()
                                 << QByteArray(
                                        "^M[14:05:07] fox - cafe \x97 \xAB\xB8\xE6\xBB \x85");
    // Letters are joined with their marks before they are encoded: "и" and U+0306 give "й" (E9),
    // "е" and U+0308 give "ё" (B8). "e" and U+0301 give "é", which then falls back to "e".
    QTest::newRow("decomposed letters") << u"fox"_s << u"и\u0306 е\u0308 e\u0301"_s << QString()
                                        << QByteArray("^M[14:05:07] fox - \xE9 \xB8 e");
    QTest::newRow("nick in its plain form")
        << u"René"_s << u"hi"_s << QString() << QByteArray("^M[14:05:07] Rene - hi");
    QTest::newRow("private") << u"fox"_s << u"hello"_s << u"owl"_s
                             << QByteArray("^Powl;[14:05:07] fox - hello");
    QTest::newRow("private to self")
        << u"fox"_s << u"hi"_s << u"fox"_s << QByteArray("^Pfox;[14:05:07] fox - hi");
    QTest::newRow("private cp1251 addressee")
        << u"fox"_s << u"hi"_s << u"Сова"_s
        << ("^P" + CodePage::encode(u"Сова"_s) + ";[14:05:07] fox - hi");
}

void ChatTest::sending()
{
    QFETCH(QString, nick);
    QFETCH(QString, text);
    QFETCH(QString, addressee);
    QFETCH(QByteArray, wire);

    ChatFixture f;
    QVERIFY(f.connect(nick));
    if (!addressee.isEmpty()) {
        // The addressee is second in the list, so the test would notice a line that went to the
        // first name instead of the selected one.
        f.form->handleWireText("^Ubee;" + CodePage::encode(addressee) + ";");
        f.form->UsersListBox->item(1)->setSelected(true);
        f.form->PrivateCheckBox->setChecked(true);
    }
    f.form->MessEdit->setText(text);
    f.form->SendButton->click();

    QCOMPARE(f.receivedSoFar(), wire);
    QVERIFY(f.form->MessEdit->text().isEmpty());
    QCOMPARE(QApplication::focusWidget(), f.form->MessEdit);
    QVERIFY(f.newLines().isEmpty()); // the own line shows only when the server echoes it
}

void ChatTest::nickChangedAfterConnecting()
{
    ChatFixture f;
    QVERIFY(f.connect(u"fox"_s));
    // Both the line sent next and the answer to ^N still carry "fox", the nickname the connection
    // was made with.
    f.form->NickEdit->setText(u"owl"_s);
    f.form->MessEdit->setText(u"hi"_s);
    f.form->SendButton->click();
    f.peer.send("^N");
    QVERIFY(f.peer.waitForReceived("^Nfox"));
    QCOMPARE(f.receivedSoFar(), QByteArray("^M[14:05:07] fox - hi^Nfox"));
}

// The regional settings change while the program runs: the next line is
// stamped the new way, read from the system again.
void ChatTest::localeChangeReadsTheTimeFormatAgain()
{
    ChatFixture f;
    QVERIFY(f.connect(u"fox"_s));
    TimeFormat stale = russianTime();
    // A separator that marks the old format: if the window went on using it, the stamp would read
    // 14#05#07.
    stale.separator = u'#';
    f.form->setTimeFormat(stale);

    QEvent change(QEvent::LocaleChange);
    QApplication::sendEvent(f.form.get(), &change);
    f.form->MessEdit->setText(u"hi"_s);
    f.form->SendButton->click();

    const QString stamp = formatTimeStamp(QTime(14, 5, 7), TimeFormat::system());
    // Guards the test itself: with a system separator of "#" a stale stamp could not be told from
    // a fresh one by this sign.
    QVERIFY(!stamp.contains(u'#'));
    QCOMPARE(f.receivedSoFar(), Wire::buildPublic(CodePage::encode(stamp), "fox", "hi"));
}

void ChatTest::enterKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("sends");

    QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier) << true;
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true;
    QTest::newRow("Shift+Enter") << int(Qt::Key_Return) << int(Qt::ShiftModifier) << true;
    QTest::newRow("Ctrl+Enter") << int(Qt::Key_Return) << int(Qt::ControlModifier) << true;
    QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier) << false;
    QTest::newRow("Escape") << int(Qt::Key_Escape) << int(Qt::NoModifier) << false;
}

void ChatTest::enterKeys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, sends);

    ChatFixture f;
    QVERIFY(f.connect(u"fox"_s));
    f.form->MessEdit->setFocus();
    f.form->MessEdit->setText(u"hi"_s);
    QTest::keyClick(f.form->MessEdit, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

    QCOMPARE(f.receivedSoFar(), sends ? QByteArray("^M[14:05:07] fox - hi") : QByteArray());
    // A key that does not send has to leave the text in the field; one that sends empties it.
    QCOMPARE(f.form->MessEdit->text().isEmpty(), sends);
}

void ChatTest::heldEnterSendsOnce()
{
    ChatFixture f;
    QVERIFY(f.connect(u"fox"_s));
    f.form->MessEdit->setFocus();
    f.form->MessEdit->setText(u"hi"_s);
    // One real press and three repeats, as a held key gives. The first empties the field, so a
    // repeat that also sent would add a line with no text to the bytes compared below.
    for (bool autoRepeat : {false, true, true, true}) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, u"\r"_s, autoRepeat);
        QApplication::sendEvent(f.form->MessEdit, &press);
    }
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, u"\r"_s);
    QApplication::sendEvent(f.form->MessEdit, &release);
    QCOMPARE(f.receivedSoFar(), QByteArray("^M[14:05:07] fox - hi"));
}

void ChatTest::enterEventSequences_data()
{
    // The rows come from entersequences.h and have to supply the two columns fetched below,
    // "steps" and "presses".
    addEnterSequenceRows();
}

void ChatTest::enterEventSequences()
{
    QFETCH(QString, steps);
    QFETCH(int, presses);

    ChatFixture f;
    QVERIFY(f.connect(u"fox"_s));
    f.form->MessEdit->setFocus();
    f.form->MessEdit->setText(u"hi"_s);
    sendEnterSequence(f.form->MessEdit, steps);

    // The first send takes the text; each further one sends the emptied field.
    QByteArray expected = "^M[14:05:07] fox - hi";
    // Starts at 1 because the line with the text is already there: 3 presses expect "hi" once and
    // two empty lines. The rows must therefore hold at least one press.
    for (int i = 1; i < presses; ++i)
        expected += "^M[14:05:07] fox - ";
    QCOMPARE(f.receivedSoFar(), expected);
}

void ChatTest::pastedLongLineGoesOutWhole()
{
    ChatFixture f;
    QVERIFY(f.connect(u"fox"_s));
    QString text;
    // Numbered pieces, so that a part lost, doubled or moved on the way changes the result;
    // truncate() then cuts the text to the exact length.
    for (int i = 0; text.size() < 100000; ++i)
        text += u"Строка %1; "_s.arg(i);
    text.truncate(100000);
    QApplication::clipboard()->setText(text);
    f.form->MessEdit->setFocus();
    QTest::keyClick(f.form->MessEdit, Qt::Key_V, Qt::ControlModifier);
    // A QLineEdit holds 32767 characters unless told otherwise, so the field needs a higher limit
    // for the paste to fit.
    QCOMPARE(f.form->MessEdit->text().size(), text.size());

    QTest::keyClick(f.form->MessEdit, Qt::Key_Return);
    const QByteArray received = f.receivedSoFar();
    // "^M[14:05:07] fox - " is 19 bytes: 2 for the header, 10 for the stamp, 1 blank, 3 for the
    // name and 3 for the separator. In code page 1251 each character of the text adds one byte.
    QCOMPARE(received.size(), 19 + text.size());
    // QVERIFY rather than QCOMPARE, so that a failure does not print the long texts.
    QVERIFY(received == "^M[14:05:07] fox - " + CodePage::encode(text));
}

void ChatTest::sendBeyondOutputLimitIsRefused()
{
    ChatFixture f;
    f.peer.setReadingPaused(true);
    QVERIFY(f.connect(u"fox"_s));
    ClientSocket *socket = f.form->ClientSocket1;
    QVERIFY(socket->sendText(QByteArray(ClientSocket::OutputLimit / 2, 'x')));
    // The system's buffers take part of the first half, so pendingBytes() tells what is really
    // queued. Adding the difference brings the queue to exactly the limit, where even a short line
    // is too much.
    QVERIFY(socket->sendText(QByteArray(ClientSocket::OutputLimit - socket->pendingBytes(), 'y')));

    f.form->MessEdit->setText(u"hi"_s);
    f.form->SendButton->click();
    QCOMPARE(f.newLines(), QStringList{u"Сообщение не отправлено: сервер не успевает принимать"_s});
    QCOMPARE(f.form->MessEdit->text(), u"hi"_s);
    // The refused line left nothing behind in the queue, not even a part of itself, and the
    // connection stays up.
    QCOMPARE(socket->pendingBytes(), ClientSocket::OutputLimit);
    QVERIFY(socket->isActive());
    QVERIFY(f.boxes.errors.isEmpty());
}

void ChatTest::nickRequestsWhileServerDoesNotRead()
{
    ChatFixture f;
    f.peer.setReadingPaused(true);
    QVERIFY(f.connect(u"fox"_s));
    ClientSocket *socket = f.form->ClientSocket1;
    // Large enough to leave bytes queued in the client once the system's buffers are full; the
    // check on queued below makes sure of it.
    QVERIFY(socket->sendText(QByteArray(8 * 1024 * 1024, 'x')));
    const qsizetype queued = socket->pendingBytes();
    QVERIFY(queued > 0);

    QByteArray requests;
    for (int i = 0; i < 2000; ++i)
        requests += "^N";
    f.peer.send(requests);
    // Lines are handled in order, so once this one shows, the requests before it have been dealt
    // with.
    f.peer.send("^M[14:05:08] owl - marker");
    QVERIFY(f.waitForLine(u"[14:05:08] owl - marker"_s));
    // 5 bytes are a single "^Nfox". Answers to all 2000 requests would have queued 10000, so a
    // server that asks without reading cannot make the queue grow.
    QCOMPARE(socket->pendingBytes(), queued + 5);
}

void ChatTest::incomingOverSeveralReads()
{
    ChatFixture f;
    QVERIFY(f.connect(u"owl"_s));
    // Compares the whole list, so a line that is split, doubled or shown too early fails as well
    // as a missing one.
    const auto shown = [&f](const QStringList &lines) {
        return QTest::qWaitFor([&] { return f.newLines() == lines; }, 5000);
    };

    // Each piece is sent once the window has shown the one before, so that
    // each is a read of its own.
    f.peer.send("^M[1:00:00] fox - hel");
    QVERIFY(shown({u"[1:00:00] fox - hel"_s}));
    f.peer.send("lo, ");
    QVERIFY(shown({u"[1:00:00] fox - hello, "_s}));
    f.peer.send(CodePage::encode(u"все^M[1:00:01] bee - да^Powl;[1:00:02] fox - тс"_s));
    QVERIFY(shown({u"[1:00:00] fox - hello, все"_s, u"[1:00:01] bee - да"_s,
                   u"[1:00:02] fox тет-а-тет c owl - тс"_s}));
    // The read goes on with the private line, so the "^Ufox;b" inside it is taken as text: a user
    // list is recognised only where a read begins with it, as in the next step.
    f.peer.send(CodePage::encode(u"с^Ufox;b"_s));
    QVERIFY(shown({u"[1:00:00] fox - hello, все"_s, u"[1:00:01] bee - да"_s,
                   u"[1:00:02] fox тет-а-тет c owl - тсс^Ufox;b"_s}));

    f.peer.send("^Ufox;b");
    // "b" has no ";" yet and may be cut short, so it is held back; "ee;" in the next read
    // completes it to "bee".
    QTRY_COMPARE_WITH_TIMEOUT(items(f.form->UsersListBox), QStringList{u"fox"_s}, 5000);
    f.peer.send("ee;owl;");
    QTRY_COMPARE_WITH_TIMEOUT(items(f.form->UsersListBox),
                              (QStringList{u"fox"_s, u"bee"_s, u"owl"_s}), 5000);

    const qsizetype before = f.newLines().size();
    // "^M[1:0" could be the start of a header, so it is not shown as text of bee's line. The next
    // read completes it to a second line.
    f.peer.send("^M[1:00:03] bee - one^M[1:0");
    QVERIFY(f.waitForLineCount(f.baseline + before + 1));
    f.peer.send("0:04] fox - two");
    QVERIFY(f.waitForLineCount(f.baseline + before + 2));
    QCOMPARE(f.newLines().mid(before),
             (QStringList{u"[1:00:03] bee - one"_s, u"[1:00:04] fox - two"_s}));
    QVERIFY(f.boxes.errors.isEmpty());
}

void ChatTest::keptBackTextShownWhenServerCloses()
{
    ChatFixture f;
    QVERIFY(f.connect(u"owl"_s));
    f.peer.send("^M[1:00:00] fox - see you at ^M[1:0");
    QVERIFY(f.waitForLine(u"[1:00:00] fox - see you at "_s));
    f.peer.closeClient();
    QVERIFY(f.waitForLine(u"Пользователь отключился"_s));
    // No more bytes can complete the header, so the text kept back joins the line it followed, and
    // it does so before the status line is written.
    QCOMPARE(f.newLines(),
             (QStringList{u"[1:00:00] fox - see you at ^M[1:0"_s, u"Пользователь отключился"_s}));
}

void ChatTest::floodIsShownWhole()
{
    ChatFixture f;
    QVERIFY(f.connect(u"owl"_s));
    // Far more than one read takes: the reads cut it anywhere, headers too.
    constexpr int count = 30000;
    QByteArray flood;
    QStringList expected;
    for (int i = 0; i < count; ++i) {
        // The "^M;" and "^_^" in the text look like the start of a header but are none, so a cut
        // next to them must not swallow or split anything.
        const QByteArray text = "line " + QByteArray::number(i) + " ^M; ^_^";
        // Each fifth line is private, starting with the one numbered 4; the expected text below
        // follows the same rule.
        flood += (i % 5 == 4 ? "^Powl;[1:00:00] fox - " : "^M[1:00:00] fox - ") + text;
        expected += (i % 5 == 4 ? u"[1:00:00] fox тет-а-тет c owl - "_s : u"[1:00:00] fox - "_s) +
                    QString::fromLatin1(text);
    }
    // Makes sure that the flood cannot fit into four reads, even if a later change raises the
    // limit.
    QVERIFY(flood.size() > 4 * ClientSocket::ReceiveLimit);
    f.peer.send(flood);
    QVERIFY(f.waitForLineCount(f.baseline + count, 30000));
    // The count is compared first, so that missing or extra lines show as a number before the long
    // lists are compared.
    QCOMPARE(f.newLines().size(), count);
    QCOMPARE(f.newLines(), expected);
}

void ChatTest::readGoesIntoTheLogInOneEdit()
{
    ChatFixture f;
    QVERIFY(f.connect(u"owl"_s));
    QByteArray read;
    for (int i = 0; i < 1000; ++i)
        read += "^M[1:00:00] fox - line " + QByteArray::number(i);
    // Created after connecting, so it does not count the edits made by the status lines.
    QSignalSpy edits(f.form->DialogMemo->document(), &QTextDocument::contentsChange);
    f.form->handleWireText(read);
    // The document reports one change for a grouped edit, however many lines it holds; adding the
    // 1000 lines one at a time would report many.
    QCOMPARE(edits.size(), 1);
    QCOMPARE(f.newLines().size(), 1000);
    QCOMPARE(f.newLines().constLast(), u"[1:00:00] fox - line 999"_s);
}

void ChatTest::privateWithoutAddressee_data()
{
    QTest::addColumn<QByteArray>("users");
    QTest::addColumn<bool>("selectThenRebuild");

    QTest::newRow("empty list") << QByteArray("^U") << false;
    QTest::newRow("nothing selected") << QByteArray("^Uowl;bee;") << false;
    // The same names come again, yet the earlier selection must not count as an addressee.
    QTest::newRow("list rebuilt after selecting") << QByteArray("^Uowl;bee;") << true;
}

void ChatTest::privateWithoutAddressee()
{
    QFETCH(QByteArray, users);
    QFETCH(bool, selectThenRebuild);

    ChatFixture f;
    QVERIFY(f.connect(u"fox"_s));
    f.form->handleWireText(users);
    if (selectThenRebuild) {
        f.form->UsersListBox->item(0)->setSelected(true);
        f.form->handleWireText(users);
    }
    f.form->PrivateCheckBox->setChecked(true);
    // Focus is put elsewhere on purpose: a successful send moves it to the message field, and a
    // refused one must leave it here.
    f.form->NickEdit->setFocus();
    f.form->MessEdit->setText(u"secret"_s);
    f.form->SendButton->click();

    QCOMPARE(f.boxes.notices, QStringList{u"А с кем будем приватничать???"_s});
    QCOMPARE(f.form->MessEdit->text(), u"secret"_s);
    QCOMPARE(QApplication::focusWidget(), f.form->NickEdit);
    QCOMPARE(f.receivedSoFar(), QByteArray());
    QVERIFY(f.newLines().isEmpty());
}

void ChatTest::sendingWhileNotConnected()
{
    ChatFixture f;
    f.form->MessEdit->setFocus();
    f.form->MessEdit->setText(u"hello"_s);
    QTest::keyClick(f.form->MessEdit, Qt::Key_Return);

    // lines() rather than newLines(): nothing is connected, so no baseline has been taken and the
    // status line is the only one.
    QCOMPARE(f.lines(), QStringList{u"Сообщение не отправлено: нет соединения"_s});
    QCOMPARE(f.form->MessEdit->text(), u"hello"_s);
    QCOMPARE(QApplication::focusWidget(), f.form->MessEdit);

    // Nothing was kept to go out later either.
    QVERIFY(f.connect(u"fox"_s));
    QCOMPARE(f.receivedSoFar(), QByteArray());
}

void ChatTest::sendFailsAfterReset()
{
    ChatFixture f;
    QVERIFY(f.connect(u"fox"_s));
    f.peer.resetClient();
    // On loopback the reset has reached the client's socket when the call
    // above returns; the send meets it before any read notification.
    f.form->MessEdit->setText(u"hello"_s);
    f.form->SendButton->click();

    // The reset shows as ECONNRESET, or as EPIPE when the kernel has already
    // taken the socket down.
    const bool reset = f.boxes.errors.value(0).contains(u"(%1)"_s.arg(SocketCodes::Reset));
    const int code = reset ? SocketCodes::Reset : SocketCodes::BrokenPipe;
    QCOMPARE(f.newLines(), (QStringList{u"Код ошибки при коннекте (%1)"_s.arg(code),
                                        u"Пользователь отключился"_s}));
    QCOMPARE(f.boxes.errors, QStringList{SocketCodes::socketError(code, "send"_L1)});
    // The line never reached the server, so it stays in the field for another try.
    QCOMPARE(f.form->MessEdit->text(), u"hello"_s);
    QVERIFY(!f.form->ClientSocket1->isActive());
}

void ChatTest::unsendableCharactersKeepTheLineBack_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isPrivate");
    QTest::addColumn<bool>("byEnter"); // else by a click on the button
    QTest::addColumn<QString>("line");

    QTest::newRow("emoji, Enter")
        << u"smile 😀 ok"_s << false << true
        << u"Сообщение не отправлено: символ «😀» не передаётся в кодировке 1251"_s;
    // The euro, dash, per mille and trademark signs have bytes in code page 1251 and are not
    // named. Of the two CJK characters each is named by itself.
    QTest::newRow("signs, emoji and CJK, click")
        << u"€ — 😀 你好 ‰ ™"_s << false << false
        << u"Сообщение не отправлено: символы «😀», «你», «好» не передаются в кодировке 1251"_s;
    // The repeated emoji is named once. "a" with its accent can go out as "a", but the accent
    // after a blank has no letter to join and is named on a dotted circle.
    QTest::newRow("each named once, private")
        << u"😀 😀 a\u0301 \u0301"_s << true << true
        << u"Сообщение не отправлено: символы «😀», «\u25CC\u0301» не передаются в кодировке 1251"_s;
    // Twelve characters have no byte: the first ten are named and the message counts the other 2.
    QTest::newRow("ten named, the rest counted")
        << u"一二三四五六七八九十百千"_s << false << true
        << u"Сообщение не отправлено: символы «一», «二», «三», «四», «五», «六», «七», «八», "
           u"«九», «十» и ещё 2 не передаются в кодировке 1251"_s;
}

// A line holding a character with no form in the code page is not sent: the
// text and the focus stay, a status line names the characters, and the
// history does not take it.
void ChatTest::unsendableCharactersKeepTheLineBack()
{
    QFETCH(QString, text);
    QFETCH(bool, isPrivate);
    QFETCH(bool, byEnter);
    QFETCH(QString, line);

    ChatFixture f;
    QVERIFY(f.connect(u"fox"_s));
    if (isPrivate) {
        f.form->handleWireText("^Ufox;owl;");
        f.form->UsersListBox->item(1)->setSelected(true);
        f.form->PrivateCheckBox->setChecked(true);
    }
    f.form->MessEdit->setFocus();
    f.form->MessEdit->setText(text);
    if (byEnter)
        QTest::keyClick(f.form->MessEdit, Qt::Key_Return);
    else
        QTest::mouseClick(f.form->SendButton, Qt::LeftButton);

    QCOMPARE(f.newLines(), QStringList{line});
    QCOMPARE(f.form->MessEdit->text(), text);
    QCOMPARE(QApplication::focusWidget(), f.form->MessEdit);
    QCOMPARE(f.receivedSoFar(), QByteArray());
    QVERIFY(f.boxes.notices.isEmpty());
    // Up would bring back an earlier line; with the refused one left out there is none, so the
    // text does not change.
    QTest::keyClick(f.form->MessEdit, Qt::Key_Up);
    QCOMPARE(f.form->MessEdit->text(), text);
}

void ChatTest::removingThemLetsTheLineGo()
{
    ChatFixture f;
    QVERIFY(f.connect(u"fox"_s));
    QLineEdit *edit = f.form->MessEdit;
    edit->setFocus();
    QApplication::clipboard()->setText(u"smile 😀 ok"_s);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(f.newLines().size(), 1);

    // The emoji is one character to the keys: one Backspace takes it out.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(edit, Qt::Key_Left);
    // Three steps left pass "k", "o" and the blank and stop behind the emoji. It takes two UTF-16
    // units, and both have to go with one key; the blanks on either side remain.
    QTest::keyClick(edit, Qt::Key_Backspace);
    QCOMPARE(edit->text(), u"smile  ok"_s);
    QTest::keyClick(edit, Qt::Key_Return);

    QCOMPARE(f.receivedSoFar(), QByteArray("^M[14:05:07] fox - smile  ok"));
    // The only line is still the refusal from the first try: the line that was sent shows when the
    // server echoes it, which this peer does not do.
    QCOMPARE(f.newLines().size(), 1);
    QVERIFY(edit->text().isEmpty());
    QTest::keyClick(edit, Qt::Key_Up);
    // The history holds the line as it was sent, not the refused one with the emoji.
    QCOMPARE(edit->text(), u"smile  ok"_s);
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"Quelmir"_s);
    ChatTest test;
    // The result is the exit code, 0 when no test failed. Arguments can pick a single function or
    // data row.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_chat.moc"
