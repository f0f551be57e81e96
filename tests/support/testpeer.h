#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>

class QTcpServer;
class QTcpSocket;

// A scripted server end for tests: listens on 127.0.0.1 at a free port and
// takes one client at a time. Every wait is bounded and returns whether its
// condition came true; the event loop runs while waiting.
class TestPeer : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultTimeoutMs = 5000;

    explicit TestPeer(QObject *parent = nullptr);
    ~TestPeer() override;

    bool isListening() const;
    quint16 port() const;
    // Stops taking connections; the client, if any, stays.
    void stopListening();

    // Takes the next accepted connection as the client (the previous one is dropped).
    bool waitForClient(int timeoutMs = DefaultTimeoutMs);
    bool hasClient() const;
    // Connections accepted so far, taken or not.
    int acceptedCount() const;

    // Writes to the client and flushes what the system takes at once.
    void send(const QByteArray &bytes);

    // Everything read from the current client so far.
    QByteArray received() const;
    bool waitForBytes(qsizetype count, int timeoutMs = DefaultTimeoutMs);
    // Until received() holds expected somewhere.
    bool waitForReceived(const QByteArray &expected, int timeoutMs = DefaultTimeoutMs);

    // While paused nothing is read, so the client's sends back up in the
    // kernel; also applies to clients taken later. A paused peer does not
    // notice the client closing.
    void setReadingPaused(bool paused);

    // An orderly close (FIN) of the client connection.
    void closeClient();
    // An abortive close (RST): SO_LINGER {1, 0}, then close.
    void resetClient();
    // Until the client has closed its end.
    bool waitForClientClosed(int timeoutMs = DefaultTimeoutMs);
    bool isClientClosed() const;

    // A port on 127.0.0.1 on which nothing listens (bound once, then released).
    static quint16 unusedPort();

private:
    void readClient();
    void dropClient();

    QTcpServer *m_server;
    QPointer<QTcpSocket> m_client;
    QByteArray m_received;
    bool m_paused = false;
    bool m_clientClosed = false;
    int m_accepted = 0;
};

// A listener on 127.0.0.1 that never accepts and whose queue is full, so the
// kernel drops further SYNs and a connect to port() stays in progress for
// seconds. Lets a test hold a connection attempt open.
class StalledListener
{
public:
    StalledListener();
    ~StalledListener();
    StalledListener(const StalledListener &) = delete;
    StalledListener &operator=(const StalledListener &) = delete;

    bool isValid() const { return m_port != 0; }
    quint16 port() const { return m_port; }

private:
    // Native sockets (a SOCKET on Windows); -1 for none.
    qintptr m_listener = -1;
    qintptr m_fillers[3] = {-1, -1, -1};
    quint16 m_port = 0;
};
