/*
 * Runs a real server and real client windows in one process and checks what each window shows when
 * someone joins, speaks or leaves. Every test starts with a fresh server, brings in clients with
 * join() and sends text with say(), both working the widgets as a user would. What one client does
 * reaches the others over sockets, so checks on received text and lists wait up to 5 seconds while
 * events are handled. After each test cleanup() requires that no window reported an error.
 */
#include "chatserver.h"
#include "quelmirform.h"
#include "recordingboxes.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

// Real client windows chatting through the real server, all on 127.0.0.1.
class EndToEndTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void bothListsShowBothNames();
    void publicLineReachesEveryone();
    void privateLineReachesOnlyTheTwo();
    void disconnectUpdatesTheOthersLists();

private:
    struct Client
    {
        std::unique_ptr<TQuelmirForm> form;
        RecordingBoxes boxes;

        // An empty log still gives one empty string, so constLast() on the result is valid even
        // then.
        QStringList lines() const { return form->DialogMemo->toPlainText().split(u'\n'); }
        QStringList users() const
        {
            QStringList names;
            for (int i = 0; i < form->UsersListBox->count(); ++i)
                names.append(form->UsersListBox->item(i)->text());
            return names;
        }
    };

    Client *join(const QString &nick);
    void say(Client *client, const QString &text, const QString &to = QString());

    std::unique_ptr<ChatServer> server;
    // Held by pointer so that a Client keeps its address when the vector grows: tests hold the
    // Client * from join(), and each form is given the address of its boxes.
    std::vector<std::unique_ptr<Client>> clients;
};

void EndToEndTest::init()
{
    server = std::make_unique<ChatServer>();
    // Port 0 lets the system pick a free port; join() reads the number back with serverPort().
    QVERIFY(server->listen(QHostAddress::LocalHost, 0));
}

void EndToEndTest::cleanup()
{
    for (const auto &client : clients)
        QVERIFY2(client->boxes.errors.isEmpty(), qPrintable(client->boxes.errors.join(u'|')));
    // The windows go before the server, so none of them is left when it is destroyed.
    clients.clear();
    server.reset();
}

// Returns once the client sees its own name, which says nothing yet about the other clients'
// lists. A timeout only logs a warning, since QVERIFY cannot be used in a function that returns a
// value.
EndToEndTest::Client *EndToEndTest::join(const QString &nick)
{
    auto client = std::make_unique<Client>();
    client->form = std::make_unique<TQuelmirForm>();
    client->form->setMessageBoxes(&client->boxes);
    // With a fixed time and a 24-hour format every stamp reads [14:05:07], so tests can compare
    // whole lines.
    client->form->setClock([] { return QTime(14, 5, 7); });
    TimeFormat russian;
    russian.twelveHourClock = false;
    client->form->setTimeFormat(russian);
    client->form->show();
    client->form->PortEdit->setText(QString::number(server->serverPort()));
    client->form->NickEdit->setText(nick);
    client->form->ConnectButton->click();
    // Taken before the move below, which leaves client null.
    Client *joined = client.get();
    clients.push_back(std::move(client));
    // Answering the server's nick request puts the name on every list.
    if (!QTest::qWaitFor([&] { return joined->users().contains(nick); }, 5000))
        qWarning("%s never appeared in its own list", qPrintable(nick));
    return joined;
}

// An empty `to` makes the line public; otherwise that name must already stand in this client's
// list. A failed check leaves only say(), and the calling test goes on.
void EndToEndTest::say(Client *client, const QString &text, const QString &to)
{
    client->form->PrivateCheckBox->setChecked(!to.isEmpty());
    if (!to.isEmpty()) {
        const auto found = client->form->UsersListBox->findItems(to, Qt::MatchExactly);
        QVERIFY(!found.isEmpty());
        found.constFirst()->setSelected(true);
    }
    client->form->MessEdit->setText(text);
    QTest::keyClick(client->form->MessEdit, Qt::Key_Return);
    QVERIFY(client->form->MessEdit->text().isEmpty());
}

void EndToEndTest::bothListsShowBothNames()
{
    Client *fox = join(u"fox"_s);
    Client *owl = join(u"Сова"_s);
    // Names are expected in the order of joining.
    const QStringList both{u"fox"_s, u"Сова"_s};
    QTRY_COMPARE_WITH_TIMEOUT(fox->users(), both, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(owl->users(), both, 5000);
}

void EndToEndTest::publicLineReachesEveryone()
{
    Client *fox = join(u"fox"_s);
    Client *owl = join(u"owl"_s);
    say(fox, u"привет всем"_s);
    const QString line = u"[14:05:07] fox - привет всем"_s;
    QTRY_COMPARE_WITH_TIMEOUT(fox->lines().constLast(), line, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(owl->lines().constLast(), line, 5000);
}

void EndToEndTest::privateLineReachesOnlyTheTwo()
{
    Client *fox = join(u"fox"_s);
    Client *owl = join(u"owl"_s);
    Client *bee = join(u"bee"_s);
    // say() looks owl up in fox's list, and join() waited only for each client's own name.
    QTRY_COMPARE_WITH_TIMEOUT(fox->users().size(), 3, 5000);

    say(fox, u"secret"_s, u"owl"_s);
    say(bee, u"after"_s); // a public line that follows the private one
    const QString line = u"[14:05:07] fox тет-а-тет c owl - secret"_s;
    // That a line never comes cannot be waited for, so bee's log is searched only after a later
    // line has shown in all three.
    QTRY_VERIFY_WITH_TIMEOUT(owl->lines().contains(u"[14:05:07] bee - after"_s), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(fox->lines().contains(u"[14:05:07] bee - after"_s), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(bee->lines().contains(u"[14:05:07] bee - after"_s), 5000);
    QVERIFY(owl->lines().contains(line));
    QVERIFY(fox->lines().contains(line));
    QVERIFY(!bee->lines().join(u'\n').contains(u"secret"_s));
}

void EndToEndTest::disconnectUpdatesTheOthersLists()
{
    Client *fox = join(u"fox"_s);
    Client *owl = join(u"owl"_s);
    Client *bee = join(u"bee"_s);
    QTRY_COMPARE_WITH_TIMEOUT(fox->users().size(), 3, 5000);

    owl->form->DisconnectButton->click();
    // Checked without waiting: the status line must be there when click() returns.
    QCOMPARE(owl->lines().constLast(), u"Пользователь отключился"_s);
    const QStringList remaining{u"fox"_s, u"bee"_s};
    QTRY_COMPARE_WITH_TIMEOUT(fox->users(), remaining, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(bee->users(), remaining, 5000);
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"Quelmir"_s);
    EndToEndTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_endtoend.moc"
