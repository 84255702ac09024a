// A hostile client: a page of another site, a request without the page's
// token, a trainee sending an instructor's command or using another seat's
// secret, a guesser of codes and passwords, oversized and malformed
// messages and requests. Each is refused, changes nothing, and closes only
// its own connection.
#include <gtest/gtest.h>

#include "class/store.h"
#include "tests/class/fixture.h"

using nlohmann::json;

namespace {

// Read while statics are initialised, so a missing file throws before main and no test runs.
const std::string levelExercise = sourceFile("docs/exercises/level-set-point.txt");

// A running class of two trainees, Grace and Alan.
struct RunningClass {
    // Members are initialised in the order they are declared and each uses those above it, from
    // the store to the seats, so they cannot be reordered. Destruction runs backwards, which
    // closes the sockets before the server stops.
    std::string store = freshStore();
    RunningServer server{store};
    Instructor instructor = firstInstructor(server);
    OpenedClass opened = openClass(server, instructor, uploadExercise(server, instructor, levelExercise));
    std::unique_ptr<WebSocketClient> desk = instructorSocket(server, instructor);
    Trainee grace = joinClass(server, opened.code, "Grace");
    Trainee alan = joinClass(server, opened.code, "Alan");

    // Waits until both trainees have heard the start, so that a test's first input reaches a class
    // that is already running.
    RunningClass()
    {
        desk->send(json{{"type", "start"}, {"class", opened.id}});
        grace.socket->waitFor("start");
        alan.socket->waitFor("start");
    }

    // Opens the store a second time beside the running server, so it counts what has been written
    // and not what the server holds in memory. Wait for an input's ack before counting it.
    size_t inputsOf(const std::string& seat) { return Store::open(store)->inputsOf(seat).size(); }

