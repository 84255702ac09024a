/*
 * Starts the server, runs its event loop and shuts it down. The constructor does the work that can
 * fail: it opens the store, reads the TLS files, binds the port and loads the hub, throwing
 * StartError at the first failure. run() then accepts connections and pulses the hub on one
 * thread; each accepted socket becomes a session that reaches the hub through the shared
 * NetContext. Shutdown is carried out on that same thread, so the state it touches needs no lock.
 * After the loop ends, run() stops the writer and keeps the writes it returns.
 */
#include "class/server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <openssl/err.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/resource.h>
#include <unistd.h>

#include "class/crypto.h"
#include "class/hub.h"
#include "class/net.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

void logToStandardError(const std::string& line)
{
    // The store's writer is given this function too and has its own thread, so lines from two
    // threads must not mix.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fprintf(stderr, "kelvaro-class: %s\n", line.c_str());
    std::fflush(stderr);
}

// Connections beyond this are closed as they come: the file descriptors
// the process may open, less a few for the store and the log.
size_t mostConnections()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 100000;
    // A limit of 1024 gives 960 connections. At 64 or below the subtraction would give zero or
    // wrap round, so one is allowed instead.
    return limit.rlim_cur > 64 ? static_cast<size_t>(limit.rlim_cur - 64) : 1;
}

// OpenSSL says only that something failed when a file cannot be read;
// the system says why.
void checkReadable(const std::string& what, const std::string& path)
{
    // Called before OpenSSL is given the path, while errno still tells the cause, such as a
    // missing file or a denied permission.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        throw StartError("cannot use " + what + " " + path + ": " + std::strerror(errno));
    std::fclose(file);
}

std::string sslReason(const boost::system::error_code& error)
{
    // OpenSSL returns null for a code it has no text for; the error's own message then stands in.
    const char* reason = ERR_reason_error_string(static_cast<unsigned long>(error.value()));
    return reason != nullptr ? reason : error.message();
}

}  // namespace

class ClassServer::Impl {
public:
    explicit Impl(ServerConfig config) : config_(std::move(config))
    {
        // Settled before anything else, because the writer, the hub and the network context are
        // each handed config_.log below.
        if (!config_.log)
            config_.log = logToStandardError;
        if (!initCrypto())
            throw StartError("libsodium cannot start");

        std::unique_ptr<Store> store;
        try {
            store = Store::open(config_.store);
        } catch (const SqlError& error) {
            throw StartError("cannot open the store " + addressWithoutPassword(config_.store) + ": " + error.what());
        }

        if (!config_.tlsCert.empty()) {
            tls_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
            // With these versions excluded, a client must speak TLS 1.2 or later.
            tls_->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                              asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                              asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use);
            boost::system::error_code error;
            checkReadable("the TLS certificate", config_.tlsCert);
            checkReadable("the TLS key", config_.tlsKey);
            tls_->use_certificate_chain_file(config_.tlsCert, error);
            if (error)
                throw StartError("cannot use the TLS certificate " + config_.tlsCert + ": " + sslReason(error));
            tls_->use_private_key_file(config_.tlsKey, asio::ssl::context::pem, error);
            if (error)
                throw StartError("cannot use the TLS key " + config_.tlsKey + ": " + sslReason(error));
        }

        // For messages only. An IPv6 address gets brackets so that its colons stay apart from the
        // port's: "::1" and 8080 read "[::1]:8080".
        const std::string listen =
            (config_.host.find(':') != std::string::npos ? "[" + config_.host + "]" : config_.host) + ":" +
            std::to_string(config_.port);
        boost::system::error_code error;
        tcp::resolver resolver(io_);
        const auto endpoints =
            resolver.resolve(config_.host, std::to_string(config_.port), tcp::resolver::numeric_service, error);
        if (error || endpoints.empty())
            throw StartError("cannot listen on " + listen + ": " + (error ? error.message() : "no such address"));
        // A name may resolve to several addresses; the server listens on the first alone.
        const tcp::endpoint endpoint = endpoints.begin()->endpoint();
        acceptor_.open(endpoint.protocol(), error);
        // Lets a restarted server bind while old connections on the port are still in TIME_WAIT.
        // Each step from here runs only if the one before succeeded, so error keeps the first
        // failure.
        if (!error)
            acceptor_.set_option(asio::socket_base::reuse_address(true), error);
        if (!error)
            acceptor_.bind(endpoint, error);
        if (!error)
            acceptor_.listen(asio::socket_base::max_listen_connections, error);
        if (error)
            throw StartError("cannot listen on " + listen + ": " + error.message());
        // Asked of the socket rather than taken from the configuration: with port 0 the system
        // chooses one, and the address and the default name need the real number.
        port_ = acceptor_.local_endpoint().port();
        const std::string host = endpoint.address().is_v6() ? "[" + config_.host + "]" : config_.host;
        address_ = std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_);

        name_ = config_.name;
        if (name_.empty()) {
            // One byte less than the array is offered, so the name ends in a zero even when
            // gethostname cuts it.
            char host[256] = "";
            if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
                std::strcpy(host, "kelvaro-class");
            // At most 58 characters, a colon and five digits: 64 in all.
            name_ = std::string(host).substr(0, 58) + ":" + std::to_string(port_);
        }

        // Brings work from other threads onto the loop's thread, where the hub runs.
        const auto post = [this](std::function<void()> handler) { asio::post(io_, std::move(handler)); };
        writer_ = std::make_unique<StoreWriter>(std::move(store), post, config_.log, config_.writerLimits);
        HubSettings settings;
        settings.tls = tls_ != nullptr;
        settings.serverName = name_;
        settings.serverAddress = address_;
        settings.log = config_.log;
        settings.post = post;
        hub_ = std::make_unique<Hub>(*writer_, settings);
        try {
            // The hub reads the store on this thread, so this has to come before the writer starts
            // its own.
            hub_->load(writer_->storeBeforeStart());
        } catch (const SqlError& error) {
            throw StartError("cannot read the store " + addressWithoutPassword(config_.store) + ": " + error.what());
        }
        writer_->start();
        net_ = std::make_unique<NetContext>(NetContext{*hub_, tls_.get(), config_.log, {}, false, {}});
        // The timer's handler ignores its error code, so cancelling it during a shutdown stops the
        // loop at once instead of after two seconds.
        net_->whenIdle = [this] { stopTimer_.cancel(); };
    }

    void run()
    {
        accept();
        schedulePulse();
        if (config_.handleSignals) {
            signals_.add(SIGINT);
            signals_.add(SIGTERM);
            signals_.async_wait([this](const boost::system::error_code& error, int) {
                if (!error)
                    shutdown();
            });
        }
        // Blocks until the loop is stopped or has nothing left to wait for.
        io_.run();
        unwritten_ = writer_->stop(std::chrono::seconds(5));
    }

    void stop()
    {
        // Posted, not called, since shutdown() changes what the loop's thread uses without a lock.
        // Before run() the request waits in the loop's queue.
        asio::post(io_, [this] { shutdown(); });
    }

