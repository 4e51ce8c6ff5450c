// SPDX-License-Identifier: GPL-3.0-or-later
// The C library's locale taken from the environment before any test runs,
// as a Qt host program has it (QApplication calls setlocale(LC_ALL, "")).
#include <clocale>

namespace {
[[maybe_unused]] const bool kHostLocale = std::setlocale(LC_ALL, "") != nullptr;
}  // namespace
