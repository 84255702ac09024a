/*
 * Gives each test a private store, a real server running on its own thread, and clients that talk
 * to it over HTTP and WebSocket. A store address from freshStore goes into RunningServer; an
 * Instructor then carries the cookie and CSRF token that later requests need. An upload yields the
 * exercise's SHA-256, that opens a class, and the class's code seats trainees. Setup steps throw
 * when the server refuses them, while logIn, resumeSeat and traineeSocket hand the outcome back,
 * so that a test can examine a refusal.
 */
#include "tests/class/fixture.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// Removed when the test program ends; kept in a string that is never
// destroyed, since the removal runs among the destructors of statics.
const std::filesystem::path& temporaryFolder()
{
    static const std::filesystem::path* folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/kelvaro-class-test-XXXXXX";
        // mkdtemp overwrites the six X's in place, so the pattern must be a writable string, and
        // afterwards it holds the real folder's name.
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a temporary folder");
        auto* made = new std::filesystem::path(pattern);
        // atexit takes a plain function, so the lambda captures nothing and asks temporaryFolder()
        // again; by then the static is set and the call only returns it.
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(temporaryFolder(), ignored);
        });
        return made;
    }();
    return *folder;
}

// Atomic, so that tests on several threads would still get different numbers.
std::atomic<int> stores{0};

// Keeps only the name and value, because attributes such as Path do not belong in a Cookie request
// header: "kelvaro_session=ab; Path=/" gives "kelvaro_session=ab". Without a session cookie the
// result is empty, which callers test for.
std::string cookieOf(const HttpReply& reply)
{
    for (const std::string& cookie : reply.cookies) {
        if (cookie.rfind("kelvaro_session=", 0) == 0)
            return cookie.substr(0, cookie.find(';'));
    }
    return {};
}

}  // namespace

// A variable that is set but empty counts as unset, so SQLite is used.
bool onPostgres()
{
    const char* cluster = std::getenv("KELVARO_TEST_POSTGRES");
    return cluster != nullptr && cluster[0] != '\0';
}

std::string freshStore()
{
    const int number = ++stores;
    if (!onPostgres())
        return "sqlite:" + (temporaryFolder() / ("store-" + std::to_string(number) + ".sqlite")).string();
    // The address must stop before the database's name, since "/postgres" is appended to
    // administer the cluster and "/" with the new name to reach the store.
    const std::string cluster = std::getenv("KELVARO_TEST_POSTGRES");
    // The process id keeps test programs running at once on one cluster apart, and the number
    // keeps the stores of one program apart: process 4242 names its third store
    // kelvaro_test_4242_3.
    const std::string name = "kelvaro_test_" + std::to_string(getpid()) + "_" + std::to_string(number);
    PGconn* admin = PQconnectdb((cluster + "/postgres").c_str());
    if (PQstatus(admin) != CONNECTION_OK) {
        // libpq owns the message and frees it with the connection, so it is copied before
        // PQfinish, which is needed even after a failed connection.
        const std::string why = PQerrorMessage(admin);
        PQfinish(admin);
        throw std::runtime_error("cannot reach the test cluster: " + why);
    }
    PGresult* result = PQexec(admin, ("CREATE DATABASE " + name).c_str());
    const bool made = PQresultStatus(result) == PGRES_COMMAND_OK;
    const std::string why = PQerrorMessage(admin);
    PQclear(result);
    PQfinish(admin);
    if (!made)
        throw std::runtime_error("cannot make a database: " + why);
    return cluster + "/" + name;
}

