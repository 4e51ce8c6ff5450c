// SPDX-License-Identifier: GPL-3.0-or-later
// Limits typed by the operator read with a point and checked against their bounds.
#include "metrology/limits.h"

#include <charconv>
#include <cmath>

namespace metrology {

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

bool ParseNumber(std::string_view text, double &out) {
    std::string_view s = Trim(text);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    double v = 0;
    // from_chars never looks at the locale: "," is never a separator.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return false;
    out = v;
    return true;
}

bool ParseLimit(std::string_view text, std::string_view field, double max, double &out, std::string &err) {
    const std::string name(field);
    double v = 0;
    if (!ParseNumber(text, v)) {
        err = name + ": не число";
        return false;
    }
    if (v <= 0) {
        err = name + (v == 0 ? ": не может быть нулём" : ": не может быть отрицательным");
        return false;
    }
    if (v > max) {
        err = name + ": больше допустимого (" + NumberText(max) + ")";
        return false;
    }
    // A limit is kept as a float and written with six decimals: one
    // smaller would come back as zero, "the tolerance" or nothing.
    if (v < kSmallestLimit) {
        err = name + ": меньше наименьшего (" + NumberText(kSmallestLimit) + ")";
        return false;
    }
    out = v;
    return true;
}

std::string NumberText(double v, int decimals) {
    char buf[64];
    // to_chars never looks at the locale: always ".".
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    std::string s(buf, res.ec == std::errc() ? res.ptr : buf);
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    if (s == "-0") s = "0";
    return s;
}

}  // namespace metrology
