// SPDX-License-Identifier: GPL-3.0-or-later
// Calibrator operations end to end, in virtual time, against the in-process
// simulator, through SetTask and the record only.
#include <cmath>
#include <string>
#include <vector>

#include "support/verify_link.h"

namespace {

// The RetCodes in the order the workstation saw them change.
struct Link : VerifyLink {
    // The hook runs for record changes of other kinds too, so a code is added only when it differs
    // from the last one stored.
    std::vector<int32_t> retcodes;
    void SetUp() override {
        VerifyLink::SetUp();
        on_change_hook = [this] {
            if (retcodes.empty() || retcodes.back() != Dev.RetCode) retcodes.push_back(Dev.RetCode);
        };
    }
};

TEST_F(Link, ListeningPathFindsACalibratorThatSendsOnItsOwn) {
    tvmsim_Sim *s = sim_on(7);
    SetTask(TASK_CONNECT, nullptr);
    // SetTask only schedules the first step; the link state moves on once virtual time runs.
    EXPECT_EQ(Dev.LinkState, LINK_NEVER);
    ASSERT_TRUE(run_until([] { return Dev.LinkState == LINK_SEARCHING; }, 1));
    EXPECT_LT(Dev.P_etl, TVM_NOVALUE_LIMIT) << "no value while searching";
    ASSERT_TRUE(run_until([] { return Dev.IsConnected == 1; }, 10));
    EXPECT_EQ(CurStep, tvm_ReadSettings_2) << "the settings request left in the same tick";
    EXPECT_EQ(Dev.Port, 7);
    EXPECT_EQ(Dev.DevID, 84);
    EXPECT_STREQ(Dev.ModelName, "TVM-12KM");
    // The two trace checks tell the paths apart: the calibrator was recognised by listening, so
    // the step that asks every port for its identity never ran.
    EXPECT_TRUE(traced("tvm_Connect_5_LisPort_PCmode"));
    EXPECT_FALSE(traced("tvm_Connect_4_LisAllPorts_ID"));
    EXPECT_EQ(status(s).pc_mode, 1);

    ASSERT_TRUE(run_until([] { return Dev.Task == TASK_MEAS && Dev.IsMeasValid; }, 10));
    // The leading 0 comes from SetTask, which clears RetCode. The order matters to the
    // workstation: found, settings read, then the first measurement cycle.
    EXPECT_EQ(retcodes, (std::vector<int32_t>{0, RET_FOUND, RET_SETTINGS, RET_CYCLE}));
    EXPECT_STREQ(Dev.I_sn, "12K-0457");
    EXPECT_STREQ(Dev.I_date, "14.03.2023");
    EXPECT_EQ(Dev.P_min, -100.0f);
    EXPECT_EQ(Dev.P_max, 2500.0f);
    EXPECT_EQ(Dev.P_span, 2600.0f);
    EXPECT_EQ(Dev.I_version, 205);
    EXPECT_EQ(Dev.I_cPDE, 17);
    EXPECT_EQ(Dev.I_IsValid, 1);
    EXPECT_EQ(Dev.S_IsValid, 1);
    // rdyPrc_2 is a percentage of the span, so the tolerance is known only after both the settings
    // and the identity have been read.
    EXPECT_FLOAT_EQ(Dev.Stat_P_etl.Tol, Dev.P_span * Dev.rdyPrc_2 / 100.0f);
    EXPECT_NEAR(Dev.P_atm, 101.3, 2.0);
}

TEST_F(Link, ProbingPathFindsASilentCalibrator) {
    tvmsim_Sim *s = sim_on(7);
    // With its own frames switched off the simulator only answers requests. Listening then hears
    // nothing, and the search has to go on to the identity request.
    tvmsim_SetCmuFrames(s, 0);
    // Identity code 12 yields DevID 85 and model TVM-12K, where the simulator's default yields 84
    // and TVM-12KM.
    tvmsim_SetIdentityCode(s, 12);
    SetTask(TASK_CONNECT, nullptr);
    ASSERT_TRUE(run_until([] { return Dev.IsConnected == 1; }, 10));
    EXPECT_TRUE(traced("tvm_Connect_4_LisAllPorts_ID"));
    EXPECT_EQ(Dev.DevID, 85);
    EXPECT_STREQ(Dev.ModelName, "TVM-12K");
    EXPECT_EQ(Dev.Port, 7);
}

TEST_F(Link, LowerPortWinsWhenTwoAnswer) {
    // The higher port is attached first, so port 4 can win only by its number and not by the order
    // of attachment.
    tvmsim_SetCmuFrames(sim_on(9), 0);
    tvmsim_SetCmuFrames(sim_on(4), 0);
    SetTask(TASK_CONNECT, nullptr);
    ASSERT_TRUE(run_until([] { return Dev.IsConnected == 1; }, 10));
    EXPECT_EQ(Dev.Port, 4);
    // The losing port may still be open at the moment of connection; a little more time lets it be
    // closed.
    run(1);
    EXPECT_EQ(plat_VirtualPortIsOpen(9), 0) << "the other port is closed";
}

TEST_F(Link, FirstPassSendsSetPointAndModeThenRegulates) {
    tvmsim_Sim *s = sim_on(7);
    connect_and_measure();
    tvmsim_Status st = status(s);
    EXPECT_EQ(LastSentP, Dev.P_target) << "the first pass sent the set point";
    EXPECT_EQ(LastSentMode, float(Dev.Mode)) << "and the mode";
    EXPECT_EQ(st.set_point_kPa, Dev.P_target);

    // The identity gave P_max = 2500, so the target is clamped before sending and the clamped
    // value is written back to the record.
    Dev.P_target = 3000.0f;  // above the calibrator's range
    Dev.Mode = 1;
    SetTask(TASK_MEAS_GUI, nullptr);
    // Waiting for the mode is enough for the checks below, because by then the simulator holds the
    // set point too.
    ASSERT_TRUE(run_until([&] { return status(s).mode == 1; }, 10));
    EXPECT_EQ(Dev.P_target, 2500.0f) << "clamped to P_max";
    EXPECT_EQ(status(s).set_point_kPa, 2500.0f);

    Dev.P_target = 500.0f;
    SetTask(TASK_MEAS_GUI, nullptr);
    ASSERT_TRUE(run_until([] { return std::fabs(Dev.P_etl - 500.0f) < 1.0f; }, 120));
    EXPECT_EQ(Dev.Stat_P_etl.Target, 500.0f);
    // Being near the target is not yet being ready: the statistics need further samples inside the
    // tolerance, hence a second wait.
    ASSERT_TRUE(run_until([] { return Dev.Stat_P_etl.IsReady == 1; }, 60))
        << "settled within the calibrator's readiness band";
    EXPECT_STRNE(Dev.Str_P_etl, " ");
}

TEST_F(Link, RefusedSetPointOrModeRestoresTheRecord) {
    sim_on(7);
    connect_and_measure();
    // The last set point the calibrator took; a refusal has to bring the record back to it.
    float accepted = LastSentP;
    // Without this the target of 4000 would be clamped to 2500 and the calibrator would have
    // nothing to refuse.
    Dev.P_max = 5000.0f;  // the record believes in a wider range than the device
    Dev.P_target = 4000.0f;
    SetTask(TASK_MEAS_GUI, nullptr);
    ASSERT_TRUE(run_until([] { return traced("UAIL Error"); }, 10));
    ASSERT_TRUE(run_until([&] { return Dev.P_target == accepted; }, 5));
    // Emptied so that the check below sees only errors from later passes, not the refusal just
    // provoked.
    trace.clear();
    run(5);
    EXPECT_EQ(Dev.P_target, accepted) << "the next passes send nothing";
    EXPECT_FALSE(traced("UAIL Error"));

    uint8_t mode_before = Dev.Mode;
    // A valid set point paired with an invalid mode: the calibrator could accept 100, yet the
    // refused mode must undo both.
    Dev.P_target = 100.0f;
    int32_t bad_mode = 7;
    SetTask(TASK_SETMODE, &bad_mode);
    // SetTask stores the new mode in the record at once, so this wait cannot succeed before the
    // refusal has been handled.
    ASSERT_TRUE(run_until([&] { return Dev.Mode == mode_before; }, 10));
    EXPECT_EQ(Dev.P_target, accepted) << "a refused mode restores the set point too";
}

TEST_F(Link, LostSetPointReplyIsRepeated) {
    tvmsim_Sim *s = sim_on(7);
    connect_and_measure();
    tvmsim_DropReplies(s, 1, 1, 2);
    Dev.P_target = 250.0f;
    SetTask(TASK_MEAS_GUI, nullptr);
    ASSERT_TRUE(run_until([] { return LastSentP == 250.0f; }, 10));
    EXPECT_EQ(Dev.P_target, 250.0f);
    // cRepeat counts down from 3, so 2 marks the first lost reply. The request is repeated and the
    // link stays up, with no new search.
    EXPECT_TRUE(traced("Error: tvm_Control cRepeat= 2"));
    EXPECT_EQ(Dev.LinkState, LINK_FOUND);
}

TEST_F(Link, ChannelValuesFromTheCmu) {
    tvmsim_Sim *s = sim_on(7);
    // Three transmitters of 0..1600 kPa: at 800 kPa each should give 4 + 16 * 0.5 = 12 mA.
    for (int c = 0; c < 3; ++c) sensor(c, 0, 1600);
    connect_and_measure();
    Dev.P_target = 800.0f;
    Dev.Mode = 1;
    SetTask(TASK_MEAS_GUI, nullptr);
    ASSERT_TRUE(run_until([] { return std::fabs(Dev.P_etl - 800.0f) < 0.5f; }, 120));
    run(5);
    EXPECT_EQ(Dev.Cmu_nActive, 3) << "three transmitters; the switch has no loop current";
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(Dev.Cmu_I[c], 12.0, 0.05) << "channel " << c;
        EXPECT_NEAR(Dev.Ch[c].P_I_kPa, Dev.P_etl, 5.0) << "channel " << c;
        EXPECT_NEAR(Dev.Ch[c].Err_pct, 0.0, 0.3) << "channel " << c;
        EXPECT_GT(Dev.Ch[c].Stat_P.n, 0);
    }
    EXPECT_NE(Dev.Cmu_ChState[3], 0);

