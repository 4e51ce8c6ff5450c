// SPDX-License-Identifier: GPL-3.0-or-later
// The protocol of a stored run, made again as it was at the time.
#include "HistoryProtocol.h"

#include <QDateTime>
#include <functional>
#include <string>

#include <procedure/report.h>
#include <procedure/startcheck.h>
#include <procedure/store.h>
#include <cmath>

#include "ParamFiles.h"
#include "ReportRecord.h"

int32_t StoredProtocolKind(const HistRun &run) {
    return run.Kind == HIST_KIND_RELAY         ? XLR_KIND_RELAY
           : run.Kind == HIST_KIND_CALIBRATION ? XLR_KIND_CALIBRATION
                                               : XLR_KIND_VERIFICATION;
}

// What the laboratory added to the run's protocol at the time, as stored:
// its rule, the calibrator's certificate running out, the relay contacts'
// tolerances, the as-found stage, each channel's hysteresis limit (none
// stored: the tolerance), and its statements, review and authorisation.
report::LabNote StoredNote(const HistRun &run) {
    report::LabNote note;
    if (run.DecisionRule >= HIST_RULE_SIMPLE && run.DecisionRule <= HIST_RULE_GUARDED_KORR)
        note.rule = metrology::Rule(run.DecisionRule);
    note.certOverdue = run.RefCertOverdue != 0;
    note.asFound = run.JobStage == HIST_STAGE_AS_FOUND;
    // the calibrator as the register knew it, else as the link identified it
    const metrology::LabSettings used = metrology::RegisterFromText(run.Reference);
    note.refModel = run.CalibModel;
    if (!used.calibrators.empty()) {
        note.refModel = used.calibrators[0].model;
        note.refClass = metrology::CalibratorClass(used.calibrators[0].accuracy_class);
    }
    for (int k = 0; k < 2 && run.Kind == HIST_KIND_RELAY; ++k) {
        note.relayTol[k] = run.RelayTol[k];
        note.relayResetTol[k] = run.RelayResetTol[k];
    }
    for (int k = 0; k < run.nChannels && k < 4; ++k) {
        const HistChannel &ch = run.Ch[k];
        if (ch.Channel >= 0 && ch.Channel < 4 && std::isfinite(ch.HystLimit) && ch.HystLimit > 0)
            note.hystLimit[size_t(ch.Channel)] = ch.HystLimit;
    }
    note.statements = procedure::StoredStatements(run);
    return note;
}

void AssembleStored(TAllTextToExcel &rec, TAllHystToExcel &hyst, TDev &dev, const HistRun &run) {
    const report::LabNote note = StoredNote(run);
    // the verdicts as stored, not judged again
    const procedure::RunResults results = procedure::StoredResults(dev, run);
    // each channel's document as stored with the run, found by its device name
    const std::function<std::string(const std::string &)> doc = [&run](const std::string &name) {
        for (int k = 0; k < run.nChannels; ++k)
            if (run.Ch[k].Name == name) return std::string(run.Ch[k].MethodDoc);
        return std::string();
    };
    procedure::AssembleReport(rec, dev, StoredProtocolKind(run), doc, results, note);
    procedure::AssembleHysteresis(hyst, dev, results);
    // the date the run ended, in the form the protocol gives today's
    const QDate ended = QDateTime::fromSecsSinceEpoch(run.Ended).date();
    const QString date = QString::asprintf("%04d.%02d.%02d", ended.year(), ended.month(), ended.day());
    for (TTextToExcel_Channel &ch : rec.Chan)
        if (ch.Date[0]) paramfiles::PutText(ch.Date, sizeof ch.Date, date);
}

QString StoredReferenceLine(const HistRun &run) {
    const metrology::LabSettings used = metrology::RegisterFromText(run.Reference);
    const metrology::ReferenceStandard none;
    const metrology::ReferenceStandard &ref = used.calibrators.empty() ? none : used.calibrators[0];
    return QString::fromStdString(
        procedure::ReferenceLine(run.RefCertNo, ref.date, ref.issuer, run.RefCertDue, run.RefCertOverdue != 0));
}
