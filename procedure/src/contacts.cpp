// SPDX-License-Identifier: GPL-3.0-or-later
// Relay contacts judged from the record.
#include "procedure/contacts.h"

#include <metrology/limits.h>

namespace procedure {

// Picks one contact's set point, reset difference and measured pressures out of the record and
// passes them to metrology::JudgeContact, with an uncertainty derived from P_max; a disabled
// contact or a channel outside 0 to 3 yields a default judgement.
metrology::ContactJudgement JudgeRelayContact(const TDev &dev, int c, int k, metrology::Rule rule, float tol,
                                              float resetTol) {
    const TRelayPar &p = dev.RelayPar;
    if (!(k == 0 ? p.On1 : p.On2) || c < 0 || c > 3) return {};
    const TRelay &r = dev.Relay[c];
    const metrology::ContactLimits limits{k == 0 ? p.P1 : p.P2, k == 0 ? p.Hyst1 : p.Hyst2, tol, resetTol};
    return metrology::JudgeContact(rule, limits, k == 0 ? r.P1_on : r.P2_on, k == 0 ? r.P1_off : r.P2_off,
                                   metrology::ContactUncertainty(dev.P_max));
}

std::string ContactToleranceText(float tol, float resetTol) {
    // Written as a negated comparison so that NaN, like zero or a negative value, counts as unset.
    if (!(tol > 0) && !(resetTol > 0)) return {};
    auto part = [](float t) { return t > 0 ? "±" + metrology::NumberText(t, 3) : std::string("—"); };
    return part(tol) + " / " + part(resetTol);
}

}  // namespace procedure
