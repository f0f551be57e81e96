/*
 * Turns system error codes into text that can be quoted inside a message, and builds the exception
 * that carries one.
 */
#include "errors.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cstring>
#endif

// m_utf8 reads m_message, not the moved-from parameter, so m_message must stay declared first.
QuelmirError::QuelmirError(QString message)
    : m_message(std::move(message)), m_utf8(m_message.toUtf8())
{}

QString tidyDescription(QString description)
{
    // Blanks and full stops go in any order: "Refused. \r\n" becomes "Refused", and "..." becomes
    // empty.
    while (!description.isEmpty()) {
        const QChar last = description.back();
        if (!last.isSpace() && last != u'.')
            break;
        description.chop(1);
    }
    return description;
}

#ifdef Q_OS_WIN

QString socketErrorDescription(int code)
{
    wchar_t *buffer = nullptr;
    // The system allocates the text and stores its address in buffer, hence the cast; on failure
    // length is 0 and the description stays empty.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, DWORD(code), 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    const QString description = length ? QString::fromWCharArray(buffer, length) : QString();
    ::LocalFree(buffer);
    return tidyDescription(description);
}

#else

QString errnoDescription(int code)
{
    char buffer[256];
    // The GNU strerror_r: it may return a static string instead of filling buffer.
    return tidyDescription(QString::fromLocal8Bit(strerror_r(code, buffer, sizeof buffer)));
}

QString socketErrorDescription(int code)
{
    return errnoDescription(code);
}

#endif
