// SPDX-License-Identifier: GPL-3.0-or-later
// The link core: SetTask, the step sequencer, Update, error codes, trace.
#include <tvmplat/cp1251.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "support/virtual_link.h"

namespace {

// Drives the link core one tick at a time, with no calibrator answering. SetTask and ToNext change
// the shared Dev record and CurStep, ticks run the current step, and Update reports record changes
// through Dev.OnChange. Debug lines are collected in trace, which lets a test check what was
// announced and what stayed silent. The small step functions and callbacks count their own calls
// in globals, so a test resets the counter before using it.
std::vector<std::string> trace;
void capture(const char *line, void *) { trace.emplace_back(line); }

struct Core : VirtualLink {
    void SetUp() override {
        VirtualLink::SetUp();
        // Emptied after the base set-up, so its messages do not count in tests that compare the
        // whole trace.
        trace.clear();
        plat_SetDebugSink(capture, nullptr);
    }
    void TearDown() override {
        plat_SetDebugSink(nullptr, nullptr);
        VirtualLink::TearDown();
    }
};

int step_runs = 0;
// Never calls ToNext, so it stays the current step and runs at each tick, whatever it returns.
int counting_step() { return ++step_runs; }
int moving_step() {
    ++step_runs;
    ToNext(counting_step, 0);
    return 0;
}

TEST_F(Core, FreshRecordHasNoValuesAndTag) {
    // TASK_GETDEV writes the address of the global record through this pointer; the caller gets
    // the record itself, not a copy.
    TDev *p = nullptr;
    EXPECT_EQ(SetTask(TASK_GETDEV, &p), 0);
    ASSERT_EQ(p, &Dev);
    EXPECT_EQ(p->Size, TDEV_SIZE);
    EXPECT_STREQ(p->Signature, "TDev");
    for (float v : {p->P_etl, p->P_atm, p->P_target, p->Cmu_I[0], p->Cmu_I[1], p->Cmu_I[2], p->Cmu_I[3]})
        EXPECT_LT(v, TVM_NOVALUE_LIMIT);
    uint32_t bits;
    std::memcpy(&bits, &p->P_etl, 4);
    // Pins the exact bit pattern of the "no value" mark, which the limit comparison above would
    // not do.
    EXPECT_EQ(bits, 0xF48DFEB6u);
    for (uint8_t st : p->Cmu_ChState) EXPECT_EQ(st, 1);
    EXPECT_EQ(p->LinkState, 0);
    EXPECT_EQ(p->Stat_P_etl.Window_ms, 10000u);
    EXPECT_FLOAT_EQ(p->Cond.Corridor, 0.05f);
    for (const DeviceInfo &h : p->Hart) {
        EXPECT_EQ(h.Size, DEVINFO_SIZE);
        EXPECT_EQ(h.Signature, 23163u);
        EXPECT_EQ(h.OutMode, 1);
    }
    EXPECT_LT(p->HartCh[2].I_meas[1], TVM_NOVALUE_LIMIT);
    EXPECT_LT(p->Relay[3].P2_off, TVM_NOVALUE_LIMIT);
    EXPECT_EQ(p->pUail, static_cast<void *>(&Uail));
}

TEST_F(Core, SetTaskCodesWithoutChain) {
    int dummy = 0;
    TDev *p = nullptr;
    EXPECT_EQ(SetTask(TASK_GETDEV, &p), 0);
    EXPECT_EQ(p, &Dev);
    EXPECT_EQ(CurStep, nullptr) << "code 2 starts nothing";

    // Code 0 refuses a null argument, while codes 1 and 18 accept one.
    EXPECT_EQ(SetTask(0, nullptr), -1);
    EXPECT_EQ(SetTask(0, &dummy), 0);
    EXPECT_EQ(SetTask(1, nullptr), 0);
    EXPECT_EQ(SetTask(18, nullptr), 0);
    EXPECT_EQ(CurStep, nullptr);

    // Leftovers of an earlier task, set so that the checks below show SetTask clearing them.
    Dev.ErrorText = "x";
    Dev.RetCode = 7;
    EXPECT_EQ(SetTask(19, &dummy), 0);
    EXPECT_EQ(Dev.Task, 19);
    EXPECT_EQ(Dev.pTaskArg, &dummy);
    EXPECT_EQ(Dev.ErrorText, nullptr);
    EXPECT_EQ(Dev.RetCode, 0);
    EXPECT_STREQ(Dev.StrStatus, "");
    EXPECT_STREQ(Dev.StrChannel, "");
    EXPECT_STREQ(Dev.StrSpare, "");
}

TEST_F(Core, SetTaskClearsTheWholeTaskBlock) {
    Dev.Reserved20 = Dev.CheckStep = Dev.HartStep = Dev.HartProgress = 9;
    Dev.ErrorCode = 3;
    SetTask(1, nullptr);
    EXPECT_EQ(Dev.Task, 1);
    // The OR is zero only when all five fields are zero.
    EXPECT_EQ(Dev.Reserved20 | Dev.CheckStep | Dev.HartStep | Dev.HartProgress | Dev.ErrorCode, 0);
}

TEST_F(Core, SetModeStoresLowByteAtOnce) {
    // The argument is wider than the field: of 0x0102 only the low byte 0x02 is kept.
    int32_t mode = 0x0102;
    SetTask(TASK_SETMODE, &mode);
    EXPECT_EQ(Dev.Mode, 2);
}

TEST_F(Core, AnyCodeWithNullOrValidPointerIsSafe) {
    int32_t arg = 0;
    for (int32_t code = -3; code <= 25; ++code) {
        if (code == TASK_GETDEV) continue;  // writes the record's address through arg
        EXPECT_NO_FATAL_FAILURE(SetTask(code, nullptr));
        EXPECT_NO_FATAL_FAILURE(SetTask(code, &arg));
        EXPECT_EQ(Dev.Task, code);
    }
    EXPECT_EQ(SetTask(TASK_GETDEV, nullptr), 0);
}

TEST_F(Core, ToNextDelayCountsTicks) {
    step_runs = 0;
    ToNext(counting_step, 0);
    // Scheduling a step also refills its retry count to 3.
    EXPECT_EQ(cRepeat, 3);
    ticks(1);
    EXPECT_EQ(step_runs, 1) << "delay 0 runs at the next tick";

    // Replaces the step that was still repeating, so the ticks below run only moving_step. The
    // delay is counted down over five ticks and the step runs at the next one.
    ToNext(moving_step, 5);
    step_runs = 0;
    ticks(5);
    EXPECT_EQ(step_runs, 0);
    ticks(1);
    EXPECT_EQ(step_runs, 1) << "delay 5 runs at the sixth tick";
}

TEST_F(Core, StepThatDoesNotMoveOnRunsAgain) {
    step_runs = 0;
    ToNext(counting_step, 0);
    ticks(4);
    EXPECT_EQ(step_runs, 4);
}

TEST_F(Core, TickWithoutStepOnlyTraces) {
    ticks(2);
    EXPECT_EQ(trace, (std::vector<std::string>{"OnTimer is NNLL !!! ", "OnTimer is NNLL !!! "}));
}

int change_calls = 0;
void on_change() { ++change_calls; }
void on_change_writes() {
    ++change_calls;
    Dev.GuiRequest = uint8_t(Dev.GuiRequest + 1);  // the workstation writing inside the callback
}

TEST_F(Core, UpdateCallsOnChangeOnlyOnChange) {
    // Takes the current record as the base for comparison, so that only later changes are counted.
    Update();
    change_calls = 0;
    Dev.OnChange = on_change;
    Update();  // registering the callback is itself a change
    EXPECT_EQ(change_calls, 1);
    Update();
    EXPECT_EQ(change_calls, 1) << "unchanged record";
    Dev.P_etl = 12.5f;
    Update();
    EXPECT_EQ(change_calls, 2);

    // Swapping the callback is a change in itself, so the next Update calls it once. What it
    // writes to GuiRequest must become part of the base for comparison, or every Update would
    // trigger another call.
    Dev.OnChange = on_change_writes;
    Update();
    EXPECT_EQ(change_calls, 3);
    Update();
    EXPECT_EQ(change_calls, 3) << "a change made inside OnChange is not reported back";
}

TEST_F(Core, RetCodeAndErrorCodesPublish) {
    Update();
    change_calls = 0;
    Dev.OnChange = on_change;
    Update();
    // Publishes by itself, with no Update from the test: the count goes from 1, for registering
    // the callback, to 2.
    SetDevRetCode(RET_SETTINGS);
    EXPECT_EQ(Dev.RetCode, RET_SETTINGS);
    EXPECT_EQ(change_calls, 2);

    _SetDevErrorCode(14);
    EXPECT_EQ(Dev.ErrorCode, 14);
    EXPECT_STREQ(Dev.ErrorText, "Диапазон прибора превышает диапазон TVM!"_cp1251);
    EXPECT_EQ(change_calls, 3) << "the workstation is notified";

    // A code without a text of its own keeps its number and gets a general text.
    _SetDevErrorCode(42);
    EXPECT_EQ(Dev.ErrorCode, 42);
    EXPECT_STREQ(Dev.ErrorText, "Undef error code");

    ClearDevErrorCode();
    EXPECT_EQ(Dev.ErrorCode, 0);
    EXPECT_STREQ(Dev.ErrorText, "Ok");
}

TEST_F(Core, DbgXDumpsBytesInUpperCaseHex) {
    const uint8_t bytes[] = {0x06, 0x82};
    dbgX("rx: ", bytes, 2);
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0], "rx: 06 82 ");

    // 600 bytes at three characters each would need 1800, well over one line of 1024.
    std::vector<uint8_t> many(600, 0xAB);
    dbgX("big", many.data(), int(many.size()));
    EXPECT_LT(trace[1].size(), 1024u) << "a dump is cut to one line";
    EXPECT_EQ(trace[1].substr(0, 9), "bigAB AB ");
}

