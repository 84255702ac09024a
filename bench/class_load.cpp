// kelvaro-class-load: a class's worth of trainees against a running
// kelvaro-class on 127.0.0.1, speaking its protocol as the pages do. Each
// trainee is a WebSocket of its own that joins a class, waits for the
// start and then runs its station's model (core and the exercise recorder,
// the code the page's station is built from, here through class/shadow.h)
// on its own clock: a digest of the twenty tags after every whole second,
// an Enter in LRC2.SP every two to six seconds and, now and then, a burst
// of clicks on the trend groups, each input with the tick and the clocks
// at which it took effect. One instructor connection a class watches its
// grid.
//
// It reports, for the measured seconds: each input's time from sent to
// acknowledged (stored), how old each tile of the grid is when it comes
// (its exercise time against the trainee's own clock), the server's CPU
// time and resident memory from /proc, whether every input sent is in the
// store, and what the model costs here per trainee-second against the bare
// simulation step, in the same run. Every phase has its time limit, and
// the whole run its deadline.
//
//   kelvaro-class-load --port PORT (--token TOKEN | --password PASSWORD)
//       [--trainees N] [--classes C] [--seconds S] [--server-pid PID]
//       [--exercise FILE] [--json FILE]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "class/shadow.h"
#include "core/simulation.h"
#include "core/state.h"
#include "exercise/exercise.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Goes out as the "tag" field of each Enter and into the trainee's own ShadowRun with the same
// number, so the client and the server must number the tags alike.
constexpr int lrc2SetPoint = 11;
// One fixed name serves both to set the first password and to log in later, so a second run
// against the same server finds the account that the first one made.
constexpr char instructorName[] = "Load Instructor";

double millisBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Options {
    uint16_t port = 0;
    std::string token;
    // Sent when the first password is set and at each later login. A server set up by one run with
    // --password therefore needs the same value in the next run.
    std::string password = "the load client's own password";
    int trainees = 50;
    int classes = 1;
    int seconds = 10;
    int serverPid = 0;
    std::string exercise;
    std::string jsonFile;
};

// A wrong command line ends with status 2, while a run that fails or misses its checks ends with
// 1, so a script can tell them apart.
[[noreturn]] void usage(const std::string& why)
{
    std::fprintf(stderr, "kelvaro-class-load: %s\n", why.c_str());
    std::fprintf(stderr, "usage: kelvaro-class-load --port PORT (--token TOKEN | --password PASSWORD) [--trainees N] "
                         "[--classes C] [--seconds S] [--server-pid PID] [--exercise FILE] [--json FILE]\n");
    std::exit(2);
}

Options parseOptions(int argc, char** argv)
{
    Options options;
    // The whole text must be a number: "12x" leaves end at the "x" and is refused, as is an empty
    // value. A number too big for long comes back from strtol as the largest long, which is above
    // each limit used here, so overflow is refused too.
    const auto number = [](const std::string& name, const char* text, long low, long high) {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        if (*text == '\0' || *end != '\0' || value < low || value > high)
            usage(name + " takes a number from " + std::to_string(low) + " to " + std::to_string(high));
        return value;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        // Each option takes a value, so a name in last place is an error before it is even looked
        // up.
        if (i + 1 >= argc)
            usage(name + " needs a value");
        const char* value = argv[++i];
        if (name == "--port")
            options.port = static_cast<uint16_t>(number(name, value, 1, 65535));
        else if (name == "--token")
            options.token = value;
        else if (name == "--password")
            options.password = value;
        else if (name == "--trainees")
            options.trainees = static_cast<int>(number(name, value, 1, 20000));
        else if (name == "--classes")
            options.classes = static_cast<int>(number(name, value, 1, 100));
        else if (name == "--seconds")
            options.seconds = static_cast<int>(number(name, value, 1, 3600));
        else if (name == "--server-pid")
            options.serverPid = static_cast<int>(number(name, value, 1, 1 << 30));
        else if (name == "--exercise")
            options.exercise = value;
        else if (name == "--json")
            options.jsonFile = value;
        else
            usage("unknown option " + name);
    }
    // Zero can stand for "not given" because number() refuses a port below 1.
    if (options.port == 0)
        usage("--port is needed");
    // Trainees are dealt to the classes in turn, so more classes than trainees would leave some
    // classes empty.
    if (options.classes > options.trainees)
        usage("more classes than trainees");
    return options;
}

// Throws when the file cannot be opened, and main reports it. The text is kept as it is because
// main both parses it here and uploads it to the server.
std::string fileText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The server's CPU time (user and system) in seconds, and its resident
// memory now and at its peak, in KiB.
struct ProcessFigures {
    double cpuSeconds = 0;
    long residentKiB = 0;
    long peakKiB = 0;
};

// Gives all zeros for pid 0 (no --server-pid) and also when the process is gone: the streams then
// read nothing and no error is raised. The report's server figures are zero in that case.
ProcessFigures processFigures(int pid)
{
    ProcessFigures figures;
    if (pid == 0)
        return figures;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command's name, which may hold spaces.
    const size_t close = text.rfind(')');
    if (close != std::string::npos) {
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        double ticks = 0;
        // Counting starts at 3 because the text after the ")" begins with the third field of
        // /proc/PID/stat. Fields 14 and 15 are the user and system time in clock ticks, children
        // not included.
        for (int n = 3; fields >> field && n <= 15; ++n) {
            if (n == 14 || n == 15)
                ticks += std::stod(field);
        }
        // The kernel counts in clock ticks: with 100 ticks a second, 250 user and 50 system ticks
        // make 3.0 s.
        figures.cpuSeconds = ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind with position 0 tests only the start of the line. std::stol skips the blanks
        // before the number and stops at the " kB" behind it.
        if (line.rfind("VmRSS:", 0) == 0)
            figures.residentKiB = std::stol(line.substr(6));
        else if (line.rfind("VmHWM:", 0) == 0)
            figures.peakKiB = std::stol(line.substr(6));
    }
    return figures;
}

