// The real server on a free port of 127.0.0.1, spoken to over HTTP and
// WebSocket as the pages speak to it: the pages, the first password and the
// log-in, the exercise library, a class from its opening to its end, seats
// that come back, and a server that restarts on its store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "class/crypto.h"
#include "class/store.h"
#include "exercise/exercise.h"
#include "tests/class/fixture.h"

using nlohmann::json;

namespace {

// The documentation's own example, shared by the tests here. They compare it byte for byte with
// what the server sends and hash it, and none of them changes it.
const std::string levelExercise = sourceFile("docs/exercises/level-set-point.txt");

// Whether markup holds an attribute such as onclick=: a handler inline.
bool hasInlineHandler(const std::string& page)
{
    // Takes each " on" in turn and follows the lower-case letters after it. For " onclick=" it
    // passes over "click" and meets "=", so it is a handler. For " once more" it stops at a blank
    // and the search goes on one character further.
    for (size_t at = page.find(" on"); at != std::string::npos; at = page.find(" on", at + 1)) {
        size_t end = at + 3;
        while (end < page.size() && page[end] >= 'a' && page[end] <= 'z')
            ++end;
        // Needs at least one letter after "on", so a plain " on=" is not counted, and checks the
        // end of the page before looking at the character there.
        if (end > at + 3 && end < page.size() && page[end] == '=')
            return true;
    }
    return false;
}

std::string cookieAttributes(const HttpReply& reply)
{
    // Returns what follows the session's value, from the first semicolon on. The value is random,
    // so it is left out to let the attributes be compared as one fixed text. "(none)" tells a
    // reply without a session cookie apart.
    for (const std::string& cookie : reply.cookies) {
        if (cookie.rfind("kelvaro_session=", 0) == 0)
            return cookie.substr(cookie.find(';'));
    }
    return "(none)";
}

// The tile of a seat in the next grid update that has it.
json tileOf(WebSocketClient& instructor, const std::string& seat, std::chrono::milliseconds wait = defaultWait)
{
    // An update need not hold every seat, so several may have to be read before this one turns up.
    // The deadline is looked at between updates.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
        const json update = instructor.waitFor("seats", wait);
        // Null means that no update came within the wait. It is passed on as a JSON null, which
        // the tests check before they read any field.
        if (update.is_null())
            return nullptr;
        for (const json& tile : update["seats"]) {
            if (tile["seat"] == seat)
                return tile;
        }
    }
    return nullptr;
}

// Waits for the tile of a seat to satisfy the condition.
json tileWhen(WebSocketClient& instructor, const std::string& seat, const std::function<bool(const json&)>& condition)
{
    // Every tile read on the way is used up, including those that fail the condition. A test
    // therefore has to wait for states in the order in which they happen.
    const auto deadline = std::chrono::steady_clock::now() + defaultWait;
    while (std::chrono::steady_clock::now() < deadline) {
        const json tile = tileOf(instructor, seat);
        if (tile.is_null())
            return nullptr;
        if (condition(tile))
            return tile;
    }
    return nullptr;
}

TEST(ClassServer, ServesItsPagesWithAPolicyAgainstInlineScript)
{
    // Each test has a server and an empty store of its own, so no password, class or exercise
    // carries over from another test.
    RunningServer server(freshStore());
    const std::string pages[][2] = {
        {"/", "text/html; charset=utf-8"},
        {"/instructor", "text/html; charset=utf-8"},
        {"/static/instructor.js", "text/javascript; charset=utf-8"},
        {"/static/class.css", "text/css; charset=utf-8"},
    };
    for (const auto& [path, type] : pages) {
        const HttpReply reply = httpRequest(server.port(), "GET", path);
        EXPECT_EQ(reply.status, 200) << path;
        EXPECT_EQ(reply.header("Content-Type"), type) << path;
        EXPECT_FALSE(reply.body.empty()) << path;
    }
    // A page, an unknown path, a path that climbs out of its folder and an API call without a
    // session: the headers must be on refusals as well as on pages, since a browser shows those
    // too.
    for (const std::string path : {"/", "/nothing", "/static/../class.db", "/api/exercises"}) {
        const HttpReply reply = httpRequest(server.port(), "GET", path);
        const std::string policy = reply.header("Content-Security-Policy");
        EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << path;
        EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << path;
        EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff") << path;
        EXPECT_EQ(reply.header("X-Frame-Options"), "DENY") << path;
    }
    EXPECT_EQ(httpRequest(server.port(), "GET", "/nothing").status, 404);
    EXPECT_EQ(httpRequest(server.port(), "GET", "/static/../class.db").status, 404);
    // The path exists but not for this method, so the answer is 405 and not 404.
    EXPECT_EQ(httpRequest(server.port(), "DELETE", "/api/classes").status, 405);
    // Every page's script is a file of the server's: no inline script.
    for (const std::string path : {"/", "/instructor"}) {
        // The policy only allows scripts from the server's own files, so an inline script or
        // handler in a page would silently not run in a browser.
        const std::string page = httpRequest(server.port(), "GET", path).body;
        EXPECT_EQ(page.find("<script>"), std::string::npos) << path;
        EXPECT_FALSE(hasInlineHandler(page)) << path;
    }
}

