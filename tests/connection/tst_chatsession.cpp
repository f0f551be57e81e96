/*
 * Checks a chat session through the ordered list of effects its calls return. Some tests run it on
 * a real socket: SessionFixture turns each socket signal into a session call, appends the returned
 * effects to one list and sends answers back to a scripted peer. The others call received(),
 * connectionMade() and connectionEnded() directly, so the exact split of the incoming bytes is
 * under the test's control. The nick is set before a session is opened or fed.
 */
#include "chatsession.h"
#include "codepage.h"
#include "errors.h"
#include "testpeer.h"
#include "wireprotocol.h"

#include <QSysInfo>
#include <QTest>

using namespace Qt::StringLiterals;

using Effects = QList<IncomingEffect>;

namespace {

// Keeps the order of the status lines but drops the other kinds, so a comparison on the result
// says nothing about what came between them.
QStringList statusLines(const Effects &effects)
{
    QStringList lines;
    for (const IncomingEffect &effect : effects) {
        if (effect.kind == IncomingEffect::Kind::StatusLine)
            lines << effect.status;
    }
    return lines;
}

QList<QByteArray> bytesOf(const Effects &effects, IncomingEffect::Kind kind)
{
    QList<QByteArray> found;
    for (const IncomingEffect &effect : effects) {
        if (effect.kind == kind)
            found << effect.bytes;
    }
    return found;
}

// A session wired to its socket as the window wires it, its effects
// gathered in order, on a scripted server on 127.0.0.1.
struct SessionFixture
{
    // The handlers capture this and append to effects, so the fixture has to stay where it was
    // built. Members go in reverse order, effects before session, so the handlers also rely on no
    // signal arriving during teardown.
    SessionFixture()
    {
        ClientSocket *socket = session.socket();
        QObject::connect(socket, &ClientSocket::lookup, &session,
                         [this] { effects += session.lookupStarted(); });
        QObject::connect(socket, &ClientSocket::connecting, &session,
                         [this] { effects += session.lookupFinished(); });
        QObject::connect(socket, &ClientSocket::connected, &session,
                         [this] { effects += session.connectionMade(); });
        QObject::connect(socket, &ClientSocket::disconnected, &session,
                         [this] { effects += session.connectionEnded(); });
        // The error kind is dropped here; the session is told the code alone.
        QObject::connect(socket, &ClientSocket::error, &session,
                         [this](ClientSocket::ErrorKind, int code) {
                             effects += session.connectionFailed(code);
                         });
        QObject::connect(socket, &ClientSocket::readyRead, &session, [this] {
            // An exception must not leave a slot and pass through Qt's event loop. When read()
            // throws, the loop body does not run and no effect is recorded.
            try {
                for (const IncomingEffect &effect : session.read()) {
                    effects += effect;
                    // The effect is recorded before it is answered, so it stays in the list even
                    // if answer() throws.
                    if (effect.kind == IncomingEffect::Kind::Send)
                        session.answer(effect.bytes);
                }
            } catch (const QuelmirError &) {
            }
        });
        // A fixed clock makes the stamp in outgoing lines predictable: with the 24-hour format
        // below, linesGoOut can expect exactly [14:05:07].
        session.setClock([] { return QTime(14, 5, 7); });
        TimeFormat format;
        format.twelveHourClock = false;
        session.setTimeFormat(format);
    }

    // Returns true once the peer has accepted the client and the socket reports itself active. The
    // nick goes in before open() because the status lines of the attempt start with it.
    bool connectAs(const QString &nick)
    {
        session.setNick(toWireText(nick));
        session.open(u"127.0.0.1"_s, QString::number(peer.port()));
        return peer.waitForClient() &&
               QTest::qWaitFor([this] { return session.socket()->isActive(); }, 5000);
    }

    // Declared first, so the peer is listening before the session exists and outlives it on
    // destruction.
    TestPeer peer;
    ChatSession session;
    Effects effects;
};

} // namespace

// Qt Test runs each private slot once per row of the slot with the same name plus _data. Every
// test builds its own session, so none depends on another having run.
class ChatSessionTest : public QObject
{
    Q_OBJECT

private slots:
    void statusLinesOfAConnection();
    void nickRequestAnsweredWithTheBytesChosenAtConnect_data();
    void nickRequestAnsweredWithTheBytesChosenAtConnect();
    void linesGoOut_data();
    void linesGoOut();
    void noLineGoesOutWithoutAConnection();
    void lineStaysOpen_data();
    void lineStaysOpen();
    void linesAreNumberedAndCutAtANul();
    void keptBackTextComesBeforeTheEnd();
};

