/*
 * Checks the main window of the Quelmir client from the outside: layout, fonts, colours, focus
 * order, the memo, the user list, error boxes and process exit codes. QtTest calls init before
 * each test function and each data row, and cleanup after it, so tests share no window state. Most
 * tests drive the public controls with synthetic keys and clicks, then read back widget properties
 * or grabbed pixels. Tests that block in a modal box or the event loop set up their timers first,
 * since no test code after the blocking call runs until it returns.
 */
#include "messageboxes.h"
#include "quelmirform.h"
#include "recordingboxes.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

class WindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void startState();
    void controls_data();
    void controls();
    void tabOrderCyclesThroughTenControls();
    void coloursSetAtCreation();
    void appendGoesBelowUserText();
    void appendedTextIsPlainAndSplitOnlyAtLineBreaks_data();
    void appendedTextIsPlainAndSplitOnlyAtLineBreaks();
    void userListItems();
    void enterInTopFieldsPressesNothing_data();
    void enterInTopFieldsPressesNothing();
    void privatLabelDoesNotToggleTheBox();
    void scrollBarsBelowTheCanvasSize();
    void errorBoxText_data();
    void errorBoxText();
    void realErrorBox();
    void closingTheWindowEndsTheLoopWithZero();
    void startWithoutDisplayExitsWithOne();

private:
    // Owned by the fixture: the window has no parent, so cleanup deletes it. Null between tests.
    TQuelmirForm *form = nullptr;
    // The form gets a pointer to this object, so it must outlive the form; as a member it lasts
    // through every init and cleanup.
    RecordingBoxes boxes;
};

void WindowTest::init()
{
    // Assignment returns the recorder to its initial state without moving it, so its address stays
    // the same for every form.
    boxes = {};
    form = new TQuelmirForm;
    form->setMessageBoxes(&boxes);
    form->show();
    // Focus checks depend on this wait: QApplication::focusWidget() is null until one of the
    // application's windows is active. A failure here makes QtTest skip the test body.
    QVERIFY(QTest::qWaitForWindowActive(form, 5000));
}

void WindowTest::cleanup()
{
    delete form;
    form = nullptr;
}

void WindowTest::startState()
{
    QCOMPARE(form->windowTitle(), u"Quelmir"_s);
    QCOMPARE(form->HostEdit->text(), u"127.0.0.1"_s);
    QCOMPARE(form->PortEdit->text(), u"9999"_s);
    QCOMPARE(form->NickEdit->text(), u"Orvex"_s);
    QVERIFY(form->DialogMemo->toPlainText().isEmpty());
    QCOMPARE(form->UsersListBox->count(), 0);
    QVERIFY(form->MessEdit->text().isEmpty());
    QVERIFY(!form->PrivateCheckBox->isChecked());
    QCOMPARE(QApplication::focusWidget(), form->ConnectButton);
    QCOMPARE(form->currentNick(), QString());
    QCOMPARE(form->pos(), QPoint(377, 121));
    // frameGeometry includes any window frame, so this is the outer size, and pos() above is
    // likewise the outer corner.
    QCOMPARE(form->frameGeometry().size(), QSize(620, 358));
}

void WindowTest::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("pixelSize");

    // The row name is also stored as a column, because the test uses it as the key for control().
    auto row = [](const char *name, QRect geometry, const QString &text, int pixelSize) {
        QTest::newRow(name) << QString::fromLatin1(name) << geometry << text << pixelSize;
    };
    row("HostLabel", {16, 16, 49, 16}, u"Сервер"_s, 13);
    row("HostEdit", {72, 16, 105, 20}, u"127.0.0.1"_s, 13);
    row("PortLabel", {192, 16, 33, 16}, u"Порт"_s, 13);
    row("PortEdit", {232, 16, 41, 20}, u"9999"_s, 13);
    row("NickLabel", {288, 16, 25, 16}, u"Ник"_s, 13);
    row("NickEdit", {320, 16, 81, 20}, u"Orvex"_s, 13);
    row("ConnectButton", {424, 16, 81, 25}, u"Коннект"_s, 11);
    row("DisconnectButton", {512, 16, 81, 25}, u"Дисконнект"_s, 11);
    row("DialogMemo", {16, 56, 385, 217}, QString(), 11);
    row("UsersLabel", {424, 56, 54, 16}, u"Юзвери:"_s, 13);
    // The box is only 14 pixels wide, from x 520 to 534, which leaves no room for its own text.
    // The word is shown by PrivatLabel, starting at 539.
    row("PrivateCheckBox", {520, 56, 14, 15}, u"Приват"_s, 13);
    row("PrivatLabel", {539, 56, 49, 16}, u"Приват"_s, 13);
    row("UsersListBox", {424, 80, 169, 193}, QString(), 11);
    row("MessEdit", {16, 288, 385, 21}, QString(), 11);
    row("SendButton", {424, 288, 169, 25}, u"Отправить"_s, 11);
}

