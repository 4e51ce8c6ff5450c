// SPDX-License-Identifier: GPL-3.0-or-later
// The lab's store: the same history in a PostgreSQL database, reached
// through libpq.  Statements are written as for the file (?, ?N, :name) and
// sent with their values apart from the SQL text; every failure names the
// server by host, port and database, never by its password.
#include <libpq-fe.h>
#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "internal.h"

namespace {

constexpr unsigned kByteaOid = 17;
constexpr int kDefaultTimeout = 30;  // s a statement may take
// What the program waits beyond the server's own statement timeout before
// it takes the server for gone: a live server cancels first and says so.
constexpr int kGoneMarginMs = 2000;

// SQLSTATE classes and codes -> HIST_E_*; the first match wins.
struct StateCode {
    const char *prefix;
    int code;
};
const StateCode kStateCodes[] = {
    {"42501", HIST_E_READONLY},  // insufficient privilege
    {"25006", HIST_E_READONLY},  // read-only transaction (a standby)
    {"53", HIST_E_FULL},         // insufficient resources: disk, memory
    {"40", HIST_E_BUSY},         // serialization failure, deadlock
    {"55P03", HIST_E_BUSY},      // lock not available
    {"57014", HIST_E_BUSY},      // statement timeout
    {"08", HIST_E_SERVER},       // connection exception
    {"28", HIST_E_SERVER},       // authorization
    {"57P", HIST_E_SERVER},      // server shut down
};

int code_of_state(const char *state) {
    if (!state) return HIST_E_SERVER;  // no answer at all: the link
    for (const StateCode &s : kStateCodes)
        if (std::strncmp(state, s.prefix, std::strlen(s.prefix)) == 0) return s.code;
    return HIST_E_SQL;
}

std::string trimmed(const char *text) {
    std::string t = text ? text : "";
    while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
    return t;
}

// The SQL with SQLite's parameters (?, ?N, :name) as libpq's $N, numbered
// as SQLite numbers them; quoted texts and :: casts are left alone.
std::string dollar_params(const char *sql, std::map<std::string, int> &names, int *count) {
    std::string out;
    int top = 0;
    for (const char *p = sql; *p;) {
        if (*p == '\'') {
            const char *q = p + 1;
            while (*q && !(*q == '\'' && q[1] != '\'')) q += *q == '\'' ? 2 : 1;
            if (*q) ++q;
            out.append(p, q);
            p = q;
        } else if (*p == ':' && p[1] == ':') {
            out += "::";
            p += 2;
        } else if (*p == '?') {
            int n = 0;
            const char *q = p + 1;
            while (*q >= '0' && *q <= '9') n = n * 10 + (*q++ - '0');
            if (q == p + 1) n = ++top;
            else if (n > top) top = n;
            out += "$" + std::to_string(n);
            p = q;
        } else if (*p == ':' && (std::isalpha(static_cast<unsigned char>(p[1])) || p[1] == '_')) {
            const char *q = p + 1;
            while (std::isalnum(static_cast<unsigned char>(*q)) || *q == '_') ++q;
            std::string name(p, q);
            auto it = names.find(name);
            int n = it != names.end() ? it->second : (names[name] = ++top);
            out += "$" + std::to_string(n);
            p = q;
        } else {
            out += *p++;
        }
    }
    *count = top;
    return out;
}

// The objects of the schema the server's steps make, with the version
// that brought each (the first step makes version 6 at once); the pkey and
// key indexes and the sequence are the server's own for the constraints.
struct ServerObject {
    const char *object;
    int since;
};
const ServerObject kServerObjects[] = {
    {"function instr", 1},
    {"table tvm_history", 1},
    {"table run", 1},
    {"index run_pkey on run", 1},
    {"index run_uuid_key on run", 1},
    {"sequence run_id_seq", 1},
    {"index run_started on run", 1},
    {"index run_job on run", 1},
    {"index run_owner on run", 1},
    {"index run_verdict on run", 1},
    {"index run_kind on run", 1},
    {"table channel", 1},
    {"index channel_pkey on channel", 1},
    {"index channel_sn on channel", 1},
    {"index channel_model on channel", 1},
    {"table point", 1},
    {"index point_pkey on point", 1},
    {"table relay", 1},
    {"index relay_pkey on relay", 1},
    {"table model_name", 1},
    {"index model_name_pkey on model_name", 1},
    {"table owner_name", 1},
    {"index owner_name_pkey on owner_name", 1},
    {"table counter", 1},
    {"index counter_pkey on counter", 1},
    {"table dcc_id", 9},
    {"index dcc_id_pkey on dcc_id", 9},
    {"table audit", 11},
    {"index audit_pkey on audit", 11},
    {"index audit_run on audit", 11},
    {"function audit_append_only", 11},
    {"trigger audit_no_change on audit", 11},
    {"trigger audit_no_truncate on audit", 11},
    {"index run_replaces on run", 13},
    {"table fund", 14},
    {"index fund_pkey on fund", 14},
    {"table fund_export", 14},
    {"index fund_export_pkey on fund_export", 14},
};

// Every object in the history's schema that can act or hold data: its
// relations, triggers, rules, row policies and functions, as "kind name"
// (on a table: "kind name on table"); those of an extension are left out.
const char kObjectsSql[] = R"sql(
WITH ns AS (SELECT oid FROM pg_catalog.pg_namespace WHERE nspname = current_schema()),
ext AS (SELECT objid FROM pg_catalog.pg_depend WHERE deptype = 'e')
SELECT o FROM (
  SELECT CASE c.relkind WHEN 'r' THEN 'table ' WHEN 'p' THEN 'table ' WHEN 'S' THEN 'sequence '
                        WHEN 'v' THEN 'view ' WHEN 'm' THEN 'view ' WHEN 'f' THEN 'foreign table ' ELSE 'relation ' END
         || c.relname AS o
    FROM pg_catalog.pg_class c WHERE c.relnamespace IN (SELECT oid FROM ns) AND c.relkind NOT IN ('i', 'I', 't', 'c')
     AND c.oid NOT IN (SELECT objid FROM ext)
  UNION ALL
  SELECT 'index ' || i.relname || ' on ' || t.relname FROM pg_catalog.pg_index x
    JOIN pg_catalog.pg_class i ON i.oid = x.indexrelid JOIN pg_catalog.pg_class t ON t.oid = x.indrelid
   WHERE i.relnamespace IN (SELECT oid FROM ns) AND i.oid NOT IN (SELECT objid FROM ext)
  UNION ALL
  SELECT 'trigger ' || g.tgname || ' on ' || c.relname FROM pg_catalog.pg_trigger g
    JOIN pg_catalog.pg_class c ON c.oid = g.tgrelid WHERE NOT g.tgisinternal AND c.relnamespace IN (SELECT oid FROM ns)
  UNION ALL
  SELECT 'rule ' || r.rulename || ' on ' || c.relname FROM pg_catalog.pg_rewrite r
    JOIN pg_catalog.pg_class c ON c.oid = r.ev_class WHERE r.rulename <> '_RETURN' AND c.relnamespace IN (SELECT oid FROM ns)
  UNION ALL
  SELECT 'policy ' || p.polname || ' on ' || c.relname FROM pg_catalog.pg_policy p
    JOIN pg_catalog.pg_class c ON c.oid = p.polrelid WHERE c.relnamespace IN (SELECT oid FROM ns)
  UNION ALL
  SELECT 'function ' || f.proname FROM pg_catalog.pg_proc f
   WHERE f.pronamespace IN (SELECT oid FROM ns) AND f.oid NOT IN (SELECT objid FROM ext)
) objects ORDER BY o
)sql";

