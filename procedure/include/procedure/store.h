// SPDX-License-Identifier: GPL-3.0-or-later
// A run kept in the calibration history, from the record as the run left it.
#ifndef TVM_PROCEDURE_STORE_H
#define TVM_PROCEDURE_STORE_H

#include <history/history.h>
#include <metrology/budget.h>
#include <metrology/labsettings.h>
#include <procedure/report.h>
#include <procedure/apply.h>
#include <procedure/results.h>

#include <array>
#include <cstdint>
#include <string>

namespace procedure {

// HIST_KIND_* of the run that task 16 or 17 runs with the record as it is.
int32_t RunKind(const TDev &dev);

// The laboratory's part of a stored run (texts UTF-8); the default is a
// run under the simple rule, without a number or a certificate.
struct LabRun {
    metrology::Rule rule = metrology::Rule::Simple;
    double turLimit = metrology::kDefaultTurLimit;
    std::string certNo, certDue;
    bool certOverdue = false;
    // the calibrator of the register the run was made with ("": the
    // laboratory keeps no register, or the run was stored before it did)
    std::string refModel, refSerial, certIssuer, certDate;
    // those entries as the settings file's sections, kept with the run
    // (metrology::RegisterText; "" without a register)
    std::string registerText;
    // the conditions outside the method's limits the run went on with
    // (UTF-8, "" none): recorded and printed
    std::string deviation;
    std::string protocolNo;
    // A relay check's tolerances (kPa, 0: not judged), from procedure::Relay.
    float relayTol[2] = {0, 0}, relayResetTol[2] = {0, 0};
    // A run of an as-found / as-left job: HIST_STAGE_*, and for the as-left
    // run the id of the job's stored as-found run.
    int32_t jobStage = HIST_STAGE_SINGLE;
    int64_t jobId = 0;
    // Each channel's hysteresis limit, % of span (0: its tolerance).
    std::array<float, 4> hystLimit = {0, 0, 0, 0};
    // What the protocol states besides the measurements and what the
    // operator recorded (the authorisation is the history's, never stored
    // from here).
    RunStatements statements;
    // The federal information fund's data of each channel (FundFor), UTF-8;
    // a channel without a type is stored without it.
    struct Fund {
        bool given = false;
        std::string mitypeNumber, modification, inventoryNo, stickerNum;
        int32_t manufactureYear = 0, intervalMonths = 0;
        bool signPass = true, signMi = false, calibration = false;
    };
    std::array<Fund, 4> fund;
    std::string signCipher, refTypeNumber;
    // The budget's reference (the register's entry of the calibrator; none:
    // the run's class) and current measurement.
    metrology::ReferenceSpec reference;
    metrology::CurrentSpec current;
};

// The fund's data of the run's channels: each instrument's type from the
// lab's types table by its model, the lab's cipher, the calibrator's
// register type number from its entry of the reference register; then
// what the run gives per channel (given, may be null) over it.
void FundFor(const metrology::LabSettings &lab, const TDev &dev, const std::array<Sensor, 4> *given, LabRun &run);

// The statements a stored run keeps, for its protocol made again.
RunStatements StoredStatements(const HistRun &run);

// The settings as a run started at `started` (Unix s, local calendar)
// with the calibrator the record's link reads keeps them: its register
// entry's certificate, else the settings' one; no protocol number yet.  The
// budget's reference is that entry as its certificate stood that day (none:
// the run's class).
LabRun LabRunFor(const metrology::LabSettings &lab, const TDev &dev, int64_t started);

// The calibrator's certificate had run out on the local day of `when`.
bool CertificateOverdueAt(const metrology::LabSettings &lab, int64_t when);

// The next protocol number from the history's counter, formatted for the
// year of `when`: "" without error when the laboratory does not number its
// protocols; false with err when the counter cannot be taken.
bool TakeProtocolNumber(TvmHistory *db, const std::string &format, int64_t when, std::string &number, std::string &err);
// The number of a station cut off from the lab's server: from its own
// file's counter, with the station's name appended, which neither the
// server's numbers nor another station's carry.
bool TakeCutOffNumber(TvmHistory *local, const std::string &format, int64_t when, std::string &number,
                      std::string &err);

// The verdicts of the results record as the history keeps them.
void JudgedOf(const RunResults &results, HistJudged &out);

// A stored run's results: its values from dev (hist_LoadDev) and the
// verdicts as the history kept them - the run's, each channel's, row's,
// pair's and contact's; a row stored before rows kept their own verdicts
// shows none.  Nothing is judged again.
RunResults StoredResults(const TDev &dev, const HistRun &run);

// Stores the run with its results (one transaction): kind, the verdicts
// as judged (complete or not as the results say), start and end (Unix s),
// the method document of each channel (UTF-8, "" none).
int StoreRun(TvmHistory *db, const TDev &dev, int32_t kind, const RunResults &results, int64_t started, int64_t ended,
             const std::array<std::string, 4> &methodDocs, int64_t *id, const LabRun &lab = LabRun());

// The same with the results judged here from the record (JudgeRun by
// lab's rule), complete or not.  A relay check names the channels whose
// contacts switched; lab is kept with the run.  Returns hist_StoreRun's
// code; *id the new run's id.
int StoreRun(TvmHistory *db, const TDev &dev, int32_t kind, bool complete, int64_t started, int64_t ended,
             const std::array<std::string, 4> &methodDocs, int64_t *id, const LabRun &lab = LabRun());

}  // namespace procedure

#endif
