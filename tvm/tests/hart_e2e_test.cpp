// SPDX-License-Identifier: GPL-3.0-or-later
// HART device tasks end to end, in virtual time, against the in-process
// simulator: search, write parameters, reset, the loop current check, the
// current trim, the sensor trim and leaving fixed current.
#include <tvm/hart.h>
#include <tvm/hart_tables.h>

#include <cmath>
#include <cstring>
#include <utility>

#include "support/verify_link.h"
#include "tvmplat/cp1251.hpp"

namespace {

// Channel 1: a plain transmitter (a working loop without a HART device);
// channel 2: a HART transmitter at polling address 5; channel 3: nothing;
// channel 4: a revision 7 transmitter at address 0 with a 20..4 mA output.
const char kSearchScenario[] = R"(
[calibrator]
current_noise = 0
[channel1]
type = plain
lrv = 0
urv = 1600
[channel2]
type = hart
poll_address = 5
device_id = 0x00BEEF
lrv = 0
urv = 1600
[channel4]
type = hart
out_mode = 3
units = 7
lrv = 0
urv = 16
)";

// Transmitters whose output stage is off: 0.016 mA zero error and 0.1 %
// gain error.  Channel 1 trims with 45/46, channel 3 only with 122/123.
const char kOutputErrors[] = R"(
[calibrator]
current_noise = 0
[channel1]
type = hart
lrv = 0
urv = 400
dac_offset = 0.016
dac_gain = 1.001
[channel3]
type = hart
revision = 5
device_type = 0x997F
trim_45_46 = no
lrv = 0
urv = 400
dac_offset = -0.02
dac_gain = 0.998
)";

// Expected I_err at a point for an output stage gain * I + offset.
float stage_err(float point, double gain, double offset) { return float((gain * point + offset - point) / 16 * 100); }

struct Hart : VerifyLink {
    tvmsim_Sim *sim = nullptr;

    void start(const char *scenario) {
        sim = sim_on(7, scenario);
        connect_and_measure();
        run(2);  // the channel states of a whole CMU read
    }
    static bool in_cycle() { return Dev.Task == TASK_MEAS && Dev.RetCode == RET_CYCLE; }
    void search() {
        SetTask(TASK_HART_SEARCH, nullptr);
        ASSERT_TRUE(run_until(in_cycle, 400));
    }
    tvmsim_Status st() const {
        tvmsim_Status s{};
        tvmsim_GetStatus(sim, &s);
        return s;
    }
};

TEST_F(Hart, SearchFindsDevicesAtTheirAddressesAndFillsTheSensors) {
    start(kSearchScenario);
    std::vector<std::pair<int, int>> found;  // (channel, polling address) at each RetCode 3
    on_change_hook = [&] {
        if (Dev.RetCode == RET_HART_FOUND && (found.empty() || found.back().first != Dev.HartCh_Cur))
            found.emplace_back(Dev.HartCh_Cur, Dev.HartPollAdr);
    };
    TSensor before = Dev.Sens[0];
    search();

    EXPECT_EQ(found, (std::vector<std::pair<int, int>>{{1, 5}, {3, 0}}));
    EXPECT_TRUE(reached(RET_HART_INFO));
    EXPECT_TRUE(reached(RET_HART_SEARCHED));
    EXPECT_EQ(Dev.HartFirstCh, 1);
    EXPECT_EQ(Dev.Hart[0].IsOn, 0u);
    EXPECT_EQ(Dev.Hart[2].IsOn, 0u);
    EXPECT_EQ(Dev.HartCh[2].IsChecked, 0u) << "channel 3 has no working loop";

    const DeviceInfo &h = Dev.Hart[1];
    EXPECT_EQ(h.IsOn, 1u);
    EXPECT_EQ(h.DeviceId, 0x00BEEFu);
    EXPECT_EQ(h.PollAdr, 5);
    EXPECT_EQ(h.LoopCurrentMode, 0);
    EXPECT_EQ(h.HartRev, 7);
    EXPECT_EQ(h.URV, 1600.0f);
    EXPECT_EQ(h.RangeUnitCode, 12);
    EXPECT_EQ(std::string(h.Tag, 6), "PT-101");
    EXPECT_STREQ(h.Description, GetDescription(h.ExpDevType));
    EXPECT_STRNE(h.Description, "n/a");

    const TSensor &s = Dev.Sens[1];
    EXPECT_EQ(s.IsOn, 1u);
    EXPECT_EQ(s.IsUsed, 1u);
    EXPECT_STREQ(s.SN, "48879");
    EXPECT_STREQ(s.Name, h.Description);
    EXPECT_EQ(s.P_hi_kPa, 1600.0f);
    EXPECT_STREQ(s.UnitText, "кПа"_cp1251);
    EXPECT_EQ(s.I_lo, 4.0f);
    EXPECT_EQ(s.I_hi, 20.0f);
    EXPECT_STREQ(s.I_UnitText, "мА"_cp1251);

    // 20..4 mA output, range in bar
    const TSensor &s4 = Dev.Sens[3];
    EXPECT_EQ(Dev.Hart[3].OutMode, 3);
    EXPECT_EQ(s4.I_lo, 20.0f);
    EXPECT_EQ(s4.I_hi, 4.0f);
    EXPECT_EQ(s4.Factor, 100.0f);
    EXPECT_EQ(s4.P_hi_kPa, 1600.0f);
    EXPECT_STREQ(s4.UnitText, "Бар"_cp1251);

    EXPECT_EQ(std::memcmp(&Dev.Sens[0], &before, sizeof before), 0) << "no device: record untouched";
    // the measurement cycle takes the line back to the calibrator's settings
    run(1);
    EXPECT_EQ(LineMode, 0);
}

