/*
 * Leaves out what quiet mode drops, then stamps and writes the rest.
 */
#include "serverlog.h"

#include <QDateTime>

using namespace Qt::StringLiterals;

void ServerLog::write(const QString &line, ChatServer::Severity severity)
{
    const bool warning = severity == ChatServer::Severity::Warning;
    if (m_quiet && !warning)
        return;
    QString text = QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + u" "_s;
    if (warning)
        text += u"warning: "_s;
    text += line;
    std::fputs(text.toUtf8().append('\n').constData(), m_stream);
    // Without the flush, a buffered stream could hold the line back.
    std::fflush(m_stream);
}
