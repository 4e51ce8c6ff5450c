// SPDX-License-Identifier: GPL-3.0-or-later
// The protocol of a stored run, made again as it was at the time.
#include "HistoryProtocol.h"

#include <QDateTime>
#include <cmath>

#include "ParamFiles.h"
#include "ReportRecord.h"

int32_t StoredProtocolKind(const HistRun &run) {
    return run.Kind == HIST_KIND_RELAY ? XLR_KIND_RELAY : XLR_KIND_VERIFICATION;
}

void AssembleStored(TAllTextToExcel &rec, TAllHystToExcel &hyst, TDev &dev, const HistRun &run) {
    // each channel's hysteresis limit as stored (none stored: the tolerance)
    report::LabNote note;
    for (int k = 0; k < run.nChannels && k < 4; ++k) {
        const HistChannel &ch = run.Ch[k];
        if (ch.Channel >= 0 && ch.Channel < 4 && std::isfinite(ch.HystLimit) && ch.HystLimit > 0)
            note.hystLimit[size_t(ch.Channel)] = ch.HystLimit;
    }
    // each channel's document as stored with the run, found by its device name
    report::Assemble(rec, dev, StoredProtocolKind(run), [&run](const QString &name) {
        for (int k = 0; k < run.nChannels; ++k)
            if (QString::fromUtf8(run.Ch[k].Name) == name) return QString::fromUtf8(run.Ch[k].MethodDoc);
        return QString();
    }, run.Complete != 0, note);
    procedure::AssembleHysteresis(hyst, dev, note);
    // the date the run ended, in the form the protocol gives today's
    const QDate ended = QDateTime::fromSecsSinceEpoch(run.Ended).date();
    const QString date = QString::asprintf("%04d.%02d.%02d", ended.year(), ended.month(), ended.day());
    for (TTextToExcel_Channel &ch : rec.Chan)
        if (ch.Date[0]) paramfiles::PutText(ch.Date, sizeof ch.Date, date);
}
