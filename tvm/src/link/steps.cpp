// SPDX-License-Identifier: GPL-3.0-or-later
// Printable names of the steps, for the trace and Dev.StepName.
//
// Steps without an entry (the repeating measurement loop and the CMU read
// chain) are scheduled silently.  The steps are referenced weakly: a chain
// that is not part of this build simply has no entry that can match.
#include "tvm/tvm.h"

// One list feeds both the weak declarations and the name table, so a step added here gets the two
// together. X takes the bare function name with no comma or semicolon after it, since the macro
// passed in brings its own. Every line but the last needs its backslash, or the macro ends there.
#define STEP_LIST(X)                      \
    X(tvm_Connect)                        \
    X(tvm_Connect_2_LisAllPorts_CMU)      \
    X(tvm_Connect_4_LisAllPorts_ID)       \
    X(tvm_Connect_5_LisPort_PCmode)       \
    X(tvm_Connect_6_LisPort_ID)           \
    X(tvm_Connect_NotFound)               \
    X(tvm_ReadSettings)                   \
    X(tvm_ReadSettings_2)                 \
    X(tvm_ReadSettings_3)                 \
    X(tvm_ReadSettings_4)                 \
    X(tvm_WriteSettings)                  \
    X(tvm_WriteSettings_2)                \
    X(tvm_Control)                        \
    X(tvm_Control_SetP)                   \
    X(tvm_MeasControl_Ac_SetP)            \
    X(tvm_Control_SetMode)                \
    X(tvm_Control_Ac_SetMode)             \
    X(tvm_Hart_Search)                    \
    X(tvm_Hart_Search_SelectHARTchRq)     \
    X(tvm_Hart_Search_SelectHARTchAc)     \
    X(tvm_Hart_Search_ID_Rq)              \
    X(tvm_Hart_Search_ID_Ac)              \
    X(tvm_Hart_Search_ToNextCh)           \
    X(tvm_Hart_ReadDeviceInfo)            \
    X(tvm_Hart_ReadDeviceInfo_1)          \
    X(tvm_Hart_ReadDeviceInfo_2)          \
    X(tvm_Hart_ReadDeviceInfo_3)          \
    X(tvm_Hart_ReadDeviceInfo_4)          \
    X(tvm_Hart_ReadDeviceInfo_5)          \
    X(tvm_Hart_ReadDeviceInfo_Msg)        \
    X(tvm_Hart_ReadDeviceInfo_6)          \
    X(tvm_Hart_Dev_Data_Upd)              \
    X(tvm_Hart_ReRead)                    \
    X(tvm_Hart_ReRead_1)                  \
    X(tvm_Hart_ReRead_2)                  \
    X(tvm_Hart_ReRead_3)                  \
    X(tvm_Hart_ReRead_4)                  \
    X(tvm_Hart_ReRead_5)                  \
    X(tvm_Hart_ReRead_Msg)                \
    X(tvm_Hart_ResetDev)                  \
    X(tvm_Hart_ResetDev_2)                \
    X(tvm_Hart_ResetDev_3)                \
    X(tvm_Hart_WriteAllParam)             \
    X(tvm_Hart_WriteAllParam_1)           \
    X(tvm_Hart_WriteAllParam_Units)       \
    X(tvm_Hart_WriteAllParam_UnitsAc)     \
    X(tvm_Hart_WriteAllParam_Adr)         \
    X(tvm_Hart_WriteAllParam_AcAdr)       \
    X(tvm_Hart_WriteAllParam_damp)        \
    X(tvm_Hart_WriteAllParam_Acdamp)      \
    X(tvm_Hart_WriteAllParam_fn)          \
    X(tvm_Hart_WriteAllParam_Acfn)        \
    X(tvm_Hart_WriteAllParam_PVrange)     \
    X(tvm_Hart_WriteAllParam_Tag)         \
    X(tvm_Hart_WriteAllParam_TagAc)       \
    X(tvm_Hart_WriteAllParam_Msg)         \
    X(tvm_Hart_WriteAllParam_MsgAc)       \
    X(tvm_Hart_WriteAllParam_PV_Ac_range) \
    X(tvm_Hart_WriteAllParam_fin)         \
    X(tvm_Hart_Check_I)                   \
    X(tvm_Hart_Check_I_1_Cmu_SelectCh)    \
    X(tvm_Hart_Check_I_2_Set_I_out)       \
    X(tvm_Hart_Check_I_3_Set_I_outAc)     \
    X(tvm_Hart_Check_I_4_MeasI)           \
    X(tvm_Hart_Check_I_5_MeasI_error)     \
    X(tvm_Hart_Check_I_5_MeasI_fin)       \
    X(tvm_Hart_Check_I_Err)               \
    X(tvm_Hart_Check_I_Fin)               \
    X(tvm_HART_Exit_I_out)                \
    X(tvm_HART_Exit_I_out_1)              \
    X(tvm_HART_Exit_I_out_2)              \
    X(tvm_HART_Exit_I_out_3)              \
    X(tvm_HART_Exit_I_out_4)              \
    X(tvm_Hart_Tune_I)                    \
    X(tvm_Hart_Tune_I_1)                  \
    X(tvm_Hart_Tune_I_2)                  \
    X(tvm_Hart_Tune_I_3)                  \
    X(tvm_Hart_Tune_I_4)                  \
    X(tvm_Hart_Tune_I_5)                  \
    X(tvm_Hart_Tune_I_Old_1)              \
    X(tvm_Hart_Tune_I_Old_2)              \
    X(tvm_Hart_Tune_I_Err)                \
    X(tvm_Hart_Tune_I_fin)                \
    X(tvm_Hart_Tune_I_fin_1)              \
    X(tvm_Hart_Tune_Trim)                 \
    X(tvm_Hart_Tune_Trim_1)               \
    X(tvm_Hart_Tune_Trim_3)               \
    X(tvm_Hart_Tune_Trim_4)               \
    X(tvm_Hart_Tune_Trim_Write_min)       \
    X(tvm_Hart_Tune_Trim_Write_min_1)     \
    X(tvm_Hart_Tune_Trim_Write_min_2)     \
    X(tvm_Hart_Tune_Trim_Write_min_3)     \
    X(tvm_Hart_Tune_Trim_Write_max)       \
    X(tvm_Hart_Tune_Trim_Write_max_1)     \
    X(tvm_Hart_Tune_Trim_Write_max_2)     \
    X(tvm_Hart_Tune_Trim_Write_max_3)     \
    X(tvm_Hart_Tune_Trim_fin)             \
    X(tvm_Check)                          \
    X(tvm_Check_1)                        \
    X(tvm_Check_2)                        \
    X(tvm_Check_fin)                      \
    X(tvm_Check_HART)                     \
    X(tvm_Check_HART_1)                   \
    X(tvm_Check_HART_2)                   \
    X(tvm_Check_HART_3)                   \
    X(tvm_Check_HART_fin)                 \
    X(tvm_CheckRelay)                     \
    X(tvm_CheckRelay_11)                  \
    X(tvm_CheckRelay_12)                  \
    X(tvm_CheckRelay_13)                  \
    X(tvm_CheckRelay_2)                   \
    X(tvm_CheckRelay_21)                  \
    X(tvm_CheckRelay_22)                  \
    X(tvm_CheckRelay_23)                  \
    X(tvm_CheckRelay_Scan)                \
    X(tvm_CheckRelay_fin)

