// The transmitters' current output: the loop current check (output fixed at
// 4, 12 and 20 mA in turn, all loops read by the CMU), the current trim
// (commands 45/46, or the output coefficients 122/123 on transmitters that
// refuse them) and leaving fixed current.
#include <cmath>

#include "tvm/calib.h"
#include "tvm/hart.h"
#include "tvmplat/cp1251.hpp"

extern "C" {
int32_t HartTuneIndex = 0;
}

namespace {

constexpr float kPoints_mA[3] = {4.0f, 12.0f, 20.0f};
const char *const kPointTexts[3] = {"Уст. тока 4 мА"_cp1251, "Уст. тока 12 мА"_cp1251,
                                    "Уст. тока 20 мА"_cp1251};
const char *const kMeasuring = "Измерение тока"_cp1251;
const char *const kLeaving = "Выход из режима фикс. тока"_cp1251;
const char *const kTuning = "Подстройка тока"_cp1251;

bool no_value(float v) { return v < TVM_NOVALUE_LIMIT; }

void fail(int32_t code, TStep next) {
    _SetDevErrorCode(code);
    Update();
    ToNext(next, 0);
}

// First channel from `from` on that satisfies pred, -1 when none.
template <typename Pred>
int first_channel(int from, Pred pred) {
    for (int c = from < 0 ? 0 : from; c < 4; ++c)
        if (pred(c)) return c;
    return -1;
}

// The next point of the check: 4 -> 12 -> 20 mA, or 4 -> 20 for the trim.
int next_point(int step) { return (step == 1 || (step == 0 && HartTwoPoint)) ? 2 : step + 1; }

}  // namespace