void ChatSessionTest::statusLinesOfAConnection()
{
    SessionFixture f;
    QVERIFY(f.connectAs(u"fox"_s));
    // The server ends the connection, so the last status line has to come from the socket's
    // disconnected signal and not from a local close.
    f.peer.closeClient();
    QVERIFY(QTest::qWaitFor([&] { return !f.session.socket()->isActive(); }, 5000));
    // The outer parentheses keep the commas in the braces from splitting the macro's arguments.
    // The machine name is asked for at run time, as it differs between machines.
    QCOMPARE(statusLines(f.effects),
             (QStringList{u"Ник: fox"_s, u"Компьютер: "_s + QSysInfo::machineHostName(),
                          u"Поиск 127.0.0.1"_s, u"Указанный IP найден..."_s,
                          u"Соединение установлено"_s, u"Пользователь отключился"_s}));
}

void ChatSessionTest::nickRequestAnsweredWithTheBytesChosenAtConnect_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("as typed") << u"fox"_s << u"fox"_s << "fox"_ba;
    // Each Cyrillic letter becomes one byte, A8 and E6. In the next row ë has no byte of its own
    // and falls back to e, so nick() and the bytes both say Zoe.
    QTest::newRow("Cyrillic") << u"Ёж"_s << u"Ёж"_s << "\xA8\xE6"_ba;
    QTest::newRow("a letter in its plain form") << u"Zoë"_s << u"Zoe"_s << "Zoe"_ba;
}

void ChatSessionTest::nickRequestAnsweredWithTheBytesChosenAtConnect()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QByteArray, bytes);

    SessionFixture f;
    QVERIFY(f.connectAs(typed));
    QCOMPARE(f.session.nick(), shown);
    QCOMPARE(f.session.nickBytes(), bytes);
    f.peer.send(Wire::buildNickRequest());
    // Waiting runs the event loop, in which the fixture reads the request and answers it. The
    // comparison after it then requires exactly one Send effect, with the same bytes the peer
    // received.
    QVERIFY(f.peer.waitForReceived(Wire::buildNickReply(bytes)));
    QCOMPARE(bytesOf(f.effects, IncomingEffect::Kind::Send), {Wire::buildNickReply(bytes)});
}

void ChatSessionTest::linesGoOut_data()
{
    QTest::addColumn<std::optional<QByteArray>>("addressee");
    QTest::addColumn<QByteArray>("wire");

    // An empty optional means a public line, marked ^M. With an addressee the mark is ^P, followed
    // by the nick and a semicolon.
    QTest::newRow("public") << std::optional<QByteArray>() << "^M[14:05:07] fox - hi"_ba;
    QTest::newRow("private") << std::optional("owl"_ba) << "^Powl;[14:05:07] fox - hi"_ba;
}

void ChatSessionTest::linesGoOut()
{
    QFETCH(std::optional<QByteArray>, addressee);
    QFETCH(QByteArray, wire);

    SessionFixture f;
    QVERIFY(f.connectAs(u"fox"_s));
    // A line that goes out yields no effects; sendLine() returns a status line when it cannot
    // send, as the next test shows.
    QCOMPARE(f.session.sendLine("hi", addressee), Effects{});
    QVERIFY(f.peer.waitForReceived(wire));
    // Comparing everything received, after the wait, also rules out a terminator or any second
    // message.
    QCOMPARE(f.peer.received(), wire);
}

// With no connection, sendLine() reports the failure as a status line in its result and does not
// throw.
void ChatSessionTest::noLineGoesOutWithoutAConnection()
{
    ChatSession session;
    session.setNick(toWireText(u"fox"));
    QCOMPARE(statusLines(session.sendLine("hi", std::nullopt)),
             QStringList{u"Сообщение не отправлено: нет соединения"_s});
}

