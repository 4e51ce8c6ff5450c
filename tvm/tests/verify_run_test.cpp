// SPDX-License-Identifier: GPL-3.0-or-later
// The verification run (task 17) end to end, in virtual time, against the
// in-process simulator.
#include <cstring>

#include "support/verify_link.h"
#include <tvmtest/scenarios.h>

namespace {

// Channel 1: plain 0..400 kPa transmitter with a known zero and span error;
// channel 2: HART transmitter 0..400 kPa whose sensor reads 1.2 kPa low.
const char *const kTwoTransmitters = tvmtest::kPlainAndHartTransmitters;

// Deviation in % of span of the plain transmitter at fraction x of its range.
double plain_err_pct(double x) {
    double ideal = 4 + 16 * x;
    return (ideal * 1.0025 + 0.08 - ideal) / 16 * 100;
}

struct CheckRun : VerifyLink {
    tvmsim_Sim *sim = nullptr;
    std::vector<float> targets;  // P_target per point, as seen by the workstation

    void start(const std::vector<float> &prc, float hold_s) {
        sim = sim_on(7, kTwoTransmitters);
        connect_and_measure();
        Dev.Pov_Pmin = 0;
        Dev.Pov_Span = 400;
        points(prc, hold_s);
        targets.assign(prc.size(), -1.0f);
        on_change_hook = [this] {
            if (Dev.Task == TASK_CHECK && Dev.Mode == 1 && Dev.iPoint < int32_t(targets.size()))
                targets[size_t(Dev.iPoint)] = Dev.P_target;
        };
        milestones.clear();
        SetTask(TASK_CHECK, nullptr);
    }
};

TEST_F(CheckRun, FivePointsOfAPlainAndAHartTransmitter) {
    sensor(0, 0, 400);
    sensor(1, 0, 400);
    start({0, 25, 50, 75, 100}, 10);
    ASSERT_TRUE(run_until([] { return reached(RET_CHECK); }, 600));

    EXPECT_EQ(targets, (std::vector<float>{0, 100, 200, 300, 400}));
    const Milestone *end = milestone(RET_CHECK);
    EXPECT_EQ(end->Task, TASK_CHECK);
    EXPECT_EQ(end->Mode, 0) << "regulation off at the end";
    EXPECT_EQ(end->iPoint, 5);
    ASSERT_TRUE(run_until([] { return Dev.Task == TASK_MEAS; }, 1)) << "back in the measurement cycle";
    run(5);
    tvmsim_Status st{};
    tvmsim_GetStatus(sim, &st);
    EXPECT_EQ(st.mode, 0) << "the calibrator no longer regulates";

    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE("point " + std::to_string(i));
        const TResult &r = Dev.Result[i];
        double x = i * 0.25;
        EXPECT_EQ(r.IsValid, 1);
        EXPECT_NEAR(r.P_etl, 400 * x, Dev.Stat_P_etl.Tol) << "settled within the readiness band";
        EXPECT_NEAR(r.Ch[0].Err_pct, plain_err_pct(x), 0.03) << "zero and span error of the plain one";
        EXPECT_NEAR(r.Ch[0].I, (4 + 16 * x) * 1.0025 + 0.08, 0.01);
        EXPECT_NEAR(r.Ch[0].P_I_kPa, r.P_etl + 4 * plain_err_pct(x), 0.15);
        EXPECT_FLOAT_EQ(r.Ch[0].P_I, r.Ch[0].P_I_kPa) << "sensor unit is kPa";
        EXPECT_NEAR(r.Ch[1].Err_pct, -0.3, 0.03) << "sensor offset of the HART one";
        EXPECT_NEAR(r.Ch[1].I, 4 + 16 * (400 * x - 1.2) / 400, 0.01);
        // uncertainty: the calibrator's 0.0001 * P_max / 3 dominates
        for (int c = 0; c < 2; ++c) {
            EXPECT_GT(r.Ch[c].U, 2500 * 0.0001 / 3);
            EXPECT_LT(r.Ch[c].U, 0.3);
        }
        EXPECT_LT(r.Ch[2].P_I_kPa, TVM_NOVALUE_LIMIT) << "an empty channel is recorded as no value";
    }
    for (int i = 5; i < TDEV_POINTS; ++i) EXPECT_EQ(Dev.Result[i].IsValid, 0);
}

TEST_F(CheckRun, WithoutChannelsAPointWaitsOnlyForTheReference) {
    Dev.Cond.Corridor = 0;  // a used channel could never settle
    bool early = false;
    int32_t seen = 0;
    start({10, 20}, 10);
    on_change_hook = [&] {
        if (Dev.iPoint != seen) {
            seen = Dev.iPoint;
            if (!Dev.Stat_P_etl.IsReady) early = true;
        }
    };
    ASSERT_TRUE(run_until([] { return reached(RET_CHECK); }, 200));
    EXPECT_FALSE(early) << "never recorded before the reference was ready";
    EXPECT_NEAR(Dev.Result[0].P_etl, 40, Dev.Stat_P_etl.Tol);
    EXPECT_NEAR(Dev.Result[1].P_etl, 80, Dev.Stat_P_etl.Tol);
}

