// SPDX-License-Identifier: GPL-3.0-or-later
// HART device tasks: the search of the four channels with the read of each
// device's information, the reset of one device, and writing a new
// configuration to one device followed by a full re-read.
#include <cstdio>
#include <cstring>
#include <string>

#include "tvm/calib.h"
#include "tvm/hart.h"
#include "tvm/hart_tables.h"
#include "tvm/serial232.h"
#include "tvm/uail.h"
#include "tvmplat/cp1251.hpp"
#include "tvmplat/platform.h"

namespace {

const char *const kEmpty = "";
const char *const kReading = "чтение параметров"_cp1251;
const char *const kMilliamps = "мА"_cp1251;

constexpr int kReadLoopConfig = 7;  // a HART 7 command: HART 5 devices lack it
constexpr int kHart7 = 7;

// The information read, in order: identity and long address, loop
// configuration, tag/descriptor/date, sensor limits, range and damping,
// output mode; then the message.
constexpr int kReadCommands[] = {0, 7, 13, 14, 15, 128};
constexpr int kReadMessage = 12;

// The texts a parameters write gives the device (task 11's argument), and
// whether it gave any.
THartTexts texts_to_write;
bool texts_given = false;

// A text field as the device holds it: its characters up to the first NUL
// or the field's end, trailing spaces dropped (the device pads with them).
std::string field_text(const char *field, size_t size) {
    size_t n = 0;
    while (n < size && field[n]) ++n;
    while (n > 0 && field[n - 1] == ' ') --n;
    return std::string(field, n);
}

bool text_differs(const char *wanted, size_t wantedSize, const char *held, size_t heldSize) {
    return field_text(wanted, wantedSize) != field_text(held, heldSize);
}

void progress() {
    ++Dev.HartProgress;
    Update();
}

bool nothing_sent = false;  // the read chain skipped its last command

// Receives the previous reply of the read chain and sends its next command.
// A HART 5 device is not asked for its loop configuration: it would refuse
// the command, and its polling address is already known (the search probe
// it answered, or the address last written).
int read_step(int cmd, TStep next) {
    if (!nothing_sent && !HART_Rx() && HartBusyAgain()) return 0;
    nothing_sent = cmd == kReadLoopConfig && CurHart && CurHart->HartRev < kHart7;
    progress();
    if (nothing_sent) {
        ToNext(next, 0);
        return 0;
    }
    TxCmd(cmd);
    ToNext(next, HartRxTicks());
    return 0;
}

// One stage of writing parameters: the value goes to the device only when
// it differs from what the device reported last.
template <typename Send>
int write_stage(bool differs, Send send, TStep ack, TStep next) {
    progress();
    if (differs) {
        send();
        ToNext(ack, HartRxTicks());
    } else {
        ToNext(next, 0);
    }
    return 0;
}

int receive_then(TStep next, int delay) {
    if (!HART_Rx() && HartBusyAgain()) return 0;
    ToNext(next, delay);
    return 0;
}

// Output currents at 0 % and 100 % of range, by output mode.
void output_range(uint8_t outMode, float &lo, float &hi) {
    switch (outMode) {
    case 0: lo = 0, hi = 5; break;
    case 2: lo = 5, hi = 0; break;
    case 3: lo = 20, hi = 4; break;
    default: lo = 4, hi = 20; break;
    }
}

void sensor_from_device(TSensor &s, const DeviceInfo &h) {
    s.IsOn = s.IsUsed = h.IsOn;
    std::snprintf(s.Name, sizeof s.Name, "%.*s", int(sizeof s.Name - 1), h.Description);
    std::snprintf(s.SN, sizeof s.SN, "%d", int(h.DeviceId));
    s.Damping = h.Damping;
    s.TransferFn = h.TransferFn;
    s.Factor = HART_to_kPa_factor(h.RangeUnitCode);
    s.P_lo = h.LRV;
    s.P_hi = h.URV;
    s.P_lo_kPa = s.P_lo * s.Factor;
    s.P_hi_kPa = s.P_hi * s.Factor;
    std::snprintf(s.UnitText, sizeof s.UnitText, "%s", h.Var[0].UnitText ? h.Var[0].UnitText : "");
    output_range(h.OutMode, s.I_lo, s.I_hi);
    std::snprintf(s.I_UnitText, sizeof s.I_UnitText, "%s", kMilliamps);
}

// A device that answers after the window is not taken for the next probe's,
// and it is not found: the search says once per channel that something
// answered late, so that the operator knows a device is there.
unsigned late_said = 0;  // bit c: said for channel c
char late_text[4][96];

void note_late_reply(void) {
    const int c = Dev.HartCh_Cur;
    if (HartLateProbe < 0 || c < 0 || c > 3 || (late_said & (1u << c))) return;
    late_said |= 1u << c;
    std::snprintf(late_text[c], sizeof late_text[c], "%s %d: %s", "Канал"_cp1251, c + 1,
                  "ответ получен после окна ожидания"_cp1251);
    dbg_printf("%s (address %d)", late_text[c], int(HartLateProbe));
    Dev.StrStatus = late_text[c];
    Update();
}

}  // namespace

