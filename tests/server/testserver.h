#pragma once

#include "chatserver.h"
#include "pacer.h"
#include "testclient.h"
#include "testclock.h"

#include <QHostAddress>

#include <memory>
#include <optional>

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
        TestClient::setTimeDriver([this] {
            const std::optional<ServerClock::TimePoint> due = m_pacer->nextDue();
            if (!due)
                return false;
            m_clock.advanceTo(*due);
            return true;
        });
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
