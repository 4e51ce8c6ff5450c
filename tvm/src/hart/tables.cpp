// SPDX-License-Identifier: GPL-3.0-or-later
// HART code tables: device types, units texts and pressure unit factors.
// The big tables are generated from tvm/data/hart at build time; the texts
// of our own (Russian units) and the factors are kept here.
#include "tvm/hart_tables.h"

#include <algorithm>
#include <iterator>

#include "tables_data.h"
#include "tvmplat/cp1251.hpp"

namespace {

const char *const kNotAvailable = "n/a";

// ---- device types ---------------------------------------------------------

const char *current_model = kNotAvailable;
const char *current_company = kNotAvailable;

const HartDeviceType *FindDeviceType(int code) {
    const HartDeviceType *end = hart_device_types + hart_device_type_count;
    const HartDeviceType *it = std::lower_bound(hart_device_types, end, code,
                                                [](const HartDeviceType &t, int c) { return int(t.code) < c; });
    return it != end && int(it->code) == code ? it : nullptr;
}

// ---- units ------------------------------------------------------------------

// Code ranges that carry a units text; every other code has the empty text.
struct CodeRange {
    int first, last;
};
constexpr CodeRange kUnitRanges[] = {{0, 142}, {144, 155}, {160, 190}, {235, 239}};

struct UnitText {
    int code;
    const char *text;
};

// Pressure and temperature units are shown with our own texts.
const UnitText kOwnUnitTexts[] = {
    {5, "мм рт.ст."_cp1251},
    {6, "фунт/кв.дюйм"_cp1251},
    {7, "Бар"_cp1251},
    {8, "мБар"_cp1251},
    {9, "г/кв.см"_cp1251},
    {10, "кгс/см2"_cp1251},
    {11, "Па"_cp1251},
    {12, "кПа"_cp1251},
    {14, "атм"_cp1251},
    {32, "°C"_cp1251},
    {33, "°F"_cp1251},
    {34, "°R"_cp1251},
    {35, "°K"_cp1251},
    {176, "кгс/м2"_cp1251},
    {237, "МПа"_cp1251},
    // an expansion code without a permissive source; the workstation's "psi"
    {175, "pounds per square inch absolute"},
};

bool HasUnitText(int code) {
    return std::any_of(std::begin(kUnitRanges), std::end(kUnitRanges),
                       [code](const CodeRange &r) { return code >= r.first && code <= r.last; });
}

// ---- pressure factors -----------------------------------------------------

struct UnitFactor {
    int code;
    float to_kPa;
};

// Every pressure unit of the units table converts: a transmitter ranged in
// mbar or torr scaled as if in kPa would be driven to a hundred or a
// hundred and thirty times its range.
const UnitFactor kPressureFactors[] = {
    {1, 0.2486418f},     // inches of water at 68 F
    {2, 3.386389f},      // inches of mercury at 0 C
    {3, 2.983702f},      // feet of water at 68 F
    {4, 0.00978903f},    // millimetres of water at 68 F (inH2O at 68 F / 25.4)
    {5, 0.133322f},      // mm Hg
    {6, 6.8947587f},     // psi
    {7, 100.0f},         // bar
    {8, 0.1f},           // mbar
    {9, 0.0980665f},     // g/cm2
    {10, 98.0665f},      // kgf/cm2
    {11, 0.001f},        // Pa
    {13, 0.1333224f},    // torr
    {14, 101.325f},      // atm
    {145, 0.24884f},     // inches of water at 60 F
    {175, 6.8947587f},   // psi (absolute), the workstation's "psi"
    {176, 0.00980665f},  // kgf/m2
    {237, 1000.0f},      // MPa
    {238, 0.249089f},    // inches of water at 4 C
    {239, 0.00980665f},  // millimetres of water at 4 C
};

}  // namespace

extern "C" {

void t01_ExpandedDeviceTypeCodes(int code) {
    const HartDeviceType *t = FindDeviceType(code);
    current_model = t ? t->model : kNotAvailable;
    current_company = t ? t->manufacturer : kNotAvailable;
}

const char *GetDescription(int code) {
    t01_ExpandedDeviceTypeCodes(code);
    return current_model;
}

const char *GetCompanyName(int code) {
    t01_ExpandedDeviceTypeCodes(code);
    return current_company;
}

const char *t02_GetUnitStringFromCode(int code) {
    if (!HasUnitText(code)) return "";
    for (const UnitText &u : kOwnUnitTexts)
        if (u.code == code) return u.text;
    const char *name = hart_unit_names[code];
    return name ? name : "";
}

float HART_to_kPa_factor(int code) {
    for (const UnitFactor &f : kPressureFactors)
        if (f.code == code) return f.to_kPa;
    return 1.0f;
}

const char *GetStrByCode(int selector, int code) {
    switch (selector) {
    case HART_STR_MODEL: return GetDescription(code);
    case HART_STR_COMPANY: return GetCompanyName(code);
    case HART_STR_UNIT: return t02_GetUnitStringFromCode(code);
    case HART_STR_RESPONSE: return ToStrResponse((code >> 8) & 0xFF, code & 0xFF);
    default: return kNotAvailable;
    }
}

}  // extern "C"
