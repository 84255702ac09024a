/*
 * Speaks HTTP/1.1 and WebSocket to a server on the loopback address, with blocking sockets and a
 * deadline on the reading loops. Bytes go out through writeAll and come in through readSome, which
 * appends to a buffer the caller keeps. readReply cuts a response off the front of that buffer,
 * and readFrame cuts WebSocket frames off it after the upgrade, so bytes that arrive early wait
 * there for the next call. Nothing runs in the background: pings are answered and a close is
 * noticed only while a test is inside receive, waitFor or waitClosed.
 */
#include "tests/class/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative time-out as no limit: a deadline passed 3 ms ago
// gives 0, not -3. With 0, poll still reports data that is already there.
int millisLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<Wait>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

std::string lower(std::string text)
{
    // tolower is undefined for negative values other than EOF, so a byte above 0x7f goes through
    // unsigned char first.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

TestConnection::TestConnection(uint16_t port, bool tls)
{
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // errno is kept before close, which may overwrite it.
        const int error = errno;
        close(fd_);
        throw std::runtime_error(std::string("connect: ") + std::strerror(error));
    }
    // Without TCP_NODELAY a small frame could be held back until earlier data is acknowledged,
    // which would blur the tests' timing.
    const int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (tls) {
        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        SSL* ssl = SSL_new(context);
        SSL_set_fd(ssl, fd_);
        context_ = context;
        ssl_ = ssl;
        if (SSL_connect(ssl) != 1)
            throw std::runtime_error("the TLS handshake failed");
    }
}

// SSL_free leaves the descriptor open, since SSL_set_fd does not hand over its ownership, so it is
// closed here separately and after the TLS state that uses it.
TestConnection::~TestConnection()
{
    if (ssl_ != nullptr) {
        SSL_free(static_cast<SSL*>(ssl_));
        SSL_CTX_free(static_cast<SSL_CTX*>(context_));
    }
    if (fd_ >= 0)
        close(fd_);
}

// Loops because one call may take only part of the bytes. A failed write returns without an error;
// the caller learns of it from the next read, which can still deliver what the server said before
// it closed.
void TestConnection::writeAll(const std::string& bytes)
{
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t wrote = 0;
        if (ssl_ != nullptr) {
            wrote = SSL_write(static_cast<SSL*>(ssl_), bytes.data() + at, static_cast<int>(bytes.size() - at));
        } else {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
            // would end the test process.
            wrote = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        }
        if (wrote <= 0) {
            if (wrote < 0 && errno == EINTR)
                continue;
            // The server may close first, as it does on a refusal.
            return;
        }
        at += static_cast<size_t>(wrote);
    }
}

