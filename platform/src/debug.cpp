// SPDX-License-Identifier: GPL-3.0-or-later
// Debug output: the trace goes to syslog, optionally standard error, and a
// sink that tests or a viewer set.
#include "tvmplat/platform.h"

#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

plat_DebugSink sink = nullptr;
void *sink_ctx = nullptr;
bool opened = false;

// Read for every line, not once: a launcher or a test may switch the trace on
// while the program runs, and getenv costs far less than the syslog call.
bool trace_to_stderr() {
    const char *e = getenv("TVM_TRACE");
    return e && std::strcmp(e, "1") == 0;
}

}  // namespace

extern "C" {

void plat_SetDebugSink(plat_DebugSink s, void *ctx) {
    sink = s;
    sink_ctx = ctx;
}

void plat_OutputDebugString(const char *text) {
    if (!text) text = "";
    // The sink is the program's code; a failure in it cannot be traced here.
    if (sink) try {
            sink(text, sink_ctx);
        } catch (...) {
        }
    char utf8[4096];
    plat_Cp1251ToUtf8(text, size_t(-1), utf8, sizeof utf8);
    if (!opened) {
        openlog("tvm", LOG_NDELAY, LOG_USER);
        opened = true;
    }
    syslog(LOG_DEBUG, "%s", utf8);
    if (trace_to_stderr()) fprintf(stderr, "%s\n", utf8);
}

}  // extern "C"
