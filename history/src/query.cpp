// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the history: the filtered run list, one run with its rows, the
// drift of a transmitter, and a stored run back into a TDev.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <tvm/tvm_const.h>

#include "internal.h"

namespace {

// One clause per filter; only the filters in use are joined, every value
// is a bound parameter.  A text is searched in the short lists of distinct
// names; the runs are then found through the indexes (the owner's holds
// the start time: a count or a sorted page needs no other look-up).
struct Clause {
    // A condition on one run, written against the alias r and without WHERE or AND: filter_sql and
    // page_by_walk add the joining words. The parameter name in it must be one that bind_filter
    // binds.
    const char *sql;
    // True when the caller set this filter. A null or empty text and a number of 0 both mean "not
    // set", so From = 0 cannot ask for runs from Unix second 0 on.
    bool (*active)(const HistFilter &);
};
// The order matters beyond this table: kRowTests below borrows the active tests by position, so a
// clause added or moved here has to be added or moved there too.
const Clause kClauses[] = {
    {"r.id IN (SELECT run_id FROM channel WHERE sn = :sn)",
     [](const HistFilter &f) { return f.SerialNo && *f.SerialNo; }},
    {"r.id IN (SELECT run_id FROM channel WHERE model IN (SELECT model FROM model_name WHERE instr(model, :model) > 0))",
     [](const HistFilter &f) { return f.Model && *f.Model; }},
    {"r.owner IN (SELECT owner FROM owner_name WHERE instr(owner, :owner) > 0)",
     [](const HistFilter &f) { return f.Owner && *f.Owner; }},
    {"r.started >= :from", [](const HistFilter &f) { return f.From != 0; }},
    {"r.started < :to", [](const HistFilter &f) { return f.To != 0; }},
    {"r.verdict = :verdict", [](const HistFilter &f) { return f.Verdict != 0; }},
    {"r.kind = :kind", [](const HistFilter &f) { return f.Kind != 0; }},
    {"r.complete = :complete", [](const HistFilter &f) { return f.Completion != 0; }},
};

// read_run reads these by position, so the two must change together. The column before the last
// yields the lowest id among the runs that name this one in replaces, or 0; the test against the
// empty text keeps runs that replace nothing from matching a run without a UUID.
const char kRunColumns[] =
    "r.id, r.uuid, r.station, r.kind, r.complete, r.verdict, r.error_code, r.started, r.ended, r.operator, r.owner, r.temp,"
    " r.humidity, r.patm, r.class, r.cond_date, r.periodic, r.t_rdy, r.corridor, r.k_korr, r.calib_model,"
    " r.calib_sn, r.calib_date, r.calib_version, r.p_min, r.p_max, r.pov_pmin, r.pov_span, r.relay_on1,"
    " r.relay_on2, r.relay_p1, r.relay_p2, r.relay_hyst1, r.relay_hyst2, r.relay_speed, r.decision_rule,"
    " r.tur_limit, r.protocol_no, r.ref_cert_no, r.ref_cert_due, r.ref_cert_overdue, r.relay_tol1, r.relay_tol2,"
    " r.relay_reset_tol1, r.relay_reset_tol2, r.job_stage, coalesce(r.job_id, 0), r.lab_name, r.lab_address,"
    " r.location, r.owner_address, r.operator_role, r.inspection, r.functional_check, r.deviations,"
    " r.conformity_spec, r.approver, r.approver_role, r.approved_at, r.replaces, r.replaces_no,"
    " coalesce((SELECT min(n.id) FROM run n WHERE n.replaces = r.uuid AND n.replaces <> ''), 0), r.reference";

// Fills the run's own fields from one row of kRunColumns, with i stepping through the columns in
// SELECT order. Clearing the record first also sets nChannels, the row counts and Fund.Present to
// 0, which read_channels, read_points and read_fund rely on, above all where ListRuns uses one
// record for run after run.
void read_run(hist::Stmt &s, HistRun *r) {
    std::memset(r, 0, sizeof *r);
    int i = 0;
    r->Id = s.int64(i++);
    hist::copy_text(s, i++, r->Uuid, sizeof r->Uuid);
    hist::copy_text(s, i++, r->Station, sizeof r->Station);
    r->Kind = s.int32(i++);
    r->Complete = s.int32(i++);
    r->Verdict = s.int32(i++);
    r->ErrorCode = s.int32(i++);
    r->Started = s.int64(i++);
    r->Ended = s.int64(i++);
    // The pairs stand in column order, from r.operator to r.cond_date; swapping two would put
    // texts into the wrong fields with no error.
    for (auto [dst, size] : {std::pair{r->Operator, sizeof r->Operator},
                             {r->Owner, sizeof r->Owner},
                             {r->Temp, sizeof r->Temp},
                             {r->Higr, sizeof r->Higr},
                             {r->Patm, sizeof r->Patm},
                             {r->Class, sizeof r->Class},
                             {r->CondDate, sizeof r->CondDate}})
        hist::copy_text(s, i++, dst, size);
    r->IsPeriodic = uint8_t(s.int32(i++));
    r->tRdy = s.int32(i++);
    r->Corridor = s.real_at(i++);
    r->k_Korr = s.real_at(i++);
    hist::copy_text(s, i++, r->CalibModel, sizeof r->CalibModel);
    hist::copy_text(s, i++, r->CalibSN, sizeof r->CalibSN);
    hist::copy_text(s, i++, r->CalibDate, sizeof r->CalibDate);
    r->CalibVersion = s.int32(i++);
    // real_at turns a NULL into NaN, so a value that was not stored stays distinct from a stored
    // 0.
    for (float *f : {&r->P_min, &r->P_max, &r->Pov_Pmin, &r->Pov_Span}) *f = s.real_at(i++);
    r->RelayPar.On1 = uint8_t(s.int32(i++));
    r->RelayPar.On2 = uint8_t(s.int32(i++));
    TRelayPar &p = r->RelayPar;
    for (float *f : {&p.P1, &p.P2, &p.Hyst1, &p.Hyst2, &p.Speed}) *f = s.real_at(i++);
    r->DecisionRule = s.int32(i++);
    r->TurLimit = s.real_at(i++);
    hist::copy_text(s, i++, r->ProtocolNo, sizeof r->ProtocolNo);
    hist::copy_text(s, i++, r->RefCertNo, sizeof r->RefCertNo);
    hist::copy_text(s, i++, r->RefCertDue, sizeof r->RefCertDue);
    r->RefCertOverdue = s.int32(i++);
    // Both switching tolerances come before both reset tolerances here, unlike the uncertainties
    // in read_channel, which alternate.
    for (float *f : {&r->RelayTol[0], &r->RelayTol[1], &r->RelayResetTol[0], &r->RelayResetTol[1]}) *f = s.real_at(i++);
    r->JobStage = s.int32(i++);
    r->JobId = s.int64(i++);
    for (auto [dst, size] : {std::pair{r->LabName, sizeof r->LabName},
                             {r->LabAddress, sizeof r->LabAddress},
                             {r->Location, sizeof r->Location},
                             {r->OwnerAddress, sizeof r->OwnerAddress},
                             {r->OperatorRole, sizeof r->OperatorRole},
                             {r->Inspection, sizeof r->Inspection},
                             {r->Functional, sizeof r->Functional},
                             {r->Deviations, sizeof r->Deviations},
                             {r->ConformitySpec, sizeof r->ConformitySpec},
                             {r->Approver, sizeof r->Approver},
                             {r->ApproverRole, sizeof r->ApproverRole}})
        hist::copy_text(s, i++, dst, size);
    r->ApprovedAt = s.int64(i++);
    hist::copy_text(s, i++, r->Replaces, sizeof r->Replaces);
    hist::copy_text(s, i++, r->ReplacesNo, sizeof r->ReplacesNo);
    r->ReplacedBy = s.int64(i++);
    hist::copy_text(s, i++, r->Reference, sizeof r->Reference);
}

// The left join keeps a channel that has no relay row; its l. columns are then NULL. read_channel
// reads by position: the channel's own columns are 0 to 30, the relay's 31 to 36, the contact
// verdicts 37 and 38, the uncertainties 39 to 42.
const char kChannelSql[] =
    "SELECT c.ch, c.name, c.model, c.sn, c.unit, c.i_unit, c.method_doc, c.p_lo, c.p_hi, c.p_lo_kpa, c.p_hi_kpa,"
    " c.factor, c.err_ok, c.damping, c.i_lo, c.i_hi, c.transfer_fn, c.verdict, c.max_err, c.hart_on,"
    " c.hart_device_id, c.hart_manufacturer, c.hart_dev_type, c.hart_rev, c.hart_dev_rev, c.hart_poll_adr,"
    " c.hart_long_adr, c.hart_tag, c.hart_descriptor, c.hart_message, c.hyst_limit,"
    " l.st1, l.p1_on, l.p1_off, l.st2, l.p2_on, l.p2_off, l.verdict1, l.verdict2,"
    " l.u_switch1, l.u_reset1, l.u_switch2, l.u_reset2"
    " FROM channel c LEFT JOIN relay l ON l.run_id = c.run_id AND l.ch = c.ch"
    " WHERE c.run_id = ? ORDER BY c.ch";

// Reads the HART columns from i on; returns the column after them.
int read_hart(hist::Stmt &s, int i, HistHart *h) {
    h->IsOn = s.int32(i++);
    // Taken through 64 bits because the upper half of the unsigned range, from 2^31 on, does not
    // fit an int32.
    h->DeviceId = uint32_t(s.int64(i++));
    h->ManufacturerId = uint16_t(s.int32(i++));
    h->ExpDevType = uint16_t(s.int32(i++));
    h->HartRev = uint8_t(s.int32(i++));
    h->DevRev = uint8_t(s.int32(i++));
    h->PollAdr = uint8_t(s.int32(i++));
    const void *adr = s.is_null(i) ? nullptr : s.blob_at(i);
    // The address is copied only when the blob has exactly the field's length. A NULL, shorter or
    // longer one leaves the zeros from read_run's memset.
    if (adr && s.bytes(i) == sizeof h->LongAdr) std::memcpy(h->LongAdr, adr, sizeof h->LongAdr);
    // Stepped outside the condition, so that a skipped address does not shift the texts after it.
    ++i;
    hist::copy_text(s, i++, h->Tag, sizeof h->Tag);
    hist::copy_text(s, i++, h->Descriptor, sizeof h->Descriptor);
    hist::copy_text(s, i++, h->Message, sizeof h->Message);
    return i;
}

// i is a copy here: the caller's position stays on the first relay column, and read_channel counts
// its later offsets from there.
void read_relay(hist::Stmt &s, int i, TRelay *r) {
    r->St1 = uint8_t(s.int32(i++));
    r->P1_on = s.real_at(i++);
    r->P1_off = s.real_at(i++);
    r->St2 = uint8_t(s.int32(i++));
    r->P2_on = s.real_at(i++);
    r->P2_off = s.real_at(i++);
}

void read_contact_verdicts(hist::Stmt &s, int i, HistChannel *c) {
    for (int32_t &v : c->RelayVerdict) {
        // A NULL is turned into HIST_VERDICT_NONE here, since read as an integer SQLite would give
        // it as 0.
        v = s.is_null(i) ? HIST_VERDICT_NONE : s.int32(i);
        ++i;
    }
}

// A stored integer as int32; one beyond that range becomes INT32_MIN, which
// no check takes for a channel or a row index (SQLite would keep only its
// low 32 bits, and 2^32 would pass for channel 0).
int32_t column_int32(hist::Stmt &s, int col) {
    int64_t v = s.int64(col);
    // Both ends of the range pass unchanged. A stored INT32_MIN comes out the same as an overflow,
    // and check_run refuses either one as a channel or row index.
    return v >= INT32_MIN && v <= INT32_MAX ? int32_t(v) : INT32_MIN;
}

// Fills one channel from a row of kChannelSql. The record must be zeroed already, because
// read_hart leaves an address of the wrong length untouched.
void read_channel(hist::Stmt &s, HistChannel *c) {
    int i = 0;
    // Read with the range check, so that a damaged number reaches check_run as out of range
    // instead of being cut down to a valid channel.
    c->Channel = column_int32(s, i++);
    for (auto [dst, size] : {std::pair{c->Name, sizeof c->Name},
                             {c->Model, sizeof c->Model},
                             {c->SN, sizeof c->SN},
                             {c->UnitText, sizeof c->UnitText},
                             {c->I_UnitText, sizeof c->I_UnitText},
                             {c->MethodDoc, sizeof c->MethodDoc}})
        hist::copy_text(s, i++, dst, size);
    // Columns 7 to 15, in the order of the SELECT list.
    for (float *f :
         {&c->P_lo, &c->P_hi, &c->P_lo_kPa, &c->P_hi_kPa, &c->Factor, &c->ErrOk, &c->Damping, &c->I_lo, &c->I_hi})
        *f = s.real_at(i++);
    c->TransferFn = uint8_t(s.int32(i++));
    c->Verdict = s.int32(i++);
    c->MaxErr = s.real_at(i++);
    // Takes columns 19 to 29 and hands back 30, the hysteresis limit.
    i = read_hart(s, i, &c->Hart);
    // NaN when no limit was stored; the test for a value above 0 in copy_run then leaves the limit
    // out of the copy.
    c->HystLimit = s.real_at(i++);
    // i is now 31, l.st1. A NULL there is how a channel without a relay row shows, and its
    // contacts get TVM_NOVALUE rather than zeros that could pass for pressures.
    if (!s.is_null(i)) read_relay(s, i, &c->Relay);
    else c->Relay = TRelay{0, {}, TVM_NOVALUE, TVM_NOVALUE, 0, {}, TVM_NOVALUE, TVM_NOVALUE};
    // Six past st1, columns 37 and 38. Without a relay row they are NULL and become
    // HIST_VERDICT_NONE.
    read_contact_verdicts(s, i + 6, c);
    // The four columns alternate switch and reset: k = 0 takes 39 and 40, k = 1 takes 41 and 42.
    for (int k = 0, col = i + 8; k < 2; ++k) {
        c->RelayU[k] = s.real_at(col++);
        c->RelayResetU[k] = s.real_at(col++);
    }
}

// Fills run->Ch from a prepared kChannelSql, which the caller passes in so that ListRuns can use
// one statement for a whole page. read_run must have run first: the Id is the key, and nChannels
// has to start at 0.
int read_channels(TvmHistory *h, hist::Stmt &s, HistRun *run) {
    // SQLite refuses new parameters on a statement that has been stepped and not reset, so the
    // reset comes before the binding.
    s.reset();
    s.integer(1, run->Id);
    // The row is fetched before the count is tested: with more than four rows the loop ends on a
    // fifth, rc is STEP_ROW, and the run is returned with its first four channels and no error.
    int rc;
    while ((rc = s.step()) == hist::STEP_ROW && run->nChannels < 4) read_channel(s, &run->Ch[run->nChannels++]);
    if (rc == hist::STEP_ERROR) return hist::fail(h, "reading the channels");
    return HIST_OK;
}

// Loads the measured rows of the channels already in the record, so it comes after read_channels.
// ListRuns does not call it: the runs it hands out have nPoints at 0.
int read_points(TvmHistory *h, HistRun *run) {
    hist::Stmt s(
        h,
        "SELECT idx, p_etl, i, p_i, p_i_kpa, err_pct, u, set_pct, hyst_up, hyst_pct, hyst_verdict, verdict, tur,"
        " expanded_u, expanded_u_pct, coverage_k FROM point WHERE run_id = ? AND ch = ? ORDER BY idx");
    if (!s) return hist::fail(h, "reading the rows");
    for (int k = 0; k < run->nChannels; ++k) {
        HistChannel &c = run->Ch[k];
        s.reset();
        s.integer(1, run->Id);
        s.integer(2, c.Channel);
        int rc;
        // Stops at the capacity of Points. As rows come in order of idx, any surplus left out is
        // that with the highest indexes.
        while ((rc = s.step()) == hist::STEP_ROW && c.nPoints < TDEV_POINTS) {
            HistPoint &p = c.Points[c.nPoints++];
            // Index is the row's place in the run, not in Points: with rows 0 and 2 stored,
            // Points[1].Index is 2. Users of the record must go by Index.
            p.Index = column_int32(s, 0);
            int i = 1;
            // Takes columns 1 to 7 and leaves i at 8, hyst_up; the offsets below count from there,
            // up to i + 7 = 15, coverage_k.
            for (float *f : {&p.P_etl, &p.I, &p.P_I, &p.P_I_kPa, &p.Err_pct, &p.U, &p.SetPct}) *f = s.real_at(i++);
            // A NULL hyst_up means the row has no partner for hysteresis. HystUp is then -1, the
            // one negative value check_run lets through, and the hysteresis verdict is
            // HIST_VERDICT_NONE whatever its column holds.
            const bool pair = !s.is_null(i);
            p.HystUp = pair ? column_int32(s, i) : -1;
            p.Hyst_pct = s.real_at(i + 1);
            p.HystVerdict = pair ? s.int32(i + 2) : HIST_VERDICT_NONE;
            p.Verdict = s.is_null(i + 3) ? HIST_VERDICT_NONE : s.int32(i + 3);
            p.Tur = s.real_at(i + 4);
            p.ExpU_kPa = s.real_at(i + 5);
            p.ExpU_pct = s.real_at(i + 6);
            p.CoverageK = s.real_at(i + 7);
        }
        if (rc == hist::STEP_ERROR) return hist::fail(h, "reading the rows");
    }
    return HIST_OK;
}

// Each channel's fund data and its last export mark.
int read_fund(TvmHistory *h, HistRun *run) {
    hist::Stmt s(h,
                 "SELECT f.mitype_number, f.modification, f.manufacture_year, f.inventory_no, f.interval_months,"
                 " f.sign_cipher, f.metrologist, f.calibration, f.sticker_num, f.sign_pass,"
                 " f.sign_mi, f.ref_type_number, f.ref_serial FROM fund f WHERE f.run_id = ? AND f.ch = ?");
    // The export mark has its own table and statement, and is looked up below whether or not the
    // channel has fund data.
    hist::Stmt e(h, "SELECT file, at FROM fund_export WHERE run_id = ? AND ch = ?");
    if (!s || !e) return hist::fail(h, "reading the fund data");
    for (int k = 0; k < run->nChannels; ++k) {
        HistFund &f = run->Ch[k].Fund;
        s.reset();
        s.integer(1, run->Id);
        s.integer(2, run->Ch[k].Channel);
        int rc = s.step();
        // No row is an ordinary answer: Present stays 0 from read_run's memset, and copy_run then
        // passes no fund data on. Only a failed step ends the load.
        if (rc == hist::STEP_ROW) {
            f.Present = 1;
            int i = 0;
            hist::copy_text(s, i++, f.MitypeNumber, sizeof f.MitypeNumber);
            hist::copy_text(s, i++, f.Modification, sizeof f.Modification);
            // A year or interval beyond 32 bits shows up as INT32_MIN instead of a plausible wrong
            // number; check_run does not look at these two.
            f.ManufactureYear = column_int32(s, i++);
            hist::copy_text(s, i++, f.InventoryNo, sizeof f.InventoryNo);
            f.IntervalMonths = column_int32(s, i++);
            hist::copy_text(s, i++, f.SignCipher, sizeof f.SignCipher);
            hist::copy_text(s, i++, f.Metrologist, sizeof f.Metrologist);
            f.Calibration = s.int32(i++) != 0;
            hist::copy_text(s, i++, f.StickerNum, sizeof f.StickerNum);
            f.SignPass = s.int32(i++) != 0;
            f.SignMi = s.int32(i++) != 0;
            hist::copy_text(s, i++, f.RefTypeNumber, sizeof f.RefTypeNumber);
            hist::copy_text(s, i++, f.RefSerial, sizeof f.RefSerial);
        } else if (rc == hist::STEP_ERROR) {
            return hist::fail(h, "reading the fund data");
        }
        e.reset();
        e.integer(1, run->Id);
        e.integer(2, run->Ch[k].Channel);
        // One step is enough for the mark. Without a row, ExportFile and ExportedAt keep their
        // zeros.
        rc = e.step();
        if (rc == hist::STEP_ROW) {
            hist::copy_text(e, 0, f.ExportFile, sizeof f.ExportFile);
            f.ExportedAt = e.int64(1);
        } else if (rc == hist::STEP_ERROR) {
            return hist::fail(h, "reading the fund data");
        }
    }
    return HIST_OK;
}

// Every number that later indexes the record (channel, row index) is in
// range: the file may have been damaged or made by hand.  A run that fails
// is refused as a whole, by its id.
int check_run(TvmHistory *h, const HistRun &run) {
    // Records the refusal as the connection's last error and returns HIST_E_BADRUN, so each test
    // below can return it directly.
    auto bad = [&](const std::string &what) {
        return hist::fail_code(h, HIST_E_BADRUN,
                               "run " + std::to_string(run.Id) + " is damaged and cannot be used: " + what);
    };
    if (run.JobStage < HIST_STAGE_SINGLE || run.JobStage > HIST_STAGE_AS_LEFT)
        return bad("job stage " + std::to_string(run.JobStage) + " is not 0..2");
    for (int k = 0; k < run.nChannels; ++k) {
        const HistChannel &c = run.Ch[k];
        // The number later picks an element of arrays with one place per channel, such as Sens and
        // Relay in LoadDev, and a bit of Channels in copy_run.
        if (c.Channel < 0 || c.Channel > 3) return bad("channel number " + std::to_string(c.Channel) + " is not 0..3");
        for (int i = 0; i < c.nPoints; ++i) {
            const HistPoint &p = c.Points[i];
            // Kept apart from the HystUp test so that the message names the number at fault: Index
            // 0 with HystUp -2 reports -2, while a bad Index is reported itself. The channel is
            // given counted from 1, as people number them.
            const bool index_ok = p.Index >= 0 && p.Index < TDEV_POINTS;
            if (!index_ok || p.HystUp < -1 || p.HystUp >= TDEV_POINTS)
                return bad("row index " + std::to_string(index_ok ? p.HystUp : p.Index) + " of channel " +
                           std::to_string(c.Channel + 1) + " is not 0.." + std::to_string(TDEV_POINTS - 1));
        }
    }
    return HIST_OK;
}

}  // namespace

