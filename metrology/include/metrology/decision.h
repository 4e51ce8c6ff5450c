// SPDX-License-Identifier: GPL-3.0-or-later
// Decision rules: whether a measured error conforms to its tolerance,
// taking the measurement's own uncertainty into account or not.
//
//   simple        pass when |e| <= T, else fail;
//   guarded       w = U = k * u_c (k = 2) as % of span;
//   guarded_korr  w = (1 - k_Korr) * T: the analysis coefficient's margin as
//                 the lab's guard band;
//   tur           the simple rule where the test uncertainty ratio T / U of
//                 the point reaches the limit (4:1 by default); a point
//                 below it, or without U, is judged by the guarded rule
//                 w = U instead and flagged.
//
// The guarded rules give four outcomes: pass |e| <= T - w, conditional pass
// T - w < |e| <= T, conditional fail T < |e| <= T + w, fail beyond.
//
// Errors and tolerances are % of span, u_c in kPa.  A value below -9e30,
// or not finite, is no value.
#ifndef METROLOGY_DECISION_H
#define METROLOGY_DECISION_H

#include <string>

namespace metrology {

// The numbers are the history's rule codes.
enum class Rule : int { Simple = 0, Guarded = 1, Tur = 2, GuardedKorr = 3 };
// The numbers are the history's verdict codes.  3 was "inside the guard
// band" before the band had two sides: the history reads a stored 3 whose
// errors lie beyond the tolerance as 4 (see docs/history.md).
enum class Verdict : int { Fail = 0, Pass = 1, None = 2, ConditionalPass = 3, ConditionalFail = 4 };

constexpr double kCoverage = 2.0;         // k of the expanded uncertainty
constexpr double kDefaultTurLimit = 4.0;  // 4:1
constexpr double kDefaultKorr = 0.8;      // the analysis coefficient's default

bool HasValue(double v);

// U = k * u_c / span * 100, % of span; no value when either is missing or
// the span is not positive.
double ExpandedPct(double u_kPa, double span_kPa);

struct PointJudgement {
    Verdict verdict = Verdict::None;
    double expanded_pct = 0;  // U, % of span (no value: NaN)
    double tur = 0;           // T / U (no value: NaN; U = 0: infinity)
    bool tur_low = false;     // the TUR rule and T / U below the limit: judged by the guarded rule
    double guard_pct = 0;     // w of a guarded rule, % of span (other rules: 0; no U: NaN)
};

struct RuleParams {
    Rule rule = Rule::Simple;
    double tur_limit = kDefaultTurLimit;
    double k_korr = kDefaultKorr;  // the guarded_korr rule's k
};

// One point: its error (% of span), combined standard uncertainty (kPa),
// the span (kPa) and the tolerance (% of span).  An error without a value
// fails; under the guarded rule a point without an uncertainty cannot be
// shown inside the band: a conditional pass within T, else a fail.
PointJudgement JudgePoint(const RuleParams &p, double err_pct, double u_kPa, double span_kPa, double tol_pct);
// The same with the point's expanded uncertainty U as stated (% of span,
// NaN: its budget could not be computed).
PointJudgement JudgePointU(const RuleParams &p, double err_pct, double U_pct, double tol_pct);

// A deviation judged directly in its own unit: |dev| against tol with the
// band of the rule (guarded: w = expanded uncertainty u_exp in that unit).
Verdict JudgeDeviation(const RuleParams &p, double dev, double u_exp, double tol);

// The rule whose parameters these are keeps its guard band inside the
// tolerance: "" when the parameters can be judged by, else the field that
// cannot (the operator's words, UTF-8).
std::string RuleProblem(const RuleParams &p);

// The worse of two verdicts: fail, conditional fail, conditional pass,
// pass; none only when both are none.
Verdict Worse(Verdict a, Verdict b);

// A verdict states conformity (pass or conditional pass).
bool Conforms(Verdict v);

// Names: the settings file's key, the operator's words (UTF-8), a fixed
// English name for machines (the certificate's convention).
const char *RuleKey(Rule r);
bool RuleFromKey(const std::string &key, Rule &out);
const char *RuleName(Rule r);
const char *RuleConvention(Rule r);
// A verdict in every document: "соответствует", "условно соответствует",
// "условно не соответствует", "не соответствует"; "" for none.
const char *VerdictName(Verdict v);
// A verdict for machines: "pass", "conditional_pass", "conditional_fail",
// "fail", "none".
const char *VerdictKey(Verdict v);
// The history's code read back (unknown codes: none).
Verdict VerdictFromCode(int code);

}  // namespace metrology

#endif
