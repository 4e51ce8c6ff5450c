// SPDX-License-Identifier: GPL-3.0-or-later
// Windows-1251 <-> UTF-8 at run time, for the edges: screens, trace, files.
#include "tvmplat/cp1251.hpp"
#include "tvmplat/platform.h"

#include <cstring>

namespace {

size_t input_length(const char *src, size_t n) {
    if (!src) return 0;
    return n == size_t(-1) ? std::strlen(src) : n;
}

// Code point of a Windows-1251 byte; 0x98 (unassigned) maps to U+FFFD.
char32_t codepoint_of(unsigned char b) {
    if (b < 0x80) return b;
    if (b >= 0xC0) return char32_t(0x0410 + (b - 0xC0));
    char32_t c = tvmplat::kCp1251High[b - 0x80];
    return c ? c : 0xFFFD;
}

// Every Windows-1251 character lies in the Basic Multilingual Plane.
size_t utf8_encode(char32_t c, char out[4]) {
    if (c < 0x80) {
        out[0] = char(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = char(0xC0 | (c >> 6));
        out[1] = char(0x80 | (c & 0x3F));
        return 2;
    }
    out[0] = char(0xE0 | (c >> 12));
    out[1] = char(0x80 | ((c >> 6) & 0x3F));
    out[2] = char(0x80 | (c & 0x3F));
    return 3;
}

}  // namespace

extern "C" {

size_t plat_Cp1251ToUtf8(const char *src, size_t n, char *dst, size_t size) {
    if (!dst || size == 0) return 0;
    n = input_length(src, n);
    size_t out = 0;
    for (size_t i = 0; i < n; ++i) {
        char buf[4];
        size_t len = utf8_encode(codepoint_of(static_cast<unsigned char>(src[i])), buf);
        if (out + len >= size) break;  // never cut inside a character
        std::memcpy(dst + out, buf, len);
        out += len;
    }
    dst[out] = '\0';
    return out;
}

size_t plat_Utf8ToCp1251(const char *src, size_t n, char *dst, size_t size) {
    if (!dst || size == 0) return 0;
    n = input_length(src, n);
    const auto *s = reinterpret_cast<const unsigned char *>(src);
    size_t out = 0;
    for (size_t i = 0; i < n && out + 1 < size;) {
        char32_t c;
        i += tvmplat::utf8_decode(s, i, n, c);
        int b = tvmplat::cp1251_from_codepoint(c);
        dst[out++] = b < 0 ? '?' : char(b);
    }
    dst[out] = '\0';
    return out;
}

}  // extern "C"
