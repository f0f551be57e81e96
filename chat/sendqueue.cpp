#include "sendqueue.h"

#include <algorithm>

SendQueue::Added SendQueue::add(const QByteArray &bytes, Queueing queueing)
{
    if (bytes.isEmpty())
        return Added::Skipped;
    if (bytes.size() > m_limit - pendingBytes())
        return Added::Refused;
    // A text already partly written is no longer waiting as a whole.
    if (queueing == Queueing::UnlessWaiting && !m_texts.empty() &&
        std::find(m_texts.begin() + (m_offset > 0 ? 1 : 0), m_texts.end(), bytes) !=
            m_texts.end()) {
        return Added::Skipped;
    }
    m_texts.push_back(bytes);
    m_size += bytes.size();
    return Added::Queued;
}

QByteArrayView SendQueue::next() const
{
    if (m_texts.empty())
        return {};
    return QByteArrayView(m_texts.front()).sliced(m_offset);
}

void SendQueue::written(qsizetype count)
{
    m_offset += count;
    while (!m_texts.empty() && m_offset >= m_texts.front().size()) {
        m_offset -= m_texts.front().size();
        m_size -= m_texts.front().size();
        m_texts.pop_front();
    }
}

void SendQueue::clear()
{
    m_texts.clear();
    m_offset = 0;
    m_size = 0;
}
