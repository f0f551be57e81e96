/*
 * Shares one growing message among the recipients of a line: begin() or beginRest() hands it out,
 * more() appends to it and end() marks it complete, with grew() telling the recipients of each
 * change. Opening a line replaces the current one without completing it, so end() has to come
 * first.
 */
#include "linerelay.h"

#include "chatconnection.h"
#include "wireprotocol.h"

void LineRelay::begin(const QByteArray &header, const QByteArray &text,
                      const QList<ChatConnection *> &recipients)
{
    auto message = std::make_shared<RelayedMessage>();
    message->id = RelayedMessage::newId();
    message->append(header + text);
    m_last = Last::Relayed;
    m_lastHeader = header;
    open(std::move(message), recipients);
}

void LineRelay::beginRest(const QByteArray &header, const QByteArray &text,
                          const QList<ChatConnection *> &recipients)
{
    auto message = std::make_shared<RelayedMessage>();
    message->id = RelayedMessage::newId();
    // Joined to the line as it stands, a rest that begins with a prefix
    // would begin a message of its own at a reader.
    message->continues = Wire::startsWithPrefix(text) ? 0 : m_joinableId;
    message->header = header;
    message->append(text);
    // Comes last, since open() clears the joinable id that was read above.
    open(std::move(message), recipients);
}

void LineRelay::open(std::shared_ptr<RelayedMessage> message,
                     const QList<ChatConnection *> &recipients)
{
    m_joinableId = 0;
    m_open = std::move(message);
    m_recipients = recipients;
    for (ChatConnection *recipient : recipients)
        recipient->send(m_open);
}

void LineRelay::include(ChatConnection *newcomer)
{
    if (!m_open || Wire::classify(m_lastHeader) != Wire::Kind::Public)
        return;
    m_recipients.append(newcomer);
    newcomer->send(m_open);
}

void LineRelay::more(const QByteArray &text)
{
    if (!m_open || text.isEmpty())
        return;
    if (Wire::startsWithPrefix(text)) {
        // A copy, because end() empties the member list before beginRest() needs it.
        const QList<ChatConnection *> recipients = m_recipients;
        end(false);
        beginRest(m_lastHeader, text, recipients);
        return;
    }
    m_open->append(text);
    for (ChatConnection *recipient : std::as_const(m_recipients))
        recipient->grew(text.size());
}

void LineRelay::end(bool clean)
{
    if (!m_open)
        return;
    m_open->complete = true;
    m_joinableId = clean ? m_open->id : 0;
    // Both members are emptied before anyone is told, so the line no longer counts as open during
    // the calls below; the local pointer keeps the message alive for the completion callback.
    const std::shared_ptr<RelayedMessage> message = std::exchange(m_open, nullptr);
    const QList<ChatConnection *> recipients = std::exchange(m_recipients, {});
    // No bytes are added here: the call tells recipients that the message's state has changed to
    // complete.
    for (ChatConnection *recipient : recipients)
        recipient->grew(0);
    if (m_completed)
        m_completed(*message);
}

void LineRelay::refuse()
{
    end(false);
    m_last = Last::Refused;
    m_lastHeader.clear();
    // Needed besides end(false), which returns early when no line is open and would leave an
    // earlier line joinable.
    m_joinableId = 0;
}

std::optional<QByteArray> LineRelay::lastHeader() const
{
    if (m_last != Last::Relayed)
        return std::nullopt;
    return m_lastHeader;
}
