#include "relaysim.h"

#include "chatserver.h"
#include "linehistory.h"
#include "pacer.h"
#include "servernotice.h"
#include "serversocket.h"
#include "testclock.h"
#include "wireprotocol.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <cstddef>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace RelaySim {

namespace {

using TimePoint = ServerClock::TimePoint;

// The spacing the server keeps between two messages to one reader: a ready
// item may wait this long for each message that goes ahead of it.
constexpr Ms Spacing = ChatServer::DefaultMessageSpacing;
// How long a sender must send nothing before its line counts as complete.
constexpr Ms QuietTime = ChatServer::DefaultQuietTime;
// Open lines reach a reader at the rate their bytes arrive: the reader falls
// no further behind than this, so nothing that came this long ago is still
// missing at a reader that reads everything. The promise names no figure;
// this one leaves a crowd of open lines a few turns, and catches a reader
// that falls further behind the longer the load lasts.
constexpr Ms RateWindow{3000};
// A line that came in one read this short counts as complete at once.
constexpr qsizetype ShortRead = 512;
// After the script: long enough for every line to count as complete and
// every queue to empty.
constexpr Ms Drain{3000};

QByteArray stamp(int line)
{
    return QByteArray::number(line / 3600) + ':' +
           QByteArray::number(line / 60 % 60).rightJustified(2, '0') + ':' +
           QByteArray::number(line % 60).rightJustified(2, '0');
}

QByteArray text(QRandomGenerator &random, qsizetype size)
{
    static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyz 0123456789";
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = Letters[random.bounded(int(sizeof Letters - 1))];
    return bytes;
}

double ms(TimePoint::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

QString shown(QByteArrayView bytes)
{
    QString out;
    for (const char byte : bytes.first(qMin<qsizetype>(bytes.size(), 48))) {
        if (byte >= 0x20 && byte < 0x7f)
            out += QLatin1Char(byte);
        else
            out += u"\\x%1"_s.arg(uchar(byte), 2, 16, QChar(u'0'));
    }
    return bytes.size() > 48 ? out + u"…"_s : out;
}

// One pass over what is ready; whether it ran anything.
bool runReady()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    return dispatcher->processEvents(QEventLoop::AllEvents) ||
           dispatcher->processEvents(QEventLoop::AllEvents);
}

// Runs what is ready and what that sets off, without moving time on.
void settle()
{
    for (int pass = 0; pass < 100000 && runReady(); ++pass) {
    }
}

// What a socket's system has sent and received. Loopback hands bytes over in
// the system's own time, not within the send call; a pair whose counts
// match has nothing on the way.
struct Carried
{
    quint64 sent = 0;
    quint64 received = 0;
    quint64 acknowledged = 0;
};

Carried carried(int descriptor)
{
    tcp_info info{};
    socklen_t size = sizeof info;
    if (descriptor < 0 || ::getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_bytes_retrans) + sizeof info.tcpi_bytes_retrans)
        return {};
    // A segment sent again (a probe for a late acknowledgement) was carried once.
    return {info.tcpi_bytes_sent - info.tcpi_bytes_retrans, info.tcpi_bytes_received,
            info.tcpi_bytes_acked};
}

// A scripted client's end: every byte it got, with when each read came.
struct Connection
{
    std::unique_ptr<QTcpSocket> socket;
    QByteArray stream;
    std::vector<std::pair<qsizetype, TimePoint>> reads; // offset, time
    bool left = false;
    bool closed = false;
    TimePoint connectedAt;
    TimePoint replyAt; // its nick reply's last byte
    int replyPieces = 0;
    Ms replyPause{0};

    TimePoint timeOf(qsizetype offset) const
    {
        auto read = std::upper_bound(
            reads.begin(), reads.end(), offset,
            [](qsizetype at, const std::pair<qsizetype, TimePoint> &r) { return at < r.first; });
        return std::prev(read)->second;
    }
    // How much of the stream had come by `time`.
    qsizetype receivedBy(TimePoint time) const
    {
        for (const auto &[offset, readAt] : reads) {
            if (readAt > time)
                return offset;
        }
        return stream.size();
    }
};

// A message as a reader got it.
struct Message
{
    enum class Kind { UserList, NickRequest, Server, Line, Unknown };
    Kind kind = Kind::Unknown;
    qsizetype at = 0;
    qsizetype textAt = 0;
    qsizetype end = 0;
    TimePoint firstAt;
    TimePoint lastAt;
    int line = -1;
};

// What the script says about one line.
struct LineFacts
{
    std::vector<std::pair<TimePoint, qsizetype>> sends; // time, bytes sent by then
    TimePoint first;
    TimePoint last;
    qsizetype sentTextBy(TimePoint time, qsizetype headerSize) const
    {
        qsizetype bytes = 0;
        for (const auto &[at, total] : sends) {
            if (at <= time)
                bytes = total;
        }
        return qMax<qsizetype>(0, bytes - headerSize);
    }
    Ms longestPauseUntil(TimePoint time) const
    {
        Ms longest{0};
        for (size_t i = 1; i < sends.size() && sends[i].first < time; ++i)
            longest = std::max(longest,
                               std::chrono::duration_cast<Ms>(sends[i].first - sends[i - 1].first));
        return longest;
    }
};

