/*
 * Tests the name rules as plain functions on bytes. One table pairs a name with the verdict it
 * must get; a second pairs two names and says whether they count as one, asked in both orders and
 * again through their keys. The last test goes beyond hand-picked rows: it builds short names from
 * the bytes the verdict check allows, and requires names with a common skeleton to have a common
 * key.
 */
#include "codepage.h"
#include "confusables.h"
#include "nickrules.h"

#include <QHash>

#include <QTest>

using NickRules::Verdict;
using namespace Qt::StringLiterals;

// The name rules alone: which shapes are refused, and which names are one
// name to a reader. The server's refusals over real sockets are in
// tst_chatserver.
class TestNickRules : public QObject
{
    Q_OBJECT

private slots:
    void check_data();
    void check();
    void sameName_data();
    void sameName();
    void keysJoinWhatSkeletonsJoin();
};

void TestNickRules::check_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<Verdict>("verdict");

    QTest::newRow("plain") << QByteArray("fox") << Verdict::Allowed;
    QTest::newRow("cp1251 letters") << QByteArray("\xD1\xEE\xE2\xE0") << Verdict::Allowed;
    QTest::newRow("one byte") << QByteArray("x") << Verdict::Allowed;
    // The limit counts bytes and includes 128: this row and the next stand on either side of it.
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
    // Where char is signed, 0x80 is negative, so a plain signed comparison with the blank would
    // take it for a control byte. This row holds the check to unsigned values.
    QTest::newRow("0x80, above DEL") << QByteArray("a\x80") << Verdict::Allowed;
    // 0x98 is the one byte that Windows-1251 leaves without a character; its neighbours in the
    // next row have one.
    QTest::newRow("0x98") << QByteArray("a\x98") << Verdict::HasUndefined;
    QTest::newRow("0x97 and 0x99") << QByteArray("a\x97\x99") << Verdict::Allowed;

    QTest::newRow("'^' first") << QByteArray("^Mfox") << Verdict::HasCaret;
    QTest::newRow("'^' inside") << QByteArray("a^Nb") << Verdict::HasCaret;
    QTest::newRow("'^' last") << QByteArray("fox^") << Verdict::HasCaret;

    QTest::newRow("no-break space inside") << QByteArray("red\xA0wolf") << Verdict::HasNoBreakSpace;
    // The no-break space has its own verdict even at the end of a name, where an ordinary blank
    // gives BlankAtEdge.
    QTest::newRow("no-break space last") << QByteArray("fox\xA0") << Verdict::HasNoBreakSpace;
    QTest::newRow("soft hyphen") << QByteArray("f\xADox") << Verdict::HasSoftHyphen;

    QTest::newRow("blank inside") << QByteArray("red fox") << Verdict::Allowed;
    QTest::newRow("blank first") << QByteArray(" fox") << Verdict::BlankAtEdge;
    QTest::newRow("blank last") << QByteArray("fox ") << Verdict::BlankAtEdge;
    // A lone blank is both first and last. It is reported as an edge blank, not as an empty name.
    QTest::newRow("one blank") << QByteArray(" ") << Verdict::BlankAtEdge;

    QTest::newRow("' - ' inside") << QByteArray("red - fox") << Verdict::HasFieldSeparator;
    // A final " -" is refused although its closing blank is absent, since a blank put after the
    // name would complete " - ". Inside a name, as in "red -fox", the next letter already rules
    // that out.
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
    // Two verdicts with the same reason text would pass the comparison above; this one tells them
    // apart.
    QCOMPARE(NickRules::check(name), verdict);
}

