// SPDX-License-Identifier: GPL-3.0-or-later
// Tolerances, guard bands and limits typed by the operator: a number with
// "." whatever the locale, above zero and not above the span (or whatever
// bound the field has).  A refusal names the field.
#ifndef METROLOGY_LIMITS_H
#define METROLOGY_LIMITS_H

#include <string>
#include <string_view>

namespace metrology {

// The smallest limit taken: the six decimals limits are written with.
inline constexpr double kSmallestLimit = 0.000001;

// Reads text into out; false with err = "<field>: <why>" (UTF-8) when it is
// not a number, zero, negative, above max or below kSmallestLimit.
bool ParseLimit(std::string_view text, std::string_view field, double max, double &out, std::string &err);

// A plain decimal number ("." separator, optional sign and exponent), the
// whole text but surrounding blanks; false otherwise.
bool ParseNumber(std::string_view text, double &out);

// A number as text with "." and at most `decimals` decimals, trailing zeros
// dropped ("4", "0.25").
std::string NumberText(double v, int decimals = 6);

}  // namespace metrology

#endif
