/*
 * Keeps every service in at most one of two lists, waiting or out. next() moves the front one from
 * waiting to out, and answered(), refused() or timedOut() takes it off again, the last two putting
 * it back to wait.
 */
#include "resolvequeue.h"

#include <algorithm>

namespace {

template <typename List> auto find(List &list, const ServiceKey &key)
{
    return std::find_if(list.begin(), list.end(), [&](const auto &w) { return w.key == key; });
}

} // namespace

void ResolveQueue::add(const ServiceKey &key)
{
    if (find(m_waiting, key) != m_waiting.end() || find(m_out, key) != m_out.end())
        return;
    m_waiting.append({key, 0});
}

void ResolveQueue::remove(const ServiceKey &key)
{
    if (const auto it = find(m_waiting, key); it != m_waiting.end())
        m_waiting.erase(it);
}

std::optional<ServiceKey> ResolveQueue::next()
{
    if (m_waiting.isEmpty() || inFlight() >= m_window)
        return std::nullopt;
    m_out.append(m_waiting.takeFirst());
    return m_out.constLast().key;
}

void ResolveQueue::answered(const ServiceKey &key)
{
    if (const auto it = find(m_out, key); it != m_out.end())
        m_out.erase(it);
    m_window = std::min(m_window + 1, maxInFlight);
}

void ResolveQueue::refused(const ServiceKey &key)
{
    const auto it = find(m_out, key);
    if (it == m_out.end())
        return;
    Waiting again = *it;
    // Erased before the window is set, so the refused call isn't counted: with 40 out, 39 remain,
    // the window becomes 39, and next() gives nothing until another call comes back.
    m_out.erase(it);
    // The bus took the calls still out and no more; with none out, one goes
    // at a time.
    m_window = std::max(1, inFlight());
    // Refusals and timeouts share this count; the sixth drops the service.
    if (++again.refusals <= maxRefusals)
        m_waiting.prepend(again);
}

void ResolveQueue::timedOut(const ServiceKey &key)
{
    const auto it = find(m_out, key);
    if (it == m_out.end())
        return;
    Waiting again = *it;
    m_out.erase(it);
    if (++again.refusals <= maxRefusals)
        m_waiting.append(again);
}