TEST_F(Hart, SearchWithoutWorkingChannelEndsAtOnce) {
    start("[calibrator]\n");
    SetTask(TASK_HART_SEARCH, nullptr);
    ASSERT_TRUE(run_until([] { return reached(RET_HART_SEARCHED); }, 1));
    EXPECT_EQ(Dev.HartFirstCh, -1);
    for (const DeviceInfo &h : Dev.Hart) EXPECT_EQ(h.IsOn, 0u);
    ASSERT_TRUE(run_until(in_cycle, 1));
}

TEST_F(Hart, SearchAfterARunEndsInTheCycle) {
    start("[calibrator]\n");
    HartSearchOk = HartSearchErr = tvm_Hart_Check_I;  // as a run would have left them
    search();
    EXPECT_EQ(Dev.Task, TASK_MEAS);
}

TEST_F(Hart, BusyOrSilentDevicesLeaveTheRecordConsistent) {
    start(R"(
[calibrator]
[channel1]
type = hart
busy = 1
[channel2]
type = hart
)");
    tvmsim_Fault(sim, "corrupt count=1 address=hart command=13", nullptr, 0);
    std::vector<const char *> errors;
    on_change_hook = [&] {
        if (Dev.ErrorCode == 2 && (errors.empty() || errors.back() != Dev.ErrorText)) errors.push_back(Dev.ErrorText);
    };
    // channel 2's device goes silent once its identity has been read
    bool silenced = false;
    auto hook = on_change_hook;
    on_change_hook = [&, hook] {
        hook();
        if (!silenced && Dev.HartCh_Cur == 1 && Dev.RetCode == RET_HART_FOUND && Dev.HartProgress >= 3) {
            tvmsim_SetHartSilent(sim, 1, 1);
            silenced = true;
        }
    };
    search();
    // the busy answer to the probe at address 0 is asked again: found, and
    // no error for it
    for (const char *e : errors) EXPECT_STRNE(e, "Ошибка HART-команды 0   Код ошибки: 32"_cp1251);
    EXPECT_EQ(Dev.Hart[0].IsOn, 1u);
    EXPECT_EQ(Dev.Hart[0].PollAdr, 0);
    // a device that answered command 0 counts as found even if it fell silent
    EXPECT_TRUE(silenced);
    EXPECT_EQ(Dev.Hart[1].IsOn, 1u);
    EXPECT_EQ(Dev.HartFirstCh, 0);
    EXPECT_EQ(check_DeviceInfo(&Dev.Hart[1]), 0);
    EXPECT_EQ(Dev.Hart[1].RxCmd, 0) << "the last reply that came was command 0's";
    EXPECT_EQ(Dev.Hart[1].URV, 0.0f) << "never read";
    // a later search sees the device again
    tvmsim_SetHartSilent(sim, 1, 0);
    search();
    EXPECT_EQ(Dev.Hart[0].IsOn, 1u);
    EXPECT_EQ(Dev.Hart[1].URV, 1600.0f);
    EXPECT_EQ(Dev.HartFirstCh, 0);
}

