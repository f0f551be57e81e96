#include "quiettime.h"

#include <algorithm>

namespace QuietTime {

std::chrono::milliseconds after(const Read &read, std::chrono::milliseconds full)
{
    if (read.continuesMessage || read.mayBeCut || read.size >= ShortRead)
        return full;
    // The rest of a partly taken send follows about a round trip later.
    const auto twoRoundTrips = std::chrono::ceil<std::chrono::milliseconds>(2 * read.roundTrip);
    return std::min(std::max(twoRoundTrips, Minimum), full);
}

} // namespace QuietTime
