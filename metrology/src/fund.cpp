// SPDX-License-Identifier: GPL-3.0-or-later
// The types table's lines, the mark cipher, verifiers' names, valid-until dates.
#include "metrology/fund.h"

#include <cstdio>
#include <cstdlib>

#include "metrology/labsettings.h"

namespace metrology {

namespace {

// Also strips "\r", which lines of a file with Windows line ends carry at their end.
std::string Trim(const std::string &s) {
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// The UTF-8 characters of a text; false when it is not UTF-8.
bool CodePoints(const std::string &s, std::vector<char32_t> &out) {
    // On false, out may hold the characters decoded before the bad byte, so callers must not use
    // it then.
    out.clear();
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The leading bits of the first byte give the length of the sequence; 0 marks a byte that
        // cannot start one, such as a stray continuation byte. The next test also catches a
        // sequence cut off by the end of the text.
        const int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        // Keeps the payload bits of the first byte. For "А", bytes D0 90, this gives 0x10; the
        // loop shifts it by six and adds 0x10, which makes U+0410.
        char32_t cp = n == 1 ? c : c & (0xFF >> (n + 1));
        for (int k = 1; k < n; ++k) {
            const unsigned char t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        out.push_back(cp);
        i += size_t(n);
    }
    return true;
}

// Ё and ё lie outside the contiguous А..Я and а..я ranges of Unicode. The cipher must refuse Ё,
// while names may contain it, hence the separate AnyCapital.
bool CapitalCyrillic(char32_t c) { return c >= U'А' && c <= U'Я'; }
bool SmallCyrillic(char32_t c) { return (c >= U'а' && c <= U'я') || c == U'ё'; }
bool AnyCapital(char32_t c) { return CapitalCyrillic(c) || c == U'Ё'; }

// Leaves days untouched when it returns false, so callers must pass a month from 1 to 12 or test
// the result.
bool DaysIn(int y, int m, int &days) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12) return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    days = kDays[m - 1] + (m == 2 && leap);
    return true;
}

}  // namespace

bool ParseTypeLine(const std::string &model, const std::string &value, InstrumentType &out, std::string &why) {
    // out is cleared first and filled step by step, so after a failure it may hold some of the
    // fields. Use it only on true.
    out = InstrumentType{};
    out.model = Trim(model);
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t semi; (semi = value.find(';', start)) != std::string::npos; start = semi + 1)
        parts.push_back(Trim(value.substr(start, semi - start)));
    // The text after the last semicolon is a part too, so a trailing ";" makes a fourth, empty
    // part and the line is refused. The modification may be empty, but its semicolons must be
    // there.
    parts.push_back(Trim(value.substr(start)));
    if (out.model.empty() || parts.size() != 3) {
        why = "строка типа: «модель = номер в госреестре; модификация; интервал в месяцах»";
        return false;
    }
    out.mitype_number = parts[0];
    out.modification = parts[1];
    if (out.mitype_number.empty()) {
        why = "тип «" + out.model + "»: не указан номер в госреестре";
        return false;
    }
    char *end = nullptr;
    const long months = std::strtol(parts[2].c_str(), &end, 10);
    // *end catches leftovers such as "12.5" or "12 months". The upper bound also refuses the
    // clamped value strtol returns on overflow and keeps the cast to int exact.
    if (parts[2].empty() || *end != '\0' || months <= 0 || months > 1200) {
        why = "тип «" + out.model + "»: межповерочный интервал — целое число месяцев больше нуля";
        return false;
    }
    out.interval_months = int(months);
    return true;
}

// ParseTypeLine reads this back to the same fields as long as neither text contains a semicolon or
// has blanks at its ends.
std::string TypeLineValue(const InstrumentType &t) {
    return t.mitype_number + "; " + t.modification + "; " + std::to_string(t.interval_months);
}

// Only the searched name is trimmed; the table's models are expected trimmed, as ParseTypeLine
// leaves them. The first match wins, and the pointer is valid only while the vector is not
// changed.
const InstrumentType *FindType(const std::vector<InstrumentType> &types, const std::string &model) {
    const std::string key = Trim(model);
    for (const InstrumentType &t : types)
        if (t.model == key) return &t;
    return nullptr;
}

bool IsSignCipher(const std::string &text) {
    std::vector<char32_t> cps;
    // The limit counts characters, not bytes: three Cyrillic letters take six bytes in UTF-8.
    if (!CodePoints(text, cps) || cps.empty() || cps.size() > 3) return false;
    for (char32_t c : cps)
        if (!CapitalCyrillic(c)) return false;
    return true;
}

bool IsVerifierName(const std::string &text) {
    std::vector<char32_t> c;
    if (!CodePoints(text, c)) return false;
    // the surname: a capital, small letters, perhaps "-" and another such part
    size_t i = 0;
    for (int part = 0; part < 2; ++part) {
        if (i >= c.size() || !AnyCapital(c[i])) return false;
        ++i;
        const size_t small = i;
        while (i < c.size() && SmallCyrillic(c[i])) ++i;
        if (i == small) return false;
        // A hyphen is accepted only after the first part and then demands a second one. After a
        // second hyphen the loop stops there, and the test for the space below refuses the name.
        if (i < c.size() && c[i] == U'-' && part == 0) ++i;
        else break;
    }
    // " И.О."
    return c.size() == i + 5 && c[i] == U' ' && AnyCapital(c[i + 1]) && c[i + 2] == U'.' && AnyCapital(c[i + 3]) &&
           c[i + 4] == U'.';
}

std::string ValidUntil(const std::string &date, int months) {
    int y = 0, m = 0, d = 0;
    if (months <= 0 || !ParseDate(date, y, m, d)) return {};
    // Months are counted from zero so that the division carries whole years: November 2023 plus 14
    // gives 10 + 14 = 24, which is two years and month 0, January 2025.
    const int total = (m - 1) + months;
    y += total / 12;
    m = total % 12 + 1;
    int days = 0;
    DaysIn(y, m, days);
    // Set one past the month's end because a day is taken off below: 2024-01-31 plus one month
    // becomes day 30 of February, then 2024-02-29.
    if (d > days) d = days + 1;  // the day does not exist: valid through the month's end
    // the day before
    if (--d == 0) {
        // Stepping back from the first of a month may cross the year: 2023-01-01 with 12 months
        // reaches 2024-01-01 and ends as 2023-12-31. DaysIn then writes that month's length
        // straight into d.
        if (--m == 0) m = 12, --y;
        DaysIn(y, m, d);
    }
    char out[16];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d", y, m, d);
    return out;
}

}  // namespace metrology
