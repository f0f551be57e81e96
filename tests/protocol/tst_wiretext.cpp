/*
 * Checks the conversion of typed text into what can be sent in the code page. The main table
 * gives, for each text, the characters that went out changed and those refused, and the test then
 * ties the other results to it: the bytes are the sent text encoded, and sending is allowed only
 * when nothing was refused. Two smaller tables fix the exact bytes and the way a single character
 * is shown to the user. A character here may be several code units long, such as a letter with its
 * marks or a joined emoji.
 */
#include "codepage.h"
#include "wiretext.h"

#include <QTest>

using namespace Qt::StringLiterals;

// What becomes of typed text on the wire: which characters go out as they
// are, which in a plain form, and which cannot go out at all.
class WireTextTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void conversion_data();
    void conversion();
    void bytes_data();
    void bytes();
    void shownCharacters_data();
    void shownCharacters();
};

namespace {

// The characters of the spans, as "typed>plain" for changed ones.
QStringList charactersOf(const QString &typed, const QList<WireText::Span> &spans, bool withPlain)
{
    // Spans point into the typed text, not the sent one, whose length can differ: "ß" goes out as
    // "ss".
    QStringList characters;
    for (const WireText::Span &span : spans) {
        QString character = typed.sliced(span.start, span.length);
        if (withPlain)
            character += u'>' + span.plain;
        characters.append(character);
    }
    return characters;
}

} // namespace

