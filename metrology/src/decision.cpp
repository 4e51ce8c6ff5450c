// SPDX-License-Identifier: GPL-3.0-or-later
// Decision rules: verdicts of points by the simple, guarded and TUR rules.
#include "metrology/decision.h"

#include <cmath>
#include <limits>

namespace metrology {

namespace {

// Numbers below this are markers for a missing value, although they are finite.
constexpr double kNoValueLimit = -9e30;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct RuleText {
    Rule rule;
    const char *key;
    const char *name;
    const char *convention;
};
// TextOf falls back to the first row for a rule it does not find, so the simple rule must stay
// first. RuleFromKey reads the keys back, so changing one makes text written earlier unreadable.
const RuleText kRules[] = {
    {Rule::Simple, "simple", "простая приёмка", "simple acceptance"},
    {Rule::Guarded, "guarded", "приёмка с защитной полосой w = U", "guarded acceptance, w = U (k = 2)"},
    {Rule::Tur, "tur", "простая приёмка с проверкой TUR", "simple acceptance with test uncertainty ratio check"},
    {Rule::GuardedKorr, "guarded_korr", "приёмка с защитной полосой w = (1 - k)·T",
     "guarded acceptance, w = (1 - k) T (analysis coefficient)"},
};

struct VerdictText {
    Verdict verdict;
    // Ranks verdicts independently of the enum's numeric values. None is lowest, so combining it
    // with a real verdict leaves the real one.
    int severity;  // for Worse()
    const char *name;
    const char *key;
};
// None must stay first: it is the fallback of TextOf.
const VerdictText kVerdicts[] = {
    {Verdict::None, 0, "", "none"},
    {Verdict::Pass, 1, "соответствует", "pass"},
    {Verdict::ConditionalPass, 2, "условно соответствует", "conditional_pass"},
    {Verdict::ConditionalFail, 3, "условно не соответствует", "conditional_fail"},
    {Verdict::Fail, 4, "не соответствует", "fail"},
};

const VerdictText &TextOf(Verdict v) {
    for (const VerdictText &t : kVerdicts)
        if (t.verdict == v) return t;
    return kVerdicts[0];
}

const RuleText &TextOf(Rule r) {
    for (const RuleText &t : kRules)
        if (t.rule == r) return t;
    return kRules[0];
}

bool Guarded(Rule r) { return r == Rule::Guarded || r == Rule::GuardedKorr; }

// The four outcomes of a guarded rule with band w; w without a value: the
// band is unknown, so nothing within T is sure and nothing beyond T may pass.
Verdict FourOutcomes(double e, double t, double w) {
    // With the band unknown, only the two middle-ground answers that cannot overstate the result
    // remain: conditional at best, fail otherwise.
    if (std::isnan(w)) return e <= t ? Verdict::ConditionalPass : Verdict::Fail;
    // With T = 0.10 and w = 0.02, an error of 0.07 passes, 0.09 passes conditionally, 0.11 fails
    // conditionally and 0.13 fails. The tests rely on this order. A band wider than T makes t - w
    // negative, so nothing can pass outright.
    if (e <= t - w) return Verdict::Pass;
    if (e <= t) return Verdict::ConditionalPass;
    if (e <= t + w) return Verdict::ConditionalFail;
    return Verdict::Fail;
}

}  // namespace

bool HasValue(double v) { return std::isfinite(v) && v >= kNoValueLimit; }

// Turns a standard uncertainty in kPa into an expanded one in percent of span. Unusable input,
// including a zero span, gives NaN, which the judging functions treat as an unknown uncertainty.
double ExpandedPct(double u_kPa, double span_kPa) {
    if (!HasValue(u_kPa) || !HasValue(span_kPa) || span_kPa <= 0 || u_kPa < 0) return kNaN;
    return kCoverage * u_kPa * 100.0 / span_kPa;
}

PointJudgement JudgePoint(const RuleParams &p, double err_pct, double u_kPa, double span_kPa, double tol_pct) {
    return JudgePointU(p, err_pct, ExpandedPct(u_kPa, span_kPa), tol_pct);
}

// Takes U already expanded and in percent of span, for callers whose coverage factor is not the
// fixed one JudgePoint applies. Only the sizes of the error and tolerance count.
PointJudgement JudgePointU(const RuleParams &p, double err_pct, double U_pct, double tol_pct) {
    PointJudgement j;
    const double t = std::fabs(tol_pct);
    const bool hasU = HasValue(U_pct) && U_pct >= 0;
    j.expanded_pct = hasU ? U_pct : kNaN;
    // Zero uncertainty gives an infinite ratio and so never counts as low, while an unknown one is
    // low under the TUR rule. The point is then judged with a NaN band.
    j.tur = !hasU ? kNaN : j.expanded_pct > 0 ? t / j.expanded_pct : std::numeric_limits<double>::infinity();
    // With T = 0.1, U = 0.05 and a limit of 4, the ratio 2 is low. An error of 0.06 then passes
    // only conditionally, since 0.06 > 0.1 - 0.05, where the simple rule would pass it.
    if (p.rule == Rule::Tur) j.tur_low = !hasU || j.tur < p.tur_limit;
    // A TUR below the limit gives no assurance for the simple rule: the
    // point falls back to the guarded rule with w = U.
    const Rule rule = j.tur_low ? Rule::Guarded : p.rule;
    // The coefficient band comes from the tolerance alone: k_korr = 0.8 and T = 0.1 give 0.02
    // whatever U is.
    j.guard_pct = rule == Rule::Guarded ? j.expanded_pct : rule == Rule::GuardedKorr ? (1.0 - p.k_korr) * t : 0.0;
    // Checked only now, so that a point without an error still reports its expanded uncertainty,
    // ratio and band.
    if (!HasValue(err_pct)) {
        j.verdict = Verdict::Fail;
        return j;
    }
    const double e = std::fabs(err_pct);
    j.verdict = Guarded(rule) ? FourOutcomes(e, t, j.guard_pct) : e <= t ? Verdict::Pass : Verdict::Fail;
    return j;
}

// The deviation, uncertainty and tolerance must share one unit, whichever it is, and u_exp is
// already expanded. The TUR rule is judged as the simple one here: a caller must settle the ratio
// first, as JudgeContactU does through ByTur.
Verdict JudgeDeviation(const RuleParams &p, double dev, double u_exp, double tol) {
    if (!HasValue(dev)) return Verdict::Fail;
    const double e = std::fabs(dev), t = std::fabs(tol);
    if (!Guarded(p.rule)) return e <= t ? Verdict::Pass : Verdict::Fail;
    const double w = p.rule == Rule::GuardedKorr ? (1.0 - p.k_korr) * t : HasValue(u_exp) && u_exp >= 0 ? u_exp : kNaN;
    return FourOutcomes(e, t, w);
}

// Returns an empty text when the parameters are usable. Fields that the chosen rule does not use
// are not checked.
std::string RuleProblem(const RuleParams &p) {
    if (p.rule == Rule::Tur && !(p.tur_limit > 0)) return "предел TUR: должен быть больше нуля";
    if (p.rule == Rule::GuardedKorr) {
        // w = (1 - k) T: k at or below 0 makes the band as wide as T or wider.
        if (!(p.k_korr > 0)) return "коэффициент анализа: защитная полоса шире допуска";
        // Exactly 1 is allowed: the band is then zero and no conditional pass can occur.
        if (p.k_korr > 1) return "коэффициент анализа: больше 1, защитная полоса отрицательна";
    }
    return {};
}

// On equal severity the first argument is returned.
Verdict Worse(Verdict a, Verdict b) { return TextOf(a).severity >= TextOf(b).severity ? a : b; }

// None does not conform: a point that was not judged must not count as passed.
bool Conforms(Verdict v) { return v == Verdict::Pass || v == Verdict::ConditionalPass; }

const char *RuleKey(Rule r) { return TextOf(r).key; }

// The match is exact, including case; out keeps its value when the key is unknown.
bool RuleFromKey(const std::string &key, Rule &out) {
    for (const RuleText &t : kRules)
        if (key == t.key) {
            out = t.rule;
            return true;
        }
    return false;
}

const char *RuleName(Rule r) { return TextOf(r).name; }
const char *RuleConvention(Rule r) { return TextOf(r).convention; }
const char *VerdictName(Verdict v) { return TextOf(v).name; }
const char *VerdictKey(Verdict v) { return TextOf(v).key; }

Verdict VerdictFromCode(int code) {
    // Comparing against the table avoids casting an arbitrary number to the enum; a code with no
    // row becomes None.
    for (const VerdictText &t : kVerdicts)
        if (int(t.verdict) == code) return t.verdict;
    return Verdict::None;
}

}  // namespace metrology
