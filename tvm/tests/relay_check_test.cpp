// SPDX-License-Identifier: GPL-3.0-or-later
// The pressure switch check (task 17 with PovMode 1) end to end, in virtual
// time, against a simulated two-contact switch.
#include "support/verify_link.h"
#include <tvmtest/scenarios.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

const char *const kSwitch = tvmtest::kSwitchOnChannel2;

// One ramp step of 0.5 kPa/s over a pass of about 2 s, and the reading's lag.
constexpr float kResolution = 1.5f;

struct RelayRun : VerifyLink {
    tvmsim_Sim *sim = nullptr;

    void SetUp() override {
        VerifyLink::SetUp();
        sim = sim_on(7, kSwitch);
        connect_and_measure();
        Dev.PovMode = 1;
        Dev.Pov_Pmin = 0;
        Dev.Pov_Span = 400;
        TRelayPar &r = Dev.RelayPar;
        r.P1 = 100;
        r.Hyst1 = 5;
        r.P2 = 300;
        r.Hyst2 = 8;
        r.Speed = 0.5f;
        milestones.clear();
    }
    void start(bool on1, bool on2) {
        Dev.RelayPar.On1 = on1;
        Dev.RelayPar.On2 = on2;
        SetTask(TASK_CHECK, nullptr);
    }
};

TEST_F(RelayRun, RelayOneAsInTheExample) {
    Dev.Relay[0].P1_on = 55.0f;  // left from an earlier run
    start(true, false);
    ASSERT_TRUE(run_until([] { return reached(RET_RELAY); }, 600));
    EXPECT_EQ(stages(), (std::vector<int32_t>{0, 1, 2, 3, 0}));

    const Milestone *up = stage(2), *down = stage(3), *end = milestone(RET_RELAY);
    EXPECT_EQ(stage(1)->P_target, 92.0f) << "approach to 100 - 2 % of 400";
    EXPECT_NEAR(up->P_etl, 92.0f, Dev.Stat_P_etl.Tol) << "the ramp starts once in the band";
    EXPECT_EQ(up->P_Scan, 105.0f);
    EXPECT_GE(down->P_etl, 105.0f) << "up until the reference reaches set point + hysteresis";
    EXPECT_LT(down->P_etl, 105.0f + kResolution);
    EXPECT_EQ(down->P_Scan, 87.0f);
    EXPECT_LE(end->P_etl, 87.0f) << "down until start - hysteresis";
    EXPECT_GT(end->P_etl, 87.0f - kResolution);
    EXPECT_EQ(end->Mode, 0);
    EXPECT_EQ(end->CheckStep, 0);

    const TRelay &r = Dev.Relay[1];
    EXPECT_NEAR(r.P1_on, 100.0f, kResolution);
    EXPECT_NEAR(r.P1_off, 95.0f, kResolution);
    EXPECT_EQ(r.St1, 0);
    EXPECT_LT(r.P2_on, TVM_NOVALUE_LIMIT) << "contact 2 never switched";
    EXPECT_LT(Dev.Relay[0].P1_on, TVM_NOVALUE_LIMIT) << "pressures cleared at the start";
    ASSERT_TRUE(run_until([] { return Dev.Task == TASK_MEAS; }, 1));
}

TEST_F(RelayRun, RelayTwoOnlyStartsAtStageFive) {
    start(false, true);
    ASSERT_TRUE(run_until([] { return reached(RET_RELAY); }, 600));
    EXPECT_EQ(stages(), (std::vector<int32_t>{0, 5, 6, 7, 0}));
    EXPECT_EQ(stage(5)->P_target, 292.0f);
    EXPECT_GE(stage(7)->P_etl, 308.0f);
    EXPECT_LE(milestone(RET_RELAY)->P_etl, 284.0f);
    const TRelay &r = Dev.Relay[1];
    EXPECT_NEAR(r.P2_on, 300.0f, kResolution);
    EXPECT_NEAR(r.P2_off, 292.0f, kResolution);
}

