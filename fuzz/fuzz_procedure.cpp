// SPDX-License-Identifier: GPL-3.0-or-later
// tvmrun's procedure reader on any text: faults named or a procedure, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "procfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tvmrun::Procedure p;
    const std::vector<tvmrun::Fault> faults = tvmrun::ParseProcedure(
        std::string(reinterpret_cast<const char *>(data), size), p);
    // A procedure without faults holds no more points than a run takes.
    if (faults.empty() && p.points.size() > 50) __builtin_trap();
    return 0;
}
