#include "formfixture.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>

using namespace Qt::StringLiterals;

// A window connected to a scripted server as "owl".
struct LogFixture : FormFixture
{
    bool connect()
    {
        if (!connectAs(u"owl"_s))
            return false;
        baseline = lines().size();
        shownBefore = copied();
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
};

class LogTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void furtherLinesAreIndented_data();
    void furtherLinesAreIndented();
    void furtherLineOverTheSocket();
};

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

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"Quelmir"_s);
    LogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_log.moc"