class ServerDb;

class ServerStmt final : public hist::StmtImpl {
public:
    ServerStmt(ServerDb &db, const char *sql) : db_(db), sql_(dollar_params(sql, names_, &count_)) {
        values_.resize(size_t(count_));
    }
    ~ServerStmt() override { clear(); }
    void bind_null(int i) override { at(i).reset(); }
    void bind_int(int i, int64_t v) override { at(i) = std::to_string(v); }
    void bind_double(int i, double v) override { at(i) = hist::number_text(v); }
    void bind_text(int i, std::string_view v) override { at(i) = std::string(v); }
    void bind_blob(int i, const void *data, size_t n) override {
        static const char hex[] = "0123456789abcdef";
        std::string t = "\\x";
        for (size_t k = 0; k < n; ++k) {
            unsigned char b = static_cast<const unsigned char *>(data)[k];
            t += hex[b >> 4];
            t += hex[b & 15];
        }
        at(i) = t;
    }
    int param_index(const char *name) override {
        auto it = names_.find(name);
        return it == names_.end() ? 0 : it->second;
    }
    int step() override;
    void reset() override {
        clear();
        row_ = -1;
    }
    bool is_null(int col) override { return PQgetisnull(res_, row_, col) != 0; }
    int64_t column_int(int col) override {
        const char *t = PQgetvalue(res_, row_, col);
        if (*t == 't' || *t == 'f') return *t == 't';
        int64_t v = 0;
        std::from_chars(t, t + std::strlen(t), v);
        return v;
    }
    double column_double(int col) override {
        const char *t = PQgetvalue(res_, row_, col);
        double v = 0;
        std::from_chars(t, t + std::strlen(t), v);
        return v;
    }
    const char *column_text(int col) override { return PQgetvalue(res_, row_, col); }
    std::string column_as_text(int col) override {
        return std::string(PQgetvalue(res_, row_, col), size_t(PQgetlength(res_, row_, col)));
    }
    int column_count() override { return res_ ? PQnfields(res_) : 0; }
    std::string column_name(int col) override { return PQfname(res_, col); }
    size_t column_bytes(int col) override {
        return PQftype(res_, col) == kByteaOid ? bytes_of(col).size() : size_t(PQgetlength(res_, row_, col));
    }
    const void *column_blob(int col) override {
        return PQftype(res_, col) == kByteaOid ? bytes_of(col).data() : PQgetvalue(res_, row_, col);
    }

private:
    // The value of parameter i; one the statement does not have is dropped.
    std::optional<std::string> &at(int i) {
        if (i < 1 || i > count_) return spare_ = std::nullopt, spare_;
        return values_[size_t(i - 1)];
    }
    void clear() {
        if (res_) PQclear(res_);
        res_ = nullptr;
    }
    // A bytea column's bytes (hex output), decoded once per row.
    const std::string &bytes_of(int col) {
        const char *t = PQgetvalue(res_, row_, col);
        blob_.clear();
        auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
        if (t[0] == '\\' && t[1] == 'x')
            for (const char *p = t + 2; p[0] && p[1]; p += 2) blob_ += char(nibble(p[0]) << 4 | nibble(p[1]));
        return blob_;
    }

