// SPDX-License-Identifier: GPL-3.0-or-later
// Test fixture for the end-to-end tests of the link library: the library on
// the virtual clock against the in-process simulator, with the trace and
// the record's milestones captured as the workstation would see them
// (through OnChange).
#ifndef TVM_TESTS_VERIFY_LINK_H
#define TVM_TESTS_VERIFY_LINK_H

#include <tvm/verify.h>
#include <tvmsim/tvmsim.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "virtual_link.h"

// What the workstation sees at a change of RetCode or CheckStep.
struct Milestone {
    int32_t RetCode, CheckStep, Task, iPoint, ErrorCode;
    uint8_t Mode;
    float P_etl, P_target, P_Scan;
};

struct VerifyLink : VirtualLink {
    static inline std::vector<std::string> trace;
    static inline std::vector<Milestone> milestones;
    static inline std::function<void()> on_change_hook;

    static void capture(const char *line, void *) { trace.emplace_back(line); }
    static void on_change() {
        Milestone m{Dev.RetCode, Dev.CheckStep, Dev.Task,     Dev.iPoint,         Dev.ErrorCode,
                    Dev.Mode,    Dev.P_etl,     Dev.P_target, Dev.RelayPar.P_Scan};
        if (milestones.empty() || milestones.back().RetCode != m.RetCode || milestones.back().CheckStep != m.CheckStep)
            milestones.push_back(m);
        if (on_change_hook) on_change_hook();
    }

    void SetUp() override {
        VirtualLink::SetUp();
        trace.clear();
        milestones.clear();
        on_change_hook = nullptr;
        plat_SetDebugSink(capture, nullptr);
        Dev.OnChange = on_change;
    }
    void TearDown() override {
        on_change_hook = nullptr;
        plat_SetDebugSink(nullptr, nullptr);
        VirtualLink::TearDown();
    }

    // The simulator on virtual COM com: the scenario text, or the default
    // scenario when it is empty.
    tvmsim_Sim *sim_on(int com, const std::string &scenario = std::string()) {
        std::string err;
        tvmsim_Sim *s = bench->Simulator(com, scenario.c_str(), &err);
        EXPECT_NE(s, nullptr) << err;
        return s;
    }

    static bool traced(const std::string &what) {
        for (const std::string &l : trace)
            if (l.find(what) != std::string::npos) return true;
        return false;
    }
    static bool reached(int32_t retcode) {
        for (const Milestone &m : milestones)
            if (m.RetCode == retcode) return true;
        return false;
    }
    static const Milestone *milestone(int32_t retcode) {
        for (const Milestone &m : milestones)
            if (m.RetCode == retcode) return &m;
        return nullptr;
    }
    // The first milestone of stage n (CheckStep), null when never reached.
    static const Milestone *stage(int32_t n) {
        for (const Milestone &m : milestones)
            if (m.CheckStep == n) return &m;
        return nullptr;
    }
    // The stages in the order they were shown, without repeats.
    static std::vector<int32_t> stages() {
        std::vector<int32_t> out;
        for (const Milestone &m : milestones)
            if (out.empty() || out.back() != m.CheckStep) out.push_back(m.CheckStep);
        return out;
    }

    // Advances tick by tick until pred holds; false after max_s seconds.
    static bool run_until(const std::function<bool()> &pred, double max_s) {
        return tvmtest::SimBench::RunUntil(pred, max_s);
    }
    static void run(double s) { tvmtest::SimBench::Run(s); }

    // Connects and waits until the CMU has reported its loops (or, with no
    // loop working, for a few passes).
    static void connect_and_measure() { ASSERT_TRUE(tvmtest::SimBench::ConnectAndMeasure()); }

    static tvmsim_Status status(tvmsim_Sim *s) { return tvmtest::SimBench::Status(s); }

    // A 4-20 mA sensor of range lo..hi kPa on channel c, taking part;
    // transfer function fn (1: square root).
    static void sensor(int c, float lo, float hi, uint8_t fn = 0) { tvmtest::SimBench::Sensor(c, lo, hi, fn); }

    // The point list, in % of the range, each held hold_s seconds.
    static void points(const std::vector<float> &prc, float hold_s) { tvmtest::SimBench::Points(prc, hold_s); }
};

#endif
