// SPDX-License-Identifier: GPL-3.0-or-later
// Speed of the in-process simulator in virtual time: the link library's
// measurement cycle (with regulation running) against the simulator on a
// virtual port, as simulated time per second of wall time; and the
// simulator alone answering a measurement request every 29 ticks.
#include <benchmark/benchmark.h>
#include "support/bench_link.h"
#include <tvm/serial232.h>
#include <tvm/tvm.h>
#include <tvm/uail.h>
#include <tvmsim/tvmsim.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

constexpr uint32_t kMinuteMs = 60000;

struct PortDir {
    char path[40] = "/tmp/tvmsim-bench-XXXXXX";
    PortDir() {
        mkdtemp(path);
        setenv("TVM_PORTS", path, 1);  // no real port takes part
    }
    ~PortDir() { rmdir(path); }
};

// Connects the library to the simulator and starts regulating to 1000 kPa.
struct Station : BenchLink {
    Station() {
        Dev.P_target = 1000;
        Dev.Mode = 1;
        SetTask(TASK_MEAS_GUI, nullptr);
    }
};

// One iteration is a simulated minute of the measurement cycle.  The
// counter x_realtime is simulated time over wall time; wall_s_per_hour is
// what a simulated hour costs.
void BM_MeasurementCycleMinute(benchmark::State &state) {
    Station st;
    if (!st.Connected()) {
        state.SkipWithError("the library did not connect to the simulator");
        return;
    }
    tvmsim_Status before;
    tvmsim_GetStatus(st.sim, &before);
    for (auto _ : state) plat_Advance(kMinuteMs);
    tvmsim_Status after;
    tvmsim_GetStatus(st.sim, &after);
    if (!st.Connected()) state.SkipWithError("the link was lost");
    double minutes = double(state.iterations());
    state.counters["x_realtime"] = benchmark::Counter(minutes * 60, benchmark::Counter::kIsRate);
    state.counters["wall_s_per_hour"] = benchmark::Counter(minutes / 60,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["requests_per_min"] = double(after.requests - before.requests) / minutes;
    state.counters["p_kPa"] = Dev.P_etl;
}
BENCHMARK(BM_MeasurementCycleMinute)->Unit(benchmark::kMillisecond)->UseRealTime();

// The simulator alone: command 1 every 29 ticks of 55 ms, read back through
// a virtual port; one iteration is one such request.
void BM_SimulatorMeasurementRequest(benchmark::State &state) {
    PortDir dir;
    plat_UseVirtualTime(1, 0);
    tvmsim_Sim *sim = tvmsim_Create(nullptr, nullptr, 0);
    tvmsim_AttachVirtual(sim, 9);
    plat_Line line{9600, 8, PLAT_NOPARITY, PLAT_ONESTOPBIT, 0};
    plat_Port port = plat_PortOpen(9, &line);
    std::string pc(Uail_make_RAW("1;8;1;"));  // no frames of its own from here on
    plat_PortWrite(port, pc.data(), uint32_t(pc.size()));
    plat_Advance(100);
    std::string rq(Uail_make_RAW("1;1;"));
    char buf[256];
    int bad = 0;
    for (auto _ : state) {
        plat_PortPurge(port);
        plat_PortWrite(port, rq.data(), uint32_t(rq.size()));
        plat_Advance(29 * 55);
        int n = plat_PortRead(port, buf, sizeof buf);
        if (n < 20 || buf[0] != '!') ++bad;
    }
    state.counters["x_realtime"] = benchmark::Counter(double(state.iterations()) * 29 * 0.055,
                                                      benchmark::Counter::kIsRate);
    state.counters["bad_replies"] = bad;
    plat_PortClose(port);
    tvmsim_Destroy(sim);
    plat_UseVirtualTime(0, 0);
}
BENCHMARK(BM_SimulatorMeasurementRequest)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
