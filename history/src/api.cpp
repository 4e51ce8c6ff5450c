// SPDX-License-Identifier: GPL-3.0-or-later
// The history library's C boundary: every exported function that can fail
// on the way runs its body here, so that no C++ exception (memory running
// out above all) reaches the caller.  A failure mid-transaction is rolled
// back and named as the connection's last error.
#include <tvmplat/c_export.hpp>

#include "internal.h"

namespace {

// Deals with a caught exception in a fixed order: trace it, roll back the connection's open
// transaction, then keep the text on the handle. It is called from inside a catch block, so a text
// owned by the exception is still alive while it is copied.
int failed(TvmHistory *h, const char *where, const char *what) noexcept {
    tvmplat::trace_exception(where, what);
    // Without a handle there is no connection to roll back and no place for a message, so the code
    // alone is returned. hist_Open relies on this, since it has no handle to pass yet.
    if (!h) return HIST_E_NOMEM;
    if (h->db) h->db->rollback();  // nothing when no transaction is open
    try {
        // Copying the text may itself need memory. An exception leaving this noexcept function
        // would end the process, so it is caught on the spot.
        h->error = what;
    } catch (...) {
        // Memory is still short: a text that fits the string's own buffer.
        h->error.assign("out of memory");
    }
    // Any exception ends as HIST_E_NOMEM, not just a failed allocation; the text kept on the
    // handle is what tells them apart.
    return HIST_E_NOMEM;
}

// Hands the body's own return code back untouched. An error that the body returns, rather than
// throws, is therefore not rolled back here: such a path has to end its transaction itself, as
// hist::AuditAppend does.
template <class F>
int guarded(TvmHistory *h, const char *where, F &&body) noexcept {
    // std::bad_alloc derives from std::exception, so its handler has to stand first; placed after
    // the general one it would not be reached.
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return failed(h, where, "out of memory");
    } catch (const std::exception &e) {
        return failed(h, where, e.what());
    } catch (...) {
        return failed(h, where, "unknown failure");
    }
}

}  // namespace

extern "C" size_t hist_DefaultPath(char *buf, size_t size) {
    // The result is a length and there is no handle to carry an error, so this goes through
    // guard_export with a zero of the same type instead of through guarded.
    return tvmplat::guard_export("hist_DefaultPath", size_t(0), [&] { return hist::DefaultPath(buf, size); });
}

extern "C" int hist_Open(const char *path, int mode, TvmHistory **out, char *err, size_t err_size) {
    // The handle is only being made here, so guarded gets null and can do no more than trace and
    // return the code; the message has to go to the caller's err buffer.
    int rc = guarded(nullptr, "hist_Open", [&] { return hist::Open(path, mode, out, err, err_size); });
    // Written with snprintf straight into the caller's buffer, which needs no std::string while
    // memory is short. It cuts a long text to err_size and still terminates it. A path "a.db"
    // gives "a.db: out of memory"; a null path leaves the part before the colon empty.
    if (rc == HIST_E_NOMEM && err && err_size) std::snprintf(err, err_size, "%s: out of memory", path ? path : "");
    return rc;
}

extern "C" int hist_IsServer(const char *where) {
    // The null test comes first, so is_conninfo is not called without a string; a null where
    // counts as no server and gives 0.
    return tvmplat::guard_export("hist_IsServer", 0, [&] { return where && hist::is_conninfo(where) ? 1 : 0; });
}

extern "C" size_t hist_ServerLabel(const char *conninfo, char *buf, size_t size) {
    return tvmplat::guard_export("hist_ServerLabel", size_t(0), [&] { return hist::ServerLabel(conninfo, buf, size); });
}

extern "C" int hist_SetStation(TvmHistory *h, const char *name) {
    // The lambda holds the arguments by reference, which is sound because guarded runs it before
    // returning and does not keep it.
    return guarded(h, "hist_SetStation", [&] { return hist::SetStation(h, name); });
}

// The pointer refers to the handle's own string: it is good until the station changes or the
// handle goes away, and the caller must not free it.
extern "C" const char *hist_Station(const TvmHistory *h) { return h ? h->station.c_str() : ""; }

// A copy between two stores reads one while it writes the other: memory
// running out leaves neither inside a transaction.
static void end_reading(TvmHistory *from, int rc) {
    // Completes what guarded did for the store being written. Only HIST_E_NOMEM matters, the code
    // that failed returns after an exception; with other codes the copying function has returned
    // normally. Either pointer may be null when the caller passed a null handle.
    if (rc == HIST_E_NOMEM && from && from->db) from->db->rollback();
}

