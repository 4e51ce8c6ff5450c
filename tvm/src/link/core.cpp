// SPDX-License-Identifier: GPL-3.0-or-later
// SetTask, the step sequencer and the publication of the shared record.
#include "tvm/tvm.h"

#include <cstdio>
#include <cstring>

#include "tasks.h"
#include "tvmplat/c_export.hpp"
#include "tvm/uail.h"

extern "C" {

TDev Dev;
static TDev Shadow;  // private copy that Update compares against

int32_t cRepeat = TVM_REPEAT;
TStep CurStep = nullptr;
int32_t DelayCounter = 0;
uint32_t TimerId = 0;

TStep SettingsReturnStep = nullptr;
TStep SettingsErrorStep = nullptr;
TStep HartSearchOk = nullptr, HartSearchErr = nullptr;
TStep HartCheckOk = nullptr, HartCheckErr = nullptr;
TStep HartTuneOk = nullptr, HartTuneErr = nullptr;
TStep HartTrimOk = nullptr, HartTrimErr = nullptr;
TStep HartExitOk = nullptr, HartExitErr = nullptr;
TStep CmuReadOk = nullptr, CmuReadErr = nullptr;
int32_t HartTwoPoint = 0;
uint32_t HartFixedMask = 0;
int32_t HartReleaseAll = 0;

}  // extern "C"

namespace {

const char *const kEmpty = "";

// What SetTask does besides clearing the task block, by code.
enum class Prep {
    None,
    ArgNonNull,
    StoreDev,
    StoreMode,
    Settings,
    HartSearch,
    HartWrite,
    HartCheck,
    HartTune,
    HartTrim,
    HartExit
};

struct TaskEntry {
    Prep prep;
    TStep first;  // first step of the task; null: nothing is started
};

const TaskEntry kTasks[TASK_MAX + 1] = {
    /* 0 */ {Prep::ArgNonNull, nullptr},
    /* 1 */ {Prep::None, nullptr},
    /* 2 */ {Prep::StoreDev, nullptr},
    /* 3 */ {Prep::None, tvm_Connect},
    /* 4 */ {Prep::None, tvm_MeasControl},
    /* 5 */ {Prep::None, tvm_MeasControl},
    /* 6 */ {Prep::StoreMode, tvm_Control_SetMode},
    /* 7 */ {Prep::Settings, tvm_ReadSettings},
    /* 8 */ {Prep::Settings, tvm_WriteSettings},
    /* 9 */ {Prep::HartSearch, tvm_Hart_Search},
    /* 10 */ {Prep::None, tvm_Hart_ResetDev},
    /* 11 */ {Prep::HartWrite, tvm_Hart_WriteAllParam},
    /* 12 */ {Prep::HartCheck, tvm_Hart_Check_I},
    /* 13 */ {Prep::HartTune, tvm_Hart_Tune_I},
    /* 14 */ {Prep::HartTrim, tvm_Hart_Tune_Trim},
    /* 15 */ {Prep::HartExit, tvm_HART_Exit_I_out},
    /* 16 */ {Prep::None, tvm_Check_HART},
    /* 17 */ {Prep::None, tvm_Check},
    /* 18 */ {Prep::None, nullptr},
};

void clear_task_block() {
    Dev.Task = 0;
    Dev.pTaskArg = nullptr;
    Dev.RetCode = 0;
    Dev.Reserved20 = 0;
    Dev.CheckStep = 0;
    Dev.HartStep = 0;
    Dev.HartProgress = 0;
    Dev.StrChannel = nullptr;
    Dev.StrStatus = nullptr;
    Dev.StrSpare = nullptr;
    Dev.ErrorCode = 0;
    Dev.ErrorText = nullptr;
}

// Returns -1 where the code's contract says so, else 0.
int prepare(Prep prep, void *arg) {
    TStep cycle = tvm_MeasControl;
    switch (prep) {
    case Prep::None: break;
    case Prep::ArgNonNull: return arg ? 0 : -1;
    case Prep::StoreDev:
        if (arg) *static_cast<TDev **>(arg) = &Dev;
        break;
    case Prep::StoreMode:
        if (arg) Dev.Mode = *static_cast<const uint8_t *>(arg);  // low byte
        break;
    case Prep::Settings: SettingsReturnStep = cycle; break;
    case Prep::HartSearch: HartSearchOk = HartSearchErr = cycle; break;
    case Prep::HartWrite:
        if (Hart_TakeTexts) Hart_TakeTexts(arg);
        break;
    case Prep::HartCheck:
        HartCheckOk = HartCheckErr = cycle;
        HartTwoPoint = 0;  // a check of its own measures all three points
        break;
    case Prep::HartTune:
        HartTuneOk = HartTuneErr = cycle;
        HartTwoPoint = 0;
        break;
    case Prep::HartTrim: HartTrimOk = HartTrimErr = cycle; break;
    case Prep::HartExit:
        HartExitOk = HartExitErr = cycle;
        HartReleaseAll = 1;
        break;
    }
    return 0;
}

}  // namespace