namespace hist {

// Builds the text to append straight after "FROM run r". With From and Kind set it is " WHERE
// r.started >= :from AND r.kind = :kind"; with a null filter or none in use it is empty, and the
// query takes in all runs.
std::string filter_sql(const HistFilter *f) {
    std::string sql;
    if (!f) return sql;
    for (const Clause &c : kClauses) {
        if (!c.active(*f)) continue;
        sql += sql.empty() ? " WHERE " : " AND ";
        sql += c.sql;
    }
    return sql;
}

// Binds by name and skips names the statement does not have (index 0). That lets one function
// serve filter_sql's clauses and the walk's tests, whichever filters went into the text.
void bind_filter(Stmt &s, const HistFilter *f) {
    if (!f) return;
    auto text = [&](const char *name, const char *v) {
        if (int i = s.index(name)) s.text_or_null(i, v);
    };
    auto num = [&](const char *name, int64_t v) {
        if (int i = s.index(name)) s.integer(i, v);
    };
    text(":sn", f->SerialNo);
    text(":model", f->Model);
    text(":owner", f->Owner);
    num(":from", f->From);
    num(":to", f->To);
    // The filter's verdict is one above the stored one, leaving 0 free for "not set": 1 looks for
    // a stored 0, 2 for a stored 1. For 0 the clause is not in the statement, so the -1 is not
    // bound.
    num(":verdict", f->Verdict - 1);
    num(":kind", f->Kind);
    // 1 asks for complete runs; any other value but 0 asks for incomplete ones.
    num(":complete", f->Completion == 1 ? 1 : 0);
}

}  // namespace hist

