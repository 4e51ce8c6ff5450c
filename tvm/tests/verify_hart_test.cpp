// SPDX-License-Identifier: GPL-3.0-or-later
// The HART verification run (task 16): the range check on its own, and the
// run end to end, in virtual time, against HART transmitters in the
// simulator.
#include <tvmplat/cp1251.hpp>

#include "support/verify_link.h"

namespace {

// ---- range check ---------------------------------------------------------

struct Range {
    // lo equal to hi still counts as a device: {50, 50} takes part, has no span and leads to
    // DIAP_UNDEFINED.
    float lo, hi;  // kPa; lo > hi marks a channel without a device
};

struct DiapCase {
    const char *what;
    Range ch[4];
    float p_max;
    int32_t result, error;
    float pmin, span;  // expected on success
};

constexpr Range kOff{1, 0};

// Only reaching beyond the reference counts: {0, 104} is 4 % over {0, 100} and passes, {-6, 100}
// is 6 % below and fails, the narrower {10, 50} passes. With p_max at 106 the 6 % wider range
// stays within the calibrator, so the mismatch alone decides; {0, 101} against 100.5 is the
// reverse, within 5 % but beyond the calibrator.
const DiapCase kDiapCases[] = {
    {"within 5 % of the first", {{0, 100}, {0, 104}, kOff, kOff}, 2500, DIAP_OK, 0, 0, 100},
    {"a narrower range", {{0, 100}, {10, 50}, kOff, kOff}, 2500, DIAP_OK, 0, 0, 100},
    {"the first taking part is the reference", {kOff, {20, 220}, kOff, {25, 215}}, 2500, DIAP_OK, 0, 20, 200},
    {"6 % wider", {{0, 100}, {0, 106}, kOff, kOff}, 106, DIAP_MISMATCH, 13, 0, 0},
    {"lower end 6 % below", {{0, 100}, {-6, 100}, kOff, kOff}, 2500, DIAP_MISMATCH, 13, 0, 0},
    {"above the calibrator", {{0, 100}, {0, 100}, {0, 101}, kOff}, 100.5f, DIAP_OVER_TVM, 14, 0, 0},
    {"below the calibrator", {{-150, 100}, kOff, kOff, kOff}, 2500, DIAP_OVER_TVM, 14, 0, 0},
    {"the first failure decides", {{0, 100}, {0, 200}, {0, 3000}, kOff}, 2500, DIAP_MISMATCH, 13, 0, 0},
    {"no range", {{50, 50}, {50, 50}, kOff, kOff}, 2500, DIAP_UNDEFINED, 15, 0, 0},
    {"no device", {kOff, kOff, kOff, kOff}, 2500, DIAP_NO_DEVICE, 12, 0, 0},
};

TEST(DiapIsBad, RangeCases) {
    for (const DiapCase &k : kDiapCases) {
        SCOPED_TRACE(k.what);
        InitDev(&Dev);
        Dev.P_min = -100;
        Dev.P_max = k.p_max;
        // No case expects -1 on success, so a good range has to overwrite both fields, and a
        // refused one has to leave both alone.
        Dev.Pov_Pmin = -1;
        Dev.Pov_Span = -1;
        for (int c = 0; c < 4; ++c) {
            TSensor &s = Dev.Sens[c];
            bool on = k.ch[c].lo <= k.ch[c].hi;
            s.IsOn = s.IsUsed = on;
            s.P_lo_kPa = k.ch[c].lo;
            s.P_hi_kPa = k.ch[c].hi;
        }
        EXPECT_EQ(DiapIsBad(), k.result);
        EXPECT_EQ(DiapErrorCode(k.result), k.error);
        EXPECT_EQ(Dev.Pov_Pmin, k.result == DIAP_OK ? k.pmin : -1);
        EXPECT_EQ(Dev.Pov_Span, k.result == DIAP_OK ? k.span : -1);
    }
}

TEST(DiapIsBad, ASensorNotUsedDoesNotCount) {
    InitDev(&Dev);
    Dev.P_min = -100;
    Dev.P_max = 2500;
    Dev.Sens[0] = TSensor{};
    Dev.Sens[0].IsOn = 1;  // found, but not used
    // 9000 lies beyond P_max, so counting this sensor would give an error. The span of 400 below
    // shows that it does not serve as the reference either.
    Dev.Sens[0].P_hi_kPa = 9000;
    Dev.Sens[1].IsOn = Dev.Sens[1].IsUsed = 1;
    Dev.Sens[1].P_hi_kPa = 400;
    EXPECT_EQ(DiapIsBad(), DIAP_OK);
    EXPECT_EQ(Dev.Pov_Span, 400);
}

// ---- the run ------------------------------------------------------------------

// Two HART transmitters 0..400 kPa; the one on channel 1 reads 1.2 kPa low
// and its output stage gives 0.04 mA too little; channel 3 a plain one.
const char kHartPair[] = R"(
[calibrator]
[channel1]
type = hart
device_id = 0x000101
lrv = 0
urv = 400
sensor_offset = -1.2
dac_offset = -0.04
[channel2]
type = hart
device_id = 0x000202
lrv = 0
urv = 400
[channel3]
type = plain
lrv = 0
urv = 400
)";