extern "C" {

static int32_t set_task(int32_t task, void *arg) {
    clear_task_block();
    Dev.Task = task;
    Dev.pTaskArg = arg;
    Dev.StrChannel = kEmpty;
    Dev.StrStatus = kEmpty;
    Dev.StrSpare = kEmpty;
    if (task < 0 || task > TASK_MAX) return 0;
    const TaskEntry &e = kTasks[task];
    int rc = prepare(e.prep, arg);
    if (!e.first) return rc;
    // A chain cut short may have left transmitters in fixed current: they
    // are released before the new task starts.
    if (HartFixedMask && e.prep != Prep::HartExit && tvm_HART_Exit_I_out) {
        HartReleaseAll = 0;
        HartExitOk = HartExitErr = e.first;
        ToNext(tvm_HART_Exit_I_out, 0);
    } else {
        ToNext(e.first, 0);
    }
    return rc;
}

// The entry point of the workstation (a plain C caller): nothing thrown on
// the way crosses it.
int32_t SetTask(int32_t task, void *arg) {
    return tvmplat::guard_export("SetTask", int32_t(0), [&] { return set_task(task, arg); });
}

void ToNext(TStep step, int32_t delay) {
    CurStep = step;
    DelayCounter = delay;
    cRepeat = TVM_REPEAT;
    const char *name = SetNameFn(step);
    Dev.StepName = name;
    if (name) dbg_printf("ToNext():  %s()", name);
}

void TimerProc(void) {
    if (!CurStep) {
        dbg_printf("OnTimer is NNLL !!! ");
        return;
    }
    if (DelayCounter > 0) {
        --DelayCounter;
        return;
    }
    CurStep();  // stays current: a step that does not move on runs again
}

// Called from the platform's timer dispatch, i.e. from the workstation's
// event loop: a step (or the workstation's OnChange inside it) that throws
// is traced and runs again on the next tick.
static void timer_callback(uint32_t, void *) {
    tvmplat::guard_export_void("TimerProc", [] { TimerProc(); });
}

int SetTimerProc(uint32_t period_ms) {
    if (TimerId) return 0;
    TimerId = plat_SetTimer(period_ms, timer_callback, nullptr);
    return TimerId ? 0 : -1;
}

int KillTimerProc(void) {
    if (!TimerId) return -1;
    if (!plat_KillTimer(TimerId)) return -2;
    TimerId = 0;
    return 0;
}

void Update(void) {
    if (std::memcmp(&Dev, &Shadow, sizeof(TDev)) == 0) return;
    if (Dev.OnChange) Dev.OnChange();
    // Changes the workstation made inside OnChange go into the copy too, so
    // they cause no second call.
    std::memcpy(&Shadow, &Dev, sizeof(TDev));
}

void SetDevRetCode(int32_t code) {
    Dev.RetCode = code;
    Update();
}

void RepeatOrGiveUp(TStep errStep, int32_t retryDelay, const char *msg) {
    RepeatOrGiveUpWith(errStep, retryDelay, msg, nullptr);
}

void RepeatOrGiveUpWith(TStep errStep, int32_t retryDelay, const char *msg, const char *stepText) {
    --cRepeat;
    if (cRepeat < 1) {
        ToNext(errStep, 0);
        return;
    }
    Uail_RepeatTx();
    DelayCounter = retryDelay;
    char line[256];
    std::snprintf(line, sizeof line, msg, cRepeat);
    if (stepText && *stepText) dbg_printf("%s%s", line, stepText);
    else dbg_printf("%s", line);
}

void tvm_Control_repErr(const char *stepText) {
    RepeatOrGiveUpWith(tvm_Connect_NotFound, 5, "Error: tvm_Control cRepeat= %d", stepText);
}

void tvm_WriteSettings_repErr(void) { RepeatOrGiveUp(SettingsErrorStep, 7, "Error: tvm_WriteSettings (cRepeat= %d"); }

void tvm_Cmu_repErr(void) { RepeatOrGiveUp(CmuReadErr, 5, "Error: tvm_Cmu  cRepeat= %d"); }

int RepeatUailTxOk(TStep errStep, int32_t errorCode) {
    if (IsRxUailOk()) return 1;
    int32_t before = cRepeat--;
    if (before < 1) {
        ToNext(errStep, 0);
        _SetDevErrorCode(errorCode);
    } else {
        Uail_RepeatTx();
        dbg_printf("Uail_RepeatTx() :%d", cRepeat);
    }
    return 0;
}

}  // extern "C"
