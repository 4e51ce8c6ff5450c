// SPDX-License-Identifier: GPL-3.0-or-later
// Copying runs from one history to another (a station's file to the lab's
// server): each run read back whole and stored again under its own UUID,
// so that a copy stopped half-way is simply run again.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "internal.h"

namespace {

// What the protocol's record leaves out: the HART identity of each channel.
void hart_into(const HistHart &src, DeviceInfo &d) {
    d.IsOn = uint32_t(src.IsOn);
    d.DeviceId = src.DeviceId;
    d.ManufacturerId = src.ManufacturerId;
    d.ExpDevType = src.ExpDevType;
    d.HartRev = src.HartRev;
    d.DevRev = src.DevRev;
    d.PollAdr = src.PollAdr;
    std::memcpy(d.LongAdr, src.LongAdr, sizeof d.LongAdr);
    hist::cp1251_into(src.Tag, d.Tag, sizeof d.Tag);
    hist::cp1251_into(src.Descriptor, d.Descriptor, sizeof d.Descriptor);
    hist::cp1251_into(src.Message, d.Message, sizeof d.Message);
}

// A UTF-8 text of the run as the Windows-1251 the store takes in.
struct Text {
    char buf[256] = "";
    explicit Text(const char *utf8) { hist::cp1251_into(utf8, buf, sizeof buf); }
};

// A failure reading `from`, named on `to` as well: a copy's failures are
// told by hist_LastError(to).
int failed_reading(TvmHistory *from, TvmHistory *to, const char *what) {
    const int code = hist::fail(from, what);
    return hist::fail_code(to, code, hist_LastError(from));
}

// For an as-left run `id` of `from`: the id on `to` of the as-found run it
// joins (*there 0: none, or `from` no longer has it).  The as-found run is
// copied there first when it is not: it may have been stored before the
// station's outbox was on.  Asked before the run is loaded: copying reads
// other runs of `from`.
int as_found_there(TvmHistory *from, int64_t id, TvmHistory *to, int64_t *there) {
    *there = 0;
    const char *what = "finding the as-found run of an as-left run";
    int64_t job = 0;
    std::string uuid;
    {
        hist::Stmt s(from,
                     "SELECT f.id, f.uuid FROM run l JOIN run f ON f.id = l.job_id"
                     " WHERE l.id = ? AND l.job_stage = ?");
        if (!s) return failed_reading(from, to, what);
        s.integer(1, id);
        s.integer(2, HIST_STAGE_AS_LEFT);
        const int got = s.step();
        if (got == hist::STEP_DONE) return HIST_OK;
        if (got != hist::STEP_ROW) return failed_reading(from, to, what);
        job = s.int64(0);
        uuid = s.text_at(1);
    }
    bool copied = false;
    if (int rc = hist::copy_missing(from, job, uuid, to, &copied); rc != HIST_OK) return rc;
    hist::Stmt t(to, "SELECT id FROM run WHERE uuid = ?");
    if (!t) return hist::fail(to, what);
    t.text(1, uuid);
    if (t.step() != hist::STEP_ROW) return hist::fail(to, what);
    *there = t.int64(0);
    return HIST_OK;
}

// The verdicts as the run was stored with them.
void judged_of(const HistRun &r, HistJudged &j) {
    j.Verdict = r.Verdict;
    for (int k = 0; k < r.nChannels; ++k) {
        const HistChannel &c = r.Ch[k];
        const int ch = c.Channel;
        j.ChannelVerdict[ch] = c.Verdict;
        j.MaxErr[ch] = c.MaxErr;
        for (int v = 0; v < 2; ++v) {
            j.RelayVerdict[ch][v] = c.RelayVerdict[v];
            j.RelayU[ch][v] = c.RelayU[v];
            j.RelayResetU[ch][v] = c.RelayResetU[v];
        }
        for (int i = 0; i < c.nPoints && i < TDEV_POINTS; ++i) {
            const HistPoint &p = c.Points[i];
            if (p.Index < 0 || p.Index >= TDEV_POINTS) continue;
            j.PointVerdict[ch][p.Index] = p.Verdict;
            j.PointTur[ch][p.Index] = p.Tur;
            j.PointU_kPa[ch][p.Index] = p.ExpU_kPa;
            j.PointU_pct[ch][p.Index] = p.ExpU_pct;
            j.PointK[ch][p.Index] = p.CoverageK;
            j.HystVerdict[ch][p.Index] = p.HystVerdict;
        }
    }
}

// The fund data of a stored channel as it is given to a store (UTF-8 both).
const HistFundInfo *fund_of(const HistFund &f, HistFundInfo &out) {
    out = HistFundInfo{f.MitypeNumber, f.Modification,  f.ManufactureYear, f.InventoryNo, f.IntervalMonths,
                       f.SignCipher,   f.Metrologist,   f.Calibration,     f.StickerNum,  f.SignPass,
                       f.SignMi,       f.RefTypeNumber, f.RefSerial};
    return &out;
}

// Stores run `id` of `from` on `to` (*fresh: stored now, not found there
// under its UUID), as it was stored: its UUID, station, times, names,
// channels, rows and verdicts.
int copy_run(TvmHistory *from, int64_t id, TvmHistory *to, bool *fresh) {
    int64_t job = 0;
    if (int rc = as_found_there(from, id, to, &job); rc != HIST_OK) return rc;
    auto run = std::make_unique<HistRun>();
    auto dev = std::make_unique<TDev>();
    std::memset(dev.get(), 0, sizeof *dev);
    int rc = hist::LoadRun(from, id, run.get());
    if (rc == HIST_OK) rc = hist::LoadDev(from, id, dev.get());
    if (rc != HIST_OK) return hist::fail_code(to, rc, hist_LastError(from));
    const HistRun &r = *run;
    HistRunInfo info{};
    info.Kind = r.Kind;
    info.Complete = r.Complete;
    info.Started = r.Started;
    info.Ended = r.Ended;
    Text op(r.Operator), owner(r.Owner), proto(r.ProtocolNo), cert(r.RefCertNo), due(r.RefCertDue), model(r.CalibModel);
    // the register's entries: longer than a field's text
    std::vector<char> reference(sizeof r.Reference);
    hist::cp1251_into(r.Reference, reference.data(), reference.size());
    std::vector<Text> docs;
    docs.reserve(4);
    HistFundInfo fund[4] = {};
    info.Operator = op.buf;
    info.Owner = owner.buf;
    for (int k = 0; k < r.nChannels; ++k) {
        const HistChannel &c = r.Ch[k];
        info.Channels |= 1u << c.Channel;
        docs.emplace_back(c.MethodDoc);
        info.MethodDoc[c.Channel] = docs.back().buf;
        hart_into(c.Hart, dev->Hart[c.Channel]);
        if (c.HystLimit > 0) info.HystLimit[c.Channel] = c.HystLimit;
        if (c.Fund.Present) info.Fund[c.Channel] = fund_of(c.Fund, fund[c.Channel]);
    }
    info.DecisionRule = r.DecisionRule;
    info.TurLimit = r.TurLimit;
    info.ProtocolNo = proto.buf;
    info.RefCertNo = cert.buf;
    info.RefCertDue = due.buf;
    info.RefCertOverdue = r.RefCertOverdue;
    info.Reference = reference.data();
    for (int k = 0; k < 2; ++k) {
        info.RelayTol[k] = r.RelayTol[k];
        info.RelayResetTol[k] = r.RelayResetTol[k];
    }
    info.JobStage = r.JobStage;
    if (r.JobStage == HIST_STAGE_AS_LEFT) info.JobId = job;  // joins its as-found run there
    info.Uuid = r.Uuid;
    auto judged = std::make_unique<HistJudged>();
    std::memset(judged.get(), 0, sizeof *judged);
    judged_of(r, *judged);
    info.Judged = judged.get();
    dev->ErrorCode = r.ErrorCode;
    dev->ModelName = model.buf;
    // Stored under the run's own station; the copy's entry names the
    // original's, which links the two trails.  Both put back however the
    // store ends.
    struct AsCopy {
        TvmHistory *to;
        std::string station;
        ~AsCopy() {
            to->station.swap(station);
            to->copied_from.clear();
            to->copy_of = nullptr;
        }
    } as_copy{to, r.Station};
    to->copy_of = &r;  // its review, authorisation and replaced issue as they are
    to->station.swap(as_copy.station);
    const std::string entry = hist::run_entry_hash(from, id);
    to->copied_from = "from station " + std::string(r.Station) + " (run " + std::to_string(id) +
                      (entry.empty() ? std::string(", no entry there") : ", its entry there " + entry) + ")";
    return hist::StoreRunOrFind(to, dev.get(), &info, nullptr, fresh);
}

}  // namespace

