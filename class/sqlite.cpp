// The store on SQLite: one file, written ahead (WAL) and synced on every
// commit, so that what a commit returned survives a crash of the program or
// of the machine.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "class/sql.h"

namespace {

// Whether a failed call may succeed later: the file busy, locked, full or
// failing, or memory short. A statement the schema refuses never will.
bool transientCode(int code)
{
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_READONLY:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return true;
    default: return false;
    }
}

class SqliteConnection final : public SqlConnection {
public:
    explicit SqliteConnection(sqlite3* db) : db_(db) { }

    ~SqliteConnection() override
    {
        for (auto& [sql, statement] : statements_)
            sqlite3_finalize(statement);
        sqlite3_close(db_);
    }

    bool isPostgres() const override { return false; }

    void script(const std::string& sql) override
    {
        char* message = nullptr;
        const int code = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
        if (code != SQLITE_OK) {
            const std::string why = message != nullptr ? message : sqlite3_errstr(code);
            sqlite3_free(message);
            throw SqlError(why, transientCode(code));
        }
    }

    std::vector<SqlRow> run(const std::string& sql, const std::vector<SqlParam>& params) override
    {
        sqlite3_stmt* statement = prepared(sql);
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        // $N is a named parameter to SQLite: bound by its name, so a
        // statement may use one twice or out of order.
        for (size_t i = 0; i < params.size(); ++i) {
            const std::string name = "$" + std::to_string(i + 1);
            const int index = sqlite3_bind_parameter_index(statement, name.c_str());
            if (index == 0)
                continue;
            const SqlParam& param = params[i];
            int code = SQLITE_OK;
            switch (param.kind) {
            case SqlParam::Kind::null: code = sqlite3_bind_null(statement, index); break;
            case SqlParam::Kind::integer: code = sqlite3_bind_int64(statement, index, param.integer); break;
            case SqlParam::Kind::text:
                code = sqlite3_bind_text64(statement, index, param.text.data(), param.text.size(), SQLITE_TRANSIENT,
                                           SQLITE_UTF8);
                break;
            }
            if (code != SQLITE_OK)
                fail(code);
        }
        std::vector<SqlRow> rows;
        for (;;) {
            const int code = sqlite3_step(statement);
            if (code == SQLITE_DONE)
                break;
            if (code != SQLITE_ROW) {
                sqlite3_reset(statement);
                fail(code);
            }
            SqlRow& row = rows.emplace_back();
            const int columns = sqlite3_column_count(statement);
            for (int c = 0; c < columns; ++c) {
                if (sqlite3_column_type(statement, c) == SQLITE_NULL) {
                    row.emplace_back();
                } else {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
                    row.emplace_back(std::string(text, sqlite3_column_bytes(statement, c)));
                }
            }
        }
        sqlite3_reset(statement);
        return rows;
    }

    // IMMEDIATE takes the write lock at once, so a transaction never fails
    // half-way for want of it.
    void begin() override { script("BEGIN IMMEDIATE"); }
    void commit() override { script("COMMIT"); }
    void rollback() noexcept override
    {
        if (!sqlite3_get_autocommit(db_))
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void reconnect() override { }

private:
    [[noreturn]] void fail(int code)
    {
        const int extended = sqlite3_extended_errcode(db_);
        throw SqlError(sqlite3_errmsg(db_), transientCode(extended != 0 ? extended : code));
    }

    sqlite3_stmt* prepared(const std::string& sql)
    {
        const auto found = statements_.find(sql);
        if (found != statements_.end())
            return found->second;
        sqlite3_stmt* statement = nullptr;
        const int code = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr);
        if (code != SQLITE_OK)
            fail(code);
        statements_.emplace(sql, statement);
        return statement;
    }

    sqlite3* db_;
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

}  // namespace

std::unique_ptr<SqlConnection> openSqlite(const std::string& path)
{
    // SQLite makes a missing file readable by everyone; the store holds
    // password hashes, so it is made first, for its owner alone. An existing
    // path must be a regular file (or a link to one): a device or a folder
    // is no store.
    struct stat status { };
    if (stat(path.c_str(), &status) == 0) {
        if (!S_ISREG(status.st_mode))
            throw SqlError("it is not a regular file", false);
    } else if (errno == ENOENT) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST)
            throw SqlError(std::strerror(errno), false);
        if (fd >= 0)
            close(fd);
    } else {
        throw SqlError(std::strerror(errno), false);
    }

    sqlite3* db = nullptr;
    const int code = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (code != SQLITE_OK) {
        const std::string why = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
        sqlite3_close(db);
        throw SqlError(why, false);
    }
    sqlite3_extended_result_codes(db, 1);
    auto connection = std::make_unique<SqliteConnection>(db);
    connection->script("PRAGMA busy_timeout = 5000");
    const std::vector<SqlRow> mode = connection->run("PRAGMA journal_mode = WAL", {});
    if (mode.empty() || !mode[0][0] || *mode[0][0] != "wal")
        throw SqlError("it cannot keep a write-ahead log", false);
    connection->script("PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON");
    return connection;
}

int64_t sqlInteger(const std::optional<std::string>& value)
{
    if (!value)
        return 0;
    try {
        return std::stoll(*value);
    } catch (const std::exception&) {
        return 0;
    }
}