// ---- the instructor's HTTP requests, one connection each -------------------

struct Reply {
    int status = 0;
    std::string body;
    std::string cookie;  // the first Set-Cookie's name=value
    // Parses without exceptions: a body that is not JSON gives a discarded value, and calling
    // value() on that throws a type_error, which main's catch reports.
    json parsed() const { return json::parse(body, nullptr, false); }
};

// Makes one connection for one request and blocks until the reply is read. Network errors come as
// exceptions. Because it blocks the only thread, it is called before the event loop runs and after
// it has ended, not from a handler.
Reply request(net::io_context& io, uint16_t port, http::verb verb, const std::string& target,
              const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body = {})
{
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    // Synchronous reads and writes know no time-out of Beast's: the socket's own.
    const timeval limit{30, 0};
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    http::request<http::string_body> message{verb, target, 11};
    message.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    for (const auto& [name, value] : headers)
        message.set(name, value);
    message.body() = body;
    // Sets Content-Length from the body, so it has to come after the body is assigned.
    message.prepare_payload();
    http::write(socket, message);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Raises Beast's default limit on a response body to 64 MiB, since a class table grows with
    // its seats.
    parser.body_limit(64 << 20);
    http::read(socket, buffer, parser);
    const http::response<http::string_body>& response = parser.get();
    Reply reply;
    reply.status = static_cast<int>(response.result_int());
    reply.body = response.body();
    // Takes only the part that a client sends back: "id=abc; Path=/" becomes "id=abc". Without a
    // ";" find() gives npos and substr keeps the whole value.
    for (const auto& field : response) {
        if (field.name() == http::field::set_cookie && reply.cookie.empty()) {
            const std::string value(field.value());
            reply.cookie = value.substr(0, value.find(';'));
        }
    }
    return reply;
}

// What the server needs to see on later requests: the cookie goes in the Cookie header, and csrf
// in X-CSRF-Token or in a Desk's hello message.
struct Session {
    std::string cookie;
    std::string csrf;
};

// Holds the one logged-in session that the exercise upload, the opening of classes, all Desk
// connections and the final class tables share. logIn must come before any of them.
class Instructor {
public:
    Instructor(net::io_context& io, uint16_t port) : io_(io), port_(port) { }

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    const Session& session() const { return session_; }

    // Asks for the session first, because that reply brings the cookie and csrf value that the
    // login post carries, and tells whether the server still waits for its first password. In that
    // state a --token is needed; otherwise the token is ignored and an ordinary login is made.
    void logIn(const Options& options)
    {
        const Reply visit = request(io_, port_, http::verb::get, "/api/session", {});
        session_ = {visit.cookie, visit.parsed().value("csrf", "")};
        const bool first = visit.parsed().value("state", "") == "first-password";
        if (first && options.token.empty())
            throw std::runtime_error("the server has no instructor yet: give its --token");
        json body = {{"name", instructorName}, {"password", options.password}};
        if (first)
            body["token"] = options.token;
        const Reply reply = post(first ? "/api/first-password" : "/api/login", body.dump(), "application/json");
        if (reply.status != 200)
            throw std::runtime_error("cannot log in: " + std::to_string(reply.status) + " " + reply.body);
        // The login's csrf value replaces the earlier one, but the cookie does so only when the
        // reply sets a new one; otherwise the visit's cookie stays in use.
        session_ = {reply.cookie.empty() ? session_.cookie : reply.cookie, reply.parsed().value("csrf", "")};
    }

    // Sends the cookie, the Origin and the csrf value together, as a page of the server's own
    // would. It leaves the status to the caller, who must check it.
    Reply post(const std::string& target, const std::string& body, const std::string& type)
    {
        return request(io_, port_, http::verb::post, target,
                       {{"Cookie", session_.cookie},
                        {"Origin", origin()},
                        {"X-CSRF-Token", session_.csrf},
                        {"Content-Type", type}},
                       body);
    }

    Reply get(const std::string& target)
    {
        return request(io_, port_, http::verb::get, target, {{"Cookie", session_.cookie}});
    }

private:
    net::io_context& io_;
    uint16_t port_;
    Session session_;
};

// ---- the WebSockets --------------------------------------------------------

class Load;

// A WebSocket with its own send queue. Each pending handler holds a shared_ptr to the object, so
// it must be owned by a shared_ptr before open() is called. All handlers run on the one thread in
// io.run_for, which is why the members have no locks.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(Load& load, net::io_context& io) : load_(load), socket_(io) { }
    virtual ~Connection() = default;

    void open(uint16_t port, const std::string& path, const std::vector<std::pair<std::string, std::string>>& headers);
    // May be called before the handshake is done: the text waits in the outbox. After the
    // connection has closed, the text is dropped without an error.
    void send(std::string text);
    void close();
    // open_ is not reset when the connection ends; closed_ marks that, so both have to be asked.
    bool isOpen() const { return open_ && !closed_; }
    bool isClosed() const { return closed_; }
    const std::string& closeReason() const { return closeReason_; }

