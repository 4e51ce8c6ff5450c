// SPDX-License-Identifier: GPL-3.0-or-later
// Storing one finished (or abandoned) run from the shared record, in one
// transaction: the run, its channels, their point rows or relay records.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include <metrology/contact.h>
#include <metrology/decision.h>
#include <metrology/hysteresis.h>
#include <tvm/tvm_const.h>

#include "internal.h"

namespace {

using hist::utf8_of;

// The width comes from sizeof, so the argument must be a char array inside the record. For a
// pointer it would be the pointer's own size, which is why pointer texts below pass a width by
// hand.
#define FIELD(f) utf8_of((f), sizeof(f))

// A reading below TVM_NOVALUE_LIMIT counts as missing, the same as NaN.
bool is_value(float v) { return !std::isnan(v) && v >= TVM_NOVALUE_LIMIT; }

// The rule's parameters of the record: the guarded_korr rule's k is the
// run's analysis coefficient.
metrology::RuleParams params_of(const TDev *dev, int32_t rule) {
    // The rule is cast without a check, so callers test it with known_rule first. Parameters not
    // set here keep the defaults of RuleParams.
    metrology::RuleParams p;
    p.rule = metrology::Rule(rule);
    p.k_korr = dev->Cond.k_Korr;
    return p;
}

// The row error of largest magnitude, NaN when no row has a value.
float max_error(const TDev *dev, int ch) {
    float worst = NAN;
    for (const TResult &r : dev->Result) {
        float e = r.Ch[ch].Err_pct;
        if (!r.IsValid || !is_value(e)) continue;
        // A comparison with NaN is false, so without the isnan test the first error would never be
        // taken. The sign is kept: errors of 0.2 and -0.3 give -0.3.
        if (std::isnan(worst) || std::fabs(e) > std::fabs(worst)) worst = e;
    }
    return worst;
}

// HART texts come padded with blanks.
std::string hart_text(const char *field, size_t width) {
    std::string t = utf8_of(field, width);
    // For a field of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
    // whole text is erased.
    t.erase(t.find_last_not_of(' ') + 1);
    return t;
}

// The work of storing one run, made for a single call of run(). It borrows h, dev and info, which
// must outlive it. insert_run sets run_id, which the rows written after it refer to. Verdicts come
// from info->Judged when the run brought its own, and are otherwise worked out here from the
// record. StoreRunOrFind fills the first four fields by position, so their order matters.
struct Store {
    TvmHistory *h;
    const TDev *dev;
    const HistRunInfo *info;
    std::string uuid;
    int64_t run_id = 0;
    int32_t rows = 0;
    bool fresh = false;  // stored now (not found stored under its UUID)

    // A nonzero Channels mask overrides the sensors' own flags: 5 (binary 101) takes channels 0
    // and 2. Zero means that no mask was given.
    bool takes_part(int c) const {
        if (info->Channels) return (info->Channels >> c) & 1u;
        return dev->Sens[c].IsOn && dev->Sens[c].IsUsed;
    }

    // Counts a stored row for the hook.
    void stored_row() {
        // The hook runs inside the open transaction, so a row it has been told of can still be
        // rolled back.
        ++rows;
        if (h->hook) h->hook(rows, h->hook_ctx);
    }

    // Steps a bound statement to its end.
    int step(hist::Stmt &s, const char *what) {
        // The reset lets the same statement serve the next channel or row. SQLite keeps bound
        // values across a reset, so callers must bind every parameter again, the nulls included.
        if (s.step() != hist::STEP_DONE) return hist::fail(h, std::string("storing the run (") + what + ")");
        s.reset();
        stored_row();
        return HIST_OK;
    }