private:
    void accept()
    {
        acceptor_.async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
            // Tested before the error: closing the acceptor completes this wait with one, which is
            // no failure to log or retry.
            if (net_->stopping)
                return;
            if (error) {
                // Out of file descriptors, most likely: a pause, not a spin.
                config_.log("cannot take a connection: " + error.message());
                retryTimer_.expires_after(std::chrono::milliseconds(100));
                retryTimer_.async_wait([this](const boost::system::error_code& waited) {
                    if (!waited)
                        accept();
                });
                return;
            }
            // A refused socket is closed when the handler returns and its parameter is destroyed.
            if (net_->live.size() >= mostConnections_) {
                config_.log("refused a connection: " + std::to_string(net_->live.size()) + " are open");
            } else if (tls_) {
                startTlsSession(std::move(socket), *net_);
            } else {
                startPlainSession(std::move(socket), *net_);
            }
            accept();
        });
    }

    void schedulePulse()
    {
        // Set again after each pulse, so a slow pulse delays the next one and they never pile up.
        pulseTimer_.expires_after(std::chrono::milliseconds(250));
        pulseTimer_.async_wait([this](const boost::system::error_code& error) {
            if (error || net_->stopping)
                return;
            hub_->pulse();
            schedulePulse();
        });
    }

    // Stops taking connections and closes those open; the loop ends when
    // the last has gone, or after two seconds whatever they do.
    void shutdown()
    {
        if (net_->stopping)
            return;
        net_->stopping = true;
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        pulseTimer_.cancel();
        retryTimer_.cancel();
        signals_.cancel();
        hub_->pulse();
        // A copy, so that a closer that changes the live connections does not disturb the loop
        // over them.
        const auto live = net_->live;
        for (const auto& [connection, closer] : live)
            closer();
        if (net_->live.empty())
            return;
        stopTimer_.expires_after(std::chrono::seconds(2));
        stopTimer_.async_wait([this](const boost::system::error_code&) { io_.stop(); });
    }

    ServerConfig config_;
    asio::io_context io_{1};
    std::unique_ptr<asio::ssl::context> tls_;
    tcp::acceptor acceptor_{io_};
    asio::steady_timer pulseTimer_{io_};
    asio::steady_timer retryTimer_{io_};
    asio::steady_timer stopTimer_{io_};
    asio::signal_set signals_{io_};
    // Destroyed from the bottom up: the connections' context, then the
    // logic (whose password worker posts to the loop), then the writer,
    // and the loop last of all.
    std::unique_ptr<StoreWriter> writer_;

public:
    std::unique_ptr<Hub> hub_;

private:
    std::unique_ptr<NetContext> net_;
    size_t mostConnections_ = mostConnections();

public:
    uint16_t port_ = 0;
    std::string address_;
    std::string name_;
    std::vector<StoreWrite> unwritten_;
};

ClassServer::ClassServer(ServerConfig config) : impl_(std::make_unique<Impl>(std::move(config)))
{
}

// Defined here, where Impl is complete; unique_ptr cannot delete it from the header.
ClassServer::~ClassServer() = default;

uint16_t ClassServer::port() const
{
    return impl_->port_;
}

std::string ClassServer::address() const
{
    return impl_->address_;
}

std::string ClassServer::firstPasswordToken() const
{
    return impl_->hub_->firstPasswordToken();
}

const std::string& ClassServer::name() const
{
    return impl_->name_;
}

void ClassServer::run()
{
    impl_->run();
}

void ClassServer::stop()
{
    impl_->stop();
}

const std::vector<StoreWrite>& ClassServer::unwritten() const
{
    return impl_->unwritten_;
}