    ServerDb &db_;
    std::map<std::string, int> names_;
    int count_ = 0;
    std::string sql_;
    std::optional<std::string> spare_;
    std::vector<std::optional<std::string>> values_;
    PGresult *res_ = nullptr;
    int row_ = -1;
    std::string blob_;
};

class ServerDb final : public hist::Db {
public:
    ServerDb(PGconn *conn, std::string label) : conn_(conn), label_(std::move(label)) {}
    ~ServerDb() override { PQfinish(conn_); }

    std::unique_ptr<hist::StmtImpl> prepare(const char *sql) override {
        return std::make_unique<ServerStmt>(*this, sql);
    }
    bool exec(const char *sql) override {
        PGresult *r = send(sql, nullptr);
        PQclear(r);
        return r != nullptr;
    }
    bool begin(bool write) override {
        if (!exec(write ? "BEGIN" : "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")) return false;
        in_tx_ = true;
        return true;
    }
    bool commit() override {
        bool ok = exec("COMMIT") && PQtransactionStatus(conn_) == PQTRANS_IDLE;
        in_tx_ = false;
        return ok;
    }
    void rollback() override {
        if (PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) != PQTRANS_IDLE)
            PQclear(send_once("ROLLBACK", nullptr));
        in_tx_ = false;
    }
    int error_code() const override { return code_; }
    std::string error_text() const override { return label_ + ": " + error_; }
    bool is_server() const override { return true; }

    int read_version(int *version, std::string &why) override {
        // Inside an upgrade's transaction, under the lock that makes two
        // stations upgrading at once take turns.
        if (in_tx_ && !exec("SELECT pg_advisory_xact_lock(hashtext('tvm_history'))")) return failed(why);
        std::vector<std::string> v;
        if (!row("SELECT (SELECT count(*) FROM pg_catalog.pg_tables WHERE schemaname = current_schema()),"
                 " EXISTS (SELECT 1 FROM pg_catalog.pg_tables WHERE schemaname = current_schema()"
                 " AND tablename = 'tvm_history')",
                 v))
            return failed(why);
        *version = 0;
        if (v[1] == "t") {
            std::vector<std::string> ver;
            if (!row("SELECT max(version) FROM tvm_history", ver)) return failed(why);
            std::from_chars(ver[0].data(), ver[0].data() + ver[0].size(), *version);
        } else if (v[0] != "0") {
            why = "the database holds tables of another program, not a calibration history; left untouched";
            return HIST_E_NOTDB;
        }
        version_ = *version;
        return HIST_OK;
    }
    std::string version_sql(int version) const override {
        return "UPDATE tvm_history SET version = " + std::to_string(version);
    }
    const char *migration(int from) const override { return hist::kServerMigrations[from]; }

    // The role must be able to make the tables (an empty database) or to
    // add runs to them; a standby server takes no writes.
    int ready_to_write(std::string &why) override {
        std::vector<std::string> v;
        const char *sql =
            version_ == 0
                ? "SELECT has_schema_privilege(current_schema(), 'CREATE'), pg_is_in_recovery()"
                : "SELECT has_table_privilege('run', 'INSERT') AND has_table_privilege('channel', 'INSERT')"
                  " AND has_table_privilege('point', 'INSERT') AND has_table_privilege('relay', 'INSERT')"
                  " AND has_table_privilege('owner_name', 'INSERT') AND has_table_privilege('model_name', 'INSERT')"
                  " AND has_table_privilege('counter', 'UPDATE'), pg_is_in_recovery()";
        if (!row(sql, v)) return failed(why);
        if (v[1] == "t") why = "the server is a read-only standby; the history is not kept there";
        else if (v[0] != "t")
            why = version_ == 0 ? "no permission to create the history's tables in this database"
                                : "no permission to add runs to the history in this database";
        else return HIST_OK;
        return HIST_E_READONLY;
    }
    int list_objects(std::vector<std::string> &out, std::string &why) override {
        PGresult *r = run(kObjectsSql, {});
        if (!r) return failed(why);
        for (int i = 0; i < PQntuples(r); ++i) out.emplace_back(PQgetvalue(r, i, 0));
        PQclear(r);
        return HIST_OK;
    }
    std::vector<std::string> expected_objects(int version) const override {
        std::vector<std::string> out;
        for (const ServerObject &o : kServerObjects)
            if (version >= o.since) out.emplace_back(o.object);
        return out;
    }
    // Appends to the audit trail take turns across the lab's stations.
    bool lock_audit() override { return exec("SELECT pg_advisory_xact_lock(hashtext('tvm_history_audit'))"); }
    int set_page_limit(uint32_t) override {
        code_ = HIST_E_ARG;
        error_ = "a server's size is the server's to limit";
        return code_;
    }
    int set_timeout(int seconds) override {
        const int before = timeout_s_;
        timeout_s_ = seconds > 0 ? seconds : kDefaultTimeout;
        if (PQstatus(conn_) != CONNECTION_OK || limit_statements()) return HIST_OK;
        timeout_s_ = before;  // the server refused it: the connection keeps the one it has
        return code_;
    }
    // The server cancels a statement that takes longer than the timeout
    // (a lock it waits for, a query too slow): set on each connection.
    bool limit_statements() {
        PGresult *r = send_once("SELECT set_config('statement_timeout', $1, false)",
                                std::vector<std::optional<std::string>>{std::to_string(int64_t(timeout_s_) * 1000)});
        const bool ok = done(r);
        PQclear(r);
        return ok;
    }

    // Runs sql with its values; the result, null on failure.
    PGresult *run(const std::string &sql, const std::vector<std::optional<std::string>> &values) {
        return send(sql.c_str(), &values);
    }