namespace {

// The same filters as tests of one run, for the walk newest-first: the
// name lists are searched once; a run's channels are found through the
// serial number's index, or for a model through the model's index (a few
// models) or the channel's key (many: one look-up a model would cost more).
const Clause kRowTests[] = {
    {"EXISTS (SELECT 1 FROM channel c WHERE c.sn = :sn AND c.run_id = r.id)", kClauses[0].active},
    {"EXISTS (SELECT 1 FROM channel c WHERE c.run_id = r.id AND c.model IN (SELECT model FROM model_name WHERE instr(model, :model) > 0))",
     kClauses[1].active},
    {"r.owner IN (SELECT owner FROM owner_name WHERE instr(owner, :owner) > 0)", kClauses[2].active},
    {"r.started >= :from", kClauses[3].active},
    {"r.started < :to", kClauses[4].active},
    {"r.verdict = :verdict", kClauses[5].active},
    {"r.kind = :kind", kClauses[6].active},
    {"r.complete = :complete", kClauses[7].active},
};
// Catches a filter added to one table only. It compares the counts, not the order, which must be
// kept by hand.
static_assert(sizeof kRowTests / sizeof kRowTests[0] == sizeof kClauses / sizeof kClauses[0]);
// The unary + makes c.model an expression to SQLite, which then cannot use the model's index for
// it and goes by run_id. The result is the same as that of the plain test.
const char kManyModelsTest[] =
    "EXISTS (SELECT 1 FROM channel c WHERE c.run_id = r.id AND +c.model IN (SELECT model FROM model_name WHERE instr(model, :model) > 0))";
// Exceeded, not reached: 8 matching models still use the plain test, 9 switch to kManyModelsTest.
constexpr int64_t kManyModels = 8;

// Counts the distinct model names containing the text, only to choose between two tests that
// select the same runs. A failure may therefore count as 0: it affects speed, not the result.
int64_t models_matching(TvmHistory *h, const char *text) {
    hist::Stmt s(h, "SELECT count(*) FROM model_name WHERE instr(model, ?) > 0");
    if (!s) return 0;
    s.text(1, text);
    return s.step() == hist::STEP_ROW ? s.int64(0) : 0;
}

// Rows the walk may read per run wanted before the index plan takes over:
// a filter that matches one run in twenty or more fills its page within it.
constexpr int64_t kWalkPerRun = 20, kWalkMin = 1000;

// The page's ids by walking the runs newest-first and testing each, which
// stops as soon as the page is full: fast however many runs match.  False
// when the walk gave up (too few matches among the rows it may read).
bool page_by_walk(TvmHistory *h, const HistFilter *f, int32_t offset, int32_t limit, std::vector<int64_t> &ids,
                  int &rc) {
    std::string test;
    for (const Clause &c : kRowTests) {
        if (!f || !c.active(*f)) continue;
        // Recognises the model filter by its place in kRowTests, so that entry must stay second.
        // The counting query runs only when this filter is in use.
        const bool manyModels = &c == &kRowTests[1] && models_matching(h, f->Model) > kManyModels;
        test += std::string(test.empty() ? "" : " AND ") + (manyModels ? kManyModelsTest : c.sql);
    }
    // The tests are a result column rather than a WHERE clause, so that a step returns after each
    // run read, matching or not, and the budget below can count them. INDEXED BY is SQLite's own
    // syntax and makes the statement fail if that index cannot be used.
    const std::string sql = "SELECT r.id, " + (test.empty() ? std::string("1") : test) +
                            " FROM run r INDEXED BY run_started ORDER BY r.started DESC, r.id DESC";
    hist::Stmt s(h, sql.c_str());
    // True here means "settled", with the failure in rc: ListRuns then reports it instead of
    // trying the index plan.
    if (!s) return rc = hist::fail(h, "listing the runs"), true;
    hist::bind_filter(s, f);
    // Added in 64 bits, as two large int32 values could overflow. The skipped runs count as wanted
    // because the walk has to pass them too.
    const int64_t wanted = int64_t(offset) + limit;
    // For offset 100 and limit 50, wanted is 150 and 3000 rows may be read; for a first page of 20
    // the product is 400, and kWalkMin raises it to 1000.
    const int64_t budget = std::max(kWalkMin, wanted * kWalkPerRun);
    int64_t walked = 0, hits = 0;
    int step = hist::STEP_DONE;
    // The count is tested before the step, so nothing is read once the page is full, and a page of
    // no runs at offset 0 ends without a step.
    while (hits < wanted && (step = s.step()) == hist::STEP_ROW) {
        // Giving up can leave a partial page in ids; ListRuns clears it before the other plan
        // runs.
        if (++walked > budget) return false;
        // A test that comes out NULL reads as 0 and rejects the run, as a WHERE clause would.
        if (!s.int32(1)) continue;
        // Matches before the offset are counted but not kept: for offset 2 and limit 3, hits 0 and
        // 1 are passed over, 2 to 4 are kept, and the walk stops at 5.
        if (hits++ >= offset) ids.push_back(s.int64(0));
    }
    // A page left short is right when the runs simply ended (STEP_DONE). Anything else that
    // stopped the loop early is a failed step.
    if (hits < wanted && step != hist::STEP_DONE) rc = hist::fail(h, "listing the runs");
    return true;
}

// The page's ids from the runs the indexes find, sorted: fast when few match.
int page_by_index(TvmHistory *h, const HistFilter *f, int32_t offset, int32_t limit, std::vector<int64_t> &ids) {
    // The sort must be the same as in page_by_walk, or pages of one list could come from two
    // different orders. The id settles runs that started in the same second.
    const std::string sql = "SELECT r.id FROM run r" + hist::filter_sql(f) +
                            " ORDER BY r.started DESC, r.id DESC LIMIT :limit OFFSET :offset";
    hist::Stmt s(h, sql.c_str());
    if (!s) return hist::fail(h, "listing the runs");
    hist::bind_filter(s, f);
    s.integer(s.index(":limit"), limit < 0 ? INT64_MAX : limit);  // both stores take this for no limit
    s.integer(s.index(":offset"), offset);
    int step;
    while ((step = s.step()) == hist::STEP_ROW) ids.push_back(s.int64(0));
    return step == hist::STEP_DONE ? HIST_OK : hist::fail(h, "listing the runs");
}

}  // namespace

