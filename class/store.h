#pragma once
// The class server's records, on SQLite or PostgreSQL (class/sql.h): the
// same tables on both, made when missing. What the server writes during a
// class goes in batches (StoreWrite), each batch one transaction; every
// write is idempotent, so a batch that may or may not have committed when
// the database fell over is simply written again.
//
// Times are milliseconds since 1970 (UTC), except an input's and a
// digest's, which are exercise time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "class/sql.h"

struct InstructorRecord {
    std::string id;
    std::string name;
    std::string passwordHash;
    int64_t created = 0;
};

// A logged-in instructor: the cookie's token is kept as its hash only.
struct SessionRecord {
    std::string tokenHash;
    std::string instructor;
    std::string instructorName;  // read back with the session
    std::string csrf;
    int64_t created = 0;
    int64_t expires = 0;
};

struct ExerciseRecord {
    std::string sha256;  // of the file's text: the exercise's key
    std::string title;
    std::string fileName;
    std::string text;  // left empty by lists
    std::string uploadedBy;
    int64_t uploaded = 0;
};

struct ClassRecord {
    std::string id;
    std::string exercise;  // its sha256
    std::string code;
    std::string state;  // "open", "running" or "ended"
    std::string instructor;
    int64_t opened = 0;
    std::optional<int64_t> started;
    std::optional<int64_t> ended;
    // The server that runs it (its --name), which alone carries it on.
    std::string server;
    // Read back with lists: the exercise's title and the number of seats.
    std::string title;
    int64_t seatCount = 0;
};

struct SeatRecord {
    std::string id;
    std::string classId;
    std::string name;
    std::string secretHash;
    int64_t joined = 0;
};

struct InputRecord {
    std::string seat;
    int64_t seq = 0;
    int64_t tick = 0;
    int64_t clock = 0;  // the station's clock since the run started
    int64_t time = 0;
    std::string kind;
    std::string payload;  // the kind's fields, a JSON object
    int64_t received = 0;
};

struct DigestRecord {
    std::string seat;
    int64_t tick = 0;
    int64_t clock = 0;
    int64_t time = 0;
    std::string tags;  // a JSON list of the twenty values
    int64_t received = 0;
};

// An instructor's command to seats of a class; ids count up from 1 per class.
struct CommandRecord {
    std::string classId;
    int64_t id = 0;
    std::string kind;    // "freeze", "thaw", "trigger", "tell"
    std::string seats;   // "all" or a JSON list of seat ids
    std::string detail;  // a JSON object: {"name": ...} or {"text": ...}
    int64_t issued = 0;
};

// One line of the event log, which is never changed once written. uid makes
// writing it twice harmless.
struct EventRecord {
    std::string uid;
    int64_t at = 0;
    std::string classId;  // empty when none
    std::string seat;
    std::string actor;  // "server", "instructor NAME", "seat ID"
    std::string kind;
    std::string detail;  // a JSON object
};

struct ClassStateWrite {
    std::string classId;
    std::string state;
    std::optional<int64_t> started;
    std::optional<int64_t> ended;
};

struct SessionEnd {
    std::string tokenHash;
};

// A seat's authoritative run, the server's replay of its inputs, once it
// has finished; written again, whole, when a late input makes it again.
struct RunRecord {
    std::string seat;
    std::string classId;
    std::string exercise;
    std::string trainee;
    int64_t started = 0;  // wall time
    int64_t ended = 0;
    // "end" (the exercise's end), "closed" (the instructor ended the class
    // first) or "server" (the page went away; the server ran the station on)
    std::string howEnded;
    int64_t endClock = 0;  // the station's clock at which the run ended
    int64_t ticks = 0;
    int64_t digestsDisagreeing = 0;
    int64_t objectivesMet = 0;
    int64_t objectives = 0;
    std::optional<int64_t> score;
    // Read back with lists: the class's code, the exercise's title, the
    // trainee's seat's server and whether a debrief is stored.
    std::string code;
    std::string title;
    std::string server;
};