// Turns a control's name from a data row into the widget of the current form. An unknown name
// gives null, which controls() catches before using the pointer.
static QWidget *control(TQuelmirForm *form, const QString &name)
{
    // Built afresh on each call because every test has a new form; a cached table would hold
    // pointers to deleted widgets.
    const QHash<QString, QWidget *> controls = {
        {u"HostLabel"_s, form->HostLabel},
        {u"HostEdit"_s, form->HostEdit},
        {u"PortLabel"_s, form->PortLabel},
        {u"PortEdit"_s, form->PortEdit},
        {u"NickLabel"_s, form->NickLabel},
        {u"NickEdit"_s, form->NickEdit},
        {u"ConnectButton"_s, form->ConnectButton},
        {u"DisconnectButton"_s, form->DisconnectButton},
        {u"DialogMemo"_s, form->DialogMemo},
        {u"UsersLabel"_s, form->UsersLabel},
        {u"PrivateCheckBox"_s, form->PrivateCheckBox},
        {u"PrivatLabel"_s, form->PrivatLabel},
        {u"UsersListBox"_s, form->UsersListBox},
        {u"MessEdit"_s, form->MessEdit},
        {u"SendButton"_s, form->SendButton},
    };
    return controls.value(name);
}

// Reads the text through whichever base class fits, so check boxes and push buttons share the
// QAbstractButton branch. The list box matches none of them and gives an empty string, which is
// what its row in the table expects.
static QString controlText(QWidget *widget)
{
    if (auto *label = qobject_cast<QLabel *>(widget))
        return label->text();
    if (auto *edit = qobject_cast<QLineEdit *>(widget))
        return edit->text();
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        return button->text();
    if (auto *memo = qobject_cast<QPlainTextEdit *>(widget))
        return memo->toPlainText();
    return QString();
}

void WindowTest::controls()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(int, pixelSize);

    QWidget *widget = control(form, name);
    QVERIFY(widget);
    if (auto *label = qobject_cast<QLabel *>(widget)) {
        // A label sizes itself to its text, never below the size in the table.
        QCOMPARE(label->pos(), geometry.topLeft());
        // The table width is a lower bound, and the size hint is a second one: with a wider font,
        // a label listed at 49 pixels must grow so that its text is not cut off.
        QVERIFY(label->width() >= geometry.width());
        QVERIFY(label->width() >= label->sizeHint().width());
        // From here on the measured rectangle is the expected one, so the check after the resize
        // also holds for labels wider than the table says.
        geometry = label->geometry();
    } else {
        QCOMPARE(widget->geometry(), geometry);
    }
    QCOMPARE(controlText(widget), text);
    QCOMPARE(widget->font().pixelSize(), pixelSize);
    // The face the control is drawn with: MS Sans Serif, or the first of its
    // stand-ins that is installed.
    const QStringList faces{u"MS Sans Serif"_s, u"Liberation Sans"_s, u"Arimo"_s};
    const auto face = std::find_if(faces.begin(), faces.end(), &QFontDatabase::hasFamily);
    QVERIFY2(face != faces.end(), "neither MS Sans Serif nor a stand-in is installed");
    // QFontInfo reports the font actually used after matching, whereas QFont::family() would only
    // repeat the requested name.
    QCOMPARE(QFontInfo(widget->font()).family(), *face);
    QVERIFY(widget->isVisible());
    if (auto *label = qobject_cast<QLabel *>(widget)) {
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->buddy(), nullptr);
    }
    if (auto *button = qobject_cast<QPushButton *>(widget)) {
        QVERIFY(!button->isDefault());
        // In a dialog, a default or auto-default button can be pressed by Enter typed in another
        // control.
        QVERIFY(!button->autoDefault());
    }

    // Controls keep their place and size when the window grows.
    form->resize(900, 700);
    QCOMPARE(widget->geometry(), geometry);
}

