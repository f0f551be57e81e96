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
// It alone knows which line of the log a piece of text belongs to, and
// whether a line from the server is still open. Every line it hands out
// (AppendLine, StatusLine) gets the next LineId; a ContinueLine effect carries
// the id of the line it goes on, and comes only while the line last appended
// can still grow: never after a new connection, and never once the line's
// text has reached a NUL. Nothing after a NUL shows, so the text of a line
// from the server comes cut at its first NUL, and nobody after the session
// looks for one.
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
    Effects lookupStarted();
    Effects lookupFinished();
    Effects connectionMade();
    // What was kept back for a next read goes where it belongs first.
    Effects connectionEnded();
    Effects connectionFailed(int errorCode);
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

    // A line of the window's own for the log (a refusal, a link not opened),
    // numbered as the session's lines are.
    IncomingEffect ownLine(const QString &line);

private:
    // Numbers the lines, cuts server lines at their first NUL and drops what
    // would continue a line that is over.
    Effects shown(Effects effects);

    ClientSocket *m_socket;
    IncomingReader m_reader;
    QString m_nick;
    QByteArray m_nickBytes;
    std::function<QTime()> m_clock;
    TimeFormat m_timeFormat;
    LineId m_lastLine = 0; // the last line handed out
    LineId m_openLine = 0; // the line from the server that may still be continued, if any
};