// The page's ids are found first (by the cheaper of two plans, same
// result), then its runs are read by id: a stored run never changes.
int hist::ListRuns(TvmHistory *h, const HistFilter *f, int32_t offset, int32_t limit, HistRunFn fn, void *ctx) {
    if (!h || !fn || offset < 0) return HIST_E_ARG;
    int result = HIST_OK;
    std::vector<int64_t> ids;
    // A server plans the sorted page itself; the walk is for the file.
    if (limit < 0 || h->db->is_server() || !page_by_walk(h, f, offset, limit, ids, result)) {
        // Removes what an abandoned walk had gathered, which would otherwise stand in the page
        // twice.
        ids.clear();
        result = page_by_index(h, f, offset, limit, ids);
    }
    {
        std::string sql = std::string("SELECT ") + kRunColumns + " FROM run r WHERE r.id = ?";
        hist::Stmt s(h, sql.c_str());
        hist::Stmt chans(h, kChannelSql);
        if (result == HIST_OK && (!s || !chans)) result = hist::fail(h, "listing the runs");
        // One record on the heap serves the whole page and is overwritten for the next run, so fn
        // must copy whatever it wants to keep after it returns.
        auto owned = std::make_unique<HistRun>();
        HistRun *run = owned.get();
        for (size_t k = 0; result == HIST_OK && k < ids.size(); ++k) {
            s.reset();
            s.integer(1, ids[k]);
            // The id was found just before, so a missing row is treated as a failure and not as an
            // empty result.
            if (s.step() != hist::STEP_ROW) {
                result = hist::fail(h, "listing the runs");
                break;
            }
            read_run(s, run);
            // Only the run and its channels are read for a list: no measured rows, no fund data,
            // and no check_run. Code that indexes by a channel number from here has to check it.
            if ((result = read_channels(h, chans, run)) != HIST_OK) break;
            // A nonzero answer from fn ends the listing early, and the call still returns HIST_OK.
            if (fn(run, ctx)) break;
        }
    }
    return result;
}

