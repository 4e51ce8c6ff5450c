// SPDX-License-Identifier: GPL-3.0-or-later
// A relay check's contacts judged from the record: the set points and
// nominal reset differences of the relay parameters, the pressures the check
// measured, the tolerances the operator gave.  The run screen, the protocol
// and tvmrun judge with this, as the history does when it stores the run.
#ifndef TVM_PROCEDURE_CONTACTS_H
#define TVM_PROCEDURE_CONTACTS_H

#include <metrology/contact.h>
#include <tvm/tdev.h>

#include <string>

namespace procedure {

// Contact k (0, 1) of channel c by the rule, with the tolerances of that
// contact (kPa, 0: that part not judged).  None when the contact was not
// checked or has no tolerance.
metrology::ContactJudgement JudgeRelayContact(const TDev &dev, int c, int k, metrology::Rule rule, float tol,
                                              float resetTol);

// "±2 / ±0.5": the switching and reset tolerances as the protocol prints
// them (UTF-8), "—" for a part without one; "" when neither is set.
std::string ContactToleranceText(float tol, float resetTol);

}  // namespace procedure

#endif
