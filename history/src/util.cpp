// SPDX-License-Identifier: GPL-3.0-or-later
// Errors, statements, texts and times shared by the history library's parts.
#include <tvmplat/platform.h>

#include <cmath>
#include <cstring>
#include <ctime>

#include "internal.h"

namespace hist {

int code_of(int rc) {
    switch (rc & 0xFF) {
    case SQLITE_OK: case SQLITE_DONE: case SQLITE_ROW: return HIST_OK;
    case SQLITE_FULL: return HIST_E_FULL;
    case SQLITE_READONLY: return HIST_E_READONLY;
    case SQLITE_BUSY: case SQLITE_LOCKED: return HIST_E_BUSY;
    case SQLITE_NOTADB: return HIST_E_NOTDB;
    case SQLITE_CANTOPEN: return HIST_E_OPEN;
    default: return HIST_E_SQL;
    }
}

int fail_code(TvmHistory *h, int code, const std::string &what) {
    if (h) h->error = what;
    return code;
}

int fail(TvmHistory *h, const std::string &what) {
    int rc = sqlite3_extended_errcode(h->db);
    int code = code_of(rc);
    const char *why = code == HIST_E_FULL ? "the disk is full" : sqlite3_errmsg(h->db);
    return fail_code(h, code == HIST_OK ? HIST_E_SQL : code, what + ": " + why);
}

Stmt::Stmt(sqlite3 *db, const char *sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) s = nullptr;
}
Stmt::~Stmt() { sqlite3_finalize(s); }

int exec(TvmHistory *h, const char *sql) {
    if (sqlite3_exec(h->db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return fail(h, "database");
    return HIST_OK;
}

std::string utf8_of(const char *cp1251, size_t width) {
    size_t n = strnlen(cp1251, width);
    std::string out(n * 3 + 1, '\0');
    size_t len = plat_Cp1251ToUtf8(cp1251, n, out.data(), out.size());
    out.resize(len);
    return out;
}

void cp1251_into(const std::string &utf8, char *field, size_t width) {
    plat_Utf8ToCp1251(utf8.data(), utf8.size(), field, width);
}

void copy_text(sqlite3_stmt *s, int col, char *dst, size_t size) {
    const char *t = reinterpret_cast<const char *>(sqlite3_column_text(s, col));
    size_t n = t ? size_t(sqlite3_column_bytes(s, col)) : 0;
    if (n >= size) {
        n = size - 1;
        while (n > 0 && (static_cast<unsigned char>(t[n]) & 0xC0) == 0x80) --n;  // not inside a character
    }
    if (n) std::memcpy(dst, t, n);
    dst[n] = '\0';
}

void bind_real(sqlite3_stmt *s, int i, double v) {
    if (std::isnan(v)) sqlite3_bind_null(s, i);
    else sqlite3_bind_double(s, i, v);
}

float column_real(sqlite3_stmt *s, int col) {
    if (sqlite3_column_type(s, col) == SQLITE_NULL) return NAN;
    return float(sqlite3_column_double(s, col));
}

std::string iso_time(int64_t t) {
    time_t tt = time_t(t);
    struct tm tm {};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

}  // namespace hist

extern "C" const char *hist_LastError(const TvmHistory *h) { return h ? h->error.c_str() : ""; }

extern "C" void hist_SetStoreHook(TvmHistory *h, HistStoreHook hook, void *ctx) {
    if (!h) return;
    h->hook = hook;
    h->hook_ctx = ctx;
}