    // Contact k (0, 1) of a relay check by the rule; none without a tolerance.
    int32_t contact_verdict(int ch, int k) const {
        if (info->Judged) return info->Judged->RelayVerdict[ch][k];
        const TRelayPar &p = dev->RelayPar;
        // A contact switched off in the relay settings is not judged, whatever readings the record
        // holds for it.
        if (!(k == 0 ? p.On1 : p.On2)) return HIST_VERDICT_NONE;
        const TRelay &r = dev->Relay[ch];
        metrology::ContactLimits limits;
        limits.set_kPa = k == 0 ? p.P1 : p.P2;
        limits.reset_kPa = k == 0 ? p.Hyst1 : p.Hyst2;
        limits.tol_kPa = info->RelayTol[k];
        limits.reset_tol_kPa = info->RelayResetTol[k];
        const double on = k == 0 ? r.P1_on : r.P2_on, off = k == 0 ? r.P1_off : r.P2_off;
        return int32_t(metrology::JudgeContact(params_of(dev, info->DecisionRule), limits, on, off,
                                               metrology::ContactUncertainty(dev->P_max))
                           .verdict);
    }

    int32_t channel_verdict(int ch) const {
        // Outside relay checks the verdict covers both the rows and the hysteresis pairs; for a
        // relay check it is the worse of the two contacts.
        if (info->Judged) return info->Judged->ChannelVerdict[ch];
        if (info->Kind != HIST_KIND_RELAY)
            return hist::JudgeChannelHyst(dev, ch, info->DecisionRule, info->HystLimit[ch]);
        return int32_t(
            metrology::Worse(metrology::Verdict(contact_verdict(ch, 0)), metrology::Verdict(contact_verdict(ch, 1))));
    }

    // The worst channel; a run not complete proves no conformity, only
    // its failures stand.
    int32_t run_verdict() const {
        // A verdict brought by the run is returned as it stands; the rule for incomplete runs
        // below applies only to one worked out here.
        if (info->Judged) return info->Judged->Verdict;
        metrology::Verdict v = metrology::Verdict::None;
        for (int c = 0; c < 4; ++c)
            if (takes_part(c)) v = metrology::Worse(v, metrology::VerdictFromCode(channel_verdict(c)));
        if (!info->Complete && metrology::Conforms(v)) v = metrology::Verdict::None;
        return int32_t(v);
    }

    // The list of distinct names the text filters search.
    int insert_name(const char *sql, const std::string &name) {
        // The SQL must take one parameter and ignore a name already listed, so that a repeat ends
        // in STEP_DONE like a new name. These rows are not counted for the hook.
        hist::Stmt s(h, sql);
        if (!s) return hist::fail(h, "storing the run (names)");
        s.text(1, name);
        if (s.step() != hist::STEP_DONE) return hist::fail(h, "storing the run (names)");
        return HIST_OK;
    }

