// SPDX-License-Identifier: GPL-3.0-or-later
// Sensor trim: the calibrator brings the pressure to the lower and then the
// upper trim pressure; once the reference and every trimmed transmitter
// have settled, each transmitter is told the reference pressure as its
// lower, then upper trim point (command 82, kPa).
#include <cmath>

#include "tvm/calib.h"
#include "tvm/hart.h"
#include "tvm/stats.h"
#include "tvm/verify.h"
#include "tvmplat/cp1251.hpp"

namespace {

const char *const kEmpty = "";
const char *const kToPmin = "Установка Pmin"_cp1251;
const char *const kToPmax = "Установка Pmax"_cp1251;
const char *const kTrimPmin = "Подстройка сенсора Pmin"_cp1251;
const char *const kTrimPmax = "Подстройка сенсора Pmax"_cp1251;

constexpr uint8_t kPrimaryVariable = 246;  // device variable code of the PV
constexpr uint8_t kVariable0 = 0;
constexpr uint8_t kTrimLower = 1, kTrimUpper = 2;
constexpr uint8_t kUnitsKPa = 12;

uint32_t readiness_ms() { return uint32_t(Dev.Trim_Time) * 1000u; }

bool trimmed(int c) { return Dev.TrimOn[c] && Dev.Hart[c].IsOn; }

// Selects the first channel from HartCh_Cur on that takes part in the trim;
// false when there is none left.
bool select_next_trimmed() {
    for (int c = Dev.HartCh_Cur < 0 ? 0 : Dev.HartCh_Cur; c < 4; ++c) {
        if (!trimmed(c)) continue;
        Dev.HartCh_Cur = c;
        Cmu_SelectHARTch(c);
        return true;
    }
    return false;
}

// A transmitter that did not answer its trim point within the reply window
// is reported (the trim goes on with the others); a refusal has been
// reported by the reply itself.
// False while a busy device is being asked again (the step runs again).
bool check_answered() {
    if (HART_Rx()) return true;
    if (HartBusyAgain()) return false;
    if (!HartAnswered()) _SetDevErrorCode(TVM_ERR_SENSOR_TRIM);
    return true;
}

// Borrows one pass of the measurement cycle, coming back at `back`.
void measure_then(TStep back) {
    CycleReturnStep = back;
    ToNext(tvm_MeasControl_1, 0);
}

}  // namespace

extern "C" {

int IsAllReady(void) {
    bool ready = Dev.Stat_P_etl.IsReady;
    for (int c = 0; c < 4; ++c)
        if (trimmed(c) && !Dev.Ch[c].Stat_P.IsStable) ready = false;
    if (!ready) {
        Dev.ReadyDeadline = plat_GetTickCount() + readiness_ms();
        return 0;
    }
    // The first measurement that finds everything settled writes the point.
    // It usually comes before the deadline; one that comes after it (a
    // readiness time shorter than a measurement pass, or passes slowed by
    // retries) is taken as well: the deadline is only renewed while
    // unsettled, so refusing it would leave the trim waiting for ever.
    return 1;
}

int tvm_Hart_Tune_Trim(void) {
    Dev.HartStep = 1;
    update_maxDeviation();
    for (int c = 0; c < 4; ++c) {
        if (!trimmed(c)) continue;
        const TSensor &s = Dev.Sens[c];
        float tol = std::fabs(s.P_hi_kPa - s.P_lo_kPa) * Dev.Trim_Corridor / 100.0f;
        StatValue_ParamUpdate(&Dev.Ch[c].Stat_P, 1.0f, tol, float(readiness_ms()));
    }
    Dev.Mode = 1;
    Dev.ReadyDeadline = plat_GetTickCount() + readiness_ms();
    Dev.P_target = Dev.Trim_Pmin;
    Dev.StrChannel = kEmpty;
    Dev.StrStatus = kToPmin;
    Update();
    Dev.Stat_P_etl.IsReady = 0;
    measure_then(tvm_Hart_Tune_Trim_1);
    return 0;
}

int tvm_Hart_Tune_Trim_1(void) {
    if (IsAllReady()) ToNext(tvm_Hart_Tune_Trim_Write_min, 0);
    else ToNext(tvm_MeasControl_1, 0);
    return 0;
}

int tvm_Hart_Tune_Trim_Write_min(void) {
    Dev.HartCh_Cur = 0;
    ToNext(tvm_Hart_Tune_Trim_Write_min_1, 0);
    return 0;
}

int tvm_Hart_Tune_Trim_Write_min_1(void) {
    Dev.StrStatus = kTrimPmin;
    if (select_next_trimmed()) ToNext(tvm_Hart_Tune_Trim_Write_min_2, 5);
    else ToNext(tvm_Hart_Tune_Trim_3, 0);
    return 0;
}

int tvm_Hart_Tune_Trim_Write_min_2(void) {
    if (!RepeatUailTxOk(HartTrimErr, 6)) return 0;
    TxCmd_bbbf(82, kPrimaryVariable, kTrimLower, kUnitsKPa, Dev.P_etl);
    ToNext(tvm_Hart_Tune_Trim_Write_min_3, HartRxTicks());
    return 0;
}

int tvm_Hart_Tune_Trim_Write_min_3(void) {
    if (!check_answered()) return 0;
    ++Dev.HartCh_Cur;
    ToNext(tvm_Hart_Tune_Trim_Write_min_1, 0);
    return 0;
}

int tvm_Hart_Tune_Trim_3(void) {
    Dev.HartStep = 2;
    Dev.P_target = Dev.Trim_Pmax;
    Dev.StrStatus = kToPmax;
    Dev.ReadyDeadline = plat_GetTickCount() + readiness_ms();
    measure_then(tvm_Hart_Tune_Trim_4);
    return 0;
}

int tvm_Hart_Tune_Trim_4(void) {
    if (IsAllReady()) ToNext(tvm_Hart_Tune_Trim_Write_max, 0);
    else ToNext(tvm_MeasControl_1, 0);
    return 0;
}

int tvm_Hart_Tune_Trim_Write_max(void) {
    Dev.HartCh_Cur = 0;
    ToNext(tvm_Hart_Tune_Trim_Write_max_1, 0);
    return 0;
}

int tvm_Hart_Tune_Trim_Write_max_1(void) {
    if (select_next_trimmed()) ToNext(tvm_Hart_Tune_Trim_Write_max_2, 5);
    else ToNext(tvm_Hart_Tune_Trim_fin, 0);
    return 0;
}

int tvm_Hart_Tune_Trim_Write_max_2(void) {
    if (!RepeatUailTxOk(HartTrimErr, 6)) return 0;
    Dev.StrStatus = kTrimPmax;
    TxCmd_bbbf(82, kVariable0, kTrimUpper, kUnitsKPa, Dev.P_etl);
    ToNext(tvm_Hart_Tune_Trim_Write_max_3, HartRxTicks());
    return 0;
}

int tvm_Hart_Tune_Trim_Write_max_3(void) {
    if (!check_answered()) return 0;
    ++Dev.HartCh_Cur;
    ToNext(tvm_Hart_Tune_Trim_Write_max_1, 0);
    return 0;
}

int tvm_Hart_Tune_Trim_fin(void) {
    if (Dev.Task == TASK_HART_TRIM) SetDevRetCode(RET_CYCLE);
    ToNext(HartTrimOk, 0);
    return 0;
}

}  // extern "C"
