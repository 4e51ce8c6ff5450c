// SPDX-License-Identifier: GPL-3.0-or-later
// Errors, statements, texts and times shared by the history library's parts.
#include <tvmplat/platform.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <random>

#include "internal.h"

namespace hist {

// Turns database failures into result codes and converts values between the C interface and the
// store. A failing helper puts its message in h->error and returns the code, and hist_LastError
// later hands out that same string, so its pointer holds only until the message changes. fail
// reads the code and text from the database object, so it needs a non-null h and must run before
// another database call replaces them.
int fail_code(TvmHistory *h, int code, const std::string &what) {
    if (h) h->error = what;
    return code;
}

int fail(TvmHistory *h, const std::string &what) {
    return fail_code(h, h->db->error_code(), what + ": " + h->db->error_text());
}

Stmt::Stmt(TvmHistory *h, const char *sql) : s(h->db->prepare(sql)) {}

// NaN stands for "no value": it goes in as NULL, and real_at turns NULL back into NaN.
void Stmt::real(int i, double v) {
    if (std::isnan(v)) s->bind_null(i);
    else s->bind_double(i, v);
}

void Stmt::text_or_null(int i, const char *v) {
    if (v) s->bind_text(i, v);
    else s->bind_null(i);
}

float Stmt::real_at(int c) { return s->is_null(c) ? NAN : float(s->column_double(c)); }

int exec(TvmHistory *h, const char *sql) { return h->db->exec(sql) ? HIST_OK : fail(h, "database"); }

int begin(TvmHistory *h, bool write) { return h->db->begin(write) ? HIST_OK : fail(h, "database"); }

int commit(TvmHistory *h, const std::string &what) { return h->db->commit() ? HIST_OK : fail(h, what); }

void rollback(TvmHistory *h) { h->db->rollback(); }

std::string utf8_of(const char *cp1251, size_t width) {
    size_t n = strnlen(cp1251, width);
    // A cp1251 character takes at most three bytes in UTF-8, and one more is for the terminator: 8
    // characters get 25 bytes, then resize cuts to the length written.
    std::string out(n * 3 + 1, '\0');
    size_t len = plat_Cp1251ToUtf8(cp1251, n, out.data(), out.size());
    out.resize(len);
    return out;
}

void cp1251_into(const std::string &utf8, char *field, size_t width) {
    plat_Utf8ToCp1251(utf8.data(), utf8.size(), field, width);
}

void copy_text(Stmt &s, int col, char *dst, size_t size) {
    const char *t = s.text_at(col);
    size_t n = s.is_null(col) ? 0 : s.bytes(col);
    if (n >= size) {
        // One byte is kept for the terminator, and the cut moves back to the start of a character.
        // With size 4 and "Пет" (6 bytes), n starts at 3, t[3] is the second half of "е", so n
        // becomes 2 and "П" is copied.
        n = size - 1;
        while (n > 0 && (static_cast<unsigned char>(t[n]) & 0xC0) == 0x80) --n;  // not inside a character
    }
    if (n) std::memcpy(dst, t, n);
    dst[n] = '\0';
}

std::string iso_time(int64_t t) {
    time_t tt = time_t(t);
    struct tm tm {};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string number_text(double v) {
    char buf[32];
    // to_chars writes the shortest text that reads back as the same double, whatever the locale,
    // and adds no terminator, so r.ptr marks the end.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string new_uuid() {
    std::random_device rng;  // the kernel's entropy
    unsigned char b[16];
    for (size_t i = 0; i < sizeof b; i += 4) {
        uint32_t r = rng();
        std::memcpy(b + i, &r, 4);
    }
    // Version 4 and the RFC variant: 0xAB becomes 0x4B here, and 0xFF becomes 0xBF in byte 8.
    b[6] = uint8_t((b[6] & 0x0F) | 0x40);
    b[8] = uint8_t((b[8] & 0x3F) | 0x80);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < sizeof b; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 15];
    }
    return out;
}

}  // namespace hist

extern "C" const char *hist_LastError(const TvmHistory *h) { return h ? h->error.c_str() : ""; }

extern "C" void hist_SetStoreHook(TvmHistory *h, HistStoreHook hook, void *ctx) {
    if (!h) return;
    h->hook = hook;
    h->hook_ctx = ctx;
}