struct HartRun : VerifyLink {
    tvmsim_Sim *sim = nullptr;
    std::vector<std::string> statuses;

    void start(const std::string &scenario, uint8_t tune) {
        sim = sim_on(7, scenario);
        connect_and_measure();
        points({0, 25, 50, 75, 100}, 10);
        Dev.PovH_Tune = tune;
        Dev.Trim_Corridor = 0.05f;
        Dev.Trim_Time = 10;
        // Drops what the connection recorded, so that milestones.front() belongs to the run. This
        // and the hook come before SetTask, or the run's first changes could be missed.
        milestones.clear();
        on_change_hook = [this] {
            const char *s = Dev.StrStatus ? Dev.StrStatus : "";
            // Keeps a status only when it differs from the last one, so repeated notifications
            // with the same text do not pile up.
            if (statuses.empty() || statuses.back() != s) statuses.emplace_back(s);
        };
        SetTask(TASK_CHECK_HART, nullptr);
    }
    bool status_shown(const char *text) const {
        for (const std::string &s : statuses)
            if (s == text) return true;
        return false;
    }
};

TEST_F(HartRun, FindsTheTransmittersAndVerifiesThem) {
    start(kHartPair, 0);
    ASSERT_TRUE(run_until([] { return reached(RET_CHECK_HART); }, 1200));
    EXPECT_TRUE(status_shown("Поиск HART-устройств"_cp1251));
    EXPECT_EQ(milestones.front().CheckStep, 1);
    EXPECT_TRUE(reached(RET_HART_SEARCHED));
    EXPECT_FALSE(traced("tvm_Hart_Tune")) << "no trimming asked for";
    EXPECT_EQ(Dev.Pov_Pmin, 0.0f);
    EXPECT_EQ(Dev.Pov_Span, 400.0f);
    for (int c = 0; c < 4; ++c) {
        // Channels 1 and 2 carry the HART transmitters. Channel 3 is plain and channel 4 is not in
        // the scenario, so the run takes neither.
        uint32_t on = c < 2;
        EXPECT_EQ(Dev.Sens[c].IsUsed, on) << c;
        EXPECT_EQ(Dev.TrimOn[c], on) << c;
        EXPECT_EQ(Dev.HartCh[c].IsChecked, on) << c;
    }
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE("point " + std::to_string(i));
        // The points are percentages of 0..400 kPa, so index 3 is 75 % or 300 kPa. The first
        // channel's error adds up from -1.2 / 400 = -0.3 % and -0.04 / 16 mA = -0.25 %, together
        // -0.55 %.
        const TResult &r = Dev.Result[i];
        EXPECT_EQ(r.IsValid, 1);
        EXPECT_NEAR(r.P_etl, 100 * i, Dev.Stat_P_etl.Tol);
        // -1.2 kPa of the sensor and -0.04 mA (-0.25 %) of the output
        EXPECT_NEAR(r.Ch[0].Err_pct, -0.3 - 0.25, 0.03);
        EXPECT_NEAR(r.Ch[1].Err_pct, 0.0, 0.03);
    }
    // One past the last index, 4.
    EXPECT_EQ(Dev.iPoint, 5);
    ASSERT_TRUE(run_until([] { return Dev.Task == TASK_MEAS; }, 1));
    EXPECT_EQ(Dev.Mode, 0);
}