    // The run's row; false in *fresh when its UUID was stored before.
    int insert_run(bool *fresh) {
        // RETURNING tells the two outcomes apart: a new run yields a row with its id, a UUID
        // already stored yields none. The values are bound by a running index, so a new column
        // needs its name, its question mark and its bind call at the same position.
        hist::Stmt s(
            h,
            "INSERT INTO run (uuid, station, kind, complete, started, ended, operator, owner, temp, humidity, patm, class,"
            " cond_date, periodic, t_rdy, corridor, k_korr, calib_model, calib_sn, calib_date, calib_version,"
            " p_min, p_max, pov_pmin, pov_span, relay_on1, relay_on2, relay_p1, relay_p2, relay_hyst1,"
            " relay_hyst2, relay_speed, verdict, error_code, decision_rule, tur_limit, protocol_no,"
            " ref_cert_no, ref_cert_due, ref_cert_overdue, relay_tol1, relay_tol2, relay_reset_tol1,"
            " relay_reset_tol2, job_stage, reference)"
            " VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"
            " ON CONFLICT (uuid) DO NOTHING RETURNING id");
        if (!s) return hist::fail(h, "storing the run");
        const TCond &c = dev->Cond;
        // An end not given becomes the present time, and a start not given becomes the end, so
        // such a run has no length rather than a start at time zero.
        int64_t ended = info->Ended ? info->Ended : int64_t(time(nullptr));
        int64_t started = info->Started ? info->Started : ended;
        int i = 1;
        s.text(i++, uuid);
        s.text(i++, h->station);
        s.integer(i++, info->Kind);
        s.integer(i++, info->Complete ? 1 : 0);
        s.integer(i++, started);
        s.integer(i++, ended);
        s.text(i++, operator_name());
        // An Owner that is given wins over the record even when empty; only a null pointer falls
        // back to OwnerName. The text is kept because the list of owner names takes the same one
        // further down.
        std::string owner = info->Owner ? utf8_of(info->Owner, 256) : FIELD(c.OwnerName);
        s.text(i++, owner);
        s.text(i++, FIELD(c.Temp));
        s.text(i++, FIELD(c.Higr));
        s.text(i++, FIELD(c.Patm));
        s.text(i++, FIELD(c.Class));
        s.text(i++, FIELD(c.Date));
        s.integer(i++, c.IsPeriodic);
        s.integer(i++, c.tRdy);
        s.real(i++, c.Corridor);
        s.real(i++, c.k_Korr);
        s.text(i++, dev->ModelName ? utf8_of(dev->ModelName, 64) : std::string());
        s.text(i++, FIELD(dev->I_sn));
        s.text(i++, FIELD(dev->I_date));
        s.integer(i++, dev->I_version);
        s.real(i++, dev->P_min);
        s.real(i++, dev->P_max);
        s.real(i++, dev->Pov_Pmin);
        s.real(i++, dev->Pov_Span);
        const TRelayPar &r = dev->RelayPar;
        s.integer(i++, r.On1);
        s.integer(i++, r.On2);
        for (float v : {r.P1, r.P2, r.Hyst1, r.Hyst2, r.Speed}) s.real(i++, v);
        s.integer(i++, run_verdict());
        s.integer(i++, dev->ErrorCode);
        s.integer(i++, info->DecisionRule);
        // A limit that is not positive is stored as the default, so the row still states a usable
        // number.
        s.real(i++, info->TurLimit > 0 ? info->TurLimit : float(metrology::kDefaultTurLimit));
        for (const char *t : {info->ProtocolNo, info->RefCertNo, info->RefCertDue})
            s.text(i++, t ? utf8_of(t, 256) : std::string());
        s.integer(i++, info->RefCertOverdue ? 1 : 0);
        // A tolerance that is negative, infinite or NaN is stored as 0, the value for none.
        for (float v : {info->RelayTol[0], info->RelayTol[1], info->RelayResetTol[0], info->RelayResetTol[1]})
            s.real(i++, std::isfinite(v) && v > 0 ? double(v) : 0.0);
        s.integer(i++, info->JobStage);
        s.text(i++, info->Reference ? utf8_of(info->Reference, 2400) : std::string());
        // Stepped directly and not through step(), which would take the returned row for a
        // failure.
        const int got = s.step();
        if (got == hist::STEP_ERROR) return hist::fail(h, "storing the run (run)");
        *fresh = got == hist::STEP_ROW;
        // For a run stored before, only its id is looked up. Its job, names and channels stay as
        // they were, whatever this record says.
        if (!*fresh) return stored_id();
        run_id = s.int64(0);
        stored_row();
        // The job can be linked only now, since an as-found run uses its own new id for it.
        int rc = link_job();
        if (rc == HIST_OK) rc = insert_name("INSERT INTO owner_name VALUES (?) ON CONFLICT DO NOTHING", owner);
        return rc;
    }

    // The id of the run stored before under this UUID.
    int stored_id() {
        hist::Stmt s(h, "SELECT id FROM run WHERE uuid = ?");
        if (!s) return hist::fail(h, "storing the run");
        s.text(1, uuid);
        const int got = s.step();
        if (got == hist::STEP_ERROR) return hist::fail(h, "storing the run");
        // The insert met a conflict, yet no run has this UUID. Going on would hand the caller an
        // id of 0 as a success, so it is made an error with its own code.
        if (got != hist::STEP_ROW)
            return hist::fail_code(h, HIST_E_SQL, "storing the run: its UUID is taken and not found");
        run_id = s.int64(0);
        return HIST_OK;
    }