class Run
{
public:
    explicit Run(const Script &script) : m_script(script) {}
    Report go();

private:
    void perform(const Action &action);
    void drive();
    // Runs what is ready until everything sent has reached the other end and
    // every connection asked for is made, so that time moves on only over
    // a quiet network; waits for the system for a while at most.
    void quiesce();
    void check();
    void checkClient(int client);
    std::vector<Message> messagesOf(const Connection &connection) const;
    void broke(const QString &promise, const QString &detail);
    TimePoint at(Ms offset) const { return m_start + offset; }
    double since(TimePoint time) const { return ms(time - m_start); }
    bool fullMember(int reader, int line) const;
    // Whether the server still counts the line as arriving at `time`: its
    // sender has begun no line since, and has not been quiet for the quiet
    // time (a first piece in one short write counts as complete at once).
    bool stillArriving(int line, TimePoint time) const;

    const Script &m_script;
    TestClock m_clock;
    std::unique_ptr<ChatServer> m_server;
    Pacer *m_pacer = nullptr;
    TimePoint m_start;
    std::vector<Connection> m_connections;
    std::set<quint16> m_accepted; // the ports of clients the server has taken
    std::vector<LineFacts> m_lines;
    std::vector<std::optional<TimePoint>> m_nextLineStart; // the sender's next line
    std::map<QByteArray, int> m_lineByHeader;
    std::vector<std::optional<TimePoint>> m_namedAt;
    std::vector<std::optional<TimePoint>> m_leftAt;
    QStringList m_warnings;
    QStringList m_leftDuringReply; // ":port" of each such client
    std::map<QString, int> m_brokenCounts;
    Report m_report;
};

Report Run::go()
{
    m_server = std::make_unique<ChatServer>(m_clock);
    m_pacer = m_server->findChild<Pacer *>();
    if (m_script.history > 0) {
        LineHistory::Limits limits;
        limits.count = m_script.history;
        m_server->setHistoryLimits(limits);
    } else {
        LineHistory::Limits limits;
        limits.count = 0;
        m_server->setHistoryLimits(limits);
    }
    QObject::connect(m_server.get(), &ChatServer::logLine, m_server.get(),
                     [this](const QString &line, ChatServer::Severity severity) {
                         if (severity == ChatServer::Severity::Warning)
                             m_warnings.append(line);
                     });
    if (!m_pacer || !m_server->listen(QHostAddress(QHostAddress::LocalHost), 0)) {
        m_report.broken.append(u"setup: the server did not listen"_s);
        return m_report;
    }
    m_start = m_clock.now();
    m_connections.resize(m_script.clients.size());
    m_namedAt.resize(m_script.clients.size());
    m_leftAt.resize(m_script.clients.size());
    m_lines.resize(m_script.lines.size());
    for (size_t i = 0; i < m_script.lines.size(); ++i)
        m_lineByHeader[m_script.lines[i].header] = int(i);
    for (const Action &action : m_script.actions) {
        if (action.line < 0)
            continue;
        LineFacts &facts = m_lines[size_t(action.line)];
        const qsizetype before = facts.sends.empty() ? 0 : facts.sends.back().second;
        facts.sends.emplace_back(at(action.at), before + action.bytes.size());
    }
    for (LineFacts &facts : m_lines) {
        if (facts.sends.empty())
            continue;
        facts.first = facts.sends.front().first;
        facts.last = facts.sends.back().first;
    }
    m_nextLineStart.resize(m_lines.size());
    for (size_t line = 0; line < m_lines.size(); ++line) {
        for (size_t later = line + 1; later < m_lines.size(); ++later) {
            if (m_script.lines[later].sender == m_script.lines[line].sender &&
                !m_lines[later].sends.empty()) {
                m_nextLineStart[line] = m_lines[later].first;
                break;
            }
        }
    }

    drive();
    check();

    for (Connection &connection : m_connections) {
        if (connection.socket)
            connection.socket->abort();
    }
    settle();
    m_connections.clear();
    m_server.reset();
    settle();
    return m_report;
}

void Run::drive()
{
    size_t next = 0;
    const TimePoint stop = at(m_script.end + Drain);
    settle();
    int standing = 0;
    for (;;) {
        while (next < m_script.actions.size() && at(m_script.actions[next].at) <= m_clock.now())
            perform(m_script.actions[next++]);
        settle();
        std::optional<TimePoint> wake;
        if (next < m_script.actions.size())
            wake = at(m_script.actions[next].at);
        if (const std::optional<TimePoint> due = m_pacer->nextDue())
            wake = wake ? std::min(*wake, *due) : *due;
        if (!wake || *wake > stop)
            break;
        // A timer that keeps itself due now must not hold time for ever.
        standing = *wake <= m_clock.now() ? standing + 1 : 0;
        if (standing > 1000) {
            wake = m_clock.now() + 1ms;
            standing = 0;
        }
        quiesce();
        m_clock.advanceTo(*wake);
        settle();
    }
}

