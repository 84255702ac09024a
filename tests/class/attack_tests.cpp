// What a trainee or a stranger may not do, tried one by one against the
// real server during a running class: read another's run, history or the
// class table, see the grid, send an instructor's command, act for another
// seat. Each is refused and changes nothing. And clients that hold the
// server up: one that never reads what it is sent, half requests that are
// never finished, a WebSocket that answers no ping. Each is bounded.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "class/store.h"
#include "tests/class/fixture.h"

using nlohmann::json;

namespace {

const std::string levelExercise = sourceFile("docs/exercises/level-set-point.txt");

// A running class: Grace has a stored input and a run under way; Alan is
// the trainee who tries.
struct Room {
    std::string store = freshStore();
    RunningServer server{store};
    Instructor instructor = firstInstructor(server);
    OpenedClass opened = openClass(server, instructor, uploadExercise(server, instructor, levelExercise));
    std::unique_ptr<WebSocketClient> desk = instructorSocket(server, instructor);
    Trainee grace = joinClass(server, opened.code, "Grace");
    Trainee alan = joinClass(server, opened.code, "Alan");

    Room()
    {
        desk->send(json{{"type", "watch"}, {"class", opened.id}});
        desk->waitFor("class");
        desk->send(json{{"type", "start"}, {"class", opened.id}});
        grace.socket->waitFor("start");
        alan.socket->waitFor("start");
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        grace.socket->send(enterInput(1, 10, 11, "60"));
        grace.socket->waitFor("ack");
    }
};

TEST(Attack, NoOneButTheInstructorReadsARunAHistoryOrTheClass)
{
    Room room;
    const std::string seat = room.grace.seat;
    const std::string paths[] = {
        "/api/runs/" + seat + "/debrief.json",
        "/api/runs/" + seat + "/debrief.html",
        "/api/runs/" + seat + "/inputs",
        "/api/history?name=Grace",
        "/api/history.csv?name=Grace",
        "/api/trainees",
        "/api/classes",
        "/api/classes/" + room.opened.id,
        "/api/classes/" + room.opened.id + "/csv",
        "/api/exercises",
    };
    // A trainee's browser has a visitor's session from the server (a page of
    // its origin may ask for one); a stranger has none, or makes one up.
    const struct {
        const char* who;
        Headers headers;
    } callers[] = {
        {"a trainee's visitor session", {{"Cookie", visitor(room.server).cookie}, {"Origin", room.server.origin()}}},
        {"a stranger", {}},
        {"a made-up session", {{"Cookie", "kelvaro_session=" + std::string(43, 'A')}}},
    };
    for (const auto& caller : callers) {
        for (const std::string& path : paths) {
            const HttpReply reply = httpRequest(room.server.port(), "GET", path, caller.headers);
            EXPECT_EQ(reply.status, 401) << caller.who << " " << path;
            EXPECT_EQ(reply.body.find("Grace"), std::string::npos) << caller.who << " " << path;
        }
    }
    // The instructor still reads them.
    EXPECT_EQ(getWith(room.server, room.instructor, "/api/runs/" + seat + "/inputs").status, 200);
}

TEST(Attack, AnInstructorsCommandOnATraineesSocketIsRefusedWithoutEffect)
{
    Room room;
    const std::string id = room.opened.id;
    const json commands[] = {
        {{"type", "hello"}, {"csrf", room.instructor.csrf}},
        {{"type", "watch"}, {"class", id}},
        {{"type", "start"}, {"class", id}},
        {{"type", "end"}, {"class", id}},
        {{"type", "freeze"}, {"class", id}, {"seats", "all"}},
        {{"type", "thaw"}, {"class", id}, {"seats", "all"}},
        {{"type", "trigger"}, {"class", id}, {"seats", json::array({room.grace.seat})}, {"name", "trip"}},
        {{"type", "tell"}, {"class", id}, {"seats", "all"}, {"text", "go home"}},
        {{"type", "look"}, {"class", id}, {"seat", room.grace.seat}},
    };
    int n = 0;
    for (const json& command : commands) {
        const std::string type = command["type"];
        const std::string reason = "no trainee message is of the type \"" + type + "\"";
        // As a trainee of the class, and as a stranger with no seat.
        Trainee trainee = joinClass(room.server, room.opened.code, "Mallory " + std::to_string(++n));
        trainee.socket->send(command);
        EXPECT_EQ(trainee.socket->waitClosed(), reason) << type;
        auto stranger = traineeSocket(room.server);
        stranger->send(command);
        EXPECT_EQ(stranger->waitClosed(), reason) << type;
    }
    // Nothing came of them: no command reached Grace, none was issued, the
    // class runs.
    EXPECT_TRUE(room.grace.socket->waitFor("command", Wait(500)).is_null());
    EXPECT_TRUE(room.grace.socket->waitFor("end", Wait(100)).is_null());
    EXPECT_TRUE(room.desk->waitFor("commanded", Wait(100)).is_null());
    const json table = getWith(room.server, room.instructor, "/api/classes/" + id).json();
    EXPECT_EQ(table["class"]["state"], "running");
    room.grace.socket->send(enterInput(2, 20, 11, "61"));
    EXPECT_EQ(room.grace.socket->waitFor("ack")["seq"], 2);
}

TEST(Attack, ATraineeSeesNeitherTheGridNorAnotherSeat)
{
    Room room;
    // Alan acts and the instructor looks at Grace's station: the grid
    // changes and pictures are asked for, but only on the desk and Grace's
    // own socket.
    room.desk->send(json{{"type", "look"}, {"class", room.opened.id}, {"seat", room.grace.seat}});
    room.alan.socket->send(enterInput(1, 12, 11, "62"));
    std::vector<std::string> seen;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < until) {
        const std::optional<std::string> text = room.alan.socket->receive(Wait(100));
        if (text)
            seen.push_back(*text);
    }
    for (const std::string& text : seen) {
        const json message = json::parse(text);
        EXPECT_EQ(message["type"], "ack") << text;
        EXPECT_EQ(text.find(room.grace.seat), std::string::npos) << text;
        EXPECT_EQ(text.find("Grace"), std::string::npos) << text;
    }
    EXPECT_FALSE(seen.empty());
    // An input that names another seat is not Grace's: the field is not one
    // of an input's, and closes the sender.
    json forged = enterInput(2, 14, 11, "99");
    forged["seat"] = room.grace.seat;
    room.alan.socket->send(forged);
    EXPECT_TRUE(room.alan.socket->waitClosed().has_value());
    auto store = Store::open(room.store);
    EXPECT_EQ(store->inputsOf(room.grace.seat).size(), 1u);
    EXPECT_EQ(store->inputsOf(room.alan.seat).size(), 1u);
}