// A device busy with something else answers 32 and carries nothing out: it
// is asked again, within the step's transmissions, at every step of every
// chain, and only a device still busy after them is an error.
TEST_F(Hart, ABusyDeviceIsAskedAgainAtEveryStep) {
    start(R"(
[calibrator]
[channel1]
type = hart
lrv = 0
urv = 400
)");
    std::vector<std::string> errors;
    on_change_hook = [&] {
        if (Dev.ErrorCode == 2 && Dev.ErrorText && (errors.empty() || errors.back() != Dev.ErrorText))
            errors.push_back(Dev.ErrorText);
    };
    struct Busy {
        const char *when;
        int progress;  // HartProgress published just before the command goes out
        int replies;
    };
    // the probe, the identity read (command 0 of the read chain), the tag
    // (13) and the range (15), each busy once and twice
    for (const Busy &b :
         {Busy{"the probe", 0, 2}, Busy{"command 0", 2, 2}, Busy{"command 13", 4, 1}, Busy{"command 15", 6, 2}}) {
        SCOPED_TRACE(b.when);
        errors.clear();
        bool made = false;
        auto hook = on_change_hook;
        on_change_hook = [&, hook] {
            hook();
            if (!made && Dev.HartCh_Cur == 0 && Dev.HartProgress == b.progress) {
                tvmsim_SetHartBusy(sim, 0, b.replies);
                made = true;
            }
        };
        search();
        on_change_hook = hook;
        EXPECT_TRUE(made);
        EXPECT_TRUE(errors.empty()) << errors.front();
        EXPECT_EQ(Dev.Hart[0].IsOn, 1u);
        EXPECT_EQ(Dev.Hart[0].URV, 400.0f) << "every command read";
        EXPECT_GT(Dev.Hart[0].Tag[0], 0) << "the tag read";
    }
    // busy for three transmissions of the probe, as many as a lost reply is
    // repeated: waited for all the same, and found
    errors.clear();
    tvmsim_SetHartBusy(sim, 0, 3);
    search();
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(Dev.Hart[0].IsOn, 1u);
    // busy at the request and at every one of its eight asks: an error, and not found
    tvmsim_SetHartBusy(sim, 0, 9);
    search();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front(), std::string("Ошибка HART-команды 0   Код ошибки: 32"_cp1251));
    EXPECT_EQ(Dev.Hart[0].IsOn, 0u);
}

// ---- write parameters and reset ------------------------------------------------

struct HartWrite : Hart {
    void SetUp() override {
        Hart::SetUp();
        start(R"(
[calibrator]
[channel2]
type = hart
poll_address = 5
lrv = 0
urv = 1600
damping = 0.5
)");
        search();
        ASSERT_EQ(Dev.Hart[1].IsOn, 1u);
        keep_all();
    }
    // write fields as the device has them
    static void keep_all() {
        const DeviceInfo &h = Dev.Hart[1];
        Dev.HartCh_Cur = 1;
        Dev.Wr_PollAdr = h.PollAdr;
        Dev.Wr_LRV = h.LRV;
        Dev.Wr_URV = h.URV;
        Dev.Wr_Units = h.RangeUnitCode;
        Dev.Wr_Damping = h.Damping;
        Dev.Wr_TransferFn = h.TransferFn;
    }
    void write() {
        milestones.clear();
        SetTask(TASK_HART_WRITE, nullptr);
        ASSERT_TRUE(run_until(in_cycle, 30));
        ASSERT_TRUE(reached(RET_HART_WRITTEN));
    }
};