// Reads one run whole and checks it. The record is filled before the check, so after HIST_E_BADRUN
// it holds the damaged values: callers must go by the returned code.
int hist::LoadRun(TvmHistory *h, int64_t id, HistRun *run) {
    if (!h || !run) return HIST_E_ARG;
    // one read transaction: the run and its rows as of one moment
    if (int rc = hist::begin(h, false); rc != HIST_OK) return rc;
    std::string sql = std::string("SELECT ") + kRunColumns + " FROM run r WHERE r.id = ?";
    int result = HIST_OK;
    {
        // The statements live in this inner block so that they are finished before the commit; one
        // still open would hold the read on the file.
        hist::Stmt s(h, sql.c_str());
        hist::Stmt chans(h, kChannelSql);
        if (!s || !chans) result = hist::fail(h, "reading the run");
        if (result == HIST_OK) {
            s.integer(1, id);
            int rc = s.step();
            if (rc == hist::STEP_ROW) read_run(s, run);
            else if (rc == hist::STEP_DONE)
                result = hist::fail_code(h, HIST_E_NOTFOUND, "no run " + std::to_string(id));
            else result = hist::fail(h, "reading the run");
        }
        // The order is needed: the rows and fund data are looked up by the channels read here, and
        // check_run goes over all of it last.
        if (result == HIST_OK) result = read_channels(h, chans, run);
        if (result == HIST_OK) result = read_points(h, run);
        if (result == HIST_OK) result = read_fund(h, run);
        if (result == HIST_OK) result = check_run(h, *run);
    }
    // Ends the transaction whether the reads succeeded or not. Nothing was written, so result
    // alone tells the outcome.
    h->db->commit();
    return result;
}

