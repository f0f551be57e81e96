#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpSocket>

#include <functional>

// A plain chat client for driving the server in tests: every read is kept as
// one message, in order, and taken out with bounded waits. The server's own
// public lines (from "Сервер") are kept apart, in their own order.
class TestClient : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultTimeoutMs = 10000;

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

    // The next read not taken yet; empty when none came in time.
    QByteArray nextRead(int timeoutMs = DefaultTimeoutMs);
    // The next message of `size` bytes: the next read, joined with the reads
    // after it that begin with no prefix, as a reader of an unframed stream
    // joins them, until it has `size` bytes. Stops early at a read that begins
    // with a prefix (that read stays for the next call) or at the deadline.
    // What a read holds beyond `size` bytes stays for the next call too.
    QByteArray nextMessage(qsizetype size, int timeoutMs = DefaultTimeoutMs);
    // The same for a message whose first read has been taken already.
    QByteArray completeMessage(QByteArray start, qsizetype size, int timeoutMs = DefaultTimeoutMs);
    // Takes reads until one equals expected (for a user list: ends a read of
    // lists with it); false when none did in time.
    bool skipUntil(const QByteArray &expected, int timeoutMs = DefaultTimeoutMs);
    qsizetype unreadCount() const { return m_reads.size(); }
    // The next line from the server, its text decoded; empty when none came in time.
    QString nextNotice(int timeoutMs = DefaultTimeoutMs);
    qsizetype unreadNoticeCount() const { return m_notices.size(); }
    // Whether the server has closed the connection, waiting up to the timeout.
    bool waitForClose(int timeoutMs = DefaultTimeoutMs);

    QTcpSocket &socket() { return m_socket; }
    // Called for every read as it arrives (it is still kept).
    std::function<void(const QByteArray &)> onRead;

private:
    void takeRead();

    QTcpSocket m_socket;
    QByteArray m_nick;
    QList<QByteArray> m_reads;
    QList<QByteArray> m_notices;
};
