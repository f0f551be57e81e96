#include "serversocket.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

#include <sys/socket.h>

// The server's end of a connection over a real loopback socket: what comes
// in is read whole and once, a bounded amount per turn of the event loop,
// what goes out arrives whole and in order even when the system cannot take
// it at once, and every way out is reported once.
class TestServerSocket : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void readsEverythingThenThePeersClose_data();
    void readsEverythingThenThePeersClose();
    void keepsWhatTheSystemDoesNotTake();
    void closesOnlyOnceTheKeptBytesHaveGone();
    void resetByThePeerEndsIt();
    void writingToAGoneClientEndsIt();

private:
    // Reads on the client until `size` bytes came or the deadline passed.
    QByteArray receive(qsizetype size, int timeoutMs = 10000);

    QTcpServer m_listener;
    std::unique_ptr<QTcpSocket> m_client;
    std::unique_ptr<ServerSocket> m_end;
};

void TestServerSocket::init()
{
    QVERIFY(m_listener.listen(QHostAddress::LocalHost, 0));
    m_client = std::make_unique<QTcpSocket>();
    m_client->connectToHost(QHostAddress::LocalHost, m_listener.serverPort());
    QVERIFY(m_listener.waitForNewConnection(10000));
    QTcpSocket *accepted = m_listener.nextPendingConnection();
    QVERIFY(accepted);
    // The descriptor is ours from here on; Qt's wrapper lets go of it.
    const int descriptor = ::dup(int(accepted->socketDescriptor()));
    accepted->abort();
    delete accepted;
    QVERIFY(descriptor >= 0);
    m_end = std::make_unique<ServerSocket>(descriptor);
    QVERIFY(m_client->waitForConnected(10000));
    QCOMPARE(m_end->peerPort(), m_client->localPort());
    QCOMPARE(m_end->peerAddress(), QHostAddress(QHostAddress::LocalHost));
}

void TestServerSocket::cleanup()
{
    m_end.reset();
    m_client.reset();
    m_listener.close();
}

QByteArray TestServerSocket::receive(qsizetype size, int timeoutMs)
{
    // The event loop runs meanwhile: the server's end writes what it kept
    // only when the system tells it there is room.
    const QDeadlineTimer deadline(timeoutMs);
    QByteArray bytes = m_client->readAll();
    while (bytes.size() < size && !deadline.hasExpired()) {
        QSignalSpy readyRead(m_client.get(), &QTcpSocket::readyRead);
        readyRead.wait(int(qMax<qint64>(1, deadline.remainingTime())));
        bytes += m_client->readAll();
    }
    return bytes;
}

void TestServerSocket::readsEverythingThenThePeersClose_data()
{
    QTest::addColumn<qsizetype>("bound");

    QTest::newRow("64 KiB a turn") << qsizetype(64 * 1024);
    QTest::newRow("1 KiB a turn") << qsizetype(1024);
}

void TestServerSocket::readsEverythingThenThePeersClose()
{
    QFETCH(qsizetype, bound);

    QByteArray received;
    qsizetype largest = 0;
    int reads = 0;
    connect(m_end.get(), &ServerSocket::readyRead, this, [&] {
        const QByteArray bytes = m_end->read(bound);
        largest = qMax(largest, bytes.size());
        received += bytes;
        ++reads;
    });
    QSignalSpy disconnected(m_end.get(), &ServerSocket::disconnected);

    const QByteArray sent = QByteArray(300 * 1024, 'x') + "end";
    m_client->write(sent);
    m_client->disconnectFromHost();
    QTRY_VERIFY_WITH_TIMEOUT(!disconnected.isEmpty(), 10000);
    QCOMPARE(received, sent);
    QVERIFY(largest <= bound);
    QVERIFY(reads > sent.size() / bound);
    QVERIFY(!m_end->isConnected());
    QCOMPARE(m_end->descriptor(), -1);
    // Nothing more comes, and the end is told once.
    QCoreApplication::processEvents();
    QCOMPARE(disconnected.size(), 1);
    QCOMPARE(m_end->read(bound), QByteArray());
}

void TestServerSocket::keepsWhatTheSystemDoesNotTake()
{
    m_end->setSendBufferSize(4096);
    m_client->setReadBufferSize(4096);
    QSignalSpy written(m_end.get(), &ServerSocket::bytesWritten);

    // Far more than the system's buffers hold while the client reads nothing.
    QByteArray first(2 * 1024 * 1024, 'a');
    for (qsizetype i = 0; i < first.size(); i += 4096)
        first[i] = char('A' + (i / 4096) % 26);
    const QByteArray second(1000, 'b');
    m_end->write(first);
    QVERIFY(m_end->bytesToWrite() > 0);
    m_end->write(second);
    QCOMPARE(m_end->bytesToWrite() > qint64(second.size()), true);

    m_client->setReadBufferSize(0);
    QCOMPARE(receive(first.size() + second.size()), first + second);
    QTRY_COMPARE_WITH_TIMEOUT(m_end->bytesToWrite(), 0, 10000);
    QCOMPARE(written.size() >= 1, true);
}

void TestServerSocket::closesOnlyOnceTheKeptBytesHaveGone()
{
    m_end->setSendBufferSize(4096);
    QSignalSpy disconnected(m_end.get(), &ServerSocket::disconnected);
    const QByteArray last(1024 * 1024, 'z');
    m_end->write(last);
    QVERIFY(m_end->bytesToWrite() > 0);
    m_end->disconnectFromHost();
    QVERIFY(m_end->isConnected());

    QCOMPARE(receive(last.size()), last);
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.size(), 1, 10000);
    // The client sees the close after the last byte.
    QTRY_COMPARE_WITH_TIMEOUT(m_client->state(), QAbstractSocket::UnconnectedState, 10000);
}

void TestServerSocket::resetByThePeerEndsIt()
{
    connect(m_end.get(), &ServerSocket::readyRead, this, [&] { m_end->read(64 * 1024); });
    QSignalSpy disconnected(m_end.get(), &ServerSocket::disconnected);
    // A close with unread data makes the system send a reset.
    const linger abortive{1, 0};
    ::setsockopt(int(m_client->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive,
                 sizeof abortive);
    m_client->abort();
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.size(), 1, 10000);
    QVERIFY(!m_end->isConnected());
}

void TestServerSocket::writingToAGoneClientEndsIt()
{
    QSignalSpy disconnected(m_end.get(), &ServerSocket::disconnected);
    const linger abortive{1, 0};
    ::setsockopt(int(m_client->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive,
                 sizeof abortive);
    m_client->abort();
    // Written before the reset is noticed, or after: either way the end is
    // reported once and nothing is kept.
    for (int i = 0; i < 100 && m_end->isConnected(); ++i) {
        m_end->write(QByteArray(64 * 1024, 'w'));
        QCoreApplication::processEvents();
    }
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.size(), 1, 10000);
    QCOMPARE(m_end->bytesToWrite(), 0);
}

QTEST_GUILESS_MAIN(TestServerSocket)
#include "tst_serversocket.moc"
