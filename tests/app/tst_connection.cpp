/*
 * Drives a chat client's main form through its connect and disconnect paths and checks what the
 * user would see: log lines, error boxes, caption, focus and socket state. Each test builds its
 * own FormFixture, which supplies the form, a local peer to connect to and a record of the error
 * boxes, so no connection carries over between tests. A click runs its handler synchronously, so
 * whatever is compared right after it was done inside the handler; results from the network need
 * one of the waiting helpers, which let events run. Many tests store the log size first and
 * compare only the lines added after it.
 */
#include "fakeresolver.h"
#include "formfixture.h"
#include "socketcodes.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#ifdef Q_OS_WIN
#include <iphlpapi.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <vector>
#endif

using namespace Qt::StringLiterals;

namespace {
// These must match the form's log text exactly, since the tests compare whole lines and also wait
// for them by content.
const QString found = u"Указанный IP найден..."_s;
const QString established = u"Соединение установлено"_s;
const QString disconnected = u"Пользователь отключился"_s;
} // namespace

// Qt Test calls the private slots in declaration order and feeds a slot from the one of the same
// name ending in _data, once per row. Because the class is declared in a .cpp file, the moc output
// has to be included at the end of this file.
class ConnectionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void serverAccepts_data();
    void serverAccepts();
    void refusedPort();
    void emptyHost();
    void failingLookup();
    void serverCloses();
    void serverResets();
    void connectWhileConnected();
    void portText_data();
    void portText();
    void badPortWhileConnected();
    void disconnectButton();
    void closingTheWindowWhileConnected();
    void closingTheWindowWhileConnecting();
    void nickInItsPlainForm_data();
    void nickInItsPlainForm();
    void nickWithUnsendableCharacters_data();
    void nickWithUnsendableCharacters();
};

void ConnectionTest::serverAccepts_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("nick");
    QTest::newRow("dotted") << u"127.0.0.1"_s << u"fox"_s;
    QTest::newRow("localhost") << u"localhost"_s << u"Орвекс"_s;
    QTest::newRow("empty nick") << u"127.0.0.1"_s << QString();
    // Qt treats [*] in a window title as the place for the modified mark and normally removes it,
    // so a nickname containing it reaches the title bar intact only if the form escapes it.
    QTest::newRow("nick with title marker") << u"127.0.0.1"_s << u"a[*]b"_s;
}

void ConnectionTest::serverAccepts()
{
    QFETCH(QString, host);
    QFETCH(QString, nick);
    FormFixture f;
    f.form->HostEdit->setText(host);
    f.form->NickEdit->setText(nick);
    QTest::mouseClick(f.form->ConnectButton, Qt::LeftButton);

    // The lookup lines are written inside the click, nothing else yet.
    QCOMPARE(f.lines(), FormFixture::lookupLines(nick, host));
    // Read from the native window rather than windowTitle(), because only there has Qt already
    // processed a [*] marker. With the empty nickname the caption ends in the separator and its
    // blank.
    QCOMPARE(f.form->windowHandle()->title(), u"Quelmir - "_s + nick);
    QCOMPARE(f.form->currentNick(), nick);
    QCOMPARE(QApplication::focusWidget(), f.form->MessEdit);

    QVERIFY(f.waitForLine(established));
    // The lookup result and the connection add exactly two lines, in this order.
    QCOMPARE(f.lines(), FormFixture::lookupLines(nick, host) + QStringList({found, established}));
    QVERIFY(f.peer.waitForClient());
    QVERIFY(f.form->ClientSocket1->isActive());
    QVERIFY(f.boxes.errors.isEmpty());
}

void ConnectionTest::refusedPort()
{
    FormFixture f;
    f.form->PortEdit->setText(QString::number(TestPeer::unusedPort()));
    f.form->NickEdit->setText(u"fox"_s);
    f.form->ConnectButton->click();
    // The refusal arrives through the event loop, so the error box has to be waited for.
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.errors.size(), 1, 5000);

    const QStringList expected =
        FormFixture::lookupLines(u"fox"_s, u"127.0.0.1"_s) +
        QStringList{found, u"Код ошибки при коннекте (%1)"_s.arg(SocketCodes::Refused)};
    // A refused attempt ends with the error code line. Unlike an empty host or a failed lookup, it
    // adds no disconnected line.
    QCOMPARE(f.lines(), expected);
    QCOMPARE(f.boxes.errors,
             QStringList{u"Asynchronous socket error %1."_s.arg(SocketCodes::Refused)});
    QVERIFY(!f.form->ClientSocket1->isActive());

    // Not active, so the disconnect button does nothing.
    f.form->DisconnectButton->click();
    QCOMPARE(f.lines(), expected);

    // A new click starts afresh.
    f.form->PortEdit->setText(QString::number(f.peer.port()));
    f.form->ConnectButton->click();
    QVERIFY(f.waitForLine(established));
    // The log is not cleared between attempts, so the lines of the refused one are skipped before
    // comparing.
    QCOMPARE(f.lines().mid(expected.size()), FormFixture::lookupLines(u"fox"_s, u"127.0.0.1"_s) +
                                                 QStringList({found, established}));
}

