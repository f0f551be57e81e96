#pragma once

#include "clientsocket.h"
#include "incoming.h"
#include "timestamp.h"
#include "wiretext.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTime>

#include <functional>
#include <optional>

// One user's conversation with the server, without a window: the connection,
// the reading of what arrives, the nickname chosen at Коннект (its text and
// its bytes on the wire, decided once), and the building of every line that
// goes out. The window tells it of each socket event and applies the effects
// it hands back, status lines for the log among them, in order.
//
// It alone knows whether a line from the server is still open: a ContinueLine
// effect comes only while the line last appended can still grow, never
// after a new connection, and never once the line's text has reached a NUL
// (nothing after one shows).
class ChatSession : public QObject
{
    Q_OBJECT

public:
    using Effects = QList<IncomingEffect>;

    explicit ChatSession(QObject *parent = nullptr);
    // The connection goes first and silently: its handlers see nothing.
    ~ChatSession() override;

    ClientSocket *socket() const { return m_socket; }

    // The nickname for this and later connections, as it goes out.
    void setNick(const WireText &nick);
    const QString &nick() const { return m_nick; }
    const QByteArray &nickBytes() const { return m_nickBytes; }

    // The clock and the regional settings that stamp outgoing lines.
    void setClock(std::function<QTime()> clock);
    void setTimeFormat(const TimeFormat &format);

    // Ends the connection, if any, and opens a new one. Throws EConvertError
    // for a port text that is no port (after the old connection has ended)
    // and ESocketError as ClientSocket::open() does.
    void open(const QString &host, const QString &portText);
    void close();

    // Socket events, each as the window's handler hands it on.
    Effects lookupStarted() const;
    Effects lookupFinished() const;
    Effects connectionMade();
    // What was kept back for a next read goes where it belongs first.
    Effects connectionEnded();
    Effects connectionFailed(int errorCode) const;
    // Takes what waits on the connection.
    Effects read();
    // Reads one wire text as a read of the connection does; moreWaiting says
    // that further bytes wait already.
    Effects received(QByteArrayView wire, bool moreWaiting = false);

    // Answers the server (a Send effect). A server that asks again and again
    // while not reading gets one answer waiting, not one per request.
    void answer(const QByteArray &wire);

    // Sends a line of typed text, to everyone or, with an addressee's wire
    // bytes, to one user. Nothing when it went out; else the status line that
    // says why not (no connection, or the server is not keeping up).
    Effects sendLine(const QByteArray &text, const std::optional<QByteArray> &addressee);

private:
    Effects shown(Effects effects);

    ClientSocket *m_socket;
    IncomingReader m_reader;
    QString m_nick;
    QByteArray m_nickBytes;
    std::function<QTime()> m_clock;
    TimeFormat m_timeFormat;
    bool m_lineOpen = false; // the last line appended may still be continued
};
