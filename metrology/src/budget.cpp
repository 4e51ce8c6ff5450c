// SPDX-License-Identifier: GPL-3.0-or-later
// The uncertainty budget of a point (docs/metrology.md).
#include "metrology/budget.h"

#include <cmath>

namespace metrology {

namespace {

// NaN marks a figure that is not known. Every comparison with NaN is false, so the checks below
// are written as !(x >= 0) and not as x < 0: the negated form refuses NaN along with negative
// values.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kSqrt3 = std::sqrt(3.0);

// Values at or below -9e30 stand for "no value", as NaN does, so isfinite alone would let such a
// marker through as a huge negative pressure.
bool Finite(double v) { return std::isfinite(v) && v > -9e30; }

struct ClassText {
    const char *name;
    // Both are plain fractions, not percent: range is multiplied by the upper limit and reading by
    // the pressure itself. With 1e-4 and 2.5e-4 at p_max = 100 kPa, a reading of 60 kPa gives
    // max(0.010, 0.015) = 0.015 kPa, and below 40 kPa the range part governs.
    double range, reading;
};
// The classes' maximum permissible errors: a = max(range·p_max, reading·|p|).
const ClassText kClasses[] = {
    {"А0", 1e-4, 0}, {"A0", 1e-4, 0}, {"A", 1e-4, 2.5e-4}, {"А", 1e-4, 2.5e-4}, {"B", 2e-4, 5e-4}, {"В", 2e-4, 5e-4},
};

// t-factors for p = 95.45 % (JCGM 100, table G.2) by degrees of freedom.
struct TFactor {
    double dof, t;
};
// Rows must stay in ascending order of dof, because CoverageFactor walks the whole table and keeps
// the last row that fits.
const TFactor kTFactors[] = {
    {1, 13.97}, {2, 4.53},  {3, 3.31},  {4, 2.87},  {5, 2.65},  {6, 2.52},  {7, 2.43},  {8, 2.37},  {9, 2.32},
    {10, 2.28}, {11, 2.25}, {12, 2.23}, {13, 2.21}, {14, 2.20}, {15, 2.18}, {16, 2.17}, {17, 2.16}, {18, 2.15},
    {19, 2.14}, {20, 2.13}, {25, 2.11}, {30, 2.09}, {35, 2.07}, {40, 2.06}, {45, 2.06}, {50, 2.05},
};
constexpr double kLargeDof = 100;  // t = 2.025 there: k = 2 to the digits U is stated with

std::string Trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The value and u are in `unit`; the sensitivity c turns them into kPa, so a component in mA needs
// c in kPa per mA. No degrees of freedom are set here, unlike in TypeA.
BudgetComponent TypeB(const char *key, const char *name, double value, Distribution d, double divisor, double c,
                      const char *unit = "kPa") {
    BudgetComponent b;
    b.key = key;
    b.name = name;
    b.value = value;
    b.unit = unit;
    b.distribution = d;
    b.divisor = divisor;
    b.u = value / divisor;
    b.sensitivity = c;
    return b;
}

// A half-width a is divided by √3, the standard uncertainty of a uniform distribution over ±a.
// Callers holding a full resolution step must halve it first.
BudgetComponent Rectangular(const char *key, const char *name, double halfWidth, double c, const char *unit = "kPa") {
    return TypeB(key, name, halfWidth, Distribution::Rectangular, kSqrt3, c, unit);
}

// The scatter s is already a standard deviation, so it serves as both value and u without a
// divisor. Call it only where ScatterKnown holds: with n = 1 the degrees of freedom would be 0.
BudgetComponent TypeA(const char *key, const char *name, const WindowStat &w, double c) {
    BudgetComponent b;
    b.key = key;
    b.name = name;
    b.value = w.s;
    b.u = w.s;
    b.sensitivity = c;
    b.dof = w.n - 1;
    b.typeA = true;
    return b;
}

// The reference's own component at reading p.
BudgetComponent ReferenceComponent(const ReferenceSpec &ref, double p) {
    // A certificate's uncertainty takes precedence over any permissible error. It is an expanded
    // figure, so dividing by its own k brings it back to a standard uncertainty: U = 0.02 kPa with
    // k = 2 gives u = 0.01 kPa. The sensitivity is -1 because the reference is subtracted from the
    // reading.
    if (Finite(ref.cert_U_kPa))
        return TypeB("reference", "эталон: неопределённость по свидетельству о калибровке",
                     ref.cert_U_kPa + ref.cert_U_rel * std::fabs(p), Distribution::Normal, ref.cert_k, -1);
    // An mpe_range of NaN means no class was given and must count as 0 here. The largest of the
    // three limits is then used; they are not added up.
    const double byRange = std::isfinite(ref.mpe_range) ? ref.mpe_range * ref.p_max_kPa : 0.0;
    const double a = std::fmax(ref.mpe_kPa, std::fmax(byRange, ref.mpe_reading * std::fabs(p)));
    return Rectangular("reference", "эталон: пределы допускаемой погрешности", a, -1);
}

Budget Invalid(const std::string &why) { return NoBudget(why); }

// One reading has no scatter to estimate, so windows with n below 2 add no component and their s
// is not checked.
bool ScatterKnown(const WindowStat &w) { return w.n >= 2; }

}  // namespace

// Every result is NaN, so a caller that overlooks `valid` cannot mistake the figures for an
// uncertainty of zero.
Budget NoBudget(const std::string &why) {
    Budget b;
    b.valid = false;
    b.why = why;
    b.uc_kPa = b.nu_eff = b.k = b.U_kPa = b.U_pct = kNaN;
    return b;
}

// The sign of the sensitivity is dropped: only the size matters once the contributions are squared
// and summed.
double BudgetComponent::Contribution_kPa() const { return std::fabs(sensitivity) * u; }

// The name must match the table exactly apart from blanks around it; Cyrillic and Latin
// look-alikes have rows of their own. On false, out is unchanged. On true, mpe_kPa, the resolution
// and the drift keep their earlier values, and mpe_kPa still takes part in ReferenceComponent's
// maximum.
bool ClassSpec(const std::string &cls, double p_max_kPa, ReferenceSpec &out) {
    const std::string name = Trim(cls);
    for (const ClassText &c : kClasses)
        if (name == c.name) {
            out.label = name;
            // Clearing the certificate's U is what makes ReferenceComponent and ReferenceProblem
            // take the permissible error branch.
            out.cert_U_kPa = kNaN;
            out.mpe_range = c.range;
            out.mpe_reading = c.reading;
            out.p_max_kPa = std::fabs(p_max_kPa);
            return true;
        }
    return false;
}

// Checks only the way of stating accuracy that ReferenceComponent will use: with a certificate U
// present, the mpe fields are not looked at. PointBudget calls this first, so the components can
// divide by cert_k without a check of their own.
std::string ReferenceProblem(const ReferenceSpec &ref) {
    if (Finite(ref.cert_U_kPa)) {
        // Either part alone is enough: U may be 0 when the relative part is above 0. The next line
        // then refuses a negative in one part that a positive in the other would have hidden.
        if (!(ref.cert_U_kPa > 0) && !(ref.cert_U_rel > 0)) return "эталон: неопределённость U должна быть больше нуля";
        if (ref.cert_U_kPa < 0 || !(ref.cert_U_rel >= 0)) return "эталон: неопределённость U отрицательна";
        if (!(ref.cert_k >= 1) || !std::isfinite(ref.cert_k)) return "эталон: коэффициент охвата k меньше 1";
    } else {
        const double range = std::isnan(ref.mpe_range) ? 0.0 : ref.mpe_range;
        // Tells "nothing was given" apart from "given but not positive", so that the operator gets
        // the fitting message.
        if (std::isnan(ref.mpe_range) && !(ref.mpe_reading > 0) && !(ref.mpe_kPa > 0))
            return "эталон: не задан ни класс точности, ни неопределённость";
        if (!(range >= 0) || !(ref.mpe_reading >= 0) || !(ref.mpe_kPa >= 0) || !std::isfinite(range) ||
            !std::isfinite(ref.mpe_kPa) || !(range > 0 || ref.mpe_reading > 0 || ref.mpe_kPa > 0))
            return "эталон: пределы допускаемой погрешности должны быть больше нуля";
        // The upper limit matters only to the part stated as a fraction of the range; an absolute
        // or relative-to-reading limit works without it.
        if (range > 0 && !(Finite(ref.p_max_kPa) && ref.p_max_kPa > 0))
            return "эталон: верхний предел измерений не известен";
    }
    if (!(ref.resolution_kPa >= 0) || !std::isfinite(ref.resolution_kPa)) return "эталон: разрешение отрицательно";
    if (!(ref.drift_kPa >= 0) || !std::isfinite(ref.drift_kPa)) return "эталон: дрейф отрицателен";
    return {};
}

// Undoes the division by √n in the deviation of a mean: 0.002 kPa over 9 readings gives 0.006 kPa
// for one. A bad deviation with n >= 2 yields NaN, which PointBudget refuses; with n below 2 the
// window is merely left out.
WindowStat SingleReadingScatter(double sko_of_mean, int n) {
    WindowStat w;
    w.n = n;
    w.s = n >= 2 && Finite(sko_of_mean) && sko_of_mean >= 0 ? sko_of_mean * std::sqrt(double(n)) : kNaN;
    return w;
}

// Refuses on the first unknown input, since a budget that silently lacked a term would state too
// small an uncertainty. Terms that are zero or have too few readings are left out of the list
// altogether.
Budget PointBudget(const ReferenceSpec &ref, const CurrentSpec &current, const PointInput &in) {
    if (std::string why = ReferenceProblem(ref); !why.empty()) return Invalid(why);
    if (!Finite(in.p_ref_kPa)) return Invalid("нет показания эталона");
    if (!std::isfinite(in.dP_dI)) return Invalid("характеристика датчика не известна");
    for (const WindowStat *w : {&in.reference, &in.reading, &in.repeat})
        if (ScatterKnown(*w) && !(std::isfinite(w->s) && w->s >= 0)) return Invalid("разброс показаний не известен");
    if (!(in.ramp_step_kPa >= 0) || !std::isfinite(in.ramp_step_kPa)) return Invalid("шаг развёртки не известен");

    Budget b;
    b.valid = true;
    b.span_kPa = in.span_kPa;
    std::vector<BudgetComponent> &c = b.components;
    c.push_back(ReferenceComponent(ref, in.p_ref_kPa));
    if (ref.drift_kPa > 0) c.push_back(Rectangular("reference_drift", "дрейф эталона", ref.drift_kPa, -1));
    // A display step r hides at most r/2 either way, hence the half. The ramp step further down is
    // taken whole.
    if (ref.resolution_kPa > 0)
        c.push_back(Rectangular("reference_resolution", "разрешение эталона", ref.resolution_kPa / 2, -1));
    if (ScatterKnown(in.reference))
        c.push_back(TypeA("reference_scatter", "разброс показаний эталона", in.reference, -1));
    if (ScatterKnown(in.reading)) c.push_back(TypeA("reading_scatter", "разброс показаний датчика", in.reading, 1));
    // dP_dI is in kPa per mA, and 0 leaves out both current terms. For 100 kPa over 16 mA it is
    // 6.25, so a limit of 0.001002 mA contributes 0.001002 / √3 · 6.25, about 0.0036 kPa.
    if (in.dP_dI != 0) {
        const double ci = std::fabs(in.dP_dI);
        if (current.mpe_mA > 0) c.push_back(Rectangular("current", "измерение тока", current.mpe_mA, ci, "mA"));
        if (current.resolution_mA > 0)
            c.push_back(
                Rectangular("current_resolution", "разрешение измерения тока", current.resolution_mA / 2, ci, "mA"));
    }
    if (ScatterKnown(in.repeat)) c.push_back(TypeA("repeatability", "повторяемость датчика", in.repeat, 1));
    // The contact switched somewhere within one step of the ramp from the
    // pressure read: a full step either way, rectangular.
    if (in.ramp_step_kPa > 0)
        c.push_back(Rectangular("ramp_resolution", "разрешение развёртки давления", in.ramp_step_kPa, -1));
    Combine(b);
    return b;
}

// Budget of the difference of two measured points. All components of both are kept as independent
// terms, so two equal budgets give √2 times the uncertainty of one. If either is invalid it is
// returned as it is, with its reason.
Budget DifferenceBudget(const Budget &a, const Budget &b) {
    if (!a.valid) return a;
    if (!b.valid) return b;
    Budget d;
    d.valid = true;
    d.span_kPa = a.span_kPa;
    for (const auto &[from, suffix] : {std::pair{&a, "_on"}, std::pair{&b, "_off"}})
        for (BudgetComponent c : from->components) {
            // The suffix keeps the keys distinct, since both budgets normally hold the same ones.
            // The loop variable is a copy, so a and b stay unchanged.
            c.key += suffix;
            d.components.push_back(std::move(c));
        }
    Combine(d);
    return d;
}

// Needs the components and span_kPa in place and fills in everything derived from them. Call it
// again after changing either.
void Combine(Budget &b) {
    double sum = 0;
    for (const BudgetComponent &c : b.components) sum += c.Contribution_kPa() * c.Contribution_kPa();
    b.uc_kPa = std::sqrt(sum);
    b.nu_eff = EffectiveDof(b.components);
    b.k = CoverageFactor(b.nu_eff);
    b.p = kCoverageProbability;
    // The unrounded U feeds both results, so the percentage does not carry the rounding of the kPa
    // figure. Without a positive span the percentage is NaN while U in kPa remains usable.
    const double U = b.k * b.uc_kPa;
    b.U_kPa = RoundUncertainty(U);
    b.U_pct = b.span_kPa > 0 && std::isfinite(b.span_kPa) ? RoundUncertainty(U * 100.0 / b.span_kPa) : kNaN;
}

// Welch-Satterthwaite formula. Contributions of 3 with 4 degrees of freedom and 4 with infinite
// ones give 25² / (81 / 4), about 30.9, which CoverageFactor turns into k = 2.09.
double EffectiveDof(const std::vector<BudgetComponent> &components) {
    double uc2 = 0, denom = 0;
    for (const BudgetComponent &c : components) {
        const double ui = c.Contribution_kPa();
        uc2 += ui * ui;
        // Terms without finite degrees of freedom add nothing to the denominator but still count
        // in uc2, which raises the result.
        if (std::isfinite(c.dof) && c.dof > 0) denom += ui * ui * ui * ui / c.dof;
    }
    if (!(denom > 0)) return kInfiniteDof;
    return uc2 * uc2 / denom;
}

double CoverageFactor(double nu_eff) {
    if (std::isnan(nu_eff)) return kNaN;
    if (nu_eff >= kLargeDof) return 2.0;
    // Rounding down errs towards the larger factor: 22.7 becomes 22, which takes the row for 20
    // and t = 2.13. From 50 up to 100 the last row, 2.05, applies.
    const double whole = std::floor(nu_eff);
    if (whole < 1) return kTFactors[0].t;
    // Between the table's rows: the row of fewer degrees, the larger t.
    double t = kTFactors[0].t;
    for (const TFactor &f : kTFactors)
        if (f.dof <= whole) t = f.t;
    return t;
}

// Rounds to two significant digits, to the nearest and not always upwards: 0.01234 has a step of
// 0.001 and becomes 0.012. Zero is returned early because its logarithm is not finite.
double RoundUncertainty(double U) {
    if (!std::isfinite(U) || U == 0) return U;
    const double step = std::pow(10.0, std::floor(std::log10(std::fabs(U))) - 1);
    return std::round(U / step) * step;
}

// A known uncertainty of zero gives an infinite ratio, which meets any limit; an unknown or
// negative one gives NaN, which meets none. A tolerance of 0.1 with U = 0.025 gives 4.
double TestUncertaintyRatio(double tol_pct, double U_pct) {
    if (!std::isfinite(U_pct) || U_pct < 0) return kNaN;
    if (U_pct == 0) return std::numeric_limits<double>::infinity();
    return std::fabs(tol_pct) / U_pct;
}

}  // namespace metrology
