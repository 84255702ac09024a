#pragma once
// Between the listener (class/server.cpp) and the connections
// (class/session.h): one TU holds the plain connections, another those over
// TLS, so that each of the two heavy instantiations compiles on its own.

#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>

namespace boost::asio::ssl {
class context;
}

class Hub;

struct NetContext {
    Hub& hub;
    boost::asio::ssl::context* tls = nullptr;  // nullptr: plain HTTP
    std::function<void(const std::string&)> log;
    // Every live connection, with what closes it when the server stops.
    std::unordered_map<const void*, std::function<void()>> live;
    bool stopping = false;
    // Runs once the last connection has gone while stopping.
    std::function<void()> whenIdle;

    void enter(const void* connection, std::function<void()> closer) { live[connection] = std::move(closer); }
    void leave(const void* connection)
    {
        live.erase(connection);
        if (stopping && live.empty() && whenIdle)
            whenIdle();
    }
};

// A connection's first timeout: its TLS handshake and request must come
// within it, as each later request must.
constexpr int requestSeconds = 30;

void startPlainSession(boost::asio::ip::tcp::socket socket, NetContext& context);
void startTlsSession(boost::asio::ip::tcp::socket socket, NetContext& context);
