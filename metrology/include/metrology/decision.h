// SPDX-License-Identifier: GPL-3.0-or-later
// Decision rules: whether a measured error conforms to its tolerance,
// taking the measurement's own uncertainty into account or not.
//
//   simple   pass when |e| <= T * f (f: the analysis coefficient where the
//            caller applies one, 1 for the protocol), else fail;
//   guarded  w = U = k * u_c (k = 2) as % of span; pass when |e| <= T - w,
//            fail when |e| > T + w, conditional in between;
//   tur      the simple rule, and the test uncertainty ratio T / U of every
//            point, flagged when below the limit (4:1 by default).
//
// Errors and tolerances are % of span, u_c in kPa.  A value below -9e30,
// or not finite, is no value.
#ifndef METROLOGY_DECISION_H
#define METROLOGY_DECISION_H

#include <string>

namespace metrology {

enum class Rule : int { Simple = 0, Guarded = 1, Tur = 2 };
// The numbers are the history's verdict codes.
enum class Verdict : int { Fail = 0, Pass = 1, None = 2, Conditional = 3 };

constexpr double kCoverage = 2.0;          // k of the expanded uncertainty
constexpr double kDefaultTurLimit = 4.0;   // 4:1

bool HasValue(double v);

// U = k * u_c / span * 100, % of span; no value when either is missing or
// the span is not positive.
double ExpandedPct(double u_kPa, double span_kPa);

struct PointJudgement {
    Verdict verdict = Verdict::None;
    double expanded_pct = 0;   // U, % of span (no value: NaN)
    double tur = 0;            // T / U (no value: NaN; U = 0: infinity)
    bool tur_low = false;      // the TUR rule and T / U below the limit
};

struct RuleParams {
    Rule rule = Rule::Simple;
    double simple_factor = 1.0;   // the simple rule's T * f
    double tur_limit = kDefaultTurLimit;
};

// One point: its error (% of span), combined standard uncertainty (kPa),
// the span (kPa) and the tolerance (% of span).  An error without a value
// fails; under the guarded rule a point without an uncertainty cannot be
// shown inside the band and is conditional unless its error fails.
PointJudgement JudgePoint(const RuleParams &p, double err_pct, double u_kPa, double span_kPa, double tol_pct);

// The worse of two verdicts: fail, then conditional, then pass; none only
// when both are none.
Verdict Worse(Verdict a, Verdict b);

// Names: the settings file's key, and the operator's words (UTF-8).
const char *RuleKey(Rule r);
bool RuleFromKey(const std::string &key, Rule &out);
const char *RuleName(Rule r);
const char *VerdictName(Verdict v);

}  // namespace metrology

#endif
