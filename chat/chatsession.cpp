/*
 * Turns socket events and received bytes into effects for the log, and typed lines into wire text.
 * Bytes pass from read() through received() and the reader to shown(), which settles line ids and
 * cuts text; the event handlers end in shown() too, so one counter numbers their lines in order.
 * connectionMade() has to run before the first read of a connection, since it clears what the
 * reader and the open line kept from the last one.
 */
#include "chatsession.h"

#include "codepage.h"
#include "porttext.h"
#include "wireprotocol.h"

using namespace Qt::StringLiterals;

ChatSession::ChatSession(QObject *parent)
    : QObject(parent), m_socket(new ClientSocket(this)),
      m_clock([] { return QTime::currentTime(); }), m_timeFormat(TimeFormat::system())
{}

ChatSession::~ChatSession()
{
    // Deleted here rather than left to QObject's child cleanup, which runs only after this class's
    // members are gone.
    delete m_socket;
}

void ChatSession::setNick(const WireText &nick)
{
    m_nick = nick.text;
    m_nickBytes = nick.bytes;
}

void ChatSession::setClock(std::function<QTime()> clock)
{
    m_clock = std::move(clock);
}

void ChatSession::setTimeFormat(const TimeFormat &format)
{
    m_timeFormat = format;
}

void ChatSession::open(const QString &host, const QString &portText)
{
    // ClientSocket::open() does nothing while active, so without this close the new host and port
    // would not take effect. Handlers of disconnected() run inside the call, before the new host
    // is set.
    if (m_socket->isActive())
        m_socket->close();
    m_socket->setHost(host);
    m_socket->setPort(portFromText(portText));
    m_socket->open();
}

void ChatSession::close()
{
    if (m_socket->isActive())
        m_socket->close();
}

ChatSession::Effects ChatSession::lookupStarted()
{
    return shown({IncomingEffect::statusLine(u"Ник: "_s + m_nick),
                  IncomingEffect::statusLine(u"Компьютер: "_s + m_socket->localHostName()),
                  IncomingEffect::statusLine(u"Поиск "_s + m_socket->host())});
}

ChatSession::Effects ChatSession::lookupFinished()
{
    return shown({IncomingEffect::statusLine(u"Указанный IP найден..."_s)});
}

ChatSession::Effects ChatSession::connectionMade()
{
    m_reader.reset();
    m_openLine = 0;
    return shown({IncomingEffect::statusLine(u"Соединение установлено"_s)});
}

ChatSession::Effects ChatSession::connectionEnded()
{
    Effects effects = m_reader.finish(m_nickBytes);
    effects.append(IncomingEffect::statusLine(u"Пользователь отключился"_s));
    // The open line is forgotten only after shown(), because the text the reader gives up may
    // still continue it.
    effects = shown(std::move(effects));
    m_openLine = 0;
    return effects;
}

ChatSession::Effects ChatSession::connectionFailed(int errorCode)
{
    return shown({IncomingEffect::statusLine(u"Код ошибки при коннекте (%1)"_s.arg(errorCode))});
}

IncomingEffect ChatSession::ownLine(const QString &line)
{
    IncomingEffect effect = IncomingEffect::statusLine(line);
    // Numbered here, outside shown(), and m_openLine stays as it is, so a server line can still
    // grow after this one.
    effect.lineId = ++m_lastLine;
    return effect;
}

ChatSession::Effects ChatSession::read()
{
    const QByteArray wire = m_socket->receiveText();
    // Asked after the receive, which takes at most ReceiveLimit bytes, so this tells whether any
    // were left behind.
    return received(wire, m_socket->bytesWaiting() > 0);
}

ChatSession::Effects ChatSession::received(QByteArrayView wire, bool moreWaiting)
{
    return shown(m_reader.read(wire, m_nickBytes, moreWaiting));
}

ChatSession::Effects ChatSession::shown(Effects effects)
{
    // Text after a NUL never shows, so a line whose text reaches one is over
    // there. Returns whether the text goes on.
    const auto cutAtNul = [](QByteArray &text) {
        const qsizetype nul = text.indexOf('\0');
        if (nul < 0)
            return true;
        text.truncate(nul);
        return false;
    };
    qsizetype kept = 0;
    for (qsizetype i = 0; i < effects.size(); ++i) {
        IncomingEffect &effect = effects[i];
        switch (effect.kind) {
        case IncomingEffect::Kind::AppendLine:
            effect.lineId = ++m_lastLine;
            m_openLine = cutAtNul(effect.bytes) ? effect.lineId : 0;
            break;
        case IncomingEffect::Kind::ContinueLine:
            if (m_openLine == 0)
                continue;
            effect.lineId = m_openLine;
            if (!cutAtNul(effect.bytes))
                m_openLine = 0;
            // A continuation that begins with a NUL closes the line and adds nothing, so it is
            // dropped; an AppendLine cut to nothing stays as an empty line.
            if (effect.bytes.isEmpty())
                continue;
            break;
        case IncomingEffect::Kind::StatusLine:
            effect.lineId = ++m_lastLine;
            break;
        case IncomingEffect::Kind::ReplaceUsers:
        case IncomingEffect::Kind::Send:
            break;
        }
        if (kept != i)
            effects[kept] = std::move(effect);
        ++kept;
    }
    effects.resize(kept);
    return effects;
}

void ChatSession::answer(const QByteArray &wire)
{
    m_socket->sendText(wire, ClientSocket::Queueing::UnlessWaiting);
}

ChatSession::Effects ChatSession::sendLine(const QByteArray &text,
                                           const std::optional<QByteArray> &addressee)
{
    if (!m_socket->isActive())
        return {ownLine(u"Сообщение не отправлено: нет соединения"_s)};
    const QByteArray stamp = CodePage::encode(formatTimeStamp(m_clock(), m_timeFormat));
    const QByteArray wire = addressee ? Wire::buildPrivate(*addressee, stamp, m_nickBytes, text)
                                      : Wire::buildPublic(stamp, m_nickBytes, text);
    // The connection was checked above, so false here means the queue limit; a failing socket
    // throws instead.
    if (!m_socket->sendText(wire))
        return {ownLine(u"Сообщение не отправлено: сервер не успевает принимать"_s)};
    return {};
}
