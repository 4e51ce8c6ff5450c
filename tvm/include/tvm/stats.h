// SPDX-License-Identifier: GPL-3.0-or-later
/* Running statistics over a time window, readiness flags, uncertainty. */
#ifndef TVM_STATS_H
#define TVM_STATS_H

#include <stdint.h>
#include "tdev.h"

#ifdef __cplusplus
extern "C" {
#endif

// Works on StatValue records the caller owns; their ring has 200 slots, so at one sample per 100
// ms it covers about 20 s, however long window_ms is.
void StatValue_Init(StatValue *s);
void StatValue_ParamUpdate(StatValue *s, float param, float tol, float window_ms);
int StatValue_AddValue(StatValue *s, float value);
int StatValue_DeleteOldValues(StatValue *s);
int StatValue_isNan(float value);
float StatValue_pow2(float value);
// A 32-bit millisecond count wraps after about 49.7 days, so compare times by unsigned difference.
uint32_t StatValue_get_mS(void);
float Z_x2(float a, float b, float c, float d, float e, float f);
float Calc_U_DD(const StatValue *chan, const StatValue *ref, int mode);
float Calc_U(int channel);

#ifdef __cplusplus
}
#endif

#endif
