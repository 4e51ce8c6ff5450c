// SPDX-License-Identifier: GPL-3.0-or-later
// Replies of HART devices: the dispatcher and one handler per command, each
// reading the reply's data in order from the data cursor into the
// channel's DeviceInfo.
#include <cstdio>
#include <cstring>

#include "tvm/hart.h"
#include "tvm/hart_tables.h"

namespace {

// Readers at the data cursor; the cursor never leaves RxData (a handler
// only runs when the reply is long enough for its layout).
uint8_t rd_u8() { return *HartRxCursor++; }
// The high byte comes first on the wire: bytes 0x01 0x2C give 300. The shift is done in int, hence
// the cast back.
uint16_t rd_u16() {
    uint16_t v = uint16_t(HartRxCursor[0] << 8 | HartRxCursor[1]);
    HartRxCursor += 2;
    return v;
}
uint32_t rd_u24() {
    uint32_t v = hex2u24(HartRxCursor);
    HartRxCursor += 3;
    return v;
}
float rd_f() {
    float v = hex2float(HartRxCursor);
    HartRxCursor += 4;
    return v;
}
// Every 3 packed bytes become 4 characters, so dst needs room for bytes / 3 * 4 of them. No
// terminating zero is written.
void rd_packed(char *dst, int bytes) {
    SHARTtoString(dst, HartRxCursor, bytes);
    HartRxCursor += bytes;
}

// k is not checked here: callers pass 0 or an index already limited to 0..3.
void set_var(DeviceInfo *rec, int k, uint8_t unit, float value) {
    rec->Var[k].UnitCode = unit;
    rec->Var[k].UnitText = t02_GetUnitStringFromCode(unit);
    rec->Var[k].Value = value;
}

// Cuts a text that is too long and still ends it with a zero; a null src gives an empty string.
void copy_text(char *dst, size_t size, const char *src) { std::snprintf(dst, size, "%s", src ? src : ""); }

using Handler = int (*)(DeviceInfo *);

// minLen is compared with RxLen, which Hart_DeForm has already reduced by the two status bytes.
struct ReplyEntry {
    uint8_t cmd;
    uint8_t minLen;  // data bytes the handler's layout needs
    Handler handler;
};

// minLen is the sum of what the handler reads unconditionally, so a handler that reads more needs
// its entry raised too. Command 35, for example, takes a unit byte and two floats: 1 + 4 + 4 = 9.
// Command 3 asks only for the current, since the number of variables behind it varies.
const ReplyEntry kReplies[] = {
    {0, 12, onRx_000_ReadUniqueIdentifer},
    {1, 5, onRx_001_ReadPriaryVarible},
    {2, 8, onRx_002_ReadCurrentOut_andPercent},
    {3, 4, onRx_003_ReadAllDynamicVarAndCurrent},
    {6, 1, onRx_007_ReadLoopConfiguration},  // HART 5: the address alone
    {7, 2, onRx_007_ReadLoopConfiguration},
    {8, 4, onRx_008_ReadDynamicVariableClassifications},
    {12, 24, onRx_012_ReadMessage},
    {13, 21, onRx_013_ReadTagDescriptorDate},
    {14, 16, onRx_014_ReadPrimaryVariableTransducerInformation},
    {15, 17, onRx_015_ReadDeviceInformation},
    {34, 4, onRx_034_WritePrimaryVariableDampingValue},
    {35, 9, onRx_035_WritePrimaryVariableRangeValues},
    {40, 4, onRx_040_EnterExitFixedCurrentMode},
    {44, 1, onRx_044_WritePrimaryVariableUnits},
    {45, 4, onRx_045_WriteMinCurrentOut},
    {46, 4, onRx_046_WriteMaxCurrentOut},
    {47, 1, onRx_047_WritePrimaryVariableTransferFunction},
    {80, 10, onRx_080_ReadDeviceVariableTrimPoints},
    {81, 23, onRx_081_ReadDeviceVariableTrimGuidelines},
    {122, 8, onRx_122_ReadCalib},
    {128, 10, onRx_128_ReadParamCurrentOut},
};

}  // namespace

