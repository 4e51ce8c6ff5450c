// SPDX-License-Identifier: GPL-3.0-or-later
// The reference standards, the conditions and the barometer checked before a run starts.
#include "procedure/startcheck.h"

#include <metrology/limits.h>

#include <tvm/tvm_const.h>
#include <tvmplat/platform.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <vector>

#include "procedure/apply.h"

namespace procedure {

namespace {

// Decides whether a verification may start and words the reason when it may not; an empty refusal
// means go ahead. CheckReferences goes from the calibrator's certificate to those of the auxiliary
// instruments, against the local calendar day. CheckConditions compares the recorded conditions
// with each method's limits and separates refusals from deviations that may be recorded.
// TakeBarometer writes the pressure text CheckConditions reads, so it has to run first for its
// value to count. The remaining functions join deviations and certificate data into text for the
// record.
struct Day {
    int y, m, d;
};

// The day follows the time zone of the process, so one moment can fall on different due days on
// differently set machines. tm_year counts from 1900 and tm_mon from 0, hence the corrections.
Day LocalDay(int64_t when) {
    const std::time_t t = std::time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::string Utf8(const char *cp1251, size_t size) {
    // The record's texts are fixed-size fields, so the length search stops at the field's size if
    // there is no terminator.
    const size_t n = strnlen(cp1251, size);
    std::string out(n * 3 + 1, '\0');
    out.resize(plat_Cp1251ToUtf8(cp1251, n, out.data(), out.size()));
    return out;
}

std::string Trim(const std::string &s) {
    const size_t a = s.find_first_not_of(" \t\r");
    // A text of blanks alone must return here, as the second search would find nothing either.
    // Otherwise, with the first kept character at 2 and the last at 5, four are copied.
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// "калибратор TVM-12KM зав. № 12K-0990" as the link reads it.
std::string LinkCalibratorName(const TDev &dev) {
    std::string name = "калибратор";
    // The model name may be absent, and at most 32 bytes of it are read.
    if (dev.ModelName) name += " " + Utf8(dev.ModelName, 32);
    const std::string sn = Trim(Utf8(dev.I_sn, sizeof dev.I_sn));
    return name + (sn.empty() ? std::string(" без заводского номера") : " зав. № " + sn);
}

// Works by a table of words because a Cyrillic letter takes two bytes in UTF-8, which a bytewise
// upper-case call can't change. A name that starts with none of them is returned as it is.
std::string Capital(const std::string &name) {
    static const struct {
        const char *lower, *upper;
    } kCaps[] = {{"калибратор", "Калибратор"},
                 {"термометр", "Термометр"},
                 {"гигрометр", "Гигрометр"},
                 {"барометр", "Барометр"}};
    for (const auto &c : kCaps)
        if (name.rfind(c.lower, 0) == 0) return c.upper + name.substr(std::strlen(c.lower));
    return name;
}

std::string Overdue(const std::string &who, const std::string &certificate, const std::string &due) {
    return "Срок действия свидетельства о поверке № " + certificate + " (" + who + ") истёк " + due +
           ". Поверка не начата: результат с этим эталоном не может быть подписан.";
}

// Each kind of instrument of the conditions the register lists needs one
// with a valid certificate; "" or the last one that ran out.
std::string CheckAuxiliaries(const metrology::LabSettings &lab, const Day &day) {
    for (metrology::AuxKind kind :
         {metrology::AuxKind::Thermometer, metrology::AuxKind::Hygrometer, metrology::AuxKind::Barometer}) {
        const metrology::AuxInstrument *ranOut = nullptr;
        bool valid = false;
        for (const metrology::AuxInstrument &a : lab.auxiliaries) {
            if (a.kind != kind) continue;
            if (metrology::DuePassed(a.due, day.y, day.m, day.d)) ranOut = &a;
            else valid = true;
        }
        // One valid instrument is enough: of two thermometers, one overdue, the check passes. A
        // kind with no entry leaves both variables unset and isn't refused.
        if (ranOut && !valid) return Overdue(metrology::EntryName(*ranOut), ranOut->certificate, ranOut->due);
    }
    return {};
}

std::string Fixed(double v, int decimals) {
    char buf[64];
    // to_chars ignores the locale, so the decimal sign is always a point.
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string();
}

// Accepts a decimal comma but requires the whole text to be a number: "23,5" gives 23.5, while "23
// C" is refused. Use out only when the result is true.
bool ReadNumber(const char *text, size_t size, double &out) {
    std::string t = Trim(std::string(text, strnlen(text, size)));
    for (char &c : t)
        if (c == ',') c = '.';
    if (t.empty()) return false;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), out);
    return r.ec == std::errc() && r.ptr == t.data() + t.size() && std::isfinite(out);
}

}  // namespace

// The lookup goes by the serial number read from the device. CheckReferences takes a null result
// as "not in the register".
const metrology::ReferenceStandard *ConnectedCalibrator(const metrology::LabSettings &lab, const TDev &dev) {
    return metrology::FindCalibrator(lab, Utf8(dev.I_sn, sizeof dev.I_sn));
}

std::string CheckReferences(const metrology::LabSettings &lab, const TDev &dev, int64_t when) {
    const Day day = LocalDay(when);
    if (lab.calibrators.empty()) {
        // No register: the one certificate of the settings is the connected calibrator's.
        if (metrology::DuePassed(lab.ref_cert_due, day.y, day.m, day.d))
            return Overdue(LinkCalibratorName(dev), lab.ref_cert_no, lab.ref_cert_due);
        return CheckAuxiliaries(lab, day);
    }
    const metrology::ReferenceStandard *ref = ConnectedCalibrator(lab, dev);
    // Must stay ahead of the due-date test, which dereferences ref.
    if (!ref)
        return Capital(LinkCalibratorName(dev)) +
               " не внесён в реестр эталонов лаборатории (страница «Лаборатория»). Поверка не начата.";
    if (metrology::DuePassed(ref->due, day.y, day.m, day.d))
        return Overdue(metrology::EntryName(*ref), ref->certificate, ref->due);
    return CheckAuxiliaries(lab, day);
}

ConditionsCheck CheckConditions(const metrology::LabSettings &lab, const TDev &dev,
                                const std::array<std::string, 4> &methodDocs, uint32_t channels) {
    ConditionsCheck out;
    const TCond &c = dev.Cond;
    // The member pointer in each row picks the matching range from a method's limits, so one loop
    // serves all three conditions.
    const struct {
        const char *name, *unit, *missing;
        const char *text;
        size_t size;
        metrology::Range metrology::MethodLimits::*range;
    } kConditions[] = {
        {"температура", "°C", "не измерена", c.Temp, sizeof c.Temp, &metrology::MethodLimits::temperature_C},
        {"влажность", "%", "не измерена", c.Higr, sizeof c.Higr, &metrology::MethodLimits::humidity_pct},
        {"атмосферное давление", "кПа", "не измерено", c.Patm, sizeof c.Patm, &metrology::MethodLimits::pressure_kPa},
    };
    // Channels often share a method document; remembering those done keeps the same deviation from
    // being written twice.
    std::vector<std::string> seen;
    for (size_t ch = 0; ch < 4; ++ch) {
        // A zero mask checks nothing here, unlike in TakesPart, where it hands the choice to the
        // record's flags.
        if (!(channels & (1u << ch))) continue;
        const metrology::MethodLimits *m = metrology::FindMethod(lab, methodDocs[ch]);
        // A channel whose document isn't found has no limits to compare with.
        if (!m) continue;
        bool again = false;
        for (const std::string &d : seen) again |= d == m->document;
        if (again) continue;
        seen.push_back(m->document);
        std::string outside;
        for (const auto &k : kConditions) {
            const metrology::Range &r = m->*(k.range);
            if (!r.Given()) continue;
            double v = 0;
            // When a limit is given, an empty or unreadable value counts as outside it and is
            // reported as not measured.
            const bool known = ReadNumber(k.text, k.size, v);
            if (known && r.Holds(v)) continue;
            outside += std::string(outside.empty() ? "" : ", ") + k.name + " " +
                       (known ? Trim(std::string(k.text, strnlen(k.text, k.size))) + " " + k.unit
                              : std::string(k.missing)) +
                       " вне " + metrology::NumberText(r.min) + ".." + metrology::NumberText(r.max) + " " + k.unit;
        }
        if (outside.empty()) continue;
        const std::string text = "Условия вне пределов методики «" + m->document + "»: " + outside;
        // Deviations of several methods are collected, but only the first refusal is kept. Both
        // fields can be filled at once, so the caller has to look at each.
        if (m->allowDeviation) out.deviation += (out.deviation.empty() ? "" : "; ") + text;
        else if (out.refusal.empty()) out.refusal = text + ". Поверка не начата.";
    }
    return out;
}

bool TakeBarometer(TDev &dev) {
    const float p = dev.P_atm;
    // Refuses missing and implausible pressures before touching the record, so on false the text
    // already there stays.
    if (!std::isfinite(p) || p < TVM_NOVALUE_LIMIT || p <= 0 || p > 999) return false;
    PutText(dev.Cond.Patm, Fixed(double(p), 2));
    return true;
}

// New conditions go in front of what is recorded. If the recorded text already contains them it is
// returned unchanged, so joining again adds nothing.
std::string JoinDeviations(const std::string &conditions, const std::string &recorded) {
    if (conditions.empty()) return recorded;
    if (recorded.empty() || recorded.find(conditions) != std::string::npos)
        return recorded.empty() ? conditions : recorded;
    return conditions + "; " + recorded;
}

std::string ReferenceLine(const std::string &certNo, const std::string &certDate, const std::string &issuer,
                          const std::string &due, bool overdue, const std::string &deviation) {
    std::string line;
    // A certificate number or a due date alone is enough to start the line. With neither, the date
    // and issuer are left out and the deviation can stand by itself.
    if (!certNo.empty() || !due.empty()) {
        line = "Свидетельство о поверке эталона № " + certNo;
        if (!certDate.empty()) line += " от " + certDate;
        if (!issuer.empty()) line += ", " + issuer;
        line += ", действительно до " + due + (overdue ? " (просрочено на дату поверки)" : "");
    }
    if (!deviation.empty()) line += (line.empty() ? "" : ". ") + deviation;
    return line;
}

}  // namespace procedure