void Run::quiesce()
{
    const QDeadlineTimer deadline(2000);
    for (;;) {
        settle();
        std::map<quint16, int> serverEnds; // by the client's port
        const QList<ServerSocket *> ends = m_server->findChildren<ServerSocket *>();
        for (const ServerSocket *end : ends) {
            if (end->isConnected()) {
                serverEnds[end->peerPort()] = end->descriptor();
                m_accepted.insert(end->peerPort());
            }
        }
        bool busy = false;
        for (const Connection &connection : m_connections) {
            const QTcpSocket *socket = connection.socket.get();
            if (!socket || connection.left)
                continue;
            if (socket->state() == QAbstractSocket::ConnectingState ||
                socket->state() == QAbstractSocket::HostLookupState || socket->bytesToWrite() > 0) {
                busy = true;
                break;
            }
            if (socket->state() != QAbstractSocket::ConnectedState)
                continue;
            const auto end = serverEnds.find(socket->localPort());
            if (end == serverEnds.end()) {
                // Not accepted yet, or closed by the server.
                if (m_accepted.count(socket->localPort()))
                    continue;
                busy = true;
                break;
            }
            const Carried client = carried(int(socket->socketDescriptor()));
            const Carried server = carried(end->second);
            // The server waits for acknowledgements of long messages: they
            // must have come too.
            if (client.sent != server.received || server.sent != client.received ||
                server.acknowledged != server.sent) {
                busy = true;
                break;
            }
        }
        // Bytes that came after the last pass are run before time moves.
        if (!busy && !runReady())
            return;
        if (deadline.hasExpired())
            return;
        if (busy)
            QThread::usleep(100);
    }
}

void Run::perform(const Action &action)
{
    const auto client = size_t(action.client);
    Connection &connection = m_connections[client];
    switch (action.type) {
    case Action::Type::Connect: {
        connection.socket = std::make_unique<QTcpSocket>();
        QTcpSocket *socket = connection.socket.get();
        if (!m_script.clients[client].reads)
            socket->setReadBufferSize(1); // Qt takes no more than this from the system
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, &connection, client] {
            if (!m_script.clients[client].reads)
                return;
            const QByteArray bytes = connection.socket->readAll();
            if (bytes.isEmpty())
                return;
            // Acknowledged at once, as a busy client's system would: the
            // server's wait for the end of a long message is then short.
            const int on = 1;
            ::setsockopt(int(connection.socket->socketDescriptor()), IPPROTO_TCP, TCP_QUICKACK, &on,
                         sizeof on);
            connection.reads.emplace_back(connection.stream.size(), m_clock.now());
            connection.stream += bytes;
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [&connection] {
            if (!connection.left)
                connection.closed = true;
        });
        connection.connectedAt = m_clock.now();
        socket->connectToHost(QHostAddress(QHostAddress::LocalHost), m_server->serverPort());
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        break;
    }
    case Action::Type::Send:
        if (!connection.socket)
            return;
        if (action.line < 0) {
            if (connection.replyPieces > 0)
                connection.replyPause =
                    std::chrono::duration_cast<Ms>(m_clock.now() - connection.replyAt);
            connection.replyAt = m_clock.now();
            ++connection.replyPieces;
        }
        connection.socket->write(action.bytes);
        connection.socket->flush();
        break;
    case Action::Type::Leave:
        if (!connection.socket)
            return;
        connection.left = true;
        m_leftAt[client] = m_clock.now();
        // Gone while its nick reply may still have been in pieces: the server
        // judges what it had, which may be no name at all.
        if (connection.replyPieces > 0 && m_clock.now() - connection.replyAt <= Promise::NickCut)
            m_leftDuringReply.append(u":"_s + QString::number(connection.socket->localPort()));
        connection.socket->disconnectFromHost();
        break;
    }
}

std::vector<Message> Run::messagesOf(const Connection &connection) const
{
    std::vector<Message> messages;
    const QByteArray &stream = connection.stream;
    qsizetype at = 0;
    while (at < stream.size()) {
        qsizetype end = stream.indexOf('^', at + 1);
        if (end < 0)
            end = stream.size();
        Message message;
        message.at = at;
        message.textAt = at;
        message.end = end;
        message.firstAt = connection.timeOf(at);
        message.lastAt = connection.timeOf(end - 1);
        const QByteArrayView bytes = QByteArrayView(stream).sliced(at, end - at);
        switch (Wire::classify(bytes)) {
        case Wire::Kind::UserList:
            message.kind = Message::Kind::UserList;
            break;
        case Wire::Kind::NickRequest:
            message.kind = bytes.size() == 2 ? Message::Kind::NickRequest : Message::Kind::Unknown;
            break;
        case Wire::Kind::Public:
        case Wire::Kind::Private: {
            const Wire::Header match = Wire::matchHeader(stream, at);
            if (match.match != Wire::Header::Match::Complete || match.end > end)
                break;
            const Wire::LineHeader header = Wire::takeHeader(stream, at, match);
            message.textAt = at + header.textStart;
            if (header.sender == ServerNotice::senderName()) {
                message.kind = Message::Kind::Server;
                break;
            }
            const auto line = m_lineByHeader.find(Wire::buildHeader(header));
            if (line == m_lineByHeader.end())
                break;
            message.kind = Message::Kind::Line;
            message.line = line->second;
            break;
        }
        case Wire::Kind::None:
            break;
        }
        messages.push_back(message);
        at = end;
    }
    return messages;
}

