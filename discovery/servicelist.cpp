#include "servicelist.h"

#include "codepage.h"

#include <algorithm>
#include <arpa/inet.h>

using namespace Qt::StringLiterals;

namespace {

// A name from the network may hold line breaks and other control
// characters; shown in a one-line list, each becomes a space. Format
// characters (bidirectional overrides and isolates, zero-width marks) would
// reorder or hide what is shown beside them, the address included: each is
// shown as U+FFFD instead, so that a name holding one looks odd, not right.
QString shownName(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        if (QChar::category(c) == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            shown += u' ';
        else if (QChar::category(c) == QChar::Other_Format)
            shown += QChar::ReplacementCharacter;
        else
            shown += QStringView(QChar::fromUcs4(c));
    }
    return shown;
}

} // namespace

QString FoundServer::completionText() const
{
    // The address first: the name comes after it, and nothing in the name
    // can stand where the address is read.
    return address + u":"_s + QString::number(port) + u" — "_s + shownName(name);
}

bool ServiceList::add(const ServiceKey &key)
{
    return m_services.try_emplace(key).second;
}

bool ServiceList::resolved(const ServiceKey &key, const QString &address, quint16 port)
{
    const auto it = m_services.find(key);
    if (it == m_services.end())
        return false;
    // Dotted IPv4 only, written back the one way inet_ntop writes it. The C
    // library's parser keeps Qt Network, and what it loads, out of the client.
    const QByteArray text = address.toLatin1();
    in_addr parsed{};
    char dotted[INET_ADDRSTRLEN] = {};
    if (text.contains('\0') || inet_pton(AF_INET, text.constData(), &parsed) != 1 ||
        !inet_ntop(AF_INET, &parsed, dotted, sizeof dotted)) {
        return false;
    }
    FoundServer server{key.name, QString::fromLatin1(dotted), port};
    if (it->second == server)
        return false;
    it->second = std::move(server);
    return true;
}

bool ServiceList::remove(const ServiceKey &key)
{
    const auto it = m_services.find(key);
    if (it == m_services.end())
        return false;
    const bool shown = it->second.has_value();
    m_services.erase(it);
    return shown;
}

QList<FoundServer> ServiceList::servers() const
{
    QList<FoundServer> servers;
    for (const auto &[key, server] : m_services) {
        if (server)
            servers.append(*server);
    }
    const auto order = [](const FoundServer &a, const FoundServer &b) {
        return std::tie(a.name, a.address, a.port) < std::tie(b.name, b.address, b.port);
    };
    std::sort(servers.begin(), servers.end(), order);
    servers.erase(std::unique(servers.begin(), servers.end()), servers.end());
    return servers;
}

QString ServiceName::problem(const QString &text)
{
    if (text.isEmpty())
        return u"the name is empty"_s;
    if (text.toUtf8().size() > MaxBytes)
        return u"the name is longer than %1 bytes in UTF-8"_s.arg(MaxBytes);
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return u"the name holds a control character"_s;
        if (!CodePage::byteFor(c))
            return u"the name holds \"%1\", which code page 1251 lacks"_s.arg(c);
    }
    return {};
}

QString ServiceName::fromHostName(const QString &hostName)
{
    // Host names are ASCII: a cut never splits a character.
    QString name = hostName.section(u'.', 0, 0).left(MaxBytes);
    return name.isEmpty() ? u"Quelmir"_s : name;
}
