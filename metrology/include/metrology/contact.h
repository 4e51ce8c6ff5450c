// SPDX-License-Identifier: GPL-3.0-or-later
// A switch contact judged against its tolerances: the switching pressure
// against the set point, the reset difference against the nominal one.
#ifndef METROLOGY_CONTACT_H
#define METROLOGY_CONTACT_H

#include "metrology/decision.h"

namespace metrology {

// What a contact is checked against (kPa).  A tolerance of 0 is not set:
// that part of the contact is not judged.
struct ContactLimits {
    double set_kPa = 0;        // nominal switching pressure
    double reset_kPa = 0;      // nominal reset difference (0 or more)
    double tol_kPa = 0;        // switching pressure tolerance, 0: none
    double reset_tol_kPa = 0;  // reset difference tolerance, 0: none
};

struct ContactJudgement {
    Verdict verdict = Verdict::None;  // none: no tolerance set
    Verdict switching = Verdict::None, reset = Verdict::None;
    double switch_err_kPa = 0;  // P_on - set (no value: NaN)
    double reset_err_kPa = 0;   // |P_on - P_off| - reset (no value: NaN)
};

// The reference's standard uncertainty for a switching pressure read on
// the calibrator of range p_max: its type B part, p_max * 1e-4 / 3, as the
// point uncertainty takes it.
double ContactUncertainty(double p_max_kPa);

// One contact: its switching and reset pressures as measured (no value:
// below -9e30 or not finite), by the rule with the standard uncertainty
// u_kPa of each pressure (the reset difference takes it twice, as a
// difference of two readings).  A part with a tolerance whose pressure was
// not measured fails.
ContactJudgement JudgeContact(const RuleParams &rule, const ContactLimits &limits, double on_kPa, double off_kPa,
                              double u_kPa);
ContactJudgement JudgeContact(Rule rule, const ContactLimits &limits, double on_kPa, double off_kPa, double u_kPa);
// The same with the expanded uncertainties as the budgets state them (kPa,
// NaN: no budget): U_switch of the switching pressure, U_reset of the reset
// difference.
ContactJudgement JudgeContactU(const RuleParams &rule, const ContactLimits &limits, double on_kPa, double off_kPa,
                               double U_switch_kPa, double U_reset_kPa);

}  // namespace metrology

#endif
