#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpSocket>

#include <functional>

// A plain chat client for driving the server in tests. The wire has no
// framing, so it cuts what it reads into messages as a reader must: a message
// begins at a user list's or a nick request's prefix (the server never lets
// either stand inside another message) or at a complete public or private
// header; a read that begins with neither is the rest of the message before
// it. Messages are kept in order and taken out with bounded waits; the
// server's own lines (from "Сервер") are kept apart, in their own order.
class TestClient : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultTimeoutMs = 10000;

    // What a wait does when nothing is ready to run: moves the time of a
    // server on a test clock on, and says whether it did. Shared by every
    // client; without one, a wait waits for the system.
    static void setTimeDriver(std::function<bool()> driver);
    // One step of a bounded wait: runs what is ready; when nothing is, lets
    // the time driver move time on, or else waits for the system, at most
    // until the deadline.
    static void waitStep(const QDeadlineTimer &deadline);
    // Waits in such steps until `condition` holds; false when it did not in time.
    static bool waitUntil(const std::function<bool()> &condition, int timeoutMs = DefaultTimeoutMs);
    // Runs what is ready, and what that sets off, without moving time on.
    static void settle();

    explicit TestClient(QObject *parent = nullptr);

    bool connectTo(quint16 port, int timeoutMs = DefaultTimeoutMs);
    // Connects, answers the nick request and waits for the user list to name it.
    bool join(quint16 port, const QByteArray &nick, int timeoutMs = DefaultTimeoutMs);
    // The name it joined under.
    QByteArray nick() const { return m_nick; }
    void send(const QByteArray &bytes);
    // Leaves everything that arrives from now on unread.
    void stopReading();
    // Reads again, starting with what the system has held meanwhile.
    void resumeReading();
    // Closes so that the system answers with a reset instead of a clean close.
    void reset();

    // The next message not taken yet, as much of it as has come (the rest
    // comes as a piece of its own, without a prefix); empty when none came
    // in time.
    QByteArray nextMessage(int timeoutMs = DefaultTimeoutMs);
    // The next message of `size` bytes: the next message joined with the
    // pieces without a prefix that follow it, until it has `size` bytes.
    // Stops early at the next message or at the deadline.
    QByteArray nextMessageOfSize(qsizetype size, int timeoutMs = DefaultTimeoutMs);
    // The same for a message whose start has been taken already.
    QByteArray completeMessage(QByteArray start, qsizetype size, int timeoutMs = DefaultTimeoutMs);
    // The next `size` bytes, whatever messages they belong to; what the last
    // message holds beyond them stays.
    QByteArray take(qsizetype size, int timeoutMs = DefaultTimeoutMs);
    // Takes messages until one equals expected; false when none did in time.
    bool skipUntil(const QByteArray &expected, int timeoutMs = DefaultTimeoutMs);
    qsizetype unreadCount() const { return m_messages.size(); }
    // The next line from the server, its text decoded; empty when none came in time.
    QString nextNotice(int timeoutMs = DefaultTimeoutMs);
    qsizetype unreadNoticeCount() const { return m_notices.size(); }
    // Reads that held the end of one message and the start of another.
    qsizetype sharedReadCount() const { return m_sharedReads; }
    // Whether the server has closed the connection, waiting up to the timeout.
    bool waitForClose(int timeoutMs = DefaultTimeoutMs);

    QTcpSocket &socket() { return m_socket; }
    // Called for every read as it arrives, before it is cut into messages.
    std::function<void(const QByteArray &)> onRead;

private:
    // Which list the last message cut went to, while it is still there.
    enum class Open { None, Message, Notice };

    void takeRead();
    void keep(QByteArray message);
    QByteArray takeFirst(QList<QByteArray> &from, Open open);

    QTcpSocket m_socket;
    QByteArray m_nick;
    QList<QByteArray> m_messages;
    QList<QByteArray> m_notices;
    Open m_open = Open::None;
    qsizetype m_sharedReads = 0;
};