protected:
    // Runs once, after the handshake and before the first read, so it is the place for the first
    // message.
    virtual void opened() = 0;
    virtual void received(const json& message) = 0;
    Load& load_;

private:
    void write();
    void read();
    void failed(const std::string& why);

    websocket::stream<beast::tcp_stream> socket_;
    beast::flat_buffer buffer_;
    // While writing_ is true, the front is the text that Beast is sending and must stay in place.
    std::deque<std::string> outbox_;
    bool writing_ = false;
    bool open_ = false;
    bool closed_ = false;
    std::string closeReason_;
};

// One set for the whole run, filled by all the connections. Most figures grow only while
// Load::measuring is set; resent and storeBehindMessages count from the start of the run to its
// end.
struct Figures {
    std::vector<double> ackMillis;   // sent to acknowledged, each input
    std::vector<double> gridMillis;  // each tile's age when it came
    long inputs = 0;
    long resent = 0;
    long digests = 0;
    long tiles = 0;
    long tilesDisagreeing = 0;
    long storeBehindMessages = 0;
    double modelSeconds = 0;  // the client's own model, all trainees
};

// One simulated station. It sends "join" on opening, gets its seat with "joined", and has no model
// or clock until "start" comes. From then on Load::pulse drives it through step(), and "ack"
// messages clear the inputs that wait.
class Trainee : public Connection {
public:
    // Each index gives a seed of its own (1 for index 0, 7920 for index 1), so trainees differ
    // from one another while the same index makes the same choices again in the next run.
    Trainee(Load& load, net::io_context& io, int index, std::string code, std::shared_ptr<const Exercise> exercise)
        : Connection(load, io), index_(index), code_(std::move(code)), exercise_(std::move(exercise)),
          random_(static_cast<unsigned>(index) * 7919u + 1)
    {
    }

    const std::string& seat() const { return seat_; }
    bool joined() const { return !seat_.empty(); }
    bool running() const { return static_cast<bool>(run_); }
    Clock::time_point started() const { return started_; }
    // Inputs are numbered from 1 without gaps, so the highest number is also how many were made.
    // acked() equal to sent() means that nothing is outstanding.
    int64_t sent() const { return seq_; }
    int64_t acked() const { return acked_; }
    const std::string& error() const { return error_; }
    // Runs the station to now: its digests and inputs due, in the order of
    // their clocks; once quiet, no more inputs or digests.
    void step(Clock::time_point now, bool quiet);

protected:
    void opened() override;
    void received(const json& message) override;

private:
    void digest(int64_t clock);
    void input(int64_t clock);
    void scheduleNext(int64_t after);

    int index_;
    std::string code_;
    std::shared_ptr<const Exercise> exercise_;
    std::mt19937 random_;
    std::string seat_;
    std::string error_;
    // Empty until the "start" message; this is what running() and step() test.
    std::unique_ptr<ShadowRun> run_;
    Clock::time_point started_;
    // In milliseconds of the trainee's own clock, as is nextInput_. The first digest falls due
    // after one whole second.
    int64_t nextDigest_ = 1000;
    int64_t nextInput_ = 0;
    int burst_ = 0;  // clicks left in the burst under way
    int64_t seq_ = 0;
    int64_t acked_ = 0;
    // The text is kept word for word so that sending it again repeats the same number, tick and
    // clocks. "first" gives the time to acknowledgement, "last" decides when to send again.
    struct Unacked {
        std::string text;
        Clock::time_point first;
        Clock::time_point last;
    };
    // Ordered by input number, so begin() is the oldest one waiting, which both the
    // acknowledgement and the resending rely on.
    std::map<int64_t, Unacked> unacked_;
};

// The instructor's view of one class. It says hello with the csrf value, asks to watch when the
// server's hello comes, and counts as watching when a "class" message arrives. Load opens no
// trainee before all the desks watch.
class Desk : public Connection {
public:
    Desk(Load& load, net::io_context& io, std::string classId, std::string csrf)
        : Connection(load, io), classId_(std::move(classId)), csrf_(std::move(csrf))
    {
    }
    bool watching() const { return watching_; }
    const std::string& classId() const { return classId_; }

protected:
    void opened() override { send(json{{"type", "hello"}, {"csrf", csrf_}}.dump()); }
    void received(const json& message) override;

private:
    std::string classId_;
    std::string csrf_;
    bool watching_ = false;
};

// Runs the test as a row of phases, moved on by a timer every 10 ms. It owns the desks and
// trainees, and they write their measurements back into its public members. It keeps a reference
// to the options, which must outlive it.
class Load {
public:
    Load(net::io_context& io, const Options& options) : io_(io), options_(options), timer_(io) { }

    Figures figures;
    // On from the start of the measured seconds to the end of the draining, so inputs sent in the
    // last moments still have their acknowledgement times counted.
    bool measuring = false;
    // Plain pointers into trainees_, which keeps its trainees until Load itself goes, even after
    // their connections have closed.
    std::map<std::string, Trainee*> bySeat;

    void begin(Instructor& instructor, const std::vector<std::pair<std::string, std::string>>& classes,
               std::shared_ptr<const Exercise> exercise);
    // The phases the run reached, and what it measured, as JSON.
    json report(Instructor& instructor);

private:
    void pulse();
    // An empty reason means that the run went through; any other text becomes the report's error.
    void finish(const std::string& why);