TEST(ClassServer, TheFirstPasswordIsSetOnceWithThePrintedToken)
{
    RunningServer server(freshStore());
    // ASSERT, as the whole test rests on this token. A store without an instructor makes the
    // server give one out.
    ASSERT_EQ(server.token().size(), 43u);
    const Instructor guest = visitor(server);
    EXPECT_EQ(getWith(server, guest, "/api/session").json()["state"], "first-password");

    // Always posts as the same guest, so the attempts differ only in the token and the password.
    const auto attempt = [&](const std::string& token, const std::string& password) {
        return postJson(server, guest, "/api/first-password",
                        {{"token", token}, {"name", instructorName}, {"password", password}});
    };
    // As long as a real token, so it is refused for what it says and not for its length.
    HttpReply reply = attempt(std::string(43, 'x'), instructorPassword);
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.json()["error"], "that is not the token the server printed at its start");
    // The right token with a password of five characters. The refusal must not use the token up,
    // because the next attempt sends it again and has to succeed.
    reply = attempt(server.token(), "short");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.json()["error"], "a password has at least 10 characters");

    reply = attempt(server.token(), instructorPassword);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json()["state"], "ready");
    EXPECT_EQ(reply.json()["name"], instructorName);
    // A new session at log-in, for scripts of this origin only, sent back
    // over plain HTTP too (no TLS here), and the visitor's session is gone.
    EXPECT_EQ(cookieAttributes(reply), "; Path=/; HttpOnly; SameSite=Strict; Max-Age=43200");
    // The guest's old cookie counts as a stranger's now. The state is "log-in" and no longer
    // "first-password", since an instructor exists.
    EXPECT_EQ(getWith(server, guest, "/api/session").json()["state"], "log-in");

    // The token worked once.
    const Instructor other = visitor(server);
    // The token is the right one and the password is long enough, so 409 can only come from the
    // first password being set already.
    reply = postJson(server, other, "/api/first-password",
                     {{"token", server.token()}, {"name", "Mallory"}, {"password", "another long password"}});
    EXPECT_EQ(reply.status, 409);

    HttpReply loginReply;
    const Instructor again = logIn(server, instructorName, instructorPassword, &loginReply);
    EXPECT_EQ(loginReply.status, 200) << loginReply.body;
    EXPECT_EQ(getWith(server, again, "/api/session").json()["state"], "ready");
    logIn(server, instructorName, "not the password", &loginReply);
    EXPECT_EQ(loginReply.status, 401);
    EXPECT_EQ(loginReply.json()["error"], "the name or the password is not right");
    // A name nobody has gets the same status as a wrong password, so the answer does not tell
    // which names exist.
    logIn(server, "Nobody", instructorPassword, &loginReply);
    EXPECT_EQ(loginReply.status, 401);

    // Log-out ends the session for good.
    EXPECT_EQ(postJson(server, again, "/api/logout", json::object()).status, 200);
    // The test still sends the old cookie, so the 401 shows that the server itself dropped the
    // session and did not only clear the browser's copy.
    EXPECT_EQ(getWith(server, again, "/api/exercises").status, 401);
}

TEST(ClassServer, AnExerciseIsCheckedByTheStationsOwnParser)
{
    RunningServer server(freshStore());
    const Instructor instructor = firstInstructor(server);
    const std::string broken = "title Broken\nend 1:00\nat 0:10 set 21 5\nobjective x: within 2 of 50 from 0 to 99\n";
    // A copy of the instructor's headers with the content type added, used for every raw upload in
    // this test. The file is the body itself and its name travels in the query.
    Headers headers = instructor.headers(server);
    headers.emplace_back("Content-Type", "application/octet-stream");
    const HttpReply refused = httpRequest(server.port(), "POST", "/api/exercises?name=broken.txt", headers, broken);
    ASSERT_EQ(refused.status, 422) << refused.body;
    // The same text and file name go through the parser directly, and the server's list of errors
    // must equal its list word for word. No message is written out here, so rewording one in the
    // parser does not break the test.
    Exercise exercise;
    std::vector<std::string> errors;
    ASSERT_FALSE(parseExerciseFile(broken, "broken.txt", &exercise, &errors));
    EXPECT_EQ(refused.json()["errors"], json(errors));

    // The byte e9 is an accented letter in Latin-1, but in UTF-8 it needs more bytes after it, so
    // the file is refused as not being text.
    const HttpReply notText =
        httpRequest(server.port(), "POST", "/api/exercises?name=bytes.txt", headers, "title Caf\xe9\nend 1:00\n");
    EXPECT_EQ(notText.status, 422) << notText.body;

    // An exercise is known by the SHA-256 of its bytes, which the test works out for itself.
    const std::string sha = uploadExercise(server, instructor, levelExercise);
    EXPECT_EQ(sha, sha256Hex(levelExercise));
    // The same bytes under another name are the same exercise: "new" is false, the list still has
    // one entry, and that entry keeps the first file's name.
    const HttpReply again = httpRequest(server.port(), "POST", "/api/exercises?name=copy.txt", headers, levelExercise);
    EXPECT_EQ(again.json()["new"], false);
    const json list = getWith(server, instructor, "/api/exercises").json()["exercises"];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["fileName"], "level-set-point.txt");
    // Reads the title from the file, so the documentation may change its title without breaking
    // this test.
    parseExercise(levelExercise, "x", &exercise, &errors);
    EXPECT_EQ(list[0]["title"], exercise.title);

    const HttpReply tooLong =
        httpRequest(server.port(), "POST", "/api/exercises?name=long.txt", headers, std::string(largestFile + 2, '#'));
    EXPECT_EQ(tooLong.status, 413);
    // Has the form of an exercise's hash, but nothing was uploaded under it, so no class can be
    // opened.
    EXPECT_EQ(postJson(server, instructor, "/api/classes", {{"exercise", std::string(64, '0')}}).status, 404);
}

