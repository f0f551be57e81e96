#pragma once

#include "incoming.h"

#include <optional>

// Where the lines the user has not read begin: the first line that went into
// the log while the window was not the active one. The marker stays there
// while the user reads, and moves only once the window has been left again
// and a line arrives after that; until a line arrives with the window left,
// there is none. Every line counts, the connection's status lines too. The
// window starts out as not active: lines that arrive before the user first
// looks at it are unread.
class UnreadMarker
{
public:
    // The window (or a window of its own) became the active one.
    void activated();
    // No window of it is active any more.
    void deactivated();
    // A line went into the log. True when the marker moved to it.
    bool lineArrived(LineId line);

    // The line the marker stands above, if any.
    std::optional<LineId> line() const { return m_line; }
    bool active() const { return m_active; }

private:
    bool m_active = false;
    bool m_waiting = true; // left, and no line has arrived since
    std::optional<LineId> m_line;
};
