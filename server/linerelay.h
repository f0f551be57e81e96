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
// needs. Which lines go to whom is the server's to say.
class LineRelay
{
public:
    // Relays a line that begins with `header` and `text` to the recipients.
    void begin(const QByteArray &header, const QByteArray &text,
               const QList<ChatConnection *> &recipients);
    // Relays a late rest of the last line: it joins that line where it was the
    // last thing a recipient got, and goes behind `header` (that line's)
    // elsewhere.
    void beginRest(const QByteArray &header, const QByteArray &text,
                   const QList<ChatConnection *> &recipients);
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
    void forget(const ChatConnection *recipient) { m_recipients.removeOne(recipient); }

    bool isRelaying() const { return m_open != nullptr; }
    // The header of the last line begun, when it was relayed.
    std::optional<QByteArray> lastHeader() const;
    // The last line begun was refused.
    bool lastRefused() const { return m_last == Last::Refused; }

private:
    enum class Last { None, Refused, Relayed };

    void open(std::shared_ptr<RelayedMessage> message, const QList<ChatConnection *> &recipients);

    std::shared_ptr<RelayedMessage> m_open;
    // Of the open line. A connection that goes is forgotten first, so none of
    // them dangles (and no QPointer is paid for each recipient of each line).
    QList<ChatConnection *> m_recipients;
    Last m_last = Last::None;
    QByteArray m_lastHeader;
    quint64 m_joinableId = 0; // the last line, when it ended clean
    std::function<void(const RelayedMessage &)> m_completed;
};
