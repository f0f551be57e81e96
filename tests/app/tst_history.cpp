#include "formfixture.h"
#include "inputhistory.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

using namespace Qt::StringLiterals;

// The message field's history: the lines sent in this run, brought back with
// Up and Down.
class HistoryTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void steps_data();
    void steps();
    void otherKeysAreLeftToTheField();
    void onlyLinesThatWentOutAreKept();
};

// A script is a list of steps: "sent:TEXT" sends a line, "type:TEXT" replaces
// what the field holds, "up" and "down" press the keys, "=TEXT" checks the
// field.
void HistoryTest::steps_data()
{
    QTest::addColumn<QStringList>("script");

    QTest::newRow("nothing sent") << QStringList{u"type:draft"_s, u"up"_s, u"=draft"_s, u"down"_s,
                                                 u"=draft"_s};
    QTest::newRow("up brings back the last line")
        << QStringList{u"sent:one"_s, u"sent:two"_s, u"up"_s, u"=two"_s, u"up"_s, u"=one"_s};
    QTest::newRow("up stops at the oldest")
        << QStringList{u"sent:one"_s, u"sent:two"_s, u"up"_s, u"up"_s, u"up"_s, u"=one"_s};
    QTest::newRow("down goes back to newer lines")
        << QStringList{u"sent:one"_s, u"sent:two"_s, u"sent:three"_s, u"up"_s,   u"up"_s,
                       u"up"_s,       u"down"_s,     u"=two"_s,       u"down"_s, u"=three"_s};
    QTest::newRow("down past the newest gives back the draft")
        << QStringList{u"sent:one"_s, u"type:half-typed"_s, u"up"_s,   u"=one"_s,
                       u"down"_s,     u"=half-typed"_s,     u"down"_s, u"=half-typed"_s};
    QTest::newRow("down without up changes nothing")
        << QStringList{u"sent:one"_s, u"type:new"_s, u"down"_s, u"=new"_s};
    QTest::newRow("a new line starts again from the newest")
        << QStringList{u"sent:one"_s, u"sent:two"_s, u"up"_s,     u"up"_s, u"sent:three"_s,
                       u"type:"_s,    u"up"_s,       u"=three"_s, u"up"_s, u"=two"_s};
    QTest::newRow("an empty line is not kept")
        << QStringList{u"sent:one"_s, u"sent:"_s, u"up"_s, u"=one"_s};
    QTest::newRow("repeats are kept")
        << QStringList{u"sent:one"_s, u"sent:one"_s, u"up"_s,   u"up"_s, u"=one"_s,
                       u"down"_s,     u"=one"_s,     u"down"_s, u"="_s};
}

void HistoryTest::steps()
{
    QFETCH(QStringList, script);
    QLineEdit field;
    auto *history = new InputHistory(&field);
    field.show();
    field.setFocus();
    for (const QString &step : script) {
        if (step.startsWith(u"sent:"_s)) {
            history->lineSent(step.mid(5));
            field.clear();
        } else if (step.startsWith(u"type:"_s)) {
            field.setText(step.mid(5));
        } else if (step == u"up"_s) {
            QTest::keyClick(&field, Qt::Key_Up);
        } else if (step == u"down"_s) {
            QTest::keyClick(&field, Qt::Key_Down);
        } else {
            QCOMPARE(field.text(), step.mid(1));
        }
    }
}

void HistoryTest::otherKeysAreLeftToTheField()
{
    QLineEdit field;
    auto *history = new InputHistory(&field);
    history->lineSent(u"old"_s);
    QTest::keyClicks(&field, u"ab"_s);
    QTest::keyClick(&field, Qt::Key_Left);
    QTest::keyClick(&field, Qt::Key_X);
    QCOMPARE(field.text(), u"axb"_s);
    // With a modifier the arrows are not the history's.
    QTest::keyClick(&field, Qt::Key_Up, Qt::ControlModifier);
    QCOMPARE(field.text(), u"axb"_s);
    QTest::keyClick(&field, Qt::Key_Up, Qt::KeypadModifier);
    QCOMPARE(field.text(), u"old"_s);
}

// Through the window: lines that the server received come back; a line that
// could not go out (no connection) stays in the field and is not kept.
void HistoryTest::onlyLinesThatWentOutAreKept()
{
    FormFixture f;
    TQuelmirForm *form = f.form.get();
    QLineEdit *field = form->MessEdit;

    field->setText(u"never sent"_s);
    form->SendButton->click();
    QCOMPARE(field->text(), u"never sent"_s);
    field->clear();
    QTest::keyClick(field, Qt::Key_Up);
    QCOMPARE(field->text(), QString());

    QVERIFY(f.connectAs(u"fox"_s));
    for (const QString &line : {u"first"_s, u"second"_s}) {
        QTest::keyClicks(field, line);
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(f.peer.received().contains(" - " + line.toLatin1()), 5000);
    }
    QTest::keyClicks(field, u"draft"_s);
    QTest::keyClick(field, Qt::Key_Up);
    QCOMPARE(field->text(), u"second"_s);
    QTest::keyClick(field, Qt::Key_Up);
    QCOMPARE(field->text(), u"first"_s);
    QTest::keyClick(field, Qt::Key_Down);
    QTest::keyClick(field, Qt::Key_Down);
    QCOMPARE(field->text(), u"draft"_s);

    // The line brought back goes out again as it stands.
    QTest::keyClick(field, Qt::Key_Up);
    QTest::keyClick(field, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(f.peer.received().count("second") == 2, 5000);
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    HistoryTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_history.moc"