TEST(Attack, AClientThatDoesNotReadIsCutOffAndHoldsNothingUp)
{
    Room room;
    // A second instructor's page that never reads, looking at Grace's
    // station, while Grace's page sends large pictures: what waits for it
    // is bounded, and then it is closed.
    auto stuck = instructorSocket(room.server, room.instructor);
    stuck->send(json{{"type", "watch"}, {"class", room.opened.id}});
    stuck->send(json{{"type", "look"}, {"class", room.opened.id}, {"seat", room.grace.seat}});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string band = std::string(120000, 'A');
    const std::string picture = "{\"type\":\"picture\",\"width\":800,\"height\":600,\"key\":true,\"bands\":[{\"y\":0,"
                                "\"h\":600,\"png\":\"" +
                                band + "\"}]}";
    bool cutOff = false;
    // 8 MiB waiting is some 70 pictures, beyond what the sockets' buffers hold.
    for (int sent = 0; sent < 600 && !cutOff; ++sent) {
        room.grace.socket->send(picture);
        if (sent % 20 == 19) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            cutOff = room.server.logHas("the connection cannot keep up with what it is sent");
        }
    }
    EXPECT_TRUE(cutOff) << room.server.log();
    // Grace and the desk go on.
    room.grace.socket->send(enterInput(2, 30, 11, "61"));
    for (int tries = 0; tries < 1000; ++tries) {
        const json ack = room.grace.socket->waitFor("ack");
        if (ack.is_null() || ack["seq"] == 2) {
            EXPECT_EQ(ack["seq"], 2);
            break;
        }
    }
    EXPECT_EQ(getWith(room.server, room.instructor, "/api/classes").status, 200);
}

TEST(Attack, HalfRequestsAndSilentSocketsAreTimedOut)
{
    RunningServer server(freshStore());
    // Many connections that begin a request and never finish it, and a
    // WebSocket that never answers a ping.
    std::vector<std::unique_ptr<TestConnection>> half;
    for (int i = 0; i < 200; ++i) {
        half.push_back(std::make_unique<TestConnection>(server.port(), false));
        half.back()->writeAll("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
    }
    WebSocketClient silent(server.port(), "/ws/trainee", {{"Origin", server.origin()}});
    ASSERT_EQ(silent.status(), 101);
    // The server serves others meanwhile, at once.
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(httpRequest(server.port(), "GET", "/").status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
    // Within its time-outs (30 s for a request, and for a ping unanswered)
    // it has closed every one.
    std::this_thread::sleep_for(std::chrono::seconds(31));
    int open = 0;
    for (auto& connection : half) {
        std::string rest;
        const auto began = std::chrono::steady_clock::now();
        while (connection->readSome(&rest, Wait(200)) && std::chrono::steady_clock::now() - began < Wait(5000)) { }
        open += std::chrono::steady_clock::now() - began >= Wait(5000);
        if (open > 0)
            break;
    }
    EXPECT_EQ(open, 0);
    EXPECT_TRUE(silent.waitClosed(Wait(15000)).has_value());
}

TEST(Attack, ANumberTooLargeForADoubleClosesOnlyItsConnection)
{
    Room room;
    const std::string messages[] = {
        "{\"type\":\"join\",\"code\":\"ABC234\",\"name\":1e999}",
        "{\"type\":\"input\",\"seq\":1,\"tick\":-1e400,\"clock\":0,\"time\":0,\"kind\":\"end\"}",
    };
    for (const std::string& text : messages) {
        auto mallory = traineeSocket(room.server);
        mallory->send(text);
        EXPECT_EQ(mallory->waitClosed(), "the message is not JSON") << text;
    }
    WebSocketClient desk(room.server.port(), "/ws/instructor",
                         {{"Cookie", room.instructor.cookie}, {"Origin", room.server.origin()}});
    desk.send(std::string("{\"type\":\"hello\",\"csrf\":1e999}"));
    EXPECT_EQ(desk.waitClosed(), "the message is not JSON");
    room.grace.socket->send(enterInput(2, 20, 11, "61"));
    EXPECT_EQ(room.grace.socket->waitFor("ack")["seq"], 2);
}

}  // namespace
