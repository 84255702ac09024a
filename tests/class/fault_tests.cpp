// The class when its store or a server falls over: a full disk under
// SQLite (SQLite's own files made to fail as a full disk fails them), and
// two servers on one PostgreSQL, one of them killed with SIGKILL. The
// class goes on, the instructor is told the store is behind, everything
// acknowledged is in the store, and what could not be written is said.
// The pages' side of the faults (a killed server, PostgreSQL stopped, a
// page offline) is tests/class/fault-test.mjs, in the browser.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "class/store.h"
#include "tests/class/fixture.h"

using nlohmann::json;

namespace {

const std::string levelExercise = sourceFile("docs/exercises/level-set-point.txt");

// ---- a disk that fills up ----------------------------------------------------
//
// A VFS of SQLite's in front of the default one, made the default for this
// process: while `diskFull` holds, every write to a file of the store fails
// as a write to a full disk does (SQLITE_FULL). Each file is the default
// VFS's own; only its table of methods is a copy, with the write replaced.

std::atomic<bool> diskFull{false};
sqlite3_vfs* realVfs = nullptr;
sqlite3_vfs fullVfs;
// The default VFS has a table for each kind of file (the database, its
// journal and log): each with its copy.
struct Methods {
    const sqlite3_io_methods* real = nullptr;
    sqlite3_io_methods full{};
};
std::array<Methods, 8> tables;

int fullWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset)
{
    if (diskFull)
        return SQLITE_FULL;
    for (const Methods& methods : tables) {
        if (&methods.full == file->pMethods)
            return methods.real->xWrite(file, data, amount, offset);
    }
    return SQLITE_IOERR_WRITE;
}

int fullOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
{
    const int status = realVfs->xOpen(realVfs, name, file, flags, outFlags);
    if (status != SQLITE_OK || file->pMethods == nullptr)
        return status;
    for (Methods& methods : tables) {
        if (methods.real == nullptr) {
            methods.real = file->pMethods;
            methods.full = *file->pMethods;
            methods.full.xWrite = fullWrite;
        }
        if (methods.real == file->pMethods) {
            file->pMethods = &methods.full;
            return status;
        }
    }
    return status;
}

void installFullDisk()
{
    if (realVfs != nullptr)
        return;
    realVfs = sqlite3_vfs_find(nullptr);
    fullVfs = *realVfs;
    fullVfs.zName = "kelvaro-full-disk";
    fullVfs.xOpen = fullOpen;
    sqlite3_vfs_register(&fullVfs, 1);
}

// The instructor's socket's messages until one of the type comes whose
// "behind" is as wanted.
bool storeSays(WebSocketClient& desk, bool behind, Wait wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
        const json status = desk.waitFor("store", Wait(500));
        if (!status.is_null() && status.value("behind", !behind) == behind)
            return true;
    }
    return false;
}

// Waits for the acknowledgement of every input up to seq.
bool ackedUpTo(WebSocketClient& socket, int64_t seq, Wait wait = defaultWait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
        const json ack = socket.waitFor("ack", Wait(200));
        if (!ack.is_null() && ack.value("seq", int64_t(0)) >= seq)
            return true;
    }
    return false;
}

TEST(Faults, AFullDiskUnderSqliteHoldsTheClassBackAndLosesNothing)
{
    if (onPostgres())
        GTEST_SKIP() << "a disk under SQLite";
    installFullDisk();
    const std::string store = freshStore();
    RunningServer server(store);
    const Instructor instructor = firstInstructor(server);
    const OpenedClass opened = openClass(server, instructor, uploadExercise(server, instructor, levelExercise));
    auto desk = instructorSocket(server, instructor);
    desk->send(json{{"type", "watch"}, {"class", opened.id}});
    ASSERT_FALSE(desk->waitFor("class").is_null());
    Trainee grace = joinClass(server, opened.code, "Grace");
    desk->send(json{{"type", "start"}, {"class", opened.id}});
    ASSERT_FALSE(grace.socket->waitFor("start").is_null());
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    grace.socket->send(enterInput(1, 20, 11, "60"));
    ASSERT_TRUE(ackedUpTo(*grace.socket, 1));

    diskFull = true;
    grace.socket->send(enterInput(2, 21, 11, "61"));
    grace.socket->send(enterInput(3, 22, 11, "62"));
    EXPECT_TRUE(storeSays(*desk, true, Wait(10000))) << server.log();
    EXPECT_TRUE(grace.socket->waitFor("ack", Wait(1000)).is_null());
    // The class goes on: the seat's tile still follows its inputs.
    json tile = json::object();
    for (int tries = 0; tries < 20 && tile.value("inputs", 0) < 3; ++tries) {
        const json seats = desk->waitFor("seats", Wait(500));
        if (!seats.is_null())
            tile = seats["seats"][0];
    }
    EXPECT_EQ(tile.value("inputs", 0), 3) << tile.dump();
    EXPECT_TRUE(server.logHas("the store is behind")) << server.log();

    diskFull = false;
    ASSERT_TRUE(ackedUpTo(*grace.socket, 3, Wait(15000))) << server.log();
    EXPECT_TRUE(storeSays(*desk, false, Wait(10000)));
    EXPECT_EQ(Store::open(store)->inputsOf(grace.seat).size(), 3u);

    // Full again and the server told to stop: it says what it could not write.
    diskFull = true;
    grace.socket->send(enterInput(4, 23, 11, "63"));
    EXPECT_TRUE(storeSays(*desk, true, Wait(10000)));
    const std::vector<StoreWrite> left = server.stop();
    diskFull = false;
    bool inputLeft = false;
    for (const StoreWrite& write : left) {
        if (const auto* input = std::get_if<InputRecord>(&write))
            inputLeft = inputLeft || (input->seat == grace.seat && input->seq == 4);
    }
    EXPECT_TRUE(inputLeft) << left.size() << " writes left";
    EXPECT_EQ(Store::open(store)->inputsOf(grace.seat).size(), 3u);
}

