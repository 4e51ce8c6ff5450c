// SPDX-License-Identifier: GPL-3.0-or-later
// Opening the history database: refusals before anything is written, the
// write-ahead log, and the schema brought up to date step by step.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "internal.h"

namespace {

// Each step takes the schema from version i to i + 1; steps are never
// edited once released, a change is a new step.
const char *const kMigrations[] = {
    // 0 -> 1: runs, channels, point rows, relay records
    R"sql(
CREATE TABLE run (
  id            INTEGER PRIMARY KEY,
  kind          INTEGER NOT NULL,
  complete      INTEGER NOT NULL,
  started       INTEGER NOT NULL,
  ended         INTEGER NOT NULL,
  operator      TEXT NOT NULL,
  owner         TEXT NOT NULL,
  temp          TEXT NOT NULL,
  humidity      TEXT NOT NULL,
  patm          TEXT NOT NULL,
  class         TEXT NOT NULL,
  cond_date     TEXT NOT NULL,
  periodic      INTEGER NOT NULL,
  t_rdy         INTEGER NOT NULL,
  corridor      REAL,
  k_korr        REAL,
  calib_model   TEXT NOT NULL,
  calib_sn      TEXT NOT NULL,
  calib_date    TEXT NOT NULL,
  calib_version INTEGER NOT NULL,
  p_min REAL, p_max REAL, pov_pmin REAL, pov_span REAL,
  relay_on1 INTEGER NOT NULL, relay_on2 INTEGER NOT NULL,
  relay_p1 REAL, relay_p2 REAL, relay_hyst1 REAL, relay_hyst2 REAL, relay_speed REAL,
  verdict       INTEGER NOT NULL
);
CREATE INDEX run_started ON run(started, id);
CREATE TABLE channel (
  run_id      INTEGER NOT NULL REFERENCES run(id) ON DELETE CASCADE,
  ch          INTEGER NOT NULL,
  name        TEXT NOT NULL,
  model       TEXT NOT NULL,
  sn          TEXT NOT NULL,
  unit        TEXT NOT NULL,
  i_unit      TEXT NOT NULL,
  method_doc  TEXT NOT NULL,
  p_lo REAL, p_hi REAL, p_lo_kpa REAL, p_hi_kpa REAL, factor REAL,
  err_ok REAL, damping REAL, i_lo REAL, i_hi REAL,
  transfer_fn INTEGER NOT NULL,
  verdict     INTEGER NOT NULL,
  max_err     REAL,
  PRIMARY KEY (run_id, ch)
) WITHOUT ROWID;
CREATE TABLE point (
  run_id  INTEGER NOT NULL,
  ch      INTEGER NOT NULL,
  idx     INTEGER NOT NULL,
  p_etl REAL, i REAL, p_i REAL, p_i_kpa REAL, err_pct REAL, u REAL,
  PRIMARY KEY (run_id, ch, idx),
  FOREIGN KEY (run_id, ch) REFERENCES channel(run_id, ch) ON DELETE CASCADE
) WITHOUT ROWID;
CREATE TABLE relay (
  run_id  INTEGER NOT NULL,
  ch      INTEGER NOT NULL,
  st1 INTEGER NOT NULL, p1_on REAL, p1_off REAL,
  st2 INTEGER NOT NULL, p2_on REAL, p2_off REAL,
  PRIMARY KEY (run_id, ch),
  FOREIGN KEY (run_id, ch) REFERENCES channel(run_id, ch) ON DELETE CASCADE
) WITHOUT ROWID;
)sql",
    // 1 -> 2: the run's error code, HART identity, indexes and name lists for the filters
    R"sql(
ALTER TABLE run ADD COLUMN error_code INTEGER NOT NULL DEFAULT 0;
ALTER TABLE channel ADD COLUMN hart_on INTEGER NOT NULL DEFAULT 0;
ALTER TABLE channel ADD COLUMN hart_device_id INTEGER;
ALTER TABLE channel ADD COLUMN hart_manufacturer INTEGER;
ALTER TABLE channel ADD COLUMN hart_dev_type INTEGER;
ALTER TABLE channel ADD COLUMN hart_rev INTEGER;
ALTER TABLE channel ADD COLUMN hart_dev_rev INTEGER;
ALTER TABLE channel ADD COLUMN hart_poll_adr INTEGER;
ALTER TABLE channel ADD COLUMN hart_long_adr BLOB;
ALTER TABLE channel ADD COLUMN hart_tag TEXT NOT NULL DEFAULT '';
ALTER TABLE channel ADD COLUMN hart_descriptor TEXT NOT NULL DEFAULT '';
ALTER TABLE channel ADD COLUMN hart_message TEXT NOT NULL DEFAULT '';
CREATE INDEX channel_sn ON channel(sn, run_id);
CREATE INDEX channel_model ON channel(model, run_id);
CREATE INDEX run_owner ON run(owner, started, id);
CREATE INDEX run_verdict ON run(verdict, started, id);
CREATE INDEX run_kind ON run(kind, complete, started, id);
-- the distinct models and owners: a text filter searches these few names,
-- then finds the runs through the indexes
CREATE TABLE model_name (model TEXT PRIMARY KEY) WITHOUT ROWID;
CREATE TABLE owner_name (owner TEXT PRIMARY KEY) WITHOUT ROWID;
INSERT OR IGNORE INTO model_name SELECT DISTINCT model FROM channel;
INSERT OR IGNORE INTO owner_name SELECT DISTINCT owner FROM run;
)sql",
    // 2 -> 3: the decision rule, the protocol number and the calibrator's own
    // certificate of each run; counters that never give a number twice
    R"sql(