TEST(ClassServer, AClassFromItsOpeningToItsEnd)
{
    const std::string store = freshStore();
    RunningServer server(store);
    const Instructor instructor = firstInstructor(server);
    // The upload gives the exercise's hash and the class is opened with it, so the exercise has to
    // be in the store first.
    const OpenedClass opened = openClass(server, instructor, uploadExercise(server, instructor, levelExercise));
    ASSERT_EQ(opened.code.size(), 6u);
    auto desk = instructorSocket(server, instructor);
    // The grid's messages, "class" and then "seats", come for the class a desk watches, so this
    // goes out before the trainees join.
    desk->send(json{{"type", "watch"}, {"class", opened.id}});
    const json shown = desk->waitFor("class");
    ASSERT_FALSE(shown.is_null());
    EXPECT_EQ(shown["class"]["state"], "open");
    EXPECT_EQ(shown["class"]["code"], opened.code);

    Trainee grace = joinClass(server, opened.code, "Grace");
    Trainee alan = joinClass(server, opened.code, "Alan");
    EXPECT_EQ(grace.secret.size(), 43u);
    EXPECT_EQ(grace.joined["class"]["state"], "open");
    EXPECT_EQ(grace.joined["exercise"]["text"], levelExercise);
    // Zero, as nothing is stored for a new seat. A page starts numbering its inputs at one more
    // than this.
    EXPECT_EQ(grace.joined["acked"], 0);
    // Waits for the connected state instead of taking the first tile that comes, as the joins and
    // the grid's updates run side by side.
    json tile = tileWhen(*desk, grace.seat, [](const json& t) { return t["connected"] == true; });
    ASSERT_FALSE(tile.is_null());
    EXPECT_EQ(tile["name"], "Grace");

    // A name is a seat's own in its class, whatever its case.
    auto twin = traineeSocket(server);
    // "grace" against "Grace": the letters' case does not make it another name.
    twin->send(json{{"type", "join"}, {"code", opened.code}, {"name", "grace"}});
    EXPECT_EQ(twin->waitFor("error")["reason"], "someone in this class has that name already");

    desk->send(json{{"type", "start"}, {"class", opened.id}});
    EXPECT_FALSE(grace.socket->waitFor("start").is_null());
    EXPECT_FALSE(alan.socket->waitFor("start").is_null());

    // An input is acknowledged once stored, once however often it comes, and
    // one after a gap waits for the gap to be filled.
    grace.socket->send(enterInput(1, 40, 11, "60"));
    EXPECT_EQ(grace.socket->waitFor("ack")["seq"], 1);
    // The same number with another text. It is acknowledged again, so that a page which missed the
    // first answer can go on, but the first text stays: the store is found to hold "60" below.
    grace.socket->send(enterInput(1, 40, 11, "70"));
    EXPECT_EQ(grace.socket->waitFor("ack")["seq"], 1);
    grace.socket->send(enterInput(3, 60, 2, "50"));
    // Input 3 arrives while 2 is missing. Silence for 300 ms stands for not being acknowledged.
    EXPECT_TRUE(grace.socket->waitFor("ack", Wait(300)).is_null());
    grace.socket->send(json{{"type", "input"},
                            {"seq", 2},
                            {"tick", 50},
                            {"clock", 2500},
                            {"time", 2500},
                            {"kind", "mode"},
                            {"loop", 2},
                            {"mode", "manual"}});
    // The answer is 2 and not 3: the input that came too early was not kept, so the page has to
    // send it again, as it does next.
    EXPECT_EQ(grace.socket->waitFor("ack")["seq"], 2);
    grace.socket->send(enterInput(3, 60, 2, "50"));
    EXPECT_EQ(grace.socket->waitFor("ack")["seq"], 3);
    // Opens the store a second time beside the running server, to see what was really written.
    // Five inputs were sent, numbered 1, 1, 3, 2 and 3, and three rows are there.
    const auto inputs = Store::open(store)->inputsOf(grace.seat);
    ASSERT_EQ(inputs.size(), 3u);
    EXPECT_EQ(inputs[0].payload, "{\"tag\":11,\"text\":\"60\"}");
    EXPECT_EQ(inputs[1].kind, "mode");
    EXPECT_EQ(inputs[2].tick, 60);

    // Twenty made-up values, as the digest must have exactly that many. This test looks at the
    // clock that the digest brings to the grid, not at whether the values agree.
    json tags = json::array();
    for (int tag = 1; tag <= 20; ++tag)
        tags.push_back(tag * 0.5);
    grace.socket->send(
        json{{"type", "digest"}, {"tick", 80}, {"clock", 4000}, {"time", 4000}, {"seq", 3}, {"tags", tags}});
    tile = tileWhen(*desk, grace.seat, [](const json& t) { return t["clock"] == 4000; });
    ASSERT_FALSE(tile.is_null());
    // The last action is input 3, an entry of "50" into tag 2, which is written by its name,
    // FRC1.SP.
    EXPECT_EQ(tile["inputs"], 3);
    EXPECT_EQ(tile["lastAction"], "enter FRC1.SP \"50\"");

    // Commands: to every seat, or to the seats named.
    desk->send(json{{"type", "freeze"}, {"class", opened.id}, {"seats", "all"}});
    json command = grace.socket->waitFor("command");
    EXPECT_EQ(command["id"], 1);
    EXPECT_EQ(command["command"], "freeze");
    EXPECT_EQ(alan.socket->waitFor("command")["id"], 1);
    // The inner braces make a JSON list with one seat in it, where the freeze above says "all".
    desk->send(json{{"type", "tell"}, {"class", opened.id}, {"seats", {alan.seat}}, {"text", "Mind the level"}});
    command = alan.socket->waitFor("command");
    EXPECT_EQ(command["command"], "tell");
    EXPECT_EQ(command["text"], "Mind the level");
    // A command not meant for Grace must not reach her. Absence can only be shown by waiting a
    // while, here 300 ms.
    EXPECT_TRUE(grace.socket->waitFor("command", Wait(300)).is_null());
    // The page reports the freeze applied; the grid shows it.
    grace.socket->send(json{{"type", "input"},
                            {"seq", 4},
                            {"tick", 90},
                            {"clock", 4500},
                            {"time", 4500},
                            {"kind", "freeze"},
                            {"command", 1}});
    // The input names command 1, the id the freeze came with. The grid shows the seat frozen on
    // this report, which tells the instructor what the page did and not only what was asked of it.
    tile = tileWhen(*desk, grace.seat, [](const json& t) { return t["frozen"] == true; });
    ASSERT_FALSE(tile.is_null());

    // Unlike the commands before it, an end has no list of seats: it closes the class for all of
    // them.
    desk->send(json{{"type", "end"}, {"class", opened.id}});
    EXPECT_FALSE(grace.socket->waitFor("end").is_null());
    // Ended, its code takes no one.
    auto late = traineeSocket(server);
    late->send(json{{"type", "join"}, {"code", opened.code}, {"name", "Late"}});
    EXPECT_EQ(late->waitFor("error")["reason"], "no class has that code");

    const json table = getWith(server, instructor, "/api/classes/" + opened.id).json();
    EXPECT_EQ(table["class"]["state"], "ended");
    ASSERT_EQ(table["seats"].size(), 2u);
    // Seats that joined in one millisecond come in either order.
    const json& graceRow = table["seats"][0]["name"] == "Grace" ? table["seats"][0] : table["seats"][1];
    EXPECT_EQ(graceRow["name"], "Grace");
    // Three inputs of her own and the report of the freeze, which is numbered and stored like any
    // other input.
    EXPECT_EQ(graceRow["inputs"], 4);
    const HttpReply csv = getWith(server, instructor, "/api/classes/" + opened.id + "/csv");
    EXPECT_EQ(csv.header("Content-Type"), "text/csv; charset=utf-8");
    EXPECT_EQ(csv.header("Content-Disposition"), "attachment; filename=\"class-" + opened.code + ".csv\"");
    // Compares the header up to the column "on course: met" and leaves the rest open, as those
    // columns go with the exercise.
    EXPECT_EQ(csv.body.substr(0, csv.body.find(",on course: met,")),
              "class,code,exercise,trainee,joined,inputs,last input (s),last action,run ended,score,objectives met,"
              "objectives,digests disagreeing");
    EXPECT_NE(csv.body.find(",Grace,"), std::string::npos) << csv.body;
    // Four inputs, the last at 4500 ms, written as 4.5 seconds, and the freeze as the last action.
    EXPECT_NE(csv.body.find(",4,4.5,frozen,"), std::string::npos) << csv.body;

    const auto events = Store::open(store)->eventsOf(opened.id);
    std::vector<std::string> kinds;
    for (const EventRecord& event : events)
        kinds.push_back(event.kind);
    // Looks for each kind anywhere in the list, so neither the order nor further events matter.
    for (const std::string kind : {"opened", "joined", "started", "freeze", "tell", "ended"})
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), kind), kinds.end()) << kind;
}

