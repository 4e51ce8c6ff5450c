// SPDX-License-Identifier: GPL-3.0-or-later
// What the codec needs from the rest of the link library, reduced to what a
// fuzz process can check: the port hands out the fuzz input, writes are
// measured, trace lines are formatted and dropped.
#ifndef TVM_FUZZ_ENV_H
#define TVM_FUZZ_ENV_H

#include <stddef.h>
#include <stdint.h>

// Bytes the calibrator port "receives" for the next ReadPortAsync.
void FuzzPortInput(const uint8_t *data, size_t size);

// Number of Update calls so far.
extern unsigned FuzzUpdates;

// Stops the process with a message when an invariant does not hold.
#define FUZZ_CHECK(cond) ((cond) ? (void)0 : FuzzFail(#cond, __FILE__, __LINE__))
[[noreturn]] void FuzzFail(const char *what, const char *file, int line);

#endif