    // The same channel read as a square-root sensor.
    sensor(0, 0, 1600, 1);
    run(3);
    // The expected pressure is built from the current just measured, so this checks the formula
    // and not how exactly the simulator holds 12 mA. At exactly 12 mA, x = 0.5 and the result is
    // 400 kPa, not 800.
    float x = (Dev.Ch[0].I - 4.0f) / 16.0f;
    EXPECT_NEAR(Dev.Ch[0].P_I, 1600.0f * x * x, 0.01);

    // An empty sensor range gives no value.
    sensor(1, 0, 0);
    run(3);
    EXPECT_LT(Dev.Ch[1].P_I, TVM_NOVALUE_LIMIT);
    // Only the derived pressure is lost; the current of the same channel is still reported.
    EXPECT_NEAR(Dev.Ch[1].I, 12.0, 0.05);

    // Channel states from the status word.
    tvmsim_SetChannelState(s, 1, 1);
    tvmsim_SetChannelState(s, 2, 2);
    tvmsim_SetChannelState(s, 3, 3);
    run(3);
    EXPECT_EQ(Dev.Cmu_nActive, 1);
    EXPECT_EQ(Dev.Cmu_I[1], 0.0f);
    EXPECT_EQ(Dev.Cmu_ChState[2], 2);
    EXPECT_LT(Dev.Ch[2].P_I_kPa, TVM_NOVALUE_LIMIT);
    EXPECT_EQ(Dev.Sens[2].IsOn, 0u);
}