extern "C" {

int DevIsOn(int channel) {
    if (channel < 0 || channel > 3) return 0;
    return Dev.Hart[channel].IsOn && Dev.HartCh[channel].IsChecked ? 1 : 0;
}

int tvm_Hart_Dev_Data_Upd(void) {
    for (int c = 0; c < 4; ++c)
        if (Dev.Hart[c].IsOn) sensor_from_device(Dev.Sens[c], Dev.Hart[c]);
    return 0;
}

// ---- search (task 9) -----------------------------------------------------------

int tvm_Hart_Search(void) {
    late_said = 0;
    Dev.HartCh_Cur = -1;
    Dev.HartFirstCh = -1;
    InitDevHart(&Dev);
    Update();
    ToNext(tvm_Hart_Search_SelectHARTchRq, 0);
    return 0;
}

int tvm_Hart_Search_SelectHARTchRq(void) {
    for (int c = 0; c < 4; ++c) Dev.HartCh[c].IsChecked = Dev.Cmu_ChState[c] == 0 ? 1 : 0;
    if (Cmu_SelectNextHARTch() >= 0) {
        Dev.HartPollAdr = 0;
        ToNext(tvm_Hart_Search_SelectHARTchAc, 7);
        return 0;
    }
    tvm_Hart_Dev_Data_Upd();
    // the channels with a device are the ones switched on for the HART work
    for (int c = 0; c < 4; ++c) Dev.HartCh[c].IsChecked = Dev.Hart[c].IsOn ? 1 : 0;
    Dev.RetCode = RET_HART_SEARCHED;
    Update();
    ToNext(HartSearchOk, 0);
    return 0;
}

int tvm_Hart_Search_SelectHARTchAc(void) {
    if (RepeatUailTxOk(HartSearchErr, 6)) ToNext(tvm_Hart_Search_ID_Rq, 1);
    return 0;
}

// A probe's reply window is looked at twice: once the first character of a
// reply would have arrived, and, when something is coming, again at the end
// of the whole window. A plain loop or an empty address is given up at the
// first look, so a silent probe costs the request and HART's longest
// turnaround (about 0.44 s) instead of the whole window (about 0.99 s).
static bool probe_heard = false;

int tvm_Hart_Search_ID_Rq(void) {
    Update();
    TxShortRq0(Dev.HartPollAdr);
    probe_heard = false;
    ToNext(tvm_Hart_Search_ID_Ac, HartCarrierTicks());
    return 0;
}

int tvm_Hart_Search_ID_Ac(void) {
    if (!probe_heard && plat_PortBytesWaiting(hCalibratorPort) > 0) {
        probe_heard = true;
        ToNext(tvm_Hart_Search_ID_Ac, HartRxTicks() - HartCarrierTicks() - 1);
        return 0;
    }
    const bool ok = HART_Rx();
    if (!ok && HartBusyAgain()) return 0;
    if (!ok) note_late_reply();
    if (ok) {
        // the address it answered at; command 7 confirms it on HART 7 devices
        CurHart->PollAdr = uint8_t(Dev.HartPollAdr);
        CurHart->LoopCurrentMode = Dev.HartPollAdr == 0 ? 1 : 0;
        Dev.RetCode = RET_HART_FOUND;
        Dev.StrStatus = kReading;
        Dev.HartProgress = 1;
        ToNext(tvm_Hart_ReadDeviceInfo, 0);
        return 0;
    }
    int probed = Dev.HartPollAdr++;
    ToNext(probed < HART_MAX_POLL ? tvm_Hart_Search_ID_Rq : tvm_Hart_Search_SelectHARTchRq, 0);
    // the next probe goes out on this tick: its window has no tick to spare
    if (probed < HART_MAX_POLL) tvm_Hart_Search_ID_Rq();
    return 0;
}

int tvm_Hart_ReadDeviceInfo(void) {
    nothing_sent = false;
    TxCmd(kReadCommands[0]);
    progress();
    ToNext(tvm_Hart_ReadDeviceInfo_1, HartRxTicks());
    return 0;
}

int tvm_Hart_ReadDeviceInfo_1(void) { return read_step(kReadCommands[1], tvm_Hart_ReadDeviceInfo_2); }
int tvm_Hart_ReadDeviceInfo_2(void) { return read_step(kReadCommands[2], tvm_Hart_ReadDeviceInfo_3); }
int tvm_Hart_ReadDeviceInfo_3(void) { return read_step(kReadCommands[3], tvm_Hart_ReadDeviceInfo_4); }
int tvm_Hart_ReadDeviceInfo_4(void) { return read_step(kReadCommands[4], tvm_Hart_ReadDeviceInfo_5); }
int tvm_Hart_ReadDeviceInfo_5(void) { return read_step(kReadCommands[5], tvm_Hart_ReadDeviceInfo_Msg); }
int tvm_Hart_ReadDeviceInfo_Msg(void) { return read_step(kReadMessage, tvm_Hart_ReadDeviceInfo_6); }

int tvm_Hart_ReadDeviceInfo_6(void) {
    if (!nothing_sent && !HART_Rx() && HartBusyAgain()) return 0;
    Dev.StrStatus = kEmpty;
    if (CurHart) CurHart->IsOn = 1;
    ++Dev.HartProgress;
    Dev.RetCode = RET_HART_INFO;
    Update();
    ToNext(tvm_Hart_Search_ToNextCh, 0);
    return 0;
}

int tvm_Hart_Search_ToNextCh(void) {
    if (Dev.HartFirstCh < 0) Dev.HartFirstCh = Dev.HartCh_Cur;
    ToNext(tvm_Hart_Search_SelectHARTchRq, 0);
    return 0;
}

// ---- reset (task 10) ------------------------------------------------------------

int tvm_Hart_ResetDev(void) {
    const int32_t *arg = static_cast<const int32_t *>(Dev.pTaskArg);
    int c = arg ? *arg : -1;
    if (c >= 0 && c <= 3 && Dev.Hart[c].IsOn) {
        Cmu_SelectHARTch(c);
        ToNext(tvm_Hart_ResetDev_2, 3);
    } else {
        ToNext(tvm_MeasControl, 0);
    }
    return 0;
}

int tvm_Hart_ResetDev_2(void) {
    if (IsRxUailOk()) {
        TxCmd(42);
        ToNext(tvm_Hart_ResetDev_3, HartRxTicks());
    } else {
        ToNext(tvm_MeasControl, 0);
    }
    return 0;
}

int tvm_Hart_ResetDev_3(void) {
    if (!HART_Rx() && HartBusyAgain()) return 0;
    ToNext(tvm_MeasControl, 0);
    return 0;
}

// ---- write parameters (task 11) ---------------------------------------------------

int tvm_Hart_WriteAllParam(void) {
    Dev.HartProgress = 0;
    Update();
    if (Dev.HartCh_Cur >= 0 && Dev.HartCh_Cur <= 3) {
        Cmu_SelectHARTch(Dev.HartCh_Cur);
        ToNext(tvm_Hart_WriteAllParam_1, 3);
    } else {
        ToNext(tvm_MeasControl, 0);
    }
    return 0;
}

int tvm_Hart_WriteAllParam_1(void) {
    Dev.HartProgress = 1;
    Update();
    if (RepeatUailTxOk(tvm_MeasControl, 6)) ToNext(tvm_Hart_WriteAllParam_Units, 0);
    return 0;
}

int tvm_Hart_WriteAllParam_Units(void) {
    uint8_t units = uint8_t(Dev.Wr_Units & 0xFF);
    bool differs = CurHart->RangeUnitCode != units;
    return write_stage(
        differs, [=] { TxCmd_b(44, units); }, tvm_Hart_WriteAllParam_UnitsAc, tvm_Hart_WriteAllParam_Adr);
}

int tvm_Hart_WriteAllParam_UnitsAc(void) { return receive_then(tvm_Hart_WriteAllParam_Adr, 20); }

int tvm_Hart_WriteAllParam_Adr(void) {
    uint8_t adr = Dev.Wr_PollAdr;
    // loop current signalling only at address 0
    return write_stage(
        CurHart->PollAdr != adr, [=] { TxCmd_bb(6, adr, adr == 0 ? 1 : 0); }, tvm_Hart_WriteAllParam_AcAdr,
        tvm_Hart_WriteAllParam_damp);
}

int tvm_Hart_WriteAllParam_AcAdr(void) { return receive_then(tvm_Hart_WriteAllParam_damp, 0); }

int tvm_Hart_WriteAllParam_damp(void) {
    return write_stage(
        CurHart->Damping != Dev.Wr_Damping, [] { TxCmd_f(34, Dev.Wr_Damping); }, tvm_Hart_WriteAllParam_Acdamp,
        tvm_Hart_WriteAllParam_fn);
}

int tvm_Hart_WriteAllParam_Acdamp(void) { return receive_then(tvm_Hart_WriteAllParam_fn, 0); }

int tvm_Hart_WriteAllParam_fn(void) {
    return write_stage(
        CurHart->TransferFn != Dev.Wr_TransferFn, [] { TxCmd_b(47, Dev.Wr_TransferFn); }, tvm_Hart_WriteAllParam_Acfn,
        tvm_Hart_WriteAllParam_PVrange);
}

int tvm_Hart_WriteAllParam_Acfn(void) { return receive_then(tvm_Hart_WriteAllParam_PVrange, 0); }

int tvm_Hart_WriteAllParam_PVrange(void) {
    // a new value at either end writes both, with the units
    bool differs = !(CurHart->LRV == Dev.Wr_LRV && CurHart->URV == Dev.Wr_URV);
    return write_stage(
        differs, [] { TxCmd_bff(35, uint8_t(Dev.Wr_Units & 0xFF), Dev.Wr_URV, Dev.Wr_LRV); },
        tvm_Hart_WriteAllParam_PV_Ac_range, tvm_Hart_WriteAllParam_Tag);
}

int tvm_Hart_WriteAllParam_PV_Ac_range(void) {
    progress();
    return receive_then(tvm_Hart_WriteAllParam_Tag, 0);
}

// Tag and descriptor in one command (18), with the date as the device
// keeps it; then the message (17).
int tvm_Hart_WriteAllParam_Tag(void) {
    const THartTexts &t = texts_to_write;
    const bool differs = texts_given && (text_differs(t.Tag, sizeof t.Tag, CurHart->Tag, sizeof CurHart->Tag) ||
                                         text_differs(t.Descriptor, sizeof t.Descriptor, CurHart->Descriptor, 16));
    return write_stage(
        differs,
        [] {
            uint8_t data[21];
            StringToSHART(data, texts_to_write.Tag, 8);
            StringToSHART(data + 6, texts_to_write.Descriptor, 16);
            data[18] = uint8_t(CurHart->Day);
            data[19] = uint8_t(CurHart->Month);
            data[20] = uint8_t(CurHart->Year >= 1900 ? CurHart->Year - 1900 : CurHart->Year);
            TxCmd_data(18, sizeof data, data);
        },
        tvm_Hart_WriteAllParam_TagAc, tvm_Hart_WriteAllParam_Msg);
}

int tvm_Hart_WriteAllParam_TagAc(void) { return receive_then(tvm_Hart_WriteAllParam_Msg, 0); }

int tvm_Hart_WriteAllParam_Msg(void) {
    const THartTexts &t = texts_to_write;
    const bool differs = texts_given &&
                         text_differs(t.Message, sizeof t.Message, CurHart->Message, sizeof CurHart->Message);
    return write_stage(
        differs,
        [] {
            uint8_t data[24];
            StringToSHART(data, texts_to_write.Message, 32);
            TxCmd_data(17, sizeof data, data);
        },
        tvm_Hart_WriteAllParam_MsgAc, tvm_Hart_ReRead);
}

int tvm_Hart_WriteAllParam_MsgAc(void) { return receive_then(tvm_Hart_ReRead, 0); }

void Hart_TakeTexts(const void *arg) {
    uint32_t size = 0;
    if (arg) std::memcpy(&size, arg, sizeof size);
    texts_given = size == sizeof(THartTexts);
    if (texts_given) std::memcpy(&texts_to_write, arg, sizeof texts_to_write);
    else std::memset(&texts_to_write, 0, sizeof texts_to_write);
}

int tvm_Hart_ReRead(void) {
    nothing_sent = false;
    TxCmd(kReadCommands[0]);
    progress();
    ToNext(tvm_Hart_ReRead_1, HartRxTicks());
    return 0;
}

int tvm_Hart_ReRead_1(void) { return read_step(kReadCommands[1], tvm_Hart_ReRead_2); }
int tvm_Hart_ReRead_2(void) { return read_step(kReadCommands[2], tvm_Hart_ReRead_3); }
int tvm_Hart_ReRead_3(void) { return read_step(kReadCommands[3], tvm_Hart_ReRead_4); }
int tvm_Hart_ReRead_4(void) { return read_step(kReadCommands[4], tvm_Hart_ReRead_5); }
int tvm_Hart_ReRead_5(void) { return read_step(kReadCommands[5], tvm_Hart_ReRead_Msg); }
int tvm_Hart_ReRead_Msg(void) { return read_step(kReadMessage, tvm_Hart_WriteAllParam_fin); }

int tvm_Hart_WriteAllParam_fin(void) {
    if (!nothing_sent && !HART_Rx() && HartBusyAgain()) return 0;
    // The sensor record follows the device as re-read (range, unit,
    // damping), as after a search: the trim and the verification use it.
    const int c = Dev.HartCh_Cur;
    if (c >= 0 && c <= 3 && Dev.Hart[c].IsOn) sensor_from_device(Dev.Sens[c], Dev.Hart[c]);
    SetDevRetCode(RET_HART_WRITTEN);
    ToNext(tvm_MeasControl, 0);
    return 0;
}

}  // extern "C"