// Steps are reads, or "<connect>" and "<end>" for a connection made and
// ended; the continuations that come of them, in order, and the lines they
// go on (the session numbers every line it hands out, status lines too).
void ChatSessionTest::lineStaysOpen_data()
{
    QTest::addColumn<QList<QByteArray>>("steps");
    QTest::addColumn<QList<QByteArray>>("continued");
    // Runs parallel to the column before it: one line number for each continuation.
    QTest::addColumn<QList<LineId>>("continuedLines");

    const QByteArray start = "^M[1:00:00] fox - "_ba;
    QTest::newRow("continued") << QList{start + "hel", "lo"_ba, " you"_ba}
                               << QList{"lo"_ba, " you"_ba} << QList<LineId>{1, 1};
    QTest::newRow("the second line")
        << QList{start + "a", start + "b", "c"_ba} << QList{"c"_ba} << QList<LineId>{2};
    QTest::newRow("not past a NUL in the line") << QList{start + QByteArray("a\0b", 3), "more"_ba}
                                                << QList<QByteArray>{} << QList<LineId>{};
    QTest::newRow("not past a NUL in a continuation")
        << QList{start + "a", QByteArray("b\0c", 3), "d"_ba} << QList{"b"_ba} << QList<LineId>{1};
    // No ContinueLine effect is expected at all, not one with empty bytes; the NUL still closes
    // the line, so "d" is not added either.
    QTest::newRow("nothing of a continuation that begins with a NUL")
        << QList{start + "a", QByteArray("\0c", 2), "d"_ba} << QList<QByteArray>{}
        << QList<LineId>{};
    QTest::newRow("a new line after a NUL is open")
        << QList{start + QByteArray("a\0", 2), start + "b", "c"_ba} << QList{"c"_ba}
        << QList<LineId>{2};
    QTest::newRow("not after a new connection")
        << QList{start + "hel", "<connect>"_ba, "lo"_ba} << QList<QByteArray>{} << QList<LineId>{};
    QTest::newRow("not after the connection ended")
        << QList{start + "hel", "<end>"_ba, "lo"_ba} << QList<QByteArray>{} << QList<LineId>{};
}

void ChatSessionTest::lineStaysOpen()
{
    QFETCH(QList<QByteArray>, steps);
    QFETCH(QList<QByteArray>, continued);
    QFETCH(QList<LineId>, continuedLines);

    ChatSession session;
    session.setNick(toWireText(u"owl"));
    Effects effects;
    // The two markers are matched as whole steps and stand for calls; every other step is passed
    // to received() as one read, which fixes where the text is split.
    for (const QByteArray &step : steps) {
        if (step == "<connect>")
            effects += session.connectionMade();
        else if (step == "<end>")
            effects += session.connectionEnded();
        else
            effects += session.received(step);
    }
    QCOMPARE(bytesOf(effects, IncomingEffect::Kind::ContinueLine), continued);
    QList<LineId> lines;
    for (const IncomingEffect &effect : effects) {
        if (effect.kind == IncomingEffect::Kind::ContinueLine)
            lines << effect.lineId;
    }
    QCOMPARE(lines, continuedLines);
}

// Every line the log gets has the next number, whoever made it; a line from
// the server comes without what follows its first NUL.
void ChatSessionTest::linesAreNumberedAndCutAtANul()
{
    ChatSession session;
    session.setNick(toWireText(u"owl"));
    // Each of the five calls adds one effect. The session's socket was never opened, so sendLine()
    // below contributes its "not sent" status line, which takes number 4.
    Effects effects = session.connectionMade();
    effects += session.received("^M[1:00:00] fox - a\0b owl"_ba);
    effects += session.ownLine(u"own"_s);
    effects += session.sendLine("hi", std::nullopt);
    effects += session.received("^Powl;[1:00:01] fox - p\0q"_ba);
    QCOMPARE(effects.size(), 5);
    QList<LineId> ids;
    for (const IncomingEffect &effect : effects)
        ids << effect.lineId;
    QCOMPARE(ids, (QList<LineId>{1, 2, 3, 4, 5}));
    QCOMPARE(effects[1].bytes, "[1:00:00] fox - a"_ba);
    QCOMPARE(effects[4].bytes.indexOf('\0'), -1);
    // Only the end of the private line is checked, which leaves the wording in front of it open.
    QVERIFY(effects[4].bytes.endsWith(" - p"));
}

void ChatSessionTest::keptBackTextComesBeforeTheEnd()
{
    ChatSession session;
    session.setNick(toWireText(u"owl"));
    // The read stops inside the sender's nick, so the session holds the text back and returns
    // nothing yet.
    QCOMPARE(session.received("^M[1:00:00] fo"), Effects{});
    const Effects effects = session.connectionEnded();
    // The held text must come out as a line before the status line about the end. Checking the
    // size first also keeps the indexing below within range, since a failed QCOMPARE leaves the
    // function.
    QCOMPARE(effects.size(), 2);
    QCOMPARE(effects[0].kind, IncomingEffect::Kind::AppendLine);
    QCOMPARE(effects[0].bytes, "[1:00:00] fo"_ba);
    QCOMPARE(effects[1].status, u"Пользователь отключился"_s);
}

// Supplies main() with an application object, which the socket tests need for their event loop.
// The moc include below is required because a Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(ChatSessionTest)

#include "tst_chatsession.moc"
