// SPDX-License-Identifier: GPL-3.0-or-later
// tvmrun: a verification, calibration, relay check or HART verification
// from a procedure file, without the window.
#ifndef TVMRUN_RUNNER_H
#define TVMRUN_RUNNER_H

#include <procedure/apply.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tvmrun {

// Exit statuses by outcome.
enum Exit { kPass = 0, kFail = 1, kBadInput = 2, kNoCalibrator = 3, kInterrupted = 4 };

struct Procedure;

// The procedure into the record as a run needs it: the parameters as
// "Применить" writes them, then the kind, the points and the HART options.
// Returns procedure::Apply's result, the range check in *range.
int ApplyProcedure(TDev &dev, const Procedure &p, procedure::Range *range);

// The program: args without the program name; messages and events go to
// out and err.  Drives the link library linked into the process; returns
// the exit status.
int Run(const std::vector<std::string> &args, FILE *out, FILE *err);

}  // namespace tvmrun

#endif
