/*
 * Keeps a class server's lasting records in SQL, on SQLite or PostgreSQL, behind a single
 * connection. Opening a store picks the database by its address and brings the tables up to the
 * current schema before the first query can run. Changes from running classes come in as batches
 * of StoreWrite, each batch applied in one transaction, while the queries turn rows into records
 * by column position, so a column list and its reader have to change together. A transaction spans
 * several calls on the shared connection and nothing here locks it, so calls on one Store must not
 * overlap.
 */
#include "class/store.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace {

// 2: the station's clock of each input and digest, the server that runs a
// class, the runs' own columns and the servers' signs of life.
constexpr int schemaVersion = 2;

// The tables, the same on both databases. BIGINT and TEXT mean the same to
// both; the event log's running number is the one column each writes its
// own way.
const char tables[] = R"(
CREATE TABLE IF NOT EXISTS meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS instructors (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  created BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS sessions (
  token_hash TEXT PRIMARY KEY,
  instructor TEXT NOT NULL REFERENCES instructors(id),
  csrf TEXT NOT NULL,
  created BIGINT NOT NULL,
  expires BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS exercises (
  sha256 TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  file_name TEXT NOT NULL,
  text TEXT NOT NULL,
  uploaded_by TEXT NOT NULL REFERENCES instructors(id),
  uploaded BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS classes (
  id TEXT PRIMARY KEY,
  exercise TEXT NOT NULL REFERENCES exercises(sha256),
  code TEXT NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('open', 'running', 'ended')),
  instructor TEXT NOT NULL REFERENCES instructors(id),
  opened BIGINT NOT NULL,
  started BIGINT,
  ended BIGINT,
  server TEXT NOT NULL DEFAULT '');
CREATE INDEX IF NOT EXISTS classes_by_code ON classes (code);
CREATE TABLE IF NOT EXISTS seats (
  id TEXT PRIMARY KEY,
  class TEXT NOT NULL REFERENCES classes(id),
  name TEXT NOT NULL,
  secret_hash TEXT NOT NULL,
  joined BIGINT NOT NULL);
CREATE INDEX IF NOT EXISTS seats_by_class ON seats (class);
CREATE INDEX IF NOT EXISTS seats_by_name ON seats (name);
CREATE TABLE IF NOT EXISTS inputs (
  seat TEXT NOT NULL REFERENCES seats(id),
  seq BIGINT NOT NULL,
  tick BIGINT NOT NULL,
  time BIGINT NOT NULL,
  kind TEXT NOT NULL,
  payload TEXT NOT NULL,
  received BIGINT NOT NULL,
  clock BIGINT,
  PRIMARY KEY (seat, seq));
CREATE TABLE IF NOT EXISTS digests (
  seat TEXT NOT NULL REFERENCES seats(id),
  tick BIGINT NOT NULL,
  time BIGINT NOT NULL,
  tags TEXT NOT NULL,
  received BIGINT NOT NULL,
  clock BIGINT,
  PRIMARY KEY (seat, tick));
CREATE TABLE IF NOT EXISTS commands (
  class TEXT NOT NULL REFERENCES classes(id),
  id BIGINT NOT NULL,
  kind TEXT NOT NULL,
  seats TEXT NOT NULL,
  detail TEXT NOT NULL,
  issued BIGINT NOT NULL,
  PRIMARY KEY (class, id));
CREATE TABLE IF NOT EXISTS runs (
  seat TEXT PRIMARY KEY REFERENCES seats(id),
  exercise TEXT NOT NULL REFERENCES exercises(sha256),
  trainee TEXT NOT NULL,
  started BIGINT,
  ended BIGINT,
  how_ended TEXT,
  ticks BIGINT NOT NULL DEFAULT 0,
  digests_disagreeing BIGINT NOT NULL DEFAULT 0,
  score DOUBLE PRECISION,
  class TEXT,
  end_clock BIGINT,
  objectives_met BIGINT,
  objectives BIGINT);
CREATE INDEX IF NOT EXISTS runs_by_trainee ON runs (lower(trainee));
CREATE TABLE IF NOT EXISTS servers (
  name TEXT PRIMARY KEY,
  address TEXT NOT NULL,
  started BIGINT NOT NULL,
  seen BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS debriefs (
  seat TEXT PRIMARY KEY REFERENCES runs(seat),
  debrief TEXT NOT NULL,
  made BIGINT NOT NULL);
)";

// From schema 1, before the tables above are made: the columns it lacks.
// The runs table was there, and empty.
const char fromSchema1[] = R"(
ALTER TABLE classes ADD COLUMN server TEXT NOT NULL DEFAULT '';
ALTER TABLE inputs ADD COLUMN clock BIGINT;
ALTER TABLE digests ADD COLUMN clock BIGINT;
ALTER TABLE runs ADD COLUMN class TEXT;
ALTER TABLE runs ADD COLUMN end_clock BIGINT;
ALTER TABLE runs ADD COLUMN objectives_met BIGINT;
ALTER TABLE runs ADD COLUMN objectives BIGINT;
)";

// The triggers abort a change to a stored row, so an insert into events or inputs may skip a
// duplicate with DO NOTHING but can't use DO UPDATE. The triggers on inputs stand here, not with
// the shared tables, because each database writes triggers its own way; this script therefore has
// to run after the one that makes inputs.
const char sqliteEvents[] = R"(
CREATE TABLE IF NOT EXISTS events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  uid TEXT NOT NULL UNIQUE,
  at BIGINT NOT NULL,
  class TEXT,
  seat TEXT,
  actor TEXT NOT NULL,
  kind TEXT NOT NULL,
  detail TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS events_by_class ON events (class);
CREATE TRIGGER IF NOT EXISTS events_never_updated BEFORE UPDATE ON events
  BEGIN SELECT RAISE(ABORT, 'the event log is append-only'); END;
CREATE TRIGGER IF NOT EXISTS events_never_deleted BEFORE DELETE ON events
  BEGIN SELECT RAISE(ABORT, 'the event log is append-only'); END;
CREATE TRIGGER IF NOT EXISTS inputs_never_updated BEFORE UPDATE ON inputs
  BEGIN SELECT RAISE(ABORT, 'an input once stored stays as it is'); END;
CREATE TRIGGER IF NOT EXISTS inputs_never_deleted BEFORE DELETE ON inputs
  BEGIN SELECT RAISE(ABORT, 'an input once stored stays as it is'); END;
)";

