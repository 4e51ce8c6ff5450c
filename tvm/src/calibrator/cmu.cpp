// SPDX-License-Identifier: GPL-3.0-or-later
// The current measuring unit (UAIL address 3): loop currents, channel
// states and switch inputs read from its file 1, and routing its HART modem.
#include "tvm/calib.h"
#include "tvm/uail.h"
#include "tvmplat/cp1251.hpp"

extern "C" {
float CmuCurrents[4];
uint16_t CmuStatusWord;
DeviceInfo *CurHart = nullptr;
}

namespace {

constexpr int kFile = 1;
constexpr int kCurrentsOffset = 16;
constexpr int kStatusOffset = 56;
constexpr int kGap = 3;  // ticks between a request and reading its reply

const char *const kChannelNames[4] = {"Канал 1"_cp1251, "Канал 2"_cp1251, "Канал 3"_cp1251, "Канал 4"_cp1251};

// Decodes the byte block of a file read into the target; false unless the
// reply holds exactly `size` bytes as a clean hexadecimal block (the target
// is then left as it was).
bool read_block(void *target, int size) {
    if (Uail.len / 2 != uint32_t(size)) return false;
    return UAIL_ReadFileAc(static_cast<uint8_t *>(target), size) == 0;
}

int cmu_retry() {
    tvm_Cmu_repErr();
    return 0;
}

}  // namespace

extern "C" {

int tvm_Cmu_StartRead(void) {
    Uail.adr = UAIL_ADR_CMU;
    return tvm_Cmu_OpenFile();
}

int tvm_Cmu_OpenFile(void) {
    UAIL_OpenFileRq(kFile);
    ToNext(tvm_Cmu_SelectFileAdr_0, kGap);
    return 0;
}

int tvm_Cmu_SelectFileAdr_0(void) {
    if (!IsRxUailOk()) return cmu_retry();
    UAIL_SelectFileAdrRq(kCurrentsOffset);
    ToNext(tvm_Cmu_ReadFile_Rq0, kGap);
    return 0;
}

int tvm_Cmu_ReadFile_Rq0(void) {
    if (!IsRxUailOk()) return cmu_retry();
    UAIL_ReadFileRq(sizeof CmuCurrents);
    ToNext(tvm_Cmu_SelectFileAdr_1, kGap);
    return 0;
}

int tvm_Cmu_SelectFileAdr_1(void) {
    if (!IsRxUailOk()) return cmu_retry();
    read_block(CmuCurrents, sizeof CmuCurrents);  // little-endian floats, as in memory
    UAIL_SelectFileAdrRq(kStatusOffset);
    ToNext(tvm_Cmu_ReadFile_Rq1, kGap);
    return 0;
}

int tvm_Cmu_ReadFile_Rq1(void) {
    if (!IsRxUailOk()) return cmu_retry();
    UAIL_ReadFileRq(sizeof CmuStatusWord);
    ToNext(tvm_Cmu_ReadFile_Ac1, kGap);
    return 0;
}

int tvm_Cmu_ReadFile_Ac1(void) {
    uint8_t word[2];
    if (!IsRxUailOk() || !read_block(word, 2)) return cmu_retry();
    CmuStatusWord = uint16_t(word[0] | (word[1] << 8));
    Dev.Cmu_IsValid = 1;
    Uail_txI(1, 10);  // switch inputs
    ToNext(tvm_Cmu_ReadRelay_Ac, 0);
    return 0;
}

int tvm_Cmu_ReadRelay_Ac(void) {
    // A slow answer is missed and the previous inputs stand for this pass.
    int32_t inputs;
    if (IsRxUailOk() && UAIL_getAsInt(0, &inputs, UailResult) == 0) Dev.RelayInputs = uint8_t(inputs);
    tvm_Cmu_DataToDev();
    ToNext(CmuReadOk, 0);
    return 0;
}

void tvm_Cmu_DataToDev(void) {
    int active = 0;
    for (int c = 0; c < 4; ++c) {
        uint8_t st = (CmuStatusWord >> (2 * c)) & 3;
        Dev.Cmu_ChState[c] = st;
        if (st == 0) ++active;
        Dev.Cmu_I[c] = st == 0 ? CmuCurrents[c] : 0.0f;
    }
    Dev.Cmu_nActive = active;
    if (Dev.Cmu_IsValid) measChDataToDev();
    relayDataToDev();
    Update();
}

int Cmu_SelectHARTch(int channel) {
    if (channel < 0 || channel > 3) return -1;
    Uail.adr = UAIL_ADR_CMU;
    CurHart = &Dev.Hart[channel];
    Dev.StrChannel = kChannelNames[channel];
    dbg_printf("Cmu_SelectHARTch() № %d"_cp1251, channel);
    return Uail_txI(5, channel);
}

int Cmu_SelectNextHARTch(void) {
    int from = (Dev.HartCh_Cur >= 0 && Dev.HartCh_Cur <= 3) ? Dev.HartCh_Cur : -1;
    for (int c = from + 1; c < 4; ++c) {
        if (Dev.Cmu_ChState[c] == 0 && Dev.HartCh[c].IsChecked) {
            Dev.HartCh_Cur = c;
            return Cmu_SelectHARTch(c);
        }
    }
    return -1;
}

}  // extern "C"
