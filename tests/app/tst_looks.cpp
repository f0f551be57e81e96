#include "contrast.h"
#include "entersequences.h"
#include "quelmirform.h"
#include "recordingboxes.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QColor formBackground(0x5B, 0x59, 0x73);

// A dark colour scheme as desktops ship it: light text on dark surfaces.
QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
    p.setColor(QPalette::WindowText, QColor(0xEE, 0xEE, 0xEE));
    p.setColor(QPalette::Base, QColor(0x2A, 0x2A, 0x2A));
    p.setColor(QPalette::AlternateBase, QColor(0x42, 0x42, 0x42));
    p.setColor(QPalette::Text, QColor(0xEE, 0xEE, 0xEE));
    p.setColor(QPalette::Button, QColor(0x45, 0x45, 0x45));
    p.setColor(QPalette::ButtonText, QColor(0xEE, 0xEE, 0xEE));
    p.setColor(QPalette::Highlight, QColor(0x2A, 0x82, 0xDA));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x2A, 0x82, 0xDA));
    p.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    p.setColor(QPalette::Midlight, QColor(0x45, 0x45, 0x45));
    p.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x30));
    p.setColor(QPalette::Dark, QColor(0x20, 0x20, 0x20));
    p.setColor(QPalette::Shadow, Qt::black);
    return p;
}

// The contrast of the text in a rectangle of an image: between its most
// common colour (the background) and the colour that differs most from it
// (the core of the letters).
double textContrast(const QImage &image, const QRect &area)
{
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb background = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, contrastRatio(QColor(it.key()), QColor(background)));
    return best;
}

} // namespace

// How the window reads and handles: keys, focus, names for screen readers,
// fonts that fit and colours under light and dark schemes.
class LooksTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void contrastRatios_data();
    void contrastRatios();
    void enterClicksFocusedButton_data();
    void enterClicksFocusedButton();
    void enterOnAButton_data();
    void enterOnAButton();
    void focusRingStandsOut_data();
    void focusRingStandsOut();
    void accessibleNames_data();
    void accessibleNames();
    void fieldTextFits_data();
    void fieldTextFits();
    void textIsReadable_data();
    void textIsReadable();

private:
    QWidget *control(const QString &name) const;
    void showForm();

    TQuelmirForm *form = nullptr;
    RecordingBoxes boxes;
    QPalette standardPalette;
};

void LooksTest::init()
{
    standardPalette = QApplication::palette();
    showForm();
}

void LooksTest::cleanup()
{
    delete form;
    form = nullptr;
    QApplication::setPalette(standardPalette);
}

void LooksTest::showForm()
{
    delete form;
    form = new TQuelmirForm;
    form->setMessageBoxes(&boxes);
    form->show();
    QVERIFY(QTest::qWaitForWindowActive(form, 5000));
}

QWidget *LooksTest::control(const QString &name) const
{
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

void LooksTest::contrastRatios_data()
{
    QTest::addColumn<QColor>("a");
    QTest::addColumn<QColor>("b");
    QTest::addColumn<double>("ratio");

    QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
    QTest::newRow("same colour") << formBackground << formBackground << 1.0;
    QTest::newRow("white on the window") << QColor(Qt::white) << formBackground << 6.73;
    QTest::newRow("black on the window") << QColor(Qt::black) << formBackground << 3.12;
    QTest::newRow("order does not matter") << formBackground << QColor(Qt::white) << 6.73;
}

void LooksTest::contrastRatios()
{
    QFETCH(QColor, a);
    QFETCH(QColor, b);
    QFETCH(double, ratio);
    QVERIFY2(qAbs(contrastRatio(a, b) - ratio) < 0.01,
             qPrintable(QString::number(contrastRatio(a, b))));
}

void LooksTest::enterClicksFocusedButton_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");

    for (const char *button : {"ConnectButton", "DisconnectButton", "SendButton"}) {
        QTest::addRow("%s, Enter", button)
            << QString::fromLatin1(button) << int(Qt::Key_Return) << int(Qt::NoModifier);
        QTest::addRow("%s, keypad Enter", button)
            << QString::fromLatin1(button) << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    }
}