void WindowTest::tabOrderCyclesThroughTenControls()
{
    // ConnectButton stands at both ends: ten Tab presses must visit the ten controls and come back
    // to the first.
    const QList<QWidget *> expected = {
        form->ConnectButton, form->DisconnectButton, form->HostEdit,     form->PortEdit,
        form->NickEdit,      form->DialogMemo,       form->UsersListBox, form->MessEdit,
        form->SendButton,    form->PrivateCheckBox,  form->ConnectButton};
    QCOMPARE(QApplication::focusWidget(), expected.first());
    for (qsizetype i = 1; i < expected.size(); ++i) {
        // The key goes to whichever widget has focus, so DialogMemo is tested too: a plain text
        // edit that kept Tab for itself would insert a tab character and stop the cycle there.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), expected[i]);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), form->PrivateCheckBox);
}

void WindowTest::coloursSetAtCreation()
{
    // Taken from the application palette instead of a fixed value, so the test follows the colours
    // of the platform it runs on.
    const QColor windowColour = QApplication::palette().color(QPalette::Base);
    QCOMPARE(form->palette().color(QPalette::Window), QColor(0x5B, 0x59, 0x73));
    for (QLabel *label :
         {form->HostLabel, form->PortLabel, form->NickLabel, form->UsersLabel, form->PrivatLabel})
        QCOMPARE(label->palette().color(QPalette::WindowText), windowColour);
    for (QWidget *field :
         std::initializer_list<QWidget *>{form->HostEdit, form->PortEdit, form->NickEdit,
                                          form->DialogMemo, form->UsersListBox, form->MessEdit})
        QCOMPARE(field->palette().color(QPalette::Base), windowColour);
    QCOMPARE(form->PrivateCheckBox->palette().color(QPalette::Window), QColor(0x8C, 0x9F, 0xC4));
    // Without this flag, a child widget's own Window colour need not be painted behind it.
    QVERIFY(form->PrivateCheckBox->autoFillBackground());

    // What the user sees: label text is light on the dark background.
    const QImage image = form->grab().toImage();
    const QRect label = form->HostLabel->geometry();
    // One pixel above 200 on the 0 to 255 lightness scale is enough, since smoothed glyph edges
    // blend into the dark background. The loops stop at the first one found.
    bool lightPixel = false;
    for (int x = label.left(); x <= label.right() && !lightPixel; ++x)
        for (int y = label.top(); y <= label.bottom() && !lightPixel; ++y)
            lightPixel = QColor(image.pixel(x, y)).lightness() > 200;
    QVERIFY(lightPixel);
    // The point (5, 5) lies outside all the controls, the nearest of which starts at (16, 16), so
    // it shows the bare background.
    QCOMPARE(QColor(image.pixel(5, 5)), QColor(0x5B, 0x59, 0x73));
}

void WindowTest::appendGoesBelowUserText()
{
    form->DialogMemo->setFocus();
    QTest::keyClicks(form->DialogMemo, u"typed"_s);
    // Putting the cursor at the start proves that appending ignores it. The memo goes from "typed"
    // to "typed\nfirst", then the typed ">" lands in front, and "second" still goes to the end.
    form->DialogMemo->moveCursor(QTextCursor::Start);
    form->appendDialogLine(u"first"_s);
    form->DialogMemo->moveCursor(QTextCursor::Start);
    QTest::keyClicks(form->DialogMemo, u">"_s);
    form->appendDialogLine(u"second"_s);
    QCOMPARE(form->DialogMemo->toPlainText(), u">typed\nfirst\nsecond"_s);
    QVERIFY(form->DialogMemo->textCursor().atEnd());

    // 200 lines overflow the 217-pixel memo, so the bar's maximum is above zero and the comparison
    // below really tests scrolling to the end.
    for (int i = 0; i < 200; ++i)
        form->appendDialogLine(u"line %1"_s.arg(i));
    QScrollBar *bar = form->DialogMemo->verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());
}

void WindowTest::appendedTextIsPlainAndSplitOnlyAtLineBreaks_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("shown");

    QTest::newRow("markup") << u"<b>bold</b> &amp; <a href=x>link</a>"_s
                            << u"<b>bold</b> &amp; <a href=x>link</a>"_s;
    QTest::newRow("CR LF") << u"one\r\ntwo"_s << u"one\ntwo"_s;
    // The _s literal keeps its full length, so the string really carries the NUL and the letters
    // after it into appendDialogLine.
    QTest::newRow("NUL ends it") << u"seen\0hidden"_s << u"seen"_s;
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("cyrillic") << u"Привет, мир"_s << u"Привет, мир"_s;
}

