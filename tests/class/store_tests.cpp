// The store on SQLite and, under tests/class/with-postgres, on PostgreSQL:
// the same tests for both. Then the writer in front of it, with a
// connection the test can take down, as a database that stops or a disk
// that fills up would.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>

#include "class/store.h"
#include "class/writer.h"
#include "tests/class/fixture.h"

namespace {

// One fixed instructor for the whole suite. exerciseRecord and classRecord take their instructor
// id from here, so this record has to be in the store before either of theirs.
InstructorRecord ada()
{
    return {"0123456789abcdef0123456789abcdef", "Ada", "$argon2id$fake", 1000};
}

ExerciseRecord exerciseRecord(const std::string& sha, const std::string& title)
{
    return {sha, title, "file.txt", "title " + title + "\n", ada().id, 2000};
}

ClassRecord classRecord(const std::string& id, const std::string& code, const std::string& sha)
{
    ClassRecord record;
    record.id = id;
    record.exercise = sha;
    record.code = code;
    record.state = "open";
    record.instructor = ada().id;
    record.opened = 3000;
    return record;
}

// Everything numeric follows from seq, so an assertion can be worked out by hand: seq 2 gives tick
// 20, 1000 for both time values and 4002 as the time received. The kind is "enter" whatever the
// payload holds.
InputRecord input(const std::string& seat, int64_t seq, const std::string& payload = "{\"tag\":2,\"text\":\"60\"}")
{
    return {seat, seq, seq * 10, seq * 500, seq * 500, "enter", payload, 4000 + seq};
}

// A store with one instructor, one exercise, one class and one seat.
struct Furnished {
    // Members are initialised in the order they are declared, and the store is opened from this
    // address, so the address has to stay above it.
    std::string address = freshStore();
    std::unique_ptr<Store> store = Store::open(address);
    // Has the length of a SHA-256 in hex but is not the digest of the exercise text; these tests
    // rely on the store taking the key as it is given.
    std::string sha = std::string(64, 'a');
    std::string classId = std::string(32, 'c');
    std::string seat = std::string(32, 'e');

    // The order matters, as each row refers to earlier ones: the exercise to the instructor, the
    // class to both, and the seat to the class. A seat has no call of its own here and goes in
    // through apply, like the other writes.
    Furnished()
    {
        store->createFirstInstructor(ada());
        store->saveExercise(exerciseRecord(sha, "Level"));
        store->openClass(classRecord(classId, "ABCDEF", sha));
        store->apply({SeatRecord{seat, classId, "Grace", "hash", 5000}});
    }
};

TEST(Store, MakesItsTablesOnceAndKeepsWhatItHolds)
{
    const std::string address = freshStore();
    {
        // The inner block destroys this store before the address is opened again, so what the
        // second one finds must come from the database and not from memory.
        auto store = Store::open(address);
        EXPECT_FALSE(store->hasInstructor());
        EXPECT_TRUE(store->createFirstInstructor(ada()));
    }
    auto again = Store::open(address);
    EXPECT_TRUE(again->hasInstructor());
    const auto found = again->instructorByName("Ada");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->passwordHash, "$argon2id$fake");
    // Instructor names are matched with their case, unlike the trainee names that historyOf looks
    // up.
    EXPECT_FALSE(again->instructorByName("ada"));
}

TEST(Store, TheFirstInstructorIsMadeOnce)
{
    auto store = Store::open(freshStore());
    EXPECT_TRUE(store->createFirstInstructor(ada()));
    InstructorRecord second = ada();
    // Both the id and the name differ from the first, so the refusal below cannot come from a
    // clash of keys: it has to come from there being an instructor already.
    second.id = std::string(32, 'b');
    second.name = "Grace";
    EXPECT_FALSE(store->createFirstInstructor(second));
    EXPECT_FALSE(store->instructorByName("Grace"));
}