void TestNickRules::sameName_data()
{
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<bool>("same");

    const QByteArray server = "\xD1\xE5\xF0\xE2\xE5\xF0"; // "Сервер"

    QTest::newRow("equal") << QByteArray("fox") << QByteArray("fox") << true;
    QTest::newRow("Latin, another case") << QByteArray("fox") << QByteArray("FoX") << true;
    // Case is flipped in both directions here: 0xD1 becomes 0xF1, while 0xE5 and 0xF0 become 0xC5
    // and 0xD0.
    QTest::newRow("Cyrillic, another case")
        << server << QByteArray("\xF1\xC5\xD0\xE2\xE5\xF0") << true;
    // Yo lies outside the main run of letters: its cases are 0x10 apart (0xB8, 0xA8), those of the
    // letter after it 0x20 (0xE6, 0xC6). Case folding by one fixed offset would fail here.
    QTest::newRow("yo, another case") << QByteArray("\xB8\xE6") << QByteArray("\xA8\xC6") << true;

    // Latin look-alikes of the server's name.
    QTest::newRow("CEPBEP") << server << QByteArray("CEPBEP") << true;
    // Small "b" does not look like the small Cyrillic letter, but their capitals do, so this match
    // has to go through the capitals.
    QTest::newRow("cepbep") << server << QByteArray("cepbep") << true;
    QTest::newRow("with a Latin C") << server << QByteArray("C\xE5\xF0\xE2\xE5\xF0") << true;

    // Every look-alike pair of letters, small and capital.
    QTest::newRow("a") << QByteArray("alice") << QByteArray("\xE0lice") << true;
    // The letter is put in by replace() because "\xEEb" in a literal would read the "b" as one
    // more hex digit. The dash rows below split their literals for the same reason.
    QTest::newRow("o") << QByteArray("bob") << QByteArray("bob").replace('o', '\xEE') << true;
    QTest::newRow("small: a e o p c y x")
        << QByteArray("aeopcyx") << QByteArray("\xE0\xE5\xEE\xF0\xF1\xF3\xF5") << true;
    QTest::newRow("capitals: A B E H K M O P C T Y X")
        << QByteArray("ABEHKMOPCTYX")
        << QByteArray("\xC0\xC2\xC5\xCD\xCA\xCC\xCE\xD0\xD1\xD2\xD3\xD5") << true;
    QTest::newRow("small Cyrillic v n m t k, as capitals are alike")
        << QByteArray("bhmtk") << QByteArray("\xE2\xED\xEC\xF2\xEA") << true;
    QTest::newRow("Ukrainian and Serbian i, j, s")
        << QByteArray("ijs") << QByteArray("\xB3\xBC\xBE") << true;
    QTest::newRow("zero and O") << QByteArray("b0b") << QByteArray("bob") << true;
    QTest::newRow("capital I, small l, one") << QByteArray("Ivan") << QByteArray("lvan") << true;
    QTest::newRow("one and l") << QByteArray("bi11") << QByteArray("bill") << true;
    QTest::newRow("Ze and three") << QByteArray("\xC7oe") << QByteArray("3oe") << true;

    // Look-alikes only as small letters, and the same in other cases.
    QTest::newRow("m and rn") << QByteArray("mary") << QByteArray("rnary") << true;
    // Each m becomes two letters wherever it stands: "rn" + "ode" + "rn". The names differ in
    // length, so comparing them position by position cannot work.
    QTest::newRow("two m and rn") << QByteArray("modem") << QByteArray("rnodern") << true;
    // Capital M does not look like "rn"; it matches because M and m are one letter in another
    // case, and m matches "rn". Such links add up.
    QTest::newRow("M and RN") << QByteArray("MARY") << QByteArray("rnary") << true;
    QTest::newRow("ghe and r") << QByteArray("rita") << QByteArray("\xE3ita") << true;
    QTest::newRow("Ghe and r") << QByteArray("rita") << QByteArray("\xC3ita") << true;
    // Here two characters equal one: soft sign plus i against the single yery.
    QTest::newRow("soft sign and i, yery")
        << QByteArray("\xFC\xB3\xEB") << QByteArray("\xFB\xEB") << true; // "ьіл", "ыл"

    // What ICU tells apart and a reader does not.
    QTest::newRow("ye and yo") << QByteArray("\xE5\xEB\xEA\xE0") << QByteArray("\xB8\xEB\xEA\xE0")
                               << true; // "елка", "ёлка"
    QTest::newRow("Ye and yo") << QByteArray("\xC5\xCB\xCA\xC0") << QByteArray("\xB8\xEB\xEA\xE0")
                               << true;
    QTest::newRow("two blanks and one") << QByteArray("a  b") << QByteArray("a b") << true;
    // Replacing each pair of blanks once would turn three into two, and fail here; the whole run
    // has to count as one.
    QTest::newRow("three blanks and one") << QByteArray("a   b") << QByteArray("a b") << true;
    QTest::newRow("em dash and hyphen") << QByteArray("a\x97"
                                                      "b")
                                        << QByteArray("a-b") << true;
    QTest::newRow("en dash and hyphen") << QByteArray("a\x96"
                                                      "b")
                                        << QByteArray("a-b") << true;
    // One character stands for two commas. The last row of the table keeps a single comma apart
    // from two, so only blanks may be collapsed in this way, not commas.
    QTest::newRow("low quote and two commas") << QByteArray("x\x84") << QByteArray("x,,") << true;
    QTest::newRow("middle dot and full stop") << QByteArray("x\xB7y") << QByteArray("x.y") << true;
    QTest::newRow("bullet and full stop") << QByteArray("x\x95y") << QByteArray("x.y") << true;

    // Names that only share letters stay apart.
    QTest::newRow("one letter more") << QByteArray("fox") << QByteArray("foxy") << false;
    QTest::newRow("one letter other") << QByteArray("alice") << QByteArray("alica") << false;
    QTest::newRow("the same sound, other letters")
        << QByteArray("fox") << QByteArray("\xF4\xEE\xEA\xF1") << false; // "фокс"
    QTest::newRow("Cyrillic names") << server << QByteArray("\xF1\xE5\xF0\xE2\xE8\xF1") << false;
    // A run of blanks shrinks to one blank, never to none.
    QTest::newRow("blank and none") << QByteArray("red fox") << QByteArray("redfox") << false;
    QTest::newRow("Ghe and Y") << QByteArray("\xC3\xEE\xF8\xE0") << QByteArray("Y\xEE\xF8\xE0")
                               << false;
    QTest::newRow("empty and a name") << QByteArray() << QByteArray("a") << false;
    QTest::newRow("e and f") << QByteArray("alice") << QByteArray("alicf") << false;
    QTest::newRow("b and r") << QByteArray("bob") << QByteArray("rob") << false;
    QTest::newRow("n and nn") << QByteArray("ann") << QByteArray("anna") << false;
    QTest::newRow("one and two") << QByteArray("a1") << QByteArray("a2") << false;
    // Small Cyrillic en already matches Latin h through the capitals, and er matches p. By the
    // rows above this name reads like "hopa", not "nora".
    QTest::newRow("en and n") << QByteArray("\xED\xEE\xF0\xE0") << QByteArray("nora")
                              << false; // "нора"
    // The mark over a letter counts in this row and the next two, unlike the dots of yo, which is
    // joined with ye above.
    QTest::newRow("i and short i") << QByteArray("\xE8\xE2") << QByteArray("\xE9\xE2") << false;
    QTest::newRow("i and yi") << QByteArray("\xB3\xE6") << QByteArray("\xBF\xE6") << false;
    QTest::newRow("u and short u") << QByteArray("\xF3\xE6") << QByteArray("\xA2\xE6") << false;
    QTest::newRow("m and r") << QByteArray("mary") << QByteArray("rary") << false;
    QTest::newRow("hyphen and full stop") << QByteArray("a-b") << QByteArray("a.b") << false;
    QTest::newRow("comma and two") << QByteArray("x,") << QByteArray("x,,") << false;
}