TEST(ClassServer, ASeatComesBackAndASecondPageTakesItOver)
{
    RunningServer server(freshStore());
    const Instructor instructor = firstInstructor(server);
    const OpenedClass opened = openClass(server, instructor, uploadExercise(server, instructor, levelExercise));
    auto desk = instructorSocket(server, instructor);
    desk->send(json{{"type", "watch"}, {"class", opened.id}});
    Trainee grace = joinClass(server, opened.code, "Grace");
    desk->send(json{{"type", "start"}, {"class", opened.id}});
    grace.socket->waitFor("start");
    grace.socket->send(enterInput(1, 10, 11, "60"));
    EXPECT_EQ(grace.socket->waitFor("ack")["seq"], 1);

    // Dropping the client closes its connection, as a closed page would. The seat and its secret
    // stay in the other fields for coming back.
    grace.socket.reset();
    // The wait matters: only once the grid shows the seat as gone is the message further down sent
    // to a seat that is offline.
    ASSERT_FALSE(tileWhen(*desk, grace.seat, [](const json& t) { return t["connected"] == false; }).is_null());
    // A trigger names one of the exercise's events, and this one has none.
    desk->send(json{{"type", "trigger"}, {"class", opened.id}, {"seats", "all"}, {"name", "trip"}});
    EXPECT_EQ(desk->waitFor("error")["reason"], "the exercise has no event named \"trip\": it has none");
    // Offline, the seat misses a command; it comes when the seat does.
    desk->send(json{{"type", "tell"}, {"class", opened.id}, {"seats", "all"}, {"text", "Are you there?"}});
    Trainee back = resumeSeat(server, grace.seat, grace.secret);
    ASSERT_FALSE(back.joined.is_null());
    // Tells the page that input 1 is stored, so it goes on with 2 and has nothing to send again.
    EXPECT_EQ(back.joined["acked"], 1);
    EXPECT_EQ(back.joined["class"]["state"], "running");
    // The secret is handed out once, when the seat is joined. A page that resumes has just shown
    // that it knows it.
    EXPECT_FALSE(back.joined.contains("secret"));
    const json missed = back.socket->waitFor("command");
    EXPECT_EQ(missed["command"], "tell");
    EXPECT_EQ(missed["text"], "Are you there?");
    back.socket->send(enterInput(2, 20, 11, "65"));
    EXPECT_EQ(back.socket->waitFor("ack")["seq"], 2);

    // A second page of the seat takes it over; the first is told why.
    Trainee second = resumeSeat(server, grace.seat, grace.secret);
    ASSERT_FALSE(second.joined.is_null());
    // The older page is closed with a reason a person can read. The numbering goes on across
    // pages, so the new one sends input 3.
    EXPECT_EQ(back.socket->waitClosed(), "this seat was opened in another page");
    second.socket->send(enterInput(3, 30, 11, "70"));
    EXPECT_EQ(second.socket->waitFor("ack")["seq"], 3);

    // A page that says it applied a command the instructor never gave it
    // is flagged; its run does not carry the command out.
    second.socket->send(json{{"type", "input"},
                             {"seq", 4},
                             {"tick", 40},
                             {"clock", 2000},
                             {"time", 2000},
                             {"kind", "freeze"},
                             {"command", 1}});
    // No freeze was given in this test. The report is taken in, but the seat is marked as
    // disagreeing, and "frozen" stays false because the server did not carry it out.
    const json flagged = tileWhen(*desk, grace.seat, [](const json& t) { return t["digestAgrees"] == false; });
    ASSERT_FALSE(flagged.is_null());
    EXPECT_EQ(flagged["disagreement"],
              "freeze at 2000 ms: the page applied command 1, which the instructor did not give it");
    EXPECT_EQ(flagged["frozen"], false);
}

