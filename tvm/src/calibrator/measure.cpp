// SPDX-License-Identifier: GPL-3.0-or-later
// The measurement and control cycle: brings the calibrator's set point and
// mode in line with the record, reads the reference and atmospheric
// pressure, then the CMU, derives the channel values and publishes them.
// It runs for ever; other tasks end in it or borrow single passes by
// setting the cycle return step.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tvm/calib.h"
#include "tvm/stats.h"
#include "tvm/uail.h"

// Outputs a cut-short HART chain left fixed are released before the cycle
// (HART part; absent from a build without it).
extern "C" int Hart_ReleaseBeforeCycle(int (*cycle)(void)) __attribute__((weak));

extern "C" {

float LastSentP = -1.0f;
float LastSentMode = -1.0f;
// What went out and waits for the calibrator's answer: a value the
// operator changes meanwhile is still to be sent, not taken as sent.
static float SendingP = -1.0f;
static float SendingMode = -1.0f;
TStep CycleReturnStep = tvm_MeasControl_1;
int CmuReadEnabled = 1;

}  // extern "C"

namespace {

const char *const kEmpty = "";

bool no_value(float v) { return v < TVM_NOVALUE_LIMIT; }

// A set point the calibrator could be given: a search leaves the no-value
// marker in P_target until the settings read brings the calibrator's own,
// and a failed read hands over to the cycle with the marker still there.
// Clamped, the marker would become the lower limit of the range.
bool setpoint_has_value() { return !no_value(Dev.P_target) && !std::isnan(Dev.P_target); }

bool setpoint_pending() { return setpoint_has_value() && Dev.P_target != LastSentP; }
bool mode_pending() { return float(Dev.Mode) != LastSentMode; }

void rebuild_str_p_target() { ftoStr_std(Dev.Str_P_target, sizeof Dev.Str_P_target, Dev.P_target * Dev.UnitFactor); }

// Pressure and deviation of one channel from its current (sensor record s).
void channel_values(int c) {
    TSensor &s = Dev.Sens[c];
    TChannel &ch = Dev.Ch[c];
    if (Dev.Cmu_ChState[c] != 0) {  // no working loop
        ch.P_I = ch.P_I_kPa = ch.Err_pct = TVM_NOVALUE;
        s.IsOn = s.IsUsed = 0;
        return;
    }
    float dP = s.P_hi - s.P_lo;
    float dI = s.I_hi - s.I_lo;
    ch.I = Dev.Cmu_I[c];
    if (dI == 0.0f || dP == 0.0f) {
        ch.P_I = ch.P_I_kPa = ch.Err_pct = TVM_NOVALUE;
        return;
    }
    float x = (ch.I - s.I_lo) / dI;
    if (s.TransferFn == 1) x = x < 0.0f ? -(x * x) : x * x;  // square root output
    ch.P_I = s.P_lo + dP * x;
    ch.P_I_kPa = s.Factor * ch.P_I;
    float span_kPa = s.Factor * dP;
    ch.Err_pct = span_kPa != 0.0f ? (ch.P_I_kPa - Dev.P_etl) / span_kPa * 100.0f : TVM_NOVALUE;
    StatValue_AddValue(&ch.Stat_P, ch.P_I_kPa);
    StatValue_AddValue(&ch.Stat_I, ch.I);
}

}  // namespace