ALTER TABLE run ADD COLUMN decision_rule INTEGER NOT NULL DEFAULT 0;
ALTER TABLE run ADD COLUMN tur_limit REAL;
ALTER TABLE run ADD COLUMN protocol_no TEXT NOT NULL DEFAULT '';
ALTER TABLE run ADD COLUMN ref_cert_no TEXT NOT NULL DEFAULT '';
ALTER TABLE run ADD COLUMN ref_cert_due TEXT NOT NULL DEFAULT '';
ALTER TABLE run ADD COLUMN ref_cert_overdue INTEGER NOT NULL DEFAULT 0;
CREATE TABLE counter (name TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;
)sql",
    // 3 -> 4: a relay check's tolerances and each contact's verdict
    R"sql(
ALTER TABLE run ADD COLUMN relay_tol1 REAL NOT NULL DEFAULT 0;
ALTER TABLE run ADD COLUMN relay_tol2 REAL NOT NULL DEFAULT 0;
ALTER TABLE run ADD COLUMN relay_reset_tol1 REAL NOT NULL DEFAULT 0;
ALTER TABLE run ADD COLUMN relay_reset_tol2 REAL NOT NULL DEFAULT 0;
ALTER TABLE relay ADD COLUMN verdict1 INTEGER NOT NULL DEFAULT 2;
ALTER TABLE relay ADD COLUMN verdict2 INTEGER NOT NULL DEFAULT 2;
)sql",
    // 4 -> 5: the two runs of an as-found / as-left job: each run's stage
    // and the id of the job's as-found run, which links them
    R"sql(
ALTER TABLE run ADD COLUMN job_stage INTEGER NOT NULL DEFAULT 0;
ALTER TABLE run ADD COLUMN job_id INTEGER;
CREATE INDEX run_job ON run(job_id) WHERE job_id IS NOT NULL;
)sql",
};
static_assert(sizeof kMigrations / sizeof kMigrations[0] == HIST_SCHEMA_VERSION);

// Reasons to refuse a file, with the words the operator sees.
std::string refusal(const char *path, const char *why) {
    return std::string(path) + ": " + why;
}

// A file that exists and does not start with the SQLite header.
// Why a path that is there cannot be the database, before its first bytes
// are looked at: a folder, or a file this user may not read (either would
// otherwise read as a file that is not a database).  Null when neither.
const char *unreadable(const char *path) {
    struct stat st {};
    if (stat(path, &st) != 0) return nullptr;
    if (S_ISDIR(st.st_mode)) return "is a folder, not a history database";
    if (access(path, R_OK) != 0) return "no permission to read it";
    return nullptr;
}

bool foreign_file(const char *path) {
    struct stat st {};
    if (stat(path, &st) != 0 || st.st_size == 0) return false;
    char head[16] = {};
    std::ifstream in(path, std::ios::binary);
    if (!in.read(head, sizeof head)) return true;
    return std::memcmp(head, "SQLite format 3", 16) != 0;
}

// The file, or the folder that must hold its log, cannot be written.
bool not_writable(const char *path) {
    std::string dir(path);
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    return access(path, W_OK) != 0 || access(dir.c_str(), W_OK) != 0;
}

