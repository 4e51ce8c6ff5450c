// SPDX-License-Identifier: GPL-3.0-or-later
// Verification runs under injected faults, in virtual time, against the
// in-process simulator: whatever the link goes through, the calibrator is
// never given a set point that is not one of the run's points (or the one
// it held before), and the run still completes once the faults stop.
#include <cmath>
#include <random>
#include <set>
#include <string>

#include "support/verify_link.h"

namespace {

// Faults the soak draws from: lost, damaged, late and slow replies of the
// calibrator and of its CMU, for any command or for the ones the cycle,
// the search and the settings read use.
std::string random_fault(std::mt19937 &rng) {
    static const char *const kinds[] = {"drop", "drop", "corrupt", "delay ms=700", "trickle ms=40"};
    static const char *const addresses[] = {"1", "3", "any"};
    static const char *const commands[] = {"",           " command=0", " command=1",  " command=2",
                                           " command=3", " command=9", " command=11", " command=16"};
    auto pick = [&rng](const auto &table) {
        return table[std::uniform_int_distribution<size_t>(0, std::size(table) - 1)(rng)];
    };
    int count = std::uniform_int_distribution<int>(1, 8)(rng);
    return std::string(pick(kinds)) + " count=" + std::to_string(count) + " address=" + pick(addresses) +
           pick(commands);
}

struct Soak : VerifyLink {
    tvmsim_Sim *sim = nullptr;
    std::set<float> allowed;  // the run's points and the set point held before
    std::set<float> seen;     // every set point the calibrator held

    void sample() { seen.insert(status(sim).set_point_kPa); }

    void start_run() {
        points({0, 50, 100}, 3);
        SetTask(TASK_CHECK, nullptr);
    }
    // The operator starts the run again a few seconds after the link is
    // back and the library is in its cycle (a finished run or one the
    // search abandoned).
    int idle_ticks = 0;
    void restart_when_idle() {
        bool idle = Dev.LinkState == LINK_FOUND && Dev.Task == TASK_MEAS && Dev.RetCode == RET_CYCLE;
        idle_ticks = idle ? idle_ticks + 1 : 0;
        if (idle_ticks * TVM_TICK_MS >= 4000) start_run();
    }
};

TEST_F(Soak, NoSetPointOutsideTheRunsPointsUnderRepeatedFaults) {
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        sim = sim_on(7);
        connect_and_measure();
        Dev.Pov_Pmin = 0;
        Dev.Pov_Span = 400;
        allowed = {status(sim).set_point_kPa, 0.0f, 200.0f, 400.0f};
        seen.clear();
        start_run();

        uint32_t next_fault_ms = 2000;
        for (uint32_t t = 0; t < 6 * 60 * 1000; t += TVM_TICK_MS) {
            if (t >= next_fault_ms) {
                std::string f = random_fault(rng);
                char err[128] = "";
                ASSERT_EQ(tvmsim_Fault(sim, f.c_str(), err, sizeof err), 0) << f << ": " << err;
                next_fault_ms = t + std::uniform_int_distribution<uint32_t>(1500, 8000)(rng);
            }
            plat_Advance(TVM_TICK_MS);
            sample();
            restart_when_idle();
        }
        for (float p : seen) EXPECT_TRUE(allowed.count(p)) << "the calibrator was given " << p << " kPa";

        // Without faults the next run goes through all its points.
        milestones.clear();
        ASSERT_TRUE(run_until(
            [this] {
                restart_when_idle();
                return reached(RET_CHECK);
            },
            600))
            << "run stuck at point " << Dev.iPoint << ", calibrator at " << status(sim).set_point_kPa << " kPa, record "
            << Dev.P_target << " kPa";
        EXPECT_EQ(Dev.iPoint, 3);
        EXPECT_FLOAT_EQ(status(sim).set_point_kPa, 400.0f);

        // The next case starts from a freshly loaded library.
        bench.reset();
        bench = std::make_unique<tvmtest::SimBench>();
        ASSERT_TRUE(bench->Ready());
        plat_SetDebugSink(capture, nullptr);
        Dev.OnChange = on_change;
    }
}

// The path the soak found, alone: the settings read after a reconnection
// fails, and the cycle it hands over to finds the search's no-value marker
// in the set point.
TEST_F(Soak, AFailedSettingsReadAfterASearchSendsNoSetPoint) {
    sim = sim_on(7);
    connect_and_measure();
    Dev.P_target = 200.0f;
    Dev.Mode = 1;
    SetTask(TASK_MEAS_GUI, nullptr);
    ASSERT_TRUE(run_until([this] { return status(sim).mode == 1; }, 10));
    char err[128] = "";
    ASSERT_EQ(tvmsim_Fault(sim, "drop count=3 address=1 command=16", err, sizeof err), 0) << err;
    ASSERT_EQ(tvmsim_Fault(sim, "drop count=3 address=3", err, sizeof err), 0) << err;
    ASSERT_TRUE(run_until([] { return traced("tvm_Connect_NotFound") || Dev.LinkState == LINK_SEARCHING; }, 20));
    for (int i = 0; i < 30 * 1000 / TVM_TICK_MS; ++i) {
        plat_Advance(TVM_TICK_MS);
        ASSERT_FLOAT_EQ(status(sim).set_point_kPa, 200.0f) << "at tick " << i;
    }
    EXPECT_EQ(Dev.LinkState, LINK_FOUND);
    EXPECT_EQ(status(sim).mode, 1);
}

// A set point the calibrator took while all its replies were lost: after
// the reconnection the library does not take the old value as still held.
TEST_F(Soak, ASetPointWhoseRepliesWereLostIsSentAgainAfterTheReconnection) {
    sim = sim_on(7);
    connect_and_measure();
    Dev.P_target = 200.0f;
    Dev.Mode = 1;
    SetTask(TASK_MEAS_GUI, nullptr);
    ASSERT_TRUE(run_until([this] { return status(sim).mode == 1 && LastSentP == 200.0f; }, 10));
    char err[128] = "";
    ASSERT_EQ(tvmsim_Fault(sim, "drop count=3 address=1 command=2", err, sizeof err), 0) << err;
    ASSERT_EQ(tvmsim_Fault(sim, "drop count=3 address=1 command=16", err, sizeof err), 0) << err;
    Dev.P_target = 300.0f;
    SetTask(TASK_MEAS_GUI, nullptr);
    ASSERT_TRUE(run_until([this] { return status(sim).set_point_kPa == 300.0f; }, 5));
    ASSERT_TRUE(run_until([] { return Dev.LinkState == LINK_SEARCHING; }, 10));
    ASSERT_TRUE(run_until([] { return Dev.LinkState == LINK_FOUND && Dev.Task == TASK_MEAS; }, 20));
    Dev.P_target = 200.0f;  // back to the old point
    SetTask(TASK_MEAS_GUI, nullptr);
    EXPECT_TRUE(run_until([this] { return status(sim).set_point_kPa == 200.0f; }, 10))
        << "the calibrator still holds " << status(sim).set_point_kPa << " kPa";
}

}  // namespace