void WindowTest::appendedTextIsPlainAndSplitOnlyAtLineBreaks()
{
    QFETCH(QString, line);
    QFETCH(QString, shown);
    form->appendDialogLine(line);
    // The second line makes an empty first one visible: "" then "end" must read "\nend", while a
    // dropped empty line would leave just "end".
    form->appendDialogLine(u"end"_s);
    QCOMPARE(form->DialogMemo->toPlainText(), shown + u"\nend"_s);
}

void WindowTest::userListItems()
{
    QCOMPARE(form->UsersListBox->selectionMode(), QAbstractItemView::SingleSelection);
    QVERIFY(!form->UsersListBox->isSortingEnabled());
    // Duplicates and empty names must keep their own rows in the given order, so a row's index,
    // not its text, tells two "zed" entries apart.
    form->setUsers({"zed", "<i>amy</i>", "", "zed"});
    QCOMPARE(form->UsersListBox->count(), 4);
    QCOMPARE(form->UsersListBox->item(0)->text(), u"zed"_s);
    QCOMPARE(form->UsersListBox->item(1)->text(), u"<i>amy</i>"_s);
    QCOMPARE(form->UsersListBox->item(2)->text(), QString());
    QCOMPARE(form->UsersListBox->visualItemRect(form->UsersListBox->item(1)).height(), 13);
    QCOMPARE(form->selectedUserIndex(), -1);

    form->UsersListBox->item(3)->setSelected(true);
    QCOMPARE(form->selectedUserIndex(), 3);
    form->setUsers({"amy"});
    // Row 3 was selected before the list was replaced; the selection must not carry over to the
    // new one-item list.
    QCOMPARE(form->selectedUserIndex(), -1);
}

void WindowTest::enterInTopFieldsPressesNothing_data()
{
    QTest::addColumn<QString>("field");
    QTest::newRow("HostEdit") << u"HostEdit"_s;
    QTest::newRow("PortEdit") << u"PortEdit"_s;
    QTest::newRow("NickEdit") << u"NickEdit"_s;
}

void WindowTest::enterInTopFieldsPressesNothing()
{
    QFETCH(QString, field);
    QSignalSpy connectClicks(form->ConnectButton, &QPushButton::clicked);
    QSignalSpy disconnectClicks(form->DisconnectButton, &QPushButton::clicked);
    QSignalSpy sendClicks(form->SendButton, &QPushButton::clicked);

    QWidget *widget = control(form, field);
    widget->setFocus();
    QTest::keyClick(widget, Qt::Key_Return);
    // Key_Return is the main key and Key_Enter the one on the keypad; Qt reports them separately,
    // so both are tried.
    QTest::keyClick(widget, Qt::Key_Enter);
    QTest::keyClick(widget, Qt::Key_Escape);

    QCOMPARE(connectClicks.count() + disconnectClicks.count() + sendClicks.count(), 0);
    QVERIFY(form->DialogMemo->toPlainText().isEmpty());
    QCOMPARE(form->windowTitle(), u"Quelmir"_s);
}

void WindowTest::privatLabelDoesNotToggleTheBox()
{
    QTest::mouseClick(form->PrivatLabel, Qt::LeftButton);
    QVERIFY(!form->PrivateCheckBox->isChecked());
    // The middle of the 14 by 15 box, so the click hits the indicator itself.
    QTest::mouseClick(form->PrivateCheckBox, Qt::LeftButton, {}, QPoint(7, 7));
    QVERIFY(form->PrivateCheckBox->isChecked());
    form->PrivateCheckBox->setFocus();
    QTest::keyClick(form->PrivateCheckBox, Qt::Key_Space);
    QVERIFY(!form->PrivateCheckBox->isChecked());
}

void WindowTest::scrollBarsBelowTheCanvasSize()
{
    auto *area = form->findChild<QScrollArea *>();
    QVERIFY(area);
    QVERIFY(!area->horizontalScrollBar()->isVisible());
    QVERIFY(!area->verticalScrollBar()->isVisible());

    // SendButton reaches to x 593 and y 313, so a 400 by 200 window is too small both ways and
    // needs both bars.
    form->resize(400, 200);
    // The layout may settle only after events are processed, hence the polling. The button's
    // unchanged rectangle below shows that the content scrolls and is not squeezed.
    QTRY_VERIFY_WITH_TIMEOUT(area->horizontalScrollBar()->isVisible(), 5000);
    QVERIFY(area->verticalScrollBar()->isVisible());
    QCOMPARE(form->SendButton->geometry(), QRect(424, 288, 169, 25));
}

