// The store on PostgreSQL, through libpq: the database several class servers
// share. Every value goes as a parameter in text form; the server reads it
// as the column's type.
#include <libpq-fe.h>

#include "class/sql.h"

namespace {

// SQLSTATE classes the database may recover from: the connection (08),
// its resources such as a full disk (53), the operator shutting it down
// (57), a system error (58) and a transaction rolled back for a conflict (40).
bool transientState(const char* state)
{
    if (state == nullptr || state[0] == '\0' || state[1] == '\0')
        return true;
    const std::string kind(state, 2);
    return kind == "08" || kind == "53" || kind == "57" || kind == "58" || kind == "40";
}

std::string firstLine(const char* text)
{
    std::string line = text != nullptr ? text : "";
    const size_t end = line.find('\n');
    if (end != std::string::npos)
        line.erase(end);
    return line.empty() ? "the database gave no reason" : line;
}

void ignoreNotice(void*, const char*)
{
}

class PostgresConnection final : public SqlConnection {
public:
    explicit PostgresConnection(PGconn* connection) : connection_(connection) { }
    ~PostgresConnection() override { PQfinish(connection_); }

    bool isPostgres() const override { return true; }

    void script(const std::string& sql) override
    {
        PGresult* result = PQexec(connection_, sql.c_str());
        check(result);
        PQclear(result);
    }

    std::vector<SqlRow> run(const std::string& sql, const std::vector<SqlParam>& params) override
    {
        std::vector<std::string> texts(params.size());
        std::vector<const char*> values(params.size());
        for (size_t i = 0; i < params.size(); ++i) {
            switch (params[i].kind) {
            case SqlParam::Kind::null: values[i] = nullptr; break;
            case SqlParam::Kind::integer:
                texts[i] = std::to_string(params[i].integer);
                values[i] = texts[i].c_str();
                break;
            case SqlParam::Kind::text: values[i] = params[i].text.c_str(); break;
            }
        }
        PGresult* result = PQexecParams(connection_, sql.c_str(), static_cast<int>(params.size()), nullptr,
                                        values.data(), nullptr, nullptr, 0);
        check(result);
        std::vector<SqlRow> rows;
        const int count = PQntuples(result);
        const int columns = PQnfields(result);
        for (int r = 0; r < count; ++r) {
            SqlRow& row = rows.emplace_back();
            for (int c = 0; c < columns; ++c) {
                if (PQgetisnull(result, r, c))
                    row.emplace_back();
                else
                    row.emplace_back(std::string(PQgetvalue(result, r, c), PQgetlength(result, r, c)));
            }
        }
        PQclear(result);
        return rows;
    }

    void begin() override { script("BEGIN"); }
    void commit() override { script("COMMIT"); }
    void rollback() noexcept override
    {
        if (PQstatus(connection_) == CONNECTION_OK && PQtransactionStatus(connection_) != PQTRANS_IDLE)
            PQclear(PQexec(connection_, "ROLLBACK"));
    }

    void reconnect() override
    {
        if (PQstatus(connection_) == CONNECTION_OK)
            return;
        PQreset(connection_);
        if (PQstatus(connection_) != CONNECTION_OK)
            throw SqlError(firstLine(PQerrorMessage(connection_)), true);
        PQsetNoticeProcessor(connection_, ignoreNotice, nullptr);
    }

private:
    void check(PGresult* result)
    {
        const ExecStatusType status = result != nullptr ? PQresultStatus(result) : PGRES_FATAL_ERROR;
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
            return;
        const std::string why =
            firstLine(result != nullptr ? PQresultErrorMessage(result) : PQerrorMessage(connection_));
        const bool transient =
            PQstatus(connection_) != CONNECTION_OK ||
            transientState(result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr);
        PQclear(result);
        throw SqlError(why, transient);
    }

    PGconn* connection_;
};

}  // namespace

std::unique_ptr<SqlConnection> openPostgres(const std::string& address)
{
    // The address's own settings come after ours and so win over them.
    const char* keywords[] = {"connect_timeout", "application_name", "dbname", nullptr};
    const char* values[] = {"5", "kelvaro-class", address.c_str(), nullptr};
    PGconn* connection = PQconnectdbParams(keywords, values, 1);
    if (connection == nullptr)
        throw SqlError("out of memory", true);
    if (PQstatus(connection) != CONNECTION_OK) {
        const std::string why = firstLine(PQerrorMessage(connection));
        PQfinish(connection);
        throw SqlError(why, true);
    }
    PQsetNoticeProcessor(connection, ignoreNotice, nullptr);
    return std::make_unique<PostgresConnection>(connection);
}

std::string addressWithoutPassword(const std::string& address)
{
    // postgresql://user:password@host/... : the password is between the
    // first ':' after the scheme and the '@' that ends the user part.
    const size_t scheme = address.find("://");
    if (scheme == std::string::npos)
        return address;
    const size_t start = scheme + 3;
    const size_t at = address.find('@', start);
    const size_t slash = address.find('/', start);
    std::string shown = address;
    if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
        const size_t colon = address.find(':', start);
        if (colon != std::string::npos && colon < at)
            shown = address.substr(0, colon + 1) + "***" + address.substr(at);
    }
    // A password may also come as a parameter: ?password=...
    const size_t parameter = shown.find("password=");
    if (parameter != std::string::npos) {
        const size_t end = shown.find('&', parameter);
        shown = shown.substr(0, parameter) + "password=***" + (end == std::string::npos ? "" : shown.substr(end));
    }
    return shown;
}
