#pragma once

#include <QtGlobal>

#include <chrono>

// How long a client must stay quiet before its open message counts as whole.
//
// A message larger than a segment, or one the client's system could not take
// at once, comes in several reads about a round trip apart, so such a message
// waits for the full quiet time. A first read shorter than any segment is the
// end of what the client had written when it went out: in practice one whole
// send, which nearly always is the whole message. That one waits only a little
// longer than a round trip, so that ordinary lines are relayed at once.
namespace QuietTime {

// Below the smallest segment size of IPv4 (536 bytes).
inline constexpr qsizetype ShortRead = 512;
inline constexpr std::chrono::milliseconds Minimum{1};

struct Read
{
    qsizetype size = 0;
    // The open message began before this read.
    bool continuesMessage = false;
    // The connection's least round-trip time, as the system measures it.
    std::chrono::microseconds roundTrip{0};
    // What it left open may be a part of a send the read cut
    // (MessageAssembler::mayBeCut()).
    bool mayBeCut = false;
};

// The quiet time for the message left open by this read; never more than full.
std::chrono::milliseconds after(const Read &read, std::chrono::milliseconds full);

} // namespace QuietTime
