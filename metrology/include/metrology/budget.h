// SPDX-License-Identifier: GPL-3.0-or-later
// The uncertainty budget of one point: the components of the error that is
// judged (the transmitter's reading minus the reference), each with its
// value, distribution, sensitivity coefficient and degrees of freedom; their
// combination u_c, the effective degrees of freedom (Welch–Satterthwaite),
// the coverage factor for about 95 % and the expanded uncertainty U = k·u_c
// rounded to two significant digits, in kPa and in % of span.
// docs/metrology.md gives the model and a worked example.
//
// This is what the laboratory signs.  The link library's own statistic
// (Calc_U, the field U of a result row) is kept for the record and the
// screens; it is not this.
#ifndef METROLOGY_BUDGET_H
#define METROLOGY_BUDGET_H

#include <limits>
#include <string>
#include <vector>

namespace metrology {

constexpr double kInfiniteDof = std::numeric_limits<double>::infinity();
// The coverage probability U is stated at (k = 2 for a normal distribution).
constexpr double kCoverageProbability = 0.9545;
// The current measuring unit's maximum permissible error, mA, when the lab
// settings name none (the figure the link library's own statistic uses).
constexpr double kDefaultCurrentMpe_mA = 0.001002;
// The current reading's resolution, mA: the CMU's readings are taken to
// 0.1 µA.
constexpr double kDefaultCurrentResolution_mA = 0.0001;

// The reference standard (the calibrator) as its certificate or its class
// describes it.  The register of reference standards fills it; without one,
// ClassSpec makes it from the accuracy class chosen on the parameters
// screen.
struct ReferenceSpec {
    std::string label;  // what the documents print: the class ("А0") or the certificate number
    // From its calibration certificate: U = cert_U_kPa + cert_U_rel·|p| at
    // coverage factor cert_k (normal).  NaN: not from a certificate.
    double cert_U_kPa = std::numeric_limits<double>::quiet_NaN();
    double cert_U_rel = 0;  // part proportional to the reading (a fraction, 1e-4 = 0.01 %)
    double cert_k = 2;
    // From its class or maximum permissible error (used when no
    // certificate U is given): a = max(mpe_kPa, mpe_range·p_max,
    // mpe_reading·|p|), rectangular.  mpe_range NaN and mpe_kPa 0: none.
    double mpe_range = std::numeric_limits<double>::quiet_NaN();  // fraction of the upper range limit
    double mpe_reading = 0;                                       // fraction of the reading
    double mpe_kPa = 0;                                           // a maximum permissible error in kPa
    double p_max_kPa = std::numeric_limits<double>::quiet_NaN();  // the calibrator's upper range limit
    // Its resolution (one step of its reading, kPa; 0: not given) and the
    // drift allowed since its calibration (half-width, kPa; 0: not given).
    double resolution_kPa = 0;
    double drift_kPa = 0;
};

// The accuracy classes the parameters screen offers: "А0" (Cyrillic А, the
// Latin "A0" is taken too): 0.01 % of the upper limit; "A": 0.025 % of the
// reading, not below 0.01 % of the upper limit; "B": 0.05 % of the reading,
// not below 0.02 % of the upper limit.  False for any other class (out
// keeps no class then).
bool ClassSpec(const std::string &cls, double p_max_kPa, ReferenceSpec &out);
// (The register's entries become a ReferenceSpec by SpecOf, labsettings.h.)
// "" when the reference can make a budget, else why not (the operator's
// words, UTF-8): U ≤ 0, k < 1, neither certificate nor class, no upper
// limit for a class, a negative resolution or drift.
std::string ReferenceProblem(const ReferenceSpec &ref);

// The current measurement: the CMU's maximum permissible error and its
// resolution, mA (lab settings [uncertainty] current_mpe_ma and
// current_resolution_ma).
struct CurrentSpec {
    double mpe_mA = kDefaultCurrentMpe_mA;
    double resolution_mA = kDefaultCurrentResolution_mA;
};

// A quantity's scatter over a hold window: the number of readings and the
// standard deviation of a single reading.  n < 2: no scatter known.
struct WindowStat {
    int n = 0;
    double s = 0;
};
// From the standard deviation of the mean (the link library's Sko over n
// readings): s = Sko·√n.  The recorded row holds one reading, not the
// window's mean, so a single reading's scatter is what it carries.
WindowStat SingleReadingScatter(double sko_of_mean, int n);

// What one point's budget is made from.
struct PointInput {
    double p_ref_kPa = 0;  // the reference reading
    double span_kPa = 0;   // the span the judged error is a percentage of
    WindowStat reference;  // the reference over the hold window (kPa)
    WindowStat reading;    // the transmitter's pressure over the window (kPa)
    // The transmitter's characteristic at the point, kPa of its pressure
    // per mA of its current: the sensitivity of the error to the current.
    // 0: no current measured (a switch); NaN: not known (no budget).
    double dP_dI = 0;
    // The standard deviation of the errors (kPa) of m visits of the same
    // pressure on the same way; m < 2: visited once.
    WindowStat repeat;
    // A switch: the pressure's step between two measurement passes (rate ×
    // pass period, kPa), the resolution of the ramp; 0: not a ramp.
    double ramp_step_kPa = 0;
};

enum class Distribution : int { Normal = 0, Rectangular = 1 };

struct BudgetComponent {
    std::string key;   // fixed English key: "reference", "reference_drift", "reference_resolution",
                       // "reference_scatter", "reading_scatter", "current", "current_resolution",
                       // "repeatability", "ramp_resolution" (a reset difference: "_on"/"_off" added)
    std::string name;  // the protocol's words (UTF-8)
    double value = 0;  // as stated, in unit: a certificate's U, a half-width, or a standard deviation
    const char *unit = "kPa";
    Distribution distribution = Distribution::Normal;
    double divisor = 1;      // value / divisor = u: k, √3, or 1
    double u = 0;            // standard uncertainty of the input quantity, unit
    double sensitivity = 1;  // c_i, kPa of error per unit
    double dof = kInfiniteDof;
    bool typeA = false;               // evaluated from readings (type A), else type B
    double Contribution_kPa() const;  // |c_i|·u
};

struct Budget {
    // false: the budget cannot be computed (why says so); every figure is
    // then NaN and no document prints 0 or the library's U for it.
    bool valid = false;
    std::string why;
    std::vector<BudgetComponent> components;
    double span_kPa = 0;
    double uc_kPa = 0;  // combined standard uncertainty
    double nu_eff = kInfiniteDof;
    double k = 2;
    double p = kCoverageProbability;
    double U_kPa = 0;  // k·u_c, two significant digits
    double U_pct = 0;  // k·u_c in % of span, two significant digits (span ≤ 0: NaN)
};

// The budget of one point's error.
Budget PointBudget(const ReferenceSpec &ref, const CurrentSpec &current, const PointInput &in);
// A budget that cannot be computed, and why.
Budget NoBudget(const std::string &why);
// The budget of a difference of two readings (a switch's reset
// difference): every component of both, taken as independent.
Budget DifferenceBudget(const Budget &a, const Budget &b);
// u_c, ν_eff, k and U of the components in b (b.span_kPa set).
void Combine(Budget &b);

// ν_eff = u_c⁴ / Σ (c_i u_i)⁴ / ν_i; infinite when every ν_i is.
double EffectiveDof(const std::vector<BudgetComponent> &components);
// k for about 95 %: the t-factor for 95.45 % of ν_eff (rounded down to a
// whole number), 2 from 100 degrees of freedom on.
double CoverageFactor(double nu_eff);
// Two significant digits, to the nearest (NaN stays NaN, 0 stays 0).
double RoundUncertainty(double U);
// The test uncertainty ratio T / U (both % of span); NaN when U has no
// value, infinity when U is 0.
double TestUncertaintyRatio(double tol_pct, double U_pct);

}  // namespace metrology

#endif