extern "C" {

// ---- loop current check (task 12) -----------------------------------------------

int tvm_Hart_Check_I(void) {
    Dev.HartCh_Cur = -1;
    Dev.HartStep = 0;
    Dev.HartProgress = 0;
    for (THartCh &h : Dev.HartCh) {
        for (float &v : h.I_meas) v = TVM_NOVALUE;
        for (float &v : h.I_err) v = TVM_NOVALUE;
    }
    Update();
    ToNext(tvm_Hart_Check_I_1_Cmu_SelectCh, 0);
    return 0;
}

int tvm_Hart_Check_I_1_Cmu_SelectCh(void) {
    if (Cmu_SelectNextHARTch() >= 0) {
        ToNext(tvm_Hart_Check_I_2_Set_I_out, 5);
        return 0;
    }
    Dev.StrStatus = kMeasuring;
    Update();
    ToNext(tvm_Hart_Check_I_4_MeasI, 50);
    return 0;
}

int tvm_Hart_Check_I_2_Set_I_out(void) {
    if (!RepeatUailTxOk(HartCheckErr, 6)) return 0;
    TxCmd_f(40, kPoints_mA[Dev.HartStep]);
    Dev.StrStatus = kPointTexts[Dev.HartStep];
    Update();
    ToNext(tvm_Hart_Check_I_3_Set_I_outAc, 15);
    return 0;
}

int tvm_Hart_Check_I_3_Set_I_outAc(void) {
    if (HART_Rx())
        ToNext(tvm_Hart_Check_I_1_Cmu_SelectCh, 0);
    else
        fail(4, HartCheckErr);
    return 0;
}

int tvm_Hart_Check_I_4_MeasI(void) {
    CmuReadOk = tvm_Hart_Check_I_5_MeasI_fin;
    CmuReadErr = tvm_Hart_Check_I_5_MeasI_error;
    ToNext(tvm_Cmu_StartRead, 0);
    return 0;
}

int tvm_Hart_Check_I_5_MeasI_fin(void) {
    int step = Dev.HartStep;
    for (int c = 0; c < 4; ++c) {
        THartCh &h = Dev.HartCh[c];
        if (!h.IsChecked) continue;
        h.I_meas[step] = Dev.Cmu_I[c];
        h.I_err[step] = no_value(h.I_meas[step]) ? TVM_NOVALUE
                                                 : (h.I_meas[step] - kPoints_mA[step]) / 16.0f * 100.0f;
    }
    ++Dev.HartProgress;
    Update();
    if (step < 2) {
        Dev.HartStep = next_point(step);
        Dev.HartCh_Cur = -1;
        ToNext(tvm_Hart_Check_I_1_Cmu_SelectCh, 0);
    } else if (Dev.Task == TASK_HART_CHECK_I) {
        HartExitOk = HartExitErr = tvm_Hart_Check_I_Fin;
        ToNext(tvm_HART_Exit_I_out, 0);
    } else {
        ToNext(HartCheckOk, 0);
    }
    return 0;
}

int tvm_Hart_Check_I_5_MeasI_error(void) {
    fail(5, HartCheckErr);
    return 0;
}

int tvm_Hart_Check_I_Fin(void) {
    if (Dev.Task == TASK_HART_CHECK_I) SetDevRetCode(RET_CYCLE);
    ToNext(HartCheckOk, 0);
    return 0;
}

// ---- leaving fixed current (task 15) ------------------------------------------------

int tvm_HART_Exit_I_out(void) {
    Dev.HartCh_Cur = 0;
    Dev.StrStatus = kLeaving;
    ToNext(tvm_HART_Exit_I_out_1, 0);
    return 0;
}

int tvm_HART_Exit_I_out_1(void) {
    // every working loop, whether or not a device was found there
    int c = first_channel(Dev.HartCh_Cur, [](int ch) { return Dev.Cmu_ChState[ch] == 0; });
    if (c < 0) {
        ToNext(HartExitOk, 0);
        return 0;
    }
    Dev.HartCh_Cur = c;
    Cmu_SelectHARTch(c);
    Update();
    ToNext(tvm_HART_Exit_I_out_2, 5);
    return 0;
}

int tvm_HART_Exit_I_out_2(void) {
    if (!RepeatUailTxOk(HartExitErr, 6)) return 0;
    TxCmd_f(40, 0.0f);
    ToNext(tvm_HART_Exit_I_out_3, 20);
    return 0;
}

int tvm_HART_Exit_I_out_3(void) {
    if (HART_Rx()) {
        ++Dev.HartCh_Cur;
        ToNext(tvm_HART_Exit_I_out_1, 0);
    } else {
        TxCmd_f(40, 0.0f);
        ToNext(tvm_HART_Exit_I_out_4, 0);
    }
    return 0;
}

int tvm_HART_Exit_I_out_4(void) {
    if (!HART_Rx()) {
        _SetDevErrorCode(4);
        Update();
    }
    ++Dev.HartCh_Cur;
    ToNext(tvm_HART_Exit_I_out_1, 0);
    return 0;
}

// ---- current trim (task 13) ---------------------------------------------------------

void Hart_CorrectCoefficients(float A, float B, float I4, float I20, int outMode, float *A1, float *B1) {
    float a = 20, b = 4;  // output currents at 100 % and 0 % of range
    switch (outMode) {
    case 0: a = 5, b = 0; break;
    case 2: a = 0, b = 5; break;
    case 3: a = 4, b = 20; break;
    default: break;
    }
    float A_new = (I20 == I4 || A == 0) ? A : std::fabs(a - b) / (I20 - I4) * A;
    *A1 = A_new;
    *B1 = a * A - I20 * A_new + B;
}

int tvm_Hart_Tune_I(void) {
    HartCheckOk = tvm_Hart_Tune_I_1;
    HartCheckErr = tvm_MeasControl;
    HartTwoPoint = 1;
    ToNext(tvm_Hart_Check_I, 0);
    return 0;
}

int tvm_Hart_Tune_I_1(void) {
    HartTuneIndex = 0;
    ToNext(tvm_Hart_Tune_I_2, 0);
    return 0;
}

int tvm_Hart_Tune_I_2(void) {
    int c = first_channel(HartTuneIndex, DevIsOn);
    if (c >= 0) {
        Dev.HartCh_Cur = HartTuneIndex = c;
        Cmu_SelectHARTch(c);
        ToNext(tvm_Hart_Tune_I_3, 5);
    } else if (Dev.Task == TASK_HART_TUNE_I) {
        // a full check of the result
        HartCheckOk = HartCheckErr = tvm_Hart_Tune_I_fin;
        HartTwoPoint = 0;
        ToNext(tvm_Hart_Check_I, 0);
    } else {
        ToNext(tvm_Hart_Tune_I_fin, 0);
    }
    return 0;
}

int tvm_Hart_Tune_I_3(void) {
    if (!RepeatUailTxOk(HartTuneErr, 6)) return 0;
    Dev.StrStatus = kTuning;
    TxCmd_f(45, Dev.HartCh[Dev.HartCh_Cur].I_meas[0]);
    ToNext(tvm_Hart_Tune_I_4, 10);
    return 0;
}

int tvm_Hart_Tune_I_4(void) {
    if (HART_Rx()) {
        TxCmd_f(46, Dev.HartCh[Dev.HartCh_Cur].I_meas[2]);
        ToNext(tvm_Hart_Tune_I_5, 10);
    } else {
        ToNext(tvm_Hart_Tune_I_Old_1, 0);
    }
    return 0;
}

int tvm_Hart_Tune_I_5(void) {
    HART_Rx();
    ++HartTuneIndex;
    ToNext(tvm_Hart_Tune_I_2, 0);
    return 0;
}

int tvm_Hart_Tune_I_Old_1(void) {
    ClearDevErrorCode();
    TxCmd(122);
    ToNext(tvm_Hart_Tune_I_Old_2, 10);
    return 0;
}

int tvm_Hart_Tune_I_Old_2(void) {
    if (!HART_Rx()) {
        fail(3, HartTuneErr);
        return 0;
    }
    const THartCh &h = Dev.HartCh[Dev.HartCh_Cur];
    float A1, B1;
    Hart_CorrectCoefficients(CurHart->CalibK, CurHart->CalibC, h.I_meas[0], h.I_meas[2], CurHart->OutMode,
                             &A1, &B1);
    TxCmd_ff(123, A1, B1);
    ToNext(tvm_Hart_Tune_I_5, 20);
    return 0;
}

int tvm_Hart_Tune_I_fin(void) {
    HartExitOk = HartExitErr = tvm_Hart_Tune_I_fin_1;
    ToNext(tvm_HART_Exit_I_out, 0);
    return 0;
}

int tvm_Hart_Tune_I_fin_1(void) {
    if (Dev.Task == TASK_HART_TUNE_I) SetDevRetCode(RET_CYCLE);
    ToNext(HartTuneOk, 0);
    return 0;
}

}  // extern "C"