TEST(Store, AnExerciseIsKeptByTheSha256OfItsText)
{
    Furnished furnished;
    Store& store = *furnished.store;
    // The result tells whether a row was added. A known key gives false without an error, and the
    // title first stored stays, as the lookup further down checks.
    EXPECT_FALSE(store.saveExercise(exerciseRecord(furnished.sha, "Level again")));
    EXPECT_TRUE(store.saveExercise(exerciseRecord(std::string(64, 'b'), "Flow")));
    const auto list = store.exercises();
    ASSERT_EQ(list.size(), 2u);
    // The list leaves the text out; only exercise(), asked for one key, brings it along.
    EXPECT_TRUE(list[0].text.empty());
    const auto level = store.exercise(furnished.sha);
    ASSERT_TRUE(level);
    EXPECT_EQ(level->title, "Level");
    EXPECT_EQ(level->text, "title Level\n");
    EXPECT_FALSE(store.exercise(std::string(64, 'f')));
}

TEST(Store, AClassGoesFromOpenToEndedAndAnOpenOneComesBackWhole)
{
    Furnished furnished;
    Store& store = *furnished.store;
    EXPECT_TRUE(store.codeInUse("ABCDEF"));
    // One batch with five kinds of write. The class goes to running with a start time and no end,
    // and the seat gets two inputs so that the summary has an earlier one to pass over.
    store.apply({
        ClassStateWrite{furnished.classId, "running", 6000, std::nullopt},
        input(furnished.seat, 1),
        input(furnished.seat, 2, "{\"loop\":1,\"mode\":\"manual\"}"),
        CommandRecord{furnished.classId, 1, "freeze", "all", "{}", 7000},
        DigestRecord{furnished.seat, 20, 1000, 1000, "[1,2]", 7100},
    });
    // classRecord names no server, so the class belongs to the server named "" and is found under
    // that name.
    auto open = store.openClasses("");
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].record.state, "running");
    EXPECT_EQ(open[0].record.started, 6000);
    EXPECT_EQ(open[0].record.title, "Level");
    // A class that comes back carries its exercise with the text, not just the key, so it can be
    // carried on without a second lookup.
    EXPECT_EQ(open[0].exercise.text, "title Level\n");
    ASSERT_EQ(open[0].seats.size(), 1u);
    const SeatSummary& seat = open[0].seats[0];
    EXPECT_EQ(seat.seat.name, "Grace");
    // The summary is worked out from the input rows: two of them, the last with seq 2 and
    // therefore time 2 * 500 = 1000. The kind and payload come from that same last row.
    EXPECT_EQ(seat.inputs, 2);
    EXPECT_EQ(seat.lastSeq, 2);
    EXPECT_EQ(seat.lastTime, 1000);
    EXPECT_EQ(seat.lastKind, "enter");
    EXPECT_EQ(seat.lastPayload, "{\"loop\":1,\"mode\":\"manual\"}");
    EXPECT_EQ(seat.digests, 1);
    ASSERT_EQ(open[0].commands.size(), 1u);
    EXPECT_EQ(open[0].commands[0].kind, "freeze");

    // A start written twice keeps the first start time.
    store.apply({ClassStateWrite{furnished.classId, "running", 9999, std::nullopt},
                 ClassStateWrite{furnished.classId, "ended", std::nullopt, 8000}});
    EXPECT_TRUE(store.openClasses("").empty());
    EXPECT_FALSE(store.codeInUse("ABCDEF"));
    const auto ended = store.classById(furnished.classId);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->state, "ended");
    // Neither the 9999 of the repeated start nor the missing start time in the write that ended
    // the class has replaced the 6000.
    EXPECT_EQ(ended->started, 6000);
    EXPECT_EQ(ended->ended, 8000);
    EXPECT_EQ(ended->seatCount, 1);
    EXPECT_EQ(store.classes(10).size(), 1u);
}

TEST(Store, AWriteTwiceIsStoredOnceAsFirstWritten)
{
    Furnished furnished;
    Store& store = *furnished.store;
    // Kept in a variable so that both batches carry the very same event id.
    const EventRecord event{std::string(32, '1'), 1, furnished.classId, "", "server", "started", "{}"};
    store.apply({input(furnished.seat, 1), event, DigestRecord{furnished.seat, 20, 1000, 1000, "[1]", 1}});
    // Every key is one already stored: seat and seq, event id, seat and tick, seat id. The
    // contents differ except for the event's, so the checks can tell which version stayed. The
    // repeat must not throw either, which is what makes it harmless to send a batch again.
    store.apply({input(furnished.seat, 1, "{\"tag\":3,\"text\":\"other\"}"), event,
                 DigestRecord{furnished.seat, 20, 1000, 1000, "[2]", 2},
                 SeatRecord{furnished.seat, furnished.classId, "Someone else", "other", 1}});
    const auto inputs = store.inputsOf(furnished.seat);
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].payload, "{\"tag\":2,\"text\":\"60\"}");
    EXPECT_EQ(store.eventsOf(furnished.classId).size(), 1u);
    const auto digests = store.digestsOf(furnished.seat);
    ASSERT_EQ(digests.size(), 1u);
    EXPECT_EQ(digests[0].tags, "[1]");
    EXPECT_EQ(store.seatsOf(furnished.classId)[0].seat.name, "Grace");
}

