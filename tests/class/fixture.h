#pragma once
// What the class tests share: a store of their own for each test (SQLite,
// or PostgreSQL under tests/class/with-postgres), the real server on a free
// port of 127.0.0.1 in a thread of the test, and the steps every test
// takes to get an instructor, an exercise, a class and trainees.

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "class/server.h"
#include "tests/class/client.h"

// A fresh, empty store: a file in a temporary folder, or, when
// KELVARO_TEST_POSTGRES names a cluster, a database of its own in it.
std::string freshStore();
bool onPostgres();

// A text file of the source tree, such as "docs/exercises/level-set-point.txt".
std::string sourceFile(const std::string& path);

class RunningServer {
public:
    explicit RunningServer(const std::string& store, ServerConfig config = {});
    ~RunningServer();

    uint16_t port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    const std::string& token() const { return token_; }
    std::string log() const;
    bool logHas(const std::string& part) const;
    // Stops the server and waits for it; what it could not write.
    std::vector<StoreWrite> stop();

private:
    std::unique_ptr<ClassServer> server_;
    std::thread thread_;
    uint16_t port_ = 0;
    std::string token_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<StoreWrite> unwritten_;
    bool stopped_ = false;
};

struct Instructor {
    std::string cookie;  // "kelvaro_session=..."
    std::string csrf;
    // Cookie, Origin and the CSRF token, as the instructor's page sends them.
    Headers headers(const RunningServer& server) const;
};

constexpr char instructorName[] = "Ada Lovelace";
constexpr char instructorPassword[] = "correct horse battery staple";

// A visitor's session: its cookie and token.
Instructor visitor(RunningServer& server);
// The first instructor of a fresh server, set with the printed token and
// logged in.
Instructor firstInstructor(RunningServer& server);
Instructor logIn(RunningServer& server, const std::string& name, const std::string& password,
                 HttpReply* reply = nullptr);

HttpReply postJson(RunningServer& server, const Instructor& instructor, const std::string& path,
                   const nlohmann::json& body);
HttpReply getWith(RunningServer& server, const Instructor& instructor, const std::string& path);
// Uploads an exercise file's text; its SHA-256.
std::string uploadExercise(RunningServer& server, const Instructor& instructor, const std::string& text,
                           const std::string& name = "level-set-point.txt");

struct OpenedClass {
    std::string id;
    std::string code;
};
OpenedClass openClass(RunningServer& server, const Instructor& instructor, const std::string& sha256);

// The instructor's WebSocket, greeted with the session's token.
std::unique_ptr<WebSocketClient> instructorSocket(RunningServer& server, const Instructor& instructor);

struct Trainee {
    std::unique_ptr<WebSocketClient> socket;
    std::string seat;
    std::string secret;
    nlohmann::json joined;
};

// A trainee page's socket: from this server's origin unless told otherwise.
std::unique_ptr<WebSocketClient> traineeSocket(RunningServer& server, const std::string& origin = "");
Trainee joinClass(RunningServer& server, const std::string& code, const std::string& name);
Trainee resumeSeat(RunningServer& server, const std::string& seat, const std::string& secret);

// An input message as the page sends it.
nlohmann::json enterInput(int64_t seq, int64_t tick, int tag, const std::string& text);