// ---- a server of its own process ---------------------------------------------

// kelvaro-class started as a user starts it, on a store and a free port,
// read until it has printed its addresses.
class ServerProcess {
public:
    ServerProcess(const std::string& store, const std::string& name)
    {
        int out[2];
        if (pipe(out) != 0)
            throw std::runtime_error("no pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            execl(KELVARO_CLASS_PROGRAM, KELVARO_CLASS_PROGRAM, "--listen", "127.0.0.1:0", "--store", store.c_str(),
                  "--name", name.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        const std::string trainees = "trainees: http://127.0.0.1:";
        while (text.find(trainees) == std::string::npos || text.find("instructor:") == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("kelvaro-class printed no address: " + text);
            pollfd wait{out[0], POLLIN, 0};
            if (poll(&wait, 1, 500) > 0) {
                char chunk[512];
                const ssize_t got = read(out[0], chunk, sizeof chunk);
                if (got <= 0)
                    throw std::runtime_error("kelvaro-class ended: " + text);
                text.append(chunk, static_cast<size_t>(got));
            }
        }
        port_ = static_cast<uint16_t>(std::stoi(text.substr(text.find(trainees) + trainees.size())));
        close(out[0]);
    }
    ~ServerProcess() { kill(SIGKILL); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    uint16_t port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void kill(int signal)
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, signal);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

std::string cookieFrom(const HttpReply& reply)
{
    return reply.cookies.empty() ? "" : reply.cookies[0].substr(0, reply.cookies[0].find(';'));
}

TEST(Faults, KillingOneOfTwoServersOnOnePostgresqlLosesNothingOfTheOthers)
{
    if (!onPostgres())
        GTEST_SKIP() << "two servers share a PostgreSQL store";
    const std::string store = freshStore();
    RunningServer room1(store, [] {
        ServerConfig config;
        config.name = "room 1";
        return config;
    }());
    const Instructor instructor = firstInstructor(room1);
    const std::string sha = uploadExercise(room1, instructor, levelExercise);
    ServerProcess room2(store, "room 2");

    // The same instructor on room 2, logged in there, with a class there.
    const HttpReply visit = httpRequest(room2.port(), "GET", "/api/session");
    const Headers visitor = {{"Cookie", cookieFrom(visit)},
                             {"Origin", room2.origin()},
                             {"X-CSRF-Token", visit.json().value("csrf", "")},
                             {"Content-Type", "application/json"}};
    const HttpReply login = httpRequest(room2.port(), "POST", "/api/login", visitor,
                                        json{{"name", instructorName}, {"password", instructorPassword}}.dump());
    ASSERT_EQ(login.status, 200) << login.body;
    const Headers session = {{"Cookie", cookieFrom(login)},
                             {"Origin", room2.origin()},
                             {"X-CSRF-Token", login.json().value("csrf", "")},
                             {"Content-Type", "application/json"}};
    const HttpReply opened2 =
        httpRequest(room2.port(), "POST", "/api/classes", session, json{{"exercise", sha}}.dump());
    ASSERT_EQ(opened2.status, 200) << opened2.body;
    WebSocketClient desk2(room2.port(), "/ws/instructor", {{"Cookie", cookieFrom(login)}, {"Origin", room2.origin()}});
    desk2.send(json{{"type", "hello"}, {"csrf", login.json().value("csrf", "")}});
    ASSERT_FALSE(desk2.waitFor("hello").is_null());
    WebSocketClient alan(room2.port(), "/ws/trainee", {{"Origin", room2.origin()}});
    alan.send(json{{"type", "join"}, {"code", opened2.json()["code"]}, {"name", "Alan"}});
    const std::string alanSeat = alan.waitFor("joined").value("seat", "");
    desk2.send(json{{"type", "start"}, {"class", opened2.json()["id"]}});
    ASSERT_FALSE(alan.waitFor("start").is_null());

    const OpenedClass opened1 = openClass(room1, instructor, sha);
    auto desk1 = instructorSocket(room1, instructor);
    Trainee grace = joinClass(room1, opened1.code, "Grace");
    desk1->send(json{{"type", "start"}, {"class", opened1.id}});
    ASSERT_FALSE(grace.socket->waitFor("start").is_null());
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));

    for (int64_t seq = 1; seq <= 3; ++seq) {
        grace.socket->send(enterInput(seq, 10 + seq, 11, "60"));
        alan.send(enterInput(seq, 10 + seq, 11, "61"));
    }
    ASSERT_TRUE(ackedUpTo(alan, 3));
    ASSERT_TRUE(ackedUpTo(*grace.socket, 3));
    room2.kill(SIGKILL);

    // Room 1 goes on as if nothing happened, and room 2's acknowledged
    // inputs are in the store.
    grace.socket->send(enterInput(4, 20, 11, "62"));
    EXPECT_TRUE(ackedUpTo(*grace.socket, 4));
    auto reader = Store::open(store);
    EXPECT_EQ(reader->inputsOf(grace.seat).size(), 4u);
    EXPECT_EQ(reader->inputsOf(alanSeat).size(), 3u);
    const json classes = getWith(room1, instructor, "/api/classes").json()["classes"];
    int seen = 0;
    for (const json& listed : classes)
        seen += listed["server"] == "room 2" && listed["id"] == opened2.json()["id"];
    EXPECT_EQ(seen, 1) << classes.dump();
    EXPECT_FALSE(grace.socket->closed());
}

}  // namespace