    net::io_context& io_;
    const Options& options_;
    net::steady_timer timer_;
    std::vector<std::shared_ptr<Desk>> desks_;
    std::vector<std::shared_ptr<Trainee>> trainees_;
    std::vector<std::pair<std::string, std::string>> classes_;  // id, code
    std::shared_ptr<const Exercise> exercise_;
    std::vector<std::pair<std::string, std::string>> traineeHeaders_;
    // Passed through in this order, with no way back. Any phase can go straight to done through
    // finish().
    enum class Phase { desks, joining, starting, warming, measuring, draining, done } phase_ = Phase::desks;
    Clock::time_point phaseBegan_;
    Clock::time_point measureBegan_;
    Clock::time_point measureEnded_;
    Clock::time_point nextSample_;
    ProcessFigures before_;
    ProcessFigures after_;
    long largestResidentKiB = 0;
    // Both the number of trainees opened so far and the index of the next one.
    int opened_ = 0;
    std::string ending_;
};

void Connection::open(uint16_t port, const std::string& path,
                      const std::vector<std::pair<std::string, std::string>>& headers)
{
    auto self = shared_from_this();
    // This one limit of 20 s covers the connecting and the handshake together.
    beast::get_lowest_layer(socket_).expires_after(std::chrono::seconds(20));
    beast::get_lowest_layer(socket_).async_connect(
        tcp::endpoint(net::ip::make_address("127.0.0.1"), port),
        [this, self, port, path, headers](beast::error_code e) {
            if (e)
                return failed("connect: " + e.message());
            // Must be set before the handshake, because the decorator adds the Origin and Cookie
            // headers to the upgrade request itself.
            socket_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
                for (const auto& [name, value] : headers)
                    request.set(name, value);
            }));
            socket_.async_handshake("127.0.0.1:" + std::to_string(port), path, [this, self](beast::error_code e) {
                if (e)
                    return failed("handshake: " + e.message());
                // The limit on the TCP stream has to be lifted before the WebSocket's own
                // time-outs take over; left in place, it would cut the connection 20 s after
                // open().
                beast::get_lowest_layer(socket_).expires_never();
                socket_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
                // Set before opened() so that a send() in there starts writing at once.
                open_ = true;
                opened();
                read();
                // Starts on texts queued before the handshake, in case opened() sent nothing
                // itself.
                if (!outbox_.empty() && !writing_)
                    write();
            });
        });
}

void Connection::send(std::string text)
{
    if (closed_)
        return;
    outbox_.push_back(std::move(text));
    if (open_ && !writing_)
        write();
}

// Beast allows one write at a time on a stream, so writing_ guards the start and each completed
// write starts the next. Texts go out in the order they were sent.
void Connection::write()
{
    writing_ = true;
    auto self = shared_from_this();
    socket_.text(true);
    // The buffer only points at the front string. Adding to the back of a deque leaves it where it
    // is, and it is removed only when the write has completed.
    socket_.async_write(net::buffer(outbox_.front()), [this, self](beast::error_code e, size_t) {
        writing_ = false;
        if (e)
            return failed("write: " + e.message());
        outbox_.pop_front();
        if (!outbox_.empty())
            write();
    });
}

void Connection::read()
{
    auto self = shared_from_this();
    socket_.async_read(buffer_, [this, self](beast::error_code e, size_t) {
        if (e) {
            // When the server closed with a reason, that says more than the error code, so it is
            // preferred for the report.
            const std::string reason(socket_.reason().reason.c_str());
            return failed(reason.empty() ? e.message() : reason);
        }
        const json message = json::parse(beast::buffers_to_string(buffer_.data()), nullptr, false);
        // async_read appends to the buffer, so without this the next message would be parsed with
        // the last one still before it.
        buffer_.consume(buffer_.size());
        received(message);
        if (!closed_)
            read();
    });
}

// Only the first call counts, so the first reason is the one kept. Closing the socket makes a
// pending read or write end with an error; its handler comes here again, returns at once and lets
// go of its shared_ptr.
void Connection::failed(const std::string& why)
{
    if (closed_)
        return;
    closed_ = true;
    closeReason_ = why;
    beast::error_code ignored;
    beast::get_lowest_layer(socket_).socket().close(ignored);
}

// Closes the socket directly, without a WebSocket closing handshake, so the event loop soon runs
// out of work.
void Connection::close()
{
    failed("closed by the load client");
}

void Trainee::opened()
{
    send(json{{"type", "join"}, {"code", code_}, {"name", "Trainee " + std::to_string(index_ + 1)}}.dump());
}

void Trainee::received(const json& message)
{
    const std::string type = message.value("type", "");
    const Clock::time_point now = Clock::now();
    if (type == "joined") {
        seat_ = message.value("seat", "");
        // From here on a Desk can match this seat's grid tiles to the trainee, and report() its
        // stored inputs.
        load_.bySeat[seat_] = this;
    } else if (type == "error") {
        error_ = message.value("reason", "an error without a reason");
    } else if (type == "start" && !run_) {
        // The arrival of the start message is zero on this trainee's clock. Every due time, and
        // the age of its tiles, counts from here. A second "start" is ignored because run_ is then
        // set.
        started_ = now;
        run_ = std::make_unique<ShadowRun>(exercise_);
        scheduleNext(0);
    } else if (type == "ack") {
        const int64_t seq = message.value("seq", int64_t(0));
        acked_ = std::max(acked_, seq);
        // One acknowledgement covers all inputs up to its number: with 3, 4 and 5 waiting, an ack
        // for 5 clears all three and records three times. A repeated ack finds nothing left and
        // adds no figure.
        while (!unacked_.empty() && unacked_.begin()->first <= seq) {
            if (load_.measuring)
                load_.figures.ackMillis.push_back(millisBetween(unacked_.begin()->second.first, now));
            unacked_.erase(unacked_.begin());
        }
    }
}

