// SPDX-License-Identifier: GPL-3.0-or-later
// A HART error as the operator reads it: the channel it happened on, the
// library's text, and what the operator can do about it.
#ifndef TVM_PROCEDURE_HART_ERRORS_H
#define TVM_PROCEDURE_HART_ERRORS_H

#include <cstdint>
#include <string>

namespace procedure {

// "Канал N: <text>. <what to do>" (UTF-8): the channel (0..3; another
// value names none) unless the text names one already, and the advice for
// the library's error code (or for a device's busy answer, code 32).  An
// empty text takes the code's own.
std::string HartErrorMessage(int32_t code, const std::string &text, int channel);

}  // namespace procedure

#endif