int hist::PushRuns(TvmHistory *from, TvmHistory *to, int64_t *copied, int64_t *present) {
    if (!from || !to || from == to) return HIST_E_ARG;
    if (copied) *copied = 0;
    if (present) *present = 0;
    // the runs' ids and UUIDs first, oldest first: the copy reads no more
    // of a run the other store has than its UUID
    std::vector<std::pair<int64_t, std::string>> runs;
    {
        hist::Stmt s(from, "SELECT id, uuid FROM run ORDER BY id");
        if (!s) return failed_reading(from, to, "listing the runs to copy");
        int rc;
        while ((rc = s.step()) == hist::STEP_ROW) runs.emplace_back(s.int64(0), s.text_at(1));
        if (rc != hist::STEP_DONE) return failed_reading(from, to, "listing the runs to copy");
    }
    for (const auto &run : runs) {
        bool fresh = false;
        if (int rc = hist::copy_missing(from, run.first, run.second, to, &fresh); rc != HIST_OK) return rc;
        if (fresh && copied) ++*copied;
        if (!fresh && present) ++*present;
    }
    return hist::copy_certificate_ids(from, to, 0);
}

int hist::copy_missing(TvmHistory *from, int64_t id, const std::string &uuid, TvmHistory *to, bool *copied) {
    *copied = false;
    hist::Stmt there(to, "SELECT 1 FROM run WHERE uuid = ?");
    if (!there) return hist::fail(to, "copying the runs");
    there.text(1, uuid);
    const int got = there.step();
    if (got == hist::STEP_ERROR) return hist::fail(to, "copying the runs");
    if (got == hist::STEP_ROW) return HIST_OK;
    // another sender may have stored it since: then it is not counted
    return copy_run(from, id, to, copied);
}

