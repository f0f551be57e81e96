#include "errors.h"

#include <cstring>

QuelmirError::QuelmirError(QString message)
    : m_message(std::move(message)), m_utf8(m_message.toUtf8())
{}

QString tidyDescription(QString description)
{
    while (!description.isEmpty()) {
        const QChar last = description.back();
        if (!last.isSpace() && last != u'.')
            break;
        description.chop(1);
    }
    return description;
}

QString errnoDescription(int code)
{
    char buffer[256];
    // The GNU strerror_r: it may return a static string instead of filling buffer.
    return tidyDescription(QString::fromLocal8Bit(strerror_r(code, buffer, sizeof buffer)));
}
