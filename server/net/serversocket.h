#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>

QT_BEGIN_NAMESPACE
class QSocketNotifier;
QT_END_NAMESPACE

// One accepted client connection, over its descriptor. What arrives is read
// straight into the caller's hands and what goes out is handed to the system
// directly, so a connection keeps no buffer of its own but the rest of a
// message the system did not take at once. (QTcpSocket keeps a 16 KiB read
// block per socket once it has read: with a crowd, most of the server's heap.)
class ServerSocket : public QObject
{
    Q_OBJECT

public:
    // Takes ownership of a connected, accepted descriptor.
    explicit ServerSocket(int descriptor, QObject *parent = nullptr);
    ~ServerSocket() override;

    bool isConnected() const { return m_descriptor >= 0; }
    // -1 once closed.
    int descriptor() const { return m_descriptor; }
    QHostAddress peerAddress() const { return m_peerAddress; }
    quint16 peerPort() const { return m_peerPort; }
    void setSendBufferSize(int bytes);

    // At most `maxSize` of what the system holds for us now, in one receive
    // call; readyRead() comes again on the next turn of the event loop while
    // more is there. A close by the peer, or an error, found on the way ends
    // the connection once readyRead() returns.
    QByteArray read(qsizetype maxSize);
    // Hands bytes to the system after those still kept; what it does not
    // take now is kept and written as it makes room (bytesWritten() then).
    void write(const QByteArray &bytes);
    qint64 bytesToWrite() const { return m_unsent.size() - m_unsentFrom; }
    // Closes once everything kept has been written.
    void disconnectFromHost();
    // Closes now; what has not been written is lost.
    void abort();

signals:
    void readyRead();
    // Everything kept has gone to the system.
    void bytesWritten();
    // Closed, by the peer or by us; emitted once.
    void disconnected();

private:
    void readable();
    void writable();
    void writeKept();
    void close();

    int m_descriptor;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QHostAddress m_peerAddress;
    quint16 m_peerPort = 0;
    QByteArray m_unsent;
    qsizetype m_unsentFrom = 0;
    bool m_ended = false; // the peer closed, or the connection broke
    bool m_closeWhenWritten = false;
};
