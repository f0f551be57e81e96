#pragma once

#include "chatserver.h"
#include "pacer.h"
#include "testclient.h"
#include "testclock.h"

#include <QHostAddress>

#include <memory>
#include <optional>

// Moves `clock` on, whenever a test's wait finds nothing else left to happen,
// straight to the pacer's next timer.
inline void driveTime(TestClock &clock, const Pacer &pacer)
{
    TestClient::setTimeDriver([&clock, &pacer] {
        const std::optional<ServerClock::TimePoint> due = pacer.nextDue();
        if (!due)
            return false;
        clock.advanceTo(*due);
        return true;
    });
}

// A chat server on loopback whose time moves only when the test moves it,
// and whenever a test's wait finds nothing else left to happen, straight to
// the server's next timer: what the server does at a given time then does
// not hang on how busy the machine is.
class TestServer
{
public:
    TestServer() : m_server(std::make_unique<ChatServer>(m_clock))
    {
        m_pacer = m_server->findChild<Pacer *>();
        if (m_pacer)
            driveTime(m_clock, *m_pacer);
    }
    ~TestServer()
    {
        TestClient::setTimeDriver(nullptr);
        m_server.reset();
    }
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    bool listen() { return m_pacer && m_server->listen(QHostAddress(QHostAddress::LocalHost), 0); }
    quint16 port() const { return m_server->serverPort(); }
    ChatServer &server() { return *m_server; }
    TestClock &clock() { return m_clock; }

private:
    TestClock m_clock;
    std::unique_ptr<ChatServer> m_server;
    Pacer *m_pacer = nullptr;
};
