#pragma once

#include "relayedmessage.h"

#include <QByteArray>
#include <QList>

#include <functional>
#include <memory>
#include <optional>

class ChatConnection;

// One client's lines on their way to their recipients: the line being
// relayed, piece by piece as it arrives, and what a late rest of the last one
// needs. Which lines go to whom is the server's to say when a line begins; the
// line keeps those recipients to its end, and a late rest goes to the ones of
// them still connected, never to anyone who took a name later.
class LineRelay
{
public:
    // Relays a line that begins with `header` and `text` to the recipients;
    // `addressee`: the one a private line is for, else none.
    void begin(const QByteArray &header, const QByteArray &text,
               const QList<ChatConnection *> &recipients, ChatConnection *addressee = nullptr);
    // Relays a late rest of the last line to those of its recipients still
    // connected: it joins that line where it was the last thing a recipient
    // got, and goes behind that line's header elsewhere.
    void beginRest(const QByteArray &text);
    // More of the line relayed. More that begins with a prefix goes as a line
    // of its own behind the line's header: a reader whose read began there
    // would take it for a message.
    void more(const QByteArray &text);
    // The line relayed is complete; `clean`: nothing was held back at its end,
    // so that a late rest can join it.
    void end(bool clean);
    // The line begun is not relayed, or no further than it has been, nor is
    // any late rest of it.
    void refuse();
    // Called with each line once it is complete, as its recipients got it.
    void onComplete(std::function<void(const RelayedMessage &)> completed)
    {
        m_completed = std::move(completed);
    }
    // A public line still arriving goes to `newcomer` too, whole.
    void include(ChatConnection *newcomer);
    // A recipient is going: nothing more goes to it.
    void forget(const ChatConnection *recipient);

    bool isRelaying() const { return m_open != nullptr; }
    // The last line begun was relayed: a late rest of it can follow.
    bool hasLastLine() const { return m_last == Last::Relayed; }
    // The last line begun was refused.
    bool lastRefused() const { return m_last == Last::Refused; }
    // Whether the last line relayed was private and its addressee has gone since.
    bool lastAddresseeLeft() const { return m_lastWasPrivate && m_lastAddressee == nullptr; }

private:
    enum class Last { None, Refused, Relayed };

    void open(std::shared_ptr<RelayedMessage> message);

    std::shared_ptr<RelayedMessage> m_open;
    // Of the last line, open or not. A connection that goes is forgotten
    // first, so none of them dangles (and no QPointer is paid for each
    // recipient of each line).
    QList<ChatConnection *> m_lastRecipients;
    ChatConnection *m_lastAddressee = nullptr;
    bool m_lastWasPrivate = false;
    Last m_last = Last::None;
    QByteArray m_lastHeader;
    quint64 m_joinableId = 0; // the last line, when it ended clean
    std::function<void(const RelayedMessage &)> m_completed;
};
