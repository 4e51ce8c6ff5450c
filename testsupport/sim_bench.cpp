// SPDX-License-Identifier: GPL-3.0-or-later
// The shared test bench: see sim_bench.h.
#include <tvmtest/sim_bench.h>

#include <tvm/calib.h>
#include <tvm/serial232.h>
#include <tvm/uail.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tvmtest {

// Puts the link library's global state on a virtual clock and drives it from there, so time passes
// only when a helper advances it. The helpers act on the one global Dev, so two benches must not
// be alive together. The constructor stops the timer before switching clocks and restarts it last,
// on fresh state; the destructor mirrors this back to the real clock.
SimBench::SimBench() {
    own_ports_ = mkdtemp(ports_) != nullptr;
    if (own_ports_) setenv("TVM_PORTS", ports_, 1);
    KillTimerProc();
    plat_UseVirtualTime(1, 0);
    Serial_Reset();
    InitDev(&Dev);
    UAIL_Init(&Uail);
    CurStep = nullptr;
    DelayCounter = 0;
    LastSentP = LastSentMode = -1.0f;
    timer_ok_ = SetTimerProc(TVM_TICK_MS) == 0;
}

SimBench::~SimBench() {
    // Dropped first, so that the teardown below cannot call back into a test that is ending.
    Dev.OnChange = nullptr;
    CurStep = nullptr;
    Serial_Reset();
    for (tvmsim_Sim *s : sims_) tvmsim_Destroy(s);
    KillTimerProc();
    plat_UseVirtualTime(0, 0);
    SetTimerProc(TVM_TICK_MS);  // as after loading: the real clock
    if (own_ports_) rmdir(ports_);
}

tvmsim_Sim *SimBench::Simulator(int com, const char *scenario, std::string *err) {
    char why[256] = "";
    tvmsim_Sim *s = scenario && *scenario ? tvmsim_CreateFromText(scenario, why, sizeof why)
                                          : tvmsim_Create(nullptr, why, sizeof why);
    if (s && tvmsim_AttachVirtual(s, com) != 0) {
        // Not yet in sims_, so the destructor will not destroy it again.
        tvmsim_Destroy(s);
        s = nullptr;
        std::snprintf(why, sizeof why, "virtual COM%d is taken", com);
    }
    if (!s) {
        if (err) *err = why;
        return nullptr;
    }
    // The bench owns it from here; callers must not destroy it.
    sims_.push_back(s);
    return s;
}

tvmsim_Status SimBench::Status(tvmsim_Sim *s) {
    tvmsim_Status st{};
    tvmsim_GetStatus(s, &st);
    return st;
}

bool SimBench::RunUntil(const std::function<bool()> &pred, double max_s) {
    for (double t = 0; t < max_s * 1000; t += TVM_TICK_MS) {
        if (pred()) return true;
        plat_Advance(TVM_TICK_MS);
    }
    // One more test after the last tick, so a condition met exactly at the limit counts; with
    // max_s 0 it is the only test.
    return pred();
}

// Part milliseconds are cut off: 0.0015 s advances 1 ms.
void SimBench::Run(double s) { plat_Advance(uint32_t(s * 1000)); }

void SimBench::Ticks(int n) { plat_Advance(uint32_t(n) * TVM_TICK_MS); }

bool SimBench::ConnectAndMeasure(double max_s) {
    SetTask(TASK_CONNECT, nullptr);
    // Each of the two waits has its own max_s, so the default 10 can take 20 virtual seconds.
    if (!RunUntil([] { return Dev.LinkState == LINK_FOUND; }, max_s)) return false;
    if (!RunUntil([] { return Dev.Cmu_IsValid && Dev.IsMeasValid; }, max_s)) return false;
    // The result is ignored on purpose: a bench without a working loop still counts as connected.
    RunUntil([] { return Dev.Cmu_nActive > 0; }, 5);
    return true;
}

void SimBench::Sensor(int c, float lo, float hi, uint8_t fn) {
    TSensor &s = Dev.Sens[c];
    s.IsOn = s.IsUsed = 1;
    // With Factor 1 the sensor's unit is kPa, so both pairs of limits are equal.
    s.P_lo = s.P_lo_kPa = lo;
    s.P_hi = s.P_hi_kPa = hi;
    s.I_lo = 4;
    s.I_hi = 20;
    s.Factor = 1;
    s.TransferFn = fn;
}

void SimBench::Points(const std::vector<float> &prc, float hold_s) {
    for (size_t i = 0; i < prc.size(); ++i) Dev.Points[i] = TPoint{prc[i], hold_s};
    // Entries left from a longer earlier list stay in Points but lie beyond this count.
    Dev.nPoints = int32_t(prc.size());
    Dev.iPoint = 0;
}

}  // namespace tvmtest