extern "C" {

// Runs once Hart_DeForm has matched the checksum, and its result becomes that function's result:
// HART_Rx reports success only for 0. A non-zero response code ends here, so the decoded fields
// keep their earlier values.
int OnRxMsg(DeviceInfo *rec) {
    if (rec->RespCode != 0) {
        rec->RespText = ToStrResponse(rec->RxCmd, rec->RespCode);
        return rec->RespCode;
    }
    rec->RespText = nullptr;
    // The cursor is one global shared by all the readers, so it has to be rewound before a handler
    // starts.
    HartRxCursor = rec->RxData;
    for (const ReplyEntry &e : kReplies) {
        if (e.cmd != rec->RxCmd) continue;
        // A reply too short for its layout would fill fields with zeros.
        if (rec->RxLen < e.minLen) return HART_ERR_SHORT;
        return e.handler(rec);
    }
    // A command without an entry, such as 42, still counts as answered; its data stays undecoded
    // in RxData.
    return 0;
}

// A first byte other than 254 refuses the reply before any identity field changes. The reads
// follow the wire order and cannot be rearranged.
int onRx_000_ReadUniqueIdentifer(DeviceInfo *rec) {
    if (rd_u8() != 254) return HART_ERR_RANGE;
    rec->ExpDevType = rd_u16();
    rec->MinPreambles = rd_u8();
    rec->HartRev = rd_u8();
    rec->DevRev = rd_u8();
    rec->SwRev = rd_u8();
    // One byte holds two fields: 0x2A gives hardware revision 5 and signal code 2.
    uint8_t hw = rd_u8();
    rec->HwRev = hw >> 3;
    rec->PhysSignal = hw & 7;
    rec->Flags = rd_u8();
    rec->DeviceId = rd_u24();
    // Before revision 7 the expanded type is the maker's one-byte code (byte 1)
    // followed by the maker's device type; from 7 on the code comes in bytes 17-18.
    if (rec->HartRev < 7) rec->ManufacturerId = uint16_t(rec->ExpDevType >> 8);
    if (rec->RxLen >= 21 && rec->HartRev >= 7) {
        rec->MinPreamblesRsp = rd_u8();
        rec->MaxDevVars = rd_u8();
        // Command 3 later replaces nVars with the number of variables in its own reply.
        rec->nVars = rec->MaxDevVars;
        rec->CfgChangeCounter = rd_u16();
        rec->ExtDevStatus = rd_u8();
        rec->ManufacturerId = rd_u16();
        rec->PrivateLabel = rd_u16();
        rec->DevProfile = rd_u8();
    }
    // Needs the type and the id read above. The builders that take a DeviceInfo address their
    // requests with LongAdr, so they depend on this reply having been decoded.
    MakeLongAdr(rec->LongAdr, rec->DeviceId, rec->ExpDevType);
    t01_ExpandedDeviceTypeCodes(rec->ExpDevType);
    copy_text(rec->Description, sizeof rec->Description, GetDescription(rec->ExpDevType));
    copy_text(rec->CompanyName, sizeof rec->CompanyName, GetCompanyName(rec->ExpDevType));
    return 0;
}

int onRx_001_ReadPriaryVarible(DeviceInfo *rec) {
    // Read into a local first: C++ does not fix the order in which call arguments are evaluated,
    // and the unit must leave the cursor before the float.
    uint8_t unit = rd_u8();
    set_var(rec, 0, unit, rd_f());
    return 0;
}

int onRx_002_ReadCurrentOut_andPercent(DeviceInfo *rec) {
    rec->I_out = rd_f();
    rec->PercentRange = rd_f();
    return 0;
}

int onRx_003_ReadAllDynamicVarAndCurrent(DeviceInfo *rec) {
    // After the 4-byte current each variable takes 5 bytes. Lengths 9, 14, 19 and 24 give 1, 2, 3
    // and 4; a current alone gives 0, because -5 / 4 truncates to -1.
    rec->nVars = (int(rec->RxLen) - 9) / 4 + 1;
    // Cleared first, so a variable missing from this reply does not stay valid from an earlier
    // one.
    for (DynVar &v : rec->Var) v.IsValid = 0;
    rec->I_out = rd_f();
    for (int k = 0; k < rec->nVars && k < 4; ++k) {
        rec->Var[k].IsValid = 1;
        uint8_t unit = rd_u8();
        set_var(rec, k, unit, rd_f());
    }
    return 0;
}

int onRx_007_ReadLoopConfiguration(DeviceInfo *rec) {
    rec->PollAdr = rd_u8();
    // With a one-byte reply LoopCurrentMode keeps its previous value.
    if (rec->RxLen >= 2) rec->LoopCurrentMode = rd_u8();
    return 0;
}

int onRx_008_ReadDynamicVariableClassifications(DeviceInfo *rec) {
    // Reads one byte per element, so the size of VarClass and the table's minimum of 4 have to
    // agree.
    for (uint8_t &c : rec->VarClass) c = rd_u8();
    return 0;
}

int onRx_012_ReadMessage(DeviceInfo *rec) {
    // 24 packed bytes unpack to 32 characters.
    rd_packed(rec->Message, 24);
    return 0;
}

int onRx_013_ReadTagDescriptorDate(DeviceInfo *rec) {
    rd_packed(rec->Tag, 6);
    // The 12 packed bytes fill 16 characters; clearing first leaves zeros in whatever room follows
    // them.
    std::memset(rec->Descriptor, 0, sizeof rec->Descriptor);
    rd_packed(rec->Descriptor, 12);
    rec->Day = rd_u8();
    rec->Month = rd_u8();
    // The year travels as an offset from 1900: 124 becomes 2024.
    rec->Year = uint16_t(rd_u8() + 1900);
    return 0;
}

int onRx_014_ReadPrimaryVariableTransducerInformation(DeviceInfo *rec) {
    rec->SensorSN = rd_u24();
    rec->SensorUnitCode = rd_u8();
    rec->SensorHi = rd_f();
    rec->SensorLo = rd_f();
    rec->MinSpan = rd_f();
    return 0;
}

int onRx_015_ReadDeviceInformation(DeviceInfo *rec) {
    rec->AlarmCode = rd_u8();
    rec->TransferFn = rd_u8();
    rec->RangeUnitCode = rd_u8();
    rec->URV = rd_f();
    rec->LRV = rd_f();
    rec->Damping = rd_f();
    rec->WriteProtect = rd_u8();
    rec->Reserved15 = rd_u8();
    // Only the text follows the range unit here; Var[0].UnitCode is left alone.
    rec->Var[0].UnitText = t02_GetUnitStringFromCode(rec->RangeUnitCode);
    return 0;
}

int onRx_034_WritePrimaryVariableDampingValue(DeviceInfo *rec) {
    // The value kept is the one the device returned, not the one requested.
    rec->Damping = rd_f();
    return 0;
}

int onRx_035_WritePrimaryVariableRangeValues(DeviceInfo *rec) {
    rec->RangeUnitCode = rd_u8();
    // Upper value before lower, as in command 15, and into the same fields.
    rec->URV = rd_f();
    rec->LRV = rd_f();
    return 0;
}

int onRx_040_EnterExitFixedCurrentMode(DeviceInfo *rec) {
    // I_out is also written by commands 2, 3, 45 and 46, so it holds the current from whichever
    // reply came last.
    rec->I_out = rd_f();
    return 0;
}

int onRx_044_WritePrimaryVariableUnits(DeviceInfo *rec) {
    uint8_t unit = rd_u8();
    rec->Var[0].UnitCode = unit;
    rec->RangeUnitCode = unit;
    return 0;
}

int onRx_045_WriteMinCurrentOut(DeviceInfo *rec) {
    rec->I_out = rd_f();
    return 0;
}

int onRx_046_WriteMaxCurrentOut(DeviceInfo *rec) {
    rec->I_out = rd_f();
    return 0;
}

int onRx_047_WritePrimaryVariableTransferFunction(DeviceInfo *rec) {
    rec->TransferFn = rd_u8();
    return 0;
}

int onRx_080_ReadDeviceVariableTrimPoints(DeviceInfo *rec) {
    uint8_t k = rd_u8();
    // The index comes from the device and must be limited before it selects a slot. A higher one
    // still counts as a good reply, but nothing is stored.
    if (k > 3) return 0;
    DynVar &v = rec->Var[k];
    v.TrimUnitCode = rd_u8();
    v.TrimLo = rd_f();
    v.TrimHi = rd_f();
    return 0;
}

int onRx_081_ReadDeviceVariableTrimGuidelines(DeviceInfo *rec) {
    uint8_t k = rd_u8();
    if (k > 3) return 0;
    DynVar &v = rec->Var[k];
    uint8_t s = rd_u8();
    // Status 1 allows the lower trim point, 2 the upper, 3 both; other values clear both flags.
    v.TrimLoOk = (s == 1 || s == 3) ? 1 : 0;
    v.TrimHiOk = (s == 2 || s == 3) ? 1 : 0;
    v.TrimUnitCode = rd_u8();
    v.TrimLoMin = rd_f();
    v.TrimLoMax = rd_f();
    v.TrimHiMin = rd_f();
    v.TrimHiMax = rd_f();
    v.TrimMinDiff = rd_f();
    return 0;
}

int onRx_122_ReadCalib(DeviceInfo *rec) {
    rec->CalibK = rd_f();
    rec->CalibC = rd_f();
    return 0;
}

int onRx_128_ReadParamCurrentOut(DeviceInfo *rec) {
    // Dumps the raw data before decoding; the table's minimum of 10 covers both the dump and the
    // reads (1 + 1 + 4 + 4).
    dbgX("c128 rx: ", rec->RxData, 10);
    rec->OutMode = rd_u8();
    rec->OutByte1 = rd_u8();
    rec->OutParam[0] = rd_f();
    rec->OutParam[1] = rd_f();
    return 0;
}

}  // extern "C"
