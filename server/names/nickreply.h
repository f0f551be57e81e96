#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <chrono>

// Reads a client's nick reply (what follows "^N") as it arrives. The wire has
// no framing: the name runs to anyone's header, since a client may send its
// first line right behind the reply, or to the end of what came before the
// client went quiet. A header begun at the end of the reply is that first
// line on its way, and no part of the name. A name longer than any allowed is
// kept one byte longer than that, so that the name rules refuse it as such.
//
// A reply that no header ends is whole once nothing more of it has come for a
// little longer than MaxCut (whenWhole()): a client writes "^N" and its name
// at once, and one that writes them apart, or whose system sends them apart,
// has the rest follow within that across a LAN. So an ordinary reply is
// answered at once, and one cut longer than that costs only its own sender:
// its first piece is the name, checked like any other.
class NickReply
{
public:
    using Clock = std::chrono::steady_clock;

    // The longest pause between two pieces of a reply that still leaves it whole.
    static constexpr std::chrono::milliseconds MaxCut{20};
    // How long after its last piece a reply counts as whole: a little more
    // than MaxCut, so that a piece that follows the one before by MaxCut, and
    // is read a moment after it came, still finds the reply open.
    static constexpr std::chrono::milliseconds QuietAfterLastPiece =
        MaxCut + std::chrono::milliseconds(2);

    struct Decision
    {
        bool takeNow = false;
        Clock::duration wait{0}; // from now, unless it takes it now or more comes first
    };
    // Whether an open reply, `bytes` of whose name have come, the last piece
    // `sinceLastPiece` ago, is whole now, or how much longer to wait for more
    // of it. A name already longer than any allowed needs no more.
    static Decision whenWhole(qsizetype bytes, Clock::duration sinceLastPiece);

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
    // The bytes of the name read so far, up to one more than any name allowed.
    qsizetype size() const { return m_name.size(); }

private:
    QByteArray m_name;
};
