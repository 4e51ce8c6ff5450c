// SPDX-License-Identifier: GPL-3.0-or-later
// Switch contacts judged by the decision rules.
#include "metrology/contact.h"

#include <cmath>
#include <limits>

namespace metrology {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

double ContactUncertainty(double p_max_kPa) {
    return HasValue(p_max_kPa) ? std::fabs(p_max_kPa) * 1e-4 / 3.0 : kNaN;
}

ContactJudgement JudgeContact(Rule rule, const ContactLimits &limits, double on, double off, double u) {
    RuleParams p;
    p.rule = rule;
    return JudgeContact(p, limits, on, off, u);
}

ContactJudgement JudgeContact(const RuleParams &rule, const ContactLimits &limits, double on, double off, double u) {
    ContactJudgement j;
    j.switch_err_kPa = HasValue(on) ? on - limits.set_kPa : kNaN;
    j.reset_err_kPa = HasValue(on) && HasValue(off) ? std::fabs(on - off) - limits.reset_kPa : kNaN;
    // An error without a value (NaN) fails under every rule.
    const double U = HasValue(u) ? kCoverage * u : kNaN;
    if (limits.tol_kPa > 0) j.switching = JudgeDeviation(rule, j.switch_err_kPa, U, limits.tol_kPa);
    if (limits.reset_tol_kPa > 0)
        j.reset = JudgeDeviation(rule, j.reset_err_kPa, U * std::sqrt(2.0), limits.reset_tol_kPa);
    j.verdict = Worse(j.switching, j.reset);
    return j;
}

}  // namespace metrology