// The last character alone explains the rows: letters, digits and "/" get a full stop, while a
// full stop, parenthesis, blank, quote or hyphen stays as it is. Hyphen, full stop and slash are
// neighbours in character order (0x2D, 0x2E, 0x2F), so those rows pin down the boundary.
void WindowTest::errorBoxText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");

    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("letter") << u"No address specified"_s << u"No address specified."_s;
    QTest::newRow("digit") << u"Asynchronous socket error 111"_s
                           << u"Asynchronous socket error 111."_s;
    QTest::newRow("cyrillic") << u"Порт '70000' вне диапазона 1..65535"_s
                              << u"Порт '70000' вне диапазона 1..65535."_s;
    QTest::newRow("full stop") << u"Done."_s << u"Done."_s;
    QTest::newRow("parenthesis") << u"(x)"_s << u"(x)"_s;
    QTest::newRow("blank") << u"x "_s << u"x "_s;
    QTest::newRow("apostrophe") << u"'abc' is not a valid integer value"_s
                                << u"'abc' is not a valid integer value."_s;
    QTest::newRow("quote") << u"on API 'recv'"_s << u"on API 'recv'"_s;
    QTest::newRow("hyphen") << u"a-"_s << u"a-"_s;
    QTest::newRow("slash, above the full stop") << u"a/"_s << u"a/."_s;
}

void WindowTest::errorBoxText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    // The leading :: is needed: inside the class the plain name would find this test method
    // instead of the free function.
    QCOMPARE(::errorBoxText(message), shown);
}

// showError runs a modal box and does not return until it is closed, so a polling timer inspects
// the box and presses OK from within the box's own event loop.
void WindowTest::realErrorBox()
{
    DialogMessageBoxes realBoxes(form);
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    Qt::TextFormat format = Qt::AutoText;
    QTimer poll;
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Everything is copied before the click, since the click ends the box and it may be gone
        // once showError returns.
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        format = box->textFormat();
        buttons = box->buttons().size();
        box->button(QMessageBox::Ok)->click();
    });
    poll.start();
    QTimer deadline;
    deadline.setSingleShot(true);
    // If no message box can be answered, this closes whatever modal widget is open after ten
    // seconds, so the test fails on the comparisons below instead of hanging.
    connect(&deadline, &QTimer::timeout, this, [] {
        if (auto *box = QApplication::activeModalWidget())
            box->close();
    });
    deadline.start(10000);

    // A changed window title shows that the box does not take its caption from the window.
    form->setWindowTitle(u"Quelmir - fox"_s);
    realBoxes.showError(u"<b>No address</b> specified"_s);
    QCOMPARE(title, u"Quelmir"_s);
    QCOMPARE(text, u"<b>No address</b> specified."_s);
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(format, Qt::PlainText);
    QCOMPARE(buttons, 1);
}

void WindowTest::closingTheWindowEndsTheLoopWithZero()
{
    // The zero timer fires only once exec() is running. Closing the last visible window then ends
    // the loop with 0, while the ten-second fallback ends it with 2 and fails the comparison.
    QTimer::singleShot(0, form, &QWidget::close);
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(2); });
    QCOMPARE(QApplication::exec(), 0);
}

// Runs the real program as a separate process, because a failed platform start would take the test
// program down with it.
void WindowTest::startWithoutDisplayExitsWithOne()
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Replaces any platform the test run itself uses, such as offscreen, which would start without
    // a display.
    env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    env.remove(u"DISPLAY"_s);
    env.remove(u"WAYLAND_DISPLAY"_s);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(QUELMIR_BINARY), {});
    QVERIFY(process.waitForFinished(20000));
    // Checked before the exit code, which means something only after a normal exit; an abort
    // inside Qt would count as a crash.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    QVERIFY(process.readAllStandardError().contains("Quelmir cannot start"));
}

int main(int argc, char *argv[])
{
    // QApplication must exist before any widget is created. The result of qExec becomes the exit
    // code, zero when every test passes.
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"Quelmir"_s);
    WindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window.moc"
