#include "unreadmarker.h"

void UnreadMarker::activated()
{
    m_active = true;
}

void UnreadMarker::deactivated()
{
    if (m_active)
        m_waiting = true;
    m_active = false;
}

bool UnreadMarker::lineArrived(LineId line)
{
    if (m_active || !m_waiting)
        return false;
    m_waiting = false;
    m_line = line;
    return true;
}
