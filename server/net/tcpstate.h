#pragma once

#include <chrono>

// What the system knows of a TCP connection beyond what a socket reports,
// and the one setting made after every read. Each takes the socket's
// descriptor; a query the system refuses answers zero.
namespace TcpState {

// Bytes received that nobody has read yet.
int unreadBytes(int descriptor);
// Bytes written that the peer has not acknowledged yet, sent or not.
int unacknowledgedBytes(int descriptor);
// The least round-trip time seen on the connection. The smoothed time the
// system also keeps is no use here: a client that only receives delays its
// acknowledgements by up to 40 ms.
std::chrono::microseconds leastRoundTrip(int descriptor);

// Acknowledges what was read at once instead of after the delayed-ACK timer
// (40 ms and more). A client with Nagle's algorithm on holds the tail of a
// message until its earlier bytes are acknowledged; with a prompt ACK the gap
// inside one message stays about one round trip, well within the quiet time.
// The system clears the flag again by itself, so it is set after every read.
void acknowledgeAtOnce(int descriptor);

} // namespace TcpState