void WireTextTest::conversion_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QStringList>("changed"); // "typed>plain"
    QTest::addColumn<QStringList>("refused");

    const auto same = [](const char *name, const QString &text) {
        QTest::newRow(name) << text << text << QStringList() << QStringList();
    };
    const auto row = [](const char *name, const QString &typed, const QString &sent,
                        const QStringList &changed, const QStringList &refused) {
        QTest::newRow(name) << typed << sent << changed << refused;
    };

    same("empty", QString());
    same("ascii", u"hello ^M[1] - ;"_s);
    // The length is given because the text begins with a null character, which would otherwise end
    // it at once.
    same("control characters", QString::fromUtf16(u"\u0000\u001A\u007F\t", 4));

    // Cyrillic the code page has goes out as it is, never taken apart.
    same("russian", u"Привет, ёжик! Ёлка, йод, ЙОД"_s);
    same("ukrainian", u"Київ, їжак, Ї, ґанок, Ґ, є, і"_s);
    same("belarusian", u"ўсё, Ў"_s);
    same("serbian and macedonian", u"Ђорђе, Љ, Њ, Ћ, Џ, ѓ, ќ, Ѕ, ј"_s);
    // Two code units make one character that the code page has. It looks the same but is listed as
    // changed, as other code units go out.
    row("й typed as и and a breve", u"и\u0306од"_s, u"йод"_s, {u"и\u0306>й"_s}, {});
    row("ё typed as е and a diaeresis", u"е\u0308ж Е\u0308"_s, u"ёж Ё"_s,
        {u"е\u0308>ё"_s, u"Е\u0308>Ё"_s}, {});
    row("ї and ў typed decomposed", u"і\u0308 у\u0306"_s, u"ї ў"_s,
        {u"і\u0308>ї"_s, u"у\u0306>ў"_s}, {});
    row("cyrillic with a mark the code page lacks", u"ӣ ѝ ӯ"_s, u"и и у"_s,
        {u"ӣ>и"_s, u"ѝ>и"_s, u"ӯ>у"_s}, {});
    // Only the mark without a place in the code page is dropped; stripping every mark would turn й
    // into и.
    row("й keeps its breve, loses an acute", u"й\u0301"_s, u"й"_s, {u"й\u0301>й"_s}, {});
    // The unwanted dot stands between the letter and its diaeresis, so composing neighbours alone
    // would miss ё.
    row("ё keeps its diaeresis, loses a dot below", u"е\u0323\u0308"_s, u"ё"_s,
        {u"е\u0323\u0308>ё"_s}, {});
    // These letters have no marks to strip, so they are refused and missing from the sent text,
    // which keeps the blank between the words.
    row("cyrillic the code page lacks", u"әлем ѣ"_s, u"лем "_s, {}, {u"ә"_s, u"ѣ"_s});

    // Typographic signs the code page has.
    same("quotes and dashes", u"«ёж» „да“ “yes” ‘a’ ‚b‘ — – … ‹›"_s);
    same("signs", u"€ ‰ ™ № © ® ° ± § ¶ · • † ‡ ¤ ¦ ¬ µ"_s);
    same("no-break space and soft hyphen", u"a\u00A0b\u00ADc"_s);

    // Latin letters with diacritics go out as their base letters.
    row("café", u"café — «ёж» …"_s, u"cafe — «ёж» …"_s, {u"é>e"_s}, {});
    row("accented Latin letters go out plain", u"é ü ç å ø"_s, u"e u c a o"_s,
        {u"é>e"_s, u"ü>u"_s, u"ç>c"_s, u"å>a"_s, u"ø>o"_s}, {});
    row("capitals", u"ÉÜÇÅØ"_s, u"EUCAO"_s, {u"É>E"_s, u"Ü>U"_s, u"Ç>C"_s, u"Å>A"_s, u"Ø>O"_s}, {});
    row("polish", u"Łódź"_s, u"Lodz"_s, {u"Ł>L"_s, u"ó>o"_s, u"ź>z"_s}, {});
    row("czech", u"Dvořák"_s, u"Dvorak"_s, {u"ř>r"_s, u"á>a"_s}, {});
    row("vietnamese, two marks", u"Việt"_s, u"Viet"_s, {u"ệ>e"_s}, {});
    row("horn", u"ơ ư"_s, u"o u"_s, {u"ơ>o"_s, u"ư>u"_s}, {});
    row("turkish", u"İstanbul ılık"_s, u"Istanbul ilik"_s, {u"İ>I"_s, u"ı>i"_s, u"ı>i"_s}, {});
    // Unicode does not decompose these letters into a base and a mark, so stripping marks is not
    // enough for them.
    row("letters with a stroke", u"đ Đ ł ħ ŧ ð"_s, u"d D l h t d"_s,
        {u"đ>d"_s, u"Đ>D"_s, u"ł>l"_s, u"ħ>h"_s, u"ŧ>t"_s, u"ð>d"_s}, {});
    // Takes two steps: the acute comes off first, and the ø that remains then becomes o.
    row("ø with an acute", u"ǿ"_s, u"o"_s, {u"ǿ>o"_s}, {});
    row("two-letter spellings", u"Straße æ Æ œuvre Œ Þór"_s, u"Strasse ae Ae oeuvre Oe Thor"_s,
        {u"ß>ss"_s, u"æ>ae"_s, u"Æ>Ae"_s, u"œ>oe"_s, u"Œ>Oe"_s, u"Þ>Th"_s, u"ó>o"_s}, {});
    row("ångström sign", u"\u212B"_s, u"A"_s, {u"\u212B>A"_s}, {});

    // Combining sequences.
    row("e and a combining acute", u"cafe\u0301"_s, u"cafe"_s, {u"e\u0301>e"_s}, {});
    row("letter and several marks", u"a\u0301\u0323\u0308"_s, u"a"_s, {u"a\u0301\u0323\u0308>a"_s},
        {});
    row("mark on nothing", u"\u0301a"_s, u"a"_s, {}, {u"\u0301"_s});
    // The mark takes the blank with it: both are refused as one character, and "ab" is left
    // without a gap.
    row("mark on a blank", u"a \u0301b"_s, u"ab"_s, {}, {u" \u0301"_s});
    // Dropping the stroke would send "=" for "not equal", so the sign is refused whether typed in
    // one piece or in two.
    row("mark that changes a sign", u"a=\u0338b ≠"_s, u"ab "_s, {}, {u"=\u0338"_s, u"≠"_s});
    row("enclosing mark", u"a\u20DD"_s, QString(), {}, {u"a\u20DD"_s});

    // Emoji, CJK and other characters with no plain form are refused whole.
    row("emoji", u"smile 😀 ok"_s, u"smile  ok"_s, {}, {u"😀"_s});
    row("signs, emoji and CJK", u"€ — 😀 你好 ‰ ™"_s, u"€ —   ‰ ™"_s, {},
        {u"😀"_s, u"你"_s, u"好"_s});
    // Thumb and skin tone form one character, so one entry is expected and not two.
    row("emoji with a skin tone", u"👍🏽!"_s, u"!"_s, {}, {u"👍🏽"_s});
    row("flag", u"🇷🇺"_s, QString(), {}, {u"🇷🇺"_s});
    row("joined emoji", u"👨‍👩‍👧"_s, QString(), {}, {u"👨‍👩‍👧"_s});
    row("red heart", u"❤️"_s, QString(), {}, {u"❤️"_s});
    // The digit is part of the keycap and is not sent on its own.
    row("keycap", u"1️⃣"_s, QString(), {}, {u"1️⃣"_s});
    row("sign with an emoji selector", u"©️ ™️"_s, u"© ™"_s,
        {u"©️>©"_s, u"™️>™"_s}, {});
    row("hangul", u"한"_s, QString(), {}, {u"한"_s});
    // ά without its accent is α, which the code page does not have either.
    row("greek", u"α ά Ω"_s, u"  "_s, {}, {u"α"_s, u"ά"_s, u"Ω"_s});
    // Unicode has plain equivalents for these, such as "2" for "²", but only as compatibility
    // forms, and those are not used.
    row("compatibility forms", u"ﬁ Ａ ½ ²"_s, u"   "_s, {}, {u"ﬁ"_s, u"Ａ"_s, u"½"_s, u"²"_s});
    row("replacement character", u"a\uFFFDb"_s, u"ab"_s, {}, {u"\uFFFD"_s});

    // Invisible characters that change nothing that shows go out as nothing;
    // those that change the direction of the text are refused.
    row("zero-width space, word joiner, byte order mark", u"a\u200Bb\u2060c\uFEFF"_s, u"abc"_s,
        {u"\u200B>"_s, u"\u2060>"_s, u"\uFEFF>"_s}, {});
    row("joiner on a letter", u"a\u200Db"_s, u"ab"_s, {u"a\u200D>a"_s}, {});
    row("direction override", u"abc\u202Edef"_s, u"abcdef"_s, {}, {u"\u202E"_s});

    // Surrogate pairs, whole and broken.
    row("outside the basic plane", u"a😀b𝐀c"_s, u"abc"_s, {}, {u"😀"_s, u"𝐀"_s});
    row("lone high surrogate", QString::fromUtf16(u"a\xD800z", 3), u"az"_s, {},
        {QString::fromUtf16(u"\xD800", 1)});
    row("lone low surrogate", QString::fromUtf16(u"a\xDC00z", 3), u"az"_s, {},
        {QString::fromUtf16(u"\xDC00", 1)});
    // The pair must stay together and apart from the letter before it, which gives two refused
    // characters.
    row("pair after a Telugu letter", u"\u0C58😀"_s, QString(), {}, {u"\u0C58"_s, u"😀"_s});
    // Low half first, then high: they do not form a pair, so each is refused by itself.
    row("pair in the wrong order", QString::fromUtf16(u"\xDE00\xD83D", 2), QString(), {},
        {QString::fromUtf16(u"\xDE00", 1), QString::fromUtf16(u"\xD83D", 1)});
}

