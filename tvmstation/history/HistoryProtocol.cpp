// SPDX-License-Identifier: GPL-3.0-or-later
// The protocol of a stored run, made again as it was at the time.
#include "HistoryProtocol.h"

#include <QDateTime>

#include "ParamFiles.h"
#include "ReportRecord.h"

int32_t StoredProtocolKind(const HistRun &run) {
    return run.Kind == HIST_KIND_RELAY ? XLR_KIND_RELAY : XLR_KIND_VERIFICATION;
}

void AssembleStored(TAllTextToExcel &rec, TDev &dev, const HistRun &run) {
    // each channel's document as stored with the run, found by its device name
    report::Assemble(rec, dev, StoredProtocolKind(run), [&run](const QString &name) {
        for (int k = 0; k < run.nChannels; ++k)
            if (QString::fromUtf8(run.Ch[k].Name) == name) return QString::fromUtf8(run.Ch[k].MethodDoc);
        return QString();
    }, run.Complete != 0);
    // the date the run ended, in the form the protocol gives today's
    const QDate ended = QDateTime::fromSecsSinceEpoch(run.Ended).date();
    const QString date = QString::asprintf("%04d.%02d.%02d", ended.year(), ended.month(), ended.day());
    for (TTextToExcel_Channel &ch : rec.Chan)
        if (ch.Date[0]) paramfiles::PutText(ch.Date, sizeof ch.Date, date);
}
