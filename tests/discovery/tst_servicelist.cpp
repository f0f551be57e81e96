/*
 * Checks, without a network, how ServiceList turns services that come, are resolved and go into
 * the servers offered, and which names are shown or accepted. Scripts of steps run through a fresh
 * list for each row, and the result is compared as one line of completion texts. The other tests
 * each call a single function: FoundServer::completionText() for what a name may do to the line
 * shown, ServiceName::problem() for what a server may be called, and ServiceName::fromHostName()
 * for a name taken from the host's, which must itself pass problem().
 */
#include "servicelist.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// One step on the list: a service comes (+), is resolved (=) or goes (-).
struct Step
{
    char kind = '+';
    ServiceKey key;
    QString address = {};
    quint16 port = 0;
};

// The order is the list's own, so comparing the texts checks the sorting too.
QString toString(const QList<FoundServer> &servers)
{
    QStringList texts;
    for (const FoundServer &server : servers)
        texts.append(server.completionText());
    return texts.join(u" | "_s);
}

// The office keys share name and domain and differ only in interface (2 or 3) and protocol (0 or
// 1), so each is a sighting of its own.
const ServiceKey officeOnEth4{2, 0, u"Офис"_s, u"local"_s};
const ServiceKey officeOnEth6{2, 1, u"Офис"_s, u"local"_s};
const ServiceKey officeOnWifi{3, 0, u"Офис"_s, u"local"_s};
const ServiceKey lab{2, 0, u"Lab"_s, u"local"_s};

} // namespace

Q_DECLARE_METATYPE(QList<Step>)

class TestServiceList : public QObject
{
    Q_OBJECT

private slots:
    void followsServices_data();
    void followsServices();
    void completionTextIsOneLine_data();
    void completionTextIsOneLine();
    void nameRules_data();
    void nameRules();
    void nameFromHostName_data();
    void nameFromHostName();
};

void TestServiceList::followsServices_data()
{
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QString>("shown");

    QTest::newRow("found, not yet resolved") << QList<Step>{{'+', lab}} << QString();
    QTest::newRow("resolved") << QList<Step>{{'+', lab}, {'=', lab, u"10.0.0.5"_s, 9999}}
                              << u"10.0.0.5:9999 — Lab"_s;
    QTest::newRow("gone") << QList<Step>{{'+', lab}, {'=', lab, u"10.0.0.5"_s, 9999}, {'-', lab}}
                          << QString();
    // An answer can arrive after the service has gone; it must not bring the service back.
    QTest::newRow("resolved after it went")
        << QList<Step>{{'+', lab}, {'-', lab}, {'=', lab, u"10.0.0.5"_s, 9999}} << QString();
    QTest::newRow("IPv6 address is not offered")
        << QList<Step>{{'+', lab}, {'=', lab, u"fe80::1"_s, 9999}} << QString();
    QTest::newRow("not an address")
        << QList<Step>{{'+', lab}, {'=', lab, u"host.local"_s, 9999}} << QString();
    QTest::newRow("IPv4 written as IPv6 is not offered")
        << QList<Step>{{'+', lab}, {'=', lab, u"::ffff:10.0.0.5"_s, 9999}} << QString();
    // The _s literal keeps the NUL and what follows it, 11 characters in all, so a parser that
    // stopped at the NUL would take this for 10.0.0.5.
    QTest::newRow("an address and more after a NUL")
        << QList<Step>{{'+', lab}, {'=', lab, u"10.0.0.5\0.7"_s, 9999}} << QString();
    QTest::newRow("seen over IPv4 and IPv6 multicast: once")
        << QList<Step>{{'+', officeOnEth4},
                       {'+', officeOnEth6},
                       {'=', officeOnEth4, u"10.0.0.7"_s, 9999},
                       {'=', officeOnEth6, u"10.0.0.7"_s, 9999}}
        << u"10.0.0.7:9999 — Офис"_s;
    // Both sightings show as one server, so removing one key must not take away the entry that the
    // other still stands for.
    QTest::newRow("one of two sightings goes: still there")
        << QList<Step>{{'+', officeOnEth4},
                       {'+', officeOnEth6},
                       {'=', officeOnEth4, u"10.0.0.7"_s, 9999},
                       {'=', officeOnEth6, u"10.0.0.7"_s, 9999},
                       {'-', officeOnEth6}}
        << u"10.0.0.7:9999 — Офис"_s;
    // The answer for interface 3 comes first yet is listed second: the order shown does not follow
    // the order of the answers.
    QTest::newRow("on two interfaces, two addresses")
        << QList<Step>{{'+', officeOnEth4},
                       {'+', officeOnWifi},
                       {'=', officeOnWifi, u"192.168.1.7"_s, 9999},
                       {'=', officeOnEth4, u"10.0.0.7"_s, 9999}}
        << u"10.0.0.7:9999 — Офис | 192.168.1.7:9999 — Офис"_s;
    QTest::newRow("sorted by name") << QList<Step>{{'+', officeOnEth4},
                                                   {'+', lab},
                                                   {'=', officeOnEth4, u"10.0.0.7"_s, 9999},
                                                   {'=', lab, u"10.0.0.5"_s, 1234}}
                                    << u"10.0.0.5:1234 — Lab | 10.0.0.7:9999 — Офис"_s;
    QTest::newRow("resolved again, moved")
        << QList<Step>{{'+', lab}, {'=', lab, u"10.0.0.5"_s, 9999}, {'=', lab, u"10.0.0.6"_s, 9998}}
        << u"10.0.0.6:9998 — Lab"_s;
    QTest::newRow("comes back after it went") << QList<Step>{{'+', lab},
                                                             {'=', lab, u"10.0.0.5"_s, 9999},
                                                             {'-', lab},
                                                             {'+', lab},
                                                             {'=', lab, u"10.0.0.5"_s, 9999}}
                                              << u"10.0.0.5:9999 — Lab"_s;
}

