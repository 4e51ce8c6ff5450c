// SPDX-License-Identifier: GPL-3.0-or-later
// Starting helper programs by argument vector (never through a shell).
#ifndef XLREPORT_SPAWN_H
#define XLREPORT_SPAWN_H

#include <string>
#include <vector>

namespace xlr {

// Full path of a program found on PATH; empty when there is none.
std::string find_program(const char *name);
// Starts the program detached (its own session, not a child of ours).
int spawn_detached(const char *name, const std::vector<std::string> &args);
// Runs the program with its output discarded and waits at most timeout_ms;
// returns its exit status, or -1 when it could not run or was stopped.
int run_and_wait(const char *name, const std::vector<std::string> &args, int timeout_ms);

}  // namespace xlr

#endif