TEST(Store, ABatchIsOneTransaction)
{
    Furnished furnished;
    Store& store = *furnished.store;
    // The second write names a seat that does not exist: neither stays.
    try {
        // The first write is good on its own and comes first, so it would remain if the batch were
        // not rolled back as a whole.
        store.apply({input(furnished.seat, 1), input(std::string(32, '9'), 1)});
        FAIL() << "a write for a seat that does not exist was taken";
    } catch (const SqlError& error) {
        // Not transient means that trying again cannot help. The writer depends on this flag to
        // choose between keeping a write and dropping it.
        EXPECT_FALSE(error.transient) << error.what();
    }
    EXPECT_TRUE(store.inputsOf(furnished.seat).empty());
}

TEST(Store, TheEventLogAndTheInputsAreNeverChanged)
{
    Furnished furnished;
    Store& store = *furnished.store;
    // Both tables need a row first, or the statements below would have nothing to change.
    store.apply({input(furnished.seat, 1),
                 EventRecord{std::string(32, '1'), 1, furnished.classId, "", "server", "started", "{}"}});
    for (const std::string statement : {"UPDATE events SET kind = 'x'", "DELETE FROM events",
                                        "UPDATE inputs SET payload = '{}'", "DELETE FROM inputs"}) {
        // The statement goes straight to the connection, past the store's own methods, so the
        // refusal has to come from the database itself.
        EXPECT_THROW(store.connection().run(statement, {}), SqlError) << statement;
    }
    EXPECT_EQ(store.inputsOf(furnished.seat).size(), 1u);
    EXPECT_EQ(store.eventsOf(furnished.classId).size(), 1u);
}

TEST(Store, SessionsLastUntilTheyEndOrExpire)
{
    Furnished furnished;
    Store& store = *furnished.store;
    // Three sessions for three outcomes at time 1000: "live" runs until 10000, "old" expired at
    // 500, and "ended" has time left but is closed by the SessionEnd behind it. That one works
    // only if a batch is applied in order.
    store.apply({SessionRecord{"live", ada().id, "", "csrf1", 100, 10000},
                 SessionRecord{"old", ada().id, "", "csrf2", 100, 500},
                 SessionRecord{"ended", ada().id, "", "csrf3", 100, 10000}, SessionEnd{"ended"}});
    const auto sessions = store.sessions(1000);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].tokenHash, "live");
    // The name was not in the record that was written; the store finds it through the instructor's
    // id.
    EXPECT_EQ(sessions[0].instructorName, "Ada");
    EXPECT_EQ(sessions[0].csrf, "csrf1");
}

