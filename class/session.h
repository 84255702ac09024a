/*
 * Carries one client connection from its first byte to its close. HttpSession reads a request,
 * gives it to the hub, writes the answer and reads again while the connection is kept alive. When
 * the hub lets an upgrade through, the stream moves into a WsSession, which passes text messages
 * to the hub and queues what the hub sends back. Pending operations hold a shared pointer to their
 * session, which keeps it alive until they complete. Both classes register with NetContext by
 * enter() and must leave() once, whichever way the connection ends.
 */
#pragma once
// One connection, over a plain or a TLS stream: HTTP requests in turn,
// until one asks to become a WebSocket. Included by session_plain.cpp and
// session_tls.cpp only; everything here runs on the server's one thread.
//
// What a client cannot do to the server: take long over a request (each
// has requestSeconds), send a header or a body larger than we read, keep a
// WebSocket open without answering its pings (idleSeconds), or have the
// server hold more than mostQueuedBytes of messages it does not read.

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "class/hub.h"
#include "class/net.h"
#include "class/protocol.h"
#include "exercise/exercise.h"

namespace kelvaroNet {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

// A WebSocket that answers no ping for this long is closed.
constexpr int idleSeconds = 30;
// What may wait to be sent on one WebSocket: a joined message carries the
// exercise's text, up to largestFile and its escapes.
constexpr size_t mostQueuedMessages = 4096;
// Eight times 2^20, or 8388608 bytes, counting the message now being written.
constexpr size_t mostQueuedBytes = size_t(8) << 20;
constexpr unsigned largestHeader = 8192;

inline std::string closeReasonText(const std::string& reason)
{
    // A close frame's reason has at most 123 bytes; it is cut at a
    // character's start.
    if (reason.size() <= 123)
        return reason;
    // Bytes of the form 10xxxxxx continue a UTF-8 character. If a two-byte character fills bytes
    // 122 and 123, end steps back from 123 to 122, and the 122 bytes before it are kept.
    size_t end = 123;
    while (end > 0 && (static_cast<unsigned char>(reason[end]) & 0xC0) == 0x80)
        --end;
    return reason.substr(0, end);
}

// The hub's Peer on an upgraded connection. One read and one write at most are under way at a
// time. Closing goes in stages: closing_ stops new messages, sendClose() runs once no write is
// under way, and finish() tells the hub and the context once.
template <class Stream> class WsSession final : public Peer, public std::enable_shared_from_this<WsSession<Stream>> {
public:
    WsSession(Stream&& stream, NetContext& context, std::string address, HttpRequest request)
        : ws_(std::move(stream)), context_(context), address_(std::move(address)), request_(std::move(request))
    {
    }

    void start(http::request<http::string_body> upgrade)
    {
        auto self = this->shared_from_this();
        context_.enter(this, [self] { self->close("the server is stopping"); });
        // The HTTP session left a deadline on this stream. It would cut the WebSocket off after
        // requestSeconds, and Beast's WebSocket timeouts, set next, are meant to work without it.
        beast::get_lowest_layer(ws_).expires_never();
        websocket::stream_base::timeout timeout{};
        timeout.handshake_timeout = std::chrono::seconds(requestSeconds);
        timeout.idle_timeout = std::chrono::seconds(idleSeconds);
        // Beast pings after half the idle time without traffic, about 15 seconds here, so a quiet
        // client that answers stays connected.
        timeout.keep_alive_pings = true;
        ws_.set_option(timeout);
        const bool instructor = requestPath(request_.target) == "/ws/instructor";
        // A trainee's picture may be longer than its other messages, which the
        // logic holds to their own limit.
        ws_.read_message_max(instructor ? largestInstructorMessage : largestPictureMessage);
        ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
            for (const auto& [name, value] : securityHeaders())
                response.set(name, value);
        }));
        ws_.async_accept(upgrade, [self](beast::error_code error) { self->accepted(error); });
    }

    void send(const std::string& text) override
    {
        if (closing_)
            return;
        // The test comes before the message is added, so a message that brings the total to the
        // limit exactly is still taken. One that would pass it is dropped and the hub is told.
        if (queue_.size() >= mostQueuedMessages || queuedBytes_ + text.size() > mostQueuedBytes) {
            context_.hub.refused(this, "the connection cannot keep up with what it is sent");
            return;
        }
        // The queue keeps its own copy, since the write outlives the caller's string.
        queue_.push_back(text);
        queuedBytes_ += text.size();
        if (!writing_)
            writeNext();
    }

    void close(const std::string& reason) override
    {
        // The first reason given is the one sent; later calls change nothing.
        if (closing_)
            return;
        closing_ = true;
        reason_ = closeReasonText(reason);
        // A WebSocket stream takes one write at a time, so with a message under way the close is
        // left to written().
        if (!writing_)
            sendClose();
    }

    const std::string& address() const override { return address_; }

