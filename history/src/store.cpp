// SPDX-License-Identifier: GPL-3.0-or-later
// Storing one finished (or abandoned) run from the shared record, in one
// transaction: the run, its channels, their point rows or relay records.
#include <cmath>
#include <cstring>
#include <ctime>

#include <metrology/contact.h>
#include <metrology/decision.h>
#include <tvm/tvm_const.h>

#include "internal.h"

namespace {

using hist::bind_real;
using hist::utf8_of;

#define FIELD(f) utf8_of((f), sizeof(f))

bool is_value(float v) { return !std::isnan(v) && v >= TVM_NOVALUE_LIMIT; }


// The row error of largest magnitude, NaN when no row has a value.
float max_error(const TDev *dev, int ch) {
    float worst = NAN;
    for (const TResult &r : dev->Result) {
        float e = r.Ch[ch].Err_pct;
        if (!r.IsValid || !is_value(e)) continue;
        if (std::isnan(worst) || std::fabs(e) > std::fabs(worst)) worst = e;
    }
    return worst;
}

// HART texts come padded with blanks.
std::string hart_text(const char *field, size_t width) {
    std::string t = utf8_of(field, width);
    t.erase(t.find_last_not_of(' ') + 1);
    return t;
}

void bind_text(sqlite3_stmt *s, int i, const std::string &t) {
    sqlite3_bind_text(s, i, t.data(), int(t.size()), SQLITE_TRANSIENT);
}

struct Store {
    TvmHistory *h;
    const TDev *dev;
    const HistRunInfo *info;
    int64_t run_id = 0;
    int32_t rows = 0;

    bool takes_part(int c) const {
        if (info->Channels) return (info->Channels >> c) & 1u;
        return dev->Sens[c].IsOn && dev->Sens[c].IsUsed;
    }

    // Steps a bound statement to its end; counts the row for the hook.
    int step(sqlite3_stmt *s, const char *what) {
        if (sqlite3_step(s) != SQLITE_DONE) return hist::fail(h, std::string("storing the run (") + what + ")");
        sqlite3_reset(s);
        ++rows;
        if (h->hook) h->hook(rows, h->hook_ctx);
        return HIST_OK;
    }

    // Contact k (0, 1) of a relay check by the rule; none without a tolerance.
    int32_t contact_verdict(int ch, int k) const {
        const TRelayPar &p = dev->RelayPar;
        if (!(k == 0 ? p.On1 : p.On2)) return HIST_VERDICT_NONE;
        const TRelay &r = dev->Relay[ch];
        metrology::ContactLimits limits;
        limits.set_kPa = k == 0 ? p.P1 : p.P2;
        limits.reset_kPa = k == 0 ? p.Hyst1 : p.Hyst2;
        limits.tol_kPa = info->RelayTol[k];
        limits.reset_tol_kPa = info->RelayResetTol[k];
        const double on = k == 0 ? r.P1_on : r.P2_on, off = k == 0 ? r.P1_off : r.P2_off;
        return int32_t(metrology::JudgeContact(metrology::Rule(info->DecisionRule), limits, on, off,
                                               metrology::ContactUncertainty(dev->P_max))
                           .verdict);
    }

    int32_t channel_verdict(int ch) const {
        if (info->Kind != HIST_KIND_RELAY) return hist_JudgeChannelRule(dev, ch, info->DecisionRule);
        return int32_t(metrology::Worse(metrology::Verdict(contact_verdict(ch, 0)),
                                        metrology::Verdict(contact_verdict(ch, 1))));
    }

    int32_t run_verdict() const {
        bool pass = false, conditional = false;
        for (int c = 0; c < 4; ++c) {
            if (!takes_part(c)) continue;
            int32_t v = channel_verdict(c);
            if (v == HIST_VERDICT_FAIL) return HIST_VERDICT_FAIL;
            pass |= v == HIST_VERDICT_PASS;
            conditional |= v == HIST_VERDICT_CONDITIONAL;
        }
        if (!info->Complete) return HIST_VERDICT_NONE;
        return conditional ? HIST_VERDICT_CONDITIONAL : pass ? HIST_VERDICT_PASS : HIST_VERDICT_NONE;
    }

    // The list of distinct names the text filters search.
    int insert_name(const char *sql, const std::string &name) {
        hist::Stmt s(h->db, sql);
        if (!s) return hist::fail(h, "storing the run (names)");
        bind_text(s.s, 1, name);
        if (sqlite3_step(s.s) != SQLITE_DONE) return hist::fail(h, "storing the run (names)");
        return HIST_OK;
    }