std::string sourceFile(const std::string& path)
{
    // Binary mode leaves line ends alone, so an uploaded exercise has exactly the bytes of the
    // source tree.
    std::ifstream file(std::string(KELVARO_SOURCE_DIR) + "/" + path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The caller's config is a copy; its host, port, store and log are overwritten here, and the other
// settings pass through.
RunningServer::RunningServer(const std::string& store, ServerConfig config)
{
    config.host = "127.0.0.1";
    // Port 0 lets the system pick a free one; port_ takes the real number once the server exists.
    config.port = 0;
    config.store = store;
    // On a free port each time: the name, which a restarted server must
    // keep to carry on its classes, is the test's.
    if (config.name.empty())
        config.name = "test server";
    config.log = [this](const std::string& line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    };
    server_ = std::make_unique<ClassServer>(config);
    // Port and token are copied before run() starts on the other thread, and they stay readable
    // after stop() has destroyed the server.
    port_ = server_->port();
    token_ = server_->firstPasswordToken();
    thread_ = std::thread([this] { server_->run(); });
}

RunningServer::~RunningServer()
{
    // Must come before the members are destroyed: a thread still joinable would end the program,
    // and server_ would outlive mutex_ and lines_, which its log callback uses.
    stop();
}

// Can be called again: the first call does the work and keeps the list, and later ones, the
// destructor's included, return or drop that list.
std::vector<StoreWrite> RunningServer::stop()
{
    if (!stopped_) {
        stopped_ = true;
        server_->stop();
        // The thread has to finish before unwritten() is read and the server destroyed, because
        // run() uses the same object.
        thread_.join();
        unwritten_ = server_->unwritten();
        server_.reset();
    }
    return unwritten_;
}

std::string RunningServer::log() const
{
    std::lock_guard lock(mutex_);
    std::string text;
    for (const std::string& line : lines_)
        text += line + "\n";
    return text;
}

// Looks only at lines logged so far and does not wait, so a test first waits for the reply or
// close that follows the logging.
bool RunningServer::logHas(const std::string& part) const
{
    return log().find(part) != std::string::npos;
}

Headers Instructor::headers(const RunningServer& server) const
{
    return {{"Cookie", cookie}, {"Origin", server.origin()}, {"X-CSRF-Token", csrf}};
}

Instructor visitor(RunningServer& server)
{
    const HttpReply reply = httpRequest(server.port(), "GET", "/api/session");
    Instructor instructor;
    instructor.cookie = cookieOf(reply);
    instructor.csrf = reply.json().value("csrf", "");
    if (reply.status != 200 || instructor.cookie.empty() || instructor.csrf.empty())
        throw std::runtime_error("no session: " + std::to_string(reply.status) + " " + reply.body);
    return instructor;
}

HttpReply postJson(RunningServer& server, const Instructor& instructor, const std::string& path,
                   const nlohmann::json& body)
{
    Headers headers = instructor.headers(server);
    headers.emplace_back("Content-Type", "application/json");
    return httpRequest(server.port(), "POST", path, headers, body.dump());
}

HttpReply getWith(RunningServer& server, const Instructor& instructor, const std::string& path)
{
    return httpRequest(server.port(), "GET", path, {{"Cookie", instructor.cookie}});
}

Instructor firstInstructor(RunningServer& server)
{
    const Instructor guest = visitor(server);
    const HttpReply reply =
        postJson(server, guest, "/api/first-password",
                 {{"token", server.token()}, {"name", instructorName}, {"password", instructorPassword}});
    Instructor instructor;
    instructor.cookie = cookieOf(reply);
    instructor.csrf = reply.json().value("csrf", "");
    if (reply.status != 200 || instructor.cookie.empty())
        throw std::runtime_error("the first password was refused: " + std::to_string(reply.status) + " " + reply.body);
    return instructor;
}

// Does not throw when refused; the reply goes to given if that is not null, and the cookie may
// then be empty.
Instructor logIn(RunningServer& server, const std::string& name, const std::string& password, HttpReply* given)
{
    const Instructor guest = visitor(server);
    const HttpReply reply = postJson(server, guest, "/api/login", {{"name", name}, {"password", password}});
    if (given != nullptr)
        *given = reply;
    Instructor instructor;
    instructor.cookie = cookieOf(reply);
    instructor.csrf = reply.json().value("csrf", "");
    return instructor;
}

std::string uploadExercise(RunningServer& server, const Instructor& instructor, const std::string& text,
                           const std::string& name)
{
    Headers headers = instructor.headers(server);
    headers.emplace_back("Content-Type", "application/octet-stream");
    // The name enters the query unescaped, so it must hold only characters a URL allows there.
    const HttpReply reply = httpRequest(server.port(), "POST", "/api/exercises?name=" + name, headers, text);
    if (reply.status != 200)
        throw std::runtime_error("the upload was refused: " + std::to_string(reply.status) + " " + reply.body);
    return reply.json().value("sha256", "");
}

OpenedClass openClass(RunningServer& server, const Instructor& instructor, const std::string& sha256)
{
    const HttpReply reply = postJson(server, instructor, "/api/classes", {{"exercise", sha256}});
    if (reply.status != 200)
        throw std::runtime_error("the class was not opened: " + std::to_string(reply.status) + " " + reply.body);
    return {reply.json().value("id", ""), reply.json().value("code", "")};
}

std::unique_ptr<WebSocketClient> instructorSocket(RunningServer& server, const Instructor& instructor)
{
    auto socket = std::make_unique<WebSocketClient>(
        server.port(), "/ws/instructor", Headers{{"Cookie", instructor.cookie}, {"Origin", server.origin()}});
    if (socket->status() != 101)
        throw std::runtime_error("the instructor's socket was refused: " + std::to_string(socket->status()));
    socket->send(nlohmann::json{{"type", "hello"}, {"csrf", instructor.csrf}});
    if (socket->waitFor("hello").is_null())
        throw std::runtime_error("no hello from the server");
    return socket;
}

// An empty origin means the server's own, so a request with no Origin header at all has to be made
// with WebSocketClient directly.
std::unique_ptr<WebSocketClient> traineeSocket(RunningServer& server, const std::string& origin)
{
    return std::make_unique<WebSocketClient>(server.port(), "/ws/trainee",
                                             Headers{{"Origin", origin.empty() ? server.origin() : origin}});
}

Trainee joinClass(RunningServer& server, const std::string& code, const std::string& name)
{
    Trainee trainee;
    trainee.socket = traineeSocket(server);
    trainee.socket->send(nlohmann::json{{"type", "join"}, {"code", code}, {"name", name}});
    trainee.joined = trainee.socket->waitFor("joined");
    if (trainee.joined.is_null())
        throw std::runtime_error(name + " could not join " + code);
    trainee.seat = trainee.joined.value("seat", "");
    trainee.secret = trainee.joined.value("secret", "");
    return trainee;
}

Trainee resumeSeat(RunningServer& server, const std::string& seat, const std::string& secret)
{
    Trainee trainee;
    trainee.socket = traineeSocket(server);
    trainee.socket->send(nlohmann::json{{"type", "resume"}, {"seat", seat}, {"secret", secret}});
    trainee.joined = trainee.socket->waitFor("joined");
    trainee.seat = seat;
    trainee.secret = secret;
    return trainee;
}

// Both clock and time follow from the tick, so tick 10 gives 500 for each; seq is independent and
// is the caller's to keep rising.
nlohmann::json enterInput(int64_t seq, int64_t tick, int tag, const std::string& text)
{
    return {{"type", "input"},   {"seq", seq},      {"tick", tick}, {"clock", tick * 50},
            {"time", tick * 50}, {"kind", "enter"}, {"tag", tag},   {"text", text}};
}