TEST_F(RelayRun, BothRelaysOneAfterTheOther) {
    start(true, true);
    ASSERT_TRUE(run_until([] { return reached(RET_RELAY); }, 1200));
    EXPECT_EQ(stages(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 0}));
    EXPECT_NEAR(stage(6)->P_etl, 292.0f, Dev.Stat_P_etl.Tol)
        << "relay 2's ramp starts only after the approach to its own start";
    // Relay 2's approach passes contact 1 again at regulating speed; what
    // stays is what relay 1's slow ramps measured.
    const TRelay &r = Dev.Relay[1];
    EXPECT_EQ(r.St1, 1);
    EXPECT_NEAR(r.P1_on, 100.0f, kResolution);
    EXPECT_NEAR(r.P1_off, 95.0f, kResolution);
    EXPECT_NEAR(r.P2_on, 300.0f, kResolution);
    EXPECT_NEAR(r.P2_off, 292.0f, kResolution);
}

// The recorded edges lie within half the ramp's step over one read of the
// contacts of the switch's own points, at every speed up to 2 kPa/s (the
// step is the switching pressure's resolution in its budget).
TEST_F(RelayRun, EdgesLieWithinHalfTheRampStepAtEverySpeed) {
    for (const float speed : {0.5f, 1.0f, 2.0f}) {
        Dev.RelayPar.Speed = speed;
        for (int round = 0; round < 3; ++round) {
            start(true, false);
            ASSERT_TRUE(run_until([] { return reached(RET_RELAY); }, 900)) << speed;
            milestones.clear();
            const double step = speed * Dev.Stat_P_etl.dT_ms / 1000.0;
            const TRelay &r = Dev.Relay[1];
            for (double err : {double(r.P1_on) - 100.0, double(r.P1_off) - 95.0}) {
                EXPECT_LE(std::fabs(err), step / 2 + 0.2) << "speed " << speed << ", step " << step;
            }
            ASSERT_TRUE(run_until([] { return Dev.Task == TASK_MEAS; }, 5));
        }
    }
}

TEST_F(RelayRun, BothDisabledEndsAtOnceWithoutAResult) {
    start(false, false);
    ASSERT_TRUE(run_until([] { return Dev.Task == TASK_MEAS; }, 2));
    run(5);
    EXPECT_FALSE(reached(RET_RELAY));
    EXPECT_EQ(stages(), (std::vector<int32_t>{0}));
    EXPECT_FALSE(traced("tvm_CheckRelay_"));
}

TEST_F(RelayRun, AnotherTaskAbandonsTheRamp) {
    start(true, false);
    ASSERT_TRUE(run_until([] { return Dev.CheckStep == 2; }, 120));
    SetTask(TASK_MEAS, nullptr);
    trace.clear();
    run(20);
    EXPECT_FALSE(traced("tvm_CheckRelay_")) << "no ramp step after the new task";
    EXPECT_FALSE(reached(RET_RELAY));
    EXPECT_EQ(Dev.CheckStep, 0);
}

// Ramp arithmetic: one step per measurement, Speed times the time between
// the last two reference readings; the stop in the ramp's direction.
TEST(RelayRamp, StepAndStopByDirection) {
    struct Case {
        int32_t dir;
        float p_etl, p_end;
        float next;  // target after one step from 92 with Speed 1, dT 500 ms
        int stop;
    };
    const Case cases[] = {
        {+1, 104.9f, 105.0f, 92.5f, 0}, {+1, 105.0f, 105.0f, 92.5f, 1}, {-1, 87.1f, 87.0f, 91.5f, 0},
        {-1, 87.0f, 87.0f, 91.5f, 1},   {0, 1e6f, 0.0f, 92.0f, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dir);
        Dev.RelayPar.Speed = 1;
        Dev.Stat_P_etl.dT_ms = 500;
        Dev.P_target = 92;
        Dev.P_etl = c.p_etl;
        RelayScan_Direction = c.dir;
        RelayScan_P_end = c.p_end;
        EXPECT_EQ(IsStopScan(), c.stop);
        EXPECT_FLOAT_EQ(CalcNew_P_scan(), c.next);
    }
}

}  // namespace