extern "C" {
// The weak attribute lets the link succeed when nothing defines the step; its address is then
// null. The semicolon sits in the macro because STEP_LIST puts nothing between its entries.
#define DECLARE_STEP(name) int name(void) __attribute__((weak));
// tvm_MeasControl is declared by hand below because it is not in STEP_LIST: it is shown under a
// label of its own instead of its function name.
STEP_LIST(DECLARE_STEP)
int tvm_MeasControl(void) __attribute__((weak));
}

namespace {
struct StepName {
    TStep step;
    const char *name;
};
// The # operator makes the name text from the identifier itself, so tvm_Check gives {tvm_Check,
// "tvm_Check"} and renaming a step renames its text too. The comma after the last entry is allowed
// in an initializer.
#define STEP_ENTRY(name) {name, #name},
// Several entries may hold a null step at once. Adding tvm_MeasControl to STEP_LIST as well would
// only create a second entry that the search never reaches, because the first match wins.
const StepName kStepNames[] = {{tvm_MeasControl, "-- meas --"}, STEP_LIST(STEP_ENTRY)};
}  // namespace

// Compares function addresses from the first entry on. The result points to a string literal, so
// the caller must neither free it nor write to it.
extern "C" const char *SetNameFn(TStep step) {
    // This test must come before the search: entries of unlinked steps hold null, so a null step
    // would match the first of them and return an unrelated name.
    if (!step) return nullptr;
    for (const StepName &e : kStepNames)
        if (e.step == step) return e.name;
    // A step without an entry gives the same null as no step at all, so a caller must test the
    // result before printing it.
    return nullptr;
}