private:
    void accepted(beast::error_code error)
    {
        if (error) {
            finish();
            return;
        }
        opened_ = true;
        context_.hub.opened(this->shared_from_this(), request_);
        // The hub may have closed the session from within opened().
        if (!closing_)
            read();
    }

    void read()
    {
        auto self = this->shared_from_this();
        ws_.async_read(buffer_, [self](beast::error_code error, size_t) { self->wasRead(error); });
    }

    void wasRead(beast::error_code error)
    {
        if (error) {
            if (error == websocket::error::message_too_big && opened_)
                context_.hub.refused(this, "a message longer than the server reads");
            // finish() may also be reached from the close's own handler, since a read can still be
            // waiting when a close begins; it acts only once.
            finish();
            return;
        }
        // A message that arrives after closing began is not passed to the hub.
        if (closing_)
            return;
        if (!ws_.got_text()) {
            context_.hub.refused(this, "a binary message; the server reads text");
            return;
        }
        // Copied out before the buffer is emptied for the next message.
        const std::string text = beast::buffers_to_string(buffer_.data());
        buffer_.consume(buffer_.size());
        context_.hub.message(this, text);
        if (!closing_)
            read();
    }

    void writeNext()
    {
        writing_ = true;
        ws_.text(true);
        auto self = this->shared_from_this();
        // The front string stays in the queue until written() removes it, because the write reads
        // from its memory. Adding to the back of a deque does not move it.
        ws_.async_write(asio::buffer(queue_.front()),
                        [self](beast::error_code error, size_t) { self->written(error); });
    }

    void written(beast::error_code error)
    {
        writing_ = false;
        // The size is taken off before the string is removed, which keeps queuedBytes_ equal to
        // the sum of what the queue holds.
        queuedBytes_ -= queue_.front().size();
        queue_.pop_front();
        if (error) {
            finish();
            return;
        }
        // Checked before the queue: once closing, the messages still waiting are not sent.
        if (closing_) {
            sendClose();
            return;
        }
        if (!queue_.empty())
            writeNext();
    }

    void sendClose()
    {
        if (closeSent_)
            return;
        closeSent_ = true;
        // Both callers come here with no write under way, so no operation is using the strings
        // thrown away.
        queue_.clear();
        queuedBytes_ = 0;
        if (!opened_) {
            // No close frame can be sent before the handshake is done. Closing the socket makes
            // the pending accept fail, and accepted() then calls finish().
            beast::get_lowest_layer(ws_).close();
            return;
        }
        auto self = this->shared_from_this();
        ws_.async_close(websocket::close_reason(websocket::close_code::policy_error, reason_),
                        [self](beast::error_code) { self->finish(); });
    }

    void finish()
    {
        if (finished_)
            return;
        finished_ = true;
        // Set before the hub is told, so a send() or close() it makes from closed() does nothing.
        closing_ = true;
        // The hub hears of a close only for a session it was told had opened.
        if (opened_)
            context_.hub.closed(this);
        context_.leave(this);
    }

    websocket::stream<Stream> ws_;
    NetContext& context_;
    std::string address_;
    HttpRequest request_;
    beast::flat_buffer buffer_;
    std::deque<std::string> queue_;
    size_t queuedBytes_ = 0;
    std::string reason_;
    bool opened_ = false;
    bool writing_ = false;
    bool closing_ = false;
    // Separate from closing_, because a close may have to wait for the write under way.
    bool closeSent_ = false;
    bool finished_ = false;
};

// Serves one request at a time: the next is read only after the last answer is written. The
// connection ends through end(), or passes to a WsSession, which registers for itself.
template <class Stream> class HttpSession final : public std::enable_shared_from_this<HttpSession<Stream>> {
public:
    static constexpr bool overTls = !std::is_same_v<Stream, beast::tcp_stream>;

    // The trailing arguments build the stream: a socket for plain TCP, a socket and the TLS
    // context for TLS.
    template <class... Arguments>
    HttpSession(NetContext& context, std::string address, Arguments&&... arguments)
        : stream_(std::forward<Arguments>(arguments)...), context_(context), address_(std::move(address))
    {
    }

    void start()
    {
        auto self = this->shared_from_this();
        context_.enter(this, [self] { self->stop(); });
        // Covers the TLS handshake, which a client could otherwise leave hanging.
        beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(requestSeconds));
        if constexpr (overTls) {
            stream_.async_handshake(asio::ssl::stream_base::server, [self](beast::error_code error) {
                if (error)
                    return self->end();
                self->read();
            });
        } else {
            read();
        }
    }