TEST_F(HartWrite, EqualValuesAreNotWritten) {
    uint16_t changes = Dev.Hart[1].CfgChangeCounter;
    write();
    EXPECT_EQ(Dev.Hart[1].CfgChangeCounter, changes);
    EXPECT_GE(Dev.HartProgress, 11);
}

TEST_F(HartWrite, NewUpperRangeValueSendsBothEnds) {
    uint16_t changes = Dev.Hart[1].CfgChangeCounter;
    Dev.Wr_URV = 1000;
    write();
    const DeviceInfo &h = Dev.Hart[1];
    EXPECT_EQ(h.URV, 1000.0f);
    EXPECT_EQ(h.LRV, 0.0f);
    EXPECT_EQ(h.RangeUnitCode, 12);
    EXPECT_EQ(h.CfgChangeCounter, changes + 1) << "only command 35";
    EXPECT_EQ(Dev.ErrorCode, 0);
}

TEST_F(HartWrite, AddressZeroSwitchesTheLoopCurrentOn) {
    Dev.Wr_PollAdr = 0;
    Dev.Wr_Damping = 2.0f;
    Dev.Wr_TransferFn = 1;
    Dev.Wr_Units = 7;  // bar: the range follows in the new units
    Dev.Wr_LRV = 0;
    Dev.Wr_URV = 16;
    write();
    const DeviceInfo &h = Dev.Hart[1];
    EXPECT_EQ(h.PollAdr, 0);
    EXPECT_EQ(h.LoopCurrentMode, 1);
    EXPECT_EQ(h.Damping, 2.0f);
    EXPECT_EQ(h.TransferFn, 1);
    EXPECT_EQ(h.RangeUnitCode, 7);
    EXPECT_NEAR(h.URV, 16.0f, 1e-4);

    keep_all();
    Dev.Wr_PollAdr = 3;
    write();
    EXPECT_EQ(Dev.Hart[1].PollAdr, 3);
    EXPECT_EQ(Dev.Hart[1].LoopCurrentMode, 0);
}

TEST_F(HartWrite, RefusedWriteShowsTheDevicesText) {
    Dev.Wr_URV = 5000;  // beyond the sensor: the device refuses
    write();
    EXPECT_EQ(Dev.Hart[1].LRV, 0.0f);
    EXPECT_EQ(Dev.Hart[1].URV, 1600.0f);
    EXPECT_TRUE(traced("HartAnswerCode ERROR"));
}

TEST_F(HartWrite, WithoutAChannelNothingIsSent) {
    for (int32_t bad : {-1, 4}) {
        trace.clear();
        milestones.clear();
        Dev.HartCh_Cur = bad;
        SetTask(TASK_HART_WRITE, nullptr);
        ASSERT_TRUE(run_until(in_cycle, 2));
        EXPECT_FALSE(reached(RET_HART_WRITTEN));
        EXPECT_FALSE(traced("tvm_Hart_WriteAllParam_1")) << bad;
        EXPECT_FALSE(traced("Cmu_SelectHARTch")) << bad;
    }
}

TEST_F(HartWrite, ResetRestartsTheDeviceAndBadChannelsSendNothing) {
    int32_t ch = 1;
    SetTask(TASK_HART_RESET, &ch);
    ASSERT_TRUE(run_until(in_cycle, 5));
    EXPECT_TRUE(traced("tvm_Hart_ResetDev_3"));
    EXPECT_EQ(Dev.Hart[1].RxCmd, 42);
    EXPECT_EQ(Dev.Hart[1].RespCode, 0);

    for (int32_t bad : {0, 4, -1}) {  // channel 1 has no device
        trace.clear();
        SetTask(TASK_HART_RESET, &bad);
        ASSERT_TRUE(run_until(in_cycle, 2));
        EXPECT_FALSE(traced("tvm_Hart_ResetDev_2")) << bad;
    }
    trace.clear();
    SetTask(TASK_HART_RESET, nullptr);
    ASSERT_TRUE(run_until(in_cycle, 2));
    EXPECT_FALSE(traced("tvm_Hart_ResetDev_2"));
}