// The certificates' identifiers of the runs (run_id: of that run only, 0:
// all), by their UUIDs: a certificate made from the copy carries the same
// identifier as one made from the original.  One the other store made first
// for its copy stays.
int hist::copy_certificate_ids(TvmHistory *from, TvmHistory *to, int64_t run_id) {
    struct Id {
        std::string run;
        int32_t ch;
        std::string uuid;
    };
    std::vector<Id> ids;
    {
        hist::Stmt s(from, run_id ? "SELECT r.uuid, d.ch, d.uuid FROM dcc_id d JOIN run r ON r.id = d.run_id"
                                    " WHERE d.run_id = ? ORDER BY d.ch"
                                  : "SELECT r.uuid, d.ch, d.uuid FROM dcc_id d JOIN run r ON r.id = d.run_id"
                                    " ORDER BY d.run_id, d.ch");
        if (!s) return failed_reading(from, to, "listing the certificates' identifiers");
        if (run_id) s.integer(1, run_id);
        int rc;
        while ((rc = s.step()) == hist::STEP_ROW) ids.push_back({s.text_at(0), s.int32(1), s.text_at(2)});
        if (rc != hist::STEP_DONE) return failed_reading(from, to, "listing the certificates' identifiers");
    }
    if (ids.empty()) return HIST_OK;
    const char *what = "copying the certificates' identifiers";
    if (!to->db->begin(true)) return hist::fail(to, what);
    int rc = HIST_OK;
    {
        hist::Stmt ins(to,
                       "INSERT INTO dcc_id (run_id, ch, uuid) SELECT id, ?, ? FROM run WHERE uuid = ?"
                       " ON CONFLICT (run_id, ch) DO NOTHING");
        if (!ins) rc = hist::fail(to, what);
        for (size_t i = 0; rc == HIST_OK && i < ids.size(); ++i) {
            ins.reset();
            ins.integer(1, ids[i].ch);
            ins.text(2, ids[i].uuid);
            ins.text(3, ids[i].run);
            if (ins.step() != hist::STEP_DONE) rc = hist::fail(to, what);
        }
    }
    if (rc == HIST_OK) rc = hist::commit(to, what);
    if (rc != HIST_OK) to->db->rollback();
    return rc;
}