TEST(ClassServer, TheInstructorTriggersOneOfTheExercisesEventsByItsName)
{
    // A name longer than a button shows, which a trigger still carries and
    // the page reports by its command alone.
    const std::string name = "Open the outflow valve wide " + std::string(100, 'x');
    RunningServer server(freshStore());
    const Instructor instructor = firstInstructor(server);
    // The event has a name and no time of its own, so it waits for a trigger. Its one step holds a
    // value from the moment it is triggered.
    const std::string exercise = "title Events\nevent " + name + "\n+0 hold LRC2.MV 90\ndone\nend 60\n";
    const OpenedClass opened = openClass(server, instructor, uploadExercise(server, instructor, exercise));
    auto desk = instructorSocket(server, instructor);
    desk->send(json{{"type", "watch"}, {"class", opened.id}});
    // The class message lists the names of the exercise's events in full, so the desk can offer
    // them and send one back unchanged.
    EXPECT_EQ(desk->waitFor("class")["class"]["events"], json::array({name}));
    Trainee grace = joinClass(server, opened.code, "Grace");
    desk->send(json{{"type", "start"}, {"class", opened.id}});
    grace.socket->waitFor("start");
    desk->send(json{{"type", "trigger"}, {"class", opened.id}, {"seats", "all"}, {"name", name}});
    const json command = grace.socket->waitFor("command");
    EXPECT_EQ(command["command"], "trigger");
    EXPECT_EQ(command["name"], name);
    // Reports the trigger by the id that came with the command and leaves the name out. The
    // message parser takes either one, and refuses a trigger that has neither.
    grace.socket->send(json{{"type", "input"},
                            {"seq", 1},
                            {"tick", 20},
                            {"clock", 1000},
                            {"time", 1000},
                            {"kind", "trigger"},
                            {"command", command["id"]}});
    EXPECT_EQ(grace.socket->waitFor("ack")["seq"], 1);
}

