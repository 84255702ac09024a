// The instructor's HTTP side: the pages, the session and its log-in, the
// exercise library, opening a class and the class table.
#include <algorithm>
#include <ctime>
#include <map>

#include "class/crypto.h"
#include "class/hub.h"
#include "class/web.h"
#include "exercise/debrief.h"
#include "exercise/exercise.h"
#include "exercise/text.h"

using nlohmann::json;

namespace {

constexpr char cookieName[] = "kelvaro_session";

std::string dumped(const json& value)
{
    // The replace handler puts U+FFFD where a string holds invalid UTF-8. The default handler
    // would throw instead, so stored or received text with a broken byte still gives an answer.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Sets the status and the body only. The content type stays as HttpResponse starts it, which is
// why the handlers that answer with CSV or HTML set their own.
HttpResponse jsonResponse(int status, const json& body)
{
    HttpResponse response;
    response.status = status;
    response.body = dumped(body);
    return response;
}

// The shape of every refusal in this file but the exercise upload's list of errors: an object with
// the one key "error", whose text is meant to be read by a person.
HttpResponse errorResponse(int status, const std::string& why)
{
    return jsonResponse(status, {{"error", why}});
}

// Looks the name up among the web files first and the station's files second, so a web file hides
// a station file of the same name. The name is only a key for these two lookups, and one that
// neither knows gets a 404. The trainee page alone is given the station's page policy in place of
// the default.
HttpResponse fileResponse(const std::string& name)
{
    const WebFile* file = findWebFile(name);
    if (file == nullptr)
        file = findStationFile(name);
    if (file == nullptr)
        return errorResponse(404, "no such page");
    HttpResponse response;
    response.contentType = file->contentType;
    response.body.assign(reinterpret_cast<const char*>(file->data), file->size);
    if (name == "trainee.html")
        response.policy = stationPagePolicy;
    return response;
}

// A whole number from the query, or the fallback when absent or no number.
int64_t queryNumber(const std::string& target, const std::string& name, int64_t fallback)
{
    const std::string text = queryParameter(target, name);
    // Only plain digits are accepted, so a sign, a space or a fraction gives the fallback.
    // Eighteen digits is the most that surely fits: the largest int64_t has nineteen, so
    // std::stoll below cannot overflow or throw.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return fallback;
    return std::stoll(text);
}

json runJson(const RunRecord& run)
{
    // One run as the class table and the history send it. A run without a score carries null
    // rather than 0, and csvNumber later turns that null into an empty cell. classCsv reads "how",
    // "score", "met", "objectives" and "digestsDisagreeing" by these names, so a key renamed here
    // must be renamed there too.
    return {{"seat", run.seat},
            {"class", run.classId},
            {"code", run.code},
            {"title", run.title},
            {"exercise", run.exercise},
            {"trainee", run.trainee},
            {"started", run.started},
            {"ended", run.ended},
            {"how", run.howEnded},
            {"endClock", run.endClock},
            {"ticks", run.ticks},
            {"digestsDisagreeing", run.digestsDisagreeing},
            {"met", run.objectivesMet},
            {"objectives", run.objectives},
            {"score", run.score ? json(*run.score) : json(nullptr)},
            {"server", run.server}};
}

// The objectives of a stored debrief.json, or an empty list.
json debriefObjectives(const std::optional<std::string>& debrief)
{
    if (!debrief)
        return json::array();
    // With exceptions turned off, text that does not parse comes back as a discarded value. That
    // is not an object, so it falls into the empty list below like any other wrong shape.
    const json parsed = json::parse(*debrief, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("objectives") || !parsed["objectives"].is_array())
        return json::array();
    return parsed["objectives"];
}

std::string csvNumber(const json& value)
{
    // Integers are tested first because is_number is true for them as well; they would otherwise
    // pass through double and lose digits above 2^53. Null, text and anything else that is neither
    // number nor boolean give an empty cell.
    if (value.is_number_integer())
        return std::to_string(value.get<int64_t>());
    if (value.is_number())
        return shortestNumber(value.get<double>());
    if (value.is_boolean())
        return value.get<bool>() ? "yes" : "no";
    return "";
}

// A request's JSON body, read field by field as JsonFields reads them: a
// handler reads its fields, and on the first failure answers refusal().
class JsonBody {
public:
    explicit JsonBody(const HttpRequest& request)
    {
        // A prefix test, so "application/json; charset=utf-8" passes too. A failure here or in the
        // parse is recorded through fields.fail rather than thrown: the handler finds it at its
        // first read of a field and answers refusal().
        if (request.contentType.rfind("application/json", 0) != 0) {
            status_ = 415;
            fields.fail("the body is JSON");
        } else if (!parseJsonObject(request.body, largestRequestBody, &object_, &reason_)) {
            fields.fail(reason_);
        }
    }

    // Meant to be called only after a read from fields or its done() has failed, since reason_ is
    // empty until then. The status is 415 for a body of another type and 400 for every other
    // failure.
    HttpResponse refusal() const { return errorResponse(status_, reason_); }

private:
    json object_ = json::object();
    std::string reason_;
    int status_ = 400;

public:
    // Declared after object_ and reason_ because members are built in the order of their
    // declaration and this one is built from both. Moving it above them would hand it members that
    // do not exist yet.
    JsonFields fields{object_, &reason_};
};

// Milliseconds since 1970 to UTC text in whole seconds, the rest cut off: 1500 gives
// 1970-01-01T00:00:01Z. A four-digit year takes 20 characters and the closing zero, well within
// the buffer.
std::string isoTime(int64_t millis)
{
    const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// One CSV field: quoted when it must be, and a text that a spreadsheet
// would take for a formula (=, +, -, @ first) made plain text by a leading
// apostrophe.
std::string csvField(const std::string& text)
{
    std::string field = text;
    if (!field.empty() && (field[0] == '=' || field[0] == '+' || field[0] == '-' || field[0] == '@' ||
                           field[0] == '\t' || field[0] == '\r'))
        field = "'" + field;
    // Quotes are needed only for a comma, a quote or a line break. The test runs on the text with
    // its apostrophe already added, so =A1,B1 becomes "'=A1,B1", with the apostrophe inside the
    // quotes.
    if (field.find_first_of(",\"\r\n") == std::string::npos)
        return field;
    std::string quotedField = "\"";
    for (const char c : field) {
        // A quote inside a quoted field is written twice, so a"b comes out as "a""b".
        if (c == '"')
            quotedField += '"';
        quotedField += c;
    }
    return quotedField + "\"";
}

std::string secondsText(int64_t millis)
{
    // Seconds with one decimal, cut and not rounded: 12399 gives 12 and 399 / 100 = 3, so 12.3.
    return std::to_string(millis / 1000) + "." + std::to_string(millis % 1000 / 100);
}

bool fileNameAcceptable(const std::string& name)
{
    // The length is counted in bytes, so a name with accented letters reaches 255 sooner than its
    // characters suggest.
    if (name.empty() || name.size() > 255 || name == "." || name == ".." || !validUtf8(name))
        return false;
    for (const char c : name) {
        // The cast matters where char is signed: the bytes of a UTF-8 letter would be negative
        // there, count as less than 0x20 and have the name refused. Both kinds of slash are
        // refused, so an accepted name is a single path component on any system.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '/' || c == '\\')
            return false;
    }
    return true;
}

}  // namespace

bool Hub::sameOrigin(const HttpRequest& request) const
{
    // Browsers send Origin with every POST; a request without one comes from
    // no page, and the CSRF token still has to be right.
    if (request.origin.empty())
        return true;
    // An empty own origin means there is nothing to compare with, and the request is then refused.
    // The lengths must be equal before the loop, which indexes both strings with one counter.
    const std::string own = ownOrigin(request);
    if (own.empty() || request.origin.size() != own.size())
        return false;
    for (size_t i = 0; i < own.size(); ++i) {
        const char c = request.origin[i];
        // Only the letters of the request's Origin are lowered. ownOrigin's text is compared as it
        // stands, so a capital letter in it would match nothing.
        if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != own[i])
            return false;
    }
    return true;
}

// Finds the session that the request's cookie names, or null when there is none or its time is up.
// The pointer leads into sessions_, so it must not be used after that entry is erased, and
// callbacks that run later copy what they need from it. tokenHash is written only on success;
// callers start with an empty string and treat that as no session.
Hub::Session* Hub::sessionOf(const HttpRequest& request, std::string* tokenHash)
{
    const std::string token = cookieValue(request.cookie, cookieName);
    if (token.empty() || token.size() > 64)
        return nullptr;
    // Sessions are kept under the hash of their token, and the token itself exists only in the
    // cookie. Whoever reads the table or the stored records cannot build a cookie from them.
    const std::string hash = secretHash(token);
    const auto found = sessions_.find(hash);
    if (found == sessions_.end())
        return nullptr;
    // An expired session is removed when it is next asked for. The end is fixed when the session
    // is made, and finding it here does not move it. A visitor's session also has an entry in
    // anonymousByAge_, which must go with it or the count of visitors would include sessions that
    // no longer exist.
    if (found->second.expires <= wallMillis()) {
        if (found->second.anonymousKey != 0)
            anonymousByAge_.erase(found->second.anonymousKey);
        sessions_.erase(found);
        return nullptr;
    }
    if (tokenHash != nullptr)
        *tokenHash = hash;
    return &found->second;
}

// Enters a session under a fresh token and returns that token, which the caller must put in a
// cookie because it cannot be recovered from the table. Creation time, expiry and CSRF token are
// set here and overwrite whatever the caller left in them. A logged-in session is also written to
// the store.
std::string Hub::newSession(Session session, bool loggedIn)
{
    const std::string token = randomToken();
    const std::string hash = secretHash(token);
    session.created = wallMillis();
    session.expires = session.created + settings_.sessionMillis;
    session.csrf = randomToken();
    if (loggedIn) {
        write(SessionRecord{hash, session.instructor, session.instructorName, session.csrf, session.created,
                            session.expires});
    } else {
        // A visitor's session lives in memory only, and the oldest goes
        // when there are too many.
        while (anonymousByAge_.size() >= settings_.mostAnonymousSessions) {
            // The lowest key belongs to the oldest visitor, since keys come from a counter that
            // only grows. The session is erased first because its hash is read from the very entry
            // that the next line removes. The loop stops one below the limit, leaving room for the
            // session about to be added.
            sessions_.erase(anonymousByAge_.begin()->second);
            anonymousByAge_.erase(anonymousByAge_.begin());
        }
        // The counter is raised before it is used, so that 0 stays free to mean a session with no
        // entry in anonymousByAge_, as logged-in sessions have. Everything that erases a session
        // tests for that 0.
        session.anonymousKey = ++sessionCounter_;
        anonymousByAge_[session.anonymousKey] = hash;
    }
    sessions_[hash] = session;
    return token;
}

std::string Hub::sessionCookie(const std::string& token, bool loggedIn) const
{
    // HttpOnly keeps the token from the page's scripts, which is why the CSRF token travels in the
    // JSON answers instead. Without Max-Age the cookie lasts until the browser closes, which is
    // what a visitor gets; an instructor's lasts as long as the session.
    std::string cookie = std::string(cookieName) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict";
    if (loggedIn)
        cookie += "; Max-Age=" + std::to_string(settings_.sessionMillis / 1000);
    // Only with TLS: browsers do not send a Secure cookie over plain HTTP, so on a server without
    // TLS every request would look like a new visitor's.
    if (settings_.tls)
        cookie += "; Secure";
    return cookie;
}

// Routes one request in a fixed order: open pages and the session state, then the checks that
// every POST must pass, then the POSTs a visitor may make, then what needs a logged-in instructor.
// A route added below the log-in check is guarded by it; one added above is open to anybody.
// Handlers that ask the store answer through reply later, after this call has returned.
void Hub::http(const HttpRequest& request, std::function<void(HttpResponse)> reply)
{
    const std::string path = requestPath(request.target);
    // HEAD takes the same routes as GET and gets the same response object from here.
    const bool reading = request.method == "GET" || request.method == "HEAD";
    if (reading) {
        if (path == "/")
            return reply(fileResponse("trainee.html"));
        if (path == "/instructor")
            return reply(fileResponse("instructor.html"));
        if (path.rfind("/static/", 0) == 0)
            return reply(fileResponse(path.substr(8)));
        // Must stand before the session is looked up and demanded: it is the request that gives a
        // new visitor a session and the CSRF token, without which no POST gets through.
        if (path == "/api/session")
            return sessionState(request, reply);
    } else if (request.method != "POST") {
        return reply(errorResponse(405, "no such request"));
    }
    if (path.rfind("/api/", 0) != 0)
        return reply(errorResponse(404, "no such page"));

    std::string tokenHash;
    // May be null from here on. For a POST the check below refuses that, and the log-in check
    // further down refuses it for reading, so the routes after both may dereference it.
    Session* session = sessionOf(request, &tokenHash);
    if (!reading) {
        if (!sameOrigin(request)) {
            settings_.log("refused a request from " + request.address + ": from another site's page");
            return reply(errorResponse(403, "requests from other sites' pages are refused"));
        }
        // The cookie alone is not enough, because the browser adds it by itself. The request must
        // also carry the session's CSRF token, which a page learns only by reading an answer of
        // this server.
        if (session == nullptr || !sameSecret(request.csrf, session->csrf)) {
            settings_.log("refused a request from " + request.address + ": without the page's token");
            return reply(errorResponse(403, "the request lacks the page's token; reload the page"));
        }
        // These three work for a visitor without log-in, but the visitor still needs a session,
        // since the CSRF check above has already compared with one.
        if (path == "/api/first-password")
            return firstPassword(request, reply);
        if (path == "/api/login")
            return login(request, reply);
        if (path == "/api/logout")
            return logout(request, reply);
    }
    // A visitor's session has an empty instructor. An unknown /api/ path therefore gives 401 to a
    // visitor and 404 only to an instructor.
    if (session == nullptr || session->instructor.empty())
        return reply(errorResponse(401, "log in first"));
    if (reading) {
        if (path == "/api/exercises")
            return listExercises(reply);
        if (path == "/api/classes")
            return listClasses(request, reply);
        if (path == "/api/trainees")
            return listTrainees(reply);
        if (path == "/api/history" || path == "/api/history.csv")
            return history(request, path == "/api/history.csv", reply);
        const std::string runs = "/api/runs/";
        // A seat's id has 32 characters, and "/debrief.json" and "/debrief.html" have 13 each.
        // Checking the exact length first means both substr calls stay within the path.
        if (path.rfind(runs, 0) == 0 && path.size() == runs.size() + 32 + 13) {
            const std::string seat = path.substr(runs.size(), 32);
            const std::string file = path.substr(runs.size() + 32);
            if (isId(seat) && (file == "/debrief.json" || file == "/debrief.html"))
                return runDebrief(seat, file == "/debrief.html", reply);
        }
        // The same shape with "/inputs", which has 7 characters.
        if (path.rfind(runs, 0) == 0 && path.size() == runs.size() + 32 + 7 &&
            path.substr(runs.size() + 32) == "/inputs" && isId(path.substr(runs.size(), 32)))
            return runInputs(path.substr(runs.size(), 32), reply);
        const std::string prefix = "/api/classes/";
        if (path.rfind(prefix, 0) == 0) {
            std::string id = path.substr(prefix.size());
            bool csv = false;
            // The CSV of a class is its path with "/csv" after the id. The suffix is cut off
            // before isId sees the text, so both forms go through the same check.
            if (id.size() > 4 && id.substr(id.size() - 4) == "/csv") {
                id.resize(id.size() - 4);
                csv = true;
            }
            if (isId(id))
                return classTable(id, csv, reply);
        }
        return reply(errorResponse(404, "no such page"));
    }
    if (path == "/api/exercises")
        return uploadExercise(request, *session, reply);
    if (path == "/api/classes")
        return openClass(request, *session, reply);
    return reply(errorResponse(404, "no such page"));
}

// Tells the page which form to show and hands it the CSRF token for its POSTs. Somebody without a
// valid session gets a visitor's session here, so two calls without a cookie make two sessions;
// the limit in newSession bounds how many are kept.
void Hub::sessionState(const HttpRequest& request, std::function<void(HttpResponse)> reply)
{
    Session* session = sessionOf(request);
    std::string token;
    if (session == nullptr) {
        token = newSession(Session{}, false);
        session = &sessions_.at(secretHash(token));
    }
    const bool loggedIn = !session->instructor.empty();
    // Being logged in goes before everything else; otherwise it depends on whether an instructor
    // exists yet.
    const char* state = loggedIn ? "ready" : hasInstructor_ ? "log-in" : "first-password";
    HttpResponse response =
        jsonResponse(200, {{"state", state}, {"name", session->instructorName}, {"csrf", session->csrf}});
    // The token is filled only when the session was made in this call. A browser that already has
    // a valid cookie keeps it, and its expiry is not renewed.
    if (!token.empty())
        response.headers.emplace_back("Set-Cookie", sessionCookie(token, false));
    reply(response);
}

void Hub::loggedIn(const std::string& instructor, const std::string& name, const std::string& oldTokenHash,
                   std::function<void(HttpResponse)> reply)
{
    // A new token at log-in: whatever knew the visitor's token knows
    // nothing of the instructor's.
    const auto old = sessions_.find(oldTokenHash);
    // The visitor's session may have expired, or been pushed out by newer ones, while the password
    // was being worked on. The log-in goes through all the same; there is then just nothing to
    // remove.
    if (old != sessions_.end()) {
        if (old->second.anonymousKey != 0)
            anonymousByAge_.erase(old->second.anonymousKey);
        sessions_.erase(old);
    }
    Session session;
    session.instructor = instructor;
    session.instructorName = name;
    const std::string token = newSession(session, true);
    // The answer carries the new session's CSRF token. The one the page held went with the old
    // session, so the page has to take this one for its next POST.
    const Session& made = sessions_.at(secretHash(token));
    logEvent("", "", "instructor " + name, "logged in", json::object());
    HttpResponse response = jsonResponse(200, {{"state", "ready"}, {"name", name}, {"csrf", made.csrf}});
    response.headers.emplace_back("Set-Cookie", sessionCookie(token, true));
    reply(response);
}

// Sets the password of the first instructor, allowed only with the token printed at the server's
// start. The cheap checks run here; the hash is then made on passwords_, the result goes back
// through post, the store creates the record, and the last callback logs the instructor in.
// request is a reference, so the later steps work on copies captured by value.
void Hub::firstPassword(const HttpRequest& request, std::function<void(HttpResponse)> reply)
{
    JsonBody body(request);
    std::string token;
    std::string name;
    std::string password;
    if (!body.fields.text("token", 64, &token) || !body.fields.text("name", 200, &name) ||
        !body.fields.text("password", longestPassword, &password) || !body.fields.done())
        return reply(body.refusal());
    std::string reason;
    // Only an early answer. Two requests can both pass it while neither has reached the store, and
    // createFirstInstructor then decides between them. It also has to stand before the token
    // check, because firstPasswordToken_ is emptied once an instructor exists.
    if (hasInstructor_)
        return reply(errorResponse(409, "an instructor has a password already; log in"));
    const SteadyTime now = std::chrono::steady_clock::now();
    // allows only asks whether the address may still try. A try is counted by take, and only for a
    // wrong token, so a mistyped name or an unacceptable password uses up none.
    if (!loginByAddress_.allows(request.address, now)) {
        settings_.log("first password: too many wrong tokens from " + request.address);
        return reply(errorResponse(429, "too many wrong tries; wait a minute"));
    }
    if (!sameSecret(token, firstPasswordToken_)) {
        loginByAddress_.take(request.address, now);
        settings_.log("first password: a wrong token from " + request.address);
        return reply(errorResponse(403, "that is not the token the server printed at its start"));
    }
    std::string trimmed;
    if (!nameAcceptable(name, &trimmed, &reason) || !passwordAcceptable(password, &reason))
        return reply(errorResponse(400, reason));
    // Read now, while the request is still at hand, so that loggedIn can drop the visitor's
    // session at the end.
    std::string tokenHash;
    sessionOf(request, &tokenHash);
    const auto post = settings_.post;
    const bool queued = passwords_.submit([this, post, trimmed, password, tokenHash, reply] {
        std::string hash = hashPassword(password);
        post([this, trimmed, hash, tokenHash, reply] {
            // An empty hash is how hashPassword reports failure. It must be caught here, before a
            // record without a usable hash is stored.
            if (hash.empty())
                return reply(errorResponse(503, "the server is short of memory; try again"));
            const InstructorRecord record{randomId(), trimmed, hash, wallMillis()};
            // Shared between the two callbacks: the first fills it with the store's answer, the
            // second reads it after the store has finished. createFirstInstructor gives false when
            // there is an instructor already.
            auto created = std::make_shared<bool>(false);
            writer_.ask([record, created](Store& store) { *created = store.createFirstInstructor(record); },
                        [this, record, created, tokenHash, reply](bool ok, const std::string& why) {
                            if (!ok)
                                return reply(errorResponse(503, why));
                            // Set whether or not this request created the record: if it did not,
                            // another one has, and either way the time for a first password is
                            // over. On a store error the flag stays as it was, and the token can
                            // be used again.
                            hasInstructor_ = true;
                            firstPasswordToken_.clear();
                            if (!*created)
                                return reply(errorResponse(409, "an instructor has a password already; log in"));
                            settings_.log("the first instructor, " + record.name + ", has set a password");
                            logEvent("", "", "instructor " + record.name, "first password", json::object());
                            loggedIn(record.id, record.name, tokenHash, reply);
                        });
        });
    });
    // When the password queue takes no more work, the callbacks above never run, so the answer has
    // to be given here.
    if (!queued)
        reply(errorResponse(503, "the server is busy; try again"));
}

// Checks a password in four steps: the limits here, the instructor's record from the store, the
// slow comparison on passwords_, and the result back through post, where the session is made. Each
// step either answers or starts the next, so reply is called once on each path.
void Hub::login(const HttpRequest& request, std::function<void(HttpResponse)> reply)
{
    JsonBody body(request);
    std::string name;
    std::string password;
    if (!body.fields.text("name", 200, &name) || !body.fields.text("password", longestPassword, &password) ||
        !body.fields.done())
        return reply(body.refusal());
    std::string reason;
    std::string trimmed;
    // A name that could not belong to an instructor gets the same status and words as a wrong
    // password, so the answer does not tell which of the two was at fault.
    if (!nameAcceptable(name, &trimmed, &reason))
        return reply(errorResponse(401, "the name or the password is not right"));
    const SteadyTime now = std::chrono::steady_clock::now();
    // Two limits side by side: one stops many names tried from one address, the other one name
    // tried from many addresses. Either alone is enough to refuse. The name is counted in its
    // trimmed form, so added spaces do not start a new count.
    if (!loginByAddress_.allows(request.address, now) || !loginByName_.allows(trimmed, now)) {
        settings_.log("login: too many wrong passwords, for " + trimmed + " or from " + request.address);
        return reply(errorResponse(429, "too many wrong passwords; wait a minute"));
    }
    std::string tokenHash;
    sessionOf(request, &tokenHash);
    const std::string address = request.address;
    auto found = std::make_shared<std::optional<InstructorRecord>>();
    const auto post = settings_.post;
    writer_.ask([found, trimmed](Store& store) { *found = store.instructorByName(trimmed); },
                [this, found, trimmed, password, tokenHash, address, post, reply](bool ok, const std::string& why) {
                    if (!ok)
                        return reply(errorResponse(503, why));
                    const bool queued =
                        passwords_.submit([this, found, trimmed, password, tokenHash, address, post, reply] {
                            // An unknown name costs as long as a wrong password.
                            static const std::string unknown = hashPassword("no instructor has this password");
                            // For an unknown name the comma expression runs the comparison for its
                            // duration only and yields false whatever the result. matches is
                            // therefore true only when *found holds a record, which the
                            // dereference in the callback below relies on.
                            const bool matches = *found ? passwordMatches((*found)->passwordHash, password)
                                                        : (passwordMatches(unknown, password), false);
                            post([this, found, trimmed, matches, tokenHash, address, reply] {
                                if (!matches) {
                                    // Only a wrong password is counted, against both the address
                                    // and the name. A right one uses up no try and does not clear
                                    // earlier ones either.
                                    const SteadyTime now = std::chrono::steady_clock::now();
                                    loginByAddress_.take(address, now);
                                    loginByName_.take(trimmed, now);
                                    settings_.log("login: a wrong password for " + trimmed + " from " + address);
                                    return reply(errorResponse(401, "the name or the password is not right"));
                                }
                                loggedIn((*found)->id, (*found)->name, tokenHash, reply);
                            });
                        });
                    if (!queued)
                        reply(errorResponse(503, "the server is busy; try again"));
                });
}

void Hub::logout(const HttpRequest& request, std::function<void(HttpResponse)> reply)
{
    std::string tokenHash;
    Session* session = sessionOf(request, &tokenHash);
    if (session != nullptr && !session->instructor.empty()) {
        // Only a logged-in session was written to the store, so only that one needs its end
        // written there. Without it the stored record would outlast the log-out.
        write(SessionEnd{tokenHash});
        logEvent("", "", "instructor " + session->instructorName, "logged out", json::object());
        for (auto& [peer, connection] : connections_) {
            // Live connections are matched by the session's hash, so the same instructor logged in
            // from another browser, under another token, stays connected.
            if (connection.instructor && connection.tokenHash == tokenHash)
                endConnection(peer, "logged out");
        }
    }
    if (session != nullptr) {
        // Read through the pointer before the erase below, which destroys the session it leads to.
        if (session->anonymousKey != 0)
            anonymousByAge_.erase(session->anonymousKey);
        sessions_.erase(tokenHash);
    }
    // The page goes on with a fresh visitor's session, because logging in again is a POST and
    // needs a CSRF token. The cookie in this answer replaces the instructor's.
    const std::string token = newSession(Session{}, false);
    const Session& made = sessions_.at(secretHash(token));
    HttpResponse response =
        jsonResponse(200, {{"state", hasInstructor_ ? "log-in" : "first-password"}, {"name", ""}, {"csrf", made.csrf}});
    response.headers.emplace_back("Set-Cookie", sessionCookie(token, false));
    reply(response);
}

// Stores an exercise file under the SHA-256 of its bytes, once it has been parsed without errors.
// The same bytes sent twice are one exercise whatever the file is called: the second upload also
// gets a 200, with "new" false and no event logged. The session is a reference, so its names are
// copied before the store is asked.
void Hub::uploadExercise(const HttpRequest& request, const Session& session, std::function<void(HttpResponse)> reply)
{
    if (request.contentType.rfind("application/octet-stream", 0) != 0)
        return reply(errorResponse(415, "the exercise goes as the file's bytes (application/octet-stream)"));
    std::string fileName = queryParameter(request.target, "name");
    // A missing name is replaced before the check, so only a name that was actually given can be
    // refused.
    if (fileName.empty())
        fileName = "exercise.txt";
    if (!fileNameAcceptable(fileName))
        return reply(errorResponse(400, "the file's name is not one a file has"));
    Exercise exercise;
    std::vector<std::string> errors;
    // Errors in the exercise give 422 with the whole list, so that the author sees every reported
    // mistake at once. The parsed exercise is used only for its title; what is stored is the text
    // as it came.
    if (!parseExerciseFile(request.body, fileName, &exercise, &errors))
        return reply(jsonResponse(422, {{"errors", errors}}));
    // The trainees' pages get the text as JSON, which carries UTF-8 only.
    if (!validUtf8(request.body))
        return reply(jsonResponse(422, {{"errors", {fileName + ": the file is not UTF-8 text"}}}));
    const ExerciseRecord record{sha256Hex(request.body), exercise.title, fileName, request.body,
                                session.instructor,      wallMillis()};
    auto fresh = std::make_shared<bool>(false);
    const std::string actor = "instructor " + session.instructorName;
    writer_.ask(
        [record, fresh](Store& store) { *fresh = store.saveExercise(record); },
        [this, record, fresh, actor, reply](bool ok, const std::string& why) {
            if (!ok)
                return reply(errorResponse(503, why));
            if (*fresh)
                logEvent("", "", actor, "uploaded", {{"sha256", record.sha256}, {"title", record.title}});
            reply(jsonResponse(
                200,
                {{"sha256", record.sha256}, {"title", record.title}, {"fileName", record.fileName}, {"new", *fresh}}));
        });
}

void Hub::listExercises(std::function<void(HttpResponse)> reply)
{
    auto list = std::make_shared<std::vector<ExerciseRecord>>();
    writer_.ask([list](Store& store) { *list = store.exercises(); },
                [list, reply](bool ok, const std::string& why) {
                    if (!ok)
                        return reply(errorResponse(503, why));
                    json exercises = json::array();
                    // The text of each exercise is left out of the list.
                    for (const ExerciseRecord& exercise : *list)
                        exercises.push_back({{"sha256", exercise.sha256},
                                             {"title", exercise.title},
                                             {"fileName", exercise.fileName},
                                             {"uploaded", exercise.uploaded}});
                    reply(jsonResponse(200, {{"exercises", exercises}}));
                });
}

// Opens a class on a stored exercise, named by its SHA-256 of 64 hexadecimal digits. The store's
// callback has three outcomes, told apart afterwards by what it filled in: no exercise, an
// exercise but no free code, or a class opened. The class enters this server's memory only after
// the store has finished without error.
void Hub::openClass(const HttpRequest& request, const Session& session, std::function<void(HttpResponse)> reply)
{
    JsonBody body(request);
    std::string sha;
    if (!body.fields.text("exercise", 64, &sha) || !body.fields.done())
        return reply(body.refusal());
    // Codes free here; the store says which are free on other servers.
    std::vector<std::string> candidates;
    // Twenty codes are drawn beforehand because codes_ belongs to the hub, while the check against
    // other servers runs in the store's callback. One unused code among the twenty is enough.
    while (candidates.size() < 20) {
        const std::string code = randomJoinCode();
        if (codes_.count(code) == 0)
            candidates.push_back(code);
    }
    ClassRecord record;
    record.id = randomId();
    record.exercise = sha;
    record.state = "open";
    record.instructor = session.instructor;
    record.opened = wallMillis();
    record.server = settings_.serverName;
    auto opened = std::make_shared<OpenClassRecord>();
    const std::string actor = "instructor " + session.instructorName;
    writer_.ask(
        [record, candidates, opened](Store& store) {
            const auto exercise = store.exercise(record.exercise);
            // Leaves opened untouched, and its empty SHA-256 is what the reply turns into a 404.
            if (!exercise)
                return;
            opened->exercise = *exercise;
            opened->record = record;
            opened->record.title = exercise->title;
            for (const std::string& code : candidates) {
                if (!store.codeInUse(code)) {
                    opened->record.code = code;
                    break;
                }
            }
            // Without a free code nothing is stored, and the reply asks the instructor to try
            // again, which draws twenty new ones.
            if (!opened->record.code.empty())
                store.openClass(opened->record);
        },
        [this, opened, actor, reply](bool ok, const std::string& why) {
            if (!ok)
                return reply(errorResponse(503, why));
            if (opened->exercise.sha256.empty())
                return reply(errorResponse(404, "no exercise in the library has that SHA-256"));
            if (opened->record.code.empty())
                return reply(errorResponse(503, "no free join code was found; try again"));
            ClassState state;
            state.record = opened->record;
            state.exercise = opened->exercise;
            // Copied out first, because state is moved into addClass on the next line and its
            // record must not be read after that.
            const std::string id = state.record.id;
            addClass(std::move(state));
            logEvent(id, "", actor, "opened", {{"code", opened->record.code}, {"exercise", opened->exercise.sha256}});
            reply(jsonResponse(200, {{"id", id}, {"code", opened->record.code}, {"title", opened->record.title}}));
        });
}

void Hub::listClasses(const HttpRequest& request, std::function<void(HttpResponse)> reply)
{
    // A page at a time, the newest first: ?before=OPENED gives the next.
    constexpr int64_t mostListed = 200;
    // Held between 1 and 200: a limit of 0 becomes 1, one of 500 becomes 200, and one that is no
    // number becomes 50.
    const int64_t limit = std::clamp<int64_t>(queryNumber(request.target, "limit", 50), 1, mostListed);
    // -1 stands for no bound. queryNumber accepts digits only, so a query can never supply a
    // negative number itself, and the newest page is what one gets without the parameter.
    const int64_t before = queryNumber(request.target, "before", -1);
    auto list = std::make_shared<std::vector<ClassRecord>>();
    writer_.ask(
        [list, limit, before](Store& store) {
            *list = store.classes(static_cast<size_t>(limit) + 1,
                                  before < 0 ? std::nullopt : std::optional<int64_t>(before));
        },
        [this, list, limit, reply](bool ok, const std::string& why) {
            if (!ok)
                return reply(errorResponse(503, why));
            // One row more than the page was asked for, to learn whether another page follows.
            // With a limit of 50 the store is asked for 51: if 51 come, more is true and the last
            // is dropped; if 50 or fewer come, this is the last page.
            const bool more = list->size() > static_cast<size_t>(limit);
            if (more)
                list->resize(static_cast<size_t>(limit));
            json classes = json::array();
            for (ClassRecord& record : *list) {
                // A class this server runs is as it is here: the store may
                // not have the last change yet.
                if (const ClassState* state = classOf(record.id)) {
                    record.state = state->record.state;
                    record.started = state->record.started;
                    record.ended = state->record.ended;
                    record.seatCount = static_cast<int64_t>(state->seats.size());
                }
                classes.push_back({{"id", record.id},
                                   {"code", record.code},
                                   {"title", record.title},
                                   {"exercise", record.exercise},
                                   {"state", record.state},
                                   {"opened", record.opened},
                                   {"started", record.started ? json(*record.started) : json(nullptr)},
                                   {"ended", record.ended ? json(*record.ended) : json(nullptr)},
                                   {"seats", record.seatCount},
                                   {"server", record.server},
                                   {"here", record.server == settings_.serverName}});
            }
            reply(jsonResponse(200, {{"classes", classes}, {"more", more}, {"server", settings_.serverName}}));
        });
}

namespace {

// The class table's CSV: a row a seat, its run's figures, and for each
// objective whether it was met and its figures, as debrief.json has them.
std::string classCsv(const ClassRecord& found, const std::vector<json>& rows, const json& objectives)
{
    // Thirteen fixed columns, then five for each objective, so a class with two objectives has 23.
    // Header and rows are written by separate code and must keep the same number and order of
    // cells.
    std::string text = "class,code,exercise,trainee,joined,inputs,last input (s),last action,run ended,score,"
                       "objectives met,objectives,digests disagreeing";
    for (const json& objective : objectives) {
        const std::string name = objective.value("name", std::string());
        // In the same order as the keys read from the figures further down; the cells are matched
        // to these headings by position alone.
        for (const char* figure : {"met", "iae", "max deviation", "seconds outside", "settled at"})
            text += "," + csvField(name + ": " + figure);
    }
    text += "\r\n";
    for (const json& row : rows) {
        text += csvField(found.id) + "," + csvField(found.code) + "," + csvField(found.title) + "," +
                csvField(row["name"].get<std::string>()) + "," + isoTime(row["joined"].get<int64_t>()) + "," +
                std::to_string(row["inputs"].get<int64_t>()) + "," +
                (row["lastTime"].is_null() ? std::string() : secondsText(row["lastTime"].get<int64_t>())) + "," +
                csvField(row["lastAction"].get<std::string>());
        const json& run = row["run"];
        if (run.is_null()) {
            // Five commas for the five cells of a run that has not ended, so that the objectives'
            // figures still start in their own columns.
            text += ",,,,,";
        } else {
            text += "," + csvField(run["how"].get<std::string>()) + "," + csvNumber(run["score"]) + "," +
                    csvNumber(run["met"]) + "," + csvNumber(run["objectives"]) + "," +
                    csvNumber(run["digestsDisagreeing"]);
        }
        const json& figures = row["figures"];
        for (size_t i = 0; i < objectives.size(); ++i) {
            // Figures are matched to objectives by position. A seat without a debrief has an empty
            // list, and the empty object put in here gives five empty cells for each objective.
            const json figure = i < figures.size() ? figures[i] : json::object();
            for (const char* key : {"met", "iae", "max_deviation", "seconds_outside", "settled_at"})
                text += "," + (figure.contains(key) ? csvNumber(figure[key]) : std::string());
        }
        text += "\r\n";
    }
    return text;
}

}  // namespace

// Gathers a class in one visit to the store and then lays over it what this server knows of the
// class if it runs it: its state, its objectives and who is connected. The rows are built once as
// JSON; the JSON answer sends them as they are, and classCsv flattens the same rows.
void Hub::classTable(const std::string& id, bool csv, std::function<void(HttpResponse)> reply)
{
    auto record = std::make_shared<std::optional<ClassRecord>>();
    auto seats = std::make_shared<std::vector<SeatSummary>>();
    auto runs = std::make_shared<std::vector<RunRecord>>();
    auto debriefs = std::make_shared<std::map<std::string, std::string>>();
    writer_.ask(
        [id, record, seats, runs, debriefs](Store& store) {
            *record = store.classById(id);
            if (!*record)
                return;
            *seats = store.seatsOf(id);
            *runs = store.runsOf(id);
            // Debriefs are kept by seat, and a seat whose run has no stored debrief simply has no
            // entry. The missing entry later shows as "debrief" false and an empty list of
            // figures.
            for (const RunRecord& run : *runs) {
                if (std::optional<std::string> debrief = store.debrief(run.seat))
                    (*debriefs)[run.seat] = std::move(*debrief);
            }
        },
        [this, record, seats, runs, debriefs, csv, reply](bool ok, const std::string& why) {
            if (!ok)
                return reply(errorResponse(503, why));
            if (!*record)
                return reply(errorResponse(404, "no such class"));
            const ClassRecord& found = **record;
            const ClassState* live = classOf(found.id);
            const std::string state = live != nullptr ? live->record.state : found.state;
            // The objectives' names, from the exercise as the class runs it
            // or from any of its debriefs.
            json objectives = json::array();
            if (live != nullptr) {
                // A class running here can name its objectives before any run has ended. For
                // another class they come from the first debrief in the map, so with no debrief
                // yet the list is empty and the CSV has no objective columns.
                objectives = objectivesJson(*live);
            } else if (!debriefs->empty()) {
                for (const json& objective : debriefObjectives(debriefs->begin()->second))
                    objectives.push_back({{"name", objective.value("name", std::string())}});
            }
            std::vector<json> rows;
            for (const SeatSummary& summary : *seats) {
                const std::string lastAction = storedAction(summary.lastKind, summary.lastPayload);
                // Null for a seat this server does not hold, for instance in a class run by
                // another server. Such a seat shows as not connected here.
                const Seat* seat = seatOf(summary.seat.id);
                // Stays null until a run of this seat is found, which both the page and classCsv
                // read as not ended yet. Should there be several, the last in the store's order is
                // shown.
                json run = nullptr;
                for (const RunRecord& made : *runs) {
                    if (made.seat == summary.seat.id)
                        run = runJson(made);
                }
                const auto debrief = debriefs->find(summary.seat.id);
                const std::optional<std::string> stored =
                    debrief == debriefs->end() ? std::nullopt : std::optional<std::string>(debrief->second);
                rows.push_back({{"seat", summary.seat.id},
                                {"name", summary.seat.name},
                                {"joined", summary.seat.joined},
                                {"inputs", summary.inputs},
                                {"digests", summary.digests},
                                {"lastTime", summary.lastTime ? json(*summary.lastTime) : json(nullptr)},
                                {"lastAction", lastAction},
                                {"connected", seat != nullptr && seat->peer != nullptr},
                                {"run", run},
                                {"debrief", stored.has_value()},
                                {"figures", debriefObjectives(stored)}});
            }
            if (!csv) {
                return reply(jsonResponse(200, {{"class",
                                                 {{"id", found.id},
                                                  {"code", found.code},
                                                  {"title", found.title},
                                                  {"state", state},
                                                  {"server", found.server},
                                                  {"opened", found.opened},
                                                  {"started", found.started ? json(*found.started) : json(nullptr)},
                                                  {"ended", found.ended ? json(*found.ended) : json(nullptr)},
                                                  {"objectives", objectives}}},
                                                {"seats", rows}}));
            }
            HttpResponse response;
            response.contentType = "text/csv; charset=utf-8";
            response.body = classCsv(found, rows, objectives);
            response.headers.emplace_back("Content-Disposition",
                                          "attachment; filename=\"class-" + found.code + ".csv\"");
            reply(response);
        });
}

void Hub::listTrainees(std::function<void(HttpResponse)> reply)
{
    auto list = std::make_shared<std::vector<std::pair<std::string, int64_t>>>();
    // The store is asked for at most 1000 trainees, and the answer does not say whether there were
    // more.
    writer_.ask([list](Store& store) { *list = store.trainees(1000); },
                [list, reply](bool ok, const std::string& why) {
                    if (!ok)
                        return reply(errorResponse(503, why));
                    json trainees = json::array();
                    for (const auto& [name, runs] : *list)
                        trainees.push_back({{"name", name}, {"runs", runs}});
                    reply(jsonResponse(200, {{"trainees", trainees}}));
                });
}

// All stored runs of one trainee, found by name. The name goes through nameAcceptable, and the
// trimmed form is used for the search and in the answer, so spaces around it make no difference.
void Hub::history(const HttpRequest& request, bool csv, std::function<void(HttpResponse)> reply)
{
    const std::string name = queryParameter(request.target, "name");
    std::string trimmed;
    std::string reason;
    if (!nameAcceptable(name, &trimmed, &reason))
        return reply(errorResponse(400, reason));
    auto runs = std::make_shared<std::vector<RunRecord>>();
    writer_.ask([runs, trimmed](Store& store) { *runs = store.historyOf(trimmed); },
                [runs, trimmed, csv, reply](bool ok, const std::string& why) {
                    if (!ok)
                        return reply(errorResponse(503, why));
                    if (!csv) {
                        json list = json::array();
                        for (const RunRecord& run : *runs)
                            list.push_back(runJson(run));
                        return reply(jsonResponse(200, {{"trainee", trimmed}, {"runs", list}}));
                    }
                    std::string text = "trainee,exercise,class,code,server,started,run ended,score,objectives met,"
                                       "objectives,digests disagreeing\r\n";
                    for (const RunRecord& run : *runs) {
                        // Every text goes through csvField, since names and titles were typed by
                        // people; the numbers are written directly. A run without a score gets an
                        // empty cell, not 0.
                        text += csvField(run.trainee) + "," + csvField(run.title) + "," + csvField(run.classId) + "," +
                                csvField(run.code) + "," + csvField(run.server) + "," + isoTime(run.started) + "," +
                                csvField(run.howEnded) + "," +
                                (run.score ? std::to_string(*run.score) : std::string()) + "," +
                                std::to_string(run.objectivesMet) + "," + std::to_string(run.objectives) + "," +
                                std::to_string(run.digestsDisagreeing) + "\r\n";
                    }
                    HttpResponse response;
                    response.contentType = "text/csv; charset=utf-8";
                    response.body = text;
                    response.headers.emplace_back("Content-Disposition", "attachment; filename=\"history.csv\"");
                    reply(response);
                });
}

void Hub::runInputs(const std::string& seat, std::function<void(HttpResponse)> reply)
{
    auto inputs = std::make_shared<std::vector<InputRecord>>();
    writer_.ask([seat, inputs](Store& store) { *inputs = store.inputsOf(seat); },
                [inputs, reply](bool ok, const std::string& why) {
                    if (!ok)
                        return reply(errorResponse(503, why));
                    json list = json::array();
                    for (const InputRecord& input : *inputs) {
                        // A payload that does not parse, or is not an object, is sent as an empty
                        // object, so one bad record does not cost the rest of the list.
                        const json fields = json::parse(input.payload, nullptr, false);
                        list.push_back({{"seq", input.seq},
                                        {"tick", input.tick},
                                        {"clock", input.clock},
                                        {"time", input.time},
                                        {"kind", input.kind},
                                        {"fields", fields.is_object() ? fields : json::object()},
                                        {"received", input.received}});
                    }
                    reply(jsonResponse(200, {{"inputs", list}}));
                });
}

// Answers with the debrief of an ended run, either the stored JSON as it is or a page with the
// plot. The plot's recording is not read from the store, so for the page the run is replayed from
// its inputs, and the page is sent only if the replay gives the very debrief that was stored.
void Hub::runDebrief(const std::string& seat, bool page, std::function<void(HttpResponse)> reply)
{
    struct Found {
        std::optional<RunRecord> run;
        std::optional<std::string> debrief;
        std::optional<ExerciseRecord> exercise;
        std::vector<InputRecord> inputs;
        std::vector<CommandRecord> commands;
    };
    auto found = std::make_shared<Found>();
    writer_.ask(
        [seat, page, found](Store& store) {
            found->run = store.run(seat);
            found->debrief = store.debrief(seat);
            // The exercise, the inputs and the class's commands are needed for the replay only, so
            // the JSON form does not read them.
            if (page && found->run) {
                found->exercise = store.exercise(found->run->exercise);
                found->inputs = store.inputsOf(seat);
                found->commands = store.commandsOf(found->run->classId);
            }
        },
        [found, page, reply](bool ok, const std::string& why) {
            if (!ok)
                return reply(errorResponse(503, why));
            if (!found->run || !found->debrief)
                return reply(errorResponse(404, "no run of that seat has ended"));
            if (!page) {
                HttpResponse response;
                response.body = *found->debrief;
                return reply(response);
            }
            // The page with its plot is made again from the stored run: its
            // inputs replayed as when it ran, to where it ended.
            auto exercise = std::make_shared<Exercise>();
            std::vector<std::string> errors;
            // The stored text is parsed again with the parser as it is now. An exercise that is
            // gone or no longer parses gives a 409, not a page made from something else.
            if (!found->exercise ||
                !parseExercise(found->exercise->text, found->exercise->fileName, exercise.get(), &errors))
                return reply(errorResponse(409, "the run's exercise no longer reads as it did"));
            ShadowRun replay(exercise, classRunAbout(found->run->trainee, found->run->started, *found->exercise));
            std::string ignored;
            for (const InputRecord& input : found->inputs) {
                ShadowInput given = storedInput(input);
                // Inputs later than the run's end are left out. takeCommand has to come before
                // apply: it is given the class's commands along with the input and may change
                // given, and an input it rejects is not applied. The reason for a rejection is
                // dropped, as the comparison after the replay shows whether the result still
                // agrees.
                if (input.clock <= found->run->endClock && takeCommand(&given, found->commands, input.seat, &ignored))
                    replay.apply(given, &ignored);
            }
            // Must precede the comparison: the replay is brought to its end at the clock where the
            // stored run ended, and only then do its debrief and results describe the same stretch
            // of time.
            replay.finish(found->run->endClock);
            // The texts are compared character by character, so a difference in one figure is
            // enough to refuse the page. The plot therefore never shows a run that differs from
            // the stored debrief; the JSON form is still to be had.
            if (replay.debrief() != *found->debrief)
                return reply(errorResponse(409, "the stored run replays to another debrief"));
            HttpResponse response;
            response.contentType = "text/html; charset=utf-8";
            response.body = debriefHtml(*exercise, replay.recording(), replay.results());
            response.policy = debriefPagePolicy;
            reply(response);
        });
}
