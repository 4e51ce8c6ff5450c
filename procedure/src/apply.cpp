// SPDX-License-Identifier: GPL-3.0-or-later
// The verification parameters copied into the record's verification area, with the range check.
#include "procedure/apply.h"

#include <tvmplat/cp1251.hpp>
#include <tvmplat/platform.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace procedure {

int UnitIndex(std::string_view name) {
    for (size_t k = 0; k < kUnits.size(); ++k)
        if (name == kUnits[k].name) return int(k);
    return -1;
}

// The field is zeroed before the copy and at most size - 1 bytes go in, so it ends in a zero and
// keeps nothing of a longer earlier text. A 40-byte field holds 39 characters, and the cut can't
// split one, as Windows-1251 has one byte per character.
void PutText(char *field, size_t size, std::string_view utf8) {
    if (!field || size == 0) return;
    std::string bytes(utf8.size() + 1, '\0');
    bytes.resize(plat_Utf8ToCp1251(utf8.data(), utf8.size(), bytes.data(), bytes.size()));
    std::memset(field, 0, size);
    std::memcpy(field, bytes.data(), std::min(size - 1, bytes.size()));
}

size_t Cp1251Length(std::string_view utf8) {
    std::string bytes(utf8.size() + 1, '\0');
    return plat_Utf8ToCp1251(utf8.data(), utf8.size(), bytes.data(), bytes.size());
}

// Stops at the first character the code page can't hold and returns its description; an empty
// result means the whole text fits.
std::string Cp1251Unfit(std::string_view utf8) {
    const auto *s = reinterpret_cast<const unsigned char *>(utf8.data());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t c = 0;
        const std::size_t n = tvmplat::utf8_decode(s, i, utf8.size(), c);
        char code[24];
        // Tested first because malformed input has no code point to name, so the raw byte is
        // reported instead.
        if (c == tvmplat::kUtf8Malformed) {
            std::snprintf(code, sizeof code, "byte 0x%02X", unsigned(s[i]));
            return code;
        }
        // Control characters are refused even where the code page has them, and are reported by
        // code alone, without the quoted character.
        const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        if (control || tvmplat::cp1251_from_codepoint(c) < 0) {
            std::snprintf(code, sizeof code, "U+%04X", unsigned(c));
            return control ? std::string(code) : "'" + std::string(utf8.substr(i, n)) + "' (" + code + ")";
        }
        i += n;
    }
    return {};
}

namespace {

bool ApplyConditions(TCond &c, const Conditions &p, std::time_t now) {
    PutText(c.Temp, p.temp);
    PutText(c.Patm, p.patm);
    PutText(c.Higr, p.higr);
    PutText(c.FIO, p.fio);
    PutText(c.OwnerName, p.owner);
    PutText(c.Class, p.cls);
    c.IsPeriodic = p.periodic;
    std::tm utc{};
    gmtime_r(&now, &utc);
    char date[48];
    std::snprintf(date, sizeof date, "%02d.%02d.%d", utc.tm_mday, utc.tm_mon + 1, utc.tm_year + 1900);
    PutText(c.Date, date);
    // By now the texts and the date are already in the record; a refusal leaves only the three
    // numbers below as they were.
    if (!(p.numbersValid && std::isfinite(p.corridor) && std::isfinite(p.kKorr))) return false;
    c.tRdy = p.tRdy;
    c.Corridor = p.corridor;
    c.k_Korr = p.kKorr;
    return true;
}

void ApplySensor(TSensor &s, const Sensor &p) {
    // Both flags move together because RangeCheck and the report take a channel only when both are
    // set.
    s.IsOn = s.IsUsed = p.on;
    // Name holds two 40-byte texts, each with its own terminator; the report reads them back at
    // the same offsets.
    PutText(s.Name, 40, p.name);
    PutText(s.Name + 40, 40, p.model);
    PutText(s.SN, p.sn);
    PutText(s.UnitText, p.unit);
    // A text outside the unit list keeps the factor the sensor had.
    if (const int unit = UnitIndex(p.unit); unit >= 0) s.Factor = float(1.0 / kUnits[size_t(unit)].perKPa);
    s.P_hi = p.pHi;
    // Needs the Factor set above: with perKPa 0.01 it is 100, so a limit of 2 becomes 200 kPa.
    s.P_hi_kPa = s.P_hi * s.Factor;
    s.P_lo = p.pLo;
    s.P_lo_kPa = s.P_lo * s.Factor;
    s.Damping = p.damping;
    s.TransferFn = p.sqrt;
    s.ErrOk = p.errOk;
    s.I_lo = 4.0f;
    s.I_hi = 20.0f;
    PutText(s.I_UnitText, "мА");
}

void ApplyRelay(TRelayPar &r, const Relay &p) {
    r.On1 = p.on1;
    r.On2 = p.on2;
    r.P1 = p.p1;
    r.P2 = p.p2;
    r.Hyst1 = p.hyst1;
    r.Hyst2 = p.hyst2;
    r.Speed = p.speed;
}

}  // namespace

// Returns -1 before any sensor or relay is touched; a poor range still returns 0 and shows only
// through range.
int Apply(TDev &dev, const Parameters &p, Range *range, std::time_t now) {
    if (!ApplyConditions(dev.Cond, p.cond, now)) return -1;
    for (int ch = 0; ch < 4; ++ch) ApplySensor(dev.Sens[ch], p.sens[size_t(ch)]);
    ApplyRelay(dev.RelayPar, p.relay);
    const Range r = RangeCheck(dev);
    if (range) *range = r;
    return 0;
}

Range RangeCheck(TDev &dev) {
    const TSensor *ref = nullptr;
    for (const TSensor &s : dev.Sens)
        if (s.IsOn && s.IsUsed && !ref) ref = &s;
    if (!ref) return Range::NoSensor;
    // The first active sensor is the reference: for 0 to 100 kPa tol is 5, so another's upper
    // limit may lie from 95 to 105.
    const float lo = ref->P_lo_kPa, hi = ref->P_hi_kPa, tol = std::fabs(hi - lo) * 0.05f;
    for (const TSensor &s : dev.Sens) {
        if (!(s.IsOn && s.IsUsed)) continue;
        if (dev.P_max < s.P_hi_kPa || dev.P_min > s.P_lo_kPa) return Range::CalibratorTooSmall;
        if (s.P_hi_kPa > hi + tol || s.P_hi_kPa < hi - tol || s.P_lo_kPa > lo + tol || s.P_lo_kPa < lo - tol)
            return Range::Differ;
    }
    if (lo == hi) return Range::ZeroSpan;
    // Reached only on Ok; every other outcome leaves the earlier Pov values standing.
    dev.Pov_Pmin = lo;
    dev.Pov_Span = hi - lo;
    return Range::Ok;
}

int SetPoints(TDev &dev, const std::vector<TPoint> &points) {
    const int n = int(std::min<size_t>(points.size(), TDEV_POINTS));
    for (int k = 0; k < n; ++k) dev.Points[k] = points[size_t(k)];
    dev.nPoints = n;
    // Back to the first point, so RunComplete doesn't take the new list for a finished run.
    dev.iPoint = 0;
    return n;
}

}  // namespace procedure