TEST_F(Link, SwitchContactsRecordThePressureAtSwitching) {
    // A slow ramp, as in a switch test: the pressure of the pass in which a
    // contact changed is at most one pass (about 1.6 s) of ramp away.
    std::string scenario = tvmsim_DefaultScenarioText();
    // The 12 characters replaced are the section header itself, so the rate line lands directly
    // below it and belongs to that section.
    scenario.replace(scenario.find("[calibrator]"), 12, "[calibrator]\nrate = 2");
    sim_on(7, scenario);
    connect_and_measure();
    Dev.Mode = 1;
    // Settles below the closing point first, so that the contact is known to be open before the
    // ramp to 420 crosses 400.
    Dev.P_target = 380.0f;
    SetTask(TASK_MEAS_GUI, nullptr);
    ASSERT_TRUE(run_until([] { return Dev.P_etl > 379.0f; }, 400));
    EXPECT_EQ(Dev.Relay[3].St1, 0);
    Dev.P_target = 420.0f;
    SetTask(TASK_MEAS_GUI, nullptr);
    ASSERT_TRUE(run_until([] { return Dev.Relay[3].St1 == 1; }, 120));
    EXPECT_NEAR(Dev.Relay[3].P1_on, 400.0, 5.0) << "contact 1 of channel 4 closes at 400 kPa";
    EXPECT_LT(Dev.Relay[3].P1_off, 395.0f);
    // The contact has 10 kPa of hysteresis, closing at 400 and opening at 390, so the target must
    // go below 390 and not merely below 400.
    Dev.P_target = 370.0f;
    SetTask(TASK_MEAS_GUI, nullptr);
    ASSERT_TRUE(run_until([] { return Dev.Relay[3].St1 == 0; }, 120));
    EXPECT_NEAR(Dev.Relay[3].P1_off, 390.0, 5.0) << "and opens at 400 - 10 kPa";
    EXPECT_NEAR(Dev.Relay[3].P1_on, 400.0, 5.0) << "the closing pressure stays";
}