extern "C" int hist_PushRuns(TvmHistory *from, TvmHistory *to, int64_t *copied, int64_t *present) {
    // guarded can look after one handle, and that is the destination: its transaction is rolled
    // back and it receives the error text, even if reading the source is what threw. The source is
    // then released by end_reading.
    const int rc = guarded(to, "hist_PushRuns", [&] { return hist::PushRuns(from, to, copied, present); });
    end_reading(from, rc);
    return rc;
}

extern "C" int hist_SetTimeout(TvmHistory *h, int32_t seconds) {
    return guarded(h, "hist_SetTimeout", [&] { return hist::SetTimeout(h, seconds); });
}

extern "C" int hist_SetOutbox(TvmHistory *h, int on) {
    return guarded(h, "hist_SetOutbox", [&] { return hist::SetOutbox(h, on); });
}

extern "C" int hist_CountUnsent(TvmHistory *h, int64_t *n) {
    return guarded(h, "hist_CountUnsent", [&] { return hist::CountUnsent(h, n); });
}

extern "C" int hist_SendMarked(TvmHistory *local, TvmHistory *server, int64_t *sent) {
    // The same pairing as in hist_PushRuns: after an exception the text is found on server, while
    // local is only rolled back.
    const int rc = guarded(server, "hist_SendMarked", [&] { return hist::SendMarked(local, server, sent); });
    end_reading(local, rc);
    return rc;
}

extern "C" int hist_SchemaVersion(TvmHistory *h) {
    // The result is a version number and not a status, so the guard is given -1 rather than a
    // HIST_E_ code.
    return tvmplat::guard_export("hist_SchemaVersion", -1, [&] { return hist::SchemaVersion(h); });
}

extern "C" int hist_SetPageLimit(TvmHistory *h, uint32_t pages) {
    return guarded(h, "hist_SetPageLimit", [&] { return hist::SetPageLimit(h, pages); });
}

extern "C" int hist_TakeNumber(TvmHistory *h, const char *counter, int64_t *n) {
    return guarded(h, "hist_TakeNumber", [&] { return hist::TakeNumber(h, counter, n); });
}

extern "C" int hist_StoreRun(TvmHistory *h, const TDev *dev, const HistRunInfo *info, int64_t *id) {
    return guarded(h, "hist_StoreRun", [&] { return hist::StoreRun(h, dev, info, id); });
}

extern "C" int32_t hist_JudgeChannel(const TDev *dev, int ch) {
    // The guard is given HIST_VERDICT_NONE rather than a plain 0, because 0 stands for "fail" in
    // the verdict names of the audit trail.
    return tvmplat::guard_export("hist_JudgeChannel", int32_t(HIST_VERDICT_NONE),
                                 [&] { return hist::JudgeChannel(dev, ch); });
}

extern "C" int32_t hist_JudgeChannelRule(const TDev *dev, int ch, int32_t rule) {
    return tvmplat::guard_export("hist_JudgeChannelRule", int32_t(HIST_VERDICT_NONE),
                                 [&] { return hist::JudgeChannelRule(dev, ch, rule); });
}

extern "C" int32_t hist_ChannelHysteresis(const TDev *dev, int ch, int32_t rule, float limit_pct, HistHysteresis *out,
                                          int32_t max) {
    return tvmplat::guard_export("hist_ChannelHysteresis", int32_t(0),
                                 [&] { return hist::ChannelHysteresis(dev, ch, rule, limit_pct, out, max); });
}

extern "C" float hist_HysteresisLimit(const TDev *dev, int ch, float limit_pct) {
    return tvmplat::guard_export("hist_HysteresisLimit", 0.0f,
                                 [&] { return hist::HysteresisLimit(dev, ch, limit_pct); });
}

extern "C" int32_t hist_JudgeChannelHyst(const TDev *dev, int ch, int32_t rule, float limit_pct) {
    return tvmplat::guard_export("hist_JudgeChannelHyst", int32_t(HIST_VERDICT_NONE),
                                 [&] { return hist::JudgeChannelHyst(dev, ch, rule, limit_pct); });
}

extern "C" int hist_ListRuns(TvmHistory *h, const HistFilter *f, int32_t offset, int32_t limit, HistRunFn fn,
                             void *ctx) {
    return guarded(h, "hist_ListRuns", [&] { return hist::ListRuns(h, f, offset, limit, fn, ctx); });
}