// Counts from the time the last input was due, not from when the timer got to it, so a late pulse
// does not push the later inputs back.
void Trainee::scheduleNext(int64_t after)
{
    if (burst_ > 0) {
        --burst_;
        nextInput_ = after + std::uniform_int_distribution<int64_t>(80, 300)(random_);
    } else {
        nextInput_ = after + std::uniform_int_distribution<int64_t>(2000, 6000)(random_);
    }
}

void Trainee::step(Clock::time_point now, bool quiet)
{
    if (!run_ || !isOpen())
        return;
    const int64_t clock = static_cast<int64_t>(millisBetween(started_, now));
    // Catches up on all that has fallen due since the last pulse. At clock 3004, with an input due
    // at 2950 and a digest at 3000, the input goes first, and each carries its due time instead of
    // 3004. The order matters because both advance the same model. On a tie the digest goes first.
    while (!quiet) {
        const int64_t next = std::min(nextDigest_, nextInput_);
        if (next > clock)
            break;
        if (nextDigest_ <= nextInput_) {
            digest(nextDigest_);
            nextDigest_ += 1000;
        } else {
            input(nextInput_);
        }
    }
    // As the page does: what waits 5 s unacknowledged is sent again.
    if (!unacked_.empty() && millisBetween(unacked_.begin()->second.last, now) > 5000) {
        // Only the oldest input's last sending is tested, but then all that wait are sent again in
        // order. "first" is left alone, so the time to acknowledgement still counts from the first
        // sending. This goes on when quiet, so that the draining can end.
        for (auto& [seq, waiting] : unacked_) {
            send(waiting.text);
            waiting.last = now;
            ++load_.figures.resent;
        }
    }
}

void Trainee::digest(int64_t clock)
{
    // The clock is stopped again before the JSON is built, so only the model's own work counts
    // towards modelSeconds.
    const Clock::time_point modelBegan = Clock::now();
    run_->advance(clock);
    if (load_.measuring)
        load_.figures.modelSeconds += std::chrono::duration<double>(Clock::now() - modelBegan).count();
    json tags = json::array();
    for (const double value : run_->tagValues())
        tags.push_back(value);
    // seq is the last input made before this digest, which ties the tag values to the inputs that
    // are already in them.
    send(json{{"type", "digest"},
              {"tick", run_->ticks()},
              {"clock", clock},
              {"time", run_->time()},
              {"seq", seq_},
              {"tags", tags}}
             .dump());
    if (load_.measuring)
        ++load_.figures.digests;
}

void Trainee::input(int64_t clock)
{
    const Clock::time_point modelBegan = Clock::now();
    // The model is brought up to the input's clock first; the tick and time read below are then
    // those at which the input takes effect.
    run_->advance(clock);
    if (load_.measuring)
        load_.figures.modelSeconds += std::chrono::duration<double>(Clock::now() - modelBegan).count();
    ShadowInput input;
    input.tick = run_->ticks();
    input.clock = clock;
    input.time = run_->time();
    // seq_ is raised here, inside the message, and the unacked_ entry below uses the raised
    // number.
    json message = {{"type", "input"}, {"seq", ++seq_}, {"tick", input.tick}, {"clock", clock}, {"time", input.time}};
    // burst_ was set by an earlier Enter, so the choice between a click and an Enter is already
    // made when the input falls due.
    if (burst_ > 0) {
        input.kind = InputKind::group;
        input.fields = {{"group", std::uniform_int_distribution<int>(1, 7)(random_)}};
        message["kind"] = "group";
    } else {
        static const char* const texts[] = {"60", "62.5", "58", "61", "59.5"};
        input.kind = InputKind::enter;
        input.fields = {{"tag", lrc2SetPoint}, {"text", texts[std::uniform_int_distribution<int>(0, 4)(random_)]}};
        message["kind"] = "enter";
        // One Enter in four is followed by a burst of clicks.
        if (std::uniform_int_distribution<int>(0, 3)(random_) == 0)
            burst_ = std::uniform_int_distribution<int>(3, 8)(random_);
    }
    // The server gets the very fields that the local model is given, laid out beside seq and tick,
    // so both sides apply the same input.
    message.update(input.fields);
    std::string problem;
    const Clock::time_point applyBegan = Clock::now();
    // Applying is timed apart from advancing, and the drawing of values and the building of the
    // message are left out of both.
    run_->apply(input, &problem);
    if (load_.measuring)
        load_.figures.modelSeconds += std::chrono::duration<double>(Clock::now() - applyBegan).count();
    const Clock::time_point now = Clock::now();
    std::string text = message.dump();
    // The time is taken before send(), so any wait in the outbox is part of the time to
    // acknowledgement.
    unacked_[seq_] = {text, now, now};
    send(std::move(text));
    if (load_.measuring)
        ++load_.figures.inputs;
    scheduleNext(clock);
}