void ConnectionTest::emptyHost()
{
    FormFixture f;
    f.form->HostEdit->clear();
    f.form->NickEdit->setText(u"fox"_s);
    // click() does not move the focus by itself. Setting it here lets the check below show that a
    // failed attempt leaves it on the button instead of moving it to the message field.
    f.form->ConnectButton->setFocus();
    f.form->ConnectButton->click();

    // No wait is needed: an empty host fails inside the click, after the lookup lines have been
    // written.
    QCOMPARE(f.lines(), FormFixture::lookupLines(u"fox"_s, QString()) +
                            QStringList({u"Код ошибки при коннекте (1110)"_s, disconnected}));
    QCOMPARE(f.boxes.errors, QStringList{u"No address specified."_s});
    QCOMPARE(QApplication::focusWidget(), f.form->ConnectButton);
    QVERIFY(!f.form->ClientSocket1->isActive());
}

void ConnectionTest::failingLookup()
{
    FormFixture f;
    // The substituted resolver makes the outcome independent of the machine's DNS. Its code, -2,
    // must turn up in both the log line and the error box.
    auto resolver = FakeResolver::failing(-2, u"Name or service not known"_s);
    f.form->ClientSocket1->setResolver(resolver);
    f.form->HostEdit->setText(u"nowhere.invalid"_s);
    f.form->NickEdit->setText(u"fox"_s);
    f.form->ConnectButton->click();
    // The failure is not delivered within the click, so at this point only the lookup lines are
    // there.
    QCOMPARE(f.lines(), FormFixture::lookupLines(u"fox"_s, u"nowhere.invalid"_s));

    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.errors.size(), 1, 5000);
    QCOMPARE(f.lines(), FormFixture::lookupLines(u"fox"_s, u"nowhere.invalid"_s) +
                            QStringList({u"Код ошибки при коннекте (-2)"_s, disconnected}));
    QCOMPARE(f.boxes.errors.constFirst(),
             u"Windows socket error: Name or service not known (-2), on API 'ASync Lookup'"_s);
    // Exactly one lookup was made, with the host as typed.
    QCOMPARE(resolver->hosts(), QByteArrayList{"nowhere.invalid"});
}

void ConnectionTest::serverCloses()
{
    FormFixture f;
    QVERIFY(f.connectAs(u"fox"_s));
    const qsizetype before = f.lines().size();
    f.peer.closeClient();
    // An orderly close by the server adds a single line and opens no error box, in contrast to the
    // reset below.
    QVERIFY(f.waitForLineCount(before + 1));
    QCOMPARE(f.lines().mid(before), QStringList{disconnected});
    QVERIFY(!f.form->ClientSocket1->isActive());
    QVERIFY(f.boxes.errors.isEmpty());
}

void ConnectionTest::serverResets()
{
    if (SocketCodes::resetReadsAsClose())
        QSKIP("this system reads a reset as an orderly close");
    FormFixture f;
    QVERIFY(f.connectAs(u"fox"_s));
    const qsizetype before = f.lines().size();
    f.peer.resetClient();
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.errors.size(), 1, 5000);
    // The outer parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    QCOMPARE(
        f.lines().mid(before),
        (QStringList{u"Код ошибки при коннекте (%1)"_s.arg(SocketCodes::Reset), disconnected}));
    QCOMPARE(f.boxes.errors.constFirst(), SocketCodes::socketError(SocketCodes::Reset, "recv"_L1));
    QVERIFY(!f.form->ClientSocket1->isActive());
}