    // An as-found run starts its job (the job's id is its own); an as-left
    // run joins the as-found run it names, which must be one.
    int link_job() {
        // A single run has no job, and an as-left run with JobId 0 names none; both keep job_id as
        // the insert left it.
        if (info->JobStage == HIST_STAGE_SINGLE || (info->JobStage == HIST_STAGE_AS_LEFT && info->JobId == 0))
            return HIST_OK;
        // If an as-found run gets id 12, its job_id becomes 12, and an as-left run that names job
        // 12 gets 12 too.
        const int64_t job = info->JobStage == HIST_STAGE_AS_FOUND ? run_id : info->JobId;
        if (info->JobStage == HIST_STAGE_AS_LEFT) {
            // The condition job_id = id accepts only a run that heads its own job. When none is
            // found the error makes run() roll back, so the new as-left run is not kept either.
            hist::Stmt q(h, "SELECT 1 FROM run WHERE id = ? AND job_stage = 1 AND job_id = id");
            if (!q) return hist::fail(h, "storing the run (job)");
            q.integer(1, job);
            const int rc = q.step();
            if (rc == hist::STEP_DONE)
                return hist::fail_code(h, HIST_E_NOTFOUND,
                                       "storing the run: no as-found run " + std::to_string(job) + " to join");
            if (rc != hist::STEP_ROW) return hist::fail(h, "storing the run (job)");
        }
        hist::Stmt s(h, "UPDATE run SET job_id = ? WHERE id = ?");
        if (!s) return hist::fail(h, "storing the run (job)");
        s.integer(1, job);
        s.integer(2, run_id);
        return s.step() == hist::STEP_DONE ? HIST_OK : hist::fail(h, "storing the run (job)");
    }

    // The values follow the column list of the channel statement in insert_channels; the running
    // index must stay in step with it.
    int insert_channel(hist::Stmt &s, int ch) {
        const TSensor &sn = dev->Sens[ch];
        const DeviceInfo &hart = dev->Hart[ch];
        int i = 1;
        s.integer(i++, run_id);
        s.integer(i++, ch);
        s.text(i++, utf8_of(sn.Name, 40));
        // The Name field holds two texts of 40 bytes each: the name first, then the model.
        std::string model = utf8_of(sn.Name + 40, 40);
        s.text(i++, model);
        s.text(i++, FIELD(sn.SN));
        s.text(i++, FIELD(sn.UnitText));
        s.text(i++, FIELD(sn.I_UnitText));
        const char *doc = info->MethodDoc[ch];
        s.text(i++, doc ? utf8_of(doc, 80) : std::string());
        for (float v : {sn.P_lo, sn.P_hi, sn.P_lo_kPa, sn.P_hi_kPa, sn.Factor, sn.ErrOk, sn.Damping, sn.I_lo, sn.I_hi})
            s.real(i++, v);
        s.integer(i++, sn.TransferFn);
        s.integer(i++, channel_verdict(ch));
        // A relay check has no row errors to choose from, so its largest error is NaN, which
        // SQLite stores as NULL.
        s.real(i++, info->Judged ? info->Judged->MaxErr[ch] : info->Kind == HIST_KIND_RELAY ? NAN : max_error(dev, ch));
        bool on = hart.IsOn != 0;
        s.integer(i++, on);
        if (on) {
            s.integer(i++, hart.DeviceId);
            for (int v : {int(hart.ManufacturerId), int(hart.ExpDevType), int(hart.HartRev), int(hart.DevRev),
                          int(hart.PollAdr)})
                s.integer(i++, v);
            s.blob(i++, hart.LongAdr, sizeof hart.LongAdr);
        } else {
            // Seven nulls stand for the device id, the five small numbers and the long address.
            // With another count, the tag and all that follows would land in the wrong columns.
            for (int k = 0; k < 7; ++k) s.null(i++);
        }
        s.text(i++, on ? hart_text(hart.Tag, sizeof hart.Tag) : std::string());
        s.text(i++, on ? hart_text(hart.Descriptor, sizeof hart.Descriptor) : std::string());
        s.text(i++, on ? hart_text(hart.Message, sizeof hart.Message) : std::string());
        // The limit is stored as applied, with the fallback to the channel's permitted error
        // already resolved.
        s.real(i++, info->Kind == HIST_KIND_RELAY ? NAN : hist::HysteresisLimit(dev, ch, info->HystLimit[ch]));
        int rc = step(s, "channel");
        return rc == HIST_OK ? insert_name("INSERT INTO model_name VALUES (?) ON CONFLICT DO NOTHING", model) : rc;
    }

