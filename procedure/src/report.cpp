// SPDX-License-Identifier: GPL-3.0-or-later
// The protocol record for the report library, assembled from the link library's record.
#include "procedure/report.h"

#include <tvm/tvm_const.h>
#include <tvmplat/cp1251.hpp>
#include <tvmplat/platform.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

#include "procedure/apply.h"
#include "procedure/contacts.h"
#include "procedure/results.h"

namespace procedure {

std::string TodayText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[48];
    std::snprintf(text, sizeof text, "%04d.%02d.%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return text;
}

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// What every document shows for a figure that could not be made.
constexpr const char *kNoValueText = "нет значения";
// The documents' code page has no sign for infinity.
constexpr const char *kInfiniteText = "беск.";

// A text of the record (Windows-1251, maybe without terminator) into a field.
template <size_t N>
void Copy(char (&dst)[N], const char *src, size_t srcSize) {
    const size_t n = std::min(strnlen(src, srcSize), N - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// A value with a fixed number of decimals and "." whatever the C library's
// locale (the program's toolkit sets it from the environment).
std::string Fixed(double value, int decimals) {
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string();
}

// A number with decimals; a value without a value (or not finite) stays blank.
template <size_t N>
void Number(char (&dst)[N], int decimals, double value) {
    if (!std::isfinite(value) || value < double(TVM_NOVALUE_LIMIT)) return;
    const std::string text = Fixed(value, decimals);
    Copy(dst, text.c_str(), text.size());
}

std::string Utf8(const char *cp1251) {
    std::string out(std::strlen(cp1251) * 3 + 1, '\0');
    out.resize(plat_Cp1251ToUtf8(cp1251, size_t(-1), out.data(), out.size()));
    return out;
}

const char *ProtocolWord(int32_t kind, const TCond &cond) {
    if (kind != XLR_KIND_VERIFICATION) return "калибровки"_cp1251;
    return cond.IsPeriodic ? "периодической поверки"_cp1251 : "первичной поверки"_cp1251;
}

void FillHeader(TTextToExcel_Channel &ch, const TDev &dev, const TSensor &s, int32_t kind, const MethodDocFn &methodDoc,
                const LabNote &note) {
    const TCond &cond = dev.Cond;
    char name[40], model[40];
    Copy(name, s.Name, 40);
    Copy(model, s.Name + 40, 40);
    std::snprintf(ch.Title, sizeof ch.Title, "%s датчика давления"_cp1251, ProtocolWord(kind, cond));
    Copy(ch.Owner, cond.OwnerName, sizeof cond.OwnerName);
    char device[96];  // both texts whole, then cut to the field
    std::snprintf(device, sizeof device, "%s  %s", name, model);
    Copy(ch.Device, device, sizeof device);
    Copy(ch.SerialNo, s.SN, sizeof s.SN);
    Copy(ch.Signal, "ток"_cp1251, 8);
    if (methodDoc) PutText(ch.MethodDoc, methodDoc(Utf8(name)));
    // The connected calibrator itself: its register entry's model, else
    // the model the link identified.
    if (!note.refModel.empty()) PutText(ch.RefModel, note.refModel);
    else if (dev.ModelName) Copy(ch.RefModel, dev.ModelName, 32);
    Copy(ch.RefSerial, dev.I_sn, sizeof dev.I_sn);
    const std::string range = Fixed(dev.P_min, 0) + "..." + Fixed(dev.P_max, 0) + " " + "кПа"_cp1251;
    Copy(ch.RefRange, range.c_str(), range.size());
    if (!note.refClass.empty()) PutText(ch.RefClass, note.refClass);
    else Copy(ch.RefClass, cond.Class, sizeof cond.Class);
    Copy(ch.Temp, cond.Temp, sizeof cond.Temp);
    Copy(ch.Higr, cond.Higr, sizeof cond.Higr);
    Copy(ch.Patm, cond.Patm, sizeof cond.Patm);
    // Range, reference and measured pressure in the sensor's unit; the
    // fourth column is the error in % (verification) or the uncertainty,
    // given in the sensor's unit when it has a factor, else in kPa.
    for (int k = 0; k < 3; ++k) Copy(ch.UnitHead[k], s.UnitText, sizeof s.UnitText);
    if (kind == XLR_KIND_VERIFICATION) Copy(ch.UnitHead[3], "%", 2);
    else if (s.Factor != 0.0f) Copy(ch.UnitHead[3], s.UnitText, sizeof s.UnitText);
    else Copy(ch.UnitHead[3], "кПа"_cp1251, 8);
}

bool HasValue(float v) { return std::isfinite(v) && !(v < TVM_NOVALUE_LIMIT); }

double CommonK(const ChannelResult &judged);
std::string KHeading(const ChannelResult &judged);
std::string PointUText(const PointResult &p, double U, bool ownK);

// The point rows from Result[0..39].  The last column is the calibration
// protocol's U: the budget's, in the unit of its heading; the library's own
// figure is not what a protocol states.
void FillRows(TTextToExcel_Channel &ch, const TDev &dev, const TSensor &s, int c, const RunResults &results) {
    const ChannelResult *judged = results.Channel(c);
    const bool ownK = judged && std::isnan(CommonK(*judged));
    int32_t j = 0;
    for (int i = 0; i < XLR_MAX_ROWS; ++i) {
        const TResult &r = dev.Result[i];
        if (!r.IsValid) continue;
        const TResultCh &m = r.Ch[c];
        auto &row = ch.PointRows[j++];
        const std::string span = Fixed(s.P_lo, 1) + "..." + Fixed(s.P_hi, 1);
        Copy(row[0], span.c_str(), span.size());
        // The reference in sensor units; a sensor without a factor has none.
        if (s.Factor != 0.0f) Number(row[1], 4, double(r.P_etl) / double(s.Factor));
        Number(row[2], 4, m.P_I);
        Number(row[3], 4, m.I);
        Number(row[4], 3, m.Err_pct);
        Number(row[5], 3, s.ErrOk);
        // U is kept in kPa: given in the unit of its heading.
        const PointResult *p = results.Point(c, i);
        const double U = p && p->budget.valid ? p->budget.U_kPa : kNaN;
        const double inUnit = s.Factor != 0.0f ? U / double(s.Factor) : U;
        PutText(row[6], p ? PointUText(*p, s.Factor != 0.0f ? metrology::RoundUncertainty(inUnit) : U, ownK)
                          : std::string(kNoValueText));
    }
    ch.HasData = j > 0;
    ch.nRows = j;
}

// The conclusion (UTF-8): the channel's stored verdict in the words every
// document uses, and the rule it was judged by, whatever the rule.  A run
// that did not end complete and did not fail says so.
std::string Conclusion(const char *name, const char *sn, metrology::Verdict verdict, bool complete,
                       const LabNote &note) {
    const std::string who = Utf8(name) + ", зав. № " + Utf8(sn);
    std::string text;
    if (verdict == metrology::Verdict::None)
        text = "Поверка датчика давления  " + who + (complete ? " не оценена." : " не завершена.");
    else text = "Датчик давления  " + who + ": " + metrology::VerdictName(verdict) + " установленным требованиям.";
    text += std::string(" Правило принятия решения: ") + metrology::RuleName(note.rule) + ".";
    if (note.certOverdue) text += " Свидетельство калибратора просрочено.";
    return note.asFound ? "До настройки: " + text : text;
}

// A calibration concludes only against the normative document the run names.
std::string CalibrationConclusion(const char *name, const char *sn, metrology::Verdict verdict, const LabNote &note) {
    const std::string who = Utf8(name) + ", зав. № " + Utf8(sn);
    std::string text = verdict == metrology::Verdict::None
                           ? "Соответствие " + note.statements.conformitySpec + " не оценено: " + who + "."
                           : "Датчик давления  " + who + ": " + metrology::VerdictName(verdict) + " требованиям " +
                                 note.statements.conformitySpec + ".";
    text += std::string(" Правило принятия решения: ") + metrology::RuleName(note.rule) + ".";
    return note.asFound ? "До настройки: " + text : text;
}

void FillChannel(TTextToExcel_Channel &ch, const TDev &dev, int c, int32_t kind, const MethodDocFn &methodDoc,
                 const RunResults &results, const LabNote &note) {
    const TSensor &s = dev.Sens[c];
    FillHeader(ch, dev, s, kind, methodDoc, note);
    FillRows(ch, dev, s, c, results);
    // The calibration protocol's U column names its k and p under its unit.
    if (kind == XLR_KIND_CALIBRATION)
        if (const ChannelResult *judged = results.Channel(c))
            PutText(ch.UnitHead[3], Utf8(ch.UnitHead[3]) + "; " + KHeading(*judged));
    Copy(ch.SheetName, s.SN, sizeof s.SN);
    if (note.asFound) {
        // The as-found sheet says so in its name and its title.
        PutText(ch.SheetName, Utf8(ch.SheetName) + " " + kAsFoundMark);
        PutText(ch.Title, Utf8(ch.Title) + " " + kAsFoundMark);
    }
    char name[40], sn[20];
    Copy(name, s.Name, 40);
    Copy(sn, s.SN, sizeof s.SN);
    const bool againstSpec = kind == XLR_KIND_CALIBRATION && !note.statements.conformitySpec.empty();
    PutText(ch.Conclusion, againstSpec ? CalibrationConclusion(name, sn, results.ChannelVerdict(c), note)
                                       : Conclusion(name, sn, results.ChannelVerdict(c), results.complete, note));
    PutText(ch.Date, TodayText());
    Copy(ch.FIO, dev.Cond.FIO, sizeof dev.Cond.FIO);
}

// A relay protocol's judged contacts: Spare[2k] the tolerances, Spare[2k + 1]
// the verdict of contact k; a contact without a tolerance, or not checked,
// stays blank.
void FillContacts(TTextToExcel_Channel &ch, const RunResults &results, int c) {
    const ChannelResult *judged = results.Channel(c);
    if (!judged) return;
    for (size_t k = 0; k < 2; ++k) {
        const ContactResult &contact = judged->contacts[k];
        if (!contact.checked || (!(contact.tol_kPa > 0) && !(contact.resetTol_kPa > 0))) continue;
        PutText(ch.Spare[2 * k], ContactToleranceText(contact.tol_kPa, contact.resetTol_kPa));
        PutText(ch.Spare[2 * k + 1], metrology::VerdictName(contact.judged.verdict));
    }
}

// The point row (as FillRows numbers them) of Result[i]; -1 beyond the rows
// a protocol shows.
int PointRowOf(const TDev &dev, int i) {
    if (i < 0 || i >= XLR_MAX_ROWS || !dev.Result[i].IsValid) return -1;
    int row = 0;
    for (int k = 0; k < i; ++k) row += dev.Result[k].IsValid != 0;
    return row;
}

void FillHysteresis(TTextToExcel_Hyst &h, const TDev &dev, const ChannelResult &judged) {
    bool any = false;
    for (const metrology::HysteresisPoint &p : judged.hysteresis) {
        const int row = PointRowOf(dev, p.down);
        if (row < 0) continue;
        any = true;
        // A pair whose error has no value shows that it is there.
        if (HasValue(float(p.hyst_pct))) Number(h.Rows[row], 3, p.hyst_pct);
        else PutText(h.Rows[row], "—");
    }
    if (any) Number(h.Limit, 3, judged.hystLimit_pct);
}

std::string Cp1251(const std::string &utf8) {
    std::string out(utf8.size() + 1, '\0');
    out.resize(plat_Utf8ToCp1251(utf8.data(), utf8.size(), out.data(), out.size()));
    return out;
}

// U with two significant digits as its budget rounded it, in the shortest
// form that keeps them ("0.020", "0.12", "1.5").
std::string UText(double U) {
    if (!std::isfinite(U)) return kNoValueText;
    const int decimals = U > 0 ? std::clamp(1 - int(std::floor(std::log10(U))), 0, 9) : 3;
    return Fixed(U, decimals);
}

// k as the heading states it ("2", "2.05").
std::string KText(double k) {
    std::string t = Fixed(k, 2);
    while (!t.empty() && t.back() == '0') t.pop_back();
    if (!t.empty() && t.back() == '.') t.pop_back();
    return t;
}

// The k every budgeted point of the channel shares (none has a budget:
// the k U is stated with otherwise); NaN when they differ.
double CommonK(const ChannelResult &judged) {
    double k = kNaN;
    for (const PointResult &p : judged.points) {
        if (!p.budget.valid) continue;
        if (std::isnan(k)) k = p.budget.k;
        else if (p.budget.k != k) return kNaN;
    }
    return std::isnan(k) ? metrology::kCoverage : k;
}

std::string KHeading(const ChannelResult &judged) {
    const double k = CommonK(judged);
    return std::isnan(k) ? "k по точкам, P = 0.95" : "k = " + KText(k) + ", P = 0.95";
}

// A point's U: its figure, with its own k where the heading gives none.
std::string PointUText(const PointResult &p, double U, bool ownK) {
    if (!p.budget.valid || !std::isfinite(U)) return kNoValueText;
    return UText(U) + (ownK ? " (k = " + KText(p.budget.k) + ")" : "");
}

void FillUncertainty(TTextToExcel_Hyst &h, const TDev &dev, const ChannelResult &judged, const RunResults &results) {
    PutText(h.UHead, KHeading(judged));
    const bool ownK = std::isnan(CommonK(judged));
    for (size_t r = 0; r < judged.points.size() && r < results.rows.size(); ++r) {
        const int row = PointRowOf(dev, results.rows[r].index);
        if (row < 0) continue;
        const PointResult &p = judged.points[r];
        PutText(h.URows[row], PointUText(p, p.budget.U_pct, ownK));
        if (std::isfinite(p.tur)) PutText(h.TurRows[row], Fixed(p.tur, 1));
        else if (std::isinf(p.tur)) PutText(h.TurRows[row], kInfiniteText);
        else PutText(h.TurRows[row], kNoValueText);
    }
    // Under the TUR rule a point below the limit was judged by the guarded
    // rule: the conclusion names its ratio.
    if (results.rules.rule == metrology::Rule::Tur && judged.turFallback) {
        const std::string limit = KText(results.rules.turLimit) + ":1";
        PutText(h.Statement, (std::isfinite(judged.minTur) ? "TUR " + Fixed(judged.minTur, 1) + " ниже предела " + limit
                                                           : "TUR без значения U") +
                                 " — решение по правилу «" + metrology::RuleName(metrology::Rule::Guarded) + "».");
    }
}

const char *DistributionName(metrology::Distribution d) {
    return d == metrology::Distribution::Rectangular ? "равномерное" : "нормальное";
}

// A figure with `digits` significant digits, in plain decimals (the
// documents write no exponents), trailing zeros dropped.
std::string Significant(double v, int digits) {
    if (!std::isfinite(v)) return kInfiniteText;
    if (v == 0) return "0";
    const int decimals = std::clamp(digits - 1 - int(std::floor(std::log10(std::fabs(v)))), 0, 12);
    std::string t = Fixed(v, decimals);
    if (t.find('.') != std::string::npos) {
        while (t.back() == '0') t.pop_back();
        if (t.back() == '.') t.pop_back();
    }
    return t;
}

// The budget of the channel's largest U, component by component.
void FillBudget(TTextToExcel_Hyst &h, const TSensor &s, const ChannelResult &judged, const RunResults &results) {
    if (judged.largestU < 0) return;
    const PointResult &p = judged.points[size_t(judged.largestU)];
    const metrology::Budget &b = p.budget;
    if (!b.valid || b.components.empty()) return;
    char sn[24];
    Copy(sn, s.SN, sizeof s.SN);
    const RunResults::Row &row = results.rows[size_t(judged.largestU)];
    PutText(h.BudgetTitle, "Бюджет неопределённости: датчик зав. № " + Utf8(sn) + ", точка " + Fixed(row.setPct, 0) +
                               " % (эталон " + Fixed(row.pRef_kPa, 3) + " кПа), наибольшая U");
    int r = 0;
    for (const metrology::BudgetComponent &c : b.components) {
        if (r >= XLR_BUDGET_ROWS - 5) break;
        auto &line = h.BudgetRows[r++];
        PutText(line[0], c.name);
        PutText(line[1], Significant(c.value, 4) + " " + (std::string(c.unit) == "mA" ? "мА" : "кПа"));
        PutText(line[2], DistributionName(c.distribution) + std::string(c.typeA ? " (тип A)" : " (тип B)"));
        PutText(line[3], Significant(c.divisor, 4));
        PutText(line[4], Significant(c.sensitivity, 4));
        PutText(line[5], Significant(c.Contribution_kPa(), 4));
        PutText(line[6], Significant(c.dof, 3));
    }
    const std::pair<const char *, std::string> totals[] = {
        {"Суммарная стандартная неопределённость u_c, кПа", Significant(b.uc_kPa, 4)},
        {"Эффективное число степеней свободы v_eff", Significant(b.nu_eff, 3)},
        {"Коэффициент охвата k (P = 0.95)", KText(b.k)},
        {"Расширенная неопределённость U = k·u_c, кПа", UText(b.U_kPa)},
        {"Расширенная неопределённость U, % диапазона", UText(b.U_pct)},
    };
    for (const auto &[name, value] : totals) {
        auto &line = h.BudgetRows[r++];
        PutText(line[0], name);
        PutText(line[5], value);
    }
    h.nBudgetRows = r;
}

}  // namespace

std::string ApprovalText(const RunStatements &s) {
    if (s.approver.empty() || s.approvedAt == 0) return {};
    const std::time_t t = std::time_t(s.approvedAt);
    std::tm local{};
    localtime_r(&t, &local);
    char day[32];
    std::snprintf(day, sizeof day, "%04d.%02d.%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return s.approver + (s.approverRole.empty() ? "" : ", " + s.approverRole) + ", " + day;
}

void ReportStatements(const LabNote &note, int32_t kind, StatementTexts &out) {
    const RunStatements &s = note.statements;
    const std::string *in[] = {&s.labName,    &s.labAddress, &s.location,   &s.ownerAddress,
                               &s.inspection, &s.functional, &s.deviations, &s.operatorRole};
    for (size_t k = 0; k < std::size(in); ++k) out.text[k] = Cp1251(*in[k]);
    out.text[8] = Cp1251(metrology::RuleName(note.rule));
    out.text[9] = Cp1251(ApprovalText(s));
    out.text[10] = Cp1251(s.replacesNo);
    XlrStatements &v = out.view;
    const char **fields[] = {&v.LabName,    &v.LabAddress,   &v.Location, &v.OwnerAddress, &v.Inspection, &v.Functional,
                             &v.Deviations, &v.OperatorRole, &v.RuleName, &v.Approver,     &v.Replaces};
    for (size_t k = 0; k < std::size(fields); ++k) *fields[k] = out.text[k].c_str();
    v.Conformity = kind == XLR_KIND_CALIBRATION && !s.conformitySpec.empty();
}

RunRules RulesOf(const TDev &dev, int32_t kind, const LabNote &note) {
    RunRules r;
    r.rule = note.rule;
    r.relay = kind == XLR_KIND_RELAY;
    r.hystLimit = note.hystLimit;
    for (int k = 0; k < 2; ++k) {
        r.relayTol[k] = note.relayTol[k];
        r.relayResetTol[k] = note.relayResetTol[k];
    }
    // A relay check's channels are those whose contacts switched.
    if (r.relay)
        for (int c = 0; c < XLR_CHANNELS; ++c)
            if (RelayTested(dev.Relay[c])) r.channels |= 1u << c;
    return r;
}

void AssembleHysteresis(TAllHystToExcel &hyst, const TDev &dev, const RunResults &results) {
    std::memset(&hyst, 0, sizeof hyst);
    hyst.Size = XLR_HYST_SIZE;
    hyst.Marker = XLR_MARKER;
    for (const ChannelResult &judged : results.channels)
        if (dev.Sens[judged.channel].IsOn && dev.Sens[judged.channel].IsUsed) {
            TTextToExcel_Hyst &h = hyst.Chan[judged.channel];
            FillHysteresis(h, dev, judged);
            FillUncertainty(h, dev, judged, results);
            FillBudget(h, dev.Sens[judged.channel], judged, results);
        }
}

void AssembleHysteresis(TAllHystToExcel &hyst, const TDev &dev, const LabNote &note) {
    AssembleHysteresis(hyst, dev, JudgeRun(dev, RulesOf(dev, XLR_KIND_VERIFICATION, note), RunComplete(dev)));
}

bool RelayTested(const TRelay &r) {
    return HasValue(r.P1_on) || HasValue(r.P1_off) || HasValue(r.P2_on) || HasValue(r.P2_off);
}

bool HasRows(const TAllTextToExcel &rec, const TDev &dev) {
    if (rec.Kind == XLR_KIND_RELAY) return std::any_of(std::begin(dev.Relay), std::end(dev.Relay), RelayTested);
    return std::any_of(std::begin(rec.Chan), std::end(rec.Chan),
                       [](const TTextToExcel_Channel &ch) { return ch.HasData != 0; });
}

bool RunComplete(const TDev &dev) {
    return dev.nPoints > 0 && dev.iPoint >= std::min<int32_t>(dev.nPoints, TDEV_POINTS);
}

void AssembleReport(TAllTextToExcel &rec, TDev &dev, int32_t kind, const MethodDocFn &methodDoc) {
    AssembleReport(rec, dev, kind, methodDoc, RunComplete(dev));
}

void AssembleReport(TAllTextToExcel &rec, TDev &dev, int32_t kind, const MethodDocFn &methodDoc, bool complete,
                    const LabNote &note) {
    AssembleReport(rec, dev, kind, methodDoc, JudgeRun(dev, RulesOf(dev, kind, note), complete), note);
}

void AssembleReport(TAllTextToExcel &rec, TDev &dev, int32_t kind, const MethodDocFn &methodDoc,
                    const RunResults &results, const LabNote &note) {
    std::memset(&rec, 0, sizeof rec);
    rec.Kind = kind;
    rec.pDev = reinterpret_cast<struct TDev *>(&dev);
    rec.Size = XLR_RECORD_SIZE;
    rec.Marker = XLR_MARKER;
    for (int c = 0; c < XLR_CHANNELS; ++c)
        if (dev.Sens[c].IsOn && dev.Sens[c].IsUsed) FillChannel(rec.Chan[c], dev, c, kind, methodDoc, results, note);
    if (kind == XLR_KIND_RELAY)
        for (int c = 0; c < XLR_CHANNELS; ++c) FillContacts(rec.Chan[c], results, c);
}

}  // namespace procedure