TEST_F(Link, SettingsWriteEndsInAFullRead) {
    sim_on(7);
    connect_and_measure();
    Dev.Units = 1;  // MPa
    Dev.cDigits = 4;
    Dev.cAverage = 5;
    Dev.rdyPrc_2 = 0.5f;
    retcodes.clear();
    SetTask(TASK_WRITESET, nullptr);
    // This code follows the reading of the settings, so the values checked next have been to the
    // calibrator and back.
    ASSERT_TRUE(run_until([] { return Dev.RetCode == RET_SETTINGS; }, 15));
    EXPECT_EQ(Dev.Units, 1);
    EXPECT_EQ(Dev.cAverage, 5);
    EXPECT_FLOAT_EQ(Dev.UnitFactor, 0.001f);
    // The tolerance is recomputed from the new percentage: 2600 * 0.5 / 100 = 13 kPa.
    EXPECT_FLOAT_EQ(Dev.Stat_P_etl.Tol, 2600.0f * 0.5f / 100.0f);
    ASSERT_TRUE(run_until([] { return Dev.RetCode == RET_CYCLE; }, 2));
    // Lets at least one pass finish with the new factor before the converted pressure is compared.
    run(3);
    EXPECT_NEAR(Dev.P_etl_u, Dev.P_etl * 0.001f, 1e-6);
}