    // The other trainee still works: its input is acknowledged.
    bool alanStillWorks(int64_t seq)
    {
        // The tick grows with seq (1 gives 10, 2 gives 20), because an input that goes back in
        // time closes the connection. A test that calls this repeatedly must therefore pass a
        // rising seq.
        alan.socket->send(enterInput(seq, seq * 10, 11, "60"));
        const json ack = alan.socket->waitFor("ack");
        // Null is tested first, since a const json that is null cannot be indexed by name.
        return !ack.is_null() && ack["seq"] == seq;
    }
};

TEST(Hostile, WebSocketsFromPagesOfOtherSitesAreRefused)
{
    RunningServer server(freshStore());
    const Instructor instructor = firstInstructor(server);
    const struct {
        const char* path;
        Headers headers;
        int status;
    } cases[] = {
        {"/ws/trainee", {{"Origin", "http://evil.example"}}, 403},
        {"/ws/trainee", {{"Origin", "null"}}, 403},
        {"/ws/trainee", {}, 403},
        {"/ws/trainee", {{"Origin", "http://127.0.0.1:1"}}, 403},
        {"/ws/instructor", {{"Cookie", instructor.cookie}, {"Origin", "http://evil.example"}}, 403},
        {"/ws/instructor", {{"Origin", server.origin()}}, 401},
        {"/ws/instructor", {{"Cookie", "kelvaro_session=forged"}, {"Origin", server.origin()}}, 401},
        {"/ws/elsewhere", {{"Origin", server.origin()}}, 404},
    };
    for (const auto& test : cases) {
        WebSocketClient socket(server.port(), test.path, test.headers);
        EXPECT_EQ(socket.status(), test.status) << test.path << " " << socket.refusal();
    }
    EXPECT_TRUE(server.logHas("refused a WebSocket from 127.0.0.1: the page is not one of this server's"));
}

TEST(Hostile, AStateChangingRequestNeedsThePagesTokenAndOrigin)
{
    RunningServer server(freshStore());
    const Instructor instructor = firstInstructor(server);
    const std::string sha = uploadExercise(server, instructor, levelExercise);
    // Names an exercise that really was uploaded, so the body gives no reason for a refusal and
    // the statuses below come from the headers.
    const std::string body = json{{"exercise", sha}}.dump();
    const struct {
        Headers headers;
        int status;
    } cases[] = {
        // No token, a wrong one, another session's.
        {{{"Cookie", instructor.cookie}, {"Content-Type", "application/json"}}, 403},
        {{{"Cookie", instructor.cookie}, {"Content-Type", "application/json"}, {"X-CSRF-Token", "guess"}}, 403},
        {{{"Cookie", instructor.cookie}, {"Content-Type", "application/json"}, {"X-CSRF-Token", visitor(server).csrf}},
         403},
        // The right token from a page of another site.
        {{{"Cookie", instructor.cookie},
          {"Content-Type", "application/json"},
          {"X-CSRF-Token", instructor.csrf},
          {"Origin", "http://evil.example"}},
         403},
        // A form's body, which a page of another site could post.
        {{{"Cookie", instructor.cookie}, {"Content-Type", "text/plain"}, {"X-CSRF-Token", instructor.csrf}}, 415},
        // No session at all.
        {{{"Content-Type", "application/json"}, {"X-CSRF-Token", instructor.csrf}}, 403},
    };
    for (const auto& test : cases) {
        const HttpReply reply = httpRequest(server.port(), "POST", "/api/classes", test.headers, body);
        EXPECT_EQ(reply.status, test.status) << reply.body;
    }
    // A refusing status alone would not show that nothing happened; the empty list shows that no
    // class was opened on the way.
    EXPECT_TRUE(getWith(server, instructor, "/api/classes").json()["classes"].empty());
    // The log-in form has its token too.
    const HttpReply login = httpRequest(server.port(), "POST", "/api/login", {{"Content-Type", "application/json"}},
                                        json{{"name", instructorName}, {"password", instructorPassword}}.dump());
    // Name and password are both right here, so the refusal comes from the missing session and
    // token, and no cookie is handed out.
    EXPECT_EQ(login.status, 403);
    EXPECT_TRUE(login.cookies.empty());
    // Nothing but the session lets one read.
    for (const std::string path : {"/api/exercises", "/api/classes"})
        EXPECT_EQ(httpRequest(server.port(), "GET", path).status, 401) << path;
}

TEST(Hostile, ATraineeCannotActAsTheInstructor)
{
    RunningClass room;
    // An instructor's command on the trainee's socket closes it.
    room.grace.socket->send(json{{"type", "end"}, {"class", room.opened.id}});
    // waitClosed gives an optional, and an empty one equals no text, so this fails both for a
    // wrong reason and for no reason at all.
    EXPECT_EQ(room.grace.socket->waitClosed(), "no trainee message is of the type \"end\"");
    // The trainee's page has no session for the instructor's socket.
    WebSocketClient desk(room.server.port(), "/ws/instructor", {{"Origin", room.server.origin()}});
    EXPECT_EQ(desk.status(), 401);
    // And neither reads the class table.
    EXPECT_EQ(httpRequest(room.server.port(), "GET", "/api/classes/" + room.opened.id).status, 401);
    room.desk->send(json{{"type", "watch"}, {"class", room.opened.id}});
    // The trainee's "end" named this very class, so its state still being "running" shows that the
    // command was not carried out.
    EXPECT_EQ(room.desk->waitFor("class")["class"]["state"], "running");
    EXPECT_TRUE(room.alanStillWorks(1));
}

TEST(Hostile, AnInstructorsSocketActsOnlyAfterItsTokenIsGiven)
{
    RunningClass room;
    // Each attempt needs a socket of its own, because a wrong first message closes it. The cookie
    // and origin are right, so the upgrade succeeds with 101 and only the first message is on
    // trial. A page's script cannot add headers to a WebSocket request, which is why the token
    // travels in a message.
    const auto commandFirst = [&](const json& first) {
        WebSocketClient socket(room.server.port(), "/ws/instructor",
                               {{"Cookie", room.instructor.cookie}, {"Origin", room.server.origin()}});
        EXPECT_EQ(socket.status(), 101);
        socket.send(first);
        return socket.waitClosed();
    };
    EXPECT_EQ(commandFirst(json{{"type", "end"}, {"class", room.opened.id}}),
              "the first message is hello with the page's token");
    EXPECT_EQ(commandFirst(json{{"type", "hello"}, {"csrf", "wrong"}}),
              "the first message is hello with the page's token");
    room.desk->send(json{{"type", "watch"}, {"class", room.opened.id}});
    // Checked over the desk's socket, which gave its hello in the fixture; the class runs on
    // although one attempt asked to end it.
    EXPECT_EQ(room.desk->waitFor("class")["class"]["state"], "running");
}

TEST(Hostile, ASeatIsItsOwnersAlone)
{
    RunningClass room;
    room.grace.socket->send(enterInput(1, 10, 11, "60"));
    // An assertion that stops the test, since the count of stored inputs below relies on this
    // first one being written.
    ASSERT_FALSE(room.grace.socket->waitFor("ack").is_null());

    // Grace's seat with Alan's secret, and a seat that does not exist.
    auto intruder = traineeSocket(room.server);
    // The secret is a real one but belongs to another seat, so this shows that a secret is tied to
    // its seat and not merely known to the server.
    intruder->send(json{{"type", "resume"}, {"seat", room.grace.seat}, {"secret", room.alan.secret}});
    EXPECT_EQ(intruder->waitClosed(), "that seat or its secret is not right");
    auto stranger = traineeSocket(room.server);
    stranger->send(json{{"type", "resume"}, {"seat", std::string(32, '0')}, {"secret", room.alan.secret}});
    // The same words as for a wrong secret, so the answer does not tell a guesser whether a seat
    // exists.
    EXPECT_EQ(stranger->waitClosed(), "that seat or its secret is not right");
    // Grace's connection was not taken over, and nothing was written for her.
    room.grace.socket->send(enterInput(2, 20, 11, "61"));
    EXPECT_EQ(room.grace.socket->waitFor("ack")["seq"], 2);
    // Two inputs are Grace's own, seq 1 before the intruders and seq 2 after them; a third would
    // mean that one of them had written to her seat.
    EXPECT_EQ(room.inputsOf(room.grace.seat), 2u);

    // A connection acts for the seat it joined with, once.
    room.alan.socket->send(json{{"type", "resume"}, {"seat", room.grace.seat}, {"secret", room.grace.secret}});
    EXPECT_EQ(room.alan.socket->waitClosed(), "this connection has a seat already");
    // Before joining, a connection has no seat to act for.
    auto unseated = traineeSocket(room.server);
    unseated->send(enterInput(1, 10, 11, "60"));
    EXPECT_EQ(unseated->waitClosed(), "join a class first");
}

TEST(Hostile, GuessingCodesAndSecretsIsSlowedAndLogged)
{
    RunningClass room;
    auto guesser = traineeSocket(room.server);
    int refused = 0;
    for (int i = 0; i < 10; ++i) {
        // The last character comes from the ten-letter string, so the codes run from ZZZZZ2 to
        // ZZZZZB, and the loop's bound must not exceed that string's length.
        guesser->send(json{{"type", "join"}, {"code", "ZZZZZ" + std::string(1, "23456789AB"[i])}, {"name", "G"}});
        // The comparison adds 1 for each expected answer. These tries get an error message and
        // leave the socket open, so one connection can make all ten.
        refused += guesser->waitFor("error")["reason"] == "no class has that code";
    }
    EXPECT_EQ(refused, 10);
    // The eleventh try, even with the right code, is refused.
    guesser->send(json{{"type", "join"}, {"code", room.opened.code}, {"name", "Guesser"}});
    EXPECT_EQ(guesser->waitClosed(), "too many wrong codes; wait a minute");
    // A new connection with the right seat and secret is still refused, so the count is not kept
    // per connection, and wrong codes weigh against resuming as well.
    auto again = traineeSocket(room.server);
    again->send(json{{"type", "resume"}, {"seat", room.grace.seat}, {"secret", room.grace.secret}});
    EXPECT_EQ(again->waitClosed(), "too many wrong secrets; wait a minute");
    EXPECT_TRUE(room.server.logHas("join: no class has the code ZZZZZ2 (from 127.0.0.1)"));
    EXPECT_TRUE(room.server.logHas("too many wrong codes"));
    // Alan comes from the same address as the guesser, yet his seated connection goes on working:
    // the limit holds back joining and resuming, not inputs.
    EXPECT_TRUE(room.alanStillWorks(1));
}

TEST(Hostile, GuessingPasswordsIsSlowedAndLogged)
{
    RunningServer server(freshStore());
    // Called only to set the password; without an instructor of that name the guesses would not be
    // wrong passwords for a real account.
    firstInstructor(server);
    HttpReply reply;
    int wrong = 0;
    for (int i = 0; i < 5; ++i) {
        // logIn starts a new visitor's session for each guess, so a limit that counted per session
        // would never be reached here.
        logIn(server, instructorName, "guess number " + std::to_string(i), &reply);
        wrong += reply.status == 401;
    }
    EXPECT_EQ(wrong, 5);
    logIn(server, instructorName, instructorPassword, &reply);
    // The sixth try has the right password and is refused all the same; otherwise a guesser could
    // go on until one try succeeded.
    EXPECT_EQ(reply.status, 429);
    EXPECT_EQ(reply.json()["error"], "too many wrong passwords; wait a minute");
    // The order matters: cookies[0] may be read only once the list is known not to be empty.
    EXPECT_TRUE(reply.cookies.empty() || reply.cookies[0].find("Max-Age") == std::string::npos);
    EXPECT_TRUE(server.logHas("login: a wrong password for Ada Lovelace from 127.0.0.1"));
}

TEST(Hostile, ABadMessageClosesOnlyItsOwnConnection)
{
    RunningClass room;
    // Each row sends its message on a new trainee's connection and names the reason expected at
    // the close. The two lengths meet different limits: 5000 spaces are read and then refused with
    // a reason, while 204800 are cut off by the WebSocket layer itself.
    const struct {
        const char* what;
        std::function<void(WebSocketClient&)> send;
        const char* reason;  // nullptr: closed for being too long, by the WebSocket's own code
    } cases[] = {
        {"long", [](WebSocketClient& s) { s.send(std::string(5000, ' ')); }, "the message is longer than 4096 bytes"},
        {"longest", [](WebSocketClient& s) { s.send(std::string(200 * 1024, ' ')); }, nullptr},
        {"bad picture",
         [](WebSocketClient& s) {
             // The band is 601 high in a picture 600 high, one row too many, and the other numbers
             // are in range, so the reason must be about "h".
             s.send(std::string("{\"type\":\"picture\",\"width\":800,\"height\":600,\"key\":true,"
                                "\"bands\":[{\"y\":0,\"h\":601,\"png\":\"AAAA\"}]}"));
         },
         "a band: \"h\" is outside 1..600"},
        {"not JSON", [](WebSocketClient& s) { s.send(std::string("{\"type\":")); }, "the message is not JSON"},
        {"binary", [](WebSocketClient& s) { s.sendFrame(2, "\x01\x02"); }, "a binary message; the server reads text"},
        {"nested", [](WebSocketClient& s) { s.send(std::string(300, '[') + std::string(300, ']')); },
         "the message nests too deep"},
        {"wrong field",
         [](WebSocketClient& s) {
             // Only the tag is out of range; clock and time are 50 for tick 1, as enterInput would
             // make them.
             s.send(json{{"type", "input"},
                         {"seq", 1},
                         {"tick", 1},
                         {"clock", 50},
                         {"time", 50},
                         {"kind", "enter"},
                         {"tag", 99},
                         {"text", "1"}});
         },
         "\"tag\" is outside 1..20"},
        {"from the future", [](WebSocketClient& s) { s.send(enterInput(1, 72000, 11, "60")); },
         "an input from the future"},
        {"back in time",
         [](WebSocketClient& s) {
             // The first input has to be accepted, as it sets the tick that the second falls
             // behind: 99 after 100, although seq rises from 1 to 2.
             s.send(enterInput(1, 100, 11, "60"));
             s.send(enterInput(2, 99, 11, "60"));
         },
         "an input goes back in time"},
    };
    // Kept outside the loop, so that Alan's inputs run from seq 1 at tick 10 to seq 9 at tick 90
    // over the nine rows and never go back in time.
    int64_t alanSeq = 0;
    for (const auto& test : cases) {
        // A new trainee for each row, since the one before was closed. That the join succeeds also
        // shows that a bad message does not shut out later connections from the same address.
        Trainee trainee = joinClass(room.server, room.opened.code, std::string("Mallory ") + test.what);
        test.send(*trainee.socket);
        const std::optional<std::string> reason = trainee.socket->waitClosed();
        // Stops the test if there is no reason, because the optional is dereferenced just below.
        ASSERT_TRUE(reason) << test.what;
        if (test.reason != nullptr)
            EXPECT_EQ(*reason, test.reason) << test.what;
        else
            EXPECT_EQ(trainee.socket->closeCode(), 1009) << test.what;
        EXPECT_TRUE(room.alanStillWorks(++alanSeq)) << test.what;
    }
    EXPECT_TRUE(room.server.logHas("closed a trainee's connection from 127.0.0.1: a message longer than the server "
                                   "reads"));
    EXPECT_TRUE(room.server.logHas("closed a trainee's connection from 127.0.0.1: the message is not JSON"));
}

TEST(Hostile, AFloodOfMessagesIsCutOff)
{
    RunningClass room;
    json tags = json::array();
    // Tags 1 to 20 are the whole range the server accepts, so the digest is valid and only the
    // number of messages can be the fault.
    for (int tag = 1; tag <= 20; ++tag)
        tags.push_back(tag);
    const std::string digest =
        json{{"type", "digest"}, {"tick", 1}, {"clock", 50}, {"time", 50}, {"seq", 0}, {"tags", tags}}.dump();
    // The text was dumped once beforehand and no answer is awaited between sends, so the 1200
    // messages arrive as fast as the socket takes them.
    for (int i = 0; i < 1200; ++i)
        room.grace.socket->send(digest);
    EXPECT_EQ(room.grace.socket->waitClosed(), "too many messages");
    EXPECT_TRUE(room.alanStillWorks(1));
}

TEST(Hostile, RequestsNoBrowserSends)
{
    RunningServer server(freshStore());
    const uint16_t port = server.port();
    const std::string bigHeader = "GET / HTTP/1.1\r\nHost: x\r\nX-Filler: " + std::string(9000, 'a') + "\r\n\r\n";
    // Twelve characters cover "HTTP/1.1 " and the three digits of the status, so the check does
    // not depend on the phrase after them. An empty reply gives an empty text and fails the
    // comparison instead of throwing.
    EXPECT_EQ(rawExchange(port, bigHeader).substr(0, 12), "HTTP/1.1 431");
    EXPECT_EQ(rawExchange(port, "NONSENSE\r\n\r\n").substr(0, 12), "HTTP/1.1 400");
    // Content-Length agrees with the 100000 bytes that follow, so the request is well formed and
    // only its size is refused.
    const std::string bigBody =
        "POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'a');
    EXPECT_EQ(rawExchange(port, bigBody).substr(0, 12), "HTTP/1.1 413");
    // After all that the server still serves.
    EXPECT_EQ(httpRequest(port, "GET", "/").status, 200);
}

TEST(Hostile, WhatATraineeWritesIsKeptAsText)
{
    RunningClass room;
    // Markup, a spreadsheet formula, and quotes with a comma and a letter outside ASCII: each
    // would be changed or misread by a different careless step between the socket, the store and
    // the CSV.
    const std::string names[] = {"<img src=x onerror=alert(1)>", "=HYPERLINK(\"http://evil.example\")",
                                 "Zoë \"quoted\", with comma"};
    room.desk->send(json{{"type", "watch"}, {"class", room.opened.id}});
    room.desk->waitFor("class");
    // The returned trainee is dropped at once, which closes its socket; the seat must stay in the
    // class table for the checks below.
    for (const std::string& name : names)
        joinClass(room.server, room.opened.code, name);
    const json table = getWith(room.server, room.instructor, "/api/classes/" + room.opened.id).json();
    std::vector<std::string> stored;
    for (const json& seat : table["seats"])
        stored.push_back(seat["name"]);
    // Names are compared whole, so escaping or trimming on the way into the store would fail here.
    for (const std::string& name : names)
        EXPECT_NE(std::find(stored.begin(), stored.end(), name), stored.end()) << name;
    // A spreadsheet opening the CSV sees text, not a formula.
    const std::string csv = getWith(room.server, room.instructor, "/api/classes/" + room.opened.id + "/csv").body;
    // Three changes are expected: an apostrophe before the equals sign, each inner quote doubled,
    // and quotes around the field. The commas at both ends show that the match is a whole field.
    EXPECT_NE(csv.find(",\"'=HYPERLINK(\"\"http://evil.example\"\")\","), std::string::npos) << csv;
    // This name begins with a letter, so it gets no apostrophe, only the quoting; its own comma
    // stays inside the quotes and does not split the field.
    EXPECT_NE(csv.find(",\"Zoë \"\"quoted\"\", with comma\","), std::string::npos) << csv;
}

}  // namespace
