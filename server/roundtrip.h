#pragma once

#include <chrono>

// The least round-trip time the system has seen on a TCP connection; zero
// when it cannot tell. The smoothed time it also keeps is no use here: a
// client that only receives delays its acknowledgements by up to 40 ms.
std::chrono::microseconds leastRoundTrip(int socketDescriptor);