// Answers the hello with a request to watch, then takes figures from the grid messages. "store"
// messages are looked at throughout the run, "seats" only while measuring.
void Desk::received(const json& message)
{
    const std::string type = message.value("type", "");
    const Clock::time_point now = Clock::now();
    if (type == "hello") {
        send(json{{"type", "watch"}, {"class", classId_}}.dump());
    } else if (type == "class") {
        watching_ = true;
    } else if (type == "store") {
        if (message.value("behind", false))
            ++load_.figures.storeBehindMessages;
    } else if (type == "seats" && load_.measuring) {
        // Tiles of seats that this client did not fill, of stations that have not started, or
        // without a number for the clock give no age and are passed over.
        for (const json& tile : message.value("seats", json::array())) {
            const auto found = load_.bySeat.find(tile.value("seat", ""));
            if (found == load_.bySeat.end() || !found->second->running() || !tile["clock"].is_number())
                continue;
            // Exercise time runs with the station's clock while no one
            // freezes, and the load client freezes no one.
            const double shown = tile["clock"].get<double>();
            // A station sends its first digest at 1000 ms, so a smaller clock does not come from
            // one.
            if (shown < 1000)
                continue;
            ++load_.figures.tiles;
            // A trainee that started 12,000 ms ago and whose tile shows 11,000 gives an age of
            // 1000 ms.
            load_.figures.gridMillis.push_back(millisBetween(found->second->started(), now) - shown);
            // Only an explicit false counts as disagreeing; a tile without a verdict adds nothing
            // here.
            if (tile["digestAgrees"].is_boolean() && !tile["digestAgrees"].get<bool>())
                ++load_.figures.tilesDisagreeing;
        }
    }
}

void Load::begin(Instructor& instructor, const std::vector<std::pair<std::string, std::string>>& classes,
                 std::shared_ptr<const Exercise> exercise)
{
    classes_ = classes;
    exercise_ = std::move(exercise);
    traineeHeaders_ = {{"Origin", instructor.origin()}};
    // One desk for each class, all with the same login. Trainees are not opened here but by
    // pulse(), in the joining phase.
    for (const auto& [id, code] : classes_) {
        auto desk = std::make_shared<Desk>(*this, io_, id, instructor.session().csrf);
        desk->open(options_.port, "/ws/instructor",
                   {{"Origin", instructor.origin()}, {"Cookie", instructor.session().cookie}});
        desks_.push_back(desk);
    }
    phaseBegan_ = Clock::now();
    pulse();
}

// Its callers in pulse() return straight after it, before the timer is set again. With the sockets
// closed as well, the event loop has nothing left to do and io.run_for returns before its
// deadline.
void Load::finish(const std::string& why)
{
    ending_ = why;
    phase_ = Phase::done;
    for (auto& desk : desks_)
        desk->close();
    for (auto& trainee : trainees_)
        trainee->close();
}

// Every 10 ms: the phase's work and whether it is over.
void Load::pulse()
{
    const Clock::time_point now = Clock::now();
    const double inPhase = millisBetween(phaseBegan_, now);
    // Starts the new phase's time at this pulse's now, so each phase's limit counts from its own
    // beginning.
    const auto next = [&](Phase phase) {
        phase_ = phase;
        phaseBegan_ = now;
    };
    switch (phase_) {
    case Phase::desks:
        if (std::all_of(desks_.begin(), desks_.end(), [](auto& desk) { return desk->watching(); }))
            next(Phase::joining);
        else if (inPhase > 10000)
            return finish("the instructor's connections did not watch their classes within 10 s");
        break;
    case Phase::joining: {
        // At most 64 connections joining at once, as a room's pages come.
        int joining = 0;
        // Counts the trainees that are opened but have no seat yet; the loop below fills up to 64
        // of them and goes on as others get their seats.
        for (auto& trainee : trainees_)
            joining += !trainee->joined() && !trainee->isClosed();
        while (opened_ < options_.trainees && joining < 64) {
            // Deals the trainees out in turn: with 5 trainees and 2 classes, indices 0, 2 and 4 go
            // to the first class, 1 and 3 to the second.
            const auto& code = classes_[static_cast<size_t>(opened_) % classes_.size()].second;
            auto trainee = std::make_shared<Trainee>(*this, io_, opened_, code, exercise_);
            trainee->open(options_.port, "/ws/trainee", traineeHeaders_);
            trainees_.push_back(trainee);
            ++opened_;
            ++joining;
        }
        for (auto& trainee : trainees_) {
            if (trainee->isClosed() || !trainee->error().empty())
                return finish("a trainee could not join: " +
                              (trainee->error().empty() ? trainee->closeReason() : trainee->error()));
        }
        // A closed trainee has already ended the run above, so zero here means that all of them
        // have seats. Only then is each class started.
        if (opened_ == options_.trainees && joining == 0) {
            for (auto& desk : desks_)
                desk->send(json{{"type", "start"}, {"class", desk->classId()}}.dump());
            next(Phase::starting);
        } else if (inPhase > 120000) {
            return finish("the trainees did not join within 120 s");
        }
        break;
    }
    case Phase::starting:
        if (std::all_of(trainees_.begin(), trainees_.end(), [](auto& trainee) { return trainee->running(); }))
            next(Phase::warming);
        else if (inPhase > 20000)
            return finish("not every trainee had the start within 20 s");
        break;
    case Phase::warming:
        // Two seconds under way before the measuring, so the burst of joining and starting stays
        // out of the figures.
        if (inPhase > 2000) {
            next(Phase::measuring);
            measuring = true;
            measureBegan_ = now;
            // CPU time in /proc counts from the start of the process, so the report needs the
            // difference between this reading and after_.
            before_ = processFigures(options_.serverPid);
            nextSample_ = now;
        }
        break;
    case Phase::measuring:
        // Memory is read every half second, not at each pulse. The largest value read is kept,
        // because the last reading alone could miss a higher one in between.
        if (now >= nextSample_) {
            largestResidentKiB = std::max(largestResidentKiB, processFigures(options_.serverPid).residentKiB);
            nextSample_ += std::chrono::milliseconds(500);
        }
        if (inPhase >= options_.seconds * 1000.0) {
            // Read before the draining, so the CPU time covers the same stretch as the wall time
            // it is divided by.
            after_ = processFigures(options_.serverPid);
            measureEnded_ = now;
            next(Phase::draining);
        }
        break;
    case Phase::draining:
        // The acknowledgements of what was sent last, then the inputs'
        // figures stop.
        if (std::all_of(trainees_.begin(), trainees_.end(),
                        [](auto& trainee) { return trainee->acked() == trainee->sent(); }) ||
            inPhase > 30000) {
            // Running out of time here is not an error of its own: the run still ends with an
            // empty reason, and the inputs left over show up as inputsUnacked, which makes main
            // return 1.
            measuring = false;
            return finish("");
        }
        break;
    case Phase::done: return;
    }
    // Called in every phase, but a trainee without a start returns at once. In draining it is told
    // to be quiet and only sends again what still waits.
    for (auto& trainee : trainees_)
        trainee->step(now, phase_ == Phase::draining);
    for (auto& trainee : trainees_) {
        if (trainee->isClosed() && phase_ != Phase::done)
            return finish("a trainee's connection closed: " + trainee->closeReason());
    }
    for (auto& desk : desks_) {
        if (desk->isClosed())
            return finish("an instructor's connection closed: " + desk->closeReason());
    }
    // The only place where the next pulse is set, so each return above it ends the chain.
    timer_.expires_after(std::chrono::milliseconds(10));
    timer_.async_wait([this](beast::error_code e) {
        if (!e)
            pulse();
    });
}

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(share * static_cast<double>(values.size())));
    return values[at];
}