    struct PointVerdict {
        int32_t verdict;
        float tur;
    };
    // A row's verdict and TUR: as judged at the run, else by the rule here.
    PointVerdict point_verdict(int ch, int idx) const {
        // The run's own judgement is indexed by channel and then row, the record's results by row
        // and then channel.
        if (info->Judged) return {info->Judged->PointVerdict[ch][idx], info->Judged->PointTur[ch][idx]};
        const TResultCh &m = dev->Result[idx].Ch[ch];
        metrology::RuleParams p = params_of(dev, info->DecisionRule);
        // This must come before JudgePoint; a limit that is not positive leaves the default in
        // place.
        if (info->TurLimit > 0) p.tur_limit = info->TurLimit;
        const metrology::PointJudgement j = metrology::JudgePoint(p, m.Err_pct, m.U, dev->Pov_Span,
                                                                  dev->Sens[ch].ErrOk);
        return {int32_t(j.verdict), std::isfinite(j.tur) ? float(j.tur) : NAN};
    }

    // Each valid row with its set pressure; a row that closes a hysteresis
    // pair names the row it pairs with.
    int insert_points(hist::Stmt &s, int ch) {
        HistHysteresis pairs[TDEV_POINTS];
        // Worked out once for the channel. Up and Down in the pairs are indexes into dev->Result,
        // so they can be compared with idx below.
        const int32_t n = hist::ChannelHysteresis(dev, ch, info->DecisionRule, info->HystLimit[ch], pairs, TDEV_POINTS);
        // The count is clamped because it decides which entries of Points are read.
        const int listed = std::clamp<int32_t>(dev->nPoints, 0, TDEV_POINTS);
        // The whole table is walked, not only the listed points: a valid row beyond nPoints is
        // stored too, with NaN as its set pressure. Skipped rows leave gaps in idx, so valid rows
        // 0 and 2 are stored as 0 and 2.
        for (int idx = 0; idx < TDEV_POINTS; ++idx) {
            const TResult &r = dev->Result[idx];
            if (!r.IsValid) continue;
            const TResultCh &v = r.Ch[ch];
            s.integer(1, run_id);
            s.integer(2, ch);
            s.integer(3, idx);
            int i = 4;
            for (float x : {r.P_etl, v.I, v.P_I, v.P_I_kPa, v.Err_pct, v.U}) s.real(i++, x);
            s.real(i++, idx < listed ? dev->Points[idx].Prc : NAN);
            // Only the row that closes a pair carries it. The row it points to through Up gets
            // nulls, unless it closes a pair itself.
            const HistHysteresis *pair = std::find_if(pairs, pairs + n,
                                                      [idx](const HistHysteresis &p) { return p.Down == idx; });
            if (pair != pairs + n) {
                s.integer(i++, pair->Up);
                s.real(i++, pair->Hyst_pct);
                s.integer(i++, info->Judged ? info->Judged->HystVerdict[ch][idx] : pair->Verdict);
            } else {
                // The statement is reused, so without these nulls the row would keep the pair of
                // an earlier one.
                for (int k = 0; k < 3; ++k) s.null(i++);
            }
            const PointVerdict pv = point_verdict(ch, idx);
            s.integer(i++, pv.verdict);
            s.real(i++, pv.tur);
            // The budget's U only as the run stated it: nothing here can make one.
            const HistJudged *j = info->Judged;
            for (float x :
                 {j ? j->PointU_kPa[ch][idx] : NAN, j ? j->PointU_pct[ch][idx] : NAN, j ? j->PointK[ch][idx] : NAN})
                s.real(i++, x);
            if (int rc = step(s, "point row"); rc != HIST_OK) return rc;
        }
        return HIST_OK;
    }

