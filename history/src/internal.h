// SPDX-License-Identifier: GPL-3.0-or-later
// Inside the history library: the connection and the helpers its parts share.
//
// Two stores answer the same calls: a local SQLite file and a PostgreSQL
// server.  Each is a Db that prepares statements; the parts of the library
// speak the SQL both understand through Stmt, and ask the Db where the
// dialects part (the schema, the walk of the run list).
#ifndef HISTORY_INTERNAL_H
#define HISTORY_INTERNAL_H

#include <history/history.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace hist {

enum { STEP_DONE = 0, STEP_ROW = 1, STEP_ERROR = -1 };

// One prepared statement of a store.  Parameters count from 1 (written ?,
// ?N or :name as SQLite numbers them), columns from 0.
class StmtImpl {
public:
    virtual ~StmtImpl() = default;
    virtual void bind_null(int i) = 0;
    virtual void bind_int(int i, int64_t v) = 0;
    virtual void bind_double(int i, double v) = 0;
    virtual void bind_text(int i, std::string_view v) = 0;
    virtual void bind_blob(int i, const void *data, size_t n) = 0;
    virtual int param_index(const char *name) = 0;  // 0: not in the statement
    virtual int step() = 0;                         // STEP_*
    virtual void reset() = 0;
    virtual bool is_null(int col) = 0;
    virtual int64_t column_int(int col) = 0;
    virtual double column_double(int col) = 0;
    virtual const char *column_text(int col) = 0;  // never null
    virtual size_t column_bytes(int col) = 0;
    virtual const void *column_blob(int col) = 0;  // column_bytes long
    // The value as the store gives it in text, whole; the columns' count
    // and names (after the first step).
    virtual std::string column_as_text(int col) = 0;
    virtual int column_count() = 0;
    virtual std::string column_name(int col) = 0;
};

// One open store.
class Db {
public:
    virtual ~Db() = default;
    virtual std::unique_ptr<StmtImpl> prepare(const char *sql) = 0;  // null: failed
    virtual bool exec(const char *sql) = 0;                          // statements without results
    // Transactions: a writer's excludes other writers; a reader's sees one moment.
    virtual bool begin(bool write) = 0;
    virtual bool commit() = 0;
    virtual void rollback() = 0;
    virtual int error_code() const = 0;  // HIST_E_* of the last failure
    virtual std::string error_text() const = 0;
    virtual bool is_server() const = 0;
    // Inside a writer's transaction: the audit trail's end is this one's
    // until the commit.
    virtual bool lock_audit() = 0;
    // The file's own connection, for what only SQLite can do (null: a server).
    virtual sqlite3 *sqlite() { return nullptr; }

    // The schema: its version (0: empty; a refusal names why), the SQL that
    // records one, the step from version `from` to the next (null: nothing
    // to do in this store), and what must hold before the first write.
    virtual int read_version(int *version, std::string &why) = 0;
    virtual std::string version_sql(int version) const = 0;
    virtual const char *migration(int from) const = 0;
    virtual int ready_to_write(std::string &why) = 0;
    virtual int set_page_limit(uint32_t pages) = 0;
    // The schema objects the store holds ("table run", "index run_started",
    // "trigger t on run", ...) and those this program makes at a version
    // (one that may be there or not starts with '?').
    virtual int list_objects(std::vector<std::string> &out, std::string &why) = 0;
    virtual std::vector<std::string> expected_objects(int version) const = 0;
    // How long one statement may take on a server (a file: nothing to do).
    virtual int set_timeout(int seconds) { return seconds >= 0 ? HIST_OK : HIST_E_ARG; }
};

// The steps of each store's schema, HIST_SCHEMA_VERSION of each.
extern const char *const kSqliteMigrations[];
extern const char *const kServerMigrations[];

}  // namespace hist

struct TvmHistory {
    std::unique_ptr<hist::Db> db;
    std::string error;
    std::string station;      // stored with each run
    bool outbox = false;      // each stored run marked to send
    std::string copied_from;  // the run being stored is a copy: the entry says from where
    // the run being stored is a copy of this one: its review, authorisation
    // and replaced issue go with it as they are
    const HistRun *copy_of = nullptr;
    HistStoreHook hook = nullptr;
    void *hook_ctx = nullptr;
};

