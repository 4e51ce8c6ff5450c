// SPDX-License-Identifier: GPL-3.0-or-later
// A run kept in the calibration history, from the record as the run left it.
#ifndef TVM_PROCEDURE_STORE_H
#define TVM_PROCEDURE_STORE_H

#include <history/history.h>

#include <array>
#include <cstdint>
#include <string>

namespace procedure {

// HIST_KIND_* of the run that task 16 or 17 runs with the record as it is.
int32_t RunKind(const TDev &dev);

// Stores the run (one transaction): kind, complete or not, start and end
// (Unix s), the method document of each channel (UTF-8, "" none).  A relay
// check names the channels whose contacts switched.  Returns hist_StoreRun's
// code; *id the new run's id.
int StoreRun(TvmHistory *db, const TDev &dev, int32_t kind, bool complete, int64_t started, int64_t ended,
             const std::array<std::string, 4> &methodDocs, int64_t *id);

}  // namespace procedure

#endif