    // Readings are stored for both contacts, even one switched off; its verdict tells the
    // difference when it is worked out here.
    int insert_relay(hist::Stmt &s, int ch) {
        const TRelay &r = dev->Relay[ch];
        s.integer(1, run_id);
        s.integer(2, ch);
        s.integer(3, r.St1);
        s.real(4, r.P1_on);
        s.real(5, r.P1_off);
        s.integer(6, r.St2);
        s.real(7, r.P2_on);
        s.real(8, r.P2_off);
        s.integer(9, contact_verdict(ch, 0));
        s.integer(10, contact_verdict(ch, 1));
        int i = 11;
        // The uncertainties go in by contact, switching before reset: parameters 11 and 12 for the
        // first contact, 13 and 14 for the second.
        for (int k = 0; k < 2; ++k) {
            s.real(i++, info->Judged ? info->Judged->RelayU[ch][k] : NAN);
            s.real(i++, info->Judged ? info->Judged->RelayResetU[ch][k] : NAN);
        }
        return step(s, "relay record");
    }

    // A null text is stored as empty, with two exceptions: a null Metrologist becomes the run's
    // operator, and a null RefSerial the serial number I_sn from the record. An empty string given
    // for either is kept.
    int insert_fund(hist::Stmt &s, int ch, const HistFundInfo &f) {
        auto text = [](const char *t) { return std::string(t ? t : ""); };
        int i = 1;
        s.integer(i++, run_id);
        s.integer(i++, ch);
        s.text(i++, text(f.MitypeNumber));
        s.text(i++, text(f.Modification));
        s.integer(i++, f.ManufactureYear);
        s.text(i++, text(f.InventoryNo));
        s.integer(i++, f.IntervalMonths);
        s.text(i++, text(f.SignCipher));
        s.text(i++, f.Metrologist ? std::string(f.Metrologist) : operator_name());
        s.integer(i++, f.Calibration ? 1 : 0);
        s.text(i++, text(f.StickerNum));
        s.integer(i++, f.SignPass ? 1 : 0);
        s.integer(i++, f.SignMi ? 1 : 0);
        s.text(i++, text(f.RefTypeNumber));
        s.text(i++, f.RefSerial ? std::string(f.RefSerial) : FIELD(dev->I_sn));
        return step(s, "fund data");
    }

