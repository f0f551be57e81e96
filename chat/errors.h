#pragma once

#include <QString>

#include <exception>

// Errors that leave a handler. The window catches them in one place and shows
// the message in its error box; nothing else ever sees them.
class QuelmirError : public std::exception
{
public:
    explicit QuelmirError(QString message);

    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// Raised by the connection: lookup, connect, receive and send failures.
class ESocketError : public QuelmirError
{
public:
    using QuelmirError::QuelmirError;
};

// Raised when a text does not convert to a number (the port field).
class EConvertError : public QuelmirError
{
public:
    using QuelmirError::QuelmirError;
};

// A system description as a message can quote it: without the trailing
// blanks, line breaks and full stops that would clash with the text around it.
QString tidyDescription(QString description);

#ifndef Q_OS_WIN
// The system's description of an errno code, tidied.
QString errnoDescription(int code);
#endif

// The system's description of a code that a socket call or a host lookup
// gave, tidied: strerror's for errno on POSIX systems, FormatMessageW's for
// Winsock's codes on Windows (in the system's language).
QString socketErrorDescription(int code);
