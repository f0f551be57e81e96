/*
 * Keeps texts in a deque where index plus m_first is the serial, so dropping old ones leaves later
 * serials unchanged.
 */
#include "presencelog.h"

void PresenceLog::add(QByteArray text, const void *about)
{
    m_entries.push_back({std::move(text), about});
}

QByteArray PresenceLog::textsFor(Serial from, const void *reader) const
{
    QByteArray texts;
    // Starting below m_first would wrap the unsigned index.
    for (Serial serial = qMax(from, m_first); serial < end(); ++serial) {
        const Entry &entry = m_entries[size_t(serial - m_first)];
        if (entry.about == reader)
            continue;
        if (!texts.isEmpty())
            texts += ' ';
        texts += entry.text;
    }
    return texts;
}

void PresenceLog::forgetBefore(Serial serial)
{
    // Stops when empty, so end() never moves and no serial is skipped.
    while (m_first < serial && !m_entries.empty()) {
        m_entries.pop_front();
        ++m_first;
    }
}
