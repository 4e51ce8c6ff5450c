// SPDX-License-Identifier: GPL-3.0-or-later
// The HART verification run (task 16): find the HART transmitters, take
// the verified range from them, optionally trim their output and sensor,
// then run the point loop of the verification run.  The continuations it
// sets on the search, the trims and the point loop hold for this run only;
// the tasks of their own set them back to the measurement cycle.
#include <cmath>

#include "tasks.h"
#include "tvm/calib.h"
#include "tvm/verify.h"
#include "tvmplat/cp1251.hpp"

namespace {

const char *const kEmpty = "";

struct DiapError {
    int32_t diap, code;
};
const DiapError kDiapErrors[] = {
    {DIAP_NO_DEVICE, 12},
    {DIAP_OVER_TVM, 14},
    {DIAP_MISMATCH, 13},
    {DIAP_UNDEFINED, 15},
};

// The HART chains are a separate part of the library; a build without them
// ends the run in the measurement cycle instead of stopping the sequencer.
void hand_over(TStep step) { ToNext(step ? step : tvm_MeasControl, 0); }

bool takes_part(const TSensor &s) { return s.IsOn && s.IsUsed; }

// A sensor against the calibrator and against the reference range [lo, hi].
int32_t check_range(const TSensor &s, float lo, float hi, float tol) {
    if (s.P_hi_kPa > Dev.P_max || s.P_lo_kPa < Dev.P_min) return DIAP_OVER_TVM;
    if (s.P_hi_kPa > hi + tol || s.P_lo_kPa < lo - tol) return DIAP_MISMATCH;
    return DIAP_OK;
}

// The channels with a device found take part in everything that follows.
void take_found_devices() {
    for (int c = 0; c < 4; ++c) {
        uint32_t on = Dev.Hart[c].IsOn ? 1u : 0u;
        Dev.Sens[c].IsOn = Dev.Sens[c].IsUsed = on;
        Dev.TrimOn[c] = on;
        Dev.HartCh[c].IsChecked = on;
    }
}

}  // namespace

extern "C" {

int32_t DiapErrorCode(int32_t diap) {
    for (const DiapError &e : kDiapErrors)
        if (e.diap == diap) return e.code;
    return 0;
}

int32_t DiapIsBad(void) {
    const TSensor *ref = nullptr;
    for (const TSensor &s : Dev.Sens)
        if (takes_part(s)) {
            ref = &s;
            break;
        }
    if (!ref) return DIAP_NO_DEVICE;
    const float lo = ref->P_lo_kPa, hi = ref->P_hi_kPa;
    const float tol = std::fabs(hi - lo) * 0.05f;
    for (const TSensor &s : Dev.Sens) {
        if (!takes_part(s)) continue;
        int32_t r = check_range(s, lo, hi, tol);
        if (r != DIAP_OK) return r;
    }
    if (lo == hi) return DIAP_UNDEFINED;
    Dev.Pov_Pmin = lo;
    Dev.Pov_Span = hi - lo;
    return DIAP_OK;
}

int tvm_Check_HART(void) {
    Dev.CheckStep = 1;
    Dev.StrStatus = "Поиск HART-устройств"_cp1251;
    HartSearchOk = tvm_Check_HART_1;
    HartSearchErr = tvm_MeasControl;
    ClearResults();
    Update();
    hand_over(tvm_Hart_Search);
    return 0;
}

int tvm_Check_HART_1(void) {
    if (Dev.HartFirstCh < 0) {
        SetDevRetCode(RET_CYCLE);
        ToNext(tvm_MeasControl, 0);
        return 0;
    }
    take_found_devices();
    int32_t diap = DiapIsBad();
    if (diap != DIAP_OK) {
        _SetDevErrorCode(DiapErrorCode(diap));
        ToNext(tvm_Check_HART_fin, 0);
        return 0;
    }
    update_maxDeviation();
    Update();
    if (Dev.PovH_Tune) {
        HartTuneOk = HartTuneErr = tvm_Check_HART_2;
        hand_over(tvm_Hart_Tune_I);
    } else {
        ToNext(tvm_Check_HART_3, 0);
    }
    return 0;
}

int tvm_Check_HART_2(void) {
    Dev.Trim_Pmin = Dev.Pov_Pmin;
    Dev.Trim_Pmax = Dev.Pov_Pmin + Dev.Pov_Span;
    HartTrimOk = HartTrimErr = tvm_Check_HART_3;
    hand_over(tvm_Hart_Tune_Trim);
    return 0;
}

int tvm_Check_HART_3(void) {
    Dev.StrStatus = Dev.StrChannel = kEmpty;
    return StartPointLoop(tvm_Check_HART_fin);
}

int tvm_Check_HART_fin(void) {
    SetDevRetCode(RET_CHECK_HART);
    ToNext(tvm_MeasControl, 0);
    return 0;
}

}  // extern "C"
