// SPDX-License-Identifier: GPL-3.0-or-later
// The protocol of a stored run, made again as it was made at the time: the
// run's record given back by the history, its method documents and its
// date, not today's.
#ifndef TVMSTATION_HISTORYPROTOCOL_H
#define TVMSTATION_HISTORYPROTOCOL_H

#include <history/history.h>
#include <procedure/report.h>
#include <xlreport/report.h>

#include <QString>

// Fills rec from dev (hist_LoadDev of the run) and the stored run, judged
// as the run was (its rule, the calibrator's certificate, the contacts'
// tolerances, an as-found stage), and hyst with its hysteresis pairs judged
// by the limits stored with it.
void AssembleStored(TAllTextToExcel &rec, TAllHystToExcel &hyst, TDev &dev, const HistRun &run);
// The line on the calibrator's own certificate the run's protocol carried
// ("" when the run stored none); its number is run.ProtocolNo.
QString StoredReferenceLine(const HistRun &run);
// What the laboratory and the review added to the run's protocol, as stored.
procedure::LabNote StoredNote(const HistRun &run);
// The protocol kind of a stored run.
int32_t StoredProtocolKind(const HistRun &run);

#endif
