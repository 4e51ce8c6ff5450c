// SPDX-License-Identifier: GPL-3.0-or-later
// Compile-time Windows-1251 texts from UTF-8 source.
//
//   const char *t = "Канал 1"_cp1251;   // Windows-1251 bytes, zero-terminated
//
// The conversion runs at compile time; a character without a Windows-1251
// form is a compile error, so no constant text can silently turn into '?'.
#ifndef TVMPLAT_CP1251_HPP
#define TVMPLAT_CP1251_HPP

#include <cstddef>
#include <cstdint>

namespace tvmplat {

// Unicode code points of the Windows-1251 bytes 0x80..0xBF (0 = unassigned).
inline constexpr char32_t kCp1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0000, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

// Windows-1251 byte of a code point, or -1 when it has none.
constexpr int cp1251_from_codepoint(char32_t c) {
    if (c < 0x80) return static_cast<int>(c);
    if (c >= 0x0410 && c <= 0x044F) return static_cast<int>(c - 0x0410 + 0xC0);
    for (int i = 0; i < 64; ++i)
        if (kCp1251High[i] == c && c != 0) return 0x80 + i;
    return -1;
}

// Marks a malformed UTF-8 sequence (no code point has this value).
inline constexpr char32_t kUtf8Malformed = 0xFFFFFFFF;

// Decodes the UTF-8 character at s[i..n).  Returns its length in bytes (at
// least 1) and its code point in c, or kUtf8Malformed with length 1 for a
// malformed sequence: a stray or invalid byte, a truncated sequence, an
// overlong form, a surrogate or a value beyond U+10FFFF.  Overlong forms
// must not decode: C0 80 would otherwise become a zero byte inside a text.
constexpr std::size_t utf8_decode(const unsigned char *s, std::size_t i, std::size_t n, char32_t &c) {
    const unsigned char b = s[i];
    int extra;
    char32_t min;
    if (b < 0x80) {
        c = b;
        return 1;
    }
    if ((b & 0xE0) == 0xC0) {
        c = b & 0x1F;
        extra = 1;
        min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        c = b & 0x0F;
        extra = 2;
        min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        c = b & 0x07;
        extra = 3;
        min = 0x10000;
    } else {
        c = kUtf8Malformed;
        return 1;
    }
    if (n - i <= std::size_t(extra)) {
        c = kUtf8Malformed;
        return 1;
    }
    for (int k = 1; k <= extra; ++k) {
        const unsigned char cb = s[i + std::size_t(k)];
        if ((cb & 0xC0) != 0x80) {
            c = kUtf8Malformed;
            return 1;
        }
        c = (c << 6) | (cb & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        c = kUtf8Malformed;
        return 1;
    }
    return std::size_t(extra) + 1;
}

template <std::size_t N>
struct Cp1251Literal {
    char bytes[N]{};  // converted text, zero-terminated
    std::size_t length = 0;

    consteval Cp1251Literal(const char (&u8)[N]) {
        unsigned char in[N]{};
        for (std::size_t k = 0; k < N; ++k) in[k] = static_cast<unsigned char>(u8[k]);
        std::size_t i = 0;
        while (i + 1 < N) {
            char32_t c;
            i += utf8_decode(in, i, N - 1, c);
            if (c == kUtf8Malformed) throw "malformed UTF-8 in a constant text";
            int out = cp1251_from_codepoint(c);
            if (out < 0) throw "character without a Windows-1251 form";
            bytes[length++] = static_cast<char>(static_cast<unsigned char>(out));
        }
        bytes[length] = '\0';
    }
};

template <Cp1251Literal L>
struct Cp1251Storage {
    static constexpr Cp1251Literal<sizeof(L.bytes)> value = L;
};

}  // namespace tvmplat

// "текст"_cp1251 -> const char* to static Windows-1251 bytes.
template <tvmplat::Cp1251Literal L>
constexpr const char *operator""_cp1251() {
    return tvmplat::Cp1251Storage<L>::value.bytes;
}

#endif  // TVMPLAT_CP1251_HPP
