// SPDX-License-Identifier: GPL-3.0-or-later
// The outbox of a station whose lab keeps its history on a server: each run
// is stored in the station's own file first, marked in the same
// transaction, and sent on when the server answers.  A mark goes only once
// the server has committed the run, and the server knows a run by its
// UUID, so sending again after any failure never stores a run twice.
//
// A run's mark (outbox.sent): 0 to send, 2 being sent, 1 sent.  The sender
// takes a run to 2 before it reads it and clears only a 2: a certificate's
// identifier kept for the run meanwhile puts it back to 0, and the run goes
// again rather than being cleared with the identifier left behind.
#include <string>
#include <utility>
#include <vector>

#include "internal.h"

namespace {

// The marked runs, oldest first: id and UUID.
int marked_runs(TvmHistory *local, std::vector<std::pair<int64_t, std::string>> &runs) {
    hist::Stmt s(local,
                 "SELECT run.id, run.uuid FROM outbox JOIN run ON run.id = outbox.run_id"
                 " WHERE outbox.sent <> 1 ORDER BY run.id");
    if (!s) return hist::fail(local, "listing the runs to send");
    int rc;
    while ((rc = s.step()) == hist::STEP_ROW) runs.emplace_back(s.int64(0), s.text_at(1));
    return rc == hist::STEP_DONE ? HIST_OK : hist::fail(local, "listing the runs to send");
}

// Runs one of the mark's changes below on the run `id`.
int change_mark(TvmHistory *local, const char *sql, int64_t id, const char *what) {
    hist::Stmt s(local, sql);
    if (!s) return hist::fail(local, what);
    s.integer(1, id);
    return s.step() == hist::STEP_DONE ? HIST_OK : hist::fail(local, what);
}
const char kTaking[] = "UPDATE outbox SET sent = 2 WHERE run_id = ?";
const char kSent[] = "UPDATE outbox SET sent = 1 WHERE run_id = ? AND sent = 2";

}  // namespace

int hist::SetOutbox(TvmHistory *h, int on) {
    if (!h) return HIST_E_ARG;
    if (h->db->is_server())
        return hist::fail_code(h, HIST_E_ARG, "the outbox belongs to a station's own file, not to a server");
    h->outbox = on != 0;
    return HIST_OK;
}

int hist::CountUnsent(TvmHistory *h, int64_t *n) {
    if (!h || !n) return HIST_E_ARG;
    *n = 0;
    if (h->db->is_server()) return HIST_OK;  // a server keeps no outbox: nothing waits in it
    hist::Stmt s(h, "SELECT count(*) FROM outbox WHERE sent <> 1");
    if (!s || s.step() != hist::STEP_ROW) return hist::fail(h, "counting the runs to send");
    *n = s.int64(0);
    return HIST_OK;
}

int hist::SendMarked(TvmHistory *local, TvmHistory *server, int64_t *sent) {
    if (sent) *sent = 0;
    if (!local || !server || local == server) return HIST_E_ARG;
    if (local->db->is_server())
        return hist::fail_code(local, HIST_E_ARG, "sending: the runs to send are in a station's file, not on a server");
    std::vector<std::pair<int64_t, std::string>> runs;
    if (int rc = marked_runs(local, runs); rc != HIST_OK) return rc;
    for (const auto &run : runs) {
        if (int rc = change_mark(local, kTaking, run.first, "taking a run to send"); rc != HIST_OK) return rc;
        bool copied = false;
        if (int rc = hist::copy_missing(local, run.first, run.second, server, &copied); rc != HIST_OK) return rc;
        if (copied && sent) ++*sent;
        if (int rc = hist::copy_certificate_ids(local, server, run.first); rc != HIST_OK) return rc;
        // The run stays in the outbox, marked sent, unless something was
        // kept for it while it went (its mark is back at 0).
        if (int rc = change_mark(local, kSent, run.first, "clearing a sent run's mark"); rc != HIST_OK) return rc;
    }
    return HIST_OK;
}