TEST(ClassServer, ARestartedServerCarriesOnFromItsStore)
{
    const std::string store = freshStore();
    // Declared outside the block so that the session, the class and the seat's secret outlive the
    // first server and can be tried on the second.
    Instructor instructor;
    OpenedClass opened;
    Trainee grace;
    {
        RunningServer server(store);
        instructor = firstInstructor(server);
        opened = openClass(server, instructor, uploadExercise(server, instructor, levelExercise));
        grace = joinClass(server, opened.code, "Grace");
        auto desk = instructorSocket(server, instructor);
        desk->send(json{{"type", "start"}, {"class", opened.id}});
        grace.socket->waitFor("start");
        // Enters 61, 62 and 63 at ticks 10, 20 and 30. Each acknowledgement is waited for, so all
        // three are stored before the server stops.
        for (int seq = 1; seq <= 3; ++seq) {
            grace.socket->send(enterInput(seq, seq * 10, 11, std::to_string(60 + seq)));
            EXPECT_EQ(grace.socket->waitFor("ack")["seq"], seq);
        }
        desk->send(json{{"type", "tell"}, {"class", opened.id}, {"seats", "all"}, {"text", "Hold it there"}});
        EXPECT_FALSE(grace.socket->waitFor("command").is_null());
        // Stopped inside the block, so the first server is done with the store before the second
        // one opens it.
        EXPECT_TRUE(server.stop().empty());
    }
    RunningServer again(store);
    // The store already has an instructor, so there is no first password to set and no token is
    // given out.
    EXPECT_TRUE(again.token().empty());
    // The instructor's session and the class are as they were.
    EXPECT_EQ(getWith(again, instructor, "/api/session").json()["state"], "ready");
    auto desk = instructorSocket(again, instructor);
    desk->send(json{{"type", "watch"}, {"class", opened.id}});
    const json shown = desk->waitFor("class");
    ASSERT_FALSE(shown.is_null());
    EXPECT_EQ(shown["class"]["state"], "running");
    ASSERT_EQ(shown["class"]["seats"].size(), 1u);
    EXPECT_EQ(shown["class"]["seats"][0]["inputs"], 3);
    // The third entry was 60 + 3, at tick 30. At 50 ms a tick that is the 1500 ms which the clock
    // below must show.
    EXPECT_EQ(shown["class"]["seats"][0]["lastAction"], "enter LRC2.SP \"63\"");
    // Its run goes on from the stored inputs, replayed to the last of them.
    EXPECT_EQ(shown["class"]["seats"][0]["clock"], 1500);
    // No digest was sent in this test, so the seat neither agrees nor disagrees. Null keeps that
    // apart from false, which marks a seat that differs.
    EXPECT_EQ(shown["class"]["seats"][0]["digestAgrees"], nullptr);
    EXPECT_EQ(shown["class"]["seats"][0]["run"]["finished"], false);

    Trainee back = resumeSeat(again, grace.seat, grace.secret);
    ASSERT_FALSE(back.joined.is_null());
    EXPECT_EQ(back.joined["acked"], 3);
    // The tell not yet reported applied comes again; once it is, it does not.
    EXPECT_EQ(back.socket->waitFor("command")["text"], "Hold it there");
    // The page reports the tell as its input 4, naming command 1. This report is what settles the
    // command: being delivered before the restart was not enough.
    back.socket->send(json{{"type", "input"},
                           {"seq", 4},
                           {"tick", 40},
                           {"clock", 2000},
                           {"time", 2000},
                           {"kind", "tell"},
                           {"command", 1}});
    EXPECT_EQ(back.socket->waitFor("ack")["seq"], 4);
    // An input sent again after the restart is stored once.
    back.socket->send(enterInput(3, 30, 11, "63"));
    // The answer to a repeated input 3 is 4: an acknowledgement names the last input stored, not
    // the one that just arrived.
    EXPECT_EQ(back.socket->waitFor("ack")["seq"], 4);
    EXPECT_EQ(Store::open(store)->inputsOf(grace.seat).size(), 4u);
    Trainee later = resumeSeat(again, grace.seat, grace.secret);
    // The same seat resumes once more and now gets nothing, because its report of the tell is in
    // the store.
    EXPECT_TRUE(later.socket->waitFor("command", Wait(300)).is_null());
    // The class is running and the server is new, yet its code still takes trainees: only the end
    // of a class closes it to them.
    auto joining = traineeSocket(again);
    joining->send(json{{"type", "join"}, {"code", opened.code}, {"name", "Alan"}});
    EXPECT_FALSE(joining->waitFor("joined").is_null());
}

TEST(ClassServer, OverTlsWithACertificateTheTestMakes)
{
    // The process id in the name keeps two test runs on one machine from writing over each other's
    // certificate.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kelvaro-tls-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string cert = (folder / "cert.pem").string();
    const std::string key = (folder / "key.pem").string();
    // Makes a self-signed certificate for one day. "-nodes" leaves the key without a passphrase,
    // which the server could not be asked for, and the output is thrown away to keep the test's
    // log short.
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " + key +
                                " -out " + cert + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "openssl could not make a certificate";
    ServerConfig config;
    config.tlsCert = cert;
    config.tlsKey = key;
    RunningServer server(freshStore(), config);
    // The last argument turns on TLS. The empty headers and body are there only to reach it.
    const HttpReply page = httpRequest(server.port(), "GET", "/", {}, "", true);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    const HttpReply session = httpRequest(server.port(), "GET", "/api/session", {}, "", true);
    // Over TLS the cookie is marked Secure, so browsers send it back over https only. A visitor's
    // session has no Max-Age, where the one after a log-in lasts 43200 seconds, or twelve hours.
    EXPECT_EQ(cookieAttributes(session), "; Path=/; HttpOnly; SameSite=Strict; Secure");
    // The pages' origin is https: a socket from an http page is refused.
    WebSocketClient plainOrigin(server.port(), "/ws/trainee", {{"Origin", server.origin()}}, true);
    EXPECT_EQ(plainOrigin.status(), 403);
    // The same address and path with an https origin. Status 101 is the protocol's switch to
    // WebSocket, so only the origin made the difference.
    WebSocketClient socket(server.port(), "/ws/trainee",
                           {{"Origin", "https://127.0.0.1:" + std::to_string(server.port())}}, true);
    EXPECT_EQ(socket.status(), 101);
    // "ABCDEF" has the form of a join code but belongs to no class, so the answer comes from
    // looking it up and not from the message's shape.
    socket.send(json{{"type", "join"}, {"code", "ABCDEF"}, {"name", "Grace"}});
    EXPECT_EQ(socket.waitFor("error")["reason"], "no class has that code");
    // Plain HTTP on the TLS port gets nothing.
    EXPECT_EQ(httpRequest(server.port(), "GET", "/").status, 0);

    // The two files are swapped. Both exist and can be read, so it is their content that must keep
    // the server from starting.
    ServerConfig wrong;
    wrong.tlsCert = key;
    wrong.tlsKey = cert;
    EXPECT_THROW(RunningServer(freshStore(), wrong), StartError);
    std::filesystem::remove_all(folder);
}

}  // namespace

