// SPDX-License-Identifier: GPL-3.0-or-later
// The pressure switch check (task 17 with PovMode 1): for relay 1 and then
// relay 2, approach 2 % of the span below the set point, ramp up past set
// point + hysteresis, ramp down below the start by the hysteresis.  The
// measurement cycle notes the reference pressure at every contact change
// (relayDataToDev); the run only moves the target, one step per pass.
#include "tvm/calib.h"
#include "tvm/verify.h"

extern "C" {
float RelayScan_P_start = 0.0f;
float RelayScan_P_end = 0.0f;
int32_t RelayScan_Direction = 0;
TStep RelayScan_EndStep = nullptr;
}

namespace {

// Set point and hysteresis of relay k + 1.
struct RelaySide {
    float set, hyst;
};
RelaySide relay_side(int32_t k) {
    const TRelayPar &r = Dev.RelayPar;
    return k == 0 ? RelaySide{r.P1, r.Hyst1} : RelaySide{r.P2, r.Hyst2};
}

// Contact 1's switching pressures as relay 1's ramps left them.  Relay 2's
// approach crosses relay 1's set point again at full regulating speed, and
// the measurement cycle would overwrite them with that transit.
struct HeldContact {
    float on, off;
};
HeldContact held_contact1[4];
bool contact1_held = false;

void hold_contact1() {
    for (int c = 0; c < 4; ++c) held_contact1[c] = {Dev.Relay[c].P1_on, Dev.Relay[c].P1_off};
    contact1_held = true;
}

void restore_contact1() {
    if (!contact1_held) return;
    for (int c = 0; c < 4; ++c) {
        Dev.Relay[c].P1_on = held_contact1[c].on;
        Dev.Relay[c].P1_off = held_contact1[c].off;
    }
    contact1_held = false;
}

// One more measurement pass, then `next`.
int measure_then(TStep next) {
    CycleReturnStep = next;
    ToNext(tvm_MeasControl_1, 0);
    return 0;
}

void stage(int32_t n) {
    Dev.CheckStep = n;
    Update();
}

// Approach of relay k + 1: wait until the mean reference is in the band.
int approach(int32_t stage_no, TStep self, TStep ramp_up) {
    stage(stage_no);
    if (Dev.Stat_P_etl.IsInTol) {
        ToNext(ramp_up, 0);
        return 0;
    }
    return measure_then(self);
}

// Upward ramp to the end Calc_ParamStartScanUp fixed.
int ramp_up(int32_t stage_no, TStep down) {
    RelayScan_EndStep = down;
    Dev.RelayPar.P_Scan = RelayScan_P_end;
    stage(stage_no);
    ToNext(tvm_CheckRelay_Scan, 0);
    return 0;
}

// Downward ramp to the start less the hysteresis.
int ramp_down(int32_t stage_no, float hyst, TStep after) {
    RelayScan_P_end = RelayScan_P_start - hyst;
    Dev.RelayPar.P_Scan = RelayScan_P_end;
    RelayScan_Direction = -1;
    RelayScan_EndStep = after;
    stage(stage_no);
    ToNext(tvm_CheckRelay_Scan, 0);
    return 0;
}

}  // namespace

extern "C" {

void Calc_ParamStartScanUp(int32_t k) {
    RelaySide r = relay_side(k);
    float margin = 0.02f * Dev.Pov_Span;
    RelayScan_P_start = r.set - margin;
    RelayScan_P_end = r.hyst + RelayScan_P_start + margin;
    RelayScan_Direction = 1;
    dbg_printf("pMin = %f    P_end = %f", double(RelayScan_P_start), double(RelayScan_P_end));
    Dev.P_target = RelayScan_P_start;
    Dev.Mode = 1;
}

int IsStopScan(void) {
    float p = Dev.P_etl;
    if (RelayScan_Direction > 0) return p >= RelayScan_P_end;
    if (RelayScan_Direction < 0) return p <= RelayScan_P_end;
    return 0;
}

float CalcNew_P_scan(void) {
    float dt_s = float(Dev.Stat_P_etl.dT_ms / 1000.0);
    float p = Dev.P_target + float(RelayScan_Direction) * Dev.RelayPar.Speed * dt_s;
    dbg_printf("New_P_scan = %f", double(p));
    return p;
}

int tvm_CheckRelay(void) {
    const TRelayPar &r = Dev.RelayPar;
    if (!r.On1 && !r.On2) {
        ToNext(tvm_MeasControl, 0);
        return 0;
    }
    InitRelay(&Dev);
    contact1_held = false;
    Calc_ParamStartScanUp(r.On1 ? 0 : 1);
    Dev.RelayPar.P_Scan = RelayScan_P_start;
    Update();
    return measure_then(r.On1 ? tvm_CheckRelay_11 : tvm_CheckRelay_21);
}

int tvm_CheckRelay_11(void) { return approach(1, tvm_CheckRelay_11, tvm_CheckRelay_12); }
int tvm_CheckRelay_12(void) { return ramp_up(2, tvm_CheckRelay_13); }
int tvm_CheckRelay_13(void) { return ramp_down(3, Dev.RelayPar.Hyst1, tvm_CheckRelay_2); }

int tvm_CheckRelay_2(void) {
    if (!Dev.RelayPar.On2) {
        ToNext(tvm_CheckRelay_fin, 0);
        return 0;
    }
    hold_contact1();
    Calc_ParamStartScanUp(1);
    stage(4);
    // The band flag still refers to relay 1's last target: measure against
    // the new one before the approach looks at it.
    return measure_then(tvm_CheckRelay_21);
}

int tvm_CheckRelay_21(void) { return approach(5, tvm_CheckRelay_21, tvm_CheckRelay_22); }
int tvm_CheckRelay_22(void) { return ramp_up(6, tvm_CheckRelay_23); }
int tvm_CheckRelay_23(void) { return ramp_down(7, Dev.RelayPar.Hyst2, tvm_CheckRelay_fin); }

int tvm_CheckRelay_Scan(void) {
    if (IsStopScan()) {
        ToNext(RelayScan_EndStep ? RelayScan_EndStep : tvm_CheckRelay_fin, 0);
        return 0;
    }
    Dev.P_target = CalcNew_P_scan();
    return measure_then(tvm_CheckRelay_Scan);
}

int tvm_CheckRelay_fin(void) {
    restore_contact1();
    Dev.Mode = 0;
    Dev.CheckStep = 0;
    RelayScan_Direction = 0;
    SetDevRetCode(RET_RELAY);
    ToNext(tvm_MeasControl, 0);
    return 0;
}

}  // extern "C"