void ConnectionTest::connectWhileConnected()
{
    FormFixture f;
    QVERIFY(f.connectAs(u"fox"_s));
    const qsizetype before = f.lines().size();

    // Records the caption at the moment the old connection ends. It already shows the new
    // nickname, so the form must set the caption before it closes the old socket.
    QString captionAtDisconnect;
    QObject::connect(f.form->ClientSocket1, &ClientSocket::disconnected, f.form.get(),
                     [&] { captionAtDisconnect = f.form->windowTitle(); });
    f.form->NickEdit->setText(u"owl"_s);
    f.form->ConnectButton->click();

    QCOMPARE(captionAtDisconnect, u"Quelmir - owl"_s);
    // All four lines are written inside the click: the end of the old connection, then the three
    // lookup lines of the new attempt.
    QCOMPARE(f.lines().mid(before),
             QStringList{disconnected} + FormFixture::lookupLines(u"owl"_s, u"127.0.0.1"_s));
    QVERIFY(f.peer.waitForClientClosed());
    QVERIFY(f.peer.waitForClient());
    // Six new lines in total: one disconnected, three lookup lines, then found and established,
    // which start at offset 4.
    QVERIFY(f.waitForLineCount(before + 6));
    QCOMPARE(f.lines().mid(before + 4), (QStringList{found, established}));
}

void ConnectionTest::portText_data()
{
    QTest::addColumn<QString>("portText"); // %1 is the peer's port
    QTest::addColumn<QString>("error");    // empty: connects to the peer

    QTest::newRow("decimal") << u"%1"_s << QString();
    QTest::newRow("leading blank") << u" %1"_s << QString();
    QTest::newRow("plus") << u"+%1"_s << QString();
    // Here %2 stands for the peer's port in upper-case hex; port 50000, for instance, gives $C350.
    QTest::newRow("dollar hex") << u"$%2"_s << QString();
    QTest::newRow("0x hex") << u"0x%2"_s << QString();
    // A leading blank is accepted but a trailing one is not. The message quotes the text as typed,
    // blank included.
    QTest::newRow("trailing blank") << u"%1 "_s << u"'%1 ' is not a valid integer value."_s;
    QTest::newRow("letters") << u"abc"_s << u"'abc' is not a valid integer value."_s;
    QTest::newRow("empty") << QString() << u"'' is not a valid integer value."_s;
    // This row and the next two parse as integers and fail only the range check, hence the
    // different message.
    QTest::newRow("beyond 16 bits") << u"70000"_s << u"Порт '70000' вне диапазона 1..65535."_s;
    QTest::newRow("zero") << u"0"_s << u"Порт '0' вне диапазона 1..65535."_s;
    QTest::newRow("negative") << u"-1"_s << u"Порт '-1' вне диапазона 1..65535."_s;
}

void ConnectionTest::portText()
{
    QFETCH(QString, portText);
    QFETCH(QString, error);
    FormFixture f;
    const QString port = QString::number(f.peer.port());
    const QString hex = QString::number(f.peer.port(), 16).toUpper();
    // arg() fills the lowest-numbered placeholder present, so a text holding only %2 still takes
    // the hex value. Texts without a placeholder are used unchanged.
    const QString text = portText.contains(u"%2"_s)   ? portText.arg(hex)
                         : portText.contains(u"%1"_s) ? portText.arg(port)
                                                      : portText;
    f.form->PortEdit->setText(text);
    f.form->ConnectButton->setFocus();
    f.form->ConnectButton->click();

    if (error.isEmpty()) {
        QVERIFY(f.waitForLine(established));
        QVERIFY(f.peer.waitForClient());
        QVERIFY(f.boxes.errors.isEmpty());
    } else {
        QCOMPARE(f.boxes.errors, QStringList{error.contains(u"%1"_s) ? error.arg(port) : error});
        // The port is checked before anything is logged, so a bad one leaves no lookup lines and
        // the peer sees no connection.
        QVERIFY(f.lines().isEmpty());
        QCOMPARE(QApplication::focusWidget(), f.form->ConnectButton);
        QCOMPARE(f.peer.acceptedCount(), 0);
    }
}

void ConnectionTest::badPortWhileConnected()
{
    FormFixture f;
    QVERIFY(f.connectAs(u"fox"_s));
    const qsizetype before = f.lines().size();
    f.form->PortEdit->setText(u"abc"_s);
    f.form->ConnectButton->click();
    // The open connection is closed before the port text is checked, so a bad port still costs the
    // user the connection. No lookup lines follow.
    QCOMPARE(f.lines().mid(before), QStringList{disconnected});
    QCOMPARE(f.boxes.errors, QStringList{u"'abc' is not a valid integer value."_s});
    QVERIFY(!f.form->ClientSocket1->isActive());
    QVERIFY(f.peer.waitForClientClosed());
}