bool Run::fullMember(int reader, int line) const
{
    const Line &facts = m_script.lines[size_t(line)];
    const Connection &connection = m_connections[size_t(reader)];
    if (!m_script.clients[size_t(reader)].reads || connection.left || connection.closed ||
        !m_namedAt[size_t(reader)] || *m_namedAt[size_t(reader)] >= m_lines[size_t(line)].first)
        return false;
    if (m_leftAt[size_t(facts.sender)] || m_connections[size_t(facts.sender)].closed)
        return false;
    return facts.addressee < 0 || reader == facts.sender || reader == facts.addressee;
}

bool Run::stillArriving(int line, TimePoint time) const
{
    if (m_nextLineStart[size_t(line)] && *m_nextLineStart[size_t(line)] <= time)
        return false;
    const LineFacts &facts = m_lines[size_t(line)];
    size_t sent = 0;
    while (sent < facts.sends.size() && facts.sends[sent].first <= time)
        ++sent;
    if (sent == 0)
        return true;
    if (sent == 1 && facts.sends[0].second < ShortRead)
        return false;
    return time - facts.sends[sent - 1].first < QuietTime;
}

void Run::broke(const QString &promise, const QString &detail)
{
    // The first few of each promise tell enough.
    if (++m_brokenCounts[promise] <= 3)
        m_report.broken.append(promise + u": "_s + detail);
}

void Run::check()
{
    // When each client was named: the first user list it got that names it.
    for (size_t client = 0; client < m_connections.size(); ++client) {
        const Connection &connection = m_connections[client];
        if (!connection.socket || !m_script.clients[client].reads)
            continue;
        for (const Message &message : messagesOf(connection)) {
            if (message.kind != Message::Kind::UserList)
                continue;
            const QByteArrayView list =
                QByteArrayView(connection.stream).sliced(message.at, message.end - message.at);
            if (Wire::readUserList(list).names.contains(m_script.clients[client].nick)) {
                m_namedAt[client] = message.firstAt;
                break;
            }
        }
    }
    for (size_t client = 0; client < m_connections.size(); ++client)
        checkClient(int(client));

    // Whatever the server refused, cut or dropped in a script of well-behaved
    // clients is a promise broken: nothing is judged before its header is
    // whole, and every line is inside every budget. Closing a client that
    // never reads is the bound on unsent output doing its work, and a nick
    // reply cut for longer than a reply may be is judged by its first piece,
    // which may be no name at all.
    for (const QString &warning : std::as_const(m_warnings)) {
        bool expected = false;
        for (size_t client = 0; client < m_connections.size(); ++client) {
            const Connection &connection = m_connections[client];
            const bool mayBeRefused =
                !m_script.clients[client].reads ||
                (connection.replyPieces > 1 && connection.replyPause > Promise::NickCut);
            if (mayBeRefused && connection.socket &&
                warning.contains(u":"_s + QString::number(connection.socket->localPort())))
                expected = true;
        }
        for (const QString &port : std::as_const(m_leftDuringReply)) {
            if (warning.contains(port) && warning.contains(u"refused the name"_s))
                expected = true;
        }
        if (!expected)
            broke(u"nothing judged or refused before its header is whole, nothing over a budget"_s,
                  u"the server warned: "_s + warning);
    }
}

