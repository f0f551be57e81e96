#include "nickrules.h"

#include <QTest>

using namespace Qt::StringLiterals;
using NickRules::Verdict;

// The name rules alone: which shapes are refused. The server's refusals
// over real sockets are in tst_chatserver.
class TestNickRules : public QObject
{
    Q_OBJECT

private slots:
    void check_data();
    void check();
};

void TestNickRules::check_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<Verdict>("verdict");

    QTest::newRow("plain") << QByteArray("fox") << Verdict::Allowed;
    QTest::newRow("cp1251 letters") << QByteArray("\xD1\xEE\xE2\xE0") << Verdict::Allowed;
    QTest::newRow("one byte") << QByteArray("x") << Verdict::Allowed;
    QTest::newRow("128 bytes") << QByteArray(128, 'n') << Verdict::Allowed;
    QTest::newRow("129 bytes") << QByteArray(129, 'n') << Verdict::TooLong;
    QTest::newRow("empty") << QByteArray() << Verdict::Empty;
    QTest::newRow("';'") << QByteArray("a;b") << Verdict::HasSeparator;

    // Control bytes: the whole range below the blank, and DEL; the bytes
    // around them are letters.
    QTest::newRow("nul") << QByteArray("a\0b", 3) << Verdict::HasControl;
    QTest::newRow("0x1F") << QByteArray("a\x1F") << Verdict::HasControl;
    QTest::newRow("CR") << QByteArray("a\r") << Verdict::HasControl;
    QTest::newRow("DEL") << QByteArray("a\x7F") << Verdict::HasControl;
    QTest::newRow("'~', below DEL") << QByteArray("a~") << Verdict::Allowed;
    QTest::newRow("0x80, above DEL") << QByteArray("a\x80") << Verdict::Allowed;
    QTest::newRow("0x98") << QByteArray("a\x98") << Verdict::HasUndefined;
    QTest::newRow("0x97 and 0x99") << QByteArray("a\x97\x99") << Verdict::Allowed;

    QTest::newRow("'^' first") << QByteArray("^Mfox") << Verdict::HasCaret;
    QTest::newRow("'^' inside") << QByteArray("a^Nb") << Verdict::HasCaret;
    QTest::newRow("'^' last") << QByteArray("fox^") << Verdict::HasCaret;

    QTest::newRow("no-break space inside") << QByteArray("red\xA0wolf") << Verdict::HasNoBreakSpace;
    QTest::newRow("no-break space last") << QByteArray("fox\xA0") << Verdict::HasNoBreakSpace;
    QTest::newRow("soft hyphen") << QByteArray("f\xADox") << Verdict::HasSoftHyphen;

    QTest::newRow("blank inside") << QByteArray("red fox") << Verdict::Allowed;
    QTest::newRow("blank first") << QByteArray(" fox") << Verdict::BlankAtEdge;
    QTest::newRow("blank last") << QByteArray("fox ") << Verdict::BlankAtEdge;
    QTest::newRow("one blank") << QByteArray(" ") << Verdict::BlankAtEdge;

    QTest::newRow("' - ' inside") << QByteArray("red - fox") << Verdict::HasFieldSeparator;
    QTest::newRow("' -' last") << QByteArray("fox -") << Verdict::HasFieldSeparator;
    QTest::newRow("'-' last") << QByteArray("fox-") << Verdict::Allowed;
    QTest::newRow("' -' inside") << QByteArray("red -fox") << Verdict::Allowed;
    QTest::newRow("'- ' inside") << QByteArray("red- fox") << Verdict::Allowed;
    QTest::newRow("'-' first") << QByteArray("-fox") << Verdict::Allowed;
}

void TestNickRules::check()
{
    QFETCH(QByteArray, name);
    QFETCH(Verdict, verdict);

    // The reasons name the verdicts readably, "" for an allowed name.
    QCOMPARE(NickRules::reason(NickRules::check(name)), NickRules::reason(verdict));
    QCOMPARE(NickRules::check(name), verdict);
}

QTEST_APPLESS_MAIN(TestNickRules)
#include "tst_nickrules.moc"