TEST_F(Hart, WriteProtectedDeviceKeepsItsValues) {
    start("[calibrator]\n[channel1]\ntype = hart\nwrite_protected = yes\n");
    search();
    Dev.HartCh_Cur = 0;
    const DeviceInfo &h = Dev.Hart[0];
    Dev.Wr_PollAdr = h.PollAdr;
    Dev.Wr_LRV = h.LRV;
    Dev.Wr_URV = 1000;
    Dev.Wr_Units = h.RangeUnitCode;
    Dev.Wr_Damping = h.Damping;
    Dev.Wr_TransferFn = h.TransferFn;
    // the refusal arrives with a broken checksum: its code still has a text
    tvmsim_Fault(sim, "corrupt count=1 address=hart command=35", nullptr, 0);
    std::vector<std::string> texts;
    on_change_hook = [&] {
        if (Dev.ErrorCode == 2) texts.emplace_back(Dev.ErrorText ? Dev.ErrorText : "(null)");
    };
    SetTask(TASK_HART_WRITE, nullptr);
    ASSERT_TRUE(run_until(in_cycle, 30));
    EXPECT_EQ(h.URV, 1600.0f);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "Ошибка прибора: Активен режим защиты от записи."_cp1251);
}

// ---- current output --------------------------------------------------------------

TEST(HartCoefficients, CorrectionForTransmittersWithoutOutputTrim) {
    float A1, B1;
    Hart_CorrectCoefficients(2, 1, 4.1f, 20.1f, 1, &A1, &B1);
    EXPECT_FLOAT_EQ(A1, 2.0f);
    EXPECT_NEAR(B1, 0.8f, 1e-5);
    Hart_CorrectCoefficients(2, 1, 4.1f, 4.1f, 1, &A1, &B1);  // no spread: slope kept
    EXPECT_FLOAT_EQ(A1, 2.0f);
    Hart_CorrectCoefficients(0, 1, 4.0f, 20.2f, 1, &A1, &B1);
    EXPECT_FLOAT_EQ(A1, 0.0f);
    Hart_CorrectCoefficients(1, 0, 19.9f, 4.1f, 3, &A1, &B1);  // 20..4 mA output
    EXPECT_FLOAT_EQ(A1, 16.0f / (4.1f - 19.9f));
    EXPECT_NEAR(B1, 4.0f - 4.1f * A1, 1e-5);
}

struct HartOutput : Hart {
    void SetUp() override {
        Hart::SetUp();
        start(kOutputErrors);
        search();
        ASSERT_EQ(Dev.Hart[0].IsOn, 1u);
        ASSERT_EQ(Dev.Hart[2].IsOn, 1u);
    }
    std::vector<std::string> statuses;
    void watch_status() {
        on_change_hook = [this] {
            std::string s = Dev.StrStatus ? Dev.StrStatus : "";
            if (!s.empty() && (statuses.empty() || statuses.back() != s)) statuses.push_back(s);
        };
    }
};

TEST_F(HartOutput, CheckMeasuresTheOutputErrorAtThreePoints) {
    Dev.HartCh[2].IsChecked = 0;  // channel 3 does not take part
    watch_status();
    SetTask(TASK_HART_CHECK_I, nullptr);
    ASSERT_TRUE(run_until(in_cycle, 60));
    const float points[3] = {4, 12, 20};
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(Dev.HartCh[0].I_meas[k], 1.001 * points[k] + 0.016, 1e-3) << k;
        EXPECT_NEAR(Dev.HartCh[0].I_err[k], stage_err(points[k], 1.001, 0.016), 0.005) << k;
        EXPECT_LT(Dev.HartCh[2].I_meas[k], TVM_NOVALUE_LIMIT);
        EXPECT_LT(Dev.HartCh[2].I_err[k], TVM_NOVALUE_LIMIT);
    }
    EXPECT_EQ(statuses,
              (std::vector<std::string>{"Уст. тока 4 мА"_cp1251, "Измерение тока"_cp1251, "Уст. тока 12 мА"_cp1251,
                                        "Измерение тока"_cp1251, "Уст. тока 20 мА"_cp1251, "Измерение тока"_cp1251,
                                        "Выход из режима фикс. тока"_cp1251}));
    // the outputs follow the pressure again
    run(2);
    EXPECT_NEAR(st().current_mA[0], 1.001 * (4 + 16 * st().p_kPa / 400) + 0.016, 0.01);
}