void LooksTest::enterClicksFocusedButton()
{
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    auto *pushButton = qobject_cast<QPushButton *>(control(button));
    QVERIFY(pushButton);
    // The port makes a connect fail at once and silently: nothing listens.
    form->PortEdit->setText(u"1"_s);
    QSignalSpy clicks(pushButton, &QPushButton::clicked);
    pushButton->setFocus();
    QTest::keyClick(pushButton, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(clicks.count(), 1);
    QTest::keyClick(pushButton, Qt::Key_Space);
    QCOMPARE(clicks.count(), 2);
}

void LooksTest::enterOnAButton_data()
{
    addEnterSequenceRows();
}

// One click per press, however the window system reports a held key.
void LooksTest::enterOnAButton()
{
    QFETCH(QString, steps);
    QFETCH(int, presses);

    QSignalSpy clicks(form->DisconnectButton, &QPushButton::clicked);
    form->DisconnectButton->setFocus();
    sendEnterSequence(form->DisconnectButton, steps);
    QCOMPARE(clicks.count(), presses);
}

void LooksTest::focusRingStandsOut_data()
{
    QTest::addColumn<QString>("name");
    for (const char *name :
         {"ConnectButton", "DisconnectButton", "HostEdit", "PortEdit", "NickEdit", "DialogMemo",
          "UsersListBox", "MessEdit", "SendButton", "PrivateCheckBox"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void LooksTest::focusRingStandsOut()
{
    QFETCH(QString, name);
    QWidget *widget = control(name);
    QVERIFY(widget);
    widget->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), widget, 5000);

    // Just outside each edge of the control, the ring is drawn in place of the
    // window's background.
    const QImage image = form->grab().toImage();
    const QRect r(widget->mapTo(form, QPoint(0, 0)), widget->size());
    const QList<QPoint> outside = {{r.left() - 1, r.center().y()},
                                   {r.right() + 1, r.center().y()},
                                   {r.center().x(), r.top() - 1},
                                   {r.center().x(), r.bottom() + 1}};
    for (const QPoint &point : outside) {
        const double ratio = contrastRatio(QColor(image.pixel(point)), formBackground);
        QVERIFY2(ratio >= 3.0,
                 qPrintable(u"%1 at %2,%3: %4:1"_s.arg(name).arg(point.x()).arg(point.y()).arg(
                     ratio, 0, 'f', 2)));
    }

    // Moving the focus on takes the ring along.
    QTest::keyClick(widget, Qt::Key_Tab);
    const QImage after = form->grab().toImage();
    QCOMPARE(QColor(after.pixel(outside.first())), formBackground);
}

void LooksTest::accessibleNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("announced");
    QTest::addColumn<int>("role");

    QTest::newRow("HostEdit") << u"HostEdit"_s << u"Сервер"_s << int(QAccessible::EditableText);
    QTest::newRow("PortEdit") << u"PortEdit"_s << u"Порт"_s << int(QAccessible::EditableText);
    QTest::newRow("NickEdit") << u"NickEdit"_s << u"Ник"_s << int(QAccessible::EditableText);
    QTest::newRow("ConnectButton")
        << u"ConnectButton"_s << u"Коннект"_s << int(QAccessible::Button);
    QTest::newRow("DisconnectButton")
        << u"DisconnectButton"_s << u"Дисконнект"_s << int(QAccessible::Button);
    QTest::newRow("DialogMemo") << u"DialogMemo"_s << u"Лог диалога"_s
                                << int(QAccessible::EditableText);
    QTest::newRow("UsersListBox") << u"UsersListBox"_s << u"Юзвери"_s << int(QAccessible::List);
    QTest::newRow("PrivateCheckBox")
        << u"PrivateCheckBox"_s << u"Приват"_s << int(QAccessible::CheckBox);
    QTest::newRow("MessEdit") << u"MessEdit"_s << u"Сообщение"_s << int(QAccessible::EditableText);
    QTest::newRow("SendButton") << u"SendButton"_s << u"Отправить"_s << int(QAccessible::Button);
}

void LooksTest::accessibleNames()
{
    QFETCH(QString, name);
    QFETCH(QString, announced);
    QFETCH(int, role);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control(name));
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), announced);
    QCOMPARE(int(accessible->role()), role);
    QVERIFY(accessible->state().focusable);
}