private:
    // Sends one statement (values: null for several statements without
    // values).  A connection that broke since the last call is opened again
    // and the statement sent once more, but only between transactions: half
    // a transaction is never carried on in another.
    PGresult *send(const char *sql, const std::vector<std::optional<std::string>> *values) {
        if (!usable()) return nullptr;
        PGresult *r = send_once(sql, values);
        if (!in_tx_ && !timed_out_ && PQstatus(conn_) == CONNECTION_BAD) {
            PQclear(r);
            r = usable() ? send_once(sql, values) : nullptr;
            if (!r) return nullptr;
        }
        if (!done(r)) {
            PQclear(r);
            return nullptr;
        }
        return r;
    }
    PGresult *send_once(const char *sql, const std::vector<std::optional<std::string>> *values) {
        timed_out_ = false;
        int sent;
        if (!values) {
            sent = PQsendQuery(conn_, sql);
        } else {
            std::vector<const char *> p;
            for (const auto &v : *values) p.push_back(v ? v->c_str() : nullptr);
            sent = PQsendQueryParams(conn_, sql, int(p.size()), nullptr, p.data(), nullptr, nullptr, 0);
        }
        return sent ? answer() : nullptr;
    }
    PGresult *send_once(const char *sql, const std::vector<std::optional<std::string>> &values) {
        return send_once(sql, &values);
    }
    // The statement's answer as PQexec gives it (the last result, or the
    // first failure), waiting no longer than the timeout: a server that
    // stopped answering has its connection closed, so that the caller
    // goes on and the next call opens another.
    PGresult *answer() {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(int64_t(timeout_s_) * 1000 + kGoneMarginMs);
        PGresult *kept = nullptr;
        for (;;) {
            while (PQisBusy(conn_)) {
                if (!wait_readable(deadline)) {
                    timed_out_ = true;
                    shutdown(PQsocket(conn_), SHUT_RDWR);  // libpq then sees the connection gone
                }
                if (!PQconsumeInput(conn_)) break;
            }
            PGresult *r = PQgetResult(conn_);
            if (!r) return kept;
            const bool failed = PQresultStatus(r) == PGRES_FATAL_ERROR;
            if (kept && PQresultStatus(kept) == PGRES_FATAL_ERROR) {
                PQclear(r);
            } else {
                PQclear(kept);
                kept = r;
            }
            if (failed && PQstatus(conn_) != CONNECTION_OK) {
                while ((r = PQgetResult(conn_))) PQclear(r);
                return kept;
            }
        }
    }
    bool wait_readable(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{PQsocket(conn_), POLLIN, 0};
            const int n = poll(&p, 1, int(left.count()));
            if (n > 0) return true;
            if (n == 0) return false;
            if (errno != EINTR) return true;  // let libpq find out what is wrong
        }
    }
    bool usable() {
        if (PQstatus(conn_) == CONNECTION_OK) return true;
        if (!in_tx_) PQreset(conn_);
        if (PQstatus(conn_) == CONNECTION_OK && limit_statements()) return true;
        if (PQstatus(conn_) == CONNECTION_OK) return false;  // the failure is kept
        code_ = HIST_E_SERVER;
        error_ = "no connection: " + trimmed(PQerrorMessage(conn_));
        return false;
    }
    // Whether r is a success; else the failure is kept.
    bool done(PGresult *r) {
        ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
        if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return true;
        const char *state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
        code_ = PQstatus(conn_) != CONNECTION_OK ? HIST_E_SERVER : code_of_state(state);
        const char *msg = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
        error_ = trimmed(msg ? msg : PQerrorMessage(conn_));
        if (timed_out_) error_ = "no answer within " + std::to_string(timeout_s_) + " s; the connection is closed";
        else if (code_ == HIST_E_SERVER) error_ = "the connection broke: " + error_;
        else if (state && std::strcmp(state, "57014") == 0)
            error_ = "the statement took longer than " + std::to_string(timeout_s_) + " s (" + error_ + ")";
        return false;
    }
    // The first row of a query without values, as texts.
    bool row(const char *sql, std::vector<std::string> &out) {
        PGresult *r = run(sql, {});
        if (!r) return false;
        bool ok = PQntuples(r) == 1;
        for (int c = 0; ok && c < PQnfields(r); ++c) out.emplace_back(PQgetvalue(r, 0, c));
        PQclear(r);
        if (!ok) {
            code_ = HIST_E_SQL;
            error_ = "no answer to a query";
        }
        return ok;
    }
    int failed(std::string &why) {
        why = error_;
        return code_;
    }

    PGconn *conn_;
    std::string label_;
    bool in_tx_ = false;
    bool timed_out_ = false;  // the last statement got no answer in time
    int timeout_s_ = kDefaultTimeout;
    int version_ = 0;
    int code_ = HIST_OK;
    std::string error_;
};

