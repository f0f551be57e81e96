#pragma once

#include "chatserver.h"

#include <QString>

#include <cstdio>

// Writes the server's log: one line per event on stderr, where a service
// manager collects it, as UTF-8 whatever the locale, with the time and, for
// warnings, "warning:" in front. When quiet, only warnings are written.
class ServerLog
{
public:
    explicit ServerLog(FILE *stream = stderr) : m_stream(stream) {}

    void setQuiet(bool quiet) { m_quiet = quiet; }
    void write(const QString &line, ChatServer::Severity severity = ChatServer::Severity::Info);

private:
    FILE *m_stream;
    bool m_quiet = false;
};
