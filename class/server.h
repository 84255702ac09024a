#pragma once
// kelvaro-class's server: the store, the logic and the network, on one
// thread for the logic and the network and one for the store. Made, it is
// listening; run() serves until stop() or, when asked for, SIGINT or
// SIGTERM.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "class/store.h"
#include "class/writer.h"

struct ServerConfig {
    std::string host = "127.0.0.1";
    uint16_t port = 8080;
    std::string store;  // "sqlite:PATH" or postgresql://...
    std::string tlsCert;
    std::string tlsKey;
    // This server's name on the store; empty: the host's name and the port.
    std::string name;
    bool handleSignals = false;
    // One line for the log; standard error when not given.
    std::function<void(const std::string&)> log;
    WriterLimits writerLimits;
};

// Why the server could not start, in one line.
struct StartError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class ClassServer {
public:
    explicit ClassServer(ServerConfig config);
    ~ClassServer();

    uint16_t port() const;
    // "http://127.0.0.1:8080", or https:// under TLS.
    std::string address() const;
    // Empty once an instructor has a password.
    std::string firstPasswordToken() const;
    const std::string& name() const;

    void run();
    // From any thread.
    void stop();

    // After run(): the writes the store had not taken when the server
    // stopped; the store is given a few seconds to take what waits.
    const std::vector<StoreWrite>& unwritten() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};