    int insert_run() {
        hist::Stmt s(h->db,
                     "INSERT INTO run (kind, complete, started, ended, operator, owner, temp, humidity, patm, class,"
                     " cond_date, periodic, t_rdy, corridor, k_korr, calib_model, calib_sn, calib_date, calib_version,"
                     " p_min, p_max, pov_pmin, pov_span, relay_on1, relay_on2, relay_p1, relay_p2, relay_hyst1,"
                     " relay_hyst2, relay_speed, verdict, error_code, decision_rule, tur_limit, protocol_no,"
                     " ref_cert_no, ref_cert_due, ref_cert_overdue, relay_tol1, relay_tol2, relay_reset_tol1,"
                     " relay_reset_tol2, job_stage)"
                     " VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        if (!s) return hist::fail(h, "storing the run");
        const TCond &c = dev->Cond;
        int64_t ended = info->Ended ? info->Ended : int64_t(time(nullptr));
        int64_t started = info->Started ? info->Started : ended;
        int i = 1;
        sqlite3_bind_int(s.s, i++, info->Kind);
        sqlite3_bind_int(s.s, i++, info->Complete ? 1 : 0);
        sqlite3_bind_int64(s.s, i++, started);
        sqlite3_bind_int64(s.s, i++, ended);
        bind_text(s.s, i++, info->Operator ? utf8_of(info->Operator, 256) : FIELD(c.FIO));
        std::string owner = info->Owner ? utf8_of(info->Owner, 256) : FIELD(c.OwnerName);
        bind_text(s.s, i++, owner);
        bind_text(s.s, i++, FIELD(c.Temp));
        bind_text(s.s, i++, FIELD(c.Higr));
        bind_text(s.s, i++, FIELD(c.Patm));
        bind_text(s.s, i++, FIELD(c.Class));
        bind_text(s.s, i++, FIELD(c.Date));
        sqlite3_bind_int(s.s, i++, c.IsPeriodic);
        sqlite3_bind_int(s.s, i++, c.tRdy);
        bind_real(s.s, i++, c.Corridor);
        bind_real(s.s, i++, c.k_Korr);
        bind_text(s.s, i++, dev->ModelName ? utf8_of(dev->ModelName, 64) : std::string());
        bind_text(s.s, i++, FIELD(dev->I_sn));
        bind_text(s.s, i++, FIELD(dev->I_date));
        sqlite3_bind_int(s.s, i++, dev->I_version);
        bind_real(s.s, i++, dev->P_min);
        bind_real(s.s, i++, dev->P_max);
        bind_real(s.s, i++, dev->Pov_Pmin);
        bind_real(s.s, i++, dev->Pov_Span);
        const TRelayPar &r = dev->RelayPar;
        sqlite3_bind_int(s.s, i++, r.On1);
        sqlite3_bind_int(s.s, i++, r.On2);
        for (float v : {r.P1, r.P2, r.Hyst1, r.Hyst2, r.Speed}) bind_real(s.s, i++, v);
        sqlite3_bind_int(s.s, i++, run_verdict());
        sqlite3_bind_int(s.s, i++, dev->ErrorCode);
        sqlite3_bind_int(s.s, i++, info->DecisionRule);
        bind_real(s.s, i++, info->TurLimit > 0 ? info->TurLimit : float(metrology::kDefaultTurLimit));
        for (const char *t : {info->ProtocolNo, info->RefCertNo, info->RefCertDue})
            bind_text(s.s, i++, t ? utf8_of(t, 256) : std::string());
        sqlite3_bind_int(s.s, i++, info->RefCertOverdue ? 1 : 0);
        for (float v : {info->RelayTol[0], info->RelayTol[1], info->RelayResetTol[0], info->RelayResetTol[1]})
            sqlite3_bind_double(s.s, i++, std::isfinite(v) && v > 0 ? double(v) : 0.0);
        sqlite3_bind_int(s.s, i++, info->JobStage);
        int rc = step(s.s, "run");
        run_id = sqlite3_last_insert_rowid(h->db);
        if (rc == HIST_OK) rc = link_job();
        if (rc == HIST_OK) rc = insert_name("INSERT OR IGNORE INTO owner_name VALUES (?)", owner);
        return rc;
    }

    // An as-found run starts its job (the job's id is its own); an as-left
    // run joins the as-found run it names, which must be one.
    int link_job() {
        if (info->JobStage == HIST_STAGE_SINGLE || (info->JobStage == HIST_STAGE_AS_LEFT && info->JobId == 0))
            return HIST_OK;
        const int64_t job = info->JobStage == HIST_STAGE_AS_FOUND ? run_id : info->JobId;
        if (info->JobStage == HIST_STAGE_AS_LEFT) {
            hist::Stmt q(h->db, "SELECT 1 FROM run WHERE id = ? AND job_stage = 1 AND job_id = id");
            if (!q) return hist::fail(h, "storing the run (job)");
            sqlite3_bind_int64(q.s, 1, job);
            const int rc = sqlite3_step(q.s);
            if (rc == SQLITE_DONE)
                return hist::fail_code(h, HIST_E_NOTFOUND,
                                       "storing the run: no as-found run " + std::to_string(job) + " to join");
            if (rc != SQLITE_ROW) return hist::fail(h, "storing the run (job)");
        }
        hist::Stmt s(h->db, "UPDATE run SET job_id = ? WHERE id = ?");
        if (!s) return hist::fail(h, "storing the run (job)");
        sqlite3_bind_int64(s.s, 1, job);
        sqlite3_bind_int64(s.s, 2, run_id);
        return sqlite3_step(s.s) == SQLITE_DONE ? HIST_OK : hist::fail(h, "storing the run (job)");
    }

    int insert_channel(sqlite3_stmt *s, int ch) {
        const TSensor &sn = dev->Sens[ch];
        const DeviceInfo &hart = dev->Hart[ch];
        int i = 1;
        sqlite3_bind_int64(s, i++, run_id);
        sqlite3_bind_int(s, i++, ch);
        bind_text(s, i++, utf8_of(sn.Name, 40));
        std::string model = utf8_of(sn.Name + 40, 40);
        bind_text(s, i++, model);
        bind_text(s, i++, FIELD(sn.SN));
        bind_text(s, i++, FIELD(sn.UnitText));
        bind_text(s, i++, FIELD(sn.I_UnitText));
        const char *doc = info->MethodDoc[ch];
        bind_text(s, i++, doc ? utf8_of(doc, 80) : std::string());
        for (float v : {sn.P_lo, sn.P_hi, sn.P_lo_kPa, sn.P_hi_kPa, sn.Factor, sn.ErrOk, sn.Damping, sn.I_lo, sn.I_hi})
            bind_real(s, i++, v);
        sqlite3_bind_int(s, i++, sn.TransferFn);
        sqlite3_bind_int(s, i++, channel_verdict(ch));
        bind_real(s, i++, info->Kind == HIST_KIND_RELAY ? NAN : max_error(dev, ch));
        bool on = hart.IsOn != 0;
        sqlite3_bind_int(s, i++, on);
        if (on) {
            sqlite3_bind_int64(s, i++, hart.DeviceId);
            for (int v : {int(hart.ManufacturerId), int(hart.ExpDevType), int(hart.HartRev), int(hart.DevRev),
                          int(hart.PollAdr)})
                sqlite3_bind_int(s, i++, v);
            sqlite3_bind_blob(s, i++, hart.LongAdr, sizeof hart.LongAdr, SQLITE_TRANSIENT);
        } else {
            for (int k = 0; k < 7; ++k) sqlite3_bind_null(s, i++);
        }
        bind_text(s, i++, on ? hart_text(hart.Tag, sizeof hart.Tag) : std::string());
        bind_text(s, i++, on ? hart_text(hart.Descriptor, sizeof hart.Descriptor) : std::string());
        bind_text(s, i++, on ? hart_text(hart.Message, sizeof hart.Message) : std::string());
        int rc = step(s, "channel");
        return rc == HIST_OK ? insert_name("INSERT OR IGNORE INTO model_name VALUES (?)", model) : rc;
    }

    int insert_points(sqlite3_stmt *s, int ch) {
        for (int idx = 0; idx < TDEV_POINTS; ++idx) {
            const TResult &r = dev->Result[idx];
            if (!r.IsValid) continue;
            const TResultCh &v = r.Ch[ch];
            sqlite3_bind_int64(s, 1, run_id);
            sqlite3_bind_int(s, 2, ch);
            sqlite3_bind_int(s, 3, idx);
            int i = 4;
            for (float x : {r.P_etl, v.I, v.P_I, v.P_I_kPa, v.Err_pct, v.U}) bind_real(s, i++, x);
            if (int rc = step(s, "point row"); rc != HIST_OK) return rc;
        }
        return HIST_OK;
    }

    int insert_relay(sqlite3_stmt *s, int ch) {
        const TRelay &r = dev->Relay[ch];
        sqlite3_bind_int64(s, 1, run_id);
        sqlite3_bind_int(s, 2, ch);
        sqlite3_bind_int(s, 3, r.St1);
        bind_real(s, 4, r.P1_on);
        bind_real(s, 5, r.P1_off);
        sqlite3_bind_int(s, 6, r.St2);
        bind_real(s, 7, r.P2_on);
        bind_real(s, 8, r.P2_off);
        sqlite3_bind_int(s, 9, contact_verdict(ch, 0));
        sqlite3_bind_int(s, 10, contact_verdict(ch, 1));
        return step(s, "relay record");
    }

    int insert_channels() {
        hist::Stmt chan(h->db,
                        "INSERT INTO channel (run_id, ch, name, model, sn, unit, i_unit, method_doc, p_lo, p_hi,"
                        " p_lo_kpa, p_hi_kpa, factor, err_ok, damping, i_lo, i_hi, transfer_fn, verdict, max_err,"
                        " hart_on, hart_device_id, hart_manufacturer, hart_dev_type, hart_rev, hart_dev_rev,"
                        " hart_poll_adr, hart_long_adr, hart_tag, hart_descriptor, hart_message)"
                        " VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        hist::Stmt point(h->db,
                         "INSERT INTO point (run_id, ch, idx, p_etl, i, p_i, p_i_kpa, err_pct, u)"
                         " VALUES (?,?,?,?,?,?,?,?,?)");
        hist::Stmt relay(h->db,
                         "INSERT INTO relay (run_id, ch, st1, p1_on, p1_off, st2, p2_on, p2_off, verdict1, verdict2)"
                         " VALUES (?,?,?,?,?,?,?,?,?,?)");
        if (!chan || !point || !relay) return hist::fail(h, "storing the run");
        for (int c = 0; c < 4; ++c) {
            if (!takes_part(c)) continue;
            int rc = insert_channel(chan.s, c);
            if (rc == HIST_OK)
                rc = info->Kind == HIST_KIND_RELAY ? insert_relay(relay.s, c) : insert_points(point.s, c);
            if (rc != HIST_OK) return rc;
        }
        return HIST_OK;
    }

    int run() {
        int rc = hist::exec(h, "BEGIN IMMEDIATE");
        if (rc != HIST_OK) return rc;
        rc = insert_run();
        if (rc == HIST_OK) rc = insert_channels();
        if (rc == HIST_OK && sqlite3_exec(h->db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            rc = hist::fail(h, "storing the run (commit)");
        if (rc != HIST_OK) sqlite3_exec(h->db, "ROLLBACK", nullptr, nullptr, nullptr);
        return rc;
    }
};

bool known_kind(int32_t k) { return k == HIST_KIND_HART || k == HIST_KIND_CHECK || k == HIST_KIND_RELAY; }
bool known_rule(int32_t r) { return r == HIST_RULE_SIMPLE || r == HIST_RULE_GUARDED || r == HIST_RULE_TUR; }
bool known_stage(int32_t s) { return s >= HIST_STAGE_SINGLE && s <= HIST_STAGE_AS_LEFT; }

}  // namespace

int32_t hist::JudgeChannel(const TDev *dev, int ch) {
    if (!dev || ch < 0 || ch > 3) return HIST_VERDICT_NONE;
    float limit = dev->Sens[ch].ErrOk * dev->Cond.k_Korr;
    bool any = false;
    for (const TResult &r : dev->Result) {
        if (!r.IsValid) continue;
        any = true;
        if (!(std::fabs(r.Ch[ch].Err_pct) <= limit)) return HIST_VERDICT_FAIL;
    }
    return any ? HIST_VERDICT_PASS : HIST_VERDICT_NONE;
}

int32_t hist::JudgeChannelRule(const TDev *dev, int ch, int32_t rule) {
    if (rule != HIST_RULE_GUARDED) return hist_JudgeChannel(dev, ch);
    if (!dev || ch < 0 || ch > 3) return HIST_VERDICT_NONE;
    const metrology::RuleParams p{metrology::Rule::Guarded, 1.0, metrology::kDefaultTurLimit};
    metrology::Verdict v = metrology::Verdict::None;
    for (const TResult &r : dev->Result) {
        if (!r.IsValid) continue;
        const TResultCh &m = r.Ch[ch];
        v = metrology::Worse(v, metrology::JudgePoint(p, m.Err_pct, m.U, dev->Pov_Span, dev->Sens[ch].ErrOk).verdict);
    }
    return int32_t(v);
}

int hist::StoreRun(TvmHistory *h, const TDev *dev, const HistRunInfo *info, int64_t *id) {
    if (!h || !dev || !info || !known_kind(info->Kind) || !known_rule(info->DecisionRule) ||
        !known_stage(info->JobStage))
        return hist::fail_code(h, HIST_E_ARG, "storing the run: no record or an unknown kind of run, rule or stage");
    Store st{h, dev, info};
    int rc = st.run();
    if (rc == HIST_OK && id) *id = st.run_id;
    if (rc == HIST_E_FULL) h->error = "storing the run: the disk is full; the run is not kept";
    return rc;
}
