#pragma once
// The two databases the store runs on, behind one small door: statements
// with numbered parameters ($1, $2, ...) whose values are bound, never
// pasted into the text; rows of text or NULL; transactions. SQLite and
// PostgreSQL both read the same statements.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// transient: the database could not do it now (down, busy, full, out of
// memory) and may later; otherwise the statement itself cannot succeed.
struct SqlError : std::runtime_error {
    SqlError(const std::string& what, bool transient) : std::runtime_error(what), transient(transient) { }
    bool transient;
};

struct SqlParam {
    enum class Kind { null, integer, text };
    SqlParam(std::nullopt_t) : kind(Kind::null) { }
    SqlParam(int64_t value) : kind(Kind::integer), integer(value) { }
    SqlParam(int value) : kind(Kind::integer), integer(value) { }
    SqlParam(std::string value) : kind(Kind::text), text(std::move(value)) { }
    SqlParam(const char* value) : kind(Kind::text), text(value) { }
    // An absent number is NULL.
    SqlParam(std::optional<int64_t> value) : kind(value ? Kind::integer : Kind::null), integer(value.value_or(0)) { }

    Kind kind;
    int64_t integer = 0;
    std::string text;
};

using SqlRow = std::vector<std::optional<std::string>>;

class SqlConnection {
public:
    virtual ~SqlConnection() = default;

    virtual bool isPostgres() const = 0;
    // Statements without parameters, separated by semicolons.
    virtual void script(const std::string& sql) = 0;
    virtual std::vector<SqlRow> run(const std::string& sql, const std::vector<SqlParam>& params = {}) = 0;
    virtual void begin() = 0;
    virtual void commit() = 0;
    // Never throws: after a failure the connection may be gone.
    virtual void rollback() noexcept = 0;
    // Before a transaction: makes the connection usable again if it broke;
    // throws a transient error while the database cannot be reached.
    virtual void reconnect() = 0;
};

// The store's file, made (readable by its owner only) when missing. Throws
// SqlError with the reason when it cannot be opened or is not a database.
std::unique_ptr<SqlConnection> openSqlite(const std::string& path);
// A postgresql:// address, as libpq reads it.
std::unique_ptr<SqlConnection> openPostgres(const std::string& address);

// The address as messages may show it: any password in it replaced by "***".
std::string addressWithoutPassword(const std::string& address);

// The integer in a column, 0 for NULL.
int64_t sqlInteger(const std::optional<std::string>& value);