int ServerStmt::step() {
    if (!res_) {
        res_ = db_.run(sql_, values_);
        if (!res_) return hist::STEP_ERROR;
        row_ = -1;
    }
    if (++row_ < PQntuples(res_)) return hist::STEP_ROW;
    row_ = PQntuples(res_);
    return hist::STEP_DONE;
}

// The options a connection string gives; null when it cannot be read.
struct Options {
    PQconninfoOption *opts = nullptr;
    explicit Options(const char *conninfo) {
        char *err = nullptr;
        opts = PQconninfoParse(conninfo, &err);
        PQfreemem(err);  // may quote the string itself, password and all
    }
    ~Options() { PQconninfoFree(opts); }
    std::string get(const char *key) const {
        for (PQconninfoOption *o = opts; o && o->keyword; ++o)
            if (std::strcmp(o->keyword, key) == 0 && o->val && *o->val) return o->val;
        return "";
    }
};

// What libpq would take when the string does not say: its environment.
std::string default_of(const char *key) {
    std::string v;
    PQconninfoOption *d = PQconndefaults();
    for (PQconninfoOption *o = d; o && o->keyword; ++o)
        if (std::strcmp(o->keyword, key) == 0 && o->val) v = o->val;
    PQconninfoFree(d);
    return v;
}

}  // namespace

