#pragma once

#include <QString>

// Names and numbers of the Avahi daemon's D-Bus interface on the system bus,
// as its introspection data gives them.
namespace Avahi {

using namespace Qt::StringLiterals;

inline const QString service = u"org.freedesktop.Avahi"_s;
inline const QString serverPath = u"/"_s;
inline const QString serverInterface = u"org.freedesktop.Avahi.Server"_s;
// Avahi 0.8 and later: browsers that report nothing before Start.
inline const QString server2Interface = u"org.freedesktop.Avahi.Server2"_s;
inline const QString entryGroupInterface = u"org.freedesktop.Avahi.EntryGroup"_s;
inline const QString serviceBrowserInterface = u"org.freedesktop.Avahi.ServiceBrowser"_s;

// The DNS-SD service type of a Quelmir chat server.
inline const QString serviceType = u"_quelmir._tcp"_s;

constexpr int anyInterface = -1; // AVAHI_IF_UNSPEC
constexpr int anyProtocol = -1;  // AVAHI_PROTO_UNSPEC
constexpr int ipv4 = 0;          // AVAHI_PROTO_INET
constexpr uint lookupNoTxt = 4;  // AVAHI_LOOKUP_NO_TXT

// An entry group's states (AvahiEntryGroupState).
enum class GroupState {
    Uncommitted = 0,
    Registering = 1,
    Established = 2,
    Collision = 3,
    Failure = 4
};

} // namespace Avahi
