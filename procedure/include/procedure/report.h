// The protocol record handed to the report library, assembled from the
// record of the link library.  No widgets.
#ifndef TVM_PROCEDURE_REPORT_H
#define TVM_PROCEDURE_REPORT_H

#include <tvm/tdev.h>
#include <xlreport/report.h>

#include <functional>
#include <string>

namespace procedure {

// Document of the measurement method for a sensor name (UTF-8; "" when none).
using MethodDocFn = std::function<std::string(const std::string &deviceName)>;

// Fills rec for one protocol of kind (XLR_KIND_*); channels that do not
// take part stay all zero.
void AssembleReport(TAllTextToExcel &rec, TDev &dev, int32_t kind, const MethodDocFn &methodDoc);

// Today's local date as the protocols show it, "YYYY.MM.DD".
std::string TodayText();

}  // namespace procedure

#endif