// A used transmitter whose reading never stays within its corridor: the
// run waits at the point, and another task abandons it cleanly.
TEST_F(CheckRun, UnsettledChannelKeepsTheRunWaitingUntilAnotherTask) {
    sensor(0, 0, 400);
    Dev.Cond.Corridor = 0.0001f;  // 0.4 Pa: below the loop's measuring noise
    start({50}, 5);
    run(120);
    EXPECT_EQ(Dev.Task, TASK_CHECK);
    EXPECT_EQ(Dev.iPoint, 0);
    EXPECT_EQ(Dev.Stat_P_etl.IsReady, 1) << "the reference has settled";
    EXPECT_EQ(Dev.Ch[0].Stat_P.IsStable, 0);
    EXPECT_EQ(CycleReturnStep, tvm_Check_2);

    SetTask(TASK_MEAS, nullptr);
    trace.clear();
    run(10);
    EXPECT_EQ(Dev.Task, TASK_MEAS);
    EXPECT_EQ(Dev.RetCode, RET_CYCLE);
    EXPECT_EQ(CycleReturnStep, tvm_MeasControl_1);
    EXPECT_FALSE(traced("tvm_Check_")) << "no step of the run after it was abandoned";
    EXPECT_EQ(Dev.Result[0].IsValid, 0);
    EXPECT_FALSE(reached(RET_CHECK));
}

TEST_F(CheckRun, LostCalibratorEndsTheRunAndKeepsTheRows) {
    sensor(0, 0, 400);
    start({10, 20, 30, 40}, 5);
    ASSERT_TRUE(run_until([] { return Dev.iPoint == 2; }, 200));
    tvmsim_Unplug(sim, 8000);
    ASSERT_TRUE(run_until([] { return Dev.LinkState == LINK_SEARCHING; }, 10));
    ASSERT_TRUE(run_until([] { return Dev.LinkState == LINK_FOUND && Dev.Task == TASK_MEAS; }, 30));
    trace.clear();
    run(30);
    EXPECT_FALSE(traced("tvm_Check_")) << "the run does not resume";
    EXPECT_FALSE(reached(RET_CHECK));
    EXPECT_EQ(Dev.Result[0].IsValid, 1);
    EXPECT_EQ(Dev.Result[1].IsValid, 1);
    EXPECT_EQ(Dev.Result[2].IsValid, 0);
    EXPECT_NEAR(Dev.Result[1].P_etl, 80, Dev.Stat_P_etl.Tol);
}

TEST_F(CheckRun, RelayModeLeavesTheResultsAlone) {
    sensor(0, 0, 400);
    Dev.PovMode = 1;
    Dev.Result[3].IsValid = 1;
    Dev.Result[3].P_etl = 123.0f;
    start({0, 50}, 5);
    run(5);
    EXPECT_TRUE(traced("tvm_CheckRelay"));
    EXPECT_FALSE(traced("tvm_Check_1"));
    EXPECT_EQ(Dev.Result[3].IsValid, 1);
    EXPECT_EQ(Dev.Result[3].P_etl, 123.0f);
}

// Edge of the point list: an empty list ends at once; a count beyond the 50
// rows of the record is held to 50.
TEST_F(CheckRun, PointCountOutsideTheListIsHeld) {
    start({}, 5);
    ASSERT_TRUE(run_until([] { return reached(RET_CHECK); }, 5));
    EXPECT_EQ(milestone(RET_CHECK)->iPoint, 0);
    EXPECT_FALSE(traced("tvm_Check_1"));
    EXPECT_EQ(Dev.Result[0].IsValid, 0);

    for (TPoint &p : Dev.Points) p = TPoint{0, 0};
    Dev.nPoints = 1000;
    Dev.iPoint = 0;
    milestones.clear();
    SetTask(TASK_CHECK, nullptr);
    ASSERT_TRUE(run_until([] { return reached(RET_CHECK); }, 2000));
    EXPECT_EQ(Dev.nPoints, TDEV_POINTS);
    EXPECT_EQ(milestone(RET_CHECK)->iPoint, TDEV_POINTS);
    EXPECT_EQ(Dev.Result[TDEV_POINTS - 1].IsValid, 1);
}

// The first point's hold time becomes the used channels' window, truncated
// to whole ms; times that have no window in 32 bits are held at its ends.
TEST(CheckWindow, HoldTimeToWindow) {
    struct Case {
        float hold_s;
        uint32_t window_ms;
    };
    const Case cases[] = {{10, 10000}, {2.5f, 2500}, {0.0015f, 1}, {0, 0}, {-5, 0}, {NAN, 0}, {1e12f, UINT32_MAX}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.hold_s);
        InitDev(&Dev);
        Dev.Sens[1].IsUsed = 1;
        Dev.Points[0] = TPoint{50, k.hold_s};
        Dev.nPoints = 1;
        tvm_Check();
        EXPECT_EQ(Dev.Ch[1].Stat_P.Window_ms, k.window_ms);
        EXPECT_EQ(Dev.Ch[0].Stat_P.Window_ms, 10000u) << "a channel not used keeps its window";
    }
    CurStep = nullptr;
}

}  // namespace
