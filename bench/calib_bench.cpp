// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of the measurement cycle's ticks against the in-process simulator in
// virtual time, with Update and a workstation callback that copies the
// record, and of adding a reading to a full statistics ring.
#include <benchmark/benchmark.h>
#include "support/bench_link.h"
#include <tvm/calib.h>
#include <tvm/serial232.h>
#include <tvm/stats.h>
#include <tvm/uail.h>
#include <tvmsim/tvmsim.h>

#include <unistd.h>

#include <ctime>
#include <cstdlib>
#include <cstring>

namespace {

TDev copy;

// CPU time of this thread, so that other load on the machine does not count.
double thread_cpu_us() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;
}
void copy_record() { std::memcpy(&copy, &Dev, sizeof Dev); }

// One measurement pass is about 29 ticks; the figure is per pass, and the
// counter "worst_tick_us" is the most expensive single tick seen (thread CPU time).
void BM_MeasurementPass(benchmark::State &state) {
    BenchLink s(nullptr, copy_record);
    if (Dev.Task != TASK_MEAS) {
        state.SkipWithError("not connected");
        return;
    }
    for (int t = 0; t < 2 * 29; ++t) plat_Advance(TVM_TICK_MS);  // warm: first calls, caches
    double worst = 0;
    for (auto _ : state) {
        for (int t = 0; t < 29; ++t) {
            double t0 = thread_cpu_us();
            plat_Advance(TVM_TICK_MS);
            double us = thread_cpu_us() - t0;
            if (us > worst) worst = us;
        }
    }
    state.counters["worst_tick_us"] = worst;
    state.counters["linked"] = Dev.LinkState == LINK_FOUND ? 1 : 0;
}
BENCHMARK(BM_MeasurementPass)->Unit(benchmark::kMicrosecond);

void BM_StatAddFullRing(benchmark::State &state) {
    plat_UseVirtualTime(1, 0);
    StatValue s;
    StatValue_Init(&s);
    s.Window_ms = 100000000;
    for (int i = 0; i < 400; ++i) {
        plat_Advance(1);
        StatValue_AddValue(&s, float(i % 7));
    }
    float v = 0;
    for (auto _ : state) {
        plat_Advance(1);
        StatValue_AddValue(&s, v += 0.5f);
    }
    plat_UseVirtualTime(0, 0);
}
BENCHMARK(BM_StatAddFullRing);

}  // namespace

BENCHMARK_MAIN();
