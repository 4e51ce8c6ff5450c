// SPDX-License-Identifier: GPL-3.0-or-later
// Windows-1251 <-> UTF-8 conversion, at run time and at compile time.
#include <gtest/gtest.h>
#include <iconv.h>
#include <tvmplat/cp1251.hpp>
#include <tvmplat/platform.h>

#include <string>

namespace {

// Checks the two run-time converters and the _cp1251 literal against each other, against fixed
// bytes and against iconv. The helpers to_utf8 and to_cp1251 take the output size as a parameter,
// so the same path serves whole conversions and truncated ones. They fill the buffer with 0xEE
// first, so the zero found at the returned length must have been written by the converter.
std::string to_utf8(const std::string &cp, size_t size = 4096) {
    std::string out(size, '\xEE');
    size_t n = plat_Cp1251ToUtf8(cp.data(), cp.size(), out.data(), size);
    EXPECT_EQ(out[n], '\0');
    return out.substr(0, n);
}

std::string to_cp1251(const std::string &u8, size_t size = 4096) {
    std::string out(size, '\xEE');
    size_t n = plat_Utf8ToCp1251(u8.data(), u8.size(), out.data(), size);
    EXPECT_EQ(out[n], '\0');
    return out.substr(0, n);
}

// The C library's converter is an independent table to check ours against;
// "" when it has no character for the byte.
std::string reference_utf8(unsigned char b) {
    iconv_t cd = iconv_open("UTF-8", "CP1251");
    // This text equals no conversion result, so a missing converter fails the comparison instead
    // of passing unnoticed.
    if (cd == iconv_t(-1)) return "?unavailable";
    char in = char(b), out[8] = {};
    char *ip = &in, *op = out;
    size_t il = 1, ol = sizeof out;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    // iconv moves op past what it wrote, so op - out is the length of the character in UTF-8
    // bytes.
    return r == size_t(-1) ? "" : std::string(out, size_t(op - out));
}

TEST(Cp1251, EveryAssignedByteMatchesTheTableAndRoundTrips) {
    for (int b = 1; b < 256; ++b) {
        SCOPED_TRACE(b);
        std::string cp(1, char(b));
        std::string u8 = to_utf8(cp);
        if (b == 0x98) {  // unassigned: shown as U+FFFD, which has no way back
            EXPECT_EQ(u8, "\xEF\xBF\xBD");
            EXPECT_EQ(to_cp1251(u8), "?");
            continue;
        }
        EXPECT_EQ(u8, reference_utf8(static_cast<unsigned char>(b)));
        EXPECT_EQ(to_cp1251(u8), cp);
    }
}

TEST(Cp1251, CompileTimeLiteralEqualsRunTimeConversion) {
    const char *lit = "Канал 1"_cp1251;
    EXPECT_STREQ(lit, "\xCA\xE0\xED\xE0\xEB 1");
    // The line above pins the literal to fixed bytes; this one shows that the run-time conversion
    // gives the same ones.
    EXPECT_EQ(lit, to_cp1251("Канал 1"));
    // Characters from the irregular upper half and from both case ranges.
    const char *mixed = "№ Ёё Її ЂЏ € «»"_cp1251;
    EXPECT_EQ(std::string(mixed), to_cp1251("№ Ёё Її ЂЏ € «»"));
    EXPECT_STREQ(mixed, "\xB9 \xA8\xB8 \xAF\xBF \x80\x8F \x88 \xAB\xBB");
    EXPECT_STREQ(""_cp1251, "");
}

TEST(Cp1251, OutputIsTerminatedAndNeverCutInsideACharacter) {
    // Three widths: 1 ('A'), 2 ('Ж') and 3 ('№' -> U+2116) UTF-8 bytes.
    const std::string cp =
        "A\xC6\xB9"
        "A\xC6\xB9";
    const std::string full = to_utf8(cp);
    ASSERT_EQ(full, "AЖ№AЖ№");
    // Offsets in full where a character starts or ends: widths 1, 2 and 3, twice over, give 1, 3,
    // 6 and then 7, 9, 12.
    const size_t boundaries[] = {0, 1, 3, 6, 7, 9, 12};
    for (size_t size = 1; size <= full.size() + 1; ++size) {
        SCOPED_TRACE(size);
        // The longest run of whole characters that leaves room for the zero.
        size_t fits = 0;
        // Strictly less, because the zero takes a byte too. With size 6 the result is the 3 bytes
        // of "AЖ": '№' would end at 6 and leave no room for the zero.
        for (size_t b : boundaries)
            if (b < size) fits = b;
        EXPECT_EQ(to_utf8(cp, size), full.substr(0, fits));
        // In this direction a character is one output byte, so size - 1 of them fit; from size 7
        // on, substr stops at the six that exist.
        EXPECT_EQ(to_cp1251(full, size), cp.substr(0, size - 1));
    }
    char untouched = 'x';
    // An output size of 0 leaves no room even for the terminator, so nothing is written.
    EXPECT_EQ(plat_Cp1251ToUtf8("abc", size_t(-1), &untouched, 0), 0u);
    EXPECT_EQ(plat_Utf8ToCp1251("abc", size_t(-1), &untouched, 0), 0u);
    EXPECT_EQ(untouched, 'x');
    EXPECT_EQ(plat_Utf8ToCp1251("abc", size_t(-1), nullptr, 8), 0u);
    char buf[4] = "zz";
    // Null input with a usable buffer still gives a terminated, empty text.
    EXPECT_EQ(plat_Cp1251ToUtf8(nullptr, 5, buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "");
}

TEST(Cp1251, MalformedOrUnmappableUtf8BecomesQuestionMarks) {
    struct Case {
        const char *what, *in, *out;
    } cases[] = {
        {"stray continuation byte", "a\x80z", "a?z"},
        {"lead byte without continuation",
         "\xD0"
         "A",
         "?A"},
        {"truncated at the end", "A\xE2\x84", "A??"},
        {"overlong zero", "\xC0\x80", "??"},
        {"overlong Cyrillic A", "\xE0\x90\x90", "???"},
        {"surrogate", "\xED\xA0\x80", "???"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "????"},
        {"invalid lead byte", "\xF8\xFF", "??"},
        {"CJK has no Windows-1251 form", "\xE4\xB8\xAD", "?"},
        {"4-byte character has none", "\xF0\x9F\x98\x80!", "?!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(to_cp1251(c.in), c.out);
    }
}

}  // namespace