bool file_exists(const char *path) {
    struct stat st {};
    return stat(path, &st) == 0;
}

// Creates the folders above path (mode 0700 for the ones it makes).
void make_parent_dirs(const char *path) {
    std::string p(path);
    for (size_t i = 1; i < p.size(); ++i) {
        if (p[i] != '/') continue;
        std::string dir = p.substr(0, i);
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
}

int user_version(TvmHistory *h, int *version) {
    hist::Stmt s(h->db, "PRAGMA user_version");
    if (!s || sqlite3_step(s.s) != SQLITE_ROW) return hist::fail(h, "reading the schema version");
    *version = sqlite3_column_int(s.s, 0);
    return HIST_OK;
}

// Applies the steps from the stored version on, in one transaction; a
// second writer that got there first leaves nothing to do.
int migrate(TvmHistory *h) {
    int rc = hist::exec(h, "BEGIN IMMEDIATE");
    if (rc != HIST_OK) return rc;
    int version = 0;
    rc = user_version(h, &version);
    for (int v = version; rc == HIST_OK && v < HIST_SCHEMA_VERSION; ++v) rc = hist::exec(h, kMigrations[v]);
    if (rc == HIST_OK && version < HIST_SCHEMA_VERSION) {
        std::string set = "PRAGMA user_version = " + std::to_string(HIST_SCHEMA_VERSION);
        rc = hist::exec(h, set.c_str());
    }
    if (rc == HIST_OK) rc = hist::exec(h, "COMMIT");
    if (rc != HIST_OK) sqlite3_exec(h->db, "ROLLBACK", nullptr, nullptr, nullptr);
    return rc;
}

int use_wal(TvmHistory *h) {
    hist::Stmt s(h->db, "PRAGMA journal_mode = WAL");
    if (!s || sqlite3_step(s.s) != SQLITE_ROW) return hist::fail(h, "switching to the write-ahead log");
    const char *mode = reinterpret_cast<const char *>(sqlite3_column_text(s.s, 0));
    if (!mode || std::strcmp(mode, "wal") != 0)
        return hist::fail_code(h, HIST_E_READONLY, "the write-ahead log cannot be used here");
    return HIST_OK;
}

// The checks and set-up of an opened connection; nothing is written before
// the file is known to be ours and of a version we understand.
int prepare(TvmHistory *h, const char *path, int mode) {
    sqlite3_busy_timeout(h->db, 5000);
    sqlite3_extended_result_codes(h->db, 1);
    int version = 0;
    int rc = user_version(h, &version);
    if (rc == HIST_E_NOTDB) return hist::fail_code(h, rc, refusal(path, "not an SQLite database; left untouched"));
    if (rc != HIST_OK) return hist::fail_code(h, rc, refusal(path, h->error.c_str()));
    if (version > HIST_SCHEMA_VERSION)
        return hist::fail_code(h, HIST_E_NEWER,
                               refusal(path, ("written by a newer program (schema version " + std::to_string(version) +
                                              ", this one knows up to " + std::to_string(HIST_SCHEMA_VERSION) +
                                              "); left untouched").c_str()));
    if (mode == HIST_OPEN_READONLY) {
        if (version == HIST_SCHEMA_VERSION) return HIST_OK;
        return hist::fail_code(h, HIST_E_OLDER,
                               refusal(path, version == 0 ? "holds no history"
                                                          : ("schema version " + std::to_string(version) +
                                                             " is older; the workstation upgrades it when it next opens it (or: tvmhistory upgrade)").c_str()));
    }
    if (sqlite3_db_readonly(h->db, "main") == 1)
        return hist::fail_code(h, HIST_E_READONLY, refusal(path, "read-only; the history is not kept"));
    if ((rc = use_wal(h)) != HIST_OK) return hist::fail_code(h, rc, refusal(path, h->error.c_str()));
    // The log and its index stay after the last writer closes, so that a
    // reader without write access to the folder can still open the file.
    int persist = 1;
    sqlite3_file_control(h->db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    if ((rc = hist::exec(h, "PRAGMA foreign_keys = ON")) != HIST_OK) return rc;
    if ((rc = migrate(h)) != HIST_OK) return hist::fail_code(h, rc, refusal(path, h->error.c_str()));
    return HIST_OK;
}

void put_error(char *err, size_t size, const std::string &text) {
    if (!err || size == 0) return;
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(err, text.data(), n);
    err[n] = '\0';
}

}  // namespace

size_t hist::DefaultPath(char *buf, size_t size) {
    const char *data = std::getenv("XDG_DATA_HOME");
    const char *home = std::getenv("HOME");
    std::string path;
    if (data && *data == '/') path = std::string(data) + "/tvm/history.sqlite3";
    else if (home && *home) path = std::string(home) + "/.local/share/tvm/history.sqlite3";
    if (path.empty() || !buf || path.size() >= size) return 0;
    std::memcpy(buf, path.c_str(), path.size() + 1);
    return path.size();
}

int hist::Open(const char *path, int mode, TvmHistory **out, char *err, size_t err_size) {
    if (out) *out = nullptr;
    if (!path || !*path || !out || (mode != HIST_OPEN_WRITE && mode != HIST_OPEN_READONLY)) {
        put_error(err, err_size, "no database path");
        return HIST_E_ARG;
    }
    if (const char *why = unreadable(path)) {
        put_error(err, err_size, refusal(path, why));
        return HIST_E_OPEN;
    }
    if (foreign_file(path)) {
        put_error(err, err_size, refusal(path, "not an SQLite database; left untouched"));
        return HIST_E_NOTDB;
    }
    bool exists = file_exists(path);
    if (mode == HIST_OPEN_READONLY && !exists) {
        put_error(err, err_size, refusal(path, "no history database there"));
        return HIST_E_OPEN;
    }
    if (!exists) make_parent_dirs(path);
    if (mode == HIST_OPEN_WRITE && exists && not_writable(path)) {
        put_error(err, err_size, refusal(path, "read-only; the history is not kept"));
        return HIST_E_READONLY;
    }
    // Closed on every way out, an exception included.
    std::unique_ptr<TvmHistory, void (*)(TvmHistory *)> owned(new TvmHistory, hist_Close);
    TvmHistory *h = owned.get();
    int flags = mode == HIST_OPEN_READONLY ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    int rc = sqlite3_open_v2(path, &h->db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        int code = hist::code_of(rc);
        hist::fail_code(h, code, refusal(path, h->db ? sqlite3_errmsg(h->db) : "cannot be opened"));
        rc = code == HIST_OK ? HIST_E_OPEN : code;
    } else {
        rc = prepare(h, path, mode);
    }
    if (rc != HIST_OK) {
        put_error(err, err_size, h->error);
        return rc;
    }
    *out = owned.release();
    return HIST_OK;
}

extern "C" void hist_Close(TvmHistory *h) {
    if (!h) return;
    sqlite3_close_v2(h->db);
    delete h;
}

int hist::SchemaVersion(TvmHistory *h) {
    int v = 0;
    if (!h || user_version(h, &v) != HIST_OK) return -1;
    return v;
}

int hist::TakeNumber(TvmHistory *h, const char *counter, int64_t *n) {
    if (!h || !counter || !*counter || !n) return hist::fail_code(h, HIST_E_ARG, "taking a number: no counter");
    // Its own transaction, committed before the number is used: a crash
    // after this leaves a gap, never a number given twice.
    int rc = hist::exec(h, "BEGIN IMMEDIATE");
    if (rc != HIST_OK) return rc;
    {
        hist::Stmt up(h->db,
                      "INSERT INTO counter (name, value) VALUES (?, 1)"
                      " ON CONFLICT (name) DO UPDATE SET value = value + 1 RETURNING value");
        if (!up) rc = hist::fail(h, "taking a number");
        else {
            sqlite3_bind_text(up.s, 1, counter, -1, SQLITE_TRANSIENT);
            if (sqlite3_step(up.s) == SQLITE_ROW) *n = sqlite3_column_int64(up.s, 0);
            else rc = hist::fail(h, "taking a number");
        }
    }
    if (rc == HIST_OK && sqlite3_exec(h->db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        rc = hist::fail(h, "taking a number (commit)");
    if (rc != HIST_OK) sqlite3_exec(h->db, "ROLLBACK", nullptr, nullptr, nullptr);
    return rc;
}

int hist::SetPageLimit(TvmHistory *h, uint32_t pages) {
    if (!h) return HIST_E_ARG;
    std::string sql = "PRAGMA max_page_count = " + std::to_string(pages ? pages : 0xFFFFFFFEu);
    return hist::exec(h, sql.c_str());
}