void WireTextTest::conversion()
{
    QFETCH(QString, typed);
    QFETCH(QString, sent);
    QFETCH(QStringList, changed);
    QFETCH(QStringList, refused);

    const WireText wire = toWireText(typed);
    QCOMPARE(charactersOf(typed, wire.changed, true), changed);
    QCOMPARE(charactersOf(typed, wire.refused, false), refused);
    QCOMPARE(wire.text, sent);
    QCOMPARE(wire.bytes, CodePage::encode(sent));
    // Changed characters do not stop a text from being sent; a single refused one does, even when
    // other text is left.
    QCOMPARE(wire.canSend(), refused.isEmpty());
    for (const WireText::Span &span : wire.refused)
        QVERIFY(span.plain.isEmpty());
}

// The bytes themselves, for Latin with an accent, Cyrillic and typographic signs.
void WireTextTest::bytes_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("bytes");

    // The é is replaced before encoding, hence the plain "e". A hex escape swallows every hex
    // digit after it, so take care when adding a letter from a to f behind one.
    QTest::newRow("café — «ёж» …") << u"café — «ёж» …"_s << "cafe \x97 \xAB\xB8\xE6\xBB \x85"_ba;
    QTest::newRow("й ё Ё ї ў") << u"й ё Ё ї ў"_s << "\xE9 \xB8 \xA8 \xBF \xA2"_ba;
    QTest::newRow("signs") << u"„“”–€‰™№"_s << "\x84\x93\x94\x96\x88\x89\x99\xB9"_ba;
}

void WireTextTest::bytes()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, bytes);
    QCOMPARE(toWireText(typed).bytes, bytes);
}

void WireTextTest::shownCharacters_data()
{
    QTest::addColumn<QString>("character");
    QTest::addColumn<QString>("shown");

    QTest::newRow("emoji") << u"😀"_s << u"😀"_s;
    QTest::newRow("joined emoji") << u"👨‍👩‍👧"_s << u"👨‍👩‍👧"_s;
    QTest::newRow("ideograph") << u"你"_s << u"你"_s;
    // A mark has nothing to sit on when shown alone, so a dotted circle carries it; in the next
    // row the circle takes the place of the blank.
    QTest::newRow("mark alone") << u"\u0301"_s << u"\u25CC\u0301"_s;
    QTest::newRow("mark on a blank") << u" \u0301"_s << u"\u25CC\u0301"_s;
    // Nothing would be visible, so the code point is spelled out instead.
    QTest::newRow("joiner alone") << u"\u200D"_s << u"U+200D"_s;
    QTest::newRow("lone surrogate") << QString::fromUtf16(u"\xD800", 1) << u"U+D800"_s;
    // Stored as two surrogates but named by its one code point, with as many digits as that needs.
    QTest::newRow("private use") << u"\U000F0000"_s << u"U+F0000"_s;
}

void WireTextTest::shownCharacters()
{
    QFETCH(QString, character);
    QFETCH(QString, shown);
    QCOMPARE(shownCharacter(character), shown);
}

QTEST_APPLESS_MAIN(WireTextTest)
#include "tst_wiretext.moc"