// Does at most one successful read. True does not mean that bytes came: a wait that ran out also
// returns true with nothing appended, so callers that loop must check their own deadline too.
bool TestConnection::readSome(std::string* into, Wait wait)
{
    const auto deadline = Clock::now() + wait;
    for (;;) {
        // What OpenSSL has decrypted already needs no poll.
        if (ssl_ == nullptr || SSL_pending(static_cast<SSL*>(ssl_)) == 0) {
            pollfd ready{fd_, POLLIN, 0};
            const int polled = poll(&ready, 1, millisLeft(deadline));
            if (polled < 0 && errno == EINTR)
                continue;
            if (polled <= 0)
                return true;
        }
        char buffer[65536];
        ssize_t got = 0;
        if (ssl_ != nullptr) {
            got = SSL_read(static_cast<SSL*>(ssl_), buffer, sizeof buffer);
            if (got <= 0) {
                const int error = SSL_get_error(static_cast<SSL*>(ssl_), static_cast<int>(got));
                if (error == SSL_ERROR_WANT_READ)
                    continue;
                return false;
            }
        } else {
            got = recv(fd_, buffer, sizeof buffer, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
        }
        into->append(buffer, static_cast<size_t>(got));
        return true;
    }
}

nlohmann::json HttpReply::json() const
{
    // With exceptions off, a body that is not JSON gives a discarded value rather than a throw.
    return nlohmann::json::parse(body, nullptr, false);
}

std::string HttpReply::header(const std::string& name) const
{
    // readReply stores the names in lower case, so the lookup ignores case. A missing header and
    // an empty one both give an empty string.
    const auto found = headers.find(lower(name));
    return found == headers.end() ? std::string() : found->second;
}

namespace {

// Reads an HTTP response of the connection: its head, then as many bytes
// as Content-Length says or, without it, until the server closes.
HttpReply readReply(TestConnection& connection, std::string& buffer, Wait wait)
{
    const auto deadline = Clock::now() + wait;
    size_t headEnd = std::string::npos;
    bool open = true;
    // The search comes first in the condition, so a head completed by the last read is found even
    // if the server has closed or the time is up.
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos && open && Clock::now() < deadline)
        open = connection.readSome(&buffer, Wait(millisLeft(deadline)));
    HttpReply reply;
    // No whole head came: the status stays 0, which no HTTP response has.
    if (headEnd == std::string::npos)
        return reply;
    const std::string head = buffer.substr(0, headEnd);
    // What follows the head stays in the buffer: the start of the body or, after an upgrade, the
    // first frames.
    buffer.erase(0, headEnd + 4);
    size_t lineEnd = head.find("\r\n");
    const std::string statusLine = head.substr(0, lineEnd);
    // In "HTTP/1.1 101 Switching Protocols" the version and space take 9 characters and the code
    // the next 3, hence at least 12.
    if (statusLine.size() >= 12)
        reply.status = std::atoi(statusLine.substr(9, 3).c_str());
    while (lineEnd != std::string::npos) {
        const size_t next = head.find("\r\n", lineEnd + 2);
        const std::string line =
            head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
        lineEnd = next;
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string name = lower(line.substr(0, colon));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ')
            value.erase(0, 1);
        reply.headers[name] = value;
        if (name == "set-cookie")
            reply.cookies.push_back(value);
    }
    const auto length = reply.headers.find("content-length");
    if (length != reply.headers.end()) {
        const size_t want = std::stoul(length->second);
        while (buffer.size() < want && open && Clock::now() < deadline)
            open = connection.readSome(&buffer, Wait(millisLeft(deadline)));
        // If the server closed or the time ran out early, this is the shorter part that did
        // arrive.
        reply.body = buffer.substr(0, want);
        buffer.erase(0, std::min(want, buffer.size()));
    } else if (reply.status != 101) {
        while (open && Clock::now() < deadline)
            open = connection.readSome(&buffer, Wait(millisLeft(deadline)));
        reply.body = buffer;
        buffer.clear();
    }
    return reply;
}

std::string requestText(uint16_t port, const std::string& method, const std::string& target, const Headers& headers,
                        const std::string& body, bool keepOpen)
{
    std::string text = method + " " + target + " HTTP/1.1\r\n";
    bool hasHost = false;
    for (const auto& [name, value] : headers)
        hasHost = hasHost || lower(name) == "host";
    if (!hasHost)
        text += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    for (const auto& [name, value] : headers)
        text += name + ": " + value + "\r\n";
    if (!keepOpen)
        text += "Connection: close\r\n";
    // A POST with no body still states a length of 0, so the server need not guess whether one
    // follows.
    if (!body.empty() || method == "POST")
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

}  // namespace

HttpReply httpRequest(uint16_t port, const std::string& method, const std::string& target, const Headers& headers,
                      const std::string& body, bool tls)
{
    TestConnection connection(port, tls);
    connection.writeAll(requestText(port, method, target, headers, body, false));
    std::string buffer;
    return readReply(connection, buffer, defaultWait);
}

std::string rawExchange(uint16_t port, const std::string& bytes, Wait wait)
{
    // Always plain TCP. The bytes are not checked or completed, and an empty result means that
    // nothing came before the close or the deadline.
    TestConnection connection(port, false);
    connection.writeAll(bytes);
    std::string got;
    const auto deadline = Clock::now() + wait;
    while (Clock::now() < deadline && connection.readSome(&got, Wait(millisLeft(deadline)))) { }
    return got;
}

WebSocketClient::WebSocketClient(uint16_t port, const std::string& path, const Headers& headers, bool tls)
    : connection_(std::make_unique<TestConnection>(port, tls))
{
    Headers all = headers;
    all.emplace_back("Upgrade", "websocket");
    all.emplace_back("Connection", "Upgrade");
    all.emplace_back("Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ==");
    all.emplace_back("Sec-WebSocket-Version", "13");
    // Keeps the connection open, since requestText would otherwise add "Connection: close" beside
    // the upgrade's own Connection header.
    connection_->writeAll(requestText(port, "GET", path, all, "", true));
    const HttpReply reply = readReply(*connection_, buffer_, defaultWait);
    status_ = reply.status;
    // A refused upgrade counts as closed from the start, so receive and waitClosed return at once
    // instead of waiting.
    if (status_ != 101) {
        refusal_ = reply.body;
        closed_ = true;
    }
}

void WebSocketClient::sendFrame(int opcode, const std::string& payload, bool final)
{
    // One generator with a fixed seed serves all clients in the process, so the masks repeat from
    // run to run if the frames go out in the same order.
    static std::mt19937 random(12345);
    std::string frame;
    // The top bit marks the last frame of a message: a whole text message starts with 0x81, a
    // first fragment with 0x01.
    frame += static_cast<char>((final ? 0x80 : 0) | (opcode & 0x0f));
    const size_t size = payload.size();
    // The length takes the shortest of three forms, high byte first, with 0x80 as the mask bit:
    // 125 fits the second byte itself, 300 is 126 then 0x01 0x2c, and 65536 is 127 then eight
    // bytes.
    if (size < 126) {
        frame += static_cast<char>(0x80 | size);
    } else if (size < 65536) {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(size >> 8);
        frame += static_cast<char>(size & 0xff);
    } else {
        frame += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += static_cast<char>((uint64_t(size) >> shift) & 0xff);
    }
    char mask[4];
    for (char& byte : mask)
        byte = static_cast<char>(random() & 0xff);
    frame.append(mask, 4);
    for (size_t i = 0; i < size; ++i)
        frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    connection_->writeAll(frame);
}

void WebSocketClient::send(const std::string& text)
{
    sendFrame(1, text);
}

// Takes a frame off the buffer only once it is whole. On a time-out the part received stays there,
// and the next call parses it again from its first byte.
WebSocketClient::Read WebSocketClient::readFrame(Wait wait, int* opcode, std::string* payload, bool* final)
{
    const auto deadline = Clock::now() + wait;
    bool open = true;
    // Reads until the buffer holds that many bytes from the frame's start, not that many more.
    // When it fails, open tells a close from a time-out.
    const auto need = [&](size_t bytes) {
        while (buffer_.size() < bytes && open && Clock::now() < deadline)
            open = connection_->readSome(&buffer_, Wait(millisLeft(deadline)));
        return buffer_.size() >= bytes;
    };
    if (!need(2))
        return open ? Read::timeout : Read::closed;
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(buffer_[at]); };
    *final = (byte(0) & 0x80) != 0;
    *opcode = byte(0) & 0x0f;
    uint64_t size = byte(1) & 0x7f;
    size_t header = 2;
    if (size == 126) {
        if (!need(4))
            return open ? Read::timeout : Read::closed;
        size = (uint64_t(byte(2)) << 8) | byte(3);
        header = 4;
    } else if (size == 127) {
        if (!need(10))
            return open ? Read::timeout : Read::closed;
        size = 0;
        for (size_t i = 0; i < 8; ++i)
            size = (size << 8) | byte(2 + i);
        header = 10;
    }
    // The payload follows the header directly: a server's frames carry no mask, so none is looked
    // for.
    if (!need(header + size))
        return open ? Read::timeout : Read::closed;
    *payload = buffer_.substr(header, size);
    buffer_.erase(0, header + size);
    return Read::frame;
}

