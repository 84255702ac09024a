#pragma once
// The class server's logic, on one thread, without the network library: the
// instructors' sessions and requests, the classes and their seats, every
// message of the two WebSockets, and what goes to the store. The network
// side (class/server.h) hands it requests and messages and gives it a Peer
// for each WebSocket; everything it does comes back through those.
//
// Who may do what: a trainee connection acts for one seat only, the one it
// joined or resumed with that seat's secret; it never sees another seat or
// the grid. An instructor's WebSocket is opened with a logged-in session's
// cookie from a page of this server's own origin, and acts only after its
// first message has given that session's CSRF token. Every state-changing
// HTTP request carries the session's CSRF token, from the same origin.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "class/http.h"
#include "class/limiter.h"
#include "class/protocol.h"
#include "class/shadow.h"
#include "class/store.h"
#include "class/worker.h"
#include "class/writer.h"

// One WebSocket, as the logic sees it. send queues a message (a connection
// that cannot keep up is closed); close ends the connection with the reason,
// after which no more of its messages arrive and closed() follows.
class Peer {
public:
    virtual ~Peer() = default;
    virtual void send(const std::string& text) = 0;
    virtual void close(const std::string& reason) = 0;
    virtual const std::string& address() const = 0;
};

struct HubSettings {
    bool tls = false;
    // This server's name on the store (its classes are those that name
    // it) and the address its pages are at.
    std::string serverName = "kelvaro-class";
    std::string serverAddress;
    std::function<void(const std::string&)> log;
    // Runs a handler on the hub's thread; the password worker answers
    // through it.
    std::function<void(std::function<void()>)> post;
    size_t mostSeatsInClass = 2000;
    size_t mostAnonymousSessions = 10000;
    int64_t sessionMillis = int64_t(12) * 3600 * 1000;
};

// A stored input as the replay takes it.
ShadowInput storedInput(const InputRecord& input);
// For an input that reports an instructor's command applied: what the
// command said (a tell's words, a trigger's name), into its detail. False,
// with the reason, when the instructor gave the seat no such command (none
// of that id, or of another kind, or for other seats): the replay must not
// carry it out.
bool takeCommand(ShadowInput* input, const std::vector<CommandRecord>& commands, const std::string& seat,
                 std::string* problem);
// The grid's "last action" of a stored input.
std::string storedAction(const std::string& kind, const std::string& payload);

class Hub {
public:
    Hub(StoreWriter& writer, HubSettings settings);
    ~Hub();

    // Before serving: carries on the classes that had not ended and the
    // sessions that had not expired, straight from the store, and makes the
    // one-time token when no instructor has a password yet.
    void load(Store& store);
    // The token that sets the first password; empty once one is set.
    const std::string& firstPasswordToken() const { return firstPasswordToken_; }

    void http(const HttpRequest& request, std::function<void(HttpResponse)> reply);

    // A WebSocket upgrade at /ws/trainee or /ws/instructor: nullopt when it
    // may go ahead, else the refusal to send.
    std::optional<HttpResponse> checkUpgrade(const HttpRequest& request);
    // After the upgrade; request is the upgrade's.
    void opened(const std::shared_ptr<Peer>& peer, const HttpRequest& request);
    void message(Peer* peer, const std::string& text);
    void closed(Peer* peer);
    // A connection the network side ends for its own reason (too long, not
    // text, too slow); logged like the logic's own.
    void refused(Peer* peer, const std::string& reason);

    // Four times a second: the grid's changes to the instructors watching,
    // the store's state when it has changed, and the runs of pages that
    // went away ended by the server.
    void pulse();

    // Closes every connection, for the server's stop.
    void closeAll(const std::string& reason);

private:
    struct Session {
        std::string instructor;  // empty: not logged in
        std::string instructorName;
        std::string csrf;
        int64_t expires = 0;
        int64_t created = 0;
        int64_t anonymousKey = 0;  // its key in anonymousByAge_ while not logged in
    };

    struct Seat {
        SeatRecord record;
        int64_t received = 0;   // the highest seq handed to the writer, in order from 1
        int64_t committed = 0;  // the highest seq in the store
        int64_t lastTick = 0;
        int64_t lastTime = 0;
        int64_t inputs = 0;
        std::string lastAction;
        int64_t lastActionAt = 0;  // wall time
        int64_t appliedCommand = 0;
        int64_t firstCommand = 1;  // the first command issued after the seat joined
        bool frozen = false;
        std::optional<int64_t> clock;  // exercise time of the last digest
        int64_t lastClock = 0;         // the station's clock of the last input or digest
        Peer* peer = nullptr;

        // The server's replay of the run (class/shadow.h) from its start,
        // and every input it was given, so that a late input can make the
        // run again. Digests wait in held for the inputs sent before them.
        std::unique_ptr<ShadowRun> shadow;
        std::vector<ShadowInput> given;
        std::deque<std::pair<int64_t, ShadowDigest>> held;  // the last seq sent before it, the digest
        int64_t runStarted = 0;                             // wall time
        int64_t lastHeard = 0;                              // wall time of the page's last input or digest
        int64_t digestsChecked = 0;
        int64_t disagreements = 0;
        std::string disagreement;      // the first, for the grid
        std::string howEnded;          // once finished: "end", "closed" or "server"
        bool runWritten = false;       // its run and debrief have gone to the store
        std::deque<TrendPoint> trend;  // the last points of the grid's trend
        size_t trendSent = 0;          // of them, those the watchers have
        size_t lookers = 0;            // instructors looking at its picture
        bool silentShown = false;      // the grid shows its page silent
    };

