// SPDX-License-Identifier: GPL-3.0-or-later
// The verification run (task 17): a list of points, each held until the
// reference and every used channel have settled, one result row per point.
//
// The run borrows passes of the measurement cycle: tvm_Check_1 sets the
// point's target and makes tvm_Check_2 the cycle return step, so
// tvm_Check_2 runs after every measurement with fresh statistics.
#include <cstdint>
#include <cmath>
#include <cstring>

#include "tvm/calib.h"
#include "tvm/stats.h"
#include "tvm/verify.h"

extern "C" {
TStep CheckFinStep = tvm_MeasControl;
}

namespace {

// Hold time in s -> window in ms, truncated; a negative or missing time is
// no window at all rather than an undefined conversion.
uint32_t hold_window_ms(float seconds) {
    float ms = seconds * 1000.0f;
    if (!(ms > 0.0f)) return 0;
    if (ms >= 4294967296.0f) return UINT32_MAX;
    return uint32_t(ms);
}

bool point_index_ok(int32_t i) { return i >= 0 && i < TDEV_POINTS; }

// The point count the loop can hold: the list and the results have 50 rows.
int32_t points_in_list() {
    if (Dev.nPoints > TDEV_POINTS) Dev.nPoints = TDEV_POINTS;
    return Dev.nPoints;
}

bool channels_settled() {
    for (int c = 0; c < 4; ++c)
        if (Dev.Sens[c].IsUsed && !Dev.Ch[c].Stat_P.IsStable) return false;
    return true;
}

}  // namespace

extern "C" {

void update_maxDeviation(void) {
    for (int c = 0; c < 4; ++c) {
        const TSensor &s = Dev.Sens[c];
        float tol = 0.0f;
        if (s.P_hi_kPa != s.P_lo_kPa) tol = std::fabs(s.P_hi_kPa - s.P_lo_kPa) * Dev.Cond.Corridor / 100.0f;
        Dev.Ch[c].Stat_P.Tol = tol;
    }
}

void AddCurentToResult(int32_t index) {
    if (!point_index_ok(index)) return;
    TResult &r = Dev.Result[index];
    r.IsValid = 1;
    r.P_etl = Dev.P_etl;
    for (int c = 0; c < 4; ++c) {
        const TChannel &ch = Dev.Ch[c];
        r.Ch[c] = TResultCh{ch.I, ch.P_I, ch.P_I_kPa, ch.Err_pct, Calc_U(c)};
    }
}

void ClearResults(void) { std::memset(Dev.Result, 0, sizeof Dev.Result); }

int StartPointLoop(TStep finStep) {
    CheckFinStep = finStep;
    Dev.iPoint = 0;
    Update();
    ToNext(points_in_list() > 0 ? tvm_Check_1 : tvm_Check_fin, 0);
    return 0;
}

int tvm_Check(void) {
    if (Dev.PovMode == 1) {
        ToNext(tvm_CheckRelay, 0);
        return 0;
    }
    ClearResults();
    update_maxDeviation();
    // The first point's hold time is the window for the whole run.
    const TPoint &first = Dev.Points[point_index_ok(Dev.iPoint) ? Dev.iPoint : 0];
    for (int c = 0; c < 4; ++c)
        if (Dev.Sens[c].IsUsed) Dev.Ch[c].Stat_P.Window_ms = hold_window_ms(first.Time);
    return StartPointLoop(tvm_MeasControl);
}

int tvm_Check_1(void) {
    if (!point_index_ok(Dev.iPoint)) {  // moved by the workstation beyond the list
        ToNext(tvm_Check_fin, 0);
        return 0;
    }
    const TPoint &p = Dev.Points[Dev.iPoint];
    Dev.P_target = p.Prc * Dev.Pov_Span / 100.0f + Dev.Pov_Pmin;
    Dev.Mode = 1;
    Update();
    CycleReturnStep = tvm_Check_2;
    ToNext(tvm_MeasControl_1, 0);
    return 0;
}

int tvm_Check_2(void) {
    if (!Dev.Stat_P_etl.IsReady || !channels_settled()) {
        CycleReturnStep = tvm_Check_2;
        ToNext(tvm_MeasControl_1, 0);
        return 0;
    }
    AddCurentToResult(Dev.iPoint);
    dbg_printf("Check: point %d recorded, P_etl = %f", int(Dev.iPoint), double(Dev.P_etl));
    ++Dev.iPoint;
    Update();
    ToNext(Dev.iPoint < points_in_list() ? tvm_Check_1 : tvm_Check_fin, 0);
    return 0;
}

int tvm_Check_fin(void) {
    Dev.Mode = 0;
    SetDevRetCode(RET_CHECK);
    ToNext(CheckFinStep ? CheckFinStep : tvm_MeasControl, 0);
    return 0;
}

}  // extern "C"