private:
    void stop()
    {
        // Closing the socket makes a pending operation fail, and its handler ends the session. If
        // the hub still holds the request there is none, and respond() finds this flag when the
        // answer comes.
        stopped_ = true;
        beast::error_code ignored;
        beast::get_lowest_layer(stream_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(stream_).close();
    }

    void end()
    {
        // After a handover the session has already left, and leaving twice is ruled out by left_.
        if (!handedOver_ && !left_) {
            left_ = true;
            context_.leave(this);
        }
    }

    void read()
    {
        if (stopped_)
            return end();
        // A parser serves one message only. buffer_ is kept between requests, as it may already
        // hold the start of the next.
        parser_.emplace();
        parser_->header_limit(largestHeader);
        parser_->body_limit(largestRequestBody);
        beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(requestSeconds));
        auto self = this->shared_from_this();
        http::async_read_header(stream_, buffer_, *parser_,
                                [self](beast::error_code error, size_t) { self->headerRead(error); });
    }

    void headerRead(beast::error_code error)
    {
        if (error)
            return failed(error);
        // An exercise file may be as long as the parser reads, and one byte
        // more, for its own message about a longer one.
        const auto& header = parser_->get();
        if (header.method() == http::verb::post && requestPath(std::string(header.target())) == "/api/exercises")
            parser_->body_limit(largestFile + 1);
        auto self = this->shared_from_this();
        http::async_read(stream_, buffer_, *parser_, [self](beast::error_code error, size_t) { self->wasRead(error); });
    }

    void failed(beast::error_code error)
    {
        if (error == http::error::body_limit) {
            HttpResponse response;
            response.status = 413;
            response.body = "{\"error\":\"the request is larger than the server reads\"}";
            // Not kept alive: the rest of the refused request is still unread and would be taken
            // for the next one.
            return respond(response, false);
        }
        if (error == http::error::header_limit) {
            HttpResponse response;
            response.status = 431;
            response.body = "{\"error\":\"the request's header is larger than the server reads\"}";
            return respond(response, false);
        }
        // The errors listed mean the client has gone, was too slow or was cut off by stop(), so no
        // answer is written.
        if (error != http::error::end_of_stream && error != asio::error::operation_aborted &&
            error != beast::error::timeout && error != asio::error::eof && error != asio::error::connection_reset &&
            error != asio::ssl::error::stream_truncated) {
            HttpResponse response;
            response.status = 400;
            response.body = "{\"error\":\"the request is not one HTTP reads\"}";
            return respond(response, false);
        }
        stop();
        end();
    }

    HttpRequest request() const
    {
        const auto& message = parser_->get();
        HttpRequest request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        // A header the client did not send gives an empty string here.
        request.host = std::string(message[http::field::host]);
        request.origin = std::string(message[http::field::origin]);
        request.cookie = std::string(message[http::field::cookie]);
        request.csrf = std::string(message["X-CSRF-Token"]);
        request.contentType = std::string(message[http::field::content_type]);
        request.body = message.body();
        request.address = address_;
        request.tls = overTls;
        return request;
    }

    void wasRead(beast::error_code error)
    {
        if (error)
            return failed(error);
        if (stopped_)
            return end();
        HttpRequest request = this->request();
        if (websocket::is_upgrade(parser_->get())) {
            // Asked while this session still has the stream, so a refusal can go out as an
            // ordinary HTTP answer.
            if (std::optional<HttpResponse> refusal = context_.hub.checkUpgrade(request))
                return respond(*refusal, false);
            // Set before leaving, so that a later end() does not leave a second time.
            handedOver_ = true;
            context_.leave(this);
            auto socket =
                std::make_shared<WsSession<Stream>>(std::move(stream_), context_, address_, std::move(request));
            // release() moves the message out of the parser; the fields the hub needs were copied
            // into request before.
            socket->start(parser_->release());
            return;
        }
        keepAlive_ = parser_->get().keep_alive();
        auto self = this->shared_from_this();
        // The answer may come after this call returns. No new read begins until it is written, so
        // keepAlive_ still belongs to this request.
        context_.hub.http(request, [self](HttpResponse response) { self->respond(response, self->keepAlive_); });
    }

    void respond(const HttpResponse& given, bool keepAlive)
    {
        if (stopped_)
            return end();
        // Shared with the write's handler, since the response must live until the write completes.
        auto response = std::make_shared<http::response<http::string_body>>();
        response->version(11);
        response->result(static_cast<unsigned>(given.status));
        response->set(http::field::server, "kelvaro-class");
        response->set(http::field::content_type, given.contentType);
        for (const auto& [name, value] : securityHeaders())
            response->set(name, value);
        // set() replaces a policy given by the common headers, while insert() below adds, so an
        // answer can carry several headers of one name, such as two Set-Cookie lines.
        if (!given.policy.empty())
            response->set("Content-Security-Policy", given.policy);
        for (const auto& [name, value] : given.headers)
            response->insert(name, value);
        response->body() = given.body;
        response->keep_alive(keepAlive);
        // Works out Content-Length from the body, so the body must be in place first.
        response->prepare_payload();
        // A new deadline for the write, so that time the hub spent on the answer does not count
        // against it.
        beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(requestSeconds));
        auto self = this->shared_from_this();
        http::async_write(stream_, *response, [self, response, keepAlive](beast::error_code error, size_t) {
            if (error || !keepAlive) {
                self->stop();
                return self->end();
            }
            self->read();
        });
    }

    Stream stream_;
    NetContext& context_;
    std::string address_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool keepAlive_ = false;
    bool stopped_ = false;
    bool handedOver_ = false;
    bool left_ = false;
};

}  // namespace kelvaroNet
