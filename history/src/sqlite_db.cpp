// SPDX-License-Identifier: GPL-3.0-or-later
// The local store: one SQLite file, with the checks that refuse a file
// before anything is written to it and the write-ahead log that lets
// several processes use it at once.
#include <sqlite3.h>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "internal.h"

namespace {

constexpr int kBusyTimeoutMs = 5000;  // how long a writer waits for another
constexpr int kWalRetryMs = 10;

int code_of(int rc) {
    switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW: return HIST_OK;
    case SQLITE_FULL: return HIST_E_FULL;
    case SQLITE_READONLY: return HIST_E_READONLY;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return HIST_E_BUSY;
    case SQLITE_NOTADB: return HIST_E_NOTDB;
    case SQLITE_CANTOPEN: return HIST_E_OPEN;
    default: return HIST_E_SQL;
    }
}

// Every object of the schema but SQLite's own statistics, as "kind name"
// (an index or trigger: "kind name on table").
bool objects_of(sqlite3 *db, std::vector<std::string> &out) {
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT type, name, tbl_name FROM sqlite_schema"
                           " WHERE name NOT LIKE 'sqlite\\_stat%' ESCAPE '\\' AND name <> 'sqlite_sequence'"
                           " ORDER BY type, name",
                           -1, &raw, nullptr) != SQLITE_OK)
        return false;
    // finalized however this ends: a statement left open keeps its connection alive
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> stmt(raw, sqlite3_finalize);
    sqlite3_stmt *const s = stmt.get();
    int rc;
    auto text = [&](int c) {
        const unsigned char *t = sqlite3_column_text(s, c);
        return std::string(t ? reinterpret_cast<const char *>(t) : "");
    };
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        std::string kind = text(0), name = text(1), table = text(2);
        out.push_back(kind == "index" || kind == "trigger" ? kind + " " + name + " on " + table : kind + " " + name);
    }
    return rc == SQLITE_DONE;
}

class SqliteStmt final : public hist::StmtImpl {
public:
    explicit SqliteStmt(sqlite3_stmt *s) : s_(s) {}
    ~SqliteStmt() override { sqlite3_finalize(s_); }
    void bind_null(int i) override { sqlite3_bind_null(s_, i); }
    void bind_int(int i, int64_t v) override { sqlite3_bind_int64(s_, i, v); }
    void bind_double(int i, double v) override { sqlite3_bind_double(s_, i, v); }
    void bind_text(int i, std::string_view v) override {
        sqlite3_bind_text(s_, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
    }
    void bind_blob(int i, const void *data, size_t n) override {
        sqlite3_bind_blob(s_, i, data, int(n), SQLITE_TRANSIENT);
    }
    int param_index(const char *name) override { return sqlite3_bind_parameter_index(s_, name); }
    int step() override {
        int rc = sqlite3_step(s_);
        return rc == SQLITE_ROW ? hist::STEP_ROW : rc == SQLITE_DONE ? hist::STEP_DONE : hist::STEP_ERROR;
    }
    void reset() override { sqlite3_reset(s_); }
    bool is_null(int col) override { return sqlite3_column_type(s_, col) == SQLITE_NULL; }
    int64_t column_int(int col) override { return sqlite3_column_int64(s_, col); }
    double column_double(int col) override { return sqlite3_column_double(s_, col); }
    const char *column_text(int col) override {
        const unsigned char *t = sqlite3_column_text(s_, col);
        return t ? reinterpret_cast<const char *>(t) : "";
    }
    size_t column_bytes(int col) override { return size_t(sqlite3_column_bytes(s_, col)); }
    std::string column_as_text(int col) override {
        const unsigned char *t = sqlite3_column_text(s_, col);
        return t ? std::string(reinterpret_cast<const char *>(t), size_t(sqlite3_column_bytes(s_, col)))
                 : std::string();
    }
    int column_count() override { return sqlite3_column_count(s_); }
    std::string column_name(int col) override {
        const char *n = sqlite3_column_name(s_, col);
        return n ? n : "";
    }
    const void *column_blob(int col) override { return sqlite3_column_blob(s_, col); }

private:
    sqlite3_stmt *s_;
};

class SqliteDb final : public hist::Db {
public:
    explicit SqliteDb(sqlite3 *db) : db_(db) {}
    ~SqliteDb() override { sqlite3_close_v2(db_); }
    sqlite3 *sqlite() override { return db_; }

