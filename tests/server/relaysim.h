#pragma once

// The whole server on a clock the simulation drives, with scripted clients
// over real loopback sockets, and a checker that reads every client's byte
// stream and holds it to the relay's timing and delivery promises. A script
// is made from a shape of load and a seed (the test), or from arbitrary bytes
// (the fuzz target); a run returns every promise it saw broken, each named.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <vector>

namespace RelaySim {

using Ms = std::chrono::milliseconds;

// The promises, with their figures, as the server's users are given them.
namespace Promise {
// Nothing ready waits more than this in all for other senders' lines still
// arriving (beyond the spacing every message keeps to a reader).
inline constexpr Ms ReadyBound{100};
// A line whose bytes all arrive within this time of its first reaches every
// reader as one message.
inline constexpr Ms WholeLineSpan{100};
// A one-write nick reply is answered (the user list naming it) within this.
inline constexpr Ms NickAnswer{25};
// A nick reply cut by a pause up to this long is still taken whole.
inline constexpr Ms NickCut{20};
} // namespace Promise

struct Client
{
    QByteArray nick;
    bool reads = true;
};

// A public or private line as its sender writes it.
struct Line
{
    int sender = 0;
    QByteArray header; // whole, as the server writes it again
    QByteArray text;
    int addressee = -1; // a client for a private line
    bool probe = false; // written at once and timed
};

struct Action
{
    enum class Type { Connect, Send, Leave };
    Ms at{0};
    Type type = Type::Send;
    int client = 0;
    QByteArray bytes;
    int line = -1; // which line the bytes belong to; -1 for a nick reply
};

struct Script
{
    std::vector<Client> clients;
    std::vector<Line> lines;
    std::vector<Action> actions; // in order of time
    Ms end{0};                   // the last action; quiet after it
    int history = 0;             // lines the server keeps for newcomers
};

// Builds a script action by action; the times of the actions it is given
// need not be in order.
class ScriptBuilder
{
public:
    int addClient(const QByteArray &nick, bool reads = true);
    // Connects at `at` and answers the nick request 1 ms later, in one write,
    // or in two cut after `cut` bytes with `pauseMs` between them.
    void join(int client, Ms at, int cut = 0, Ms pause = Ms(0));
    void leave(int client, Ms at);
    // A new line of `sender`'s: its header, and where its bytes are cut and
    // when each piece goes ({offset into header + text, time}; the first
    // piece starts at offset 0). Returns the line.
    int line(int sender, const QByteArray &text,
             const std::vector<std::pair<qsizetype, Ms>> &pieces, int addressee = -1,
             bool probe = false);
    // Bytes more of a line already begun, at `at`.
    void more(int line, const QByteArray &bytes, Ms at);
    void setHistory(int lines) { m_script.history = lines; }
    const Script &script() const { return m_script; }
    Script take();
    int lineCount(int sender) const;

private:
    Script m_script;
    std::vector<int> m_linesOf;
};

// A shape of load the test runs over many seeds.
struct Shape
{
    int drippers = 0;
    bool inStep = false; // every dripper drips at the same moment
    int dripBytes = 1;   // what each drip adds
    Ms dripEvery{400};
    int honestLines = 0;     // lines in pieces, from one sender
    bool cutHeaders = false; // the pieces may cut the header anywhere
    bool cutNickReplies = false;
    int comers = 0;       // clients that join and leave meanwhile
    int history = 0;      // 0: the server keeps no lines
    int neverReaders = 0; // join and never read
    Ms duration{4000};    // of the load, after everyone joined
};

Script generate(const Shape &shape, quint32 seed);
// A script from arbitrary bytes: every input makes a script of well-behaved
// clients, so that every broken promise is the server's.
Script fromBytes(QByteArrayView bytes);

struct Report
{
    QStringList broken; // "promise: what was seen"
    qsizetype messages = 0;
    qint64 bytes = 0;
};

// Runs the script against a server of its own on 127.0.0.1 and checks what
// every client received. Needs a QCoreApplication.
Report run(const Script &script);

} // namespace RelaySim
