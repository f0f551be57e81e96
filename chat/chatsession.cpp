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

ChatSession::Effects ChatSession::lookupStarted() const
{
    return {IncomingEffect::statusLine(u"Ник: "_s + m_nick),
            IncomingEffect::statusLine(u"Компьютер: "_s + m_socket->localHostName()),
            IncomingEffect::statusLine(u"Поиск "_s + m_socket->host())};
}

ChatSession::Effects ChatSession::lookupFinished() const
{
    return {IncomingEffect::statusLine(u"Указанный IP найден..."_s)};
}

ChatSession::Effects ChatSession::connectionMade()
{
    m_reader.reset();
    m_lineOpen = false;
    return {IncomingEffect::statusLine(u"Соединение установлено"_s)};
}

ChatSession::Effects ChatSession::connectionEnded()
{
    Effects effects = shown(m_reader.finish(m_nickBytes));
    m_lineOpen = false;
    effects.append(IncomingEffect::statusLine(u"Пользователь отключился"_s));
    return effects;
}

ChatSession::Effects ChatSession::connectionFailed(int errorCode) const
{
    return {IncomingEffect::statusLine(u"Код ошибки при коннекте (%1)"_s.arg(errorCode))};
}

ChatSession::Effects ChatSession::read()
{
    const QByteArray wire = m_socket->receiveText();
    return received(wire, m_socket->bytesWaiting() > 0);
}

ChatSession::Effects ChatSession::received(QByteArrayView wire, bool moreWaiting)
{
    return shown(m_reader.read(wire, m_nickBytes, moreWaiting));
}

ChatSession::Effects ChatSession::shown(Effects effects)
{
    // Text after a NUL never shows, so a line whose text reaches one is over.
    qsizetype kept = 0;
    for (qsizetype i = 0; i < effects.size(); ++i) {
        IncomingEffect &effect = effects[i];
        switch (effect.kind) {
        case IncomingEffect::Kind::AppendLine:
            m_lineOpen = !effect.bytes.contains('\0');
            break;
        case IncomingEffect::Kind::ContinueLine:
            if (!m_lineOpen)
                continue;
            m_lineOpen = !effect.bytes.contains('\0');
            break;
        case IncomingEffect::Kind::ReplaceUsers:
        case IncomingEffect::Kind::Send:
        case IncomingEffect::Kind::StatusLine:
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
        return {IncomingEffect::statusLine(u"Сообщение не отправлено: нет соединения"_s)};
    const QByteArray stamp = CodePage::encode(formatTimeStamp(m_clock(), m_timeFormat));
    const QByteArray wire = addressee ? Wire::buildPrivate(*addressee, stamp, m_nickBytes, text)
                                      : Wire::buildPublic(stamp, m_nickBytes, text);
    if (!m_socket->sendText(wire))
        return {
            IncomingEffect::statusLine(u"Сообщение не отправлено: сервер не успевает принимать"_s)};
    return {};
}
