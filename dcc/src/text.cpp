// SPDX-License-Identifier: GPL-3.0-or-later
// Cleaning of record texts for XML and shortest number texts.
#include "text.h"

#include <tvm/tvm_const.h>
#include <tvmplat/cp1251.hpp>

#include <openssl/evp.h>

#include <charconv>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>

namespace dcc {

namespace {

// Makes stored texts and numbers fit for XML. Clean takes its input apart one character at a time
// with decode, filters and joins spaces, and puts the rest together again with append_utf8; the
// other text functions build on it. Number and ParseNumber write decimals with to_chars, which
// ignores the locale and so gives a point as separator.
void append_utf8(std::string &out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Decodes one character at s[i]; returns its length, c = U+FFFD when the
// sequence is malformed (stray byte, truncated, overlong, surrogate).
size_t decode(const std::string &s, size_t i, char32_t &c) {
    const size_t n = tvmplat::utf8_decode(reinterpret_cast<const unsigned char *>(s.data()), i, s.size(), c);
    if (c == tvmplat::kUtf8Malformed) c = 0xFFFD;  // a malformed byte stands for the replacement character
    return n;
}

bool is_space(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Characters XML 1.0 forbids or that only carry control meaning.
bool is_dropped(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xFFFE || c == 0xFFFF; }

}  // namespace

std::string Clean(const std::string &s) {
    std::string out;
    out.reserve(s.size());
    bool pending_space = false;
    for (size_t i = 0; i < s.size();) {
        char32_t c;
        i += decode(s, i, c);
        if (is_space(c)) {
            // A space is only noted here and written before the next kept character, which drops
            // leading and trailing spaces and merges runs.
            pending_space = !out.empty();
            continue;
        }
        if (is_dropped(c)) continue;
        if (pending_space) out += ' ';
        pending_space = false;
        append_utf8(out, c);
    }
    return out;
}

std::string CleanOr(const std::string &s, const char *placeholder) {
    std::string c = Clean(s);
    return c.empty() ? std::string(placeholder) : c;
}

std::optional<std::string> Number(float v) {
    // Values below the limit are the record's marker for "no value".
    if (!std::isfinite(v) || v < TVM_NOVALUE_LIMIT) return std::nullopt;
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::optional<std::string> TwoDigits(double v) {
    if (!std::isfinite(v) || !(v > 0)) return std::nullopt;
    // Rounded first in exponent form, so that 0.0996 gives 0.10, not 0.100;
    // with a point whatever the process locale (a station runs in ru_RU).
    char buf[64];
    auto e = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 1);
    double r = 0;
    std::from_chars(buf, e.ptr, r, std::chars_format::scientific);
    const int exponent = int(std::floor(std::log10(r)));
    const int decimals = std::max(0, 1 - exponent);
    auto f = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::fixed, decimals);
    return std::string(buf, f.ptr);
}

std::string Base64(const std::string &bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                  reinterpret_cast<const unsigned char *>(bytes.data()), int(bytes.size()));
    out.resize(size_t(n));
    return out;
}

std::optional<std::string> ParseNumber(const std::string &text) {
    std::string s = Clean(text);
    for (char &ch : s)
        if (ch == ',') ch = '.';
    if (s.empty()) return std::nullopt;
    // from_chars does not accept a leading plus, so it is skipped: "+21,5" comes out as "21.5".
    const char *b = s.data() + (s[0] == '+' ? 1 : 0);
    double v = 0;
    auto r = std::from_chars(b, s.data() + s.size(), v);
    // The number must reach the end of the text; "20-25" stops at the hyphen and is refused.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    char buf[32];
    auto w = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, w.ptr);
}

}  // namespace dcc