    std::unique_ptr<hist::StmtImpl> prepare(const char *sql) override {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) return nullptr;
        // A statement left without its owner would keep the connection
        // open for good (closing waits for its statements).
        try {
            return std::make_unique<SqliteStmt>(s);
        } catch (...) {
            sqlite3_finalize(s);
            throw;
        }
    }
    bool exec(const char *sql) override { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    bool begin(bool write) override { return exec(write ? "BEGIN IMMEDIATE" : "BEGIN"); }
    bool commit() override { return exec("COMMIT"); }
    void rollback() override { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }
    int error_code() const override {
        int code = code_of(sqlite3_extended_errcode(db_));
        // SQLite calls some writes a full disk refused an I/O error.
        const int sys = sqlite3_system_errno(db_);
        if (code == HIST_E_SQL && (sqlite3_errcode(db_) == SQLITE_IOERR) && (sys == ENOSPC || sys == EDQUOT))
            return HIST_E_FULL;
        return code == HIST_OK ? HIST_E_SQL : code;
    }
    std::string error_text() const override {
        return error_code() == HIST_E_FULL ? "the disk is full" : sqlite3_errmsg(db_);
    }
    bool is_server() const override { return false; }
    bool lock_audit() override { return true; }  // a writer's transaction has the file to itself

    int read_version(int *version, std::string &why) override {
        sqlite3_stmt *s = nullptr;
        int rc = sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &s, nullptr);
        if (rc == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) *version = sqlite3_column_int(s, 0);
        else rc = SQLITE_ERROR;
        sqlite3_finalize(s);
        if (rc == SQLITE_OK) return HIST_OK;
        if (error_code() == HIST_E_NOTDB) {
            why = "not an SQLite database; left untouched";
            return HIST_E_NOTDB;
        }
        why = std::string("reading the schema version: ") + error_text();
        return error_code();
    }
    std::string version_sql(int version) const override { return "PRAGMA user_version = " + std::to_string(version); }
    const char *migration(int from) const override { return hist::kSqliteMigrations[from]; }

    // Read-only files are refused; the log is switched on and kept.
    int ready_to_write(std::string &why) override {
        if (sqlite3_db_readonly(db_, "main") == 1) {
            why = "read-only; the history is not kept";
            return HIST_E_READONLY;
        }
        const std::string mode = switch_to_wal();
        if (mode != "wal") {
            why = mode.empty() ? "switching to the write-ahead log: " + error_text()
                               : "the write-ahead log cannot be used here";
            return mode.empty() ? error_code() : HIST_E_READONLY;
        }
        // The log and its index stay after the last writer closes, so that a
        // reader without write access to the folder can still open the file.
        int persist = 1;
        sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
        if (!exec("PRAGMA foreign_keys = ON")) {
            why = error_text();
            return error_code();
        }
        return HIST_OK;
    }
    int list_objects(std::vector<std::string> &out, std::string &why) override {
        if (objects_of(db_, out)) return HIST_OK;
        why = std::string("reading the schema: ") + error_text();
        return error_code();
    }
    // Those the steps make, applied to an empty database in memory.
    std::vector<std::string> expected_objects(int version) const override {
        std::vector<std::string> out;
        sqlite3 *raw = nullptr;
        bool ok = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) == SQLITE_OK;
        // closed however this ends (memory may run out on the way)
        const std::unique_ptr<sqlite3, int (*)(sqlite3 *)> ref(raw, sqlite3_close_v2);
        for (int v = 0; ok && v < version; ++v)
            ok = sqlite3_exec(ref.get(), hist::kSqliteMigrations[v], nullptr, nullptr, nullptr) == SQLITE_OK;
        if (ok && !objects_of(ref.get(), out)) ok = false;
        if (!ok) throw std::runtime_error("the history's own schema cannot be made in memory");
        // a certificate export before version 9 made the identifiers' table
        if (version < 9) out.push_back("?table dcc_id");
        return out;
    }
    // The switch needs the file to itself, and SQLite does not wait for it
    // with the busy timeout: another process opening the same new file at
    // this moment is waited for here, as long as that timeout.
    std::string switch_to_wal() {
        std::string mode;
        for (int waited_ms = 0;; waited_ms += kWalRetryMs) {
            sqlite3_stmt *s = nullptr;
            int rc = sqlite3_prepare_v2(db_, "PRAGMA journal_mode = WAL", -1, &s, nullptr);
            if (rc == SQLITE_OK) rc = sqlite3_step(s);
            if (rc == SQLITE_ROW && sqlite3_column_text(s, 0))
                mode = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
            sqlite3_finalize(s);
            if (!mode.empty() || code_of(sqlite3_extended_errcode(db_)) != HIST_E_BUSY || waited_ms >= kBusyTimeoutMs)
                return mode;
            usleep(kWalRetryMs * 1000);
        }
    }
    int set_page_limit(uint32_t pages) override {
        std::string sql = "PRAGMA max_page_count = " + std::to_string(pages ? pages : 0xFFFFFFFEu);
        return exec(sql.c_str()) ? HIST_OK : error_code();
    }