int hist::JobPartner(TvmHistory *h, int64_t id, int64_t *other) {
    if (!h || !other) return HIST_E_ARG;
    *other = 0;
    // The outer SELECT gives no row only when the run itself is missing, which sets
    // HIST_E_NOTFOUND apart from a run without a partner, answered with 0. A NULL job_id equals
    // nothing, so single runs find none; among several partners the lowest id is taken.
    hist::Stmt s(h,
                 "SELECT coalesce((SELECT p.id FROM run p WHERE p.job_id = r.job_id AND p.id <> r.id"
                 " ORDER BY p.id LIMIT 1), 0) FROM run r WHERE r.id = ?");
    if (!s) return hist::fail(h, "finding the job's other run");
    s.integer(1, id);
    const int rc = s.step();
    if (rc == hist::STEP_DONE) return hist::fail_code(h, HIST_E_NOTFOUND, "no run " + std::to_string(id));
    if (rc != hist::STEP_ROW) return hist::fail(h, "finding the job's other run");
    *other = s.int64(0);
    return HIST_OK;
}

int hist::FindRun(TvmHistory *h, const char *uuid, int64_t *id) {
    if (!h || !uuid || !id) return HIST_E_ARG;
    *id = 0;
    hist::Stmt s(h, "SELECT id FROM run WHERE uuid = ?");
    if (!s) return hist::fail(h, "finding a run by its identity");
    s.text(1, uuid);
    const int rc = s.step();
    // An unknown UUID is not an error: the call returns HIST_OK with *id at 0, and callers must
    // test that.
    if (rc == hist::STEP_ROW) *id = s.int64(0);
    else if (rc != hist::STEP_DONE) return hist::fail(h, "finding a run by its identity");
    return HIST_OK;
}

