#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <deque>

// The server's texts on who came and went, kept once for every client: each
// client's queue holds only where the texts it has not been told begin, so
// that a crowd joining at once costs the server the texts, not the texts
// times the clients. A text is for everyone but the one it is about.
class PresenceLog
{
public:
    using Serial = quint64;

    // `about`: whom the text is about; it is not told to them.
    void add(QByteArray text, const void *about);
    // The serial the next text will have.
    Serial end() const { return m_first + Serial(m_entries.size()); }
    // The texts from `from` on that are for `reader`, a blank between each two.
    QByteArray textsFor(Serial from, const void *reader) const;
    // Forgets the texts before `serial`: everyone has been told them.
    void forgetBefore(Serial serial);

private:
    struct Entry
    {
        QByteArray text;
        const void *about = nullptr;
    };

    std::deque<Entry> m_entries;
    Serial m_first = 0; // the serial of the first entry kept
};