extern "C" {

void ftoStr(char *text, size_t size, float value, int decimals) {
    if (!text || size == 0) return;
    if (no_value(value)) {
        std::snprintf(text, size, " ");
        return;
    }
    if (decimals < 0) decimals = 0;
    if (decimals > 20) decimals = 20;
    // "." whatever the host has set the C library's locale to (a Qt program
    // sets it from the environment); cut to the field like snprintf.
    char buf[80];
    const auto r = std::to_chars(buf, buf + sizeof buf, double(value), std::chars_format::fixed, decimals);
    const size_t n = r.ec == std::errc() ? std::min(size_t(r.ptr - buf), size - 1) : 0;
    std::memcpy(text, buf, n);
    text[n] = '\0';
}

void ftoStr_std(char *text, size_t size, float value) { ftoStr(text, size, value, Dev.cDigits); }

void measChDataToDev(void) {
    for (int c = 0; c < 4; ++c) channel_values(c);
}

void relayDataToDev(void) {
    uint8_t active = uint8_t(~Dev.RelayInputs);
    uint8_t changed = uint8_t(Dev.RelayInputs ^ Dev.RelayInputsPrev);
    for (int c = 0; c < 4; ++c) {
        Dev.Relay[c].St1 = (active >> (2 * c)) & 1;
        Dev.Relay[c].St2 = (active >> (2 * c + 1)) & 1;
    }
    if (!changed) return;
    for (int bit = 0; bit < 8; ++bit) {
        if (!((changed >> bit) & 1)) continue;
        TRelay &r = Dev.Relay[bit / 2];
        bool on = (active >> bit) & 1;
        bool first = bit % 2 == 0;
        float &slot = first ? (on ? r.P1_on : r.P1_off) : (on ? r.P2_on : r.P2_off);
        slot = Dev.P_etl;
    }
    Dev.RelayInputsPrev = Dev.RelayInputs;
}

int tvm_MeasControl(void) {
    if (Hart_ReleaseBeforeCycle && Hart_ReleaseBeforeCycle(tvm_MeasControl)) return 0;
    Dev.Task = TASK_MEAS;
    Dev.StrChannel = Dev.StrStatus = Dev.StrSpare = kEmpty;
    SetDevRetCode(RET_CYCLE);
    ClearDevErrorCode();
    CycleReturnStep = tvm_MeasControl_1;
    ToNext(tvm_MeasControl_1, 0);
    return 0;
}

int tvm_MeasControl_1(void) {
    Uail.adr = UAIL_ADR_CALIBRATOR;
    if (!setpoint_pending() && !mode_pending()) {
        Uail_txC(1);
        ToNext(tvm_MeasControl_2, 5);
    } else {
        ToNext(tvm_Control, 0);
    }
    return 0;
}

int tvm_MeasControl_2(void) {
    if (!IsRxUailOk()) {
        tvm_Control_repErr(" tvm_MeasControl_2() ");
        return 0;
    }
    float p, atm;
    if (UAIL_getAsFloatHex(0, &p, UailResult) == 0) {
        Dev.P_etl = p;
        Dev.P_etl_u = p * Dev.UnitFactor;
        ftoStr_std(Dev.Str_P_etl, sizeof Dev.Str_P_etl, Dev.P_etl_u);
        StatValue_AddValue(&Dev.Stat_P_etl, p);
        if (UAIL_getAsFloatHex(1, &atm, UailResult) == 0) {
            Dev.P_atm = atm;
            Dev.IsMeasValid = 1;
        }
    }
    Update();
    if (CmuReadEnabled) {
        CmuReadOk = CycleReturnStep;
        CmuReadErr = tvm_Connect_NotFound;
        ToNext(tvm_Cmu_StartRead, 0);
    } else {
        ToNext(CycleReturnStep, 0);
    }
    return 0;
}

int tvm_Control(void) {
    if (setpoint_pending()) ToNext(tvm_Control_SetP, 3);
    else if (mode_pending()) ToNext(tvm_Control_SetMode, 0);
    else ToNext(tvm_MeasControl_1, 0);
    return 0;
}

int tvm_Control_SetP(void) {
    if (!setpoint_has_value()) {  // nothing to send; the mode may still be
        ToNext(tvm_Control_SetMode, 0);
        return 0;
    }
    if (Dev.P_target > Dev.P_max) Dev.P_target = Dev.P_max;
    if (Dev.P_target < Dev.P_min) Dev.P_target = Dev.P_min;
    SendingP = Dev.P_target;
    Uail_txF(2, SendingP);
    rebuild_str_p_target();
    ToNext(tvm_MeasControl_Ac_SetP, 3);
    return 0;
}

int tvm_MeasControl_Ac_SetP(void) {
    if (!RxCalibratorFrame()) {
        tvm_Control_repErr(" tvm_MeasControl_Ac_SetP()");  // step texts begin with a blank
        return 0;
    }
    if (Uail.status != 0) {  // refused: back to what the calibrator holds
        Dev.P_target = LastSentP;
        ToNext(tvm_MeasControl_1, 0);
        return 0;
    }
    LastSentP = SendingP;
    Dev.S_IsValid = 1;
    Update();
    Dev.Stat_P_etl.Target = LastSentP;
    for (TChannel &ch : Dev.Ch) ch.Stat_P.Target = LastSentP;
    ToNext(tvm_Control_SetMode, 0);
    return 0;
}

int tvm_Control_SetMode(void) {
    Uail.adr = UAIL_ADR_CALIBRATOR;
    if (mode_pending()) {
        SendingMode = float(Dev.Mode);
        Uail_txI(3, Dev.Mode);
        ToNext(tvm_Control_Ac_SetMode, 5);
    } else {
        ToNext(tvm_MeasControl_1, 0);
    }
    return 0;
}

int tvm_Control_Ac_SetMode(void) {
    if (!RxCalibratorFrame()) {
        tvm_Control_repErr(nullptr);
        return 0;
    }
    if (Uail.status != 0) {
        // Before any mode was accepted there is nothing to go back to.
        if (LastSentMode >= 0.0f) Dev.Mode = uint8_t(LastSentMode);
        Dev.P_target = LastSentP;
        ToNext(tvm_MeasControl_1, 0);
        return 0;
    }
    LastSentMode = SendingMode;
    Dev.S_Mode = uint8_t(SendingMode);
    Dev.S_IsValid = 1;
    Update();
    ToNext(tvm_MeasControl_1, 0);
    return 0;
}

}  // extern "C"
