/*
 * Carries a line as one shared RelayedMessage: begin() or beginRest() creates it and open() hands
 * it to the recipients, more() appends to that same object and tells them by how much it grew, and
 * end() marks it complete and passes it to the callback. Recipients and header outlast end(), so
 * beginRest() can still reach the same readers.
 */
#include "linerelay.h"

#include "chatconnection.h"
#include "wireprotocol.h"

void LineRelay::begin(const QByteArray &header, const QByteArray &text,
                      const QList<ChatConnection *> &recipients, ChatConnection *addressee)
{
    auto message = std::make_shared<RelayedMessage>();
    message->id = RelayedMessage::newId();
    message->lineHeader = header;
    message->append(header + text);
    m_last = Last::Relayed;
    m_lastHeader = header;
    m_lastRecipients = recipients;
    m_lastAddressee = addressee;
    m_lastWasPrivate = addressee != nullptr;
    // The recipients must be stored by now, since open() sends to m_lastRecipients.
    open(std::move(message));
}

void LineRelay::beginRest(const QByteArray &text)
{
    auto message = std::make_shared<RelayedMessage>();
    message->id = RelayedMessage::newId();
    // Joined to the line as it stands, a rest that begins with a prefix
    // would begin a message of its own at a reader.
    message->continues = Wire::startsWithPrefix(text) ? 0 : m_joinableId;
    message->header = m_lastHeader;
    message->lineHeader = m_lastHeader;
    message->append(text);
    open(std::move(message));
}

void LineRelay::open(std::shared_ptr<RelayedMessage> message)
{
    // beginRest() has already copied the id into `continues`; from here it stays 0 until this
    // message ends clean.
    m_joinableId = 0;
    m_open = std::move(message);
    for (ChatConnection *recipient : std::as_const(m_lastRecipients))
        recipient->send(m_open);
}

void LineRelay::include(ChatConnection *newcomer)
{
    if (!m_open || m_lastWasPrivate || m_lastRecipients.contains(newcomer))
        return;
    m_lastRecipients.append(newcomer);
    // A rest's line began before the newcomer came: what of it was said
    // then is in the newcomer's replay, and the rest goes behind it.
    if (m_open->header.isEmpty())
        newcomer->send(m_open);
    else
        newcomer->sendBehindBacklog(m_open);
}

void LineRelay::more(const QByteArray &text)
{
    if (!m_open || text.isEmpty())
        return;
    if (Wire::startsWithPrefix(text)) {
        // With "abc" open and "^Mx" arriving, "abc" completes as one message and "^Mx" opens
        // another under its own id.
        end(false);
        beginRest(text);
        return;
    }
    m_open->append(text);
    for (ChatConnection *recipient : std::as_const(m_lastRecipients))
        recipient->grew(m_open.get(), text.size());
}

void LineRelay::end(bool clean)
{
    if (!m_open)
        return;
    m_open->complete = true;
    m_joinableId = clean ? m_open->id : 0;
    // Emptied before anyone is told, so isRelaying() is false during the calls below; the local
    // pointer keeps the message alive through them.
    const std::shared_ptr<RelayedMessage> message = std::exchange(m_open, nullptr);
    for (ChatConnection *recipient : std::as_const(m_lastRecipients))
        recipient->ended(message.get());
    if (m_completed)
        m_completed(*message);
}

void LineRelay::refuse()
{
    // Comes before the clearing, while the recipients who must hear of the end are still listed.
    end(false);
    m_last = Last::Refused;
    m_lastHeader.clear();
    m_lastRecipients.clear();
    m_lastAddressee = nullptr;
    m_lastWasPrivate = false;
    m_joinableId = 0;
}

void LineRelay::forget(const ChatConnection *recipient)
{
    m_lastRecipients.removeOne(recipient);
    if (m_lastAddressee == recipient)
        m_lastAddressee = nullptr;
}