struct DebriefRecord {
    std::string seat;
    std::string debrief;  // debrief.json
    int64_t made = 0;
};

// A server's sign of life on a shared store.
struct ServerSeen {
    std::string name;
    std::string address;
    int64_t started = 0;
    int64_t seen = 0;
};

using StoreWrite = std::variant<SeatRecord, InputRecord, DigestRecord, ClassStateWrite, CommandRecord, EventRecord,
                                SessionRecord, SessionEnd, RunRecord, DebriefRecord, ServerSeen>;

// About how many bytes a write holds, for bounding what waits in memory.
size_t writeSize(const StoreWrite& write);
// Its kind in a word, for the message that lists what could not be written.
const char* writeKind(const StoreWrite& write);

// A seat as the class table shows it, with its inputs counted.
struct SeatSummary {
    SeatRecord seat;
    int64_t inputs = 0;
    int64_t lastSeq = 0;
    std::optional<int64_t> lastTime;  // exercise time of the last input
    std::string lastKind;
    std::string lastPayload;
    int64_t digests = 0;
};

// A class that has not ended, with all a restarted server needs to carry it on.
struct OpenClassRecord {
    ClassRecord record;
    ExerciseRecord exercise;
    std::vector<SeatSummary> seats;
    std::vector<CommandRecord> commands;
};

class Store {
public:
    // Opens "sqlite:PATH" or a postgresql:// address and makes the tables
    // that are missing. Throws SqlError.
    static std::unique_ptr<Store> open(const std::string& address);
    explicit Store(std::unique_ptr<SqlConnection> connection);

    // What the server writes during a class, in one transaction.
    void apply(const std::vector<StoreWrite>& batch);

    bool hasInstructor();
    // The first instructor, once: false when there is one already, even
    // one another server made a moment ago.
    bool createFirstInstructor(const InstructorRecord& instructor);
    std::optional<InstructorRecord> instructorByName(const std::string& name);

    // false when an exercise of that text is there already.
    bool saveExercise(const ExerciseRecord& exercise);
    std::vector<ExerciseRecord> exercises();
    std::optional<ExerciseRecord> exercise(const std::string& sha256);

    void openClass(const ClassRecord& record);
    // Whether a class that has not ended has this code.
    bool codeInUse(const std::string& code);
    // The class that has not ended with this code, on whichever server.
    std::optional<ClassRecord> openClassByCode(const std::string& code);
    // The newest classes first, at most limit of them, those opened before
    // `before` when it is given.
    std::vector<ClassRecord> classes(size_t limit, std::optional<int64_t> before = std::nullopt);
    std::optional<ClassRecord> classById(const std::string& id);
    std::vector<SeatSummary> seatsOf(const std::string& classId);
    // The classes of this server that have not ended.
    std::vector<OpenClassRecord> openClasses(const std::string& server);

    std::vector<CommandRecord> commandsOf(const std::string& classId);
    std::vector<RunRecord> runsOf(const std::string& classId);
    // Every run of the trainees of that name, whatever its case, newest first.
    std::vector<RunRecord> historyOf(const std::string& trainee);
    // The names that have runs, each once whatever its case (as first
    // written), with its count of runs; at most limit.
    std::vector<std::pair<std::string, int64_t>> trainees(size_t limit);
    std::optional<RunRecord> run(const std::string& seat);
    std::optional<std::string> debrief(const std::string& seat);
    std::vector<ServerSeen> servers();

    std::vector<InputRecord> inputsOf(const std::string& seat);
    std::vector<DigestRecord> digestsOf(const std::string& seat);
    std::vector<EventRecord> eventsOf(const std::string& classId);
    // Sessions that have not expired by now.
    std::vector<SessionRecord> sessions(int64_t now);

    SqlConnection& connection() { return *connection_; }

private:
    void migrate();
    void applyOne(const StoreWrite& write);
    template <class Work> auto transaction(Work work);

    std::unique_ptr<SqlConnection> connection_;
};

// Now, in milliseconds since 1970.
int64_t wallMillis();
