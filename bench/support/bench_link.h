// SPDX-License-Identifier: GPL-3.0-or-later
// Benchmark support: the link library connected to the in-process simulator
// on virtual COM7, in virtual time, on the shared test bench (testsupport/).
#ifndef TVM_BENCH_LINK_H
#define TVM_BENCH_LINK_H

#include <tvm/calib.h>
#include <tvm/serial232.h>
#include <tvm/uail.h>
#include <tvmsim/tvmsim.h>
#include <tvmtest/sim_bench.h>

struct BenchLink {
    tvmtest::SimBench bench;
    tvmsim_Sim *sim = nullptr;

    // scenario: an INI text, or null for the simulator's default.
    explicit BenchLink(const char *scenario = nullptr, TDevOnChange onChange = nullptr) {
        sim = bench.Simulator(7, scenario);
        Dev.OnChange = onChange;
        SetTask(TASK_CONNECT, nullptr);
        RunUntil([] { return Dev.Task == TASK_MEAS && Dev.Cmu_IsValid && Dev.Cmu_nActive > 0; }, 22000);
    }
    BenchLink(const BenchLink &) = delete;
    BenchLink &operator=(const BenchLink &) = delete;

    bool Connected() const { return sim && Dev.LinkState == LINK_FOUND && Dev.Cmu_IsValid; }

    // Advances tick by tick until done() holds; the simulated milliseconds
    // it took (max_ms when it never held).
    template <typename Pred>
    static uint32_t RunUntil(Pred done, uint32_t max_ms) {
        uint32_t t = 0;
        while (!done() && t < max_ms) {
            plat_Advance(TVM_TICK_MS);
            t += TVM_TICK_MS;
        }
        return t;
    }
};

#endif
