// SPDX-License-Identifier: GPL-3.0-or-later
// The verification parameters as the operator gives them (the parameters
// screen's fields, or a procedure file), and their copy into the
// verification area of TDev with the range check.  No widgets.
#ifndef TVM_PROCEDURE_APPLY_H
#define TVM_PROCEDURE_APPLY_H

#include <tvm/tdev.h>

#include <array>
#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace procedure {

// Texts are UTF-8; they go into the record as Windows-1251, cut to their field.
struct Conditions {
    std::string temp = "22.0", higr = "30.0", patm = "101.5";
    std::string fio = "Ф.И.О.", owner = "ООО НПП \"ВИРЕКС\"", cls = "А0";
    bool periodic = false;
    // False when the readiness time, corridor or coefficient did not read:
    // the texts above are still written, nothing after them.
    bool numbersValid = true;
    int32_t tRdy = 10;
    float corridor = 0.05f, kKorr = 0.8f;
};

// What the federal information fund's export asks of one instrument in
// one run beyond the lab's types table ("" and 0: not given; a register
// number or modification given here stands for the table's).  UTF-8.
struct SensorFund {
    std::string mitypeNumber, modification, inventoryNo, stickerNum;
    int32_t manufactureYear = 0;
    bool signPass = true, signMi = false;  // the verification mark in the passport, on the instrument
    bool calibration = false;              // the verification used calibration results
};

struct Sensor {
    bool on = false;
    std::string name, model, sn, unit = "кПа";
    float pHi = 100.0f, pLo = 0.0f, damping = 0.0f;
    bool sqrt = false;
    float errOk = 0.5f;
    SensorFund fund;
};

struct Relay {
    bool on1 = false, on2 = false;
    float p1 = 0, p2 = 0, hyst1 = 0, hyst2 = 0, speed = 1;
    // Tolerances of each contact, kPa: its switching pressure against the
    // set point and its reset difference against hyst; 0: not judged.
    float tol[2] = {0, 0}, resetTol[2] = {0, 0};
};

struct Parameters {
    Conditions cond;
    std::array<Sensor, 4> sens;
    Relay relay;
};

// Outcome of the range check of the sensors taking part.
enum class Range { Ok, NoSensor, CalibratorTooSmall, Differ, ZeroSpan };

// The sensors' unit list: its text and the number of units per kPa (in
// double, so that the factor of 1 МПа is 1000 kPa exactly, as files written
// elsewhere hold it).
struct Unit {
    const char *name;
    double perKPa;
};
inline constexpr std::array<Unit, 8> kUnits{{{"кПа", 1.0},
                                             {"МПа", 0.001},
                                             {"бар", 0.01},
                                             {"кгс/см2", 0.010197},
                                             {"кгс/м2", 101.971603},
                                             {"мм вод. ст.", 101.971603},
                                             {"мм рт. ст.", 7.5006},
                                             {"psi", 0.145038}}};
// Index of the unit whose text equals name exactly; -1 when none does.
int UnitIndex(std::string_view name);

// UTF-8 text into a record field as Windows-1251, cut to size - 1 bytes, zero-filled.
void PutText(char *field, size_t size, std::string_view utf8);
template <size_t N>
void PutText(char (&field)[N], std::string_view utf8) {
    PutText(field, N, utf8);
}
// Bytes the text takes in Windows-1251.
size_t Cp1251Length(std::string_view utf8);
// The first character of a text that the record's Windows-1251 fields
// cannot hold (one without a Windows-1251 form, a control character, a
// byte that is not UTF-8) as "'😀' (U+1F600)", "U+0085" (a control
// character) or "byte 0xFF"; "" when every one fits.
// Such a text is refused where it enters, never stored as '?'.
std::string Cp1251Unfit(std::string_view utf8);

// "Применить": conditions (Date from now, UTC), sensors, relay settings,
// then the range check.  Returns -1 (after the texts of the conditions) when
// numbersValid is false; else 0 with the range check's outcome in *range.
int Apply(TDev &dev, const Parameters &p, Range *range, std::time_t now = std::time(nullptr));
// The range check over the sensors with IsOn and IsUsed; on Ok it sets
// Pov_Pmin and Pov_Span.
Range RangeCheck(TDev &dev);
// The point list into the record: at most TDEV_POINTS points, iPoint 0.
// Returns the number taken.
int SetPoints(TDev &dev, const std::vector<TPoint> &points);

}  // namespace procedure

#endif
