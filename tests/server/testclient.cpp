#include "testclient.h"

#include "codepage.h"
#include "servernotice.h"
#include "wireprotocol.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QSignalSpy>

#include <sys/socket.h>

TestClient::TestClient(QObject *parent) : QObject(parent)
{
    connect(&m_socket, &QTcpSocket::readyRead, this, &TestClient::takeRead);
}

void TestClient::takeRead()
{
    const QByteArray bytes = m_socket.readAll();
    if (bytes.isEmpty())
        return;
    // A reader as busy as a test's crowd may get the server's own lines and
    // what comes before or after them in one read: they are taken apart at
    // the server's headers, and a server line ends at a user list.
    const QByteArray server = ServerNotice::senderName();
    for (QByteArrayView rest = bytes; !rest.isEmpty();) {
        const Wire::Header header = Wire::matchHeader(rest, 0, server);
        const bool notice = header.match == Wire::Header::Match::Complete;
        qsizetype end = Wire::findHeader(rest, 1, server);
        if (notice) {
            const qsizetype list = rest.indexOf("^U", header.end);
            if (list >= 0 && (end < 0 || list < end))
                end = list;
        }
        if (end < 0)
            end = rest.size();
        (notice ? m_notices : m_reads).append(rest.first(end).toByteArray());
        rest = rest.sliced(end);
    }
    if (onRead)
        onRead(bytes);
}

bool TestClient::connectTo(quint16 port, int timeoutMs)
{
    m_socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    if (m_socket.state() == QAbstractSocket::ConnectedState)
        return true;
    QSignalSpy connected(&m_socket, &QTcpSocket::connected);
    return connected.wait(timeoutMs);
}

bool TestClient::join(quint16 port, const QByteArray &nick, int timeoutMs)
{
    if (!connectTo(port, timeoutMs) || nextRead(timeoutMs) != "^N")
        return false;
    m_nick = nick;
    send("^N" + nick);
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const QByteArray read = nextRead(int(deadline.remainingTime()));
        if (read.startsWith("^U") && read.endsWith(";" + nick + ";"))
            return true;
        if (read.startsWith("^U") && read == "^U" + nick + ";")
            return true;
    }
    return false;
}

void TestClient::send(const QByteArray &bytes)
{
    m_socket.write(bytes);
    m_socket.flush();
}

void TestClient::stopReading()
{
    disconnect(&m_socket, &QTcpSocket::readyRead, this, nullptr);
}

void TestClient::resumeReading()
{
    connect(&m_socket, &QTcpSocket::readyRead, this, &TestClient::takeRead, Qt::UniqueConnection);
    // What Qt had buffered already announces itself no more.
    QMetaObject::invokeMethod(this, &TestClient::takeRead, Qt::QueuedConnection);
}

void TestClient::reset()
{
    const linger immediate{1, 0};
    ::setsockopt(int(m_socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &immediate,
                 sizeof immediate);
    m_socket.abort();
}

QByteArray TestClient::nextRead(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (m_reads.isEmpty() && !deadline.hasExpired()) {
        QSignalSpy readyRead(&m_socket, &QTcpSocket::readyRead);
        readyRead.wait(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    return m_reads.isEmpty() ? QByteArray() : m_reads.takeFirst();
}

QByteArray TestClient::nextMessage(qsizetype size, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    const QByteArray start = nextRead(timeoutMs);
    return completeMessage(start, size, int(qMax<qint64>(1, deadline.remainingTime())));
}

QByteArray TestClient::completeMessage(QByteArray message, qsizetype size, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (message.size() < size && !deadline.hasExpired()) {
        const QByteArray read = nextRead(int(qMax<qint64>(1, deadline.remainingTime())));
        if (Wire::startsWithPrefix(read)) {
            m_reads.prepend(read);
            break;
        }
        message += read;
    }
    // A busy reader may get the start of the next message in the same read.
    if (message.size() > size) {
        m_reads.prepend(message.sliced(size));
        message.truncate(size);
    }
    return message;
}

QString TestClient::nextNotice(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (m_notices.isEmpty() && !deadline.hasExpired()) {
        QSignalSpy readyRead(&m_socket, &QTcpSocket::readyRead);
        readyRead.wait(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    if (m_notices.isEmpty())
        return {};
    const QByteArray line = m_notices.takeFirst();
    const Wire::Header header = Wire::matchHeader(line, 0);
    return CodePage::decode(QByteArrayView(line).sliced(header.end));
}

bool TestClient::waitForClose(int timeoutMs)
{
    if (m_socket.state() == QAbstractSocket::UnconnectedState)
        return true;
    QSignalSpy disconnected(&m_socket, &QTcpSocket::disconnected);
    return disconnected.wait(timeoutMs) || m_socket.state() == QAbstractSocket::UnconnectedState;
}

bool TestClient::skipUntil(const QByteArray &expected, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // User lists sent close together may share a read when the reader is
    // slow to come round: the last of them counts.
    const bool list = expected.startsWith("^U");
    do {
        const QByteArray read = nextRead(int(qMax<qint64>(1, deadline.remainingTime())));
        if (read == expected || (list && read.startsWith("^U") && read.endsWith(";" + expected)))
            return true;
    } while (!deadline.hasExpired());
    return false;
}
