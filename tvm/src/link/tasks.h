// SPDX-License-Identifier: GPL-3.0-or-later
// First steps of the tasks that SetTask starts, and the steps the core hands
// over to.  They are declared weak: a chain that is not part of this build
// resolves to null and its task code then starts nothing.
#ifndef TVM_TASKS_H
#define TVM_TASKS_H

#define TVM_STEP_DECL(name) int name(void) __attribute__((weak))

extern "C" {
TVM_STEP_DECL(tvm_Connect);
TVM_STEP_DECL(tvm_Connect_NotFound);
TVM_STEP_DECL(tvm_MeasControl);
TVM_STEP_DECL(tvm_Control_SetMode);
TVM_STEP_DECL(tvm_ReadSettings);
TVM_STEP_DECL(tvm_WriteSettings);
TVM_STEP_DECL(tvm_Hart_Search);
TVM_STEP_DECL(tvm_Hart_ResetDev);
TVM_STEP_DECL(tvm_Hart_WriteAllParam);
TVM_STEP_DECL(tvm_Hart_Check_I);
TVM_STEP_DECL(tvm_Hart_Tune_I);
TVM_STEP_DECL(tvm_Hart_Tune_Trim);
TVM_STEP_DECL(tvm_HART_Exit_I_out);
TVM_STEP_DECL(tvm_Check_HART);
TVM_STEP_DECL(tvm_Check);
// Releasing transmitters left in fixed current (HART part).
int Hart_ReleaseBeforeCycle(int (*cycle)(void)) __attribute__((weak));
// The texts a parameters write takes, copied as its task starts (HART part).
void Hart_TakeTexts(const void *arg) __attribute__((weak));
void Hart_ReleaseOnUnload(void) __attribute__((weak));
}

#endif
