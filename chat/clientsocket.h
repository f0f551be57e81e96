#pragma once

#include "hostresolver.h"
#include "sendqueue.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;

// A non-blocking TCP client on a native socket. It only moves bytes and
// reports what happens, every notification on the thread that owns it (the
// GUI thread). The host lookup is the resolver's (the system's asynchronous
// one, by default): a socket wants one lookup at a time, and a new attempt
// ends the one before.
//
// Codes are the operating system's own (errno or Winsock's WSAGetLastError,
// SO_ERROR, the resolver's code), which QTcpSocket would hide. There are two
// implementations of this class: clientsocket.cpp on POSIX sockets and
// clientsocket_win.cpp on Winsock 2; the build takes the system's.
//
// Failures inside open(), receiveText() and sendText() throw ESocketError after
// their notifications; failures found later, from the event loop, end with
// failed(message) instead, emitted after their other notifications.
//
// The read notifier is level-triggered: while bytes are waiting, readyRead()
// comes again on every pass of the event loop, so its handler is expected to
// call receiveText() each time.
class ClientSocket : public QObject
{
    Q_OBJECT
public:
    enum class ErrorKind { General, Send, Receive, Connect, Disconnect, Accept, Lookup };
    Q_ENUM(ErrorKind)

    // The code error() reports for an open() without a host.
    static constexpr int NoAddressCode = 1110;
    // The most one receiveText() takes, so that a flood is handled a bounded
    // piece per turn of the event loop and the window stays responsive.
    static constexpr qsizetype ReceiveLimit = 256 * 1024;
    // The most that may wait unsent; a send that would go beyond it is refused.
    static constexpr qsizetype OutputLimit = 16 * 1024 * 1024;

    using Queueing = SendQueue::Queueing;

    // On Windows, starts the Windows Sockets library (released again by the
    // destructor); throws ESocketError naming 'WSAStartup' when it cannot.
    explicit ClientSocket(QObject *parent = nullptr);
    // Switches notifications off, then closes the socket; emits nothing. A
    // lookup still running is ended.
    ~ClientSocket() override;

    // Default: SystemHostResolver.
    void setResolver(std::shared_ptr<HostResolver> resolver);

    QString host() const;
    void setHost(const QString &host);
    // Only the low 16 bits are used, at open().
    qint32 port() const;
    void setPort(qint32 port);

    // True from connected() until disconnected().
    bool isActive() const;

    // Creates a socket, emits lookup() and starts the host lookup; connecting()
    // and then connected() or the failure follow from the event loop. An
    // attempt still looking up or connecting is abandoned first: its lookup
    // is ended, its socket closed, and it delivers nothing more. Does nothing
    // while active. Throws ESocketError when no socket can be made, for an
    // empty host (after error(1110) and disconnected()) and when the lookup
    // cannot be started (after disconnected()).
    void open();
    // When active: emits disconnected() inside the call, then closes the
    // socket, discarding anything still queued for sending. Otherwise does
    // nothing, and a pending attempt goes on.
    void close();

    // The local host name as gethostname() (GetHostNameW) gives it; empty on
    // failure and when no socket is open.
    QString localHostName() const;

    // What is waiting, up to ReceiveLimit, taken in one receive. Empty when
    // nothing waits, when the receive would block and when not connected. On failure:
    // error(Receive), disconnected(), then throws ESocketError naming 'recv'.
    QByteArray receiveText();
    // Bytes that have arrived and wait to be received; 0 when not connected.
    qsizetype bytesWaiting() const;
    // Not connected: does nothing and returns false. Otherwise writes what the
    // system takes now and queues the rest; each text waiting goes out in
    // writes of its own, in order, the rest of a partly written one first.
    // Returns false, sending nothing, when the texts waiting and this one
    // would pass OutputLimit. On failure: error(Send), disconnected(), then
    // throws ESocketError naming 'send' (or emits failed() when found while
    // writing the queue from the event loop).
    bool sendText(const QByteArray &bytes, Queueing queueing = Queueing::Always);

    // Bytes accepted by sendText() but not yet handed to the system.
    qsizetype pendingBytes() const;

Q_SIGNALS:
    // Inside open(), once the socket exists and before the lookup starts.
    void lookup();
    // The lookup succeeded (always from the event loop); the connect has begun.
    // Then connected(), or an attempt that fails: error(Connect), failed(), and
    // no disconnected().
    void connecting();
    void connected();
    // Inside close(), on the peer's orderly close, and after the error() of a
    // failed lookup, receive or send.
    void disconnected();
    // Bytes are waiting; the handler calls receiveText().
    void readyRead();
    // Kinds used: Lookup, Connect, Receive and Send.
    void error(ClientSocket::ErrorKind kind, int code);
    // An asynchronous failure, last after its other notifications; the message
    // is what open(), receiveText() or sendText() would have thrown.
    void failed(const QString &message);

private:
    enum class State { Closed, LookingUp, Connecting, Connected };

    void startLookup();
    void lookupFinished(const HostLookupResult &result);
    void connectTo(quint32 ipv4);
    void onWritable();
    void onReadable();
    void finishConnect();
#ifdef Q_OS_WIN
    // SO_ERROR: the code the socket holds, or 0.
    int pendingError() const;
    // The code of a connect that has failed already, or 0.
    int failedAttempt() const;
#endif
    void flushPending();
    // Hands the system what it takes of the queue now; 0, or the code of a
    // real failure (the caller ends the connection).
    int writePending();
    void attemptFailed(int code);
    bool endConnection(ErrorKind kind, int code);
    void endLookup();
    void releaseSocket();

    std::shared_ptr<HostResolver> m_resolver;
    // The running lookup, if any, and the resolver it runs on (which may have
    // been replaced since).
    std::shared_ptr<HostResolver> m_lookupResolver;
    int m_lookupId = 0;
    QString m_host;
    qint32 m_port = 0;
    State m_state = State::Closed;
    quint64 m_attempt = 0; // counts open() calls, so that handlers that reopen are noticed
#ifdef Q_OS_WIN
    qintptr m_fd = -1; // a SOCKET; INVALID_SOCKET is -1 here
#else
    int m_fd = -1;
#endif
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    // Accepted by sendText() but not yet taken by the system.
    SendQueue m_pending{OutputLimit};
};