extern "C" int hist_CountRuns(TvmHistory *h, const HistFilter *f, int64_t *count) {
    return guarded(h, "hist_CountRuns", [&] { return hist::CountRuns(h, f, count); });
}

extern "C" int hist_LoadRun(TvmHistory *h, int64_t id, HistRun *run) {
    return guarded(h, "hist_LoadRun", [&] { return hist::LoadRun(h, id, run); });
}

extern "C" int hist_JobPartner(TvmHistory *h, int64_t id, int64_t *other) {
    return guarded(h, "hist_JobPartner", [&] { return hist::JobPartner(h, id, other); });
}

extern "C" int hist_FindRun(TvmHistory *h, const char *uuid, int64_t *id) {
    return guarded(h, "hist_FindRun", [&] { return hist::FindRun(h, uuid, id); });
}

extern "C" int hist_CertificateId(TvmHistory *h, int64_t run_id, int32_t ch, char *uuid, size_t size) {
    return guarded(h, "hist_CertificateId", [&] { return hist::CertificateId(h, run_id, ch, uuid, size); });
}

extern "C" int hist_Drift(TvmHistory *h, const char *serial_no, const char *model, HistDriftFn fn, void *ctx) {
    return guarded(h, "hist_Drift", [&] { return hist::Drift(h, serial_no, model, fn, ctx); });
}

extern "C" int hist_ExportCsv(TvmHistory *h, const HistFilter *f, FILE *out) {
    return guarded(h, "hist_ExportCsv", [&] { return hist::ExportCsv(h, f, out); });
}

extern "C" int hist_LoadDev(TvmHistory *h, int64_t id, TDev *dev) {
    return guarded(h, "hist_LoadDev", [&] { return hist::LoadDev(h, id, dev); });
}

extern "C" int hist_AuditAppend(TvmHistory *h, int32_t kind, int64_t run_id, const char *name, const char *what,
                                const char *why, int64_t *seq) {
    // hist::AuditAppend rolls back when a step returns an error, but an exception, such as the one
    // hex_sha256 throws, jumps past that code; the rollback in failed then ends the transaction.
    return guarded(h, "hist_AuditAppend", [&] { return hist::AuditAppend(h, kind, run_id, name, what, why, seq); });
}

extern "C" int hist_ExportFund(TvmHistory *h, const HistFilter *f, const HistFundOptions *o, HistFundReport *report) {
    return guarded(h, "hist_ExportFund", [&] { return hist::ExportFund(h, f, o, report); });
}

extern "C" int hist_DueList(TvmHistory *h, const char *before, const char *owner, HistDueFn fn, void *ctx) {
    return guarded(h, "hist_DueList", [&] { return hist::DueList(h, before, owner, fn, ctx); });
}

extern "C" int hist_ListAudit(TvmHistory *h, int64_t run_id, HistAuditFn fn, void *ctx) {
    // The listing calls fn from inside the body, so an exception thrown by a C++ callback also
    // ends here and comes back as a code.
    return guarded(h, "hist_ListAudit", [&] { return hist::ListAudit(h, run_id, fn, ctx); });
}

extern "C" int hist_VerifyAudit(TvmHistory *h, HistAuditProblemFn fn, void *ctx, int64_t *entries, int64_t *problems) {
    // An exception skips the rollback at the end of hist::VerifyAudit, so the reading transaction
    // is closed by failed; entries and problems then keep the values they had before the call.
    return guarded(h, "hist_VerifyAudit", [&] { return hist::VerifyAudit(h, fn, ctx, entries, problems); });
}

extern "C" int hist_RecordReview(TvmHistory *h, int64_t run_id, const HistReview *review, const char *by) {
    return guarded(h, "hist_RecordReview", [&] { return hist::RecordReview(h, run_id, review, by); });
}

extern "C" int hist_Approve(TvmHistory *h, int64_t run_id, const char *by, const char *role) {
    return guarded(h, "hist_Approve", [&] { return hist::Approve(h, run_id, by, role); });
}

extern "C" int hist_IsAuthorised(TvmHistory *h, int64_t run_id, int *authorised) {
    return guarded(h, "hist_IsAuthorised", [&] { return hist::IsAuthorised(h, run_id, authorised); });
}

extern "C" int hist_Reissue(TvmHistory *h, int64_t run_id, const HistReview *changes, const char *protocol_no,
                            const char *why, const char *by, int64_t *new_id) {
    return guarded(h, "hist_Reissue", [&] { return hist::Reissue(h, run_id, changes, protocol_no, why, by, new_id); });
}
