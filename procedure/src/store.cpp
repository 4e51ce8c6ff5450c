// SPDX-License-Identifier: GPL-3.0-or-later
// A finished or lost run stored in the calibration history from the record.
#include "procedure/store.h"

#include "procedure/startcheck.h"

#include <tvm/tvm_const.h>
#include <tvmplat/platform.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>

namespace procedure {

namespace {

// Readings without a value lie below TVM_NOVALUE_LIMIT, as the -9.9e31 of a contact that did not
// reset does. The negated comparison lets a NaN count as a value too.
bool HasValue(float v) { return !(v < TVM_NOVALUE_LIMIT); }

// Channels of a relay check: those whose contacts switched.  The
// measurement cycle clears the sensor flags of a loop without current,
// which a switch is, so they cannot tell.
uint32_t RelayChannels(const TDev &dev) {
    uint32_t bits = 0;
    for (int c = 0; c < 4; ++c) {
        const TRelay &r = dev.Relay[c];
        // One reading of the four is enough, so a contact that closed but never reset still brings
        // its channel in. A switch seen on channel index 2 alone gives the mask 4.
        if (HasValue(r.P1_on) || HasValue(r.P1_off) || HasValue(r.P2_on) || HasValue(r.P2_off)) bits |= 1u << c;
    }
    return bits;
}

std::string Cp1251(const std::string &utf8) {
    // Windows-1251 takes one byte a character and so never needs more room than the UTF-8 text.
    // The extra byte keeps the buffer non-empty for an empty string, and the resize then cuts it
    // to the length the conversion returned.
    std::string out(utf8.size() + 1, '\0');
    out.resize(plat_Utf8ToCp1251(utf8.data(), utf8.size(), out.data(), out.size()));
    return out;
}

std::tm LocalDay(int64_t when) {
    const std::time_t t = std::time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

}  // namespace

bool CertificateOverdueAt(const metrology::LabSettings &lab, int64_t when) {
    // The due date is compared with the calendar day in the machine's time zone, so a moment near
    // midnight counts as the local day.
    const std::tm d = LocalDay(when);
    return metrology::CertificateOverdue(lab, d.tm_year + 1900, d.tm_mon + 1, d.tm_mday);
}

// Builds the lab's side of a run as of the day it started, so the overdue flag and the reference's
// specification do not depend on when this is called. FundFor works on the LabRun returned here
// and has to come after it.
LabRun LabRunFor(const metrology::LabSettings &lab, const TDev &dev, int64_t started) {
    LabRun run;
    run.rule = lab.rule;
    run.turLimit = lab.tur_limit;
    run.certNo = lab.ref_cert_no;
    run.certDue = lab.ref_cert_due;
    // A connected calibrator found in the register replaces the certificate number and due date
    // taken from the general settings above. Without one those stay, and model, serial, issuer and
    // certificate date keep their defaults.
    if (const metrology::ReferenceStandard *ref = ConnectedCalibrator(lab, dev)) {
        run.refModel = ref->model;
        run.refSerial = ref->serial;
        run.certNo = ref->certificate;
        run.certIssuer = ref->issuer;
        run.certDate = ref->date;
        run.certDue = ref->due;
    }
    // The register text is made from a reduced copy of the settings: the connected calibrator, if
    // there is one, and all the auxiliaries. Other calibrators of the lab are left out. With both
    // lists empty the text stays empty, and StoreRun then passes null for it.
    if (!lab.calibrators.empty() || !lab.auxiliaries.empty()) {
        metrology::LabSettings used;
        if (const metrology::ReferenceStandard *ref = ConnectedCalibrator(lab, dev)) used.calibrators = {*ref};
        used.auxiliaries = lab.auxiliaries;
        run.registerText = metrology::RegisterText(used);
    }
    const std::tm d = LocalDay(started);
    // This must follow the choice of certDue above, since the date may come from the calibrator's
    // entry or from the settings. tm_year counts from 1900 and tm_mon from 0, hence the offsets.
    run.certOverdue = metrology::DuePassed(run.certDue, d.tm_year + 1900, d.tm_mon + 1, d.tm_mday);
    run.current.mpe_mA = lab.current_mpe_mA;
    run.current.resolution_mA = lab.current_resolution_mA;
    // An entry that states no accuracy the budget knows leaves the run's class.
    if (const metrology::ReferenceStandard *entry = ConnectedCalibrator(lab, dev))
        metrology::SpecOf(*entry, std::fabs(dev.P_max), d.tm_year + 1900, d.tm_mon + 1, d.tm_mday, run.reference);
    return run;
}

namespace {

std::string Utf8(const char *cp1251, size_t width) {
    // The field may fill its whole width with no terminator, so the length search is bounded by
    // the width. A Windows-1251 character takes at most three bytes in UTF-8, which sizes the
    // buffer.
    const size_t n = strnlen(cp1251, width);
    std::string out(n * 3 + 1, '\0');
    out.resize(plat_Cp1251ToUtf8(cp1251, n, out.data(), out.size()));
    return out;
}

}  // namespace

// Fills the fund data of all four channels in place, first from the instrument type found in the
// settings, then from what was entered for the sensor. A null `given` leaves the type's data
// alone.
void FundFor(const metrology::LabSettings &lab, const TDev &dev, const std::array<Sensor, 4> *given, LabRun &run) {
    run.signCipher = lab.sign_cipher;
    // The record holds Windows-1251 text, so it is converted before the lookup in the settings.
    // With no match the type number is cleared, not left from an earlier call.
    const metrology::ReferenceStandard *cal = metrology::FindCalibrator(lab, Utf8(dev.I_sn, sizeof dev.I_sn));
    run.refTypeNumber = cal ? cal->type_number : std::string();
    for (size_t c = 0; c < 4; ++c) {
        LabRun::Fund &f = run.fund[c];
        // Reset first, so that a second call on the same run carries nothing over from the
        // previous one.
        f = LabRun::Fund{};
        // The key is the second 40 bytes of the Name field, read as a text of its own.
        if (const metrology::InstrumentType *t = metrology::FindType(lab.types, Utf8(dev.Sens[c].Name + 40, 40))) {
            f.given = true;
            f.mitypeNumber = t->mitype_number;
            f.modification = t->modification;
            f.intervalMonths = t->interval_months;
        }
        if (!given) continue;
        const SensorFund &g = (*given)[c].fund;
        // An entered type number wins over the found one and marks the channel as given; an empty
        // one leaves the found number. Nothing else entered sets the mark, and StoreRun passes
        // fund data only for marked channels.
        if (!g.mitypeNumber.empty()) f.given = true, f.mitypeNumber = g.mitypeNumber;
        if (!g.modification.empty()) f.modification = g.modification;
        // From here the entered values are copied even when empty, as the type has no counterpart
        // for them. The interval comes from the type alone.
        f.inventoryNo = g.inventoryNo;
        f.stickerNum = g.stickerNum;
        f.manufactureYear = g.manufactureYear;
        f.signPass = g.signPass;
        f.signMi = g.signMi;
        f.calibration = g.calibration;
    }
}

// An empty format means that numbers are not assigned here: the call succeeds with an empty number
// and leaves the counter untouched. On failure the number is empty as well and err holds the
// history's message, so callers must test the return value.
bool TakeProtocolNumber(TvmHistory *db, const std::string &format, int64_t when, std::string &number,
                        std::string &err) {
    number.clear();
    if (format.empty()) return true;
    int64_t n = 0;
    if (hist_TakeNumber(db, "protocol", &n) != HIST_OK) {
        err = hist_LastError(db);
        return false;
    }
    number = metrology::FormatProtocolNumber(format, LocalDay(when).tm_year + 1900, n);
    return true;
}

bool TakeCutOffNumber(TvmHistory *local, const std::string &format, int64_t when, std::string &number,
                      std::string &err) {
    if (!TakeProtocolNumber(local, format, when, number, err)) return false;
    // The station suffix tells apart equal counter values taken from the local histories of two
    // stations: 12 at station A ends in "12-A". An empty number gets no suffix, so it still reads
    // as unassigned.
    if (!number.empty()) number += std::string("-") + hist_Station(local);
    return true;
}

int32_t RunKind(const TDev &dev) {
    // The HART task is tested first, so such a run is stored as HART even when PovMode is 1.
    return dev.Task == TASK_CHECK_HART ? HIST_KIND_HART : dev.PovMode == 1 ? HIST_KIND_RELAY : HIST_KIND_CHECK;
}

// Flattens the results into fixed arrays for the history. Every slot first gets "none" or NaN,
// because a zero would read as a real error or uncertainty; then only what was judged is written
// over.
void JudgedOf(const RunResults &results, HistJudged &out) {
    std::memset(&out, 0, sizeof out);
    out.Verdict = int32_t(results.verdict);
    for (int c = 0; c < 4; ++c) {
        out.ChannelVerdict[c] = HIST_VERDICT_NONE;
        out.MaxErr[c] = NAN;
        for (int i = 0; i < TDEV_POINTS; ++i) {
            out.PointVerdict[c][i] = out.HystVerdict[c][i] = HIST_VERDICT_NONE;
            out.PointTur[c][i] = out.PointU_kPa[c][i] = out.PointU_pct[c][i] = out.PointK[c][i] = NAN;
        }
        out.RelayVerdict[c][0] = out.RelayVerdict[c][1] = HIST_VERDICT_NONE;
        for (int k = 0; k < 2; ++k) out.RelayU[c][k] = out.RelayResetU[c][k] = NAN;
    }
    for (const ChannelResult &ch : results.channels) {
        const int c = ch.channel;
        out.ChannelVerdict[c] = int32_t(ch.verdict);
        out.MaxErr[c] = float(ch.maxErr_pct);
        for (size_t r = 0; r < ch.points.size() && r < results.rows.size(); ++r) {
            // Slots are addressed by the point's index in the record, not by its row in the
            // results. StoredResults matches by the same index when it reads a run back.
            const int idx = results.rows[r].index;
            out.PointVerdict[c][idx] = int32_t(ch.points[r].verdict);
            out.PointTur[c][idx] = std::isfinite(ch.points[r].tur) ? float(ch.points[r].tur) : NAN;
            const metrology::Budget &b = ch.points[r].budget;
            // A point without a valid budget keeps NaN in U and k, never 0.
            if (b.valid) {
                out.PointU_kPa[c][idx] = float(b.U_kPa);
                out.PointU_pct[c][idx] = std::isfinite(b.U_pct) ? float(b.U_pct) : NAN;
                out.PointK[c][idx] = float(b.k);
            }
        }
        // A pair's verdict is filed under its falling point, the one that closes it. For points at
        // 0, 25, 50, 25, 0 % the pairs close at indexes 3 and 4, and the other slots stay "none".
        for (const metrology::HysteresisPoint &h : ch.hysteresis) out.HystVerdict[c][h.down] = int32_t(h.verdict);
        for (size_t k = 0; k < 2; ++k)
            if (ch.contacts[k].checked) {
                const ContactResult &contact = ch.contacts[k];
                out.RelayVerdict[c][k] = int32_t(contact.judged.verdict);
                if (contact.switching.valid) out.RelayU[c][k] = float(contact.switching.U_kPa);
                if (contact.reset.valid) out.RelayResetU[c][k] = float(contact.reset.U_kPa);
            }
    }
}

namespace {

// A budget as the history kept it: its U and k, without its components.
metrology::Budget StoredBudget(float U_kPa, float U_pct, float k) {
    // A missing U gives an invalid budget whose reason says it was not stored.
    if (!std::isfinite(U_kPa)) return metrology::NoBudget("не сохранена");
    metrology::Budget b;
    b.valid = true;
    b.U_kPa = U_kPa;
    b.U_pct = std::isfinite(U_pct) ? double(U_pct) : NAN;
    b.k = std::isfinite(k) ? double(k) : NAN;
    // The combined uncertainty is not stored but worked back from U = k · uc: U = 2.8 kPa with k =
    // 2 gives 1.4 kPa. A NaN k makes it NaN while the budget stays valid.
    b.uc_kPa = b.U_kPa / b.k;
    return b;
}

void RestoreBudgets(ChannelResult &ch, const HistChannel &stored, const RunResults &results, const HistRun &run) {
    // Clears the channel summaries that JudgeRun has just computed, so that the ones built below
    // rest on stored figures alone.
    ch.minTur = NAN;
    ch.turFallback = false;
    ch.largestU = -1;
    const double limit = run.TurLimit > 0 ? double(run.TurLimit) : metrology::kDefaultTurLimit;
    for (size_t r = 0; r < ch.points.size() && r < results.rows.size(); ++r) {
        PointResult &pt = ch.points[r];
        // Set before the search, so a point the history does not hold ends with no budget instead
        // of the recomputed one.
        pt.budget = metrology::NoBudget("не сохранена");
        pt.expanded_pct = pt.tur = NAN;
        for (int i = 0; i < stored.nPoints && i < TDEV_POINTS; ++i) {
            const HistPoint &p = stored.Points[i];
            if (p.Index != results.rows[r].index) continue;
            pt.budget = StoredBudget(p.ExpU_kPa, p.ExpU_pct, p.CoverageK);
            pt.expanded_pct = pt.budget.U_pct;
            pt.tur = p.Tur;
        }
        // Written as a negation so that a NaN ratio counts as low. With a limit of 4, a tolerance
        // of 0.5 % and U = 0.24 % give 2.08, which is low. Only the TUR rule sets the mark.
        pt.turLow = results.rules.rule == metrology::Rule::Tur && !(pt.tur >= limit);
        ch.turFallback = ch.turFallback || pt.turLow;
        // minTur starts as NaN, and the negated comparison lets the first finite ratio replace it;
        // `<` would never do so.
        if (std::isfinite(pt.tur) && !(pt.tur >= ch.minTur)) ch.minTur = pt.tur;
        if (std::isfinite(pt.expanded_pct) &&
            (ch.largestU < 0 || pt.expanded_pct > ch.points[size_t(ch.largestU)].expanded_pct))
            ch.largestU = int(r);
    }
    for (size_t k = 0; k < 2; ++k) {
        // For a contact the history keeps U in kPa alone, so its percentage, k and combined
        // uncertainty come back as NaN.
        ch.contacts[k].switching = StoredBudget(stored.RelayU[k], NAN, NAN);
        ch.contacts[k].reset = StoredBudget(stored.RelayResetU[k], NAN, NAN);
    }
}

}  // namespace

// Rebuilds the results of a stored run. JudgeRun supplies rows, errors, pairs and contacts from
// the record; the stored verdicts and budgets then replace the fresh ones, so a later change in
// the judging does not alter what was stored.
RunResults StoredResults(const TDev &dev, const HistRun &run) {
    LabRun lab;
    // The cast relies on the history's rule codes having the same numbers as metrology::Rule. A
    // code outside the range leaves LabRun's default rule.
    if (run.DecisionRule >= HIST_RULE_SIMPLE && run.DecisionRule <= HIST_RULE_GUARDED_KORR)
        lab.rule = metrology::Rule(run.DecisionRule);
    uint32_t channels = 0;
    for (int k = 0; k < run.nChannels && k < 4; ++k) {
        // Entry k need not be channel k, so the entry's own Channel is used throughout, and
        // entries outside 0..3 are skipped before the shift and the array access.
        const HistChannel &ch = run.Ch[k];
        if (ch.Channel < 0 || ch.Channel > 3) continue;
        channels |= 1u << ch.Channel;
        if (std::isfinite(ch.HystLimit) && ch.HystLimit > 0) lab.hystLimit[size_t(ch.Channel)] = ch.HystLimit;
    }
    for (int k = 0; k < 2; ++k) {
        lab.relayTol[k] = run.RelayTol[k];
        lab.relayResetTol[k] = run.RelayResetTol[k];
    }
    // the values and their structure; the verdicts are replaced below
    if (run.TurLimit > 0) lab.turLimit = run.TurLimit;
    RunResults results = JudgeRun(dev, RulesOf(lab, run.Kind == HIST_KIND_RELAY, channels), run.Complete != 0);
    results.verdict = metrology::VerdictFromCode(run.Verdict);
    for (ChannelResult &ch : results.channels) {
        const HistChannel *stored = nullptr;
        for (int k = 0; k < run.nChannels && k < 4; ++k)
            if (run.Ch[k].Channel == ch.channel) stored = &run.Ch[k];
        // A channel with no stored entry keeps the verdicts and budgets JudgeRun gave it.
        if (!stored) continue;
        ch.verdict = metrology::VerdictFromCode(stored->Verdict);
        for (size_t r = 0; r < ch.points.size() && r < results.rows.size(); ++r) {
            // A point missing from the stored entry ends as "none", not with its freshly judged
            // verdict.
            ch.points[r].verdict = metrology::Verdict::None;
            for (int i = 0; i < stored->nPoints && i < TDEV_POINTS; ++i)
                if (stored->Points[i].Index == results.rows[r].index)
                    ch.points[r].verdict = metrology::VerdictFromCode(stored->Points[i].Verdict);
        }
        for (metrology::HysteresisPoint &h : ch.hysteresis)
            for (int i = 0; i < stored->nPoints && i < TDEV_POINTS; ++i)
                if (stored->Points[i].Index == h.down)
                    h.verdict = metrology::VerdictFromCode(stored->Points[i].HystVerdict);
        for (size_t k = 0; k < 2; ++k)
            if (ch.contacts[k].checked)
                ch.contacts[k].judged.verdict = metrology::VerdictFromCode(stored->RelayVerdict[k]);
        // Needs the rows and the rule already in `results`, since it matches points by index and
        // marks low ratios only under the TUR rule.
        RestoreBudgets(ch, *stored, results, run);
    }
    return results;
}

RunStatements StoredStatements(const HistRun &run) {
    RunStatements s;
    s.labName = run.LabName;
    s.labAddress = run.LabAddress;
    s.location = run.Location;
    s.ownerAddress = run.OwnerAddress;
    s.operatorRole = run.OperatorRole;
    s.inspection = run.Inspection;
    s.functional = run.Functional;
    s.deviations = run.Deviations;
    s.conformitySpec = run.ConformitySpec;
    s.approver = run.Approver;
    s.approverRole = run.ApproverRole;
    s.approvedAt = run.ApprovedAt;
    s.replacesNo = run.ReplacesNo;
    return s;
}

// Judges the run, then passes it to the overload below. A relay run is limited to the channels
// whose contacts switched; other kinds pass 0 as the mask.
int StoreRun(TvmHistory *db, const TDev &dev, int32_t kind, bool complete, int64_t started, int64_t ended,
             const std::array<std::string, 4> &methodDocs, int64_t *id, const LabRun &lab) {
    const bool relay = kind == HIST_KIND_RELAY;
    const RunResults results = JudgeRun(dev, RulesOf(lab, relay, relay ? RelayChannels(dev) : 0), complete);
    return StoreRun(db, dev, kind, results, started, ended, methodDocs, id, lab);
}

int StoreRun(TvmHistory *db, const TDev &dev, int32_t kind, const RunResults &results, int64_t started, int64_t ended,
             const std::array<std::string, 4> &methodDocs, int64_t *id, const LabRun &lab) {
    // `info` holds bare pointers, so these converted strings, like the other locals below and
    // `lab` itself, must stay alive and unchanged until hist_StoreRun returns.
    std::array<std::string, 4> docs;
    HistRunInfo info{};
    info.Kind = kind;
    info.Complete = results.complete ? 1 : 0;
    info.Started = started;
    info.Ended = ended;
    for (size_t c = 0; c < 4; ++c) {
        docs[c] = Cp1251(methodDocs[c]);
        // An empty text goes as null here, for the register text and for the statements, while the
        // protocol and certificate numbers and the due date go as empty strings.
        info.MethodDoc[c] = docs[c].empty() ? nullptr : docs[c].c_str();
    }
    if (kind == HIST_KIND_RELAY) info.Channels = RelayChannels(dev);
    const std::string protocolNo = Cp1251(lab.protocolNo), certNo = Cp1251(lab.certNo), certDue = Cp1251(lab.certDue),
                      registerText = Cp1251(lab.registerText);
    info.DecisionRule = int32_t(lab.rule);
    info.TurLimit = float(lab.turLimit);
    info.ProtocolNo = protocolNo.c_str();
    info.RefCertNo = certNo.c_str();
    info.Reference = registerText.empty() ? nullptr : registerText.c_str();
    info.RefCertDue = certDue.c_str();
    info.RefCertOverdue = lab.certOverdue ? 1 : 0;
    for (int k = 0; k < 2; ++k) {
        info.RelayTol[k] = lab.relayTol[k];
        info.RelayResetTol[k] = lab.relayResetTol[k];
    }
    info.JobStage = lab.jobStage;
    info.JobId = lab.jobId;
    for (size_t c = 0; c < 4; ++c) info.HystLimit[c] = lab.hystLimit[c];
    const RunStatements &st = lab.statements;
    const std::string texts[] = {Cp1251(st.labName),      Cp1251(st.labAddress),   Cp1251(st.location),
                                 Cp1251(st.ownerAddress), Cp1251(st.operatorRole), Cp1251(st.inspection),
                                 Cp1251(st.functional),   Cp1251(st.deviations),   Cp1251(st.conformitySpec)};
    // Paired with `texts` by position: a statement added to one array must be added at the same
    // place in the other.
    const char **fields[] = {&info.LabName,      &info.LabAddress,   &info.Location,
                             &info.OwnerAddress, &info.OperatorRole, &info.Inspection,
                             &info.Functional,   &info.Deviations,   &info.ConformitySpec};
    for (size_t k = 0; k < std::size(fields); ++k) *fields[k] = texts[k].empty() ? nullptr : texts[k].c_str();
    std::array<HistFundInfo, 4> fund{};
    for (size_t c = 0; c < 4; ++c) {
        const LabRun::Fund &f = lab.fund[c];
        // A channel without fund data keeps the null pointer that `info{}` gave it.
        if (!f.given) continue;
        // The values are matched to the fields of HistFundInfo by order alone, so a change in that
        // struct's layout has to be followed here.
        fund[c] = HistFundInfo{f.mitypeNumber.c_str(),
                               f.modification.c_str(),
                               f.manufactureYear,
                               f.inventoryNo.c_str(),
                               f.intervalMonths,
                               lab.signCipher.c_str(),
                               nullptr,
                               f.calibration ? 1 : 0,
                               f.stickerNum.c_str(),
                               f.signPass ? 1 : 0,
                               f.signMi ? 1 : 0,
                               lab.refTypeNumber.c_str(),
                               nullptr};
        info.Fund[c] = &fund[c];
    }
    // The store keeps the verdicts as judged.
    auto judged = std::make_unique<HistJudged>();
    JudgedOf(results, *judged);
    info.Judged = judged.get();
    return hist_StoreRun(db, &dev, &info, id);
}

}  // namespace procedure
