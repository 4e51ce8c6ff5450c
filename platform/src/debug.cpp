// SPDX-License-Identifier: GPL-3.0-or-later
// Debug output: the sink that tests or a viewer set sees every line; the
// trace goes further only when asked for (TVM_TRACE): to standard error
// with "1", to the system log (the journal on a desktop) with "journal".
// Nothing else: the sequencer writes a line per step, and a syslog call for
// each of them cost the simulator 60 times its whole cycle where no
// /dev/log exists (glibc opens and connects a socket for every line).
#include "tvmplat/platform.h"

#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

plat_DebugSink sink = nullptr;
void *sink_ctx = nullptr;
bool opened = false;

enum class Trace { Off, Stderr, Journal };

// Read for every line, not once: a launcher or a test may switch the trace on
// while the program runs, and getenv is cheap beside formatting the line.
Trace trace_target() {
    const char *e = getenv("TVM_TRACE");
    if (!e) return Trace::Off;
    if (std::strcmp(e, "1") == 0) return Trace::Stderr;
    if (std::strcmp(e, "journal") == 0) return Trace::Journal;
    return Trace::Off;
}

void to_journal(const char *utf8) {
    if (!opened) {
        openlog("tvm", LOG_NDELAY, LOG_USER);
        opened = true;
    }
    syslog(LOG_DEBUG, "%s", utf8);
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
    const Trace target = trace_target();
    if (target == Trace::Off) return;
    char utf8[4096];
    plat_Cp1251ToUtf8(text, size_t(-1), utf8, sizeof utf8);
    if (target == Trace::Journal) to_journal(utf8);
    else fprintf(stderr, "%s\n", utf8);
}

}  // extern "C"
