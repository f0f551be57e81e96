#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Reads a client's nick reply (what follows "^N") as it arrives. The wire has
// no framing: the name runs to anyone's header, since a client may send its
// first line right behind the reply, or to the end of what came before the
// client went quiet. A header begun at the end of the reply is that first
// line on its way, and no part of the name. A name longer than any allowed is
// kept one byte longer than that, so that the name rules refuse it as such.
class NickReply
{
public:
    struct Step
    {
        qsizetype used = 0; // bytes of the input that belong to the name
        bool ended = false; // the reply ends there
    };

    // Reads what `input` holds of the reply; `final`: nothing more belongs
    // to it unless a header the input ends in decides otherwise.
    Step read(QByteArrayView input, bool final);
    // The whole name, once read() has said it ended; starts a new reply.
    QByteArray take();

private:
    QByteArray m_name;
};
