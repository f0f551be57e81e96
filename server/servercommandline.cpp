#include "servercommandline.h"

using namespace Qt::StringLiterals;

ServerCommandLine::ServerCommandLine()
    : m_addressOption(QStringList{u"a"_s, u"address"_s},
                      u"Listen on <address> (default 127.0.0.1; 0.0.0.0 for every interface)."_s,
                      u"address"_s, u"127.0.0.1"_s),
      m_portOption(QStringList{u"p"_s, u"port"_s},
                   u"Listen on <port> (default 9999; 0 picks a free port and prints it)."_s,
                   u"port"_s, QString::number(DefaultPort)),
      m_helpOption(QStringList{u"h"_s, u"help"_s}, u"Show this help and exit."_s),
      m_versionOption(QStringList{u"v"_s, u"version"_s}, u"Show the version and exit."_s),
      m_quietOption(QStringList{u"q"_s, u"quiet"_s},
                    u"Log only warnings and errors (the log goes to stderr, one line per "
                    u"event)."_s)
{
    m_parser.setApplicationDescription(u"Quelmir chat server for the local network."_s);
    m_parser.addOption(m_addressOption);
    m_parser.addOption(m_portOption);
    m_parser.addOption(m_quietOption);
    m_parser.addOption(m_helpOption);
    m_parser.addOption(m_versionOption);
}

ServerCommandLine::Outcome ServerCommandLine::parse(const QStringList &arguments)
{
    if (!m_parser.parse(arguments)) {
        m_errorText = m_parser.errorText();
        return Outcome::Error;
    }
    if (m_parser.isSet(m_helpOption))
        return Outcome::ShowHelp;
    if (m_parser.isSet(m_versionOption))
        return Outcome::ShowVersion;
    if (!m_parser.positionalArguments().isEmpty()) {
        m_errorText = u"Unexpected argument: %1"_s.arg(m_parser.positionalArguments().constFirst());
        return Outcome::Error;
    }
    m_quiet = m_parser.isSet(m_quietOption);
    if (!parseAddress(m_parser.value(m_addressOption)) || !parsePort(m_parser.value(m_portOption)))
        return Outcome::Error;
    return Outcome::Run;
}

bool ServerCommandLine::parseAddress(const QString &text)
{
    // Literal addresses only, and "localhost": the server makes no name lookups.
    if (text == u"localhost"_s) {
        m_address = QHostAddress(QHostAddress::LocalHost);
        return true;
    }
    if (m_address.setAddress(text))
        return true;
    m_errorText = u"Invalid address \"%1\": give a numeric IPv4 or IPv6 address"_s.arg(text);
    return false;
}

bool ServerCommandLine::parsePort(const QString &text)
{
    bool ok = false;
    const uint port = text.toUInt(&ok);
    if (ok && port <= 65535) {
        m_port = static_cast<quint16>(port);
        return true;
    }
    m_errorText = u"Invalid port \"%1\": give a number from 0 to 65535"_s.arg(text);
    return false;
}
