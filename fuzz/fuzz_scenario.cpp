// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator's scenario files and console fault commands on any text: refused with a message or taken, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    tvmsim::Scenario scenario;
    std::string err;
    if (!tvmsim::ParseScenario(text, "fuzz", scenario, err) && err.empty()) __builtin_trap();
    // Each line once more as a command typed at the console.
    for (size_t at = 0; at < text.size();) {
        const size_t nl = std::min(text.find('\n', at), text.size());
        tvmsim::FaultAction f;
        tvmsim::ParseFaultCommand(text.substr(at, nl - at), f);
        at = nl + 1;
    }
    return 0;
}
