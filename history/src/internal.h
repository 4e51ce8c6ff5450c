// SPDX-License-Identifier: GPL-3.0-or-later
// Inside the history library: the connection and the helpers its parts share.
#ifndef HISTORY_INTERNAL_H
#define HISTORY_INTERNAL_H

#include <history/history.h>
#include <sqlite3.h>

#include <string>

struct TvmHistory {
    sqlite3 *db = nullptr;
    std::string error;
    HistStoreHook hook = nullptr;
    void *hook_ctx = nullptr;
};

namespace hist {

// Records a failure of h's database as the connection's last error and
// returns the matching HIST_E_* code.
int fail(TvmHistory *h, const std::string &what);
int fail_code(TvmHistory *h, int code, const std::string &what);
// HIST_E_* for an SQLite result code.
int code_of(int rc);

// A prepared statement, finalized at scope end.
struct Stmt {
    sqlite3_stmt *s = nullptr;
    Stmt(sqlite3 *db, const char *sql);
    ~Stmt();
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;
    explicit operator bool() const { return s != nullptr; }
};

// Runs one or more statements without results.
int exec(TvmHistory *h, const char *sql);

// Windows-1251 field of fixed width -> UTF-8 (stops at the first zero).
std::string utf8_of(const char *cp1251, size_t width);
// UTF-8 -> Windows-1251 into a fixed field, cut to width - 1 and terminated.
void cp1251_into(const std::string &utf8, char *field, size_t width);
// Copies a UTF-8 text of a result column into a fixed field (never cut inside a character).
void copy_text(sqlite3_stmt *s, int col, char *dst, size_t size);

// Reals: NaN travels as NULL.
void bind_real(sqlite3_stmt *s, int i, double v);
float column_real(sqlite3_stmt *s, int col);

// Applies the WHERE clause of a filter: the SQL text and the binding.
std::string filter_sql(const HistFilter *f);
void bind_filter(sqlite3_stmt *s, const HistFilter *f);

// ISO 8601 UTC text of Unix seconds.
std::string iso_time(int64_t t);

// The exported functions' bodies; history/src/api.cpp puts each behind the
// C boundary (no exception leaves the library).
size_t DefaultPath(char *buf, size_t size);
int Open(const char *path, int mode, TvmHistory **out, char *err, size_t err_size);
int SchemaVersion(TvmHistory *h);
int SetPageLimit(TvmHistory *h, uint32_t pages);
int TakeNumber(TvmHistory *h, const char *counter, int64_t *n);
int StoreRun(TvmHistory *h, const TDev *dev, const HistRunInfo *info, int64_t *id);
int32_t JudgeChannel(const TDev *dev, int ch);
int32_t JudgeChannelRule(const TDev *dev, int ch, int32_t rule);
int ListRuns(TvmHistory *h, const HistFilter *f, int32_t offset, int32_t limit, HistRunFn fn, void *ctx);
int CountRuns(TvmHistory *h, const HistFilter *f, int64_t *count);
int LoadRun(TvmHistory *h, int64_t id, HistRun *run);
int JobPartner(TvmHistory *h, int64_t id, int64_t *other);
int Drift(TvmHistory *h, const char *serial_no, const char *model, HistDriftFn fn, void *ctx);
int ExportCsv(TvmHistory *h, const HistFilter *f, FILE *out);
int LoadDev(TvmHistory *h, int64_t id, TDev *dev);

}  // namespace hist

#endif