std::optional<std::string> WebSocketClient::receive(Wait wait)
{
    const auto deadline = Clock::now() + wait;
    std::string message;
    while (!closed_) {
        int opcode = 0;
        std::string payload;
        bool final = true;
        const Read read = readFrame(Wait(millisLeft(deadline)), &opcode, &payload, &final);
        // The connection ended without a close frame: closeCode_ stays 0 and closeReason_ empty.
        if (read == Read::closed)
            closed_ = true;
        if (read != Read::frame)
            return std::nullopt;
        switch (opcode) {
        case 8:
            closed_ = true;
            // The first two bytes are the code, high byte first: 0x03 0xe8 is 1000. The rest is
            // the reason.
            if (payload.size() >= 2) {
                closeCode_ = (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]);
                closeReason_ = payload.substr(2);
            }
            // The closing handshake wants a close frame in return; it repeats the code without the
            // reason.
            sendFrame(8, payload.substr(0, 2));
            return std::nullopt;
        // A pong must carry the ping's own payload.
        case 9: sendFrame(10, payload); continue;
        case 10: continue;
        default:
            // Fragments are joined until the final one: "ab" not final, a ping, then "cd" final
            // gives "abcd".
            message += payload;
            if (final)
                return message;
        }
    }
    return std::nullopt;
}

// Messages of other types are dropped, not kept for later, so a test must wait for types in the
// order the server sends them.
nlohmann::json WebSocketClient::waitFor(const std::string& type, Wait wait)
{
    const auto deadline = Clock::now() + wait;
    while (Clock::now() < deadline) {
        const std::optional<std::string> text = receive(Wait(millisLeft(deadline)));
        if (!text)
            return nullptr;
        nlohmann::json message = nlohmann::json::parse(*text, nullptr, false);
        if (message.is_object() && message.value("type", "") == type)
            return message;
    }
    return nullptr;
}

std::optional<std::string> WebSocketClient::waitClosed(Wait wait)
{
    const auto deadline = Clock::now() + wait;
    // Messages that arrive before the close are read and thrown away.
    while (!closed_ && Clock::now() < deadline)
        receive(Wait(millisLeft(deadline)));
    if (!closed_)
        return std::nullopt;
    // Empty when the server closed without giving a reason, which differs from the nullopt of a
    // connection still open.
    return closeReason_;
}