void TestNickRules::sameName()
{
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(bool, same);

    QCOMPARE(NickRules::sameName(a, b), same);
    QCOMPARE(NickRules::sameName(b, a), same);
    // Equal keys must mean exactly what sameName() says, for differing names too, so that either
    // may be used to decide.
    QCOMPARE(NickRules::key(a) == NickRules::key(b), same);
}

// Every name of one or two characters: whatever ICU's skeleton calls the
// same, as typed or in capitals, has one key. Longer names are built of these
// character by character.
void TestNickRules::keysJoinWhatSkeletonsJoin()
{
    QByteArray bytes;
    // The counter is an int because an eight-bit one could never pass 0xFF, and the loop would not
    // end.
    for (int byte = 0x20; byte <= 0xFF; ++byte) {
        // Bytes refused as a whole name are left out. The blank is one of them, so names with
        // blanks are covered by the table rows alone.
        if (NickRules::check(QByteArray(1, char(byte))) == Verdict::Allowed)
            bytes.append(char(byte));
    }
    // The count grows with the square of the bytes: 200 of them would give 200 + 200 * 200 = 40200
    // names. A third character would make the test far too slow.
    QList<QByteArray> names;
    for (const char first : bytes) {
        names.append(QByteArray(1, first));
        for (const char second : bytes)
            names.append(QByteArray(1, first) + second);
    }

    // Each hash maps a skeleton to the first name that had it. Typed and capital forms are kept
    // apart, so a skeleton from one is not matched against the other.
    QHash<QString, QByteArray> typed;
    QHash<QString, QByteArray> capitals;
    for (const QByteArray &name : names) {
        const QString text = CodePage::decode(name);
        for (auto [seen, skeleton] :
             {std::pair{&typed, Confusables::skeleton(text)},
              std::pair{&capitals, Confusables::skeleton(text.toUpper())}}) {
            // A skeleton not met before yields the name itself, which passes at once. Later names
            // are compared with the first only; as equality of keys carries over, this covers each
            // pair in the group without comparing them pair by pair.
            const QByteArray first = seen->value(skeleton, name);
            if (first != name && NickRules::key(first) != NickRules::key(name))
                QFAIL(qPrintable(u"\"%1\" and \"%2\" share the skeleton \"%3\", not the key"_s.arg(
                    CodePage::decode(first), text, skeleton)));
            // This stores the first name again, not the current one, so the group keeps a single
            // point of comparison.
            seen->insert(skeleton, first);
        }
    }

    Confusables::CaselessKeys everyByte(CodePage::decode(bytes), {});
    QVERIFY(everyByte.isComplete());
}

// No application object is made: these tests need no event loop.
QTEST_APPLESS_MAIN(TestNickRules)
#include "tst_nickrules.moc"
