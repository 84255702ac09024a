#pragma once
// The tests' own client of the class server, written on plain sockets (and
// OpenSSL for TLS) rather than on the server's library, so that the two do
// not share a mistake, and so that a test can send what no library would:
// wrong origins, oversized and malformed frames, half requests. Everything
// is on 127.0.0.1 and every wait has a time limit.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

using Headers = std::vector<std::pair<std::string, std::string>>;
using Wait = std::chrono::milliseconds;  // how long a test waits

constexpr Wait defaultWait{5000};

// One TCP connection to 127.0.0.1, optionally under TLS (the certificate
// is not checked: the tests make their own).
class TestConnection {
public:
    TestConnection(uint16_t port, bool tls);
    ~TestConnection();
    TestConnection(const TestConnection&) = delete;
    TestConnection& operator=(const TestConnection&) = delete;

    void writeAll(const std::string& bytes);
    // Appends what arrives within the wait; false once the peer has closed
    // (or the connection failed) and nothing more came.
    bool readSome(std::string* into, Wait wait);

private:
    int fd_ = -1;
    void* context_ = nullptr;
    void* ssl_ = nullptr;
};

struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case; the last of a repeated one
    std::vector<std::string> cookies;            // every Set-Cookie
    std::string body;

    nlohmann::json json() const;
    std::string header(const std::string& name) const;
};

// One request on a connection of its own ("Connection: close"); Host is
// 127.0.0.1:PORT unless the headers give one.
HttpReply httpRequest(uint16_t port, const std::string& method, const std::string& target, const Headers& headers = {},
                      const std::string& body = {}, bool tls = false);

// Sends the bytes as they are and reads the reply until the server closes
// or the wait ends: for requests no well-behaved client makes.
std::string rawExchange(uint16_t port, const std::string& bytes, Wait wait = defaultWait);

class WebSocketClient {
public:
    // Opens a WebSocket at path: status() is the upgrade's HTTP status, 101
    // when it is open.
    WebSocketClient(uint16_t port, const std::string& path, const Headers& headers, bool tls = false);

    int status() const { return status_; }
    const std::string& refusal() const { return refusal_; }

    void send(const std::string& text);
    void send(const nlohmann::json& message) { send(message.dump()); }
    // A frame as given (opcode 1 text, 2 binary, 0 continuation), masked as
    // a client's must be.
    void sendFrame(int opcode, const std::string& payload, bool final = true);

    // The next text message within the wait; nullopt when the connection
    // closed first or nothing came.
    std::optional<std::string> receive(Wait wait = defaultWait);
    // The next message whose "type" is type, skipping others; null when
    // none came.
    nlohmann::json waitFor(const std::string& type, Wait wait = defaultWait);
    // Waits for the server to close; its reason, or nullopt when it did not.
    std::optional<std::string> waitClosed(Wait wait = defaultWait);
    bool closed() const { return closed_; }
    int closeCode() const { return closeCode_; }
    const std::string& closeReason() const { return closeReason_; }

private:
    enum class Read { frame, timeout, closed };
    Read readFrame(Wait wait, int* opcode, std::string* payload, bool* final);

    std::unique_ptr<TestConnection> connection_;
    std::string buffer_;
    int status_ = 0;
    std::string refusal_;
    bool closed_ = false;
    int closeCode_ = 0;
    std::string closeReason_;
};