// One trigger function serves both tables and puts the table's name into its message, so it must
// be made before the triggers that call it. The identity column refuses an id given by the caller.
// Ids rise but may skip numbers: an insert dropped for its duplicate uid has already used one up.
const char postgresEvents[] = R"(
CREATE TABLE IF NOT EXISTS events (
  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  uid TEXT NOT NULL UNIQUE,
  at BIGINT NOT NULL,
  class TEXT,
  seat TEXT,
  actor TEXT NOT NULL,
  kind TEXT NOT NULL,
  detail TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS events_by_class ON events (class);
CREATE OR REPLACE FUNCTION kelvaro_never_changed() RETURNS trigger LANGUAGE plpgsql AS $$
  BEGIN RAISE EXCEPTION 'the % table is append-only', TG_TABLE_NAME; END $$;
CREATE OR REPLACE TRIGGER events_never_changed BEFORE UPDATE OR DELETE ON events
  FOR EACH ROW EXECUTE FUNCTION kelvaro_never_changed();
CREATE OR REPLACE TRIGGER inputs_never_changed BEFORE UPDATE OR DELETE ON inputs
  FOR EACH ROW EXECUTE FUNCTION kelvaro_never_changed();
)";

// NULL and the empty string come out alike, so this suits columns that are never NULL or where the
// caller needs no difference between the two.
std::string text(const std::optional<std::string>& value)
{
    return value.value_or(std::string());
}

// Keeps NULL apart from 0, so that a class not yet started doesn't read as one started at time 0.
std::optional<int64_t> optionalInteger(const std::optional<std::string>& value)
{
    if (!value)
        return std::nullopt;
    return sqlInteger(value);
}

// The way back from text(): an empty id is stored as NULL and reads as empty again. An event that
// belongs to no class or seat is kept so, and a query for a class's events can't match it.
SqlParam orNull(const std::string& value)
{
    if (value.empty())
        return SqlParam(std::nullopt);
    return SqlParam(value);
}

// Needs a query that names classes c and exercises e. The seats are counted by a subquery, so a
// class without seats still gives a row, with 0. A new column goes at the end, or the indexes in
// classFromRow shift.
const char classColumns[] = "c.id, c.exercise, c.code, c.state, c.instructor, c.opened, c.started, c.ended, "
                            "e.title, (SELECT COUNT(*) FROM seats s WHERE s.class = c.id), c.server";

// The indexes are the places in classColumns: title is 8, the seat count 9, the server 10. Only
// started and ended may be absent, and they stay optional in the record.
ClassRecord classFromRow(const SqlRow& row)
{
    ClassRecord record;
    record.id = text(row[0]);
    record.exercise = text(row[1]);
    record.code = text(row[2]);
    record.state = text(row[3]);
    record.instructor = text(row[4]);
    record.opened = sqlInteger(row[5]);
    record.started = optionalInteger(row[6]);
    record.ended = optionalInteger(row[7]);
    record.title = text(row[8]);
    record.seatCount = sqlInteger(row[9]);
    record.server = text(row[10]);
    return record;
}