TEST_F(HartOutput, TrimCorrectsBothKindsOfTransmitter) {
    std::vector<int> points_seen;
    on_change_hook = [&] {
        if (Dev.StrStatus && std::strncmp(Dev.StrStatus, "Уст. тока"_cp1251, 9) == 0 &&
            (points_seen.empty() || points_seen.back() != Dev.HartStep))
            points_seen.push_back(Dev.HartStep);
    };
    SetTask(TASK_HART_TUNE_I, nullptr);
    ASSERT_TRUE(run_until(in_cycle, 120));
    // 4 and 20 mA before the trim, all three points after it
    EXPECT_EQ(points_seen, (std::vector<int>{0, 2, 0, 1, 2}));
    EXPECT_TRUE(traced("tvm_Hart_Tune_I_Old_2")) << "channel 3 refuses 45/46";
    for (int c : {0, 2})
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(Dev.HartCh[c].I_err[k], 0.0f, 0.01) << c << " " << k;

    // a later check measures all three points again
    points_seen.clear();
    SetTask(TASK_HART_CHECK_I, nullptr);
    ASSERT_TRUE(run_until(in_cycle, 60));
    EXPECT_EQ(points_seen, (std::vector<int>{0, 1, 2}));
    EXPECT_NEAR(Dev.HartCh[2].I_err[2], 0.0f, 0.01);
}

TEST_F(HartOutput, ExitReleasesEveryTransmitterFound) {
    // outputs fixed by hand, the sequencer idle (as another program could leave them)
    CurStep = nullptr;
    for (int c : {0, 2}) {
        Cmu_SelectHARTch(c);
        run(0.5);
        TxCmd_f(40, 20.0f);
        run(1.5);
        ASSERT_EQ(tvmsim_HartFixedCurrent(sim, c), 20.0) << c;
    }
    SetTask(TASK_HART_EXIT_I, nullptr);
    ASSERT_TRUE(run_until(in_cycle, 30));
    run(2);
    double p = st().p_kPa;
    EXPECT_NEAR(st().current_mA[0], 1.001 * (4 + 16 * p / 400) + 0.016, 0.01);
    EXPECT_NEAR(st().current_mA[2], 0.998 * (4 + 16 * p / 400) - 0.02, 0.01);
}

TEST_F(Hart, ExitLeavesLoopsWithoutADeviceAlone) {
    start("[calibrator]\n[channel1]\ntype = plain\n[channel2]\ntype = hart\n");
    search();
    SetTask(TASK_HART_EXIT_I, nullptr);
    std::vector<int> channels;
    on_change_hook = [&] {
        if (Dev.HartCh_Cur >= 0 && (channels.empty() || channels.back() != Dev.HartCh_Cur))
            channels.push_back(Dev.HartCh_Cur);
    };
    ASSERT_TRUE(run_until(in_cycle, 30));
    // nobody would answer on channel 1: asking there only gave error 4
    EXPECT_EQ(std::find(channels.begin(), channels.end(), 0), channels.end());
    EXPECT_NE(std::find(channels.begin(), channels.end(), 1), channels.end());
    EXPECT_FALSE(traced("tvm_HART_Exit_I_out_4"));
    EXPECT_EQ(tvmsim_HartCarried(sim, 1, 40), 1);
}

// ---- sensor trim --------------------------------------------------------------------

const char kSensorErrors[] = R"(
[calibrator]
current_noise = 0
noise = 0
jitter = 0
[channel2]
type = hart
lrv = 0
urv = 400
sensor_offset = -1.2
sensor_gain = 1.002
)";