// The bare simulation step, as the replay makes it (no window): the
// baseline of the model's cost.
double bareStepNanos()
{
    // The simulation works on global state, so it is reset before the timing and again after it.
    // This is called from report(), when the event loop has ended and no trainee is being stepped.
    resetCoreState();
    // fieldAccess is global too: it is emptied for the timing and put back afterwards, so the
    // baseline runs without its hooks.
    const FieldAccess saved = fieldAccess;
    fieldAccess = {nullptr, nullptr};
    constexpr int steps = 400000;
    const Clock::time_point began = Clock::now();
    for (int i = 0; i < steps; ++i)
        simulationStep(nullptr);
    // The average of one step: 60 ms for all 400,000 would be 150 ns.
    const double nanos = std::chrono::duration<double, std::nano>(Clock::now() - began).count() / steps;
    fieldAccess = saved;
    resetCoreState();
    return nanos;
}

// Call it after the event loop has ended. A run that ended with a reason gives only its settings
// and that reason, so a reader must look for "error" before the other fields. It fetches the class
// tables over HTTP and throws if one is refused.
json Load::report(Instructor& instructor)
{
    json out = {{"trainees", options_.trainees}, {"classes", options_.classes}, {"seconds", options_.seconds}};
    if (!ending_.empty()) {
        out["error"] = ending_;
        return out;
    }
    const double wall = std::chrono::duration<double>(measureEnded_ - measureBegan_).count();
    long sent = 0;
    long unacked = 0;
    for (auto& trainee : trainees_) {
        sent += trainee->sent();
        unacked += trainee->sent() - trainee->acked();
    }
    // Every input sent is in the store: the class table counts each seat's.
    long stored = 0;
    long missing = 0;
    for (const auto& [id, code] : classes_) {
        const Reply table = instructor.get("/api/classes/" + id);
        if (table.status != 200)
            throw std::runtime_error("the class table of " + id + ": " + std::to_string(table.status));
        for (const json& seat : table.parsed().value("seats", json::array())) {
            const auto found = bySeat.find(seat.value("seat", ""));
            const long count = seat.value("inputs", 0L);
            stored += count;
            // Counted seat by seat and never below zero: 40 sent and 38 stored adds 2, while a
            // seat with more stored than sent adds nothing and so cannot hide another seat's loss.
            if (found != bySeat.end())
                missing += std::max(0L, static_cast<long>(found->second->sent()) - count);
        }
    }
    const double serverCpu = after_.cpuSeconds - before_.cpuSeconds;
    // The unit that makes runs of different sizes comparable: 50 trainees over 10 s are 500
    // trainee-seconds.
    const double traineeSeconds = wall * options_.trainees;
    const double bare = bareStepNanos();
    // With 0.05 s of model time over 500 trainee-seconds this gives 100,000 ns. The ratio below
    // sets it against twenty bare steps: at 150 ns a step that is 3000 ns, so about 33.
    const double clientModelPerTraineeSecond = figures.modelSeconds / traineeSeconds * 1e9;
    const double serverPerTraineeSecond = serverCpu / traineeSeconds * 1e9;
    // "inputs" counts the measured seconds only, "inputsSent" the whole run with its warming up,
    // so the two differ. serverCpuShare is 1 when the server keeps one core busy and can be higher
    // with several threads. The memory goal, 125 MiB for 50 trainees, is reported but does not
    // change the exit status.
    out.update({
        {"measuredSeconds", wall},
        {"inputs", figures.inputs},
        {"inputsSent", sent},
        {"inputsStored", stored},
        {"inputsMissing", missing},
        {"inputsUnacked", unacked},
        {"inputsResent", figures.resent},
        {"digests", figures.digests},
        {"ackP50Ms", percentile(figures.ackMillis, 0.5)},
        {"ackP99Ms", percentile(figures.ackMillis, 0.99)},
        {"ackP999Ms", percentile(figures.ackMillis, 0.999)},
        {"ackMaxMs", percentile(figures.ackMillis, 1.0)},
        {"tiles", figures.tiles},
        {"tilesDisagreeing", figures.tilesDisagreeing},
        {"gridAgeP50Ms", percentile(figures.gridMillis, 0.5)},
        {"gridAgeP99Ms", percentile(figures.gridMillis, 0.99)},
        {"gridAgeMaxMs", percentile(figures.gridMillis, 1.0)},
        {"storeBehindMessages", figures.storeBehindMessages},
        {"serverCpuShare", wall > 0 ? serverCpu / wall : 0},
        {"serverRssMiB", static_cast<double>(std::max(largestResidentKiB, after_.residentKiB)) / 1024},
        {"serverPeakRssMiB", static_cast<double>(after_.peakKiB) / 1024},
        {"rssGoalMiB", 100 + 0.5 * options_.trainees},
        {"bareStepNs", bare},
        {"clientModelNsPerTraineeSecond", clientModelPerTraineeSecond},
        {"clientModelRatioToBareSteps", clientModelPerTraineeSecond / (20 * bare)},
        {"serverNsPerTraineeSecond", serverPerTraineeSecond},
        {"serverRatioToBareSteps", serverPerTraineeSecond / (20 * bare)},
    });
    return out;
}