// The runs' columns as RunRecord reads them, with the class's code, the
// exercise's title and the class's server.
const char runColumns[] = "r.seat, r.class, r.exercise, r.trainee, r.started, r.ended, r.how_ended, r.end_clock, "
                          "r.ticks, r.digests_disagreeing, r.objectives_met, r.objectives, r.score, "
                          "c.code, e.title, c.server";
// These are inner joins, so a run appears only when its class and its exercise are both stored.
// The leading space separates it from the column list it is appended to.
const char runTables[] = " FROM runs r JOIN classes c ON c.id = r.class JOIN exercises e ON e.sha256 = r.exercise";

// Indexes follow runColumns, whose last three come from the joined tables. The score arrives as
// text and passes through a double: "87.0" becomes 87, a fraction would be cut off toward zero,
// and a NULL leaves the member as RunRecord sets it up.
RunRecord runFromRow(const SqlRow& row)
{
    RunRecord run;
    run.seat = text(row[0]);
    run.classId = text(row[1]);
    run.exercise = text(row[2]);
    run.trainee = text(row[3]);
    run.started = sqlInteger(row[4]);
    run.ended = sqlInteger(row[5]);
    run.howEnded = text(row[6]);
    run.endClock = sqlInteger(row[7]);
    run.ticks = sqlInteger(row[8]);
    run.digestsDisagreeing = sqlInteger(row[9]);
    run.objectivesMet = sqlInteger(row[10]);
    run.objectives = sqlInteger(row[11]);
    // The score is a whole number, kept in a column of doubles.
    if (row[12])
        run.score = static_cast<int64_t>(std::stod(*row[12]));
    run.code = text(row[13]);
    run.title = text(row[14]);
    run.server = text(row[15]);
    return run;
}

// Joins several lambdas into one object whose call operator is chosen by argument type, for
// std::visit over a StoreWrite. A kind of write that no lambda accepts fails to compile, so adding
// one to the variant points to the visits that need a new branch.
template <class... Kinds> struct Overloaded : Kinds... {
    using Kinds::operator()...;
};
// Lets the compiler work out the lambdas' types from the braces, as a lambda's type can't be
// written by hand.
template <class... Kinds> Overloaded(Kinds...) -> Overloaded<Kinds...>;

}  // namespace

// Milliseconds since the Unix epoch by the system clock, which can be set back while the program
// runs: good for dating records, not for measuring how long something took.
int64_t wallMillis()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// An estimate, not an exact size: 64 for the fixed part of a write plus its longer texts, with
// some short ones such as a seat's class id left out. A seat with a 10-byte id, an 8-byte name and
// a 64-byte hash counts as 64 + 82 = 146. A run adds a flat 128 for the fields not measured.
size_t writeSize(const StoreWrite& write)
{
    return 64 +
           std::visit(Overloaded{
                          [](const SeatRecord& w) { return w.id.size() + w.name.size() + w.secretHash.size(); },
                          [](const InputRecord& w) { return w.seat.size() + w.kind.size() + w.payload.size(); },
                          [](const DigestRecord& w) { return w.seat.size() + w.tags.size(); },
                          [](const ClassStateWrite& w) { return w.classId.size() + w.state.size(); },
                          [](const CommandRecord& w) { return w.classId.size() + w.seats.size() + w.detail.size(); },
                          [](const EventRecord& w) { return w.uid.size() + w.actor.size() + w.detail.size(); },
                          [](const SessionRecord& w) { return w.tokenHash.size() + w.csrf.size(); },
                          [](const SessionEnd& w) { return w.tokenHash.size(); },
                          [](const RunRecord& w) { return w.seat.size() + w.trainee.size() + 128; },
                          [](const DebriefRecord& w) { return w.seat.size() + w.debrief.size(); },
                          [](const ServerSeen& w) { return w.name.size() + w.address.size(); },
                      },
                      write);
}

// Takes the name by the variant's index, so the array must list the names in the order of
// StoreWrite's alternatives. A kind put in the middle of the variant without its name here would
// shift the names after it, and the last index would fall past the end; the compiler reports
// neither.
const char* writeKind(const StoreWrite& write)
{
    static const char* const kinds[] = {"seat",    "input",  "digest", "class state", "command", "event",
                                        "session", "logout", "run",    "debrief",     "server"};
    return kinds[write.index()];
}

// "sqlite:class.db" opens the file class.db, the prefix being 7 characters long; an address
// without that prefix goes to PostgreSQL unchanged. The tables are checked and upgraded during
// this call, so a database that can't be used throws here and no Store comes into being.
std::unique_ptr<Store> Store::open(const std::string& address)
{
    if (address.rfind("sqlite:", 0) == 0)
        return std::make_unique<Store>(openSqlite(address.substr(7)));
    return std::make_unique<Store>(openPostgres(address));
}

Store::Store(std::unique_ptr<SqlConnection> connection) : connection_(std::move(connection))
{
    migrate();
}

