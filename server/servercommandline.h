#pragma once

#include <QCommandLineParser>
#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <chrono>

// The server's command line: where to listen, how much to log and the
// server's bounds, how it is announced on the network, plus --help and
// --version.
class ServerCommandLine
{
public:
    static constexpr quint16 DefaultPort = 9999;

    enum class Outcome { Run, ShowHelp, ShowVersion, Error };

    ServerCommandLine();

    Outcome parse(const QStringList &arguments);

    QHostAddress address() const { return m_address; }
    quint16 port() const { return m_port; }
    bool quiet() const { return m_quiet; }
    int maxClients() const { return m_maxClients; }
    std::chrono::milliseconds nickTimeout() const { return m_nickTimeout; }
    // The name announced on the network; the host name unless --name gives one.
    QString serviceName() const { return m_serviceName; }
    bool announce() const { return m_announce; }
    // How many public lines are kept for those who join later (0: none), and for how long.
    int historyCount() const { return m_historyCount; }
    std::chrono::minutes historyAge() const { return m_historyAge; }
    QString errorText() const { return m_errorText; }
    QString helpText() const { return m_parser.helpText(); }
    // What --version shows: the program, its version and its licence.
    static QString versionText();

private:
    bool parseAddress(const QString &text);
    bool parsePort(const QString &text);
    bool parseBounds();
    bool parseName();

    QCommandLineParser m_parser;
    QCommandLineOption m_addressOption;
    QCommandLineOption m_portOption;
    QCommandLineOption m_helpOption;
    QCommandLineOption m_versionOption;
    QCommandLineOption m_quietOption;
    QCommandLineOption m_maxClientsOption;
    QCommandLineOption m_nickTimeoutOption;
    QCommandLineOption m_nameOption;
    QCommandLineOption m_noAnnounceOption;
    QCommandLineOption m_historyOption;
    QCommandLineOption m_historyAgeOption;
    QHostAddress m_address{QHostAddress::LocalHost};
    quint16 m_port = DefaultPort;
    bool m_quiet = false;
    int m_maxClients = 0;
    std::chrono::milliseconds m_nickTimeout{0};
    QString m_serviceName;
    bool m_announce = true;
    int m_historyCount = 0;
    std::chrono::minutes m_historyAge{0};
    QString m_errorText;
};
