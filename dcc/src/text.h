// SPDX-License-Identifier: GPL-3.0-or-later
// Texts and numbers as the certificate may hold them.
#ifndef TVM_DCC_TEXT_H
#define TVM_DCC_TEXT_H

#include <optional>
#include <string>

namespace dcc {

// UTF-8 fit for XML: malformed sequences become U+FFFD, control characters
// (C0 but tab and line breaks, DEL, C1) and non-characters are removed, tab
// and line breaks become spaces, runs of spaces one, ends trimmed.
std::string Clean(const std::string &s);
// Clean(s), or the placeholder when nothing is left.
std::string CleanOr(const std::string &s, const char *placeholder);
// The shortest text that reads back as the same single-precision value;
// nullopt for no value (NaN, infinity, the record's no-value marker).
std::optional<std::string> Number(float v);
// v to two significant digits, as an expanded uncertainty is stated
// ("0.012", "1.5", "120"); nullopt for no value or one not above zero.
std::optional<std::string> TwoDigits(double v);
// bytes in base64 (RFC 4648), in one line.
std::string Base64(const std::string &bytes);
// A number typed by the operator ("21.5", "21,5") as a decimal; nullopt
// when the text is not one number.
std::optional<std::string> ParseNumber(const std::string &s);

}  // namespace dcc

#endif