TEST(Store, RefusesWhatIsNotAStoreOfOurs)
{
    if (onPostgres())
        GTEST_SKIP() << "files only";
    const std::string address = freshStore();
    // Drops the seven characters of "sqlite:", which leaves the bare path.
    const std::string path = address.substr(7);
    {
        // The block closes this connection before the store tries the same file.
        auto connection = openSqlite(path);
        connection->script("CREATE TABLE accounts (id INTEGER)");
    }
    try {
        Store::open(address);
        FAIL() << "another program's database was taken for a store";
    } catch (const SqlError& error) {
        EXPECT_STREQ(error.what(), "it is a database, but not a class store");
    }
    const auto folder = std::filesystem::path(path).parent_path();
    // Three more addresses that cannot hold a store: a folder, a device, and a file in a folder
    // that does not exist, which the store does not make.
    EXPECT_THROW(Store::open("sqlite:" + folder.string()), SqlError);
    EXPECT_THROW(Store::open("sqlite:/dev/null"), SqlError);
    EXPECT_THROW(Store::open("sqlite:" + folder.string() + "/missing/store.sqlite"), SqlError);

    // A file the store makes is its owner's alone: it holds password hashes.
    const std::string made = freshStore().substr(7);
    // The store is a temporary and is gone at the end of this statement; the file it made stays
    // for the check of its permissions.
    Store::open("sqlite:" + made);
    // The mask leaves only the read, write and execute bits, so the comparison is with exactly
    // 0600.
    EXPECT_EQ(std::filesystem::status(made).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(Store, RefusesTablesOfANewerServer)
{
    const std::string address = freshStore();
    // The first open makes the tables, then the version is set far above the current one, which is
    // 2. The temporary store lives to the end of the whole statement, so its connection is still
    // there for run.
    Store::open(address)->connection().run("UPDATE meta SET value = '99' WHERE key = 'schema'", {});
    try {
        Store::open(address);
        FAIL() << "a newer schema was taken";
    } catch (const SqlError& error) {
        EXPECT_NE(std::string(error.what()).find("newer"), std::string::npos) << error.what();
    }
}

// A connection that the test takes down and brings back.
class FlakyConnection final : public SqlConnection {
public:
    // Keeps a reference to the flag, not a copy, so the flag has to outlive the connection and a
    // change to it takes effect at the next call.
    FlakyConnection(std::unique_ptr<SqlConnection> inner, std::atomic<bool>& down)
        : inner_(std::move(inner)), down_(down)
    {
    }

    bool isPostgres() const override { return inner_->isPostgres(); }
    void script(const std::string& sql) override
    {
        check();
        inner_->script(sql);
    }
    std::vector<SqlRow> run(const std::string& sql, const std::vector<SqlParam>& params) override
    {
        check();
        return inner_->run(sql, params);
    }
    void begin() override
    {
        check();
        inner_->begin();
    }
    void commit() override
    {
        check();
        inner_->commit();
    }
    // Has no check, unlike the other calls that do work: it is noexcept, so an exception thrown
    // here would end the program.
    void rollback() noexcept override { inner_->rollback(); }
    // Fails as well while the flag is set, so the writer cannot get round the outage by connecting
    // anew.
    void reconnect() override
    {
        check();
        inner_->reconnect();
    }

private:
    // The second argument marks the error as transient. That is what makes the writer hold on to
    // its writes and try again; with false they would count as refused for good.
    void check()
    {
        if (down_)
            throw SqlError("the database is down for the test", true);
    }

    std::unique_ptr<SqlConnection> inner_;
    std::atomic<bool>& down_;
};

// The writer with a flaky connection, and the handlers it posts, run by
// the test when it asks.
struct WriterBench {
    Furnished furnished;
    // Atomic because the test sets it while the writer may be reading it through the connection.
    // It is declared before the writer so that it is destroyed after it.
    std::atomic<bool> down{false};
    // Guards both handlers and log, which the writer's callbacks fill while the test reads them.
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<std::function<void()>> handlers;
    std::vector<std::string> log;
    // Declared last and so destroyed first, while the queue, the log and the mutex that its
    // callbacks use still exist.
    std::unique_ptr<StoreWriter> writer;

    explicit WriterBench(WriterLimits limits = {})
    {
        const std::string address = furnished.address;
        // Opened by hand rather than through Store::open, so that the flaky connection can be put
        // between the store and the database. It is a second connection to the database that
        // furnished has already filled.
        std::unique_ptr<SqlConnection> inner =
            address.rfind("sqlite:", 0) == 0 ? openSqlite(address.substr(7)) : openPostgres(address);
        auto store = std::make_unique<Store>(std::make_unique<FlakyConnection>(std::move(inner), down));
        // These two replace whatever the caller passed, so that the writer is back within
        // milliseconds of the flag being cleared. The other limits, such as mostWrites, stay as
        // given.
        limits.firstRetry = std::chrono::milliseconds(10);
        limits.longestRetry = std::chrono::milliseconds(40);
        writer = std::make_unique<StoreWriter>(
            std::move(store),
            [this](std::function<void()> handler) {
                // The handler is only queued here. It runs later in runUntil on the test's own
                // thread, which is why the tests can change plain local variables in their
                // handlers without a lock.
                std::lock_guard lock(mutex);
                handlers.push_back(std::move(handler));
                posted.notify_all();
            },
            [this](const std::string& line) {
                std::lock_guard lock(mutex);
                log.push_back(line);
            },
            limits);
        writer->start();
    }

    // Runs the posted handlers until the condition holds, for at most 10 s.
    bool runUntil(const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Checked without the lock, since what the tests wait for is changed by handlers that run
        // on this same thread.
        while (!condition()) {
            std::unique_lock lock(mutex);
            // False means that the time is up with the queue still empty. The limit covers only
            // this waiting; a handler that is already queued is run even after the deadline.
            if (!posted.wait_until(lock, deadline, [&] { return !handlers.empty(); }))
                return condition();
            auto handler = std::move(handlers.front());
            handlers.pop_front();
            // Released before the handler runs: the mutex is not recursive, so a handler that
            // posted or logged would otherwise lock itself out, and the writer would be held up
            // meanwhile.
            lock.unlock();
            handler();
        }
        return true;
    }

    bool logHas(const std::string& part)
    {
        std::lock_guard lock(mutex);
        for (const std::string& line : log) {
            if (line.find(part) != std::string::npos)
                return true;
        }
        return false;
    }
};

TEST(StoreWriter, AWriteIsAcknowledgedOnceItIsInTheStore)
{
    WriterBench bench;
    std::vector<int64_t> acknowledged;
    size_t storedWhenAcknowledged = 0;
    for (int64_t seq = 1; seq <= 3; ++seq) {
        ASSERT_TRUE(bench.writer->write(input(bench.furnished.seat, seq), [&, seq] {
            acknowledged.push_back(seq);
            // Counts through a newly opened store, which sees only what has been committed, and
            // does so from inside the acknowledgement.
            storedWhenAcknowledged = Store::open(bench.furnished.address)->inputsOf(bench.furnished.seat).size();
        }));
    }
    ASSERT_TRUE(bench.runUntil([&] { return acknowledged.size() == 3; }));
    EXPECT_EQ(acknowledged, (std::vector<int64_t>{1, 2, 3}));
    // The value left is the one from the third handler, by which time all three rows have to be
    // there.
    EXPECT_GE(storedWhenAcknowledged, 3u);
    EXPECT_FALSE(bench.writer->status().behind);
    EXPECT_EQ(bench.writer->status().pending, 0u);
}

TEST(StoreWriter, AStoreThatIsDownHoldsNothingUpAndLosesNothing)
{
    WriterBench bench;
    bench.down = true;
    std::vector<int64_t> acknowledged;
    for (int64_t seq = 1; seq <= 5; ++seq)
        ASSERT_TRUE(bench.writer->write(input(bench.furnished.seat, seq), [&, seq] { acknowledged.push_back(seq); }));
    // Behind, with every write waiting and none acknowledged.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The writer is behind only once an attempt has failed, which takes a moment, so this polls.
    // The deadline keeps a failure from hanging the test.
    while (!bench.writer->status().behind && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    StoreStatus status = bench.writer->status();
    EXPECT_TRUE(status.behind);
    // All five count as pending, including those in the batch that has just been tried.
    EXPECT_EQ(status.pending, 5u);
    EXPECT_EQ(status.lastError, "the database is down for the test");
    EXPECT_TRUE(bench.logHas("the store is behind: the database is down for the test"));
    // A question gets its answer at once rather than waiting.
    std::string answer;
    bool answered = false;
    // The question itself does nothing; what is tested is the second callback, which gets ok as
    // false and the reason while the writes are still waiting.
    bench.writer->ask([](Store&) {},
                      [&](bool ok, const std::string& why) {
                          answered = true;
                          answer = ok ? "ok" : why;
                      });
    ASSERT_TRUE(bench.runUntil([&] { return answered; }));
    EXPECT_EQ(answer, "the store is not answering: the database is down for the test");
    EXPECT_TRUE(acknowledged.empty());

    // Nothing else is needed to wake the writer: it goes on trying by itself, and the
    // acknowledgements then come in the order of the writes.
    bench.down = false;
    ASSERT_TRUE(bench.runUntil([&] { return acknowledged.size() == 5; }));
    EXPECT_EQ(acknowledged, (std::vector<int64_t>{1, 2, 3, 4, 5}));
    status = bench.writer->status();
    EXPECT_FALSE(status.behind);
    EXPECT_EQ(status.pending, 0u);
    EXPECT_TRUE(bench.logHas("the store has caught up"));
    EXPECT_EQ(Store::open(bench.furnished.address)->inputsOf(bench.furnished.seat).size(), 5u);
}

TEST(StoreWriter, AFullBacklogRefusesRatherThanGrows)
{
    WriterLimits limits;
    limits.mostWrites = 3;
    WriterBench bench(limits);
    bench.down = true;
    for (int64_t seq = 1; seq <= 3; ++seq)
        EXPECT_TRUE(bench.writer->write(input(bench.furnished.seat, seq)));
    // The fourth write meets the limit of three. It is refused at once and counted, and does not
    // push out an older one.
    EXPECT_FALSE(bench.writer->write(input(bench.furnished.seat, 4)));
    EXPECT_EQ(bench.writer->status().refused, 1u);
    // Stopping while the store is down gives back what it could not write.
    const std::vector<StoreWrite> left = bench.writer->stop(std::chrono::milliseconds(100));
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(std::get<InputRecord>(left[2]).seq, 3);
}

TEST(StoreWriter, OnlyTheWriteTheStoreRefusesForGoodIsDropped)
{
    WriterBench bench;
    std::vector<int64_t> acknowledged;
    // Held back until all three are queued, so that they go in one batch.
    bench.down = true;
    bench.writer->write(input(bench.furnished.seat, 1), [&] { acknowledged.push_back(1); });
    // No such seat exists, so the database refuses this write for good. The -1 would show up in
    // the list if it were acknowledged all the same.
    bench.writer->write(input(std::string(32, '9'), 1), [&] { acknowledged.push_back(-1); });
    bench.writer->write(input(bench.furnished.seat, 2), [&] { acknowledged.push_back(2); });
    bench.down = false;
    ASSERT_TRUE(bench.runUntil([&] { return acknowledged.size() == 2; }));
    // A batch is one transaction, so the bad write undoes its neighbours too. That both good ones
    // arrive, in order, shows that the writer gets them in without it.
    EXPECT_EQ(acknowledged, (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(bench.writer->status().dropped, 1u);
    EXPECT_TRUE(bench.logHas("the store refused for good one input write, which is lost"));
}

// A store of the first schema, as the first kelvaro-class made it: its
// tables, without the columns and tables that came later.
const char schemaOneTables[] = R"(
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
  ended BIGINT);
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
  PRIMARY KEY (seat, seq));
CREATE TABLE IF NOT EXISTS digests (
  seat TEXT NOT NULL REFERENCES seats(id),
  tick BIGINT NOT NULL,
  time BIGINT NOT NULL,
  tags TEXT NOT NULL,
  received BIGINT NOT NULL,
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
  score DOUBLE PRECISION);
CREATE TABLE IF NOT EXISTS debriefs (
  seat TEXT PRIMARY KEY REFERENCES runs(seat),
  debrief TEXT NOT NULL,
  made BIGINT NOT NULL);
)";

TEST(Store, AStoreOfTheFirstSchemaGainsWhatItLacksAndKeepsWhatItHolds)
{
    const std::string address = freshStore();
    {
        std::unique_ptr<SqlConnection> sql =
            onPostgres() ? openPostgres(address) : openSqlite(address.substr(std::string("sqlite:").size()));
        // Goes through a bare connection, so no code of the store touches the tables before
        // Store::open below finds them.
        sql->script(schemaOneTables);
        // The parents come first because of the references. The class is running, with a start of
        // 4 and no end, so that it has to count as open afterwards.
        sql->script("INSERT INTO meta (key, value) VALUES ('schema', '1');"
                    "INSERT INTO instructors VALUES ('i', 'Ada', 'hash', 1);"
                    "INSERT INTO exercises VALUES ('sha', 'Level', 'level.txt', 'title Level', 'i', 2);"
                    "INSERT INTO classes VALUES ('c', 'sha', 'ABCDEF', 'running', 'i', 3, 4, NULL);"
                    "INSERT INTO seats VALUES ('s', 'c', 'Grace', 'secret', 5);"
                    "INSERT INTO inputs VALUES ('s', 1, 40, 2000, 'enter', '{\"tag\":11,\"text\":\"60\"}', 6);");
    }
    auto store = Store::open(address);
    // The version is kept as text in meta, hence the conversion; opening the store has raised it
    // from 1 to 2.
    EXPECT_EQ(sqlInteger(store->connection().run("SELECT value FROM meta WHERE key = 'schema'")[0][0]), 2);
    // The old input has no clock of its own: it was the exercise time.
    const auto inputs = store->inputsOf("s");
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].clock, 2000);
    EXPECT_EQ(inputs[0].payload, "{\"tag\":11,\"text\":\"60\"}");
    // The class was no server's: a server named "" would carry it on.
    EXPECT_EQ(store->openClasses("").size(), 1u);
    EXPECT_TRUE(store->openClasses("room 1").empty());
    // Writes a run with fields that the first schema had no columns for, so it fails unless the
    // table was extended. The run stands before its debrief, which refers to it.
    store->apply({RunRecord{"s", "c", "sha", "Grace", 4, 9, "end", 3000, 60, 0, 1, 1, 100, {}, {}, {}},
                  DebriefRecord{"s", "{}", 9}});
    // Trainees are looked up without regard to case: "grace" finds the run stored for "Grace".
    const auto history = store->historyOf("grace");
    ASSERT_EQ(history.size(), 1u);
    // The code is not part of the run that was written; it comes from the class the run names.
    EXPECT_EQ(history[0].code, "ABCDEF");
    EXPECT_EQ(history[0].score, 100);
    // Opened again, it is as it was.
    auto again = Store::open(address);
    EXPECT_EQ(again->inputsOf("s").size(), 1u);
}