void Run::checkClient(int client)
{
    const Connection &connection = m_connections[size_t(client)];
    const Client &who = m_script.clients[size_t(client)];
    if (!connection.socket || !who.reads)
        return;
    const QString name = QString::fromLatin1(who.nick) + u"#"_s + QString::number(client);
    m_report.bytes += connection.stream.size();

    if (connection.closed)
        broke(u"no reader that reads is dropped"_s, name + u" was closed by the server"_s);

    // Joining.
    if (connection.replyPieces == 1 && !connection.left) {
        if (!m_namedAt[size_t(client)])
            broke(u"a one-write nick reply is answered within 25 ms"_s,
                  name + u" was never named"_s);
        else if (*m_namedAt[size_t(client)] - connection.replyAt > Promise::NickAnswer)
            broke(u"a one-write nick reply is answered within 25 ms"_s,
                  name +
                      u" waited %1 ms"_s.arg(ms(*m_namedAt[size_t(client)] - connection.replyAt)));
    } else if (connection.replyPieces == 2 && connection.replyPause <= Promise::NickCut &&
               !connection.left && !m_namedAt[size_t(client)]) {
        broke(u"a nick reply cut by up to 20 ms is taken whole"_s,
              name + u" cut by %1 ms was not named so"_s.arg(connection.replyPause.count()));
    }

    const std::vector<Message> messages = messagesOf(connection);
    m_report.messages += qsizetype(messages.size());
    // QUELMIR_SIM_DUMP=nick prints what that client got, for a look by hand.
    if (qEnvironmentVariable("QUELMIR_SIM_DUMP") == name) {
        qInfo("%s connected at %.3f, named at %.3f, left %d", qPrintable(name),
              since(connection.connectedAt),
              m_namedAt[size_t(client)] ? since(*m_namedAt[size_t(client)]) : -1.0,
              int(connection.left));
        for (const Message &message : messages)
            qInfo("%9.3f %9.3f %s", since(message.firstAt), since(message.lastAt),
                  qPrintable(shown(QByteArrayView(connection.stream)
                                       .sliced(message.at, message.end - message.at))));
    }
    std::map<int, QByteArray> received;
    std::map<int, int> messageCount;
    std::map<int, const Message *> lastOf;
    for (size_t i = 0; i < messages.size(); ++i) {
        const Message &message = messages[i];
        if (message.kind == Message::Kind::Unknown) {
            // A header the stream ends in the middle of is a line still coming.
            if (message.end == connection.stream.size() && i + 1 == messages.size())
                continue;
            broke(u"every byte reaches each recipient once, in order"_s,
                  name + u" got a message nobody sent at %1 ms: %2"_s.arg(since(message.firstAt))
                             .arg(shown(QByteArrayView(connection.stream)
                                            .sliced(message.at, message.end - message.at))));
            continue;
        }
        if (message.kind != Message::Kind::Line)
            continue;
        const Line &line = m_script.lines[size_t(message.line)];
        const QByteArrayView textBytes =
            QByteArrayView(connection.stream).sliced(message.textAt, message.end - message.textAt);
        if (line.addressee >= 0 && client != line.sender && client != line.addressee) {
            broke(u"a rest goes only to its line's recipients, under the sender's own header"_s,
                  name + u" got a piece of a private line of "_s +
                      QString::fromLatin1(m_script.clients[size_t(line.sender)].nick));
            continue;
        }
        if (!fullMember(client, message.line) && !line.text.contains(textBytes)) {
            // Came or went meanwhile, or got it replayed: nothing but its bytes.
            broke(u"every byte reaches each recipient once, in order"_s,
                  name + u" got bytes nobody sent under the header "_s + shown(line.header));
            continue;
        }
        received[message.line] += textBytes;
        ++messageCount[message.line];
        lastOf[message.line] = &message;
        // Cut again with nothing between: the message before was this line's too.
        // Only a line still arriving counts, one whose sender had not paused
        // as long as the quiet time: a pause that long completes a line.
        if (i > 0 && messages[i - 1].kind == Message::Kind::Line &&
            messages[i - 1].line == message.line &&
            m_lines[size_t(message.line)].last > messages[i - 1].firstAt &&
            m_lines[size_t(message.line)].longestPauseUntil(message.firstAt) < QuietTime)
            broke(u"a line still arriving is never cut twice with nothing between"_s,
                  name + u" got line %1 of %2 in two messages back to back at %3 ms"_s
                             .arg(QString::fromLatin1(line.header.mid(2, 10)))
                             .arg(QString::fromLatin1(m_script.clients[size_t(line.sender)].nick))
                             .arg(since(message.firstAt)));
    }

    for (const auto &[line, text] : received) {
        const Line &facts = m_script.lines[size_t(line)];
        const QString which = QString::fromLatin1(m_script.clients[size_t(facts.sender)].nick) +
                              u"'s line "_s + QString::fromLatin1(facts.header.mid(2, 12));
        if (!fullMember(client, line))
            continue;
        if (text != facts.text) {
            const bool lost = facts.text.startsWith(text);
            broke(u"every byte reaches each recipient once, in order"_s,
                  name +
                      (lost ? u" lost %1 bytes of "_s.arg(facts.text.size() - text.size())
                            : u" got the bytes doubled or out of order of "_s) +
                      which);
        }
        const LineFacts &timing = m_lines[size_t(line)];
        // The read that makes the header whole with some text begins the
        // message; shorter than any segment, it is the end of a send, and the
        // server takes it as the whole line at once so that ordinary lines are
        // never held: what the sender adds after it is the line's rest.
        size_t begins = 0;
        while (begins < timing.sends.size() && timing.sends[begins].second <= facts.header.size())
            ++begins;
        const qsizetype beginningRead =
            begins < timing.sends.size()
                ? timing.sends[begins].second - (begins > 0 ? timing.sends[begins - 1].second : 0)
                : 0;
        const bool takenWholeAtOnce = begins + 1 < timing.sends.size() && beginningRead < ShortRead;
        if (timing.last - timing.first <= Promise::WholeLineSpan && !takenWholeAtOnce &&
            messageCount[line] != 1)
            broke(u"a line whose bytes all arrive within 100 ms is one message"_s,
                  name + u" got "_s + which +
                      u" (%1 bytes over %2 ms) as %3 messages"_s.arg(facts.text.size())
                          .arg(ms(timing.last - timing.first))
                          .arg(messageCount[line]));
    }

    // Every full member gets each line it was sent: nothing missing altogether.
    for (size_t line = 0; line < m_script.lines.size(); ++line) {
        if (fullMember(client, int(line)) && !received.count(int(line)) &&
            !m_script.lines[line].text.isEmpty())
            broke(u"every byte reaches each recipient once, in order"_s,
                  name + u" never got line "_s + QString::fromLatin1(m_script.lines[line].header));
    }

    // Ready lines wait at most the bound for lines still arriving, beside the
    // spacing of what went to this reader ahead of them.
    for (size_t line = 0; line < m_script.lines.size(); ++line) {
        const Line &facts = m_script.lines[line];
        if (!facts.probe || !fullMember(client, int(line)) || !lastOf.count(int(line)))
            continue;
        const TimePoint sent = m_lines[line].last;
        const TimePoint arrived = lastOf[int(line)]->lastAt;
        int ahead = 0;
        for (const Message &message : messages) {
            if (message.firstAt < sent || message.firstAt > arrived || message.line == int(line))
                continue;
            if (message.kind == Message::Kind::Line) {
                const LineFacts &other = m_lines[size_t(message.line)];
                // Still arriving, or said before this reader came (a replay).
                if (stillArriving(message.line, message.firstAt) ||
                    other.first <= *m_namedAt[size_t(client)])
                    continue;
            }
            ++ahead;
        }
        const auto allowed = Promise::ReadyBound + Spacing * (ahead + 1) + 5ms;
        if (arrived - sent > allowed)
            broke(
                u"nothing ready waits more than 100 ms for lines still arriving"_s,
                name + u" got "_s +
                    QString::fromLatin1(facts.header.first(facts.header.size() - 3)) +
                    u" sent at %1 ms after %2 ms (%3 ready messages went ahead)"_s.arg(since(sent))
                        .arg(ms(arrived - sent))
                        .arg(ahead));
    }

    // Open lines flow at the rate their bytes arrive: at every half second,
    // nothing the server had more than the window ago is still missing.
    for (TimePoint sample = m_start + RateWindow; sample <= at(m_script.end); sample += Ms(500)) {
        const qsizetype readBy = connection.receivedBy(sample);
        qint64 missing = 0;
        std::map<int, qsizetype> got;
        for (const Message &message : messages) {
            if (message.at >= readBy)
                break;
            if (message.kind == Message::Kind::Line)
                got[message.line] += qMin(message.end, readBy) - qMin(message.textAt, readBy);
        }
        for (size_t line = 0; line < m_script.lines.size(); ++line) {
            if (!fullMember(client, int(line)))
                continue;
            const qsizetype due =
                m_lines[line].sentTextBy(sample - RateWindow, m_script.lines[line].header.size());
            missing += qMax<qsizetype>(0, due - got[int(line)]);
        }
        if (missing > 0) {
            broke(u"open lines reach each reader at the rate their bytes arrive"_s,
                  name + u" at %1 ms still lacked %2 bytes that came more than %3 ms before"_s
                             .arg(since(sample))
                             .arg(missing)
                             .arg(RateWindow.count()));
            break;
        }
    }
}

} // namespace