private:
    sqlite3 *db_;
};

// Why a path that is there cannot be the database, before its first bytes
// are looked at: a folder, or a file this user may not read (either would
// otherwise read as a file that is not a database).  Null when neither.
const char *unreadable(const char *path) {
    struct stat st {};
    if (stat(path, &st) != 0) return nullptr;
    if (S_ISDIR(st.st_mode)) return "is a folder, not a history database";
    // A FIFO would hang the opening, a device be read without end.
    if (!S_ISREG(st.st_mode)) return "not a regular file, not a history database";
    if (access(path, R_OK) != 0) return "no permission to read it";
    return nullptr;
}

std::string folder_of(const char *path) {
    std::string dir(path);
    size_t slash = dir.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
}

// The room the write-ahead log's index needs when it is made on opening.
// SQLite maps that index: on a full disk (ext4) touching it kills the
// process with SIGBUS, so a nearly full disk is refused before.
constexpr unsigned long long kRoomToOpen = 256 * 1024;

bool no_room(const char *path) {
    struct statvfs fs {};
    // Read-only media (a disc, squashfs) report no room and need none.
    if (statvfs(folder_of(path).c_str(), &fs) != 0 || (fs.f_flag & ST_RDONLY)) return false;
    const unsigned long long blocks = geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
    return blocks * fs.f_frsize < kRoomToOpen;
}

// A file that exists and does not start with the SQLite header.
bool foreign_file(const char *path) {
    struct stat st {};
    if (stat(path, &st) != 0 || st.st_size == 0) return false;
    char head[16] = {};
    std::ifstream in(path, std::ios::binary);
    if (!in.read(head, sizeof head)) return true;
    return std::memcmp(head, "SQLite format 3", 16) != 0;
}

// The file, or the folder that must hold its log, cannot be written.
bool not_writable(const char *path) { return access(path, W_OK) != 0 || access(folder_of(path).c_str(), W_OK) != 0; }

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

}  // namespace

namespace hist {

std::unique_ptr<Db> open_sqlite(const char *path, int mode, int *code, std::string &err) {
    auto refuse = [&](int c, const char *why) {
        *code = c;
        err = std::string(path) + ": " + why;
        return nullptr;
    };
    if (const char *why = unreadable(path)) return refuse(HIST_E_OPEN, why);
    if (foreign_file(path)) return refuse(HIST_E_NOTDB, "not an SQLite database; left untouched");
    bool exists = file_exists(path);
    if (mode == HIST_OPEN_READONLY && !exists) return refuse(HIST_E_OPEN, "no history database there");
    if (!exists) make_parent_dirs(path);
    if (mode == HIST_OPEN_WRITE && exists && not_writable(path))
        return refuse(HIST_E_READONLY, "read-only; the history is not kept");
    if (no_room(path)) return refuse(HIST_E_FULL, "the disk is full; the history cannot be opened");
    sqlite3 *raw = nullptr;
    int flags = mode == HIST_OPEN_READONLY ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    int rc = sqlite3_open_v2(path, &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    std::unique_ptr<SqliteDb> db;
    try {
        db = std::make_unique<SqliteDb>(raw);
    } catch (...) {
        sqlite3_close_v2(raw);
        throw;
    }
    if (rc != SQLITE_OK) {
        int c = code_of(rc);
        return refuse(c == HIST_OK ? HIST_E_OPEN : c, raw ? sqlite3_errmsg(raw) : "cannot be opened");
    }
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    sqlite3_extended_result_codes(raw, 1);
    return db;
}

}  // namespace hist
