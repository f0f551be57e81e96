#include "messageassembler.h"

#include "wireprotocol.h"

namespace {

constexpr QByteArrayView nickPrefix = "^N";
// How much of a too long message is kept to show what it was.
constexpr qsizetype tooLongShownSize = Wire::MaxHeaderLength;

} // namespace

MessageAssembler::MessageAssembler(qsizetype maxMessageSize) : m_maxMessageSize(maxMessageSize) {}

std::optional<QByteArrayView> MessageAssembler::splitterFor(qsizetype messageStart) const
{
    // A nick reply ends at anyone's header: the new name is not known before it ends.
    if (!m_discarding && QByteArrayView(m_buffer).sliced(messageStart).startsWith(nickPrefix))
        return std::nullopt;
    if (!m_nick)
        return std::nullopt;
    return QByteArrayView(*m_nick);
}

void MessageAssembler::take(qsizetype start, qsizetype end, QList<Message> &out)
{
    if (m_discarding) {
        // The rest of a message that was already reported as too long.
        m_discarding = false;
        return;
    }
    Message message;
    message.size = end - start;
    message.tooLong = message.size > m_maxMessageSize;
    message.bytes = m_buffer.sliced(start, message.tooLong ? qMin(tooLongShownSize, message.size)
                                                           : message.size);
    if (!message.tooLong && message.bytes.startsWith(nickPrefix))
        m_nick = message.bytes.sliced(nickPrefix.size());
    out.append(std::move(message));
}

QList<MessageAssembler::Message> MessageAssembler::feed(QByteArrayView read)
{
    QList<Message> out;
    if (read.isEmpty())
        return out;
    // A nick reply is told only by the start of a read.
    if (read.startsWith(nickPrefix) && hasOpenMessage())
        out += flush();

    const qsizetype oldSize = m_buffer.size();
    m_buffer.append(read);
    // A header may have begun before this read: look back as far as the longest one.
    const qsizetype lookBack =
        Wire::MaxHeaderLength + qMax(Wire::MaxNameLength, m_nick ? m_nick->size() : 0);
    qsizetype scanFrom = qMax<qsizetype>(oldSize - lookBack, 0);
    qsizetype start = 0;
    for (;;) {
        // While discarding, the buffer does not begin a message: a header may stand at 0.
        const qsizetype from = qMax(scanFrom, m_discarding ? start : start + 1);
        const std::optional<QByteArrayView> splitter = splitterFor(start);
        const qsizetype header = Wire::findHeader(m_buffer, from, splitter);
        if (header < 0)
            break;
        // An earlier header that the buffer ends inside may still complete and
        // end the message sooner: wait for it, so that where reads are cut
        // never changes where messages end.
        if (header >= m_buffer.size() - lookBack) {
            const qsizetype undecided = Wire::findIncompleteHeader(m_buffer, from, splitter);
            if (undecided >= 0 && undecided < header)
                break;
        }
        take(start, header, out);
        start = header;
        scanFrom = header + 1;
    }
    m_buffer.remove(0, start);

    if (!m_discarding && m_buffer.size() > m_maxMessageSize) {
        take(0, m_buffer.size(), out);
        m_discarding = true;
        // Its own header is no longer a place to end it.
        m_buffer.remove(0, 1);
    }
    // While discarding, only the bytes that may hold the start of a header are kept.
    if (m_discarding && m_buffer.size() > lookBack)
        m_buffer = m_buffer.last(lookBack);
    return out;
}

QList<MessageAssembler::Message> MessageAssembler::flush()
{
    QList<Message> out;
    if (!m_buffer.isEmpty() || m_discarding)
        take(0, m_buffer.size(), out);
    m_discarding = false;
    m_buffer.clear();
    return out;
}