namespace {

// Three seconds, one objective: short enough for a run to end in a test.
const char shortExercise[] = "title Short\nobjective level: LRC2.PV within 50 of 60 from 0 to 3\nend 3\n";

// The input with which a page reports the instructor's end of its run.
json endInput(int64_t seq, int64_t tick)
{
    // One tick is 50 ms, so the end at tick 30 is reported at 1500 ms. The clock and the time are
    // equal here, as in a page that was never paused.
    return {{"type", "input"},    {"seq", seq},        {"tick", tick},
            {"clock", tick * 50}, {"time", tick * 50}, {"kind", "end"}};
}

// Waits for the store to hold the run of a seat.
json runOf(RunningServer& server, const Instructor& instructor, const std::string& classId, const std::string& seat)
{
    // A run is stored some time after its end is reported, so the table is asked again every 100
    // ms, for up to 15 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        const json table = getWith(server, instructor, "/api/classes/" + classId).json();
        // The seat is in the table from its joining on, but its run is null until one is stored,
        // so finding the row is not enough.
        for (const json& row : table["seats"]) {
            if (row["seat"] == seat && !row["run"].is_null())
                return row["run"];
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return nullptr;
}

}  // namespace

TEST(ClassServer, TwoServersOnOneStoreEachRunTheirOwnClassesAndSeeTheOthers)
{
    const std::string store = freshStore();
    // The two servers share a store and differ by name. A server finds its own classes again by
    // that name, as the restart at the end of this test shows.
    ServerConfig first;
    first.name = "room 1";
    ServerConfig second;
    second.name = "room 2";
    // Held by pointer so that this server can be stopped and destroyed in the middle of the test,
    // while the other one goes on.
    auto one = std::make_unique<RunningServer>(store, first);
    RunningServer two(store, second);
    const Instructor ada = firstInstructor(*one);
    // The account made on the first server works on the second because it is in the store. A
    // session is opened on each.
    const Instructor adaThere = logIn(two, instructorName, instructorPassword);
    const std::string sha = uploadExercise(*one, ada, shortExercise, "short.txt");
    const OpenedClass here = openClass(*one, ada, sha);
    // The exercise was uploaded to the first server only. The second opens a class with it by its
    // hash.
    const OpenedClass there = openClass(two, adaThere, sha);

    // Each lists both, and knows which is its own.
    const json listed = getWith(*one, ada, "/api/classes").json();
    ASSERT_EQ(listed["classes"].size(), 2u);
    // "here" must be true for the asked server's own class and false for the other one, which one
    // comparison with the id checks for both.
    for (const json& entry : listed["classes"])
        EXPECT_EQ(entry["here"], entry["id"] == here.id) << entry.dump();
    // A class is its server's to run: the other neither shows its grid nor
    // seats its trainees, but says where it is.
    auto desk = instructorSocket(*one, ada);
    desk->send(json{{"type", "watch"}, {"class", there.id}});
    EXPECT_EQ(desk->waitFor("error")["reason"], "that class is not one this server runs");
    auto lost = traineeSocket(*one);
    lost->send(json{{"type", "join"}, {"code", there.code}, {"name", "Grace"}});
    const std::string reason = lost->waitFor("error")["reason"];
    EXPECT_EQ(reason, "that class is run by the server room 2, at " + two.origin() + "/");

    // Grace has a run in each, one on each server.
    Trainee graceHere = joinClass(*one, here.code, "Grace");
    // The same person with another case of the name, in another class. Names are kept apart only
    // within a class, so this is not refused, and the history below must bring the two together.
    Trainee graceThere = joinClass(two, there.code, "grace");
    auto deskThere = instructorSocket(two, adaThere);
    desk->send(json{{"type", "start"}, {"class", here.id}});
    deskThere->send(json{{"type", "start"}, {"class", there.id}});
    ASSERT_FALSE(graceHere.socket->waitFor("start").is_null());
    ASSERT_FALSE(graceThere.socket->waitFor("start").is_null());
    graceHere.socket->send(enterInput(1, 20, 11, "60"));
    EXPECT_EQ(graceHere.socket->waitFor("ack")["seq"], 1);
    desk->send(json{{"type", "end"}, {"class", here.id}});
    deskThere->send(json{{"type", "end"}, {"class", there.id}});
    graceHere.socket->waitFor("end");
    graceThere.socket->waitFor("end");
    // The end is an input like any other and takes the next number: 2 here, after the one entry,
    // and 1 on the other server, where nothing was entered.
    graceHere.socket->send(endInput(2, 30));
    graceThere.socket->send(endInput(1, 10));
    const json runHere = runOf(*one, ada, here.id, graceHere.seat);
    ASSERT_FALSE(runHere.is_null());
    // "closed" means that the page itself reported the end of its run. Its clock is that of tick
    // 30, so 1500 ms.
    EXPECT_EQ(runHere["how"], "closed");
    EXPECT_EQ(runHere["endClock"], 1500);
    ASSERT_FALSE(runOf(two, adaThere, there.id, graceThere.seat).is_null());

    // The history is the trainee's across classes and servers, whatever
    // the case of the name.
    const json history = getWith(*one, ada, "/api/history?name=GRACE").json();
    ASSERT_EQ(history["runs"].size(), 2u) << history.dump();
    // A set, because the order of the runs is not what is checked here, only that both servers are
    // among them.
    std::set<std::string> servers;
    for (const json& run : history["runs"])
        servers.insert(run["server"].get<std::string>());
    EXPECT_EQ(servers, (std::set<std::string>{"room 1", "room 2"}));
    // The second server hands out the debrief of a run made on the first, as it is read from the
    // shared store.
    const std::string debrief = getWith(two, adaThere, "/api/runs/" + graceHere.seat + "/debrief.json").body;
    EXPECT_EQ(json::parse(debrief)["title"], "Short");
    const HttpReply page = getWith(two, adaThere, "/api/runs/" + graceHere.seat + "/debrief.html");
    EXPECT_EQ(page.status, 200) << page.body;
    // The debrief is a whole page of its own, and "sandbox" in its policy makes the browser keep
    // it apart from the server's other pages.
    EXPECT_NE(page.header("Content-Security-Policy").find("sandbox"), std::string::npos);
    const HttpReply csv = getWith(*one, ada, "/api/history.csv?name=Grace");
    EXPECT_EQ(csv.body.substr(0, csv.body.find("\r\n")),
              "trainee,exercise,class,code,server,started,run ended,score,objectives met,objectives,digests "
              "disagreeing");

    // Room 1 falls over and comes back on its classes alone: room 2's open
    // class stays room 2's.
    const OpenedClass open = openClass(two, adaThere, sha);
    // Stopped and destroyed before its successor starts, so two servers named "room 1" are never
    // up together.
    one->stop();
    one.reset();
    RunningServer again(store, first);
    auto deskAgain = instructorSocket(again, ada);
    // Sent with the session from before the restart. The new server may look at the shared store,
    // but it must not take up a class that another name is running.
    deskAgain->send(json{{"type", "watch"}, {"class", open.id}});
    EXPECT_EQ(deskAgain->waitFor("error")["reason"], "that class is not one this server runs");
}

TEST(ClassServer, TheServerEndsTheRunOfAPageThatWentAwayAndMakesItAgainWhenThePageComesBack)
{
    RunningServer server(freshStore());
    const Instructor instructor = firstInstructor(server);
    const OpenedClass opened =
        openClass(server, instructor, uploadExercise(server, instructor, shortExercise, "short.txt"));
    // This desk only starts and ends the class. It does not watch it, as neither message needs
    // that.
    auto desk = instructorSocket(server, instructor);
    Trainee grace = joinClass(server, opened.code, "Grace");
    desk->send(json{{"type", "start"}, {"class", opened.id}});
    grace.socket->waitFor("start");
    grace.socket->send(enterInput(1, 10, 11, "60"));
    // Waited for before the page goes away, so the entry is stored and will be part of the run
    // that the server makes.
    EXPECT_EQ(grace.socket->waitFor("ack")["seq"], 1);
    // Gone before the end: the class ends without the page, whose station
    // the server runs on to the exercise's end.
    grace.socket.reset();
    desk->send(json{{"type", "end"}, {"class", opened.id}});
    // May take a while: the server first has to finish the station's run without the page.
    json run = runOf(server, instructor, opened.id, grace.seat);
    ASSERT_FALSE(run.is_null());
    // "server" marks a run that the server brought to its end itself, where "closed" stands for
    // one that the page ended.
    EXPECT_EQ(run["how"], "server");
    EXPECT_EQ(run["ticks"], 60) << "three seconds at 20 ticks a second";
    // Kept to show later that the second run replaced this one and was not put beside it.
    const std::string first = getWith(server, instructor, "/api/runs/" + grace.seat + "/debrief.json").body;

    // The page was only offline: it comes back with an input the server
    // had not seen, and its own end. The run is made again, and replaces
    // the first.
    Trainee back = resumeSeat(server, grace.seat, grace.secret);
    back.socket->send(enterInput(2, 30, 11, "40"));
    // The class is over, but the seat may still hand in what it did while offline, so input 2 is
    // stored and acknowledged.
    EXPECT_EQ(back.socket->waitFor("ack")["seq"], 2);
    // Tick 40 is 2000 ms, before the exercise's own end at 3000 ms, so the new run can be told
    // from the first by its clock as well.
    back.socket->send(endInput(3, 40));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // A run is there from the start, so asking for it returns the old one at once. Only the change
    // of "how" shows that the new one has taken its place, for which five seconds are allowed.
    while (std::chrono::steady_clock::now() < deadline && run["how"] == "server") {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        run = runOf(server, instructor, opened.id, grace.seat);
    }
    EXPECT_EQ(run["how"], "closed");
    EXPECT_EQ(run["endClock"], 2000);
    const std::string again = getWith(server, instructor, "/api/runs/" + grace.seat + "/debrief.json").body;
    EXPECT_NE(again, first);
    // The late entry must be in the new debrief. The text searched is raw JSON, so the quotes
    // around 40 appear with a backslash before them.
    EXPECT_NE(again.find("enter LRC2.SP \\\"40\\\": accepted"), std::string::npos) << again;
}
