// SPDX-License-Identifier: GPL-3.0-or-later
// The protocol record handed to the report library, assembled from the
// record of the link library.  No widgets.
#ifndef TVM_PROCEDURE_REPORT_H
#define TVM_PROCEDURE_REPORT_H

#include <metrology/decision.h>
#include <procedure/results.h>
#include <tvm/tdev.h>
#include <xlreport/report.h>

#include <array>
#include <functional>
#include <string>

namespace procedure {

// Document of the measurement method for a sensor name (UTF-8; "" when none).
using MethodDocFn = std::function<std::string(const std::string &deviceName)>;

// What a protocol states besides the measurements (UTF-8; "" none, or for
// the inspection results not recorded), kept with the run.
struct RunStatements {
    std::string labName, labAddress, location, ownerAddress, operatorRole;
    std::string inspection, functional, deviations;  // as the operator recorded them
    std::string conformitySpec;  // a calibration stating conformity: against this normative document
    std::string approver, approverRole;
    int64_t approvedAt = 0;  // Unix s; 0: a draft
    std::string replacesNo;  // the protocol this issue replaces
};

// What the laboratory adds to a protocol; the default changes nothing.
struct LabNote {
    metrology::Rule rule = metrology::Rule::Simple;  // judges the conclusion, named unless simple
    bool certOverdue = false;                        // the run began after the calibrator's certificate ran out
    bool asFound = false;                            // the points as found of a run with trimming
    // A relay check's tolerances of contact 1 and 2 (kPa, 0: not judged):
    // each judged contact's tolerances and verdict go into the relay
    // protocol (the record's Spare texts, see xlreport/report.h).
    float relayTol[2] = {0, 0}, relayResetTol[2] = {0, 0};
    // Each channel's hysteresis limit, % of span (0: its tolerance): the
    // pairs of a point list that goes up and down are judged by it in the
    // conclusion and shown with it (AssembleHysteresis).
    std::array<float, 4> hystLimit = {0, 0, 0, 0};
    // the lab's, the customer's and the review's statements; a calibration
    // whose conformitySpec is set concludes each channel against it
    RunStatements statements;
    // The calibrator as the laboratory's register knows it (UTF-8; "": as
    // the link reads it, TDev::ModelName) and the accuracy class its entry
    // gives ("": the run's Cond.Class).
    std::string refModel, refClass;
};

// The statements as the report library takes them (SetReportStatements),
// in Windows-1251, for a protocol of kind judged by rule: the texts live as
// long as this.
struct StatementTexts {
    std::array<std::string, 11> text;
    XlrStatements view{};
};
void ReportStatements(const LabNote &note, int32_t kind, StatementTexts &out);

// The authorisation as the protocol shows it: name, role, the day.
std::string ApprovalText(const RunStatements &s);

// What marks the as-found sheets of a protocol (UTF-8): their sheet names
// and titles end with it, their conclusions start with "До настройки: ".
inline constexpr const char *kAsFoundMark = "до настройки";

// Fills rec for one protocol of kind (XLR_KIND_*) from the record and the
// run's results (its verdicts, judged once: results.h); channels that do
// not take part stay all zero.  The conclusion of each channel states its
// verdict and the rule.
void AssembleReport(TAllTextToExcel &rec, TDev &dev, int32_t kind, const MethodDocFn &methodDoc,
                    const RunResults &results, const LabNote &note = LabNote());
// The same, the results judged here from the record (JudgeRun) by the
// note's rule; a run that did not take all its points is concluded as not
// finished (the first form asks the record, see RunComplete).
void AssembleReport(TAllTextToExcel &rec, TDev &dev, int32_t kind, const MethodDocFn &methodDoc);
void AssembleReport(TAllTextToExcel &rec, TDev &dev, int32_t kind, const MethodDocFn &methodDoc, bool complete,
                    const LabNote &note = LabNote());

// The hysteresis the protocol shows beside rec's point rows: each judged
// pair of the channels that take part on the row of its way down, with its
// limit.
void AssembleHysteresis(TAllHystToExcel &hyst, const TDev &dev, const RunResults &results);
void AssembleHysteresis(TAllHystToExcel &hyst, const TDev &dev, const LabNote &note = LabNote());

// The rules a protocol's note stands for (a relay check: the channels
// whose contacts switched).
RunRules RulesOf(const TDev &dev, int32_t kind, const LabNote &note);

// The record's last run took all its points.
bool RunComplete(const TDev &dev);

// A relay check measured at least one switching pressure of this channel.
bool RelayTested(const TRelay &r);

// The record holds something to report for its kind of protocol.
bool HasRows(const TAllTextToExcel &rec, const TDev &dev);

// Today's local date as the protocols show it, "YYYY.MM.DD".
std::string TodayText();

}  // namespace procedure

#endif