TEST(Store, ARunMadeAgainReplacesItsRecordAndItsDebrief)
{
    Furnished furnished;
    Store& store = *furnished.store;
    RunRecord run{
        furnished.seat, furnished.classId, furnished.sha, "Grace", 4, 9, "server", 3000, 60, 0, 0, 1, 0, {}, {}, {}};
    store.apply({run, DebriefRecord{furnished.seat, "first", 9}});
    run.howEnded = "closed";
    run.score = 100;
    // Here the last write wins, the reverse of inputs, digests and seats, where the first one
    // stays. The seat is the key, so the second run takes the place of the first.
    store.apply({run, DebriefRecord{furnished.seat, "second", 10}});
    const auto found = store.run(furnished.seat);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->howEnded, "closed");
    EXPECT_EQ(found->score, 100);
    EXPECT_EQ(store.debrief(furnished.seat), "second");
    EXPECT_EQ(store.runsOf(furnished.classId).size(), 1u);
    const auto names = store.trainees(10);
    ASSERT_EQ(names.size(), 1u);
    // Each name comes with its number of runs, which is still 1 because the second write replaced
    // the first.
    EXPECT_EQ(names[0], (std::pair<std::string, int64_t>{"Grace", 1}));
}

TEST(Store, ClassesComeTheNewestFirstAPageAtATime)
{
    Furnished furnished;
    Store& store = *furnished.store;
    for (int i = 1; i <= 4; ++i) {
        // The digit at the end keeps ids and codes apart at their usual lengths, 32 and 6. The
        // opening times run from 3001 to 3004, all after the furnished class at 3000.
        ClassRecord record =
            classRecord(std::string(31, 'd') + std::to_string(i), "CODE" + std::to_string(i) + "Z", furnished.sha);
        record.opened = 3000 + i;
        record.server = "room 1";
        store.openClass(record);
    }
    const auto first = store.classes(2);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].opened, 3004);
    EXPECT_EQ(first[1].opened, 3003);
    // The opening time of the last class on a page is the bound for the next and is itself left
    // out: below 3003 come 3002 and 3001.
    const auto next = store.classes(2, first[1].opened);
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[0].opened, 3002);
    EXPECT_EQ(next[1].opened, 3001);
    EXPECT_EQ(store.classes(10, 3001).size(), 1u) << "the furnished class, opened at 3000";
    // Only the four made in the loop; the furnished class has no server name and is not among
    // them.
    EXPECT_EQ(store.openClasses("room 1").size(), 4u);
    EXPECT_EQ(store.openClassByCode("CODE3Z")->server, "room 1");
}

}  // namespace