int hist::Drift(TvmHistory *h, const char *serial_no, const char *model, HistDriftFn fn, void *ctx) {
    if (!h || !serial_no || !fn) return HIST_E_ARG;
    // The CAST gives the second parameter a type, which PostgreSQL cannot tell from IS NULL alone.
    // Points come oldest first, and a run with several channels of that serial number gives one
    // for each.
    hist::Stmt s(h,
                 "SELECT r.id, r.started, c.ch, c.verdict, r.complete, c.max_err, c.err_ok"
                 " FROM channel c JOIN run r ON r.id = c.run_id"
                 " WHERE c.sn = ?1 AND (CAST(?2 AS TEXT) IS NULL OR c.model = ?2) AND r.kind <> 10"
                 " ORDER BY r.started, r.id");
    if (!s) return hist::fail(h, "reading the drift");
    s.text(1, serial_no);
    // A null model is bound as NULL, which makes the model test true for all channels of the
    // serial number.
    s.text_or_null(2, model);
    int rc;
    while ((rc = s.step()) == hist::STEP_ROW) {
        // Filled by position from the SELECT list. It lives only for this turn of the loop, so fn
        // may not keep the pointer.
        HistDriftPoint p{s.int64(0), s.int64(1), s.int32(2), s.int32(3), s.int32(4), s.real_at(5), s.real_at(6)};
        if (fn(&p, ctx)) return HIST_OK;
    }
    if (rc != hist::STEP_DONE) return hist::fail(h, "reading the drift");
    return HIST_OK;
}