int ScriptBuilder::addClient(const QByteArray &nick, bool reads)
{
    m_script.clients.push_back({nick, reads});
    m_linesOf.push_back(0);
    return int(m_script.clients.size()) - 1;
}

void ScriptBuilder::join(int client, Ms at, int cut, Ms pause)
{
    m_script.actions.push_back({at, Action::Type::Connect, client, {}, -1});
    const QByteArray reply = Wire::buildNickReply(m_script.clients[size_t(client)].nick);
    if (cut <= 0 || cut >= reply.size()) {
        m_script.actions.push_back({at + 1ms, Action::Type::Send, client, reply, -1});
        return;
    }
    m_script.actions.push_back({at + 1ms, Action::Type::Send, client, reply.first(cut), -1});
    m_script.actions.push_back(
        {at + 1ms + pause, Action::Type::Send, client, reply.sliced(cut), -1});
}

void ScriptBuilder::leave(int client, Ms at)
{
    m_script.actions.push_back({at, Action::Type::Leave, client, {}, -1});
}

int ScriptBuilder::line(int sender, const QByteArray &text,
                        const std::vector<std::pair<qsizetype, Ms>> &pieces, int addressee,
                        bool probe)
{
    const QByteArray time = stamp(m_linesOf[size_t(sender)]++);
    const QByteArray &nick = m_script.clients[size_t(sender)].nick;
    Line line;
    line.sender = sender;
    line.header = addressee < 0 ? Wire::buildPublic(time, nick, {})
                                : Wire::buildPrivate(m_script.clients[size_t(addressee)].nick, time,
                                                     nick, {});
    line.text = text;
    line.addressee = addressee;
    line.probe = probe;
    m_script.lines.push_back(line);
    const int index = int(m_script.lines.size()) - 1;
    const QByteArray whole = line.header + text;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const qsizetype from = pieces[i].first;
        const qsizetype to = i + 1 < pieces.size() ? pieces[i + 1].first : whole.size();
        if (to > from)
            m_script.actions.push_back({pieces[i].second, Action::Type::Send, sender,
                                        whole.sliced(from, to - from), index});
    }
    return index;
}

