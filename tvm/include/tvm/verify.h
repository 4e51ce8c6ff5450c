// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * The verification engine: the verification run (task 17), the pressure
 * switch (relay) check (task 17 with PovMode 1) and the HART verification
 * run (task 16).
 *
 * The run steps are measurement-cycle return steps: the cycle measures,
 * then continues with CycleReturnStep, which each step below sets to itself
 * or to the next stage (see docs/link-library.md).
 */
#ifndef TVM_VERIFY_H
#define TVM_VERIFY_H

#include <stdint.h>
#include "tdev.h"
#include "tvm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- verification run (task 17) ---- */
int tvm_Check(void);
int tvm_Check_1(void);
int tvm_Check_2(void);
int tvm_Check_fin(void);
/* iPoint := 0 and the loop from the first point; finStep is where its end
 * goes (no points: straight to the end) */
int StartPointLoop(TStep finStep);
void ClearResults(void);
/* where the point loop's end goes: the measurement cycle for task 17,
 * tvm_Check_HART_fin for task 16 */
extern TStep CheckFinStep;

/* Stat_P.Tol of every channel := |P_hi_kPa - P_lo_kPa| * Corridor / 100
 * (0 when the two ends are equal). */
void update_maxDeviation(void);
/* Result[index] := the reference pressure and the four channel readings */
void AddCurentToResult(int32_t index);

/* ---- pressure switch (relay) check ---- */
int tvm_CheckRelay(void);
int tvm_CheckRelay_11(void);
int tvm_CheckRelay_12(void);
int tvm_CheckRelay_13(void);
int tvm_CheckRelay_2(void);
int tvm_CheckRelay_21(void);
int tvm_CheckRelay_22(void);
int tvm_CheckRelay_23(void);
int tvm_CheckRelay_Scan(void);
int tvm_CheckRelay_fin(void);

/* ramp for relay k + 1 (k = 0 or 1): start 2 % of Pov_Span below the set
 * point, end at set point + hysteresis, upwards; P_target := start, Mode 1 */
void Calc_ParamStartScanUp(int32_t k);
/* 1 when P_etl has reached the ramp's end in its direction */
int IsStopScan(void);
/* the next ramp target: P_target + direction * Speed * dT of the reference */
float CalcNew_P_scan(void);

/* ramp state, library-wide (read by tests and the trace) */
extern float RelayScan_P_start;
extern float RelayScan_P_end;
extern int32_t RelayScan_Direction; /* +1 up, -1 down, 0 none */
extern TStep RelayScan_EndStep;     /* where a ramp goes when it stops */

/* ---- HART verification run (task 16) ---- */
int tvm_Check_HART(void);
int tvm_Check_HART_1(void);
int tvm_Check_HART_2(void);
int tvm_Check_HART_3(void);
int tvm_Check_HART_fin(void);

/* range check results */
enum {
    DIAP_OK = 0,
    DIAP_NO_DEVICE = -1, /* error 12 */
    DIAP_OVER_TVM = -2,  /* error 14 */
    DIAP_MISMATCH = -3,  /* error 13 */
    DIAP_UNDEFINED = -4  /* error 15 */
};
/* Range check of the sensors with IsOn and IsUsed; on 0 also sets
 * Pov_Pmin and Pov_Span from the first of them. */
int32_t DiapIsBad(void);
/* the error code DiapIsBad's result stands for (0 for DIAP_OK) */
int32_t DiapErrorCode(int32_t diap);

#ifdef __cplusplus
}
#endif

#endif
