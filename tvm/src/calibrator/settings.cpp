// SPDX-License-Identifier: GPL-3.0-or-later
// The calibrator's user settings and its identity.
#include <cstdio>
#include <cstring>

#include "tvm/calib.h"
#include "tvm/uail.h"

namespace {

// Display units: factor from kPa, by the settings' unit index.
const float kUnitFactors[8] = {1.0f, 0.001f, 0.01f, 0.01019716f, 101.9716f, 101.9716f, 7.5006f, 0.145038f};

constexpr size_t kSettingsMin = 39, kSettingsMax = 41;

// Demands exactly eight characters before converting, since the %8s in the caller also accepts
// fewer; on failure *out is left untouched.
bool hex_float(const char *hex8, float *out) {
    uint8_t b[4];
    if (std::strlen(hex8) != 8 || UAIL_ASCIItoHex(b, hex8, 4) != 0) return false;
    // 1.0f, which is 0x3F800000, therefore travels as 0000803F.
    std::memcpy(out, b, 4);  // bytes in memory order, least significant first
    return true;
}

// The ninth char of out is for the terminator that the %s in tvm_settings_Bin2Str relies on.
void float_hex(float f, char out[9]) {
    uint8_t b[4];
    std::memcpy(b, &f, 4);
    UAIL_HexToASCII(out, b, 4);
}

// Field i must be exactly 8 hexadecimal digits.
bool hex_field(int i, const char *text, float *out) {
    const char *f = UAIL_getAsStr(i, text);
    // The field is not cut off from the rest of the text, so its length is measured to the next
    // semicolon, or to the end for the last field.
    const char *end = std::strchr(f, ';');
    size_t len = end ? size_t(end - f) : std::strlen(f);
    if (len != 8) return false;
    return UAIL_getAsFloatHex(i, out, text) == 0;
}

}  // namespace

extern "C" {

// 0 means "no such unit"; no table entry has that value, so callers can test for it.
float UnitFactorOf(int32_t units) { return units >= 0 && units < 8 ? kUnitFactors[units] : 0.0f; }

// Everything is parsed into locals first, so a rejected text (-2) leaves *d as it was.
int tvm_settings_Str2Bin(TDev *d, const char *text) {
    if (!d || !text) return -1;
    size_t len = std::strlen(text);
    if (len < kSettingsMin || len > kSettingsMax) return -2;
    int32_t v[6];
    char h[3][9] = {};
    // %8s does not stop at a semicolon: a first or second hex field of seven digits swallows its
    // separator, the next ';' then fails to match and the count stays below 9.
    if (std::sscanf(text, "%d;%d;%d;%d;%d;%d;%8s;%8s;%8s", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], h[0], h[1],
                    h[2]) != 9)
        return -2;
    float f[3];
    for (int k = 0; k < 3; ++k)
        if (!hex_float(h[k], &f[k])) return -2;
    d->TypePress = v[0];
    d->Units = v[1];
    d->cDigits = v[2];
    d->DiapNo = v[3];
    d->cAverage = v[4];
    d->S_Mode = v[5];
    d->S_P_target = f[0];
    d->rdyPrc_1 = f[1];
    d->rdyPrc_2 = f[2];
    // An unknown unit keeps the previous factor and inverse, which also avoids dividing by zero.
    // Units 2 gives 0.01 and 100.
    if (float k = UnitFactorOf(d->Units); k != 0.0f) {
        d->UnitFactor = k;
        d->UnitInv = 1.0f / k;
    }
    d->P_target = d->S_P_target;
    // Shown in the display unit: 250 kPa with factor 0.001 becomes 0.25.
    ftoStr_std(d->Str_P_target, sizeof d->Str_P_target, d->P_target * d->UnitFactor);
    return 0;
}

// Takes the current target as the stored one, then writes the nine fields in the order
// tvm_settings_Str2Bin reads them.
void tvm_settings_Bin2Str(char *text, size_t size, TDev *d) {
    d->S_P_target = d->P_target;
    char h[3][9];
    float_hex(d->S_P_target, h[0]);
    float_hex(d->rdyPrc_1, h[1]);
    float_hex(d->rdyPrc_2, h[2]);
    std::snprintf(text, size, "%d;%d;%d;%d;%d;%d;%s;%s;%s", d->TypePress, d->Units, d->cDigits, d->DiapNo, d->cAverage,
                  d->S_Mode, h[0], h[1], h[2]);
}