    int insert_channels() {
        // The four statements are prepared once and shared by the channels. All must succeed
        // before the first channel is written, even those this kind of run does not use.
        hist::Stmt chan(h,
                        "INSERT INTO channel (run_id, ch, name, model, sn, unit, i_unit, method_doc, p_lo, p_hi,"
                        " p_lo_kpa, p_hi_kpa, factor, err_ok, damping, i_lo, i_hi, transfer_fn, verdict, max_err,"
                        " hart_on, hart_device_id, hart_manufacturer, hart_dev_type, hart_rev, hart_dev_rev,"
                        " hart_poll_adr, hart_long_adr, hart_tag, hart_descriptor, hart_message, hyst_limit)"
                        " VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        hist::Stmt point(h,
                         "INSERT INTO point (run_id, ch, idx, p_etl, i, p_i, p_i_kpa, err_pct, u, set_pct, hyst_up,"
                         " hyst_pct, hyst_verdict, verdict, tur, expanded_u, expanded_u_pct, coverage_k)"
                         " VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        hist::Stmt relay(h,
                         "INSERT INTO relay (run_id, ch, st1, p1_on, p1_off, st2, p2_on, p2_off, verdict1, verdict2,"
                         " u_switch1, u_reset1, u_switch2, u_reset2) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        hist::Stmt fund(h,
                        "INSERT INTO fund (run_id, ch, mitype_number, modification, manufacture_year, inventory_no,"
                        " interval_months, sign_cipher, metrologist, calibration, sticker_num,"
                        " sign_pass, sign_mi, ref_type_number, ref_serial) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        if (!chan || !point || !relay || !fund) return hist::fail(h, "storing the run");
        for (int c = 0; c < 4; ++c) {
            if (!takes_part(c)) continue;
            int rc = insert_channel(chan, c);
            if (rc == HIST_OK && info->Fund[c]) rc = insert_fund(fund, c, *info->Fund[c]);
            // A channel gets either a relay record or point rows, never both; every kind but the
            // relay check stores points.
            if (rc == HIST_OK) rc = info->Kind == HIST_KIND_RELAY ? insert_relay(relay, c) : insert_points(point, c);
            if (rc != HIST_OK) return rc;
        }
        return HIST_OK;
    }

    // The run's row, the fund data without a metrologist and the audit entry all take the name
    // from here, so they agree. A null Operator falls back to FIO of the record.
    std::string operator_name() const { return info->Operator ? utf8_of(info->Operator, 256) : FIELD(dev->Cond.FIO); }

    // The run waits in the outbox until the lab's server holds it.
    int mark_to_send() {
        // Written in the run's own transaction, so a run is never kept without its place in the
        // queue, nor queued without being kept.
        hist::Stmt s(h, "INSERT INTO outbox (run_id) VALUES (?)");
        if (!s) return hist::fail(h, "storing the run (outbox)");
        s.integer(1, run_id);
        return step(s, "outbox");
    }

    int run() {
        // A write transaction from the start: on SQLite this is BEGIN IMMEDIATE, which takes the
        // write lock before anything is inserted. If it fails there is nothing to roll back, hence
        // the plain return.
        int rc = hist::begin(h, true);
        if (rc != HIST_OK) return rc;
        // From here each step runs only if those before it succeeded. For a run stored before,
        // fresh stays false, and the steps up to the commit are skipped.
        rc = insert_run(&fresh);
        if (rc == HIST_OK && fresh) rc = insert_channels();
        if (rc == HIST_OK && fresh) rc = hist::store_review(h, run_id, info);
        if (rc == HIST_OK && fresh && h->outbox) rc = mark_to_send();
        // the entry seals the run as stored, in the same transaction
        if (rc == HIST_OK && fresh)
            rc = hist::append_audit(h, HIST_AUDIT_RUN, run_id, operator_name(),
                                    hist::stored_run_text(h, info->Kind, info->Complete != 0, run_verdict()), "");
        if (rc == HIST_OK) rc = hist::commit(h, "storing the run (commit)");
        // This covers a failed commit as well, which can leave the transaction open on the
        // connection.
        if (rc != HIST_OK) hist::rollback(h);
        return rc;
    }
};

bool known_kind(int32_t k) {
    return k == HIST_KIND_HART || k == HIST_KIND_CHECK || k == HIST_KIND_RELAY || k == HIST_KIND_CALIBRATION;
}
bool known_rule(int32_t r) {
    return r == HIST_RULE_SIMPLE || r == HIST_RULE_GUARDED || r == HIST_RULE_TUR || r == HIST_RULE_GUARDED_KORR;
}
// The range test relies on the stage codes being consecutive, from SINGLE as the lowest to AS_LEFT
// as the highest.
bool known_stage(int32_t s) { return s >= HIST_STAGE_SINGLE && s <= HIST_STAGE_AS_LEFT; }

}  // namespace

int32_t hist::JudgeChannel(const TDev *dev, int ch) { return hist::JudgeChannelRule(dev, ch, HIST_RULE_SIMPLE); }

// Judges the rows alone; JudgeChannelHyst adds the hysteresis. It goes through every valid row of
// the table, also beyond nPoints, and gives no verdict for bad arguments or when no row is valid.
int32_t hist::JudgeChannelRule(const TDev *dev, int ch, int32_t rule) {
    if (!dev || ch < 0 || ch > 3 || !known_rule(rule)) return HIST_VERDICT_NONE;
    const metrology::RuleParams p = params_of(dev, rule);
    metrology::Verdict v = metrology::Verdict::None;
    for (const TResult &r : dev->Result) {
        if (!r.IsValid) continue;
        const TResultCh &m = r.Ch[ch];
        v = metrology::Worse(v, metrology::JudgePoint(p, m.Err_pct, m.U, dev->Pov_Span, dev->Sens[ch].ErrOk).verdict);
    }
    return int32_t(v);
}

float hist::HysteresisLimit(const TDev *dev, int ch, float limit_pct) {
    if (!dev || ch < 0 || ch > 3) return 0;
    // A limit of 0 with a permitted error of -0.25 gives 0.25. A NaN limit fails the comparison
    // and falls back in the same way.
    return limit_pct > 0 ? limit_pct : std::fabs(dev->Sens[ch].ErrOk);
}

// Returns how many pairs were written to out, which is at most max and can be fewer than were
// found; a null out gives 0.
int32_t hist::ChannelHysteresis(const TDev *dev, int ch, int32_t rule, float limit_pct, HistHysteresis *out,
                                int32_t max) {
    if (!dev || ch < 0 || ch > 3 || !known_rule(rule)) return 0;
    std::vector<metrology::MeasuredPoint> points;
    std::vector<int> row;  // the Result index of each point
    const int n = std::clamp<int32_t>(dev->nPoints, 0, TDEV_POINTS);
    for (int i = 0; i < n; ++i) {
        const TResult &r = dev->Result[i];
        if (!r.IsValid) continue;
        points.push_back({dev->Points[i].Prc, r.Ch[ch].Err_pct, r.Ch[ch].U});
        // Invalid rows are left out of points, so positions there differ from the record's. With
        // rows 0, 1 and 3 valid, row is {0, 1, 3}, and a pair of positions 1 and 2 is reported as
        // rows 1 and 3.
        row.push_back(i);
    }
    const std::vector<metrology::HysteresisPoint> pairs = metrology::Hysteresis(
        points, params_of(dev, rule), dev->Pov_Span, hist::HysteresisLimit(dev, ch, limit_pct));
    int32_t k = 0;
    for (const metrology::HysteresisPoint &p : pairs) {
        if (!out || k >= max) break;
        out[k++] = HistHysteresis{row[size_t(p.up)], row[size_t(p.down)], float(p.nominal), float(p.hyst_pct),
                                  int32_t(p.verdict)};
    }
    return k;
}

int32_t hist::JudgeChannelHyst(const TDev *dev, int ch, int32_t rule, float limit_pct) {
    int32_t v = hist::JudgeChannelRule(dev, ch, rule);
    HistHysteresis pairs[TDEV_POINTS];
    // On bad arguments this finds no pairs and the verdict above is already none, so no check is
    // needed here.
    const int32_t n = hist::ChannelHysteresis(dev, ch, rule, limit_pct, pairs, TDEV_POINTS);
    for (int32_t k = 0; k < n; ++k)
        v = int32_t(metrology::Worse(metrology::Verdict(v), metrology::Verdict(pairs[k].Verdict)));
    return v;
}

// A run already stored under the same UUID also counts as success and gives its old id; a caller
// that must tell the two apart uses StoreRunOrFind.
int hist::StoreRun(TvmHistory *h, const TDev *dev, const HistRunInfo *info, int64_t *id) {
    return hist::StoreRunOrFind(h, dev, info, id, nullptr);
}

int hist::StoreRunOrFind(TvmHistory *h, const TDev *dev, const HistRunInfo *info, int64_t *id, bool *fresh) {
    if (!h || !dev || !info || !known_kind(info->Kind) || !known_rule(info->DecisionRule) ||
        !known_stage(info->JobStage))
        return hist::fail_code(h, HIST_E_ARG, "storing the run: no record or an unknown kind of run, rule or stage");
    // A null or empty UUID gets a new one, so storing the same record twice makes two runs. Only a
    // caller that passes its own UUID can repeat the call without a duplicate.
    Store st{h, dev, info, info->Uuid && *info->Uuid ? std::string(info->Uuid) : hist::new_uuid()};
    int rc = st.run();
    // The id is written only on success, while fresh is set either way.
    if (rc == HIST_OK && id) *id = st.run_id;
    // The result code is tested too, because st.fresh is already true when a later step fails and
    // the run is rolled back.
    if (fresh) *fresh = rc == HIST_OK && st.fresh;
    if (rc == HIST_E_FULL) h->error = "storing the run: the disk is full; the run is not kept";
    return rc;
}
