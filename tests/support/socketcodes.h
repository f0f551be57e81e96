#pragma once

#include "errors.h"

#include <QLatin1StringView>
#include <QString>

#ifdef Q_OS_WIN
#include <windows.h>
#include <winsock2.h>
#else
#include <cerrno>
#endif

// The codes with which this system's sockets report the failures the tests
// bring about, and the texts the client's boxes quote for them: glibc's own
// words on Linux, and on Windows the system's (FormatMessageW), which depend
// on its language.
namespace SocketCodes {

#ifdef Q_OS_WIN
inline constexpr int Refused = WSAECONNREFUSED;
inline constexpr int Reset = WSAECONNRESET;
// A send on a connection the peer has reset; Wine reports the broken pipe
// underneath it as a shut-down socket.
inline constexpr int BrokenPipe = WSAESHUTDOWN;
// A lookup of a name the resolver turns down.
inline constexpr int NameNotFound = WSAHOST_NOT_FOUND;

inline QString text(int code)
{
    return socketErrorDescription(code);
}

// Wine hands a reset connection to recv as an orderly close; the reset's code
// goes only into the FD_CLOSE message's error field, which QSocketNotifier
// does not pass on. Windows itself fails the recv with WSAECONNRESET.
inline bool resetReadsAsClose()
{
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
#else
inline constexpr int Refused = ECONNREFUSED;
inline constexpr int Reset = ECONNRESET;
inline constexpr int BrokenPipe = EPIPE;
inline constexpr int NameNotFound = -2; // getaddrinfo's EAI_NONAME

inline QString text(int code)
{
    switch (code) {
    case ECONNREFUSED:
        return QStringLiteral("Connection refused");
    case ECONNRESET:
        return QStringLiteral("Connection reset by peer");
    case EPIPE:
        return QStringLiteral("Broken pipe");
    case NameNotFound:
        return QStringLiteral("Name or service not known");
    }
    return QString();
}

inline bool resetReadsAsClose()
{
    return false;
}
#endif

// "Windows socket error: %s (%d), on API '%s'" for code and api.
inline QString socketError(int code, QLatin1StringView api)
{
    return QStringLiteral("Windows socket error: %1 (%2), on API '%3'")
        .arg(text(code), QString::number(code), api);
}

} // namespace SocketCodes