void LooksTest::fieldTextFits_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");

    QTest::newRow("highest port") << u"PortEdit"_s << u"65535"_s;
    QTest::newRow("widest address") << u"HostEdit"_s << u"255.255.255.255"_s;
    QTest::newRow("default nickname") << u"NickEdit"_s << u"Orvex"_s;
}

void LooksTest::fieldTextFits()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    if (!QFontDatabase::hasFamily(u"Liberation Sans"_s) && !QFontDatabase::hasFamily(u"Arimo"_s))
        QFAIL("no Arial-metric font: scripts/install-deps.sh installs fonts-liberation2");

    auto *field = qobject_cast<QLineEdit *>(control(name));
    QVERIFY(field);
    const QString family = QFontInfo(field->font()).family();
    QVERIFY2(family == u"Liberation Sans"_s || family == u"Arimo"_s, qPrintable(family));

    // Where the text is at its start when the field is empty ...
    // The field works out how far it scrolls its text when it paints.
    field->clear();
    field->setFocus();
    field->grab();
    const int start = field->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
    // ... it stays with the whole text in: the field did not scroll it, and
    // the end stays inside the frame.
    field->setText(text);
    field->end(false);
    field->grab();
    const int end = field->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
    const int advance = QFontMetrics(field->font()).horizontalAdvance(text);
    qInfo("%s in %s: %d px of text, cursor from %d to %d, field %d px wide", qPrintable(text),
          qPrintable(family), advance, start, end, field->width());
    QVERIFY2(end - start >= advance,
             qPrintable(u"%1: text %2 px, shown %3 px"_s.arg(text).arg(advance).arg(end - start)));
    QVERIFY(end < field->width() - 1);
}

void LooksTest::textIsReadable_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("switched");
    QTest::newRow("standard scheme") << false << false;
    QTest::newRow("dark scheme") << true << false;
    QTest::newRow("dark scheme chosen while running") << true << true;
}

void LooksTest::textIsReadable()
{
    QFETCH(bool, dark);
    QFETCH(bool, switched);
    if (dark) {
        QApplication::setPalette(darkPalette());
        if (!switched)
            showForm();
        // A running window hears of the new scheme through its event loop.
        QTRY_COMPARE_WITH_TIMEOUT(form->SendButton->palette().color(QPalette::Button),
                                  darkPalette().color(QPalette::Button), 5000);
    }
    form->NickEdit->setText(u"Orvex"_s);
    form->appendDialogLine(u"[12:00:00] fox - Привет WWW"_s);
    form->setUsers({"fox", "owl"});
    form->MessEdit->setText(u"Привет WWW"_s);
    form->ConnectButton->clearFocus();
    const QImage image = form->grab().toImage();

    // Each text against what lies behind it, measured on the pixels shown.
    const QStringList texts = {u"HostLabel"_s,        u"PortLabel"_s,   u"NickLabel"_s,
                               u"UsersLabel"_s,       u"PrivatLabel"_s, u"HostEdit"_s,
                               u"PortEdit"_s,         u"NickEdit"_s,    u"ConnectButton"_s,
                               u"DisconnectButton"_s, u"SendButton"_s,  u"MessEdit"_s};
    for (const QString &name : texts) {
        QWidget *widget = control(name);
        // Inside any frame, where only the text and its background are.
        const QRect area =
            QRect(widget->mapTo(form, QPoint(0, 0)), widget->size()).adjusted(3, 3, -3, -3);
        const double ratio = textContrast(image, area);
        qInfo("%s: %.2f:1", qPrintable(name), ratio);
        QVERIFY2(ratio >= readableContrast, qPrintable(u"%1: %2:1"_s.arg(name).arg(ratio)));
    }
    const QRect memoLine(form->DialogMemo->mapTo(form, QPoint(4, 3)), QSize(200, 12));
    QVERIFY(textContrast(image, memoLine) >= readableContrast);
    const QRect userItem(form->UsersListBox->mapTo(form, QPoint(4, 3)), QSize(100, 12));
    QVERIFY(textContrast(image, userItem) >= readableContrast);
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    LooksTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_looks.moc"