// Every trainee holds a socket, so a large run can need more descriptors than the usual soft
// limit. It is raised as far as the hard limit allows; a failure is ignored.
void raiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = parseOptions(argc, argv);
    raiseDescriptorLimit();
    try {
        net::io_context io;
        // The same text is parsed here for the trainees' own models and uploaded for the server's
        // classes, so both sides run one exercise.
        const std::string text = options.exercise.empty()
                                     ? std::string("title Load\nobjective steady: LRC2.PV within 20 of 62 from 5 to "
                                                   "3600\nend 3600\n")
                                     : fileText(options.exercise);
        auto exercise = std::make_shared<Exercise>();
        std::vector<std::string> errors;
        if (!parseExercise(text, "load.txt", exercise.get(), &errors))
            throw std::runtime_error("the exercise does not read: " + (errors.empty() ? "" : errors.front()));

        Instructor instructor(io, options.port);
        instructor.logIn(options);
        const Reply upload = instructor.post("/api/exercises?name=load.txt", text, "application/octet-stream");
        if (upload.status != 200)
            throw std::runtime_error("the exercise was refused: " + upload.body);
        std::vector<std::pair<std::string, std::string>> classes;
        // Each class is opened on the uploaded exercise by the sha256 from the upload's reply. The
        // id and code from this reply are what the desks watch and the trainees join with.
        for (int n = 0; n < options.classes; ++n) {
            const Reply opened = instructor.post("/api/classes", json{{"exercise", upload.parsed()["sha256"]}}.dump(),
                                                 "application/json");
            if (opened.status != 200)
                throw std::runtime_error("no class was opened: " + opened.body);
            classes.emplace_back(opened.parsed()["id"], opened.parsed()["code"]);
        }

        Load load(io, options);
        load.begin(instructor, classes, exercise);
        // The whole run's deadline, whatever the phases do.
        const auto deadline = std::chrono::seconds(10 + 120 + 20 + 2 + options.seconds + 30 + 30);
        // Returns early when finish() has left nothing to do. The deadline is the sum of the
        // phases' limits and 30 s more: 222 s for 10 measured seconds.
        io.run_for(deadline);
        // run_for marks the context stopped only when its work ran out, so a context that is not
        // stopped means that time did.
        if (!io.stopped()) {
            std::fprintf(stderr, "kelvaro-class-load: the run passed its deadline\n");
            return 1;
        }
        // Clears the stopped mark before the context is used again for the report's requests.
        io.restart();
        const json report = load.report(instructor);
        const std::string line = report.dump();
        std::printf("%s\n", line.c_str());
        if (!options.jsonFile.empty()) {
            // Added to the end of the file, one JSON line a run, so that several runs can be
            // gathered in one file.
            std::ofstream file(options.jsonFile, std::ios::app);
            file << line << "\n";
        }
        if (report.contains("error")) {
            std::fprintf(stderr, "kelvaro-class-load: %s\n", report["error"].get<std::string>().c_str());
            return 1;
        }
        // Success needs every input acknowledged and stored and no tile disagreeing. Times, CPU
        // and memory are reported but not judged.
        return report["inputsMissing"] == 0 && report["inputsUnacked"] == 0 && report["tilesDisagreeing"] == 0 ? 0 : 1;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "kelvaro-class-load: %s\n", failure.what());
        return 1;
    }
}