void TestServiceList::followsServices()
{
    QFETCH(QList<Step>, steps);
    QFETCH(QString, shown);

    ServiceList list;
    for (const Step &step : steps) {
        const QList<FoundServer> before = list.servers();
        // Stays false for '+', so adding a service that is not yet resolved must leave servers()
        // as it was.
        bool changed = false;
        switch (step.kind) {
        case '+':
            list.add(step.key);
            break;
        case '=':
            changed = list.resolved(step.key, step.address, step.port);
            break;
        case '-':
            changed = list.remove(step.key);
            break;
        }
        // What a step reports agrees with what it did to the list.
        if (!changed)
            QCOMPARE(toString(list.servers()), toString(before));
    }
    QCOMPARE(toString(list.servers()), shown);
}

void TestServiceList::completionTextIsOneLine_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");

    QTest::newRow("plain") << u"Офис"_s << u"10.0.0.7:9999 — Офис"_s;
    QTest::newRow("line break") << u"a\nb"_s << u"10.0.0.7:9999 — a b"_s;
    QTest::newRow("tab and carriage return") << u"a\tb\rc"_s << u"10.0.0.7:9999 — a b c"_s;
    QTest::newRow("paragraph separator") << u"a\u2029b"_s << u"10.0.0.7:9999 — a b"_s;
    QTest::newRow("markup stays text") << u"<b>x</b>"_s << u"10.0.0.7:9999 — <b>x</b>"_s;
    // Nothing in a name moves, hides or stands in for the address before it.
    QTest::newRow("right-to-left override")
        << u"\u202E1.0.0.721"_s << u"10.0.0.7:9999 — \uFFFD1.0.0.721"_s;
    QTest::newRow("isolates and embeddings")
        << u"a\u2066b\u2067c\u2068d\u2069e\u202Af\u202Bg\u202Ch\u202Di"_s
        << u"10.0.0.7:9999 — a\uFFFDb\uFFFDc\uFFFDd\uFFFDe\uFFFDf\uFFFDg\uFFFDh\uFFFDi"_s;
    QTest::newRow("directional marks")
        << u"a\u200Eb\u200Fc\u061Cd"_s << u"10.0.0.7:9999 — a\uFFFDb\uFFFDc\uFFFDd"_s;
    QTest::newRow("zero-width characters")
        << u"a\u200Bb\u200Dc\uFEFFd"_s << u"10.0.0.7:9999 — a\uFFFDb\uFFFDc\uFFFDd"_s;
    // Each tag character is a surrogate pair in UTF-16 but must give one U+FFFD, not two, so the
    // name has to be read by code point.
    QTest::newRow("tag characters beyond the BMP")
        << u"a\U000E0041\U000E0042"_s << u"10.0.0.7:9999 — a\uFFFD\uFFFD"_s;
    QTest::newRow("name that looks like an address")
        << u"127.0.0.1 — 127.0.0.1:9999"_s << u"10.0.0.7:9999 — 127.0.0.1 — 127.0.0.1:9999"_s;
    // These become spaces, as a line break does, and not U+FFFD; U+0085 is itself a line break in
    // Unicode.
    QTest::newRow("DEL and C1 controls")
        << u"a\u007Fb\u0085c\u009Bd"_s << u"10.0.0.7:9999 — a b c d"_s;
}

void TestServiceList::completionTextIsOneLine()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    // The outer parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    QCOMPARE((FoundServer{name, u"10.0.0.7"_s, 9999}.completionText()), text);
}

void TestServiceList::nameRules_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("Cyrillic") << u"Бухгалтерия, 2 этаж"_s << true;
    QTest::newRow("code page's punctuation") << u"«Офис» № 5 — склад"_s << true;
    QTest::newRow("63 bytes") << QString(63, u'x') << true;
    QTest::newRow("64 bytes") << QString(64, u'x') << false;
    // The limit counts UTF-8 bytes, not letters: ж takes two, so 32 of them make 64 and 31 make
    // 62.
    QTest::newRow("32 Cyrillic letters are 64 bytes") << QString(32, u'ж') << false;
    QTest::newRow("31 Cyrillic letters") << QString(31, u'ж') << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("line break") << u"a\nb"_s << false;
    // This is 12 bytes in UTF-8, well within the limit: it is the letters themselves that are
    // refused.
    QTest::newRow("letter outside the code page") << u"Ελλάδα"_s << false;
    QTest::newRow("emoji") << u"Office \U0001F600"_s << false;
}

void TestServiceList::nameRules()
{
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    QCOMPARE(ServiceName::problem(name).isEmpty(), accepted);
}

void TestServiceList::nameFromHostName_data()
{
    QTest::addColumn<QString>("hostName");
    QTest::addColumn<QString>("name");

    QTest::newRow("plain") << u"office-pc"_s << u"office-pc"_s;
    QTest::newRow("domain dropped") << u"office-pc.example.org"_s << u"office-pc"_s;
    QTest::newRow("none") << QString() << u"Quelmir"_s;
    // Cut to the 63 bytes that problem() allows; the letters are ASCII, so bytes and characters
    // agree.
    QTest::newRow("too long") << QString(70, u'a') << QString(63, u'a');
}

void TestServiceList::nameFromHostName()
{
    QFETCH(QString, hostName);
    QFETCH(QString, name);
    QCOMPARE(ServiceName::fromHostName(hostName), name);
    // QCOMPARE leaves the function on a mismatch, so name equals the result here and this checks
    // the name that was made.
    QVERIFY(ServiceName::problem(name).isEmpty());
}

QTEST_APPLESS_MAIN(TestServiceList)
#include "tst_servicelist.moc"
