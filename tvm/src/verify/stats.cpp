// SPDX-License-Identifier: GPL-3.0-or-later
// Running statistics of a reading over a sliding time window.
//
// The ring uses slots 0..198 (199 samples at most); a window counts as full
// only in a call that has just dropped a sample for age, so a statistic
// needs Window_ms of readings before it can be stable.
#include "tvm/stats.h"

#include <cmath>
#include <cstring>

#include "tvm/tvm.h"

namespace {
constexpr int kRingSlots = STAT_SLOTS - 1;
}

extern "C" {

void StatValue_Init(StatValue *s) {
    std::memset(s, 0, sizeof *s);
    s->Param = 1.0f;
    s->Tol = 1.0f;
    s->Window_ms = 10000;
}

void StatValue_ParamUpdate(StatValue *s, float param, float tol, float window_ms) {
    // exact comparisons; NaN never equals, so it always counts as a change
    if (param == s->Param && tol == s->Tol && window_ms == float(s->Window_ms)) return;
    StatValue_Init(s);
    s->Param = param;
    s->Tol = tol;
    s->Window_ms = (std::isfinite(window_ms) && window_ms > 0.0f && window_ms < 4294967040.0f) ? uint32_t(window_ms)
                                                                                               : 0u;
}

int StatValue_isNan(float value) { return (std::isnan(value) || value < -9e30f || value > 9e30f) ? 1 : 0; }

float StatValue_pow2(float value) { return value * value; }

uint32_t StatValue_get_mS(void) { return plat_GetTickCount(); }

// A sample is old when its age exceeds the window.  Ages are differences of
// tick counts, so the 32-bit wrap every 49.7 days does not make fresh
// samples look old.
int StatValue_DeleteOldValues(StatValue *s) {
    uint32_t now = StatValue_get_mS();
    int dropped = 0;
    for (StatSample &smp : s->Smp) {
        if (smp.IsValid && uint32_t(now - smp.Time_ms) > s->Window_ms) {
            std::memset(&smp, 0, sizeof smp);
            if (s->n > 0) --s->n;
            dropped = 1;
        }
    }
    return dropped;
}

int StatValue_AddValue(StatValue *s, float value) {
    if (StatValue_isNan(value)) return -1;
    bool full = StatValue_DeleteOldValues(s) != 0;
    if (s->Window_ms == 0) {
        s->n = 0;
        full = true;
    }
    if (s->iWr >= kRingSlots || s->iWr < 0) s->iWr = 0;
    uint32_t now = StatValue_get_mS();
    StatSample &slot = s->Smp[s->iWr];
    slot.IsValid = 1;
    slot.Value = value;
    slot.Time_ms = now;
    ++s->iWr;

    int n = 0;
    float sum = 0.0f;
    for (const StatSample &smp : s->Smp)
        if (smp.IsValid) {
            ++n;
            sum += smp.Value;
        }
    s->n = n;
    s->Mean = sum / float(n);

    s->Min = s->Max = value;
    float s2 = 0.0f;
    for (const StatSample &smp : s->Smp) {
        if (!smp.IsValid) continue;
        if (n > 1) {
            if (smp.Value < s->Min) s->Min = smp.Value;
            if (smp.Value > s->Max) s->Max = smp.Value;
        }
        float d = smp.Value - s->Mean;
        s2 += float(d * d);
    }

    float lo = s->Target - s->Tol;
    float hi = s->Target + s->Tol;
    s->IsInTol = (lo < s->Mean && s->Mean < hi) ? 1 : 0;
    s->IsStable = (full && (s->Max - s->Min) < s->Tol) ? 1 : 0;
    s->IsReady = (s->IsStable && s->IsInTol) ? 1 : 0;

    if (n > 1) {
        s->Sko = float(std::sqrt(double(s2) / (double(n - 1) * double(n))));
        s->dT_ms = int32_t(now - s->LastTime_ms);
        s->Rate = float(double(value - s->Last) / (double(s->dT_ms) / 1000.0000000000001));
    }
    s->LastTime_ms = now;
    s->Last = value;
    return 0;
}

float Z_x2(float a, float b, float c, float d, float e, float f) {
    return std::sqrt(a * a + b * b + c * c + d * d + e * e + f * f);
}

float Calc_U_DD(const StatValue *chan, const StatValue *ref, int mode) {
    const float p_max = Dev.P_max;
    float uA_P = ref->Sko;
    float uR_P = float((ref->Max - ref->Min) / (2.0 * std::sqrt(3.0)));
    float r = std::fabs(ref->Max / p_max);
    bool high = r > 0.4f;  // false for NaN as well
    float dP;
    if (mode == 0) dP = p_max * 0.0001f;
    else if (mode == 1) dP = high ? ref->Max * 0.00025f : p_max * 0.0001f;
    else dP = high ? ref->Max * 0.0005f : p_max * 0.0002f;
    float uB_P = dP / 3.0f;
    float u_P = Z_x2(uA_P, uR_P, uB_P, 0, 0, 0);
    float uA_C = chan->Sko;
    float uB_C = 0.001002f / (48.0f / Dev.Pov_Span);
    float u_C = Z_x2(uA_C, uB_C, 0, 0, 0, 0);
    return Z_x2(u_P, u_C, 0, 0, 0, 0);
}

float Calc_U(int channel) {
    if (channel < 0 || channel > 3) return TVM_NOVALUE;
    return Calc_U_DD(&Dev.Ch[channel].Stat_P, &Dev.Stat_P_etl, 0);
}

}  // extern "C"
