// SPDX-License-Identifier: GPL-3.0-or-later
// Switch contacts judged by the decision rules.
#include "metrology/contact.h"

#include <cmath>
#include <limits>

namespace metrology {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The TUR rule judges a part simply where T / U reaches the limit, else
// (or without U) by the guarded rule w = U, as it judges points.
RuleParams ByTur(const RuleParams &rule, double tol, double U) {
    RuleParams p = rule;
    if (p.rule == Rule::Tur)
        p.rule = HasValue(U) && U >= 0 && std::fabs(tol) >= p.tur_limit * U ? Rule::Simple : Rule::Guarded;
    return p;
}

}  // namespace

double ContactUncertainty(double p_max_kPa) { return HasValue(p_max_kPa) ? std::fabs(p_max_kPa) * 1e-4 / 3.0 : kNaN; }

ContactJudgement JudgeContact(Rule rule, const ContactLimits &limits, double on, double off, double u) {
    RuleParams p;
    p.rule = rule;
    return JudgeContact(p, limits, on, off, u);
}

ContactJudgement JudgeContact(const RuleParams &rule, const ContactLimits &limits, double on, double off, double u) {
    // An error without a value (NaN) fails under every rule.
    const double U = HasValue(u) ? kCoverage * u : kNaN;
    return JudgeContactU(rule, limits, on, off, U, U * std::sqrt(2.0));
}

ContactJudgement JudgeContactU(const RuleParams &rule, const ContactLimits &limits, double on, double off,
                               double U_switch, double U_reset) {
    ContactJudgement j;
    j.switch_err_kPa = HasValue(on) ? on - limits.set_kPa : kNaN;
    j.reset_err_kPa = HasValue(on) && HasValue(off) ? std::fabs(on - off) - limits.reset_kPa : kNaN;
    if (limits.tol_kPa > 0)
        j.switching = JudgeDeviation(ByTur(rule, limits.tol_kPa, U_switch), j.switch_err_kPa, U_switch, limits.tol_kPa);
    if (limits.reset_tol_kPa > 0)
        j.reset = JudgeDeviation(ByTur(rule, limits.reset_tol_kPa, U_reset), j.reset_err_kPa, U_reset,
                                 limits.reset_tol_kPa);
    j.verdict = Worse(j.switching, j.reset);
    return j;
}

}  // namespace metrology
