// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * The link library's core: the one export SetTask, the step sequencer, the
 * publication of the shared record, the error codes and the trace.
 *
 * Everything runs on the thread that loaded the library, inside its event
 * loop (see tvmplat/platform.h); no locks.
 */
#ifndef TVM_TVM_H
#define TVM_TVM_H

#include <stdint.h>
#include "tdev.h"
#include "tvm_const.h"
#include <tvmplat/platform.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- the export ---- */
int32_t SetTask(int32_t task, void *arg);

/* ---- the working record ---- */
extern TDev Dev;

/* ---- sequencer ---- */
typedef int (*TStep)(void);

extern int32_t cRepeat;      /* retries left for the current step */
extern TStep CurStep;        /* null until the first task */
extern int32_t DelayCounter; /* ticks still to wait */
extern uint32_t TimerId;     /* 0 when no timer runs */

/* continuations */
extern TStep SettingsReturnStep, SettingsErrorStep;
extern TStep HartSearchOk, HartSearchErr; /* HART search: finished / gave up */
extern TStep HartCheckOk, HartCheckErr;   /* current check */
extern TStep HartTuneOk, HartTuneErr;     /* current trim */
extern TStep HartTrimOk, HartTrimErr;     /* sensor trim */
extern TStep HartExitOk, HartExitErr;     /* leaving fixed current */
extern TStep CmuReadOk, CmuReadErr;       /* CMU read chain */
extern int32_t HartTwoPoint;              /* the current check skips 12 mA (set by the current trim) */
extern uint32_t HartFixedMask; /* channels whose transmitter a chain put into fixed current, not yet released */
extern int32_t HartReleaseAll; /* leaving fixed current addresses every device found at address 0 */

void ToNext(TStep step, int32_t delay);
void TimerProc(void);
int SetTimerProc(uint32_t period_ms);
int KillTimerProc(void);

/* step names for the trace and Dev.StepName; null for unnamed steps */
const char *SetNameFn(TStep step);

/* ---- publication ---- */
void Update(void);
void SetDevRetCode(int32_t code);

/* ---- retries ----
 * Retry-or-give-up: cRepeat - 1; while at least 1 left, resend the last
 * frame and wait retryDelay ticks on the same step, else go to errStep. */
void RepeatOrGiveUp(TStep errStep, int32_t retryDelay, const char *msg);
/* the same, with the calling step's text after the message */
void RepeatOrGiveUpWith(TStep errStep, int32_t retryDelay, const char *msg, const char *stepText);
void tvm_Control_repErr(const char *stepText);
void tvm_WriteSettings_repErr(void);
void tvm_Cmu_repErr(void);
int RepeatUailTxOk(TStep errStep, int32_t errorCode);

/* ---- errors and trace ---- */
void ClearDevErrorCode(void);
void _SetDevErrorCode(int32_t code);
const char *DevErrorText(int32_t code);
void std_out(const char *text);
void dbgX(const char *title, const uint8_t *bytes, int count);
/* printf-style trace line (Windows-1251 format and arguments) */
void dbg_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* ---- record initialisation ---- */
void InitDev(TDev *d);
void InitDevHart(TDev *d);
void InitRelay(TDev *d);

/* ---- load and unload ---- */
void InitDll(void);
void ExitDll(void);

#ifdef __cplusplus
}
#endif

#endif
