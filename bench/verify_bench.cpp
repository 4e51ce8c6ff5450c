// SPDX-License-Identifier: GPL-3.0-or-later
// The verification engine in virtual time against the in-process simulator:
// a five-point verification of four transmitters with 10 s holds, and a
// relay check of a two-contact switch.  Each iteration is one whole run
// from the start task to its end milestone; the counters give the simulated
// duration of a run and how many times faster than real time it goes.
#include <benchmark/benchmark.h>
#include "support/bench_link.h"
#include <tvm/calib.h>
#include <tvm/serial232.h>
#include <tvm/uail.h>
#include <tvm/verify.h>
#include <tvmsim/tvmsim.h>

#include <unistd.h>

#include <cstdlib>

namespace {

const char kFourTransmitters[] = R"(
[calibrator]
[channel1]
type = plain
lrv = 0
urv = 400
[channel2]
type = plain
lrv = 0
urv = 400
trim_zero = 0.02
[channel3]
type = hart
lrv = 0
urv = 400
[channel4]
type = hart
device_id = 0x000404
lrv = 0
urv = 400
sensor_offset = 0.5
)";

const char kTwoContactSwitch[] = R"(
[calibrator]
[channel1]
type = switch
contact1 = 100
hysteresis1 = 5
contact2 = 300
hysteresis2 = 8
)";

// The library connected to a simulator playing `scenario`, in virtual time.
struct Station : BenchLink {
    explicit Station(const char *scenario) : BenchLink(scenario) {}
    bool connected() const { return Connected(); }
};

// Milestone watch: RetCode reaches `code` at some Update of the run.
int32_t g_wanted = 0;
bool g_reached = false;
void watch() { g_reached |= Dev.RetCode == g_wanted; }

// Runs task 17 once on a connected station; the simulated seconds it took,
// or a negative value when it did not end within max_s.
double timed_run(int32_t end_code, double max_s) {
    g_wanted = end_code;
    g_reached = false;
    Dev.OnChange = watch;
    uint64_t t0 = plat_NowUs();
    SetTask(TASK_CHECK, nullptr);
    BenchLink::RunUntil([] { return g_reached; }, uint32_t(max_s * 1000));
    const bool ok = g_reached;
    Dev.OnChange = nullptr;
    return ok ? double(plat_NowUs() - t0) / 1e6 : -1.0;
}

void report(benchmark::State &state, double sim_s_total) {
    double runs = double(state.iterations());
    state.counters["sim_s_per_run"] = sim_s_total / runs;
    state.counters["x_realtime"] = benchmark::Counter(sim_s_total, benchmark::Counter::kIsRate);
}

void BM_FivePointVerificationFourChannels(benchmark::State &state) {
    double sim_s = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Station st(kFourTransmitters);
        if (!st.connected()) {
            state.SkipWithError("the library did not connect to the simulator");
            return;
        }
        for (int c = 0; c < 4; ++c) {
            TSensor &s = Dev.Sens[c];
            s.IsOn = s.IsUsed = 1;
            s.P_lo = s.P_lo_kPa = 0;
            s.P_hi = s.P_hi_kPa = 400;
            s.I_lo = 4;
            s.I_hi = 20;
            s.Factor = 1;
        }
        Dev.Pov_Pmin = 0;
        Dev.Pov_Span = 400;
        const float prc[] = {0, 25, 50, 75, 100};
        for (int i = 0; i < 5; ++i) Dev.Points[i] = TPoint{prc[i], 10};
        Dev.nPoints = 5;
        Dev.iPoint = 0;
        state.ResumeTiming();
        double s = timed_run(RET_CHECK, 3600);
        if (s < 0) {
            state.SkipWithError("the verification did not finish");
            return;
        }
        sim_s += s;
    }
    report(state, sim_s);
}
BENCHMARK(BM_FivePointVerificationFourChannels)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RelayCheckTwoContacts(benchmark::State &state) {
    double sim_s = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Station st(kTwoContactSwitch);
        if (!st.connected()) {
            state.SkipWithError("the library did not connect to the simulator");
            return;
        }
        Dev.PovMode = 1;
        Dev.Pov_Pmin = 0;
        Dev.Pov_Span = 400;
        Dev.RelayPar = TRelayPar{1, 1, {0, 0}, 100, 300, 5, 8, 1, 0};
        state.ResumeTiming();
        double s = timed_run(RET_RELAY, 3600);
        if (s < 0 || Dev.Relay[0].P2_off < TVM_NOVALUE_LIMIT) {
            state.SkipWithError("the relay check did not finish with both contacts");
            return;
        }
        sim_s += s;
    }
    report(state, sim_s);
}
BENCHMARK(BM_RelayCheckTwoContacts)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