namespace {

void sensor_from(const HistChannel &c, TSensor &s) {
    s.IsOn = s.IsUsed = 1;
    // Name holds two texts of 40 bytes: the channel's name in the first half, the model from byte
    // 40. Each is cut to 39 characters and a zero, so a long name cannot run into the model.
    hist::cp1251_into(c.Name, s.Name, 40);
    hist::cp1251_into(c.Model, s.Name + 40, 40);
    hist::cp1251_into(c.SN, s.SN, sizeof s.SN);
    hist::cp1251_into(c.UnitText, s.UnitText, sizeof s.UnitText);
    hist::cp1251_into(c.I_UnitText, s.I_UnitText, sizeof s.I_UnitText);
    s.P_lo = c.P_lo;
    s.P_hi = c.P_hi;
    s.P_lo_kPa = c.P_lo_kPa;
    s.P_hi_kPa = c.P_hi_kPa;
    s.Factor = c.Factor;
    s.ErrOk = c.ErrOk;
    s.Damping = c.Damping;
    s.I_lo = c.I_lo;
    s.I_hi = c.I_hi;
    s.TransferFn = c.TransferFn;
}

// Turns the stored UTF-8 texts back into the record's Windows-1251 fields, cut to their size.
// LoadDev clears the target first.
void cond_from(const HistRun &r, TCond &c) {
    hist::cp1251_into(r.Temp, c.Temp, sizeof c.Temp);
    hist::cp1251_into(r.Higr, c.Higr, sizeof c.Higr);
    hist::cp1251_into(r.Patm, c.Patm, sizeof c.Patm);
    hist::cp1251_into(r.CondDate, c.Date, sizeof c.Date);
    hist::cp1251_into(r.Operator, c.FIO, sizeof c.FIO);
    hist::cp1251_into(r.Owner, c.OwnerName, sizeof c.OwnerName);
    hist::cp1251_into(r.Class, c.Class, sizeof c.Class);
    c.IsPeriodic = r.IsPeriodic;
    c.tRdy = r.tRdy;
    c.Corridor = r.Corridor;
    c.k_Korr = r.k_Korr;
}

// Result rows go back to their own indexes; channels without a row there
// hold no value, as the record holds for a channel that is off.  The point
// list comes back as far as its set pressures were kept (none before v7).
void results_from(const HistRun &r, TDev *dev) {
    dev->nPoints = 0;
    for (TResult &res : dev->Result) {
        res = TResult{};
        // Set for all channels of all rows before any result goes in, so nothing of an earlier run
        // in dev remains.
        for (TResultCh &c : res.Ch) c = TResultCh{TVM_NOVALUE, TVM_NOVALUE, TVM_NOVALUE, TVM_NOVALUE, TVM_NOVALUE};
    }
    for (int k = 0; k < r.nChannels; ++k) {
        const HistChannel &c = r.Ch[k];
        for (int i = 0; i < c.nPoints; ++i) {
            const HistPoint &p = c.Points[i];
            // check_run has already refused such values on the way through LoadRun; the test keeps
            // the indexing below within bounds without depending on that.
            if (p.Index < 0 || p.Index >= TDEV_POINTS || c.Channel < 0 || c.Channel > 3) continue;
            // Channels measured at the same Index share this row: each fills its own place in Ch,
            // while P_etl is left as the last of them stored it.
            TResult &res = dev->Result[p.Index];
            res.IsValid = 1;
            res.P_etl = p.P_etl;
            res.Ch[c.Channel] = TResultCh{p.I, p.P_I, p.P_I_kPa, p.Err_pct, p.U};
            // NaN is a set pressure that was not stored. The result is kept, but the row adds
            // nothing to the point list.
            if (std::isnan(p.SetPct)) continue;
            dev->Points[p.Index] = TPoint{p.SetPct, 0};
            // One past the highest index seen, not a count: set pressures at rows 0, 1 and 4 give
            // 5.
            dev->nPoints = std::max(dev->nPoints, p.Index + 1);
        }
    }
}

}  // namespace

// Puts a stored run back into dev. Fields it does not set, such as Hart, ErrorCode and ModelName,
// keep the caller's values, which is why copy_run zeroes dev first and fills those three itself.
// If the run cannot be loaded, dev is left as it was.
int hist::LoadDev(TvmHistory *h, int64_t id, TDev *dev) {
    if (!h || !dev) return HIST_E_ARG;
    auto owned = std::make_unique<HistRun>();
    HistRun *run = owned.get();
    int rc = hist_LoadRun(h, id, run);
    if (rc == HIST_OK) {
        const HistRun &r = *run;
        dev->PovMode = r.Kind == HIST_KIND_RELAY ? 1 : 0;
        dev->Cond = TCond{};
        cond_from(r, dev->Cond);
        // Channels the run does not have stay cleared, with IsOn at 0; sensor_from switches on
        // only those that were stored.
        for (TSensor &s : dev->Sens) s = TSensor{};
        for (TRelay &l : dev->Relay) l = TRelay{0, {}, TVM_NOVALUE, TVM_NOVALUE, 0, {}, TVM_NOVALUE, TVM_NOVALUE};
        for (int k = 0; k < r.nChannels; ++k) {
            int c = r.Ch[k].Channel;
            if (c < 0 || c > 3) continue;
            sensor_from(r.Ch[k], dev->Sens[c]);
            dev->Relay[c] = r.Ch[k].Relay;
        }
        results_from(r, dev);
        dev->Pov_Pmin = r.Pov_Pmin;
        dev->Pov_Span = r.Pov_Span;
        // P_Scan has no column in kRunColumns, so it is 0 in the loaded run. The caller's value is
        // saved across the assignment of the whole struct.
        float scan = dev->RelayPar.P_Scan;
        dev->RelayPar = r.RelayPar;
        dev->RelayPar.P_Scan = scan;
        hist::cp1251_into(r.CalibSN, dev->I_sn, sizeof dev->I_sn);
        hist::cp1251_into(r.CalibDate, dev->I_date, sizeof dev->I_date);
        dev->I_version = r.CalibVersion;
        dev->P_min = r.P_min;
        dev->P_max = r.P_max;
    }
    return rc;
}