    struct ClassState {
        ClassRecord record;
        ExerciseRecord exercise;
        // The exercise as its runs run it, shared by their replays; null
        // when its text no longer parses (a parser grown stricter).
        std::shared_ptr<const Exercise> parsed;
        std::string exerciseTitle;
        std::vector<std::string> brief;
        std::vector<std::string> seats;  // in the order they joined
        std::vector<CommandRecord> commands;
        std::set<std::string> dirty;  // seats whose tile has changed
    };

    struct Connection {
        std::shared_ptr<Peer> peer;
        bool instructor = false;
        TokenBucket bucket;
        std::string seat;       // trainee: once joined or resumed
        std::string tokenHash;  // instructor: its session
        bool greeted = false;   // instructor: hello with the CSRF token given
        std::string watching;   // instructor: the class on screen
        std::string looking;    // instructor: the seat whose picture is on screen
    };

    // hub.cpp: the live class.
    void traineeMessage(Connection& connection, const std::string& text);
    void join(Connection& connection, const TraineeMessage& message);
    void resume(Connection& connection, const TraineeMessage& message);
    void input(Connection& connection, const TraineeMessage& message);
    void digest(Connection& connection, const TraineeMessage& message);
    void picture(Connection& connection, const TraineeMessage& message);
    void look(Connection& connection, const std::string& seat);
    void setLookers(Seat& seat, size_t lookers);
    void seatConnected(Connection& connection, Seat& seat, const std::string& secret);
    void instructorMessage(Connection& connection, const std::string& text);
    void command(Connection& connection, const InstructorMessage& message);
    void sendCommand(const ClassState& state, const CommandRecord& command, Seat& seat);
    bool commandNames(const CommandRecord& command, const Seat& seat) const;
    nlohmann::json eventsJson(const ClassState& state) const;
    nlohmann::json classJson(const ClassState& state, bool withSeats);
    nlohmann::json tileJson(Seat& seat, bool wholeTrend);
    nlohmann::json storeJson() const;
    void sendToWatchers(const std::string& classId, const std::string& text);
    void markDirty(const Seat& seat);
    void endConnection(Peer* peer, const std::string& reason);
    void logEvent(const std::string& classId, const std::string& seat, const std::string& actor,
                  const std::string& kind, nlohmann::json detail);
    bool write(StoreWrite write, std::function<void()> committed = {});

    // hub.cpp: the runs, replayed (class/shadow.h).
    void startRun(Seat& seat, int64_t started);
    void giveInput(Seat& seat, ShadowInput input);
    void checkDigest(Seat& seat, const ShadowDigest& digest);
    void releaseHeld(Seat& seat);
    void disagree(Seat& seat, const std::string& problem);
    bool aheadOfTime(const Seat& seat, int64_t clock) const;
    void endRunByServer(Seat& seat, int64_t now);
    void runEnded(Seat& seat);
    void endAbandonedRuns(int64_t now);
    nlohmann::json objectivesJson(const ClassState& state) const;
    void inputCommitted(const std::string& seat, int64_t seq);
    ClassState* classOf(const std::string& id);
    Seat* seatOf(const std::string& id);
    void addClass(ClassState state);

    // api.cpp: the instructor's HTTP side.
    Session* sessionOf(const HttpRequest& request, std::string* tokenHash = nullptr);
    std::string newSession(Session session, bool loggedIn);
    std::string sessionCookie(const std::string& token, bool loggedIn) const;
    bool sameOrigin(const HttpRequest& request) const;
    void sessionState(const HttpRequest& request, std::function<void(HttpResponse)> reply);
    void firstPassword(const HttpRequest& request, std::function<void(HttpResponse)> reply);
    void login(const HttpRequest& request, std::function<void(HttpResponse)> reply);
    void logout(const HttpRequest& request, std::function<void(HttpResponse)> reply);
    void uploadExercise(const HttpRequest& request, const Session& session, std::function<void(HttpResponse)> reply);
    void listExercises(std::function<void(HttpResponse)> reply);
    void openClass(const HttpRequest& request, const Session& session, std::function<void(HttpResponse)> reply);
    void listClasses(const HttpRequest& request, std::function<void(HttpResponse)> reply);
    void classTable(const std::string& id, bool csv, std::function<void(HttpResponse)> reply);
    void listTrainees(std::function<void(HttpResponse)> reply);
    void history(const HttpRequest& request, bool csv, std::function<void(HttpResponse)> reply);
    void runDebrief(const std::string& seat, bool page, std::function<void(HttpResponse)> reply);
    void runInputs(const std::string& seat, std::function<void(HttpResponse)> reply);
    void loggedIn(const std::string& instructor, const std::string& name, const std::string& oldTokenHash,
                  std::function<void(HttpResponse)> reply);

    StoreWriter& writer_;
    HubSettings settings_;
    Worker passwords_{8};
    std::string firstPasswordToken_;
    bool hasInstructor_ = false;

    std::unordered_map<std::string, Session> sessions_;  // by the token's hash
    std::map<int64_t, std::string> anonymousByAge_;      // created -> token hash, to drop the oldest
    int64_t sessionCounter_ = 0;

    std::unordered_map<std::string, ClassState> classes_;
    std::unordered_map<std::string, std::string> codes_;  // join code -> class, while not ended
    std::unordered_map<std::string, Seat> seats_;
    std::unordered_map<Peer*, Connection> connections_;

    KeyedLimiter joinFailures_{10, 0.2, 10000};    // wrong codes and secrets, by address
    KeyedLimiter loginByAddress_{10, 0.1, 10000};  // wrong passwords and tokens, by address
    KeyedLimiter loginByName_{5, 0.05, 10000};     // and by instructor name

    StoreStatus lastStatus_;
    int64_t pulses_ = 0;
    int64_t started_ = 0;
    SteadyTime lastRefusalLogged_{};
};