void ScriptBuilder::more(int line, const QByteArray &bytes, Ms at)
{
    Line &facts = m_script.lines[size_t(line)];
    facts.text += bytes;
    facts.probe = false; // a line that grows is no longer one write
    m_script.actions.push_back({at, Action::Type::Send, facts.sender, bytes, line});
}

int ScriptBuilder::lineCount(int sender) const
{
    return m_linesOf[size_t(sender)];
}

Script ScriptBuilder::take()
{
    std::stable_sort(m_script.actions.begin(), m_script.actions.end(),
                     [](const Action &a, const Action &b) { return a.at < b.at; });
    m_script.end = m_script.actions.empty() ? Ms(0) : m_script.actions.back().at;
    Script script = std::move(m_script);
    m_script = {};
    m_linesOf.clear();
    return script;
}

Script generate(const Shape &shape, quint32 seed)
{
    QRandomGenerator random(seed);
    ScriptBuilder script;
    script.setHistory(shape.history);
    const auto joinCut = [&](int client, Ms at) {
        if (!shape.cutNickReplies || random.bounded(3) == 0)
            return script.join(client, at);
        const int size = int(script.script().clients[size_t(client)].nick.size()) + 2;
        script.join(client, at, 1 + random.bounded(size - 1),
                    Ms(random.bounded(int(Promise::NickCut.count()) + 1)));
    };

    // The pair that chats and is timed, the one that writes honest lines in
    // pieces, then the crowd.
    const int alice = script.addClient("alice");
    const int bob = script.addClient("bob");
    const int carol = script.addClient("carol");
    std::vector<int> drippers;
    for (int i = 0; i < shape.drippers; ++i)
        drippers.push_back(script.addClient("d" + QByteArray::number(i)));
    for (int i = 0; i < shape.neverReaders; ++i)
        script.addClient("n" + QByteArray::number(i), false);
    const int everyone = int(script.script().clients.size());
    for (int client = 0; client < everyone; ++client)
        joinCut(client, Ms(client * 3));

    const Ms start = std::max(Ms(1000), Ms(everyone * 3 + 700)) + Ms(random.bounded(100));
    const Ms end = start + shape.duration;

    // The pair: a public line and a private one every 250 ms, each one write.
    int seq = 0;
    for (Ms t = start + Ms(random.bounded(125)); t < end; t += 125ms, ++seq) {
        const QByteArray probe = "probe " + QByteArray::number(seq);
        if (seq % 2 == 0)
            script.line(alice, probe, {{0, t}}, -1, true);
        else
            script.line(bob, probe, {{0, t}}, alice, true);
    }

    // Drippers: a header and a little text, then more every interval.
    const Ms dripShift{random.bounded(int(shape.dripEvery.count()))};
    for (size_t i = 0; i < drippers.size(); ++i) {
        const Ms first =
            start +
            (shape.inStep ? Ms(0)
                          : Ms(shape.dripEvery.count() * qint64(i) / qint64(drippers.size()))) +
            dripShift;
        const int line = script.line(drippers[i], text(random, 8), {{0, first}});
        for (Ms t = first + shape.dripEvery; t < end; t += shape.dripEvery)
            script.more(line, text(random, shape.dripBytes), t);
    }

    // Honest lines in pieces, one after another.
    if (shape.honestLines > 0) {
        const Ms slot = shape.duration / shape.honestLines;
        Ms carolFree = start;
        for (int i = 0; i < shape.honestLines; ++i) {
            const int kind = random.bounded(10);
            const qsizetype size = kind < 6   ? 20 + random.bounded(400)
                                   : kind < 9 ? 1000 + random.bounded(16000)
                                              : 60000 + random.bounded(40000);
            const QByteArray body = text(random, size);
            const qsizetype headerSize =
                Wire::buildPublic(stamp(script.lineCount(carol)), "carol", {}).size();
            const qsizetype whole = headerSize + size;
            const int cuts = random.bounded(4);
            std::vector<qsizetype> offsets{0};
            const qsizetype lowest = shape.cutHeaders ? 1 : headerSize;
            for (int c = 0; c < cuts; ++c)
                offsets.push_back(lowest + random.bounded(int(whole - lowest)));
            std::sort(offsets.begin(), offsets.end());
            offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
            // Mostly within the span that keeps a line whole; now and then
            // slower, yet never paused as long as the quiet time.
            const bool slow = random.bounded(6) == 0;
            const int pieces = int(offsets.size());
            const int spanMs = slow ? 400 : int(Promise::WholeLineSpan.count());
            const int pauseMax = pieces > 1 ? spanMs / (pieces - 1) : 0;
            Ms t = std::max(start + slot * i + Ms(random.bounded(int(slot.count() / 4) + 1)),
                            carolFree);
            std::vector<std::pair<qsizetype, Ms>> sends;
            for (int p = 0; p < pieces; ++p) {
                sends.emplace_back(offsets[size_t(p)], t);
                t += Ms(random.bounded(pauseMax + 1));
            }
            script.line(carol, body, sends);
            carolFree = t + 1ms;
        }
    }

    // Comers: join during the load, most leave again, some come back under
    // the same name.
    for (int i = 0; i < shape.comers; ++i) {
        const QByteArray nick = "c" + QByteArray::number(i);
        const int comer = script.addClient(nick);
        const Ms joinAt = start + Ms(random.bounded(int(shape.duration.count() * 7 / 10)));
        joinCut(comer, joinAt);
        if (random.bounded(10) < 7) {
            const Ms leaveAt = joinAt + Ms(300 + random.bounded(1700));
            script.leave(comer, leaveAt);
            if (random.bounded(10) < 3) {
                const int again = script.addClient(nick);
                joinCut(again, leaveAt + Ms(200 + random.bounded(800)));
            }
        }
    }
    return script.take();
}