// The negative code tells which field failed; fields before it have already been stored.
int tvm_info_sn_Str2Bin(TDev *d, const char *text) {
    if (!d || !text) return -1;
    if (std::strlen(text) < 10) return -2;
    if (UAIL_getCopyStr(0, d->I_sn, sizeof d->I_sn, text) != 0) return -3;
    if (UAIL_getCopyStr(1, d->I_date, sizeof d->I_date, text) != 0) return -4;
    if (!hex_field(2, text, &d->P_min)) return -5;
    if (!hex_field(3, text, &d->P_max)) return -6;
    d->P_span = d->P_max - d->P_min;
    // Uses the factor set by tvm_settings_Str2Bin, so the settings have to be read before this
    // reply.
    d->P_span_u = d->P_span * d->UnitFactor;
    return 0;
}

int tvm_info_ver_Str2Bin(TDev *d, const char *text) {
    if (!d || !text) return -1;
    if (std::strlen(text) < 6) return -2;
    int32_t a, b, c;
    if (std::sscanf(text, "%d;%d;%d;", &a, &b, &c) != 3) return -6;
    // 2;15 becomes 215.
    d->I_version = a * 100 + b;
    d->I_cPDE = c;
    return 0;
}

// Starts a chain in which each step receives the reply to the previous request before sending its
// own; a missing or malformed reply ends it in tvm_WriteSettings_repErr.
int tvm_ReadSettings(void) {
    Uail.adr = UAIL_ADR_CALIBRATOR;
    Uail_txC(16);
    ToNext(tvm_ReadSettings_2, 5);
    return 0;
}

int tvm_ReadSettings_2(void) {
    if (RxCalibratorFrame() && tvm_settings_Str2Bin(&Dev, UailResult) == 0) {
        Dev.S_IsValid = 1;
        Dev.Mode = uint8_t(Dev.S_Mode);
        Dev.P_target = Dev.S_P_target;
        Uail_txC(9);
        ToNext(tvm_ReadSettings_3, 6);
    } else {
        tvm_WriteSettings_repErr();
    }
    return 0;
}

int tvm_ReadSettings_3(void) {
    if (RxCalibratorFrame() && tvm_info_sn_Str2Bin(&Dev, UailResult) == 0) {
        // rdyPrc_2 is a percentage of the span just received: 0.05 of 1000 kPa gives 0.5 kPa.
        Dev.Stat_P_etl.Tol = Dev.P_span * Dev.rdyPrc_2 / 100.0f;
        Uail_txC(11);
        ToNext(tvm_ReadSettings_4, 6);
    } else {
        tvm_WriteSettings_repErr();
    }
    return 0;
}

int tvm_ReadSettings_4(void) {
    if (RxCalibratorFrame() && tvm_info_ver_Str2Bin(&Dev, UailResult) == 0) {
        Dev.I_IsValid = 1;
        Update();
        SetDevRetCode(RET_SETTINGS);
        ToNext(SettingsReturnStep, 0);
    } else {
        tvm_WriteSettings_repErr();
    }
    return 0;
}

int tvm_WriteSettings(void) {
    // Static, so the text outlives this step, which returns before the reply is looked at.
    static char text[SETTINGS_TEXT_SIZE];
    Uail.adr = UAIL_ADR_CALIBRATOR;
    tvm_settings_Bin2Str(text, sizeof text, &Dev);
    tx(17, text);
    ToNext(tvm_WriteSettings_2, 50);  // the calibrator stores the values meanwhile
    return 0;
}

int tvm_WriteSettings_2(void) {
    // A successful write thus finishes through tvm_ReadSettings_4, with Dev refilled from the
    // replies.
    if (IsRxUailOk()) ToNext(tvm_ReadSettings, 0);  // read back what the calibrator really stored
    else tvm_WriteSettings_repErr();
    return 0;
}

}  // extern "C"
