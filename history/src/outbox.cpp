// SPDX-License-Identifier: GPL-3.0-or-later
// The outbox of a station whose lab keeps its history on a server: each run
// is stored in the station's own file first, marked in the same
// transaction, and sent on when the server answers.  A mark goes only once
// the server has committed the run, and the server knows a run by its
// UUID, so sending again after any failure never stores a run twice.
#include <string>
#include <utility>
#include <vector>

#include "internal.h"

namespace {

// The marked runs, oldest first: id and UUID.
int marked_runs(TvmHistory *local, std::vector<std::pair<int64_t, std::string>> &runs) {
    hist::Stmt s(local, "SELECT run.id, run.uuid FROM outbox JOIN run ON run.id = outbox.run_id"
                        " WHERE outbox.sent = 0 ORDER BY run.id");
    if (!s) return hist::fail(local, "listing the runs to send");
    int rc;
    while ((rc = s.step()) == hist::STEP_ROW) runs.emplace_back(s.int64(0), s.text_at(1));
    return rc == hist::STEP_DONE ? HIST_OK : hist::fail(local, "listing the runs to send");
}

// The run stays in the outbox, marked sent: a certificate's identifier
// kept for it later marks it to send again (hist_CertificateId).
int clear_mark(TvmHistory *local, int64_t id) {
    hist::Stmt s(local, "UPDATE outbox SET sent = 1 WHERE run_id = ?");
    if (!s) return hist::fail(local, "clearing a sent run's mark");
    s.integer(1, id);
    return s.step() == hist::STEP_DONE ? HIST_OK : hist::fail(local, "clearing a sent run's mark");
}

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
    hist::Stmt s(h, "SELECT count(*) FROM outbox WHERE sent = 0");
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
        bool copied = false;
        if (int rc = hist::copy_missing(local, run.first, run.second, server, &copied); rc != HIST_OK) return rc;
        if (copied && sent) ++*sent;
        if (int rc = hist::copy_certificate_ids(local, server, run.first); rc != HIST_OK) return rc;
        if (int rc = clear_mark(local, run.first); rc != HIST_OK) return rc;
    }
    return HIST_OK;
}