Script fromBytes(QByteArrayView bytes)
{
    ScriptBuilder script;
    qsizetype at = 0;
    const auto next = [&]() -> int { return at < bytes.size() ? uchar(bytes[at++]) : 0; };
    script.setHistory(next() % 4 == 0 ? 0 : 20);
    constexpr int Senders = 4;
    static const QByteArray Nicks[Senders] = {"alice", "bob", "carol", "dave"};
    for (int i = 0; i < Senders; ++i) {
        script.addClient(Nicks[i]);
        const int cut = next() % 8;
        script.join(i, Ms(i * 3), cut, Ms(next() % (Promise::NickCut.count() + 1)));
    }
    // Everyone is named long before the first line.
    Ms now{1000};
    std::vector<Ms> freeAt(Senders, now); // a sender's pieces do not overlap
    std::vector<int> open(Senders, -1);
    std::vector<int> comers;
    int comerCount = 0;
    QRandomGenerator random(quint32(qHash(bytes)));
    while (at < bytes.size() && now < Ms(20000)) {
        const int op = next() % 6;
        const int who = next() % Senders;
        const int arg = next();
        now += Ms(1);
        const Ms when = std::max(now, freeAt[size_t(who)]);
        switch (op) {
        case 0:
            now += Ms(arg);
            break;
        case 1: { // a line, its header and text cut once and paused
            const QByteArray body = text(random, 1 + arg * (next() % 8 + 1));
            const qsizetype whole = body.size() + 20;
            const qsizetype cut = 1 + next() % qMax<qsizetype>(1, whole - 1);
            const Ms pause{next() % 160};
            open[size_t(who)] = script.line(who, body, {{0, when}, {cut, when + pause}});
            freeAt[size_t(who)] = when + pause + Ms(1);
            break;
        }
        case 2: // more of its open line
            if (open[size_t(who)] >= 0) {
                script.more(open[size_t(who)], text(random, 1 + arg % 64), when);
                freeAt[size_t(who)] = when + Ms(1);
            }
            break;
        case 3: // a line in one write
            open[size_t(who)] = script.line(who, text(random, 1 + arg), {{0, when}}, -1, true);
            freeAt[size_t(who)] = when + Ms(1);
            break;
        case 4: // somebody comes, or the last to come goes
            if (comers.empty() || arg % 2 == 0) {
                if (comerCount < 8) {
                    const int comer =
                        script.addClient("c" + QByteArray::number(comerCount++), arg % 5 != 0);
                    script.join(comer, now, arg % 3 == 0 ? 1 + arg % 5 : 0,
                                Ms(arg % (Promise::NickCut.count() + 1)));
                    comers.push_back(comer);
                }
            } else {
                script.leave(comers.back(), now + Ms(2));
                comers.pop_back();
            }
            break;
        case 5: // a private line in one write to the next sender
            script.line(who, text(random, 1 + arg), {{0, when}}, (who + 1) % Senders, true);
            open[size_t(who)] = -1;
            freeAt[size_t(who)] = when + Ms(1);
            break;
        }
    }
    return script.take();
}

Report run(const Script &script)
{
    return Run(script).go();
}

} // namespace RelaySim