TEST_F(Link, LostCalibratorIsSearchedAgainAndFound) {
    tvmsim_Sim *s = sim_on(7);
    connect_and_measure();
    tvmsim_Unplug(s, 8000);
    ASSERT_TRUE(run_until([] { return Dev.LinkState == LINK_SEARCHING; }, 10));
    // Losing the link wipes the measured values, sets channel 0 to a state other than working and
    // the port to 0, so old readings cannot pass for live ones.
    EXPECT_LT(Dev.P_etl, TVM_NOVALUE_LIMIT);
    EXPECT_LT(Dev.Cmu_I[0], TVM_NOVALUE_LIMIT);
    EXPECT_EQ(Dev.Cmu_ChState[0], 1);
    EXPECT_EQ(Dev.Port, 0);
    ASSERT_TRUE(run_until([] { return Dev.LinkState == LINK_FOUND && Dev.Task == TASK_MEAS; }, 30));
    EXPECT_EQ(Dev.Port, 7);
}

TEST_F(Link, SlowOrBrokenRepliesEndInANewSearch) {
    tvmsim_Sim *s = sim_on(7);
    connect_and_measure();
    tvmsim_TrickleReplies(s, 3, 1, 1, 40);  // measurement replies far too slow
    ASSERT_TRUE(run_until([] { return Dev.LinkState == LINK_SEARCHING; }, 10));
    // The count has fallen from 3 to 1, so the repeats were used up before the library gave the
    // link up.
    EXPECT_TRUE(traced("Error: tvm_Control cRepeat= 1"));
    ASSERT_TRUE(run_until([] { return Dev.LinkState == LINK_FOUND && Dev.IsMeasValid; }, 30));

    tvmsim_CorruptReplies(s, 3, 3, 41);  // CMU positioning replies damaged
    // Cleared so that the next wait can match only an error raised by the damaged CMU replies.
    trace.clear();
    ASSERT_TRUE(run_until([] { return traced("Error: tvm_Cmu  cRepeat= 1"); }, 10));
    ASSERT_TRUE(run_until([] { return Dev.LinkState == LINK_FOUND && Dev.Task == TASK_MEAS; }, 30));
}

// A peer that answers every request with garbage: the library keeps
// searching, one pass after another, and never hangs.
void garbage(void *, uint8_t b, const plat_Line *) {
    // A carriage return ends a request, so each request gets one burst of garbage.
    if (b == '\r') {
        const char junk[] = "!1;$;;zz;\r!x\r!3;12;999\r";
        // One less than sizeof leaves out the terminating zero of the literal.
        plat_VirtualPortSend(3, junk, sizeof junk - 1);
    }
}

TEST_F(Link, GarbageForeverKeepsSearching) {
    plat_VirtualDevice d{};
    d.received = garbage;
    plat_VirtualPortAttach(3, &d);
    SetTask(TASK_CONNECT, nullptr);
    run(30);
    EXPECT_EQ(Dev.LinkState, LINK_SEARCHING);
    // A null step would mean that the chain had stopped, with nothing left to run at the next
    // tick.
    EXPECT_NE(CurStep, nullptr);
    trace.clear();
    run(5);
    EXPECT_TRUE(traced("ToNext():  tvm_Connect()")) << "new passes keep starting";
    plat_VirtualPortDetach(3);
}

}  // namespace

namespace {

// A set point changed while the previous one waits for its answer is sent
// too, not taken as already sent.
TEST_F(Link, ASetPointChangedWhileTheLastIsAnsweredIsStillSent) {
    tvmsim_Sim *s = sim_on(7);
    connect_and_measure();
    Dev.P_target = 150;
    Dev.Mode = 1;
    SetTask(TASK_MEAS_GUI, nullptr);
    // Stops the test in the gap between sending 150 and handling its answer.
    ASSERT_TRUE(run_until([] { return CurStep == tvm_MeasControl_Ac_SetP; }, 5));
    // If the answer made the library take the current target as sent, 200 would be marked as sent
    // without ever leaving.
    Dev.P_target = 200;  // the operator's second step, before the answer
    // Both sides are needed: the simulator must have received 200 and the record must count it as
    // sent.
    ASSERT_TRUE(run_until([&] { return status(s).set_point_kPa == 200.0f && LastSentP == 200.0f; }, 10));
    EXPECT_EQ(Dev.Stat_P_etl.Target, 200.0f);
}

}  // namespace
