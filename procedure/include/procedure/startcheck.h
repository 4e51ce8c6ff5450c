// SPDX-License-Identifier: GPL-3.0-or-later
// What a run must have before it starts, the same in both programs: a
// calibrator of the laboratory's register whose certificate is valid on
// the day, valid instruments of the conditions, the conditions within the
// method's limits, and the atmospheric pressure the calibrator measures.
// Checked before any pressure is set.
#ifndef TVM_PROCEDURE_STARTCHECK_H
#define TVM_PROCEDURE_STARTCHECK_H

#include <metrology/labsettings.h>
#include <tvm/tdev.h>

#include <array>
#include <cstdint>
#include <string>

namespace procedure {

// The register's entry of the calibrator the link reads (TDev::I_sn); null
// when the register has none for it.
const metrology::ReferenceStandard *ConnectedCalibrator(const metrology::LabSettings &lab, const TDev &dev);

// "" when a run with the connected calibrator may start on the local day
// of `when` (Unix s), else why not in the operator's words (UTF-8), naming
// the instrument and the date:
// - a laboratory that keeps a register: the calibrator is in it, its
//   certificate not past its due date, and each kind of instrument of the
//   conditions it lists has one whose certificate is valid;
// - one that keeps none: the certificate of its settings, when it gives a
//   due date, is not past it.
std::string CheckReferences(const metrology::LabSettings &lab, const TDev &dev, int64_t when);

// The conditions of the record (Cond.Temp, Cond.Higr, Cond.Patm) against
// the limits of each channel's method document (methodDocs[c], the
// channels taking part: bit c of channels).  refusal: the run does not
// start (the method refuses a run outside its limits); deviation: it goes
// on, and this is recorded and printed.  Both "" when within the limits or
// without limits.
struct ConditionsCheck {
    std::string refusal, deviation;
};
ConditionsCheck CheckConditions(const metrology::LabSettings &lab, const TDev &dev,
                                const std::array<std::string, 4> &methodDocs, uint32_t channels);

// The calibrator's barometer reading (TDev::P_atm, kPa) into Cond.Patm
// ("101.32"): the atmospheric pressure of the run.  False, Cond.Patm as it
// was, when the calibrator gives none.
bool TakeBarometer(TDev &dev);

// The deviations a run records: those of its conditions, then the
// operator's (either may be "").
std::string JoinDeviations(const std::string &conditions, const std::string &recorded);

// The protocol's line of the reference standard's certificate (UTF-8; ""
// without a certificate).
std::string ReferenceLine(const std::string &certNo, const std::string &certDate, const std::string &issuer,
                          const std::string &due, bool overdue, const std::string &deviation = std::string());

}  // namespace procedure

#endif