namespace hist {

// Records a failure of h's database as the connection's last error and
// returns the matching HIST_E_* code.
int fail(TvmHistory *h, const std::string &what);
int fail_code(TvmHistory *h, int code, const std::string &what);

// A prepared statement of h's store, with SQLite's calls by short names.
struct Stmt {
    std::unique_ptr<StmtImpl> s;
    Stmt(TvmHistory *h, const char *sql);
    Stmt(Db &db, const char *sql) : s(db.prepare(sql)) {}
    explicit operator bool() const { return s != nullptr; }

    void null(int i) { s->bind_null(i); }
    void integer(int i, int64_t v) { s->bind_int(i, v); }
    void real(int i, double v);  // NaN travels as NULL
    void text(int i, std::string_view v) { s->bind_text(i, v); }
    void text_or_null(int i, const char *v);  // null: NULL
    void blob(int i, const void *data, size_t n) { s->bind_blob(i, data, n); }
    int index(const char *name) { return s->param_index(name); }
    int step() { return s->step(); }
    void reset() { s->reset(); }

    bool is_null(int c) { return s->is_null(c); }
    int64_t int64(int c) { return s->column_int(c); }
    int32_t int32(int c) { return int32_t(s->column_int(c)); }
    float real_at(int c);  // NULL: NaN
    double dbl(int c) { return s->column_double(c); }
    const char *text_at(int c) { return s->column_text(c); }
    size_t bytes(int c) { return s->column_bytes(c); }
    const void *blob_at(int c) { return s->column_blob(c); }
};

// Runs one or more statements without results.
int exec(TvmHistory *h, const char *sql);
int begin(TvmHistory *h, bool write);
int commit(TvmHistory *h, const std::string &what);
void rollback(TvmHistory *h);

// The stores.  Each returns null with the reason in err (and its code in
// *code) when the store cannot be opened as asked.
std::unique_ptr<Db> open_sqlite(const char *path, int mode, int *code, std::string &err);
std::unique_ptr<Db> open_server(const char *conninfo, int mode, int *code, std::string &err);
// A text that names a PostgreSQL server rather than a file.
bool is_conninfo(const char *text);
// The server a connection text names, for messages: never its password.
std::string server_label(const char *conninfo);

// Brings the store's schema to HIST_SCHEMA_VERSION (mode WRITE) or checks
// it is there (READONLY); what goes wrong is named after where.
int prepare_schema(TvmHistory *h, const std::string &where, int mode);
int schema_version(TvmHistory *h, int *version);
// Compares the store's schema objects with those of version `version`: a
// refusal names the first one foreign or missing.
int check_objects(TvmHistory *h, int version, std::string &why);

// The audit trail (audit.cpp).  The version that brought it.
constexpr int kAuditVersion = 11;
// Appends an entry inside the caller's write transaction; run_id 0: none.
// A run's entry carries the digest of its stored values.
int append_audit(TvmHistory *h, int32_t kind, int64_t run_id, const std::string &name, const std::string &what,
                 const std::string &why, int64_t *seq = nullptr);
// Entries for the runs that have none (an upgrade to the trail's version).
int seal_unaudited_runs(TvmHistory *h);
// The columns of a run's table (run, channel, point, relay) at this schema
// version, by name, in order of name.
std::vector<std::string> table_columns(const char *table);
// What a freshly stored run's entry says.
std::string stored_run_text(TvmHistory *h, int32_t kind, bool complete, int32_t verdict);
// The hash of the run's last entry that carries one ("" when none).
std::string run_entry_hash(TvmHistory *h, int64_t run_id);

// Windows-1251 field of fixed width -> UTF-8 (stops at the first zero).
std::string utf8_of(const char *cp1251, size_t width);
// UTF-8 -> Windows-1251 into a fixed field, cut to width - 1 and terminated.
void cp1251_into(const std::string &utf8, char *field, size_t width);
// Copies a UTF-8 text of a result column into a fixed field (never cut inside a character).
void copy_text(Stmt &s, int col, char *dst, size_t size);

// Applies the WHERE clause of a filter: the SQL text and the binding.
std::string filter_sql(const HistFilter *f);
void bind_filter(Stmt &s, const HistFilter *f);

// ISO 8601 UTC text of Unix seconds.
std::string iso_time(int64_t t);
// Shortest text that reads back as the same double (no locale).
std::string number_text(double v);

// A new random (version 4) UUID, lower-case text.
std::string new_uuid();

// The exported functions' bodies; history/src/api.cpp puts each behind the
// C boundary (no exception leaves the library).
size_t DefaultPath(char *buf, size_t size);
int Open(const char *path, int mode, TvmHistory **out, char *err, size_t err_size);
int SchemaVersion(TvmHistory *h);
int SetPageLimit(TvmHistory *h, uint32_t pages);
int TakeNumber(TvmHistory *h, const char *counter, int64_t *n);
int StoreRun(TvmHistory *h, const TDev *dev, const HistRunInfo *info, int64_t *id);
// StoreRun that finds a run already stored under the record's UUID instead
// of storing it again, and says which (*fresh: stored now).
int StoreRunOrFind(TvmHistory *h, const TDev *dev, const HistRunInfo *info, int64_t *id, bool *fresh);
int32_t JudgeChannel(const TDev *dev, int ch);
int32_t JudgeChannelRule(const TDev *dev, int ch, int32_t rule);
int32_t ChannelHysteresis(const TDev *dev, int ch, int32_t rule, float limit_pct, HistHysteresis *out, int32_t max);
float HysteresisLimit(const TDev *dev, int ch, float limit_pct);
int32_t JudgeChannelHyst(const TDev *dev, int ch, int32_t rule, float limit_pct);
int ListRuns(TvmHistory *h, const HistFilter *f, int32_t offset, int32_t limit, HistRunFn fn, void *ctx);
int CountRuns(TvmHistory *h, const HistFilter *f, int64_t *count);
int LoadRun(TvmHistory *h, int64_t id, HistRun *run);
int JobPartner(TvmHistory *h, int64_t id, int64_t *other);
int FindRun(TvmHistory *h, const char *uuid, int64_t *id);
int CertificateId(TvmHistory *h, int64_t run_id, int32_t ch, char *uuid, size_t size);
int Drift(TvmHistory *h, const char *serial_no, const char *model, HistDriftFn fn, void *ctx);
int ExportCsv(TvmHistory *h, const HistFilter *f, FILE *out);
int LoadDev(TvmHistory *h, int64_t id, TDev *dev);
size_t ServerLabel(const char *conninfo, char *buf, size_t size);
int SetStation(TvmHistory *h, const char *name);
int PushRuns(TvmHistory *from, TvmHistory *to, int64_t *copied, int64_t *present);
int SetTimeout(TvmHistory *h, int32_t seconds);
int SetOutbox(TvmHistory *h, int on);
int CountUnsent(TvmHistory *h, int64_t *n);
int SendMarked(TvmHistory *local, TvmHistory *server, int64_t *sent);
int RecordReview(TvmHistory *h, int64_t run_id, const HistReview *review, const char *by);
int Approve(TvmHistory *h, int64_t run_id, const char *by, const char *role);
int IsAuthorised(TvmHistory *h, int64_t run_id, int *authorised);
int Reissue(TvmHistory *h, int64_t run_id, const HistReview *changes, const char *protocol_no, const char *why,
            const char *by, int64_t *new_id);
// The review's columns of a freshly stored run inside its transaction: from
// the record's info, or from the run it copies (h->copy_of).
int store_review(TvmHistory *h, int64_t run_id, const HistRunInfo *info);
int AuditAppend(TvmHistory *h, int32_t kind, int64_t run_id, const char *name, const char *what, const char *why,
                int64_t *seq);
int ListAudit(TvmHistory *h, int64_t run_id, HistAuditFn fn, void *ctx);
int ExportFund(TvmHistory *h, const HistFilter *f, const HistFundOptions *o, HistFundReport *report);
int DueList(TvmHistory *h, const char *before, const char *owner, HistDueFn fn, void *ctx);
int VerifyAudit(TvmHistory *h, HistAuditProblemFn fn, void *ctx, int64_t *entries, int64_t *problems);

// Run id of from (UUID uuid) onto to unless to holds it already; *copied
// says which.  A failure is named by hist_LastError(to).
int copy_missing(TvmHistory *from, int64_t id, const std::string &uuid, TvmHistory *to, bool *copied);
// The certificates' identifiers of from's runs (run_id: of that run only,
// 0: all) onto the same runs of to; one to holds already stays.
int copy_certificate_ids(TvmHistory *from, TvmHistory *to, int64_t run_id);

}  // namespace hist

#endif
