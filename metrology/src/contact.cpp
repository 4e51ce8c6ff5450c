// SPDX-License-Identifier: GPL-3.0-or-later
// Switch contacts judged by the decision rules.
#include "metrology/contact.h"

#include <cmath>
#include <limits>

namespace metrology {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A deviation judged as a point whose "span" is 100 kPa: errors, tolerance
// and uncertainty then all read in kPa.
Verdict JudgeDeviation(Rule rule, double err, double u, double tol) {
    const RuleParams p{rule, 1.0, kDefaultTurLimit};
    return JudgePoint(p, err, u, 100.0, tol).verdict;
}

}  // namespace

double ContactUncertainty(double p_max_kPa) {
    return HasValue(p_max_kPa) ? std::fabs(p_max_kPa) * 1e-4 / 3.0 : kNaN;
}

ContactJudgement JudgeContact(Rule rule, const ContactLimits &limits, double on, double off, double u) {
    ContactJudgement j;
    j.switch_err_kPa = HasValue(on) ? on - limits.set_kPa : kNaN;
    j.reset_err_kPa = HasValue(on) && HasValue(off) ? std::fabs(on - off) - limits.reset_kPa : kNaN;
    // An error without a value (NaN) fails under every rule.
    if (limits.tol_kPa > 0) j.switching = JudgeDeviation(rule, j.switch_err_kPa, u, limits.tol_kPa);
    if (limits.reset_tol_kPa > 0)
        j.reset = JudgeDeviation(rule, j.reset_err_kPa, HasValue(u) ? u * std::sqrt(2.0) : u, limits.reset_tol_kPa);
    j.verdict = Worse(j.switching, j.reset);
    return j;
}

}  // namespace metrology
