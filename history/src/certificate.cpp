// SPDX-License-Identifier: GPL-3.0-or-later
// Certificate identifiers kept with the runs: a digital calibration
// certificate of a run and channel carries the same UUID every time it is
// made, from a station's file as from the lab's server.
#include <cstring>

#include "internal.h"

namespace {

enum { kUuidLen = 36, kDamaged = -2 };

// The kept identifier into uuid: STEP_ROW, STEP_DONE (none), STEP_ERROR or
// kDamaged (not a UUID's length).
int read_id(TvmHistory *h, int64_t run_id, int32_t ch, char *uuid) {
    hist::Stmt s(h, "SELECT uuid FROM dcc_id WHERE run_id = ? AND ch = ?");
    if (!s) return hist::STEP_ERROR;
    s.integer(1, run_id);
    s.integer(2, ch);
    const int rc = s.step();
    if (rc != hist::STEP_ROW) return rc;
    if (s.bytes(0) != kUuidLen) return kDamaged;
    std::memcpy(uuid, s.text_at(0), kUuidLen + 1);
    return rc;
}

// A new identifier for a run and channel that have none, in one
// transaction: the run must have the channel, and a row another caller
// stored first wins.
int keep_new_id(TvmHistory *h, int64_t run_id, int32_t ch, char *uuid) {
    const char *what = "keeping the certificate's identifier";
    if (!h->db->begin(true)) return hist::fail(h, what);
    int rc = HIST_OK;
    {
        hist::Stmt run(
            h, "SELECT (SELECT count(*) FROM channel WHERE run_id = r.id AND ch = ?) FROM run r WHERE r.id = ?");
        if (!run) rc = hist::fail(h, what);
        else {
            run.integer(1, ch);
            run.integer(2, run_id);
            const int got = run.step();
            if (got == hist::STEP_DONE) rc = hist::fail_code(h, HIST_E_NOTFOUND, "no run " + std::to_string(run_id));
            else if (got != hist::STEP_ROW) rc = hist::fail(h, what);
            else if (run.int64(0) == 0)
                rc = hist::fail_code(h, HIST_E_NOTFOUND,
                                     "run " + std::to_string(run_id) + " has no channel " + std::to_string(ch + 1));
        }
    }
    if (rc == HIST_OK) {
        hist::Stmt ins(h, "INSERT INTO dcc_id (run_id, ch, uuid) VALUES (?, ?, ?) ON CONFLICT (run_id, ch) DO NOTHING");
        if (!ins) rc = hist::fail(h, what);
        else {
            ins.integer(1, run_id);
            ins.integer(2, ch);
            ins.text(3, hist::new_uuid());
            if (ins.step() != hist::STEP_DONE) rc = hist::fail(h, what);
        }
    }
    // A run of a station's file already sent to the lab's server goes again,
    // to take the identifier there: a certificate made from the server's
    // copy then carries the same one.
    if (rc == HIST_OK && !h->db->is_server()) {
        hist::Stmt again(h, "UPDATE outbox SET sent = 0 WHERE run_id = ?");
        if (!again) rc = hist::fail(h, what);
        else {
            again.integer(1, run_id);
            if (again.step() != hist::STEP_DONE) rc = hist::fail(h, what);
        }
    }
    if (rc == HIST_OK && read_id(h, run_id, ch, uuid) != hist::STEP_ROW) rc = hist::fail(h, what);
    if (rc == HIST_OK) rc = hist::commit(h, what);
    if (rc != HIST_OK) h->db->rollback();
    return rc;
}

}  // namespace

int hist::CertificateId(TvmHistory *h, int64_t run_id, int32_t ch, char *uuid, size_t size) {
    if (!h) return HIST_E_ARG;
    if (!uuid || size < kUuidLen + 1 || ch < 0 || ch > 3)
        return hist::fail_code(h, HIST_E_ARG, "a certificate's identifier: no room for it or no such channel");
    uuid[0] = '\0';
    const int got = read_id(h, run_id, ch, uuid);
    if (got == hist::STEP_ROW) return HIST_OK;
    if (got == kDamaged)
        return hist::fail_code(h, HIST_E_BADRUN,
                               "the certificate's identifier of run " + std::to_string(run_id) + " is damaged");
    if (got == hist::STEP_ERROR) return hist::fail(h, "reading the certificate's identifier");
    return keep_new_id(h, run_id, ch, uuid);
}