TEST_F(Core, TimerStartsOnceAndStopsOnce) {
    EXPECT_EQ(SetTimerProc(TVM_TICK_MS), 0) << "already running";
    EXPECT_EQ(KillTimerProc(), 0);
    EXPECT_EQ(KillTimerProc(), -1);
    // Started again because the test has just stopped the timer that the fixture had running.
    EXPECT_EQ(SetTimerProc(TVM_TICK_MS), 0);
}

TEST_F(Core, ToNextNamesTheStepInTraceAndRecord) {
    ToNext(tvm_Connect, 0);
    EXPECT_STREQ(Dev.StepName, "tvm_Connect");
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0], "ToNext():  tvm_Connect()");
    ToNext(tvm_MeasControl, 0);
    EXPECT_STREQ(Dev.StepName, "-- meas --");
    trace.clear();
    // Steps without a name must also clear StepName, or the record would go on showing the
    // previous step.
    for (TStep unnamed : {TStep(counting_step), TStep(tvm_MeasControl_1), TStep(tvm_MeasControl_2),
                          TStep(tvm_Cmu_StartRead), TStep(tvm_Cmu_ReadRelay_Ac)}) {
        ToNext(unnamed, 0);
        EXPECT_EQ(Dev.StepName, nullptr);
    }
    EXPECT_TRUE(trace.empty()) << "unnamed steps are scheduled silently";
    // Drops the last scheduled step, a real link step, so that no later tick runs it.
    CurStep = nullptr;
}

}  // namespace
