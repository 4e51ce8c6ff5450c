// SPDX-License-Identifier: GPL-3.0-or-later
// A full HART search of four channels and a loop current check of the
// transmitters found, against the in-process simulator in virtual time:
// the simulated duration (set by the line and the steps' tick counts) and
// the CPU time it costs.
#include <benchmark/benchmark.h>
#include "support/bench_link.h"
#include <tvm/calib.h>
#include <tvm/hart.h>
#include <tvm/serial232.h>
#include <tvm/uail.h>
#include <tvmsim/tvmsim.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace {

// Three transmitters (one of the older model) and a plain loop, which
// costs all 64 probes.
const char kFourChannels[] = R"(
[channel1]
type = hart
[channel2]
type = hart
[channel3]
type = plain
[channel4]
type = hart
revision = 5
device_type = 0x997F
trim_45_46 = no
)";

// The four channels connected; a whole CMU read gives their states.
struct Session : BenchLink {
    Session() : BenchLink(kFourChannels) { plat_Advance(3000); }
};

bool back_in_cycle() { return Dev.Task == TASK_MEAS && Dev.RetCode == RET_CYCLE; }

void BM_SearchAndCurrentCheck(benchmark::State &state) {
    double search_s = 0, check_s = 0;
    int found = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto session = std::make_unique<Session>();
        state.ResumeTiming();
        SetTask(TASK_HART_SEARCH, nullptr);
        search_s = BenchLink::RunUntil(back_in_cycle, 600000) / 1000.0;
        found = 0;
        for (int c = 0; c < 4; ++c) {
            found += Dev.Hart[c].IsOn ? 1 : 0;
            Dev.HartCh[c].IsChecked = Dev.Hart[c].IsOn;  // as the workstation marks them
        }
        SetTask(TASK_HART_CHECK_I, nullptr);
        check_s = BenchLink::RunUntil(back_in_cycle, 600000) / 1000.0;
        state.PauseTiming();
        session.reset();
        state.ResumeTiming();
    }
    state.counters["simulated_search_s"] = search_s;
    state.counters["simulated_check_s"] = check_s;
    state.counters["devices"] = found;
}
BENCHMARK(BM_SearchAndCurrentCheck)->Unit(benchmark::kMillisecond)->Iterations(5);

// A bench of plain loops only: every probe of the search goes unanswered.
// The figure is the simulated time a silent probe costs (goal: the request
// and HART's longest turnaround, at most 450 ms).
const char kPlainLoops[] = R"(
[channel1]
type = plain
[channel2]
type = plain
[channel3]
type = plain
[channel4]
type = plain
)";

// When the first channel's probes of addresses 1 and 63 went out: the
// probes between them are silent ones only (no channel selection).
uint64_t probe_1_us = 0, probe_63_us = 0;
void note_probes() {
    if (Dev.HartCh_Cur != 0) return;
    if (Dev.HartPollAdr == 1 && !probe_1_us) probe_1_us = plat_NowUs();
    if (Dev.HartPollAdr == 63 && !probe_63_us) probe_63_us = plat_NowUs();
}

struct PlainBench : BenchLink {
    PlainBench() : BenchLink(kPlainLoops, note_probes) { plat_Advance(3000); }
};

void BM_SilentLoopProbe(benchmark::State &state) {
    double search_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto session = std::make_unique<PlainBench>();
        state.ResumeTiming();
        probe_1_us = probe_63_us = 0;
        SetTask(TASK_HART_SEARCH, nullptr);
        search_ms = BenchLink::RunUntil(back_in_cycle, 600000);
        state.PauseTiming();
        session.reset();
        state.ResumeTiming();
    }
    state.counters["simulated_search_s"] = search_ms / 1000;
    state.counters["simulated_probe_ms"] = double(probe_63_us - probe_1_us) / 1000 / 62;
    state.counters["goal_ms"] = 450;
}
BENCHMARK(BM_SilentLoopProbe)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