void ConnectionTest::disconnectButton()
{
    FormFixture f;
    // Not connected: nothing at all.
    f.form->DisconnectButton->click();
    QVERIFY(f.lines().isEmpty());

    // While an attempt is pending: nothing, and the attempt goes on.
    f.form->NickEdit->setText(u"fox"_s);
    f.form->ConnectButton->click();
    f.form->DisconnectButton->click();
    // Only the three lookup lines from the connect click; the disconnect click added none.
    QCOMPARE(f.lines().size(), 3);
    QVERIFY(f.waitForLine(established));
    QVERIFY(f.peer.waitForClient());

    const qsizetype before = f.lines().size();
    f.form->DisconnectButton->click();
    QCOMPARE(f.lines().mid(before), QStringList{disconnected});
    QVERIFY(f.peer.waitForClientClosed());
    // A second click finds the socket inactive and must not log the end again.
    f.form->DisconnectButton->click();
    QCOMPARE(f.lines().size(), before + 1);
    QVERIFY(f.boxes.errors.isEmpty());
}

void ConnectionTest::closingTheWindowWhileConnected()
{
    FormFixture f;
    QVERIFY(f.connectAs(u"fox"_s));
    const QStringList before = f.lines();
    int disconnects = 0;
    QObject::connect(f.form->ClientSocket1, &ClientSocket::disconnected, f.form.get(),
                     [&] { ++disconnects; });
    // Closing the window logs nothing. The log is compared before the form is destroyed in the
    // next step.
    f.form->close();
    QCOMPARE(f.lines(), before);
    f.form.reset();
    QVERIFY(f.peer.waitForClientClosed());
    // The peer saw the connection end, yet the socket's disconnected signal did not fire during
    // the teardown, so no handler ran on a half-destroyed form.
    QCOMPARE(disconnects, 0);
    QVERIFY(f.boxes.errors.isEmpty());
}

// Connection attempts of this machine still waiting for an answer from
// 127.0.0.1:port (SYN_SENT in the kernel's table).
int pendingAttemptsTo(quint16 port)
{
#ifdef Q_OS_WIN
    ULONG size = 0;
    // The first call passes no buffer and only asks for the size needed. If the table outgrows
    // that size before the second call, that call fails and the result is -1, as for other errors.
    if (::GetTcpTable(nullptr, &size, FALSE) != ERROR_INSUFFICIENT_BUFFER)
        return -1;
    std::vector<char> buffer(size);
    auto *table = reinterpret_cast<MIB_TCPTABLE *>(buffer.data());
    if (::GetTcpTable(table, &size, FALSE) != NO_ERROR)
        return -1;
    int attempts = 0;
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW &row = table->table[i];
        // The table holds address and port in network byte order, while INADDR_LOOPBACK and the
        // port argument are in host order. Only the low 16 bits of dwRemotePort carry the port,
        // hence the narrowing.
        if (row.dwState == MIB_TCP_STATE_SYN_SENT && ntohl(row.dwRemoteAddr) == INADDR_LOOPBACK &&
            ntohs(u_short(row.dwRemotePort)) == port) {
            ++attempts;
        }
    }
    return attempts;
#else
    QFile table(u"/proc/net/tcp"_s);
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray remote =
        "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    int attempts = 0;
    for (const QByteArray &line : table.readAll().split('\n')) {
        // simplified() removes the padding, so field 2 is the remote address and field 3 the
        // state, where 02 is SYN_SENT. The size check skips the empty piece after the last
        // newline, and the heading line matches no address.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields.at(2) == remote && fields.at(3) == "02")
            ++attempts;
    }
    return attempts;
#endif
}

void ConnectionTest::closingTheWindowWhileConnecting()
{
    FormFixture f;
    StalledListener stalled;
    QVERIFY(stalled.isValid());
    const int before = pendingAttemptsTo(stalled.port());
    // Rules out the -1 of an unreadable table; otherwise before + 1 would be 0 and the comparison
    // below could pass without any attempt.
    QVERIFY(before >= 0);
    f.form->PortEdit->setText(QString::number(stalled.port()));
    f.form->ConnectButton->click();
    QVERIFY(f.waitForLine(found));
    // Counting relative to the earlier value allows for attempts to this port that were already
    // pending.
    QTRY_COMPARE_WITH_TIMEOUT(pendingAttemptsTo(stalled.port()), before + 1, 5000);

    f.form->close();
    f.form.reset();
    // The attempt is abandoned with the window, not left to the kernel, and
    // nothing is reported for it.
    QCOMPARE(pendingAttemptsTo(stalled.port()), before);
    QVERIFY(f.boxes.errors.isEmpty());
}