// Runs work between begin and commit and hands on its result. The commit depends only on work
// returning, not on what it returns: a result of false still commits, and only an exception undoes
// the changes. Calls must not nest, as each begins a transaction on the same connection. The
// return type is deduced, so this definition has to stand above its callers.
template <class Work> auto Store::transaction(Work work)
{
    // Has to come before begin: a transaction belongs to one connection and can't be carried over
    // to another.
    connection_->reconnect();
    connection_->begin();
    try {
        // A void result can't be held in a variable until after the commit, so work that returns
        // nothing takes a branch of its own.
        if constexpr (std::is_void_v<decltype(work())>) {
            work();
            connection_->commit();
        } else {
            auto result = work();
            connection_->commit();
            return result;
        }
    } catch (...) {
        // The commit is inside the try as well, so one that fails also ends here and the
        // connection isn't left in an open transaction. The exception then goes on to the caller.
        connection_->rollback();
        throw;
    }
}

// Brings an empty database, an older store or a current one to schemaVersion, and refuses what it
// doesn't know. It runs at each opening, so the scripts for the current schema must do no harm
// when repeated; hence their IF NOT EXISTS and OR REPLACE.
void Store::migrate()
{
    SqlConnection& sql = *connection_;
    if (!sql.isPostgres()) {
        // A file that holds tables but not ours is someone else's database.
        const auto found = sql.run("SELECT COUNT(*), SUM(name = 'meta') FROM sqlite_master WHERE type = 'table'");
        // An empty file gives a count of 0 and a NULL sum, and passes on the first test without
        // the sum being read. A file with three tables, none called meta, gives 3 and 0 and is
        // refused before anything is written to it.
        if (sqlInteger(found[0][0]) > 0 && sqlInteger(found[0][1]) == 0)
            throw SqlError("it is a database, but not a class store", false);
    }
    // Both databases can roll back changes to tables, so an upgrade that fails halfway leaves the
    // old tables and the old version number together.
    transaction([&] {
        // Servers starting together on one database make the tables one at
        // a time.
        if (sql.isPostgres())
            sql.run("SELECT pg_advisory_xact_lock(7476413)");
        // Comes before the other tables because the version must be known first, and the query for
        // it would fail on a new database without this table. On PostgreSQL the advisory lock is
        // already held, until the transaction ends, so a second server reads the version the first
        // one wrote.
        sql.script("CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
        const auto version = sql.run("SELECT value FROM meta WHERE key = 'schema'");
        // 0 stands for a store with no version row yet, a new one: it skips the upgrade, gets the
        // full tables and then its row. A store at 1 gets the missing columns and its row set to
        // 2; one at 2 keeps its row as it is.
        const int64_t found = version.empty() ? 0 : sqlInteger(version[0][0]);
        if (found > schemaVersion)
            throw SqlError("its tables are of a newer kelvaro-class (schema " + text(version[0][0]) + ")", false);
        // Must run before the tables script, whose CREATE TABLE IF NOT EXISTS passes over a table
        // that exists and would never add a column to it. ADD COLUMN fails if the column is there
        // already, so this may run only on a store at exactly 1.
        if (found == 1)
            sql.script(fromSchema1);
        sql.script(tables);
        // The triggers name the inputs table, which the script before this one makes.
        sql.script(sql.isPostgres() ? postgresEvents : sqliteEvents);
        if (version.empty())
            sql.run("INSERT INTO meta (key, value) VALUES ('schema', $1)", {std::to_string(schemaVersion)});
        else if (found < schemaVersion)
            sql.run("UPDATE meta SET value = $1 WHERE key = 'schema'", {std::to_string(schemaVersion)});
    });
}

// Runs one statement for one write and opens no transaction itself; apply does that. The values in
// braces stand in the order of $1, $2 and so on. Inserts either skip a row already there or
// overwrite it, so a batch given again after a failure makes no duplicates. References still count
// where the database enforces them: a seat has to be written before its inputs and a run before
// its debrief.
void Store::applyOne(const StoreWrite& write)
{
    SqlConnection& sql = *connection_;
    std::visit(Overloaded{
                   [&](const SeatRecord& w) {
                       // A seat once stored keeps its name and secret hash; a second write with
                       // the same id changes nothing and raises no error.
                       sql.run("INSERT INTO seats (id, class, name, secret_hash, joined) VALUES ($1, $2, $3, $4, $5) "
                               "ON CONFLICT DO NOTHING",
                               {w.id, w.classId, w.name, w.secretHash, w.joined});
                   },
                   [&](const InputRecord& w) {
                       // The key is seat and seq. If a seat's input 7 arrives twice, the first
                       // stays with its payload and its time of receipt.
                       sql.run("INSERT INTO inputs (seat, seq, tick, time, kind, payload, received, clock) "
                               "VALUES ($1, $2, $3, $4, $5, $6, $7, $8) ON CONFLICT DO NOTHING",
                               {w.seat, w.seq, w.tick, w.time, w.kind, w.payload, w.received, w.clock});
                   },
                   [&](const DigestRecord& w) {
                       // One digest for each seat and tick: a second for the same tick is dropped,
                       // even if its tags differ.
                       sql.run("INSERT INTO digests (seat, tick, time, tags, received, clock) "
                               "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT DO NOTHING",
                               {w.seat, w.tick, w.time, w.tags, w.received, w.clock});
                   },
                   [&](const ClassStateWrite& w) {
                       // The state is overwritten, but COALESCE fills each time only while it is
                       // still NULL: a class started at 1000 and written again with 1500 keeps
                       // 1000. A class id that isn't stored matches no row and changes nothing.
                       sql.run("UPDATE classes SET state = $2, started = COALESCE(started, $3), "
                               "ended = COALESCE(ended, $4) WHERE id = $1",
                               {w.classId, w.state, w.started, w.ended});
                   },
                   [&](const CommandRecord& w) {
                       // Command ids need to differ only within a class, since the key is both
                       // together; a repeated id leaves the first command in place.
                       sql.run("INSERT INTO commands (class, id, kind, seats, detail, issued) "
                               "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT DO NOTHING",
                               {w.classId, w.id, w.kind, w.seats, w.detail, w.issued});
                   },
                   [&](const EventRecord& w) {
                       // The database assigns the id, so only the unique uid shows that an event
                       // is already logged. A retry must send the same uid again, or the event is
                       // logged twice.
                       sql.run("INSERT INTO events (uid, at, class, seat, actor, kind, detail) "
                               "VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT DO NOTHING",
                               {w.uid, w.at, orNull(w.classId), orNull(w.seat), w.actor, w.kind, w.detail});
                   },
                   [&](const SessionRecord& w) {
                       // The instructor's name isn't stored with the session; sessions() fetches
                       // it from the instructors table.
                       sql.run("INSERT INTO sessions (token_hash, instructor, csrf, created, expires) "
                               "VALUES ($1, $2, $3, $4, $5) ON CONFLICT DO NOTHING",
                               {w.tokenHash, w.instructor, w.csrf, w.created, w.expires});
                   },
                   [&](const SessionEnd& w) { sql.run("DELETE FROM sessions WHERE token_hash = $1", {w.tokenHash}); },
                   // A run made again replaces the one before, whole.
                   [&](const RunRecord& w) {
                       // A second write for a seat replaces how the run ended and its results,
                       // while class, exercise, trainee and started keep the values first
                       // inserted. A column added to runs needs a place in the column list, the $
                       // numbers, the values and, if it may change, the SET list.
                       sql.run(
                           "INSERT INTO runs (seat, class, exercise, trainee, started, ended, how_ended, end_clock, "
                           "ticks, digests_disagreeing, objectives_met, objectives, score) "
                           "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13) "
                           "ON CONFLICT (seat) DO UPDATE SET ended = excluded.ended, "
                           "how_ended = excluded.how_ended, end_clock = excluded.end_clock, "
                           "ticks = excluded.ticks, digests_disagreeing = excluded.digests_disagreeing, "
                           "objectives_met = excluded.objectives_met, objectives = excluded.objectives, "
                           "score = excluded.score",
                           {w.seat, w.classId, w.exercise, w.trainee, w.started, w.ended, w.howEnded, w.endClock,
                            w.ticks, w.digestsDisagreeing, w.objectivesMet, w.objectives, w.score});
                   },
                   [&](const DebriefRecord& w) {
                       // A debrief made again replaces the earlier one. Its seat refers to a row
                       // in runs, so the run comes first, in the same batch or an earlier one.
                       sql.run("INSERT INTO debriefs (seat, debrief, made) VALUES ($1, $2, $3) "
                               "ON CONFLICT (seat) DO UPDATE SET debrief = excluded.debrief, made = excluded.made",
                               {w.seat, w.debrief, w.made});
                   },
                   [&](const ServerSeen& w) {
                       // The name identifies a server, so one that starts again under its old name
                       // takes over the row, with its new address and start time.
                       sql.run("INSERT INTO servers (name, address, started, seen) VALUES ($1, $2, $3, $4) "
                               "ON CONFLICT (name) DO UPDATE SET address = excluded.address, "
                               "started = excluded.started, seen = excluded.seen",
                               {w.name, w.address, w.started, w.seen});
                   },
               },
               write);
}

// All of the batch is stored or none of it, in the order given, which matters where a later write
// refers to an earlier one or changes the same row.
void Store::apply(const std::vector<StoreWrite>& batch)
{
    transaction([&] {
        for (const StoreWrite& write : batch)
            applyOne(write);
    });
}

// Asks for a single row, enough to tell none from some without counting them.
bool Store::hasInstructor()
{
    return !connection_->run("SELECT 1 FROM instructors LIMIT 1").empty();
}

// Returns false, with nothing stored, when the first instructor has already been claimed.
bool Store::createFirstInstructor(const InstructorRecord& instructor)
{
    // The meta row is the lock: of two servers racing, one inserts it.
    return transaction([&] {
        // RETURNING gives a row only if this insert took effect, so an empty result means another
        // server, or an earlier call, holds the claim. The claim and the instructor share a
        // transaction: if storing the instructor fails, the claim is undone too and can be tried
        // again.
        const auto claimed = connection_->run(
            "INSERT INTO meta (key, value) VALUES ('first instructor', $1) ON CONFLICT DO NOTHING RETURNING key",
            {instructor.id});
        if (claimed.empty())
            return false;
        connection_->run("INSERT INTO instructors (id, name, password_hash, created) VALUES ($1, $2, $3, $4)",
                         {instructor.id, instructor.name, instructor.passwordHash, instructor.created});
        return true;
    });
}

// Names are unique and compared exactly, capitals included, so there is at most one row.
std::optional<InstructorRecord> Store::instructorByName(const std::string& name)
{
    const auto rows =
        connection_->run("SELECT id, name, password_hash, created FROM instructors WHERE name = $1", {name});
    if (rows.empty())
        return std::nullopt;
    return InstructorRecord{text(rows[0][0]), text(rows[0][1]), text(rows[0][2]), sqlInteger(rows[0][3])};
}

// Returns true only if the exercise is new to the store. The hash is the key, so the same text
// uploaded again returns false and keeps the first title, file name and uploader.
bool Store::saveExercise(const ExerciseRecord& exercise)
{
    const auto rows = connection_->run(
        "INSERT INTO exercises (sha256, title, file_name, text, uploaded_by, uploaded) "
        "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT DO NOTHING RETURNING sha256",
        {exercise.sha256, exercise.title, exercise.fileName, exercise.text, exercise.uploadedBy, exercise.uploaded});
    return !rows.empty();
}

// Newest first, with the hash settling equal times. The texts are not loaded: the "" in each
// record holds the text's place, so use exercise() where the text itself is needed.
std::vector<ExerciseRecord> Store::exercises()
{
    std::vector<ExerciseRecord> list;
    for (const SqlRow& row : connection_->run("SELECT sha256, title, file_name, uploaded_by, uploaded FROM exercises "
                                              "ORDER BY uploaded DESC, sha256"))
        list.push_back({text(row[0]), text(row[1]), text(row[2]), "", text(row[3]), sqlInteger(row[4])});
    return list;
}

std::optional<ExerciseRecord> Store::exercise(const std::string& sha256)
{
    const auto rows = connection_->run(
        "SELECT sha256, title, file_name, text, uploaded_by, uploaded FROM exercises WHERE sha256 = $1", {sha256});
    if (rows.empty())
        return std::nullopt;
    const SqlRow& row = rows[0];
    return ExerciseRecord{text(row[0]), text(row[1]), text(row[2]), text(row[3]), text(row[4]), sqlInteger(row[5])};
}

// The state is written as 'open' whatever the record says, and its started and ended are not
// stored. The table doesn't require codes to be unique, since ended classes keep theirs, so the
// caller must have checked the code with codeInUse. An id already stored is an error here, not
// skipped.
void Store::openClass(const ClassRecord& record)
{
    connection_->run("INSERT INTO classes (id, exercise, code, state, instructor, opened, server) "
                     "VALUES ($1, $2, $3, 'open', $4, $5, $6)",
                     {record.id, record.exercise, record.code, record.instructor, record.opened, record.server});
}

// Open and running classes both hold their code; once a class has ended, its code is free for
// another.
bool Store::codeInUse(const std::string& code)
{
    return !connection_->run("SELECT 1 FROM classes WHERE code = $1 AND state <> 'ended'", {code}).empty();
}

// Finds running classes as well as open ones. It takes the first row, relying on no two classes
// that haven't ended sharing a code.
std::optional<ClassRecord> Store::openClassByCode(const std::string& code)
{
    const auto rows = connection_->run(std::string("SELECT ") + classColumns +
                                           " FROM classes c JOIN exercises e ON e.sha256 = c.exercise "
                                           "WHERE c.code = $1 AND c.state <> 'ended'",
                                       {code});
    if (rows.empty())
        return std::nullopt;
    return classFromRow(rows[0]);
}

// Gives one page, newest first. The bound is exclusive, so the opening time of a page's last class
// asks for the next: with classes opened at 30, 20 and 10 and a limit of 2, the first call gives
// 30 and 20, and before = 20 gives 10. Without a bound, INT64_MAX lets in all ordinary times.
std::vector<ClassRecord> Store::classes(size_t limit, std::optional<int64_t> before)
{
    std::vector<ClassRecord> list;
    for (const SqlRow& row :
         connection_->run(std::string("SELECT ") + classColumns +
                              " FROM classes c JOIN exercises e ON e.sha256 = c.exercise WHERE c.opened < $1 "
                              "ORDER BY c.opened DESC, c.id LIMIT $2",
                          {before.value_or(INT64_MAX), static_cast<int64_t>(limit)}))
        list.push_back(classFromRow(row));
    return list;
}

// Looks up a class in any state, ended ones included.
std::optional<ClassRecord> Store::classById(const std::string& id)
{
    const auto rows = connection_->run(std::string("SELECT ") + classColumns +
                                           " FROM classes c JOIN exercises e ON e.sha256 = c.exercise WHERE c.id = $1",
                                       {id});
    if (rows.empty())
        return std::nullopt;
    return classFromRow(rows[0]);
}

// The last input is joined by its seq, which is unique within a seat, so each seat gives exactly
// one row. The LEFT JOIN keeps a seat without inputs: it has 0 inputs, lastSeq 0, no lastTime and
// an empty lastKind. The count and lastSeq can differ: inputs 1, 2 and 4 give a count of 3 and a
// lastSeq of 4.
std::vector<SeatSummary> Store::seatsOf(const std::string& classId)
{
    // Each seat with its count of inputs and its last one.
    const auto rows = connection_->run("SELECT s.id, s.class, s.name, s.secret_hash, s.joined, "
                                       "  (SELECT COUNT(*) FROM inputs i WHERE i.seat = s.id), "
                                       "  (SELECT COALESCE(MAX(seq), 0) FROM inputs i WHERE i.seat = s.id), "
                                       "  l.time, l.kind, l.payload, "
                                       "  (SELECT COUNT(*) FROM digests d WHERE d.seat = s.id) "
                                       "FROM seats s LEFT JOIN inputs l ON l.seat = s.id "
                                       "  AND l.seq = (SELECT MAX(seq) FROM inputs m WHERE m.seat = s.id) "
                                       "WHERE s.class = $1 ORDER BY s.joined, s.id",
                                       {classId});
    std::vector<SeatSummary> seats;
    for (const SqlRow& row : rows) {
        SeatSummary& summary = seats.emplace_back();
        summary.seat = {text(row[0]), text(row[1]), text(row[2]), text(row[3]), sqlInteger(row[4])};
        summary.inputs = sqlInteger(row[5]);
        summary.lastSeq = sqlInteger(row[6]);
        summary.lastTime = optionalInteger(row[7]);
        summary.lastKind = text(row[8]);
        summary.lastPayload = text(row[9]);
        summary.digests = sqlInteger(row[10]);
    }
    return seats;
}

// Gathers what is stored of the classes one server runs and that haven't ended, oldest first. The
// inputs themselves are not included, only their summary by seat; inputsOf gives them.
std::vector<OpenClassRecord> Store::openClasses(const std::string& server)
{
    std::vector<OpenClassRecord> open;
    for (const SqlRow& row :
         connection_->run(std::string("SELECT ") + classColumns +
                              " FROM classes c JOIN exercises e ON e.sha256 = c.exercise WHERE c.state <> 'ended' "
                              "AND c.server = $1 ORDER BY c.opened, c.id",
                          {server})) {
        // The reference stays valid because nothing else is added to the list before the next
        // round. The calls below send further queries on the same connection while the rows of
        // this one are being walked.
        OpenClassRecord& entry = open.emplace_back();
        entry.record = classFromRow(row);
        // If the exercise isn't found, the class is still listed, with an empty exercise record.
        entry.exercise = exercise(entry.record.exercise).value_or(ExerciseRecord{});
        entry.seats = seatsOf(entry.record.id);
        entry.commands = commandsOf(entry.record.id);
    }
    return open;
}

// Ordered by id, the number of the command within its class, not by the time it was issued.
std::vector<CommandRecord> Store::commandsOf(const std::string& classId)
{
    std::vector<CommandRecord> list;
    for (const SqlRow& command : connection_->run(
             "SELECT class, id, kind, seats, detail, issued FROM commands WHERE class = $1 ORDER BY id", {classId}))
        list.push_back({text(command[0]), sqlInteger(command[1]), text(command[2]), text(command[3]), text(command[4]),
                        sqlInteger(command[5])});
    return list;
}

std::vector<RunRecord> Store::runsOf(const std::string& classId)
{
    std::vector<RunRecord> list;
    for (const SqlRow& row : connection_->run(std::string("SELECT ") + runColumns + runTables +
                                                  " WHERE r.class = $1 ORDER BY r.started, r.seat",
                                              {classId}))
        list.push_back(runFromRow(row));
    return list;
}

// Both sides are lowered, so "TRAINEE A" and "trainee a" share one history, newest run first. The
// index on runs is over lower(trainee) and serves this form of the comparison; comparing the bare
// column would not use it.
std::vector<RunRecord> Store::historyOf(const std::string& trainee)
{
    std::vector<RunRecord> list;
    for (const SqlRow& row : connection_->run(std::string("SELECT ") + runColumns + runTables +
                                                  " WHERE lower(r.trainee) = lower($1) ORDER BY r.started DESC, r.seat",
                                              {trainee}))
        list.push_back(runFromRow(row));
    return list;
}

// Groups names by the same folding as historyOf, so spellings that differ only in capitals make
// one entry with their runs added up. MIN picks which of the spellings is shown. The number is of
// runs, not of classes.
std::vector<std::pair<std::string, int64_t>> Store::trainees(size_t limit)
{
    std::vector<std::pair<std::string, int64_t>> list;
    for (const SqlRow& row : connection_->run("SELECT MIN(trainee), COUNT(*) FROM runs GROUP BY lower(trainee) "
                                              "ORDER BY lower(trainee) LIMIT $1",
                                              {static_cast<int64_t>(limit)}))
        list.emplace_back(text(row[0]), sqlInteger(row[1]));
    return list;
}

std::optional<RunRecord> Store::run(const std::string& seat)
{
    const auto rows = connection_->run(std::string("SELECT ") + runColumns + runTables + " WHERE r.seat = $1", {seat});
    if (rows.empty())
        return std::nullopt;
    return runFromRow(rows[0]);
}

// An empty result means no debrief is stored for the seat, whether or not its run is.
std::optional<std::string> Store::debrief(const std::string& seat)
{
    const auto rows = connection_->run("SELECT debrief FROM debriefs WHERE seat = $1", {seat});
    if (rows.empty())
        return std::nullopt;
    return text(rows[0][0]);
}

// No statement here removes a server, so one that has stopped is still listed; its seen time is
// what tells how long it has been silent.
std::vector<ServerSeen> Store::servers()
{
    std::vector<ServerSeen> list;
    for (const SqlRow& row : connection_->run("SELECT name, address, started, seen FROM servers ORDER BY name"))
        list.push_back({text(row[0]), text(row[1]), sqlInteger(row[2]), sqlInteger(row[3])});
    return list;
}

// In seq order, the order a replay needs. The clock comes before the time in the record but last
// in the INSERT of applyOne; both are integers, so the compiler wouldn't notice the two exchanged.
std::vector<InputRecord> Store::inputsOf(const std::string& seat)
{
    std::vector<InputRecord> list;
    // An input of schema 1 has no clock of its own: no run froze then, so
    // the station's clock was the exercise time.
    for (const SqlRow& row :
         connection_->run("SELECT seat, seq, tick, COALESCE(clock, time), time, kind, payload, received FROM inputs "
                          "WHERE seat = $1 ORDER BY seq",
                          {seat}))
        list.push_back({text(row[0]), sqlInteger(row[1]), sqlInteger(row[2]), sqlInteger(row[3]), sqlInteger(row[4]),
                        text(row[5]), text(row[6]), sqlInteger(row[7])});
    return list;
}

// In tick order, with the clock falling back to the time as it does for inputs.
std::vector<DigestRecord> Store::digestsOf(const std::string& seat)
{
    std::vector<DigestRecord> list;
    for (const SqlRow& row : connection_->run("SELECT seat, tick, COALESCE(clock, time), time, tags, received "
                                              "FROM digests WHERE seat = $1 ORDER BY tick",
                                              {seat}))
        list.push_back({text(row[0]), sqlInteger(row[1]), sqlInteger(row[2]), sqlInteger(row[3]), text(row[4]),
                        sqlInteger(row[5])});
    return list;
}

// Ordered by the database's running id, the order in which events were stored, as their own times
// may be equal or out of order. Events logged without a class never appear here.
std::vector<EventRecord> Store::eventsOf(const std::string& classId)
{
    std::vector<EventRecord> list;
    for (const SqlRow& row : connection_->run(
             "SELECT uid, at, class, seat, actor, kind, detail FROM events WHERE class = $1 ORDER BY id", {classId}))
        list.push_back(
            {text(row[0]), sqlInteger(row[1]), text(row[2]), text(row[3]), text(row[4]), text(row[5]), text(row[6])});
    return list;
}

// Only sessions that expire after now: one whose expiry equals now is already left out. Expired
// rows are passed over, not deleted.
std::vector<SessionRecord> Store::sessions(int64_t now)
{
    std::vector<SessionRecord> list;
    for (const SqlRow& row :
         connection_->run("SELECT s.token_hash, s.instructor, i.name, s.csrf, s.created, s.expires FROM sessions s "
                          "JOIN instructors i ON i.id = s.instructor WHERE s.expires > $1",
                          {now}))
        list.push_back(
            {text(row[0]), text(row[1]), text(row[2]), text(row[3]), sqlInteger(row[4]), sqlInteger(row[5])});
    return list;
}
