// SPDX-License-Identifier: GPL-3.0-or-later
// Decision rules: verdicts of points by the simple, guarded and TUR rules.
#include "metrology/decision.h"

#include <cmath>
#include <limits>

namespace metrology {

namespace {

constexpr double kNoValueLimit = -9e30;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct RuleText {
    Rule rule;
    const char *key;
    const char *name;
};
// The first row is also what RuleKey and RuleName fall back on for a value outside the table, so
// Simple has to stay first.
const RuleText kRules[] = {
    {Rule::Simple, "simple", "простое принятие"},
    {Rule::Guarded, "guarded", "защитная полоса w = U"},
    {Rule::Tur, "tur", "простое принятие с контролем TUR"},
};

// Order of severity for Worse().
int Severity(Verdict v) {
    // The enum's own numbers cannot serve as the order: Conditional is 3 there, yet it ranks below
    // Fail, which is 0.
    switch (v) {
    case Verdict::Fail: return 3;
    case Verdict::Conditional: return 2;
    case Verdict::Pass: return 1;
    default: return 0;
    }
}

}  // namespace

bool HasValue(double v) { return std::isfinite(v) && v >= kNoValueLimit; }

double ExpandedPct(double u_kPa, double span_kPa) {
    // A negative uncertainty counts as missing too. The NaN returned here is what JudgePoint tests
    // to know whether U exists.
    if (!HasValue(u_kPa) || !HasValue(span_kPa) || span_kPa <= 0 || u_kPa < 0) return kNaN;
    return kCoverage * u_kPa * 100.0 / span_kPa;
}

PointJudgement JudgePoint(const RuleParams &p, double err_pct, double u_kPa, double span_kPa, double tol_pct) {
    PointJudgement j;
    const double t = std::fabs(tol_pct);
    j.expanded_pct = ExpandedPct(u_kPa, span_kPa);
    const bool hasU = !std::isnan(j.expanded_pct);
    j.tur = !hasU ? kNaN : j.expanded_pct > 0 ? t / j.expanded_pct : std::numeric_limits<double>::infinity();
    // A missing uncertainty raises the flag as well, since the ratio cannot be shown to reach the
    // limit. The flag leaves the verdict alone.
    if (p.rule == Rule::Tur) j.tur_low = !hasU || j.tur < p.tur_limit;
    if (!HasValue(err_pct)) {
        j.verdict = Verdict::Fail;
        return j;
    }
    const double e = std::fabs(err_pct);
    if (p.rule != Rule::Guarded) {
        // An error exactly on the limit passes. The factor applies here only; the ratio and the
        // guarded band use the plain tolerance.
        j.verdict = e <= t * p.simple_factor ? Verdict::Pass : Verdict::Fail;
        return j;
    }
    if (!hasU) {
        j.verdict = e > t ? Verdict::Fail : Verdict::Conditional;
        return j;
    }
    const double w = j.expanded_pct;
    // With t = 0.5 and w = 0.125, errors up to 0.375 pass, those above 0.625 fail and the rest are
    // conditional. Once w exceeds t, t - w is negative and no error can pass.
    j.verdict = e <= t - w ? Verdict::Pass : e > t + w ? Verdict::Fail : Verdict::Conditional;
    return j;
}

Verdict Worse(Verdict a, Verdict b) { return Severity(a) >= Severity(b) ? a : b; }

const char *RuleKey(Rule r) {
    for (const RuleText &t : kRules)
        if (t.rule == r) return t.key;
    return kRules[0].key;
}

bool RuleFromKey(const std::string &key, Rule &out) {
    for (const RuleText &t : kRules)
        if (key == t.key) {
            // Written only on a match, so an unknown key leaves the caller's value as it was.
            out = t.rule;
            return true;
        }
    return false;
}

const char *RuleName(Rule r) {
    for (const RuleText &t : kRules)
        if (t.rule == r) return t.name;
    return kRules[0].name;
}

const char *VerdictName(Verdict v) {
    switch (v) {
    case Verdict::Pass: return "годен";
    case Verdict::Fail: return "не годен";
    case Verdict::Conditional: return "условно";
    default: return "";
    }
}

}  // namespace metrology