namespace hist {

bool is_conninfo(const char *text) {
    if (!text) return false;
    for (const char *scheme : {"postgresql://", "postgres://"})
        if (std::strncmp(text, scheme, std::strlen(scheme)) == 0) return true;
    // key=value: the first word must be one of libpq's keywords
    const char *p = text;
    while (*p == ' ' || *p == '\t') ++p;
    const char *k = p;
    while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_') ++p;
    std::string key(k, p);
    while (*p == ' ' || *p == '\t') ++p;
    if (key.empty() || *p != '=') return false;
    bool known = false;
    PQconninfoOption *d = PQconndefaults();
    for (PQconninfoOption *o = d; o && o->keyword && !known; ++o) known = key == o->keyword;
    PQconninfoFree(d);
    return known;
}

std::string server_label(const char *conninfo) {
    Options o(conninfo);
    if (!o.opts) return "PostgreSQL server (connection string that cannot be read)";
    auto value = [&](const char *key) {
        std::string v = o.get(key);
        return v.empty() ? default_of(key) : v;
    };
    std::string host = value("host");
    if (host.empty()) host = value("hostaddr");
    if (host.empty()) host = "local socket";
    std::string port = value("port");
    std::string db = value("dbname");
    if (db.empty()) db = value("user");
    return "PostgreSQL server " + host + (port.empty() ? "" : ":" + port) + ", database \"" + db + "\"";
}

std::unique_ptr<Db> open_server(const char *conninfo, int mode, int *code, std::string &err) {
    (void)mode;
    std::string label = server_label(conninfo);
    if (!Options(conninfo).opts) {
        *code = HIST_E_ARG;
        err = label + ": not a connection string libpq reads (postgresql://host/db or host=... dbname=...)";
        return nullptr;
    }
    // Ours first, so that the string may change them; the texts are UTF-8
    // whatever the server's own encoding.
    const char *keys[] = {"connect_timeout", "application_name", "dbname", "client_encoding", nullptr};
    const char *values[] = {"10", "tvmhistory", conninfo, "UTF8", nullptr};
    PGconn *conn = PQconnectdbParams(keys, values, 1);
    if (!conn || PQstatus(conn) != CONNECTION_OK) {
        *code = HIST_E_SERVER;
        err = label + ": cannot connect: " + trimmed(conn ? PQerrorMessage(conn) : "out of memory");
        PQfinish(conn);
        return nullptr;
    }
    PQsetNoticeProcessor(
        conn, [](void *, const char *) {}, nullptr);  // the server's notes are not ours to print
    std::unique_ptr<ServerDb> db;
    try {
        db = std::make_unique<ServerDb>(conn, label);
    } catch (...) {
        PQfinish(conn);
        throw;
    }
    if (!db->limit_statements()) {
        *code = db->error_code();
        err = db->error_text();
        return nullptr;
    }
    return db;
}

}  // namespace hist

size_t hist::ServerLabel(const char *conninfo, char *buf, size_t size) {
    if (!conninfo || !buf) return 0;
    std::string label = hist::server_label(conninfo);
    if (label.size() >= size) return 0;
    std::memcpy(buf, label.c_str(), label.size() + 1);
    return label.size();
}
