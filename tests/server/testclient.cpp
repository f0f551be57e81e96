/*
 * Drives a socket through the Qt event loop without ever calling exec. Each bounded wait repeats
 * waitStep, which runs ready events first, then lets the shared driver move test time, and only
 * then sleeps on the system. Arriving bytes go through takeRead, which cuts them at message
 * starts, and keep, which files each piece as a message, a server notice or the tail of the last
 * one. The taking methods then remove entries from the front of those lists, and m_open has to
 * stay in step with what they remove.
 */
#include "testclient.h"

#include "codepage.h"
#include "servernotice.h"
#include "wireprotocol.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QHostAddress>
#include <QTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

// Handed out by reference, so the same stored function is both replaced and called through it.
std::function<bool()> &timeDriver()
{
    static std::function<bool()> driver;
    return driver;
}

// Whether a message begins at `at`: a prefix that never stands inside a
// message, or a whole header.
bool beginsMessage(QByteArrayView text, qsizetype at)
{
    switch (Wire::classify(text.sliced(at))) {
    case Wire::Kind::UserList:
    case Wire::Kind::NickRequest:
        return true;
    case Wire::Kind::Public:
    case Wire::Kind::Private:
        // A header cut off by the end of the read is not Complete, so its bytes stay with the
        // piece before it.
        return Wire::matchHeader(text, at).match == Wire::Header::Match::Complete;
    case Wire::Kind::None:
        break;
    }
    return false;
}

// One pass over what is ready; whether it ran anything. Posted events run
// too but are not counted, so two passes that run nothing mean that
// nothing is left.
bool runReady()
{
    // Asked for by type because processEvents, called outside a running loop, can leave
    // deleteLater objects undestroyed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    return dispatcher->processEvents(QEventLoop::AllEvents) ||
           dispatcher->processEvents(QEventLoop::AllEvents);
}

} // namespace

// driveTime's driver holds references to a clock and a pacer, so pass nullptr before either is
// destroyed.
void TestClient::setTimeDriver(std::function<bool()> driver)
{
    timeDriver() = std::move(driver);
}

void TestClient::waitStep(const QDeadlineTimer &deadline)
{
    if (runReady())
        return;
    // Returns after one move, so that waitUntil tests its condition before time moves again.
    if (timeDriver() && timeDriver()())
        return;
    if (deadline.hasExpired())
        return;
    // Only the system can bring something now: a socket, a signal, another
    // thread. The timer ends the wait at the deadline.
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(deadline.isForever() ? 100 : int(qMax<qint64>(1, deadline.remainingTime())));
    QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents |
                                                        QEventLoop::WaitForMoreEvents);
}

bool TestClient::waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // The condition is tested before the deadline, so a timeout of 0 still succeeds when it
    // already holds. The deadline runs on real time, not on the test clock.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        waitStep(deadline);
    }
    return true;
}

void TestClient::settle()
{
    // Bounded: a peer on another thread may keep something ready for ever.
    for (int pass = 0; pass < 1000 && runReady(); ++pass) {
    }
}

TestClient::TestClient(QObject *parent) : QObject(parent)
{
    connect(&m_socket, &QTcpSocket::readyRead, this, &TestClient::takeRead);
}