TEST_F(HartRun, TrimsFirstWhenAskedTo) {
    start(kHartPair, 1);
    ASSERT_TRUE(run_until([] { return reached(RET_CHECK_HART); }, 1800));
    EXPECT_TRUE(traced("tvm_Hart_Tune_I_fin"));
    EXPECT_TRUE(traced("tvm_Hart_Tune_Trim_fin"));
    EXPECT_EQ(Dev.Trim_Pmin, 0.0f);
    EXPECT_EQ(Dev.Trim_Pmax, 400.0f);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE("point " + std::to_string(i));
        const TResult &r = Dev.Result[i];
        EXPECT_EQ(r.IsValid, 1);
        // Untrimmed, this channel is 0.55 % low, so it gets within 0.05 % only if both of its
        // offsets are corrected.
        EXPECT_NEAR(r.Ch[0].Err_pct, 0.0, 0.05) << "trimmed output and sensor";
        EXPECT_NEAR(r.Ch[1].Err_pct, 0.0, 0.05);
    }
    // 1 only marks the last HART frame sent; a failed trim would show 3 to 6
    int32_t err = milestone(RET_CHECK_HART)->ErrorCode;
    EXPECT_TRUE(err == 0 || err == 1) << err;
}

TEST_F(HartRun, RangeBeyondTheCalibratorEndsBeforeAnyPressure) {
    std::string scenario = kHartPair;
    // find stops at the first match, so only channel 1 becomes 0..3000 kPa. Channel 2 at 400 kPa
    // is narrower than that reference, which is no mismatch, so the calibrator's limit decides:
    // 14, not 13. Trimming is asked for, yet the range check has to end the run before it.
    scenario.replace(scenario.find("urv = 400"), 9, "urv = 3000");
    start(scenario, 1);
    ASSERT_TRUE(run_until([] { return reached(RET_CHECK_HART); }, 600));
    const Milestone *end = milestone(RET_CHECK_HART);
    EXPECT_EQ(end->ErrorCode, 14);
    EXPECT_STREQ(DevErrorText(14), "Диапазон прибора превышает диапазон TVM!"_cp1251);
    EXPECT_EQ(end->Mode, 0) << "no pressure was set";
    EXPECT_FALSE(traced("tvm_Hart_Tune"));
    EXPECT_FALSE(traced("tvm_Check_1"));
}

TEST_F(HartRun, NoDeviceEndsWithRetCodeOne) {
    const char plain_only[] = "[calibrator]\n[channel3]\ntype = plain\n";
    start(plain_only, 0);
    // The search completes and reports even when it finds nothing. The run then ends without
    // RET_CHECK_HART and with ErrorCode 0, not the 12 that belongs to DIAP_NO_DEVICE.
    ASSERT_TRUE(run_until([] { return reached(RET_HART_SEARCHED); }, 600));
    ASSERT_TRUE(run_until([] { return Dev.Task == TASK_MEAS; }, 2));
    EXPECT_TRUE(traced("tvm_Check_HART_1")) << "the search handed back to the run";
    EXPECT_EQ(Dev.RetCode, RET_CYCLE);
    EXPECT_EQ(Dev.ErrorCode, 0);
    EXPECT_FALSE(reached(RET_CHECK_HART));
    EXPECT_FALSE(traced("tvm_Check_1"));
}

TEST_F(HartRun, SearchGivingUpEndsInTheCycle) {
    start(kHartPair, 0);
    // Set after start, so the connection is already up and the loss hits the search. Unlike a
    // search that finds nothing, one that gives up does not hand back to the run.
    tvmsim_DropReplies(sim, 8, 3, 5);  // the CMU never acknowledges a channel
    ASSERT_TRUE(run_until([] { return Dev.Task == TASK_MEAS; }, 60));
    EXPECT_FALSE(reached(RET_CHECK_HART));
    EXPECT_FALSE(traced("tvm_Check_HART_1"));
    bool error6 = false;
    for (const Milestone &m : milestones) error6 |= m.ErrorCode == 6;
    EXPECT_TRUE(error6);
}

TEST_F(HartRun, APlainSearchAfterwardsEndsInTheCycle) {
    start(kHartPair, 0);
    ASSERT_TRUE(run_until([] { return reached(RET_CHECK_HART); }, 1200));
    ASSERT_TRUE(run_until([] { return Dev.Task == TASK_MEAS; }, 2));
    // The first run's entries have to go, or reached and traced would find them and the plain
    // search could not be judged.
    milestones.clear();
    trace.clear();
    SetTask(TASK_HART_SEARCH, nullptr);
    ASSERT_TRUE(run_until([] { return reached(RET_HART_SEARCHED); }, 600));
    ASSERT_TRUE(run_until([] { return Dev.Task == TASK_MEAS; }, 2));
    // Gives a leftover continuation time to show itself before the checks.
    run(10);
    EXPECT_FALSE(traced("tvm_Check_HART")) << "the run's continuation held for that run only";
    EXPECT_FALSE(reached(RET_CHECK_HART));
    EXPECT_EQ(Dev.Task, TASK_MEAS);
}

}  // namespace