TEST_F(Hart, SensorTrimWaitsForReadinessAndWritesBothPoints) {
    start(kSensorErrors);
    search();
    ASSERT_EQ(Dev.Hart[1].IsOn, 1u);
    Dev.TrimOn[1] = 1;
    Dev.Trim_Pmin = 20;
    Dev.Trim_Pmax = 400;
    Dev.Trim_Corridor = 0.05f;
    Dev.Trim_Time = 10;

    // before: the transmitter reads 1.2 kPa low at zero
    Dev.P_target = 0;
    Dev.Mode = 1;
    run(30);
    EXPECT_NEAR(Dev.Ch[1].Err_pct, -0.3, 0.05);

    // the moments the trim points go out, and the pressure then
    uint32_t start_ms = plat_GetTickCount(), lower_at = 0, upper_at = 0;
    float lower_p = 0, upper_p = 0;
    SetTask(TASK_HART_TRIM, nullptr);
    ASSERT_TRUE(run_until(
        [&] {
            if (!lower_at && CurStep == tvm_Hart_Tune_Trim_Write_min_3)
                lower_at = plat_GetTickCount(), lower_p = Dev.P_etl;
            if (!upper_at && CurStep == tvm_Hart_Tune_Trim_Write_max_3)
                upper_at = plat_GetTickCount(), upper_p = Dev.P_etl;
            return Dev.Task == TASK_MEAS;
        },
        300));
    ASSERT_NE(lower_at, 0u);
    ASSERT_NE(upper_at, 0u);
    EXPECT_GE(lower_at - start_ms, 10000u) << "ten seconds of settled readings first";
    EXPECT_GE(upper_at - lower_at, 10000u);
    EXPECT_NEAR(lower_p, 20.0f, 0.6f);
    EXPECT_NEAR(upper_p, 400.0f, 0.6f);
    EXPECT_EQ(Dev.Mode, 1) << "still regulating at the upper pressure";
    EXPECT_NEAR(Dev.P_target, 400.0f, 1e-3);

    // after: right at both ends and in between
    for (float p : {400.0f, 200.0f, 20.0f}) {
        Dev.P_target = p;
        run(40);
        EXPECT_NEAR(Dev.Ch[1].Err_pct, 0.0, 0.02) << p;
    }
}

// A transmitter that never answers its trim points is reported by the
// error the trim raises (the station adds the channel), never passed over
// as trimmed; one that answers raises nothing.
struct SensorTrimAnswer : Hart, ::testing::WithParamInterface<bool> {};

TEST_P(SensorTrimAnswer, OnlyALostAnswerRaisesTheTrimError) {
    const bool lost = GetParam();
    start(kSensorErrors);
    search();
    Dev.TrimOn[1] = 1;
    Dev.Trim_Pmin = 20;
    Dev.Trim_Pmax = 400;
    Dev.Trim_Corridor = 0.05f;
    Dev.Trim_Time = 10;
    if (lost) tvmsim_DropReplies(sim, 1000, TVMSIM_HART, 82);
    int32_t raised = 0;
    on_change_hook = [&] {
        if (Dev.Task == TASK_HART_TRIM && Dev.ErrorCode > 1 && !raised) raised = Dev.ErrorCode;
    };
    SetTask(TASK_HART_TRIM, nullptr);
    ASSERT_TRUE(run_until([] { return Dev.Task == TASK_MEAS; }, 300));
    on_change_hook = nullptr;
    EXPECT_EQ(raised, lost ? TVM_ERR_SENSOR_TRIM : 0);
    EXPECT_STREQ(DevErrorText(TVM_ERR_SENSOR_TRIM), "Сбой подстройки сенсора"_cp1251);
    EXPECT_EQ(tvmsim_HartCarried(sim, 1, 82), 2) << "both points are still sent";
}

INSTANTIATE_TEST_SUITE_P(LostOrAnswered, SensorTrimAnswer, ::testing::Bool());

TEST_F(Hart, SensorTrimWithAShortReadinessTimeStillEnds) {
    start(kSensorErrors);
    search();
    Dev.TrimOn[1] = 1;
    Dev.Trim_Pmin = 0;
    Dev.Trim_Pmax = 400;
    Dev.Trim_Corridor = 0.05f;
    Dev.Trim_Time = 1;  // shorter than one measurement pass
    SetTask(TASK_HART_TRIM, nullptr);
    ASSERT_TRUE(run_until([] { return Dev.Task == TASK_MEAS; }, 300));
    EXPECT_TRUE(traced("tvm_Hart_Tune_Trim_Write_max_3"));
}

}  // namespace