void TestClient::takeRead()
{
    const QByteArray bytes = m_socket.readAll();
    if (bytes.isEmpty())
        return;
    // Acknowledged at once, as the server does: a server waiting for its
    // long message to be received then waits for no delayed acknowledgement.
    const int on = 1;
    ::setsockopt(int(m_socket.socketDescriptor()), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    // For "^M[1:2:3] fox - a^M[1:2:4] fox - b" the search starts at 1, finds the caret at 17,
    // keeps bytes 0 to 16 and leaves the rest to the last keep. A read counts as shared once,
    // however many messages it holds.
    qsizetype start = 0;
    for (qsizetype caret = bytes.indexOf('^', 1); caret >= 0;
         caret = bytes.indexOf('^', caret + 1)) {
        if (!beginsMessage(bytes, caret))
            continue;
        keep(bytes.sliced(start, caret - start));
        start = caret;
    }
    if (start > 0)
        ++m_sharedReads;
    keep(bytes.sliced(start));
    // Runs after the pieces are filed, so a callback already finds them in the lists.
    if (onRead)
        onRead(bytes);
}

void TestClient::keep(QByteArray message)
{
    if (!Wire::startsWithPrefix(message)) {
        // The rest of the message before it; alone when that has been taken.
        if (m_open == Open::Notice)
            m_notices.last() += message;
        else if (m_open == Open::Message)
            m_messages.last() += message;
        else
            m_messages.append(std::move(message));
        // Further pieces without a prefix now join this one instead of becoming entries of their
        // own.
        if (m_open == Open::None)
            m_open = Open::Message;
        return;
    }
    const bool notice = Wire::matchHeader(message, 0, ServerNotice::senderName()).match ==
                        Wire::Header::Match::Complete;
    (notice ? m_notices : m_messages).append(std::move(message));
    m_open = notice ? Open::Notice : Open::Message;
}

// The list must not be empty. Once the open entry is taken, m_open goes back to None; otherwise
// keep would call last() on an empty list.
QByteArray TestClient::takeFirst(QList<QByteArray> &from, Open open)
{
    QByteArray first = from.takeFirst();
    if (from.isEmpty() && m_open == open)
        m_open = Open::None;
    return first;
}

bool TestClient::connectTo(quint16 port, int timeoutMs)
{
    m_socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    // Every write goes out at once, as a person's client sends it.
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return waitUntil([this] { return m_socket.state() == QAbstractSocket::ConnectedState; },
                     timeoutMs);
}

bool TestClient::join(quint16 port, const QByteArray &nick, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    if (!connectTo(port, timeoutMs) || nextMessage(int(deadline.remainingTime())) != "^N")
        return false;
    m_nick = nick;
    send("^N" + nick);
    while (!deadline.hasExpired()) {
        const QByteArray message = nextMessage(int(qMax<qint64>(1, deadline.remainingTime())));
        // The nick must stand last: for "fox", "^Uowl;fox;" or "^Ufox;" will do, but "^Uredfox;"
        // or "^Ufox;owl;" will not. Messages read on the way are dropped, while notices stay
        // queued.
        if (message.startsWith("^U") &&
            (message.endsWith(";" + nick + ";") || message == "^U" + nick + ";"))
            return true;
    }
    return false;
}

void TestClient::send(const QByteArray &bytes)
{
    m_socket.write(bytes);
    // Hands the system what it will take now, without waiting for the event loop; the remainder
    // stays in Qt's buffer.
    m_socket.flush();
}

// Qt itself goes on draining the system's buffer unless setReadBufferSize limits it, so a test
// that wants the server to back up must set that too.
void TestClient::stopReading()
{
    disconnect(&m_socket, &QTcpSocket::readyRead, this, nullptr);
}

void TestClient::resumeReading()
{
    // UniqueConnection keeps a call without a preceding stopReading from reading everything twice.
    connect(&m_socket, &QTcpSocket::readyRead, this, &TestClient::takeRead, Qt::UniqueConnection);
    // What Qt had buffered already announces itself no more.
    QMetaObject::invokeMethod(this, &TestClient::takeRead, Qt::QueuedConnection);
}

void TestClient::reset()
{
    // Lingering for zero seconds turns the close into a reset, and must be set while the
    // descriptor is still open.
    const linger immediate{1, 0};
    ::setsockopt(int(m_socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &immediate,
                 sizeof immediate);
    m_socket.abort();
}

QByteArray TestClient::nextMessage(int timeoutMs)
{
    if (!waitUntil([this] { return !m_messages.isEmpty(); }, timeoutMs))
        return {};
    return takeFirst(m_messages, Open::Message);
}

QByteArray TestClient::nextMessageOfSize(qsizetype size, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    const QByteArray start = nextMessage(timeoutMs);
    return completeMessage(start, size, int(qMax<qint64>(1, deadline.remainingTime())));
}

QByteArray TestClient::completeMessage(QByteArray message, qsizetype size, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (message.size() < size && waitUntil([this] { return !m_messages.isEmpty(); },
                                              int(qMax<qint64>(1, deadline.remainingTime())))) {
        if (Wire::startsWithPrefix(m_messages.first()))
            break;
        message += takeFirst(m_messages, Open::Message);
    }
    if (message.size() > size) {
        // The surplus goes back to the front to keep the byte order. If the list had been emptied,
        // m_open is None, so a later piece without a prefix becomes a separate entry behind it.
        m_messages.prepend(message.sliced(size));
        message.truncate(size);
    }
    return message;
}

QByteArray TestClient::take(qsizetype size, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QByteArray bytes;
    while (bytes.size() < size && waitUntil([this] { return !m_messages.isEmpty(); },
                                            int(qMax<qint64>(1, deadline.remainingTime()))))
        bytes += takeFirst(m_messages, Open::Message);
    if (bytes.size() > size) {
        m_messages.prepend(bytes.sliced(size));
        bytes.truncate(size);
    }
    return bytes;
}

QString TestClient::nextNotice(int timeoutMs)
{
    if (!waitUntil([this] { return !m_notices.isEmpty(); }, timeoutMs))
        return {};
    const QByteArray line = takeFirst(m_notices, Open::Notice);
    // keep files a line here only once its header matched whole, so header.end lies inside it.
    const Wire::Header header = Wire::matchHeader(line, 0);
    return CodePage::decode(QByteArrayView(line).sliced(header.end));
}

// A socket that was never connected also counts as closed.
bool TestClient::waitForClose(int timeoutMs)
{
    return waitUntil([this] { return m_socket.state() == QAbstractSocket::UnconnectedState; },
                     timeoutMs);
}

// Everything before the match is discarded. An entry must equal `expected` in full, so a long
// message taken before its tail arrives does not match; nextMessageOfSize suits those.
bool TestClient::skipUntil(const QByteArray &expected, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    do {
        if (nextMessage(int(qMax<qint64>(1, deadline.remainingTime()))) == expected)
            return true;
    } while (!deadline.hasExpired());
    return false;
}
