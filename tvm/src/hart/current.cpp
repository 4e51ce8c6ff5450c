// SPDX-License-Identifier: GPL-3.0-or-later
// The transmitters' current output: the loop current check (output fixed at
// 4, 12 and 20 mA in turn, all loops read by the CMU), the current trim
// (commands 45/46, or the output coefficients 122/123 on transmitters that
// do not implement them) and leaving fixed current.
//
// Only channels where the last search found a device, switched on and at
// polling address 0 take part (a device at another address drives a fixed
// 4 mA and refuses command 40).  Every transmitter a chain puts into fixed
// current is remembered until it has been released; whatever ends the
// chain releases it before handing over.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tvm/calib.h"
#include "tvm/hart.h"
#include "tvm/hart_tables.h"
#include "tvm/uail.h"
#include "tvmplat/cp1251.hpp"

extern "C" {
int32_t HartTuneIndex = 0;
}

namespace {

constexpr float kPoints_mA[3] = {4.0f, 12.0f, 20.0f};
const char *const kPointTexts[3] = {"Уст. тока 4 мА"_cp1251, "Уст. тока 12 мА"_cp1251, "Уст. тока 20 мА"_cp1251};
const char *const kMeasuring = "Измерение тока"_cp1251;
const char *const kLeaving = "Выход из режима фикс. тока"_cp1251;
const char *const kTuning = "Подстройка тока"_cp1251;
const char *const kChannel = "Канал"_cp1251;
constexpr int kCmdFixCurrent = 40, kCmdTrimZero = 45;
constexpr uint8_t kRcMultidrop = 11;  // command 40 at a nonzero polling address

bool no_value(float v) { return v < TVM_NOVALUE_LIMIT; }

// The error a chain met on a channel, kept over the release that follows
// (every HART request sets ErrorCode 1) so that the end can show it.
char channel_error[320];
int32_t chain_error = 0;

// c outside 0..3: an error of no single channel.
void channel_failed(int c, int32_t code, const char *reason) {
    if (!reason) reason = DevErrorText(code);
    if (chain_error) {  // the first failure is the one shown; later ones go to the trace
        dbg_printf("%s %d: %s", kChannel, c + 1, reason);
        return;
    }
    if (c >= 0 && c <= 3) std::snprintf(channel_error, sizeof channel_error, "%s %d: %s", kChannel, c + 1, reason);
    else std::snprintf(channel_error, sizeof channel_error, "%s", reason);
    chain_error = code;
    Dev.ErrorCode = code;
    Dev.ErrorText = channel_error;
    Update();
}

// A refusal names the device's reason, anything else the error's own text.
void device_failed(int c, int32_t code) {
    const bool refused = CurHart && CurHart->RespCode != 0 && CurHart->RespText;
    channel_failed(c, refused ? 2 : code, refused ? CurHart->RespText : nullptr);
}

// An error raised outside this file (the CMU selection) is kept as well.
void keep_error() {
    if (Dev.ErrorCode > 1 && !chain_error) channel_failed(Dev.HartCh_Cur, Dev.ErrorCode, Dev.ErrorText);
}

void show_chain_error() {
    if (!chain_error) return;
    Dev.ErrorCode = chain_error;
    Dev.ErrorText = channel_error;
}

bool fixable(int c) {
    return Dev.Cmu_ChState[c] == 0 && Dev.Hart[c].IsOn && Dev.HartCh[c].IsChecked && Dev.Hart[c].PollAdr == 0;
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

// The long addresses of the transmitters this library fixed: a reconnect
// clears the device records, not the transmitters' fixed outputs.
uint8_t fixed_address[4][5];

void note_fixed(int c) {
    HartFixedMask |= 1u << c;
    std::memcpy(fixed_address[c], Dev.Hart[c].LongAdr, 5);
}

// Leaving fixed current: the transmitters this library fixed, or with
// HartReleaseAll every one found at address 0 on a working loop.
bool to_release(int c) {
    if ((HartFixedMask >> c) & 1u) return true;
    return HartReleaseAll && Dev.Cmu_ChState[c] == 0 && Dev.Hart[c].IsOn && Dev.Hart[c].PollAdr == 0;
}

// Releases what this chain fixed, then goes on with next.
void release_then(TStep next) {
    HartReleaseAll = 0;
    HartExitOk = HartExitErr = next;
    ToNext(tvm_HART_Exit_I_out, 0);
}

// The older commands 122/123 stand in only for a device that does not
// implement command 45 or does not answer it at all; a late, busy or
// otherwise refused answer never leads there.
bool trim_falls_back() {
    if (!HartAnswered()) return HartLateCmd != kCmdTrimZero;
    return CurHart->RxCmd == kCmdTrimZero && CurHart->RespCode == HART_RC_NOT_IMPLEMENTED;
}

void next_tuned_channel() {
    ++HartTuneIndex;
    ToNext(tvm_Hart_Tune_I_2, 0);
}

}  // namespace

extern "C" {

// ---- loop current check (task 12) -----------------------------------------------

int tvm_Hart_Check_I(void) {
    if (Dev.Task == TASK_HART_CHECK_I) chain_error = 0;
    Dev.HartCh_Cur = -1;
    Dev.HartStep = 0;
    Dev.HartProgress = 0;
    for (THartCh &h : Dev.HartCh) {
        for (float &v : h.I_meas) v = TVM_NOVALUE;
        for (float &v : h.I_err) v = TVM_NOVALUE;
    }
    Update();
    // a device at another polling address cannot leave its 4 mA: skipped, with its reason
    for (int c = 0; c < 4; ++c)
        if (Dev.Hart[c].IsOn && Dev.HartCh[c].IsChecked && Dev.Hart[c].PollAdr != 0) {
            channel_failed(c, 2, ToStrResponse(kCmdFixCurrent, kRcMultidrop));
            Dev.StrStatus = channel_error;
            Update();
        }
    ToNext(tvm_Hart_Check_I_1_Cmu_SelectCh, 0);
    return 0;
}

int tvm_Hart_Check_I_1_Cmu_SelectCh(void) {
    int c = first_channel(Dev.HartCh_Cur + 1, fixable);
    if (c >= 0) {
        Dev.HartCh_Cur = c;
        Cmu_SelectHARTch(c);
        ToNext(tvm_Hart_Check_I_2_Set_I_out, 5);
        return 0;
    }
    Dev.StrStatus = kMeasuring;
    Update();
    ToNext(tvm_Hart_Check_I_4_MeasI, 50);
    return 0;
}

int tvm_Hart_Check_I_2_Set_I_out(void) {
    if (!RepeatUailTxOk(tvm_Hart_Check_I_Err, 6)) return 0;
    note_fixed(Dev.HartCh_Cur);  // it may apply the request even if its reply is lost
    TxCmd_f(kCmdFixCurrent, kPoints_mA[Dev.HartStep]);
    Dev.StrStatus = kPointTexts[Dev.HartStep];
    Update();
    ToNext(tvm_Hart_Check_I_3_Set_I_outAc, HartRxTicks());
    return 0;
}

int tvm_Hart_Check_I_3_Set_I_outAc(void) {
    if (HART_Rx()) {
        ToNext(tvm_Hart_Check_I_1_Cmu_SelectCh, 0);
    } else if (!HartBusyAgain()) {
        device_failed(Dev.HartCh_Cur, 4);
        ToNext(tvm_Hart_Check_I_Err, 0);
    }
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
        if (!fixable(c)) continue;
        THartCh &h = Dev.HartCh[c];
        h.I_meas[step] = Dev.Cmu_I[c];
        h.I_err[step] = no_value(h.I_meas[step]) ? TVM_NOVALUE : (h.I_meas[step] - kPoints_mA[step]) / 16.0f * 100.0f;
    }
    ++Dev.HartProgress;
    Update();
    if (step < 2) {
        Dev.HartStep = next_point(step);
        Dev.HartCh_Cur = -1;
        ToNext(tvm_Hart_Check_I_1_Cmu_SelectCh, 0);
    } else if (Dev.Task == TASK_HART_CHECK_I) {
        release_then(tvm_Hart_Check_I_Fin);
    } else {
        ToNext(HartCheckOk, 0);
    }
    return 0;
}

int tvm_Hart_Check_I_5_MeasI_error(void) {
    channel_failed(-1, 5, nullptr);
    ToNext(tvm_Hart_Check_I_Err, 0);
    return 0;
}

// A failed check releases the outputs it fixed before it hands over.
int tvm_Hart_Check_I_Err(void) {
    keep_error();
    release_then(Dev.Task == TASK_HART_CHECK_I ? tvm_Hart_Check_I_Fin : HartCheckErr);
    return 0;
}

int tvm_Hart_Check_I_Fin(void) {
    if (Dev.Task == TASK_HART_CHECK_I) SetDevRetCode(RET_CYCLE);
    ToNext(chain_error ? HartCheckErr : HartCheckOk, 0);
    return 0;
}

// ---- leaving fixed current (task 15) ------------------------------------------------

int tvm_HART_Exit_I_out(void) {
    if (HartReleaseAll) chain_error = 0;
    Dev.HartCh_Cur = 0;
    Dev.StrStatus = kLeaving;
    ToNext(tvm_HART_Exit_I_out_1, 0);
    return 0;
}

int tvm_HART_Exit_I_out_1(void) {
    int c = first_channel(Dev.HartCh_Cur, to_release);
    if (c < 0) {
        show_chain_error();
        Update();
        ToNext(HartExitOk, 0);
        return 0;
    }
    Dev.HartCh_Cur = c;
    Cmu_SelectHARTch(c);
    if ((HartFixedMask >> c) & 1u) std::memcpy(CurHart->LongAdr, fixed_address[c], 5);
    Update();
    ToNext(tvm_HART_Exit_I_out_2, 5);
    return 0;
}

int tvm_HART_Exit_I_out_2(void) {
    if (!RepeatUailTxOk(HartExitErr, 6)) return 0;
    TxCmd_f(kCmdFixCurrent, 0.0f);
    ToNext(tvm_HART_Exit_I_out_3, HartRxTicks());
    return 0;
}

int tvm_HART_Exit_I_out_3(void) {
    const bool ok = HART_Rx();
    if (!ok && HartBusyAgain()) return 0;
    if (ok) {
        HartFixedMask &= ~(1u << Dev.HartCh_Cur);
        ++Dev.HartCh_Cur;
        ToNext(tvm_HART_Exit_I_out_1, 0);
    } else {
        TxCmd_f(kCmdFixCurrent, 0.0f);
        ToNext(tvm_HART_Exit_I_out_4, HartRxTicks());
    }
    return 0;
}

int tvm_HART_Exit_I_out_4(void) {
    if (!HART_Rx()) {
        if (HartBusyAgain()) return 0;
        device_failed(Dev.HartCh_Cur, 4);
    }
    // asked twice: a device that does not answer cannot be released from here
    HartFixedMask &= ~(1u << Dev.HartCh_Cur);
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
    chain_error = 0;
    HartCheckOk = tvm_Hart_Tune_I_1;
    HartCheckErr = tvm_Hart_Tune_I_Err;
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
    int c = first_channel(HartTuneIndex, fixable);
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
    if (!RepeatUailTxOk(tvm_Hart_Tune_I_Err, 6)) return 0;
    Dev.StrStatus = kTuning;
    TxCmd_f(kCmdTrimZero, Dev.HartCh[Dev.HartCh_Cur].I_meas[0]);
    ToNext(tvm_Hart_Tune_I_4, HartRxTicks());
    return 0;
}

int tvm_Hart_Tune_I_4(void) {
    if (HART_Rx()) {
        TxCmd_f(46, Dev.HartCh[Dev.HartCh_Cur].I_meas[2]);
        ToNext(tvm_Hart_Tune_I_5, HartRxTicks());
    } else if (HartBusyAgain()) {
        // asked again
    } else if (trim_falls_back()) {
        ToNext(tvm_Hart_Tune_I_Old_1, 0);
    } else {
        device_failed(Dev.HartCh_Cur, 3);  // refused: its reason, and on with the others
        next_tuned_channel();
    }
    return 0;
}

// Receives the gain trim (46) or the new coefficients (123).
int tvm_Hart_Tune_I_5(void) {
    if (!HART_Rx()) {
        if (HartBusyAgain()) return 0;
        device_failed(Dev.HartCh_Cur, 3);
    }
    next_tuned_channel();
    return 0;
}

int tvm_Hart_Tune_I_Old_1(void) {
    ClearDevErrorCode();
    TxCmd(122);
    ToNext(tvm_Hart_Tune_I_Old_2, HartRxTicks());
    return 0;
}

int tvm_Hart_Tune_I_Old_2(void) {
    const bool ok = HART_Rx();
    // command 45 answered after all, behind its window: it is applied, so
    // the gain follows and the coefficients stay
    if (HartLateCmd == kCmdTrimZero) {
        TxCmd_f(46, Dev.HartCh[Dev.HartCh_Cur].I_meas[2]);
        ToNext(tvm_Hart_Tune_I_5, HartRxTicks());
        return 0;
    }
    if (!ok) {
        if (HartBusyAgain()) return 0;
        device_failed(Dev.HartCh_Cur, 3);
        next_tuned_channel();
        return 0;
    }
    const THartCh &h = Dev.HartCh[Dev.HartCh_Cur];
    float A1, B1;
    Hart_CorrectCoefficients(CurHart->CalibK, CurHart->CalibC, h.I_meas[0], h.I_meas[2], CurHart->OutMode, &A1, &B1);
    TxCmd_ff(123, A1, B1);
    ToNext(tvm_Hart_Tune_I_5, HartRxTicks());
    return 0;
}

// A failed trim releases the outputs before it hands over.
int tvm_Hart_Tune_I_Err(void) {
    keep_error();
    release_then(Dev.Task == TASK_HART_TUNE_I ? tvm_Hart_Tune_I_fin_1 : HartTuneErr);
    return 0;
}

int tvm_Hart_Tune_I_fin(void) {
    release_then(tvm_Hart_Tune_I_fin_1);
    return 0;
}

int tvm_Hart_Tune_I_fin_1(void) {
    if (Dev.Task == TASK_HART_TUNE_I) SetDevRetCode(RET_CYCLE);
    ToNext(HartTuneOk, 0);
    return 0;
}

// ---- releasing outside the chains -------------------------------------------------

// The measurement cycle's entry: outputs still fixed (a chain cut short by
// a lost calibrator) are released first, once each time the cycle starts.
int Hart_ReleaseBeforeCycle(TStep cycle) {
    static bool tried = false;
    if (!HartFixedMask || tried) {
        tried = false;
        return 0;
    }
    tried = true;
    release_then(cycle);
    return 1;
}

// The library's unload: the timer has stopped, so the exchanges are made
// here, waiting on the clock.
void Hart_ReleaseOnUnload(void) {
    for (int c = 0; c < 4 && HartFixedMask; ++c) {
        if (!((HartFixedMask >> c) & 1u)) continue;
        bool selected = false;
        for (int i = 0; i < TVM_REPEAT && !selected; ++i) {
            Cmu_SelectHARTch(c);
            std::memcpy(CurHart->LongAdr, fixed_address[c], 5);
            plat_Sleep(5 * TVM_TICK_MS);
            selected = IsRxUailOk();
        }
        if (!selected) continue;
        for (int i = 0; i < 2; ++i) {
            TxCmd_f(kCmdFixCurrent, 0.0f);
            plat_Sleep(uint32_t((HartRxTicks() + 1) * TVM_TICK_MS));
            if (HART_Rx()) break;
        }
        HartFixedMask &= ~(1u << c);
    }
}

}  // extern "C"
