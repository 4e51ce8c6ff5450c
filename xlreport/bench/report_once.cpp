// SPDX-License-Identifier: GPL-3.0-or-later
// One protocol by a process of its own, for the report benchmark's
// whole-process figure: report_once DIR writes the benchmark's record as a
// verification protocol from the templates in DIR/template_xml into
// DIR/reports, and ends.
#include <cstdlib>

#include <xlreport/report.h>

#include "full_record.h"

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    SetReportProgramDir(argv[1]);
    setenv("TVM_NO_SHOW", "1", 1);
    auto rec = full_record();
    return FormReport(rec.get()) == XLR_OK ? 0 : 1;
}