void ConnectionTest::nickInItsPlainForm_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("plain");
    QTest::newRow("acute") << u"René"_s << u"Rene"_s;
    QTest::newRow("stroke and umlaut") << u"Jørgen Müller"_s << u"Jorgen Muller"_s;
    // The combining breve is not dropped like the accent in the first row: и and U+0306 merge into
    // the single letter й, because that is a letter of its own.
    QTest::newRow("decomposed й stays й") << u"и\u0306ван"_s << u"йван"_s;
}

// The nickname is used as the others read it: in the caption, the first
// lookup line and everywhere after; the field keeps what was typed.
void ConnectionTest::nickInItsPlainForm()
{
    QFETCH(QString, typed);
    QFETCH(QString, plain);
    FormFixture f;
    f.form->NickEdit->setText(typed);
    f.form->ConnectButton->click();

    QCOMPARE(f.lines(), FormFixture::lookupLines(plain, u"127.0.0.1"_s));
    QCOMPARE(f.form->windowHandle()->title(), u"Quelmir - "_s + plain);
    QCOMPARE(f.form->currentNick(), plain);
    QCOMPARE(f.form->NickEdit->text(), typed);
    QVERIFY(f.waitForLine(established));
}

void ConnectionTest::nickWithUnsendableCharacters_data()
{
    QTest::addColumn<QString>("nick");
    QTest::addColumn<QString>("line");
    // The emoji takes two UTF-16 units but must be reported as one symbol.
    QTest::newRow("emoji") << u"fox😀"_s
                           << u"Ник не подходит: символ «😀» не передаётся в кодировке 1251"_s;
    // Several symbols switch the message to its plural form. The blank between them can be sent
    // and is not listed.
    QTest::newRow("ideograph and emoji")
        << u"狐 😀"_s << u"Ник не подходит: символы «狐», «😀» не передаются в кодировке 1251"_s;
    // A combining mark with no letter before it is shown on a dotted circle, U+25CC, so that it
    // does not attach to the opening quote.
    QTest::newRow("mark alone") << u"\u0301fox"_s
                                << u"Ник не подходит: символ «\u25CC\u0301» не передаётся в "
                                   u"кодировке 1251"_s;
}

// Коннект with a nickname that cannot go out does nothing but say so: no
// attempt starts, and a connection that is open stays as it is.
void ConnectionTest::nickWithUnsendableCharacters()
{
    QFETCH(QString, nick);
    QFETCH(QString, line);
    FormFixture f;
    f.form->NickEdit->setText(nick);
    f.form->ConnectButton->setFocus();
    f.form->ConnectButton->click();
    QCOMPARE(f.lines(), QStringList{line});
    // The caption still has no nickname, so the check runs before the form takes over the new
    // name.
    QCOMPARE(f.form->windowHandle()->title(), u"Quelmir"_s);
    QCOMPARE(QApplication::focusWidget(), f.form->ConnectButton);

    // The first connection the server sees is the one a usable name makes.
    QVERIFY(f.connectAs(u"fox"_s));
    QCOMPARE(f.peer.acceptedCount(), 1);
    const QStringList connected = f.lines();
    // The first line is the refusal from above; the rest is an ordinary connection.
    QCOMPARE(connected.mid(1), FormFixture::lookupLines(u"fox"_s, u"127.0.0.1"_s) +
                                   QStringList({found, established}));

    f.form->NickEdit->setText(nick);
    f.form->ConnectButton->setFocus();
    f.form->ConnectButton->click();
    // Just the refusal is added. With no disconnected line, the nickname must be checked before
    // the old connection is closed, unlike the port.
    QCOMPARE(f.lines(), connected + QStringList{line});
    QVERIFY(f.form->ClientSocket1->isActive());
    QCOMPARE(f.form->currentNick(), u"fox"_s);
    QCOMPARE(f.form->windowHandle()->title(), u"Quelmir - fox"_s);
    // The form answers the peer's ^N with the nickname in use. The reply shows that the connection
    // still works and that the name is fox, although the field now holds other text.
    f.peer.send("^N");
    QVERIFY(f.peer.waitForReceived("^Nfox"));
    QCOMPARE(f.peer.acceptedCount(), 1);
}

// The QApplication must exist before any test creates the form. qExec returns the number of failed
// tests, so the exit code is 0 only when none failed.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"Quelmir"_s);
    ConnectionTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_connection.moc"
