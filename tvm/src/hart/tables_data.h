// SPDX-License-Identifier: GPL-3.0-or-later
// The HART tables generated at build time from tvm/data/hart (see
// tablegen.cpp there): device types sorted by code, English unit names.
#ifndef TVM_HART_TABLES_DATA_H
#define TVM_HART_TABLES_DATA_H

#include <cstddef>
#include <cstdint>

struct HartDeviceType {
    std::uint16_t code;        // expanded device type
    const char *model;         // device model text (ASCII)
    const char *manufacturer;  // manufacturer text (ASCII)
};

inline constexpr int HART_UNIT_CODES = 256;

extern const HartDeviceType hart_device_types[];  // ascending by code
extern const std::size_t hart_device_type_count;
extern const char *const hart_unit_names[HART_UNIT_CODES];  // null: no name

#endif
