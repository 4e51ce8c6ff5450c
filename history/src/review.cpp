// SPDX-License-Identifier: GPL-3.0-or-later
// Review and authorisation of a run: the results the operator records, the
// authorisation by someone else, and a corrected issue that names the one
// it replaces.  An authorised run is never changed here.
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "internal.h"

namespace {

using hist::Stmt;

// A null text becomes an empty string here, so the conversion is not called for it.
std::string text_of(const char *cp1251) { return cp1251 ? hist::utf8_of(cp1251, 4096) : std::string(); }

// A name as compared for "the same person": without spacing, letter case
// (Latin and Cyrillic) and the difference of Ё and Е.
std::string person_key(const std::string &utf8) {
    // Spacing and dots go first, so "Иванов И.И." and "иванов и. и." give the same key. A name
    // made of nothing but these gives an empty key, which Approve refuses.
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '.') continue;
        if (c < 0x80) {
            out += char(c >= 'A' && c <= 'Z' ? c + 32 : c);
            continue;
        }
        // two-byte Cyrillic: А..Я (D0 90..D0 AF), а..я (D0 B0..D1 8F), Ё ё
        if ((c == 0xD0 || c == 0xD1) && i + 1 < utf8.size()) {
            // The low five bits of the lead byte and the low six of the next make the code point.
            // Р (D0 A0) gives 0x420, becomes 0x440 and is written back as D1 80: the lead byte can
            // change with the case, so both bytes are rebuilt.
            unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            if (cp >= 0x410 && cp <= 0x42F) cp += 0x20;
            // Ё (0x401) lies outside А..Я and is not moved by the line above, so both of its cases
            // are mapped here.
            if (cp == 0x401 || cp == 0x451) cp = 0x435;  // ё as е
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
            // Steps over the second byte of the pair; the loop's own increment passes the first.
            ++i;
            continue;
        }
        // Other bytes are kept as they are, so letters of other scripts are compared exactly, case
        // included.
        out += char(c);
    }
    return out;
}

// Characters of a UTF-8 text (its lead bytes).
size_t chars_of(const char *utf8) {
    size_t n = 0;
    // Continuation bytes have the form 10xxxxxx and are not counted: "Ёж" is four bytes but two
    // characters. The pointer must not be null; callers test it first.
    for (const char *p = utf8; *p; ++p) n += (static_cast<unsigned char>(*p) & 0xC0) != 0x80;
    return n;
}

// A text longer than the run's field for it would be cut when read back:
// refused instead, naming the field ("" when all fit).
std::string too_long(const HistReview *r) {
    // Reissue may be called without changes, and then there is nothing to measure.
    if (!r) return {};
    const struct {
        const char *name, *value;
        size_t max;
    } fields[] = {{"the visual inspection", r->Inspection, 240},
                  {"the functional check", r->Functional, 240},
                  {"the deviations", r->Deviations, 480},
                  {"the customer's address", r->OwnerAddress, 240}};
    // Only the first field over its limit is named. A text of exactly the limit passes: 240
    // characters are accepted, 241 are not. Null fields are skipped, since apply_review leaves
    // their columns alone.
    for (const auto &f : fields)
        if (f.value && chars_of(f.value) > f.max)
            return std::string(f.name) + " is longer than " + std::to_string(f.max) + " characters";
    return {};
}

// What the checks need to know of a run. An approved_at of 0 means not authorised; replaced means
// that some other run names this one's uuid as the issue it replaces.
struct RunState {
    std::string uuid, op, protocol_no, inspection, functional;
    int64_t approved_at = 0;
    bool replaced = false;
};

// The run's state inside the caller's transaction; HIST_E_NOTFOUND when
// there is none.
int read_state(TvmHistory *h, int64_t id, RunState &st, const char *what) {
    // Whether a run is replaced is not stored on the run itself but looked up from the newer row's
    // link, so an old issue needs no update when it is superseded. The test against '' keeps rows
    // without a link from matching a run whose uuid is empty.
    Stmt s(h,
           "SELECT uuid, operator, protocol_no, inspection, functional_check, approved_at,"
           " EXISTS (SELECT 1 FROM run n WHERE n.replaces = r.uuid AND n.replaces <> '') FROM run r WHERE id = ?");
    if (!s) return hist::fail(h, what);
    s.integer(1, id);
    const int got = s.step();
    // Finishing without a row means the id is unknown, which is reported apart from a failed
    // query.
    if (got == hist::STEP_DONE)
        return hist::fail_code(h, HIST_E_NOTFOUND, std::string(what) + ": no run " + std::to_string(id));
    if (got != hist::STEP_ROW) return hist::fail(h, what);
    // Columns are read from 0, while parameters are bound from 1.
    st.uuid = s.text_at(0);
    st.op = s.text_at(1);
    st.protocol_no = s.text_at(2);
    st.inspection = s.text_at(3);
    st.functional = s.text_at(4);
    st.approved_at = s.int64(5);
    st.replaced = s.int64(6) != 0;
    return HIST_OK;
}

int refuse_authorised(TvmHistory *h, int64_t id, const char *what) {
    return hist::fail_code(h, HIST_E_AUTHORISED,
                           std::string(what) + ": run " + std::to_string(id) +
                               " is authorised and is not changed; a correction is a new issue of its protocol");
}

// The review's texts given (null: kept) onto run id.
int apply_review(TvmHistory *h, int64_t id, const HistReview *r, const char *what) {
    // A null review is a valid request to change nothing.
    if (!r) return HIST_OK;
    const struct {
        const char *column, *value;
    } fields[] = {{"inspection", r->Inspection},
                  {"functional_check", r->Functional},
                  {"deviations", r->Deviations},
                  {"owner_address", r->OwnerAddress}};
    // Each given field is its own UPDATE, so a failure midway leaves earlier fields written.
    // Callers therefore run this inside in_transaction, which rolls them back.
    for (const auto &f : fields) {
        // Null keeps the stored text, but an empty string is written and clears it.
        if (!f.value) continue;
        // the column's name is one of the table's above, never a caller's text
        const std::string sql = std::string("UPDATE run SET ") + f.column + " = ? WHERE id = ?";
        Stmt s(h, sql.c_str());
        if (!s) return hist::fail(h, what);
        s.text(1, f.value);
        s.integer(2, id);
        if (s.step() != hist::STEP_DONE) return hist::fail(h, what);
    }
    return HIST_OK;
}

// Words the audit entry for a review. With an inspection of "good", empty deviations and the rest
// null, the result is "visual inspection: good; deviations: not recorded"; null fields are left
// out because they were not touched.
std::string review_what(const HistReview *r) {
    std::string t;
    auto add = [&](const char *name, const char *v) {
        if (v) t += std::string(t.empty() ? "" : "; ") + name + ": " + (*v ? v : "not recorded");
    };
    if (r) {
        add("visual inspection", r->Inspection);
        add("functional check", r->Functional);
        add("deviations", r->Deviations);
        add("customer's address", r->OwnerAddress);
    }
    return t.empty() ? "nothing" : t;
}

// Runs body inside a write transaction: committed when it returns HIST_OK,
// else rolled back with nothing changed.
template <class F>
int in_transaction(TvmHistory *h, const char *what, F &&body) {
    // If the transaction cannot be started, the body does not run and there is nothing to roll
    // back.
    if (int rc = hist::begin(h, true); rc != HIST_OK) return rc;
    int rc = body();
    // A failed commit is handled like a failed body: it is rolled back and its code is returned.
    if (rc == HIST_OK) rc = hist::commit(h, what);
    if (rc != HIST_OK) hist::rollback(h);
    return rc;
}

}  // namespace

int hist::store_review(TvmHistory *h, int64_t run_id, const HistRunInfo *info) {
    // With copy_of set, the run's values come from that record and info is not read; otherwise
    // info must be valid.
    const HistRun *c = h->copy_of;
    Stmt s(h,
           "UPDATE run SET lab_name = ?, lab_address = ?, location = ?, owner_address = ?, operator_role = ?,"
           " inspection = ?, functional_check = ?, deviations = ?, conformity_spec = ?, approver = ?,"
           " approver_role = ?, approved_at = ?, replaces = ?, replaces_no = ? WHERE id = ?");
    if (!s) return fail(h, "storing the run (review)");
    // One counter numbers the parameters, so both branches must bind fourteen values in the order
    // of the SET list, leaving the fifteenth for the id. A new column has to be added in the
    // statement and in both branches.
    int i = 1;
    if (c) {
        // A copied run keeps its authorisation and its link to the issue it replaces, and its
        // texts are bound without the conversion used below.
        for (const char *t : {c->LabName, c->LabAddress, c->Location, c->OwnerAddress, c->OperatorRole, c->Inspection,
                              c->Functional, c->Deviations, c->ConformitySpec, c->Approver, c->ApproverRole})
            s.text(i++, t);
        s.integer(i++, c->ApprovedAt);
        s.text(i++, c->Replaces);
        s.text(i++, c->ReplacesNo);
    } else {
        for (const char *t : {info->LabName, info->LabAddress, info->Location, info->OwnerAddress, info->OperatorRole,
                              info->Inspection, info->Functional, info->Deviations, info->ConformitySpec})
            s.text(i++, text_of(t));
        // A newly stored run starts with no approver, an approved_at of 0 and no link; only
        // Approve and Reissue fill these in later.
        s.text(i++, "");
        s.text(i++, "");
        s.integer(i++, 0);
        s.text(i++, "");
        s.text(i++, "");
    }
    s.integer(i++, run_id);
    return s.step() == STEP_DONE ? HIST_OK : fail(h, "storing the run (review)");
}

int hist::IsAuthorised(TvmHistory *h, int64_t run_id, int *authorised) {
    // Once the arguments are accepted the result is set to 0, so a caller sees "not authorised"
    // after a failed query or an unknown run.
    if (!h || !authorised) return HIST_E_ARG;
    *authorised = 0;
    Stmt s(h, "SELECT approved_at FROM run WHERE id = ?");
    if (!s) return fail(h, "reading the run's authorisation");
    s.integer(1, run_id);
    const int got = s.step();
    if (got == STEP_DONE) return fail_code(h, HIST_E_NOTFOUND, "no run " + std::to_string(run_id));
    if (got != STEP_ROW) return fail(h, "reading the run's authorisation");
    *authorised = s.int64(0) != 0 ? 1 : 0;
    return HIST_OK;
}

int hist::RecordReview(TvmHistory *h, int64_t run_id, const HistReview *review, const char *by) {
    if (!h || !review) return HIST_E_ARG;
    const char *what = "recording the review";
    // Lengths are checked before the transaction opens, so a refused text costs no write lock.
    if (const std::string why = too_long(review); !why.empty())
        return fail_code(h, HIST_E_ARG, std::string(what) + ": " + why);
    return in_transaction(h, what, [&] {
        RunState st;
        if (int rc = read_state(h, run_id, st, what); rc != HIST_OK) return rc;
        // The state is read in the same transaction as the update, so the run cannot become
        // authorised between this test and the write.
        if (st.approved_at != 0) return refuse_authorised(h, run_id, what);
        if (int rc = apply_review(h, run_id, review, what); rc != HIST_OK) return rc;
        // The audit entry is part of the transaction: if it cannot be added, the recorded texts
        // are rolled back with it.
        return append_audit(h, HIST_AUDIT_CORRECTION, run_id, by ? by : "", "review recorded: " + review_what(review),
                            "recorded before authorisation");
    });
}

int hist::Approve(TvmHistory *h, int64_t run_id, const char *by, const char *role) {
    if (!h) return HIST_E_ARG;
    const char *what = "authorising the run";
    // Testing the key rather than the raw text also refuses a name of only spaces or dots.
    if (!by || person_key(by).empty())
        return fail_code(h, HIST_E_ARG, std::string(what) + ": the name of the one who authorises it is empty");
    if (chars_of(by) > 80 || (role && chars_of(role) > 80))
        return fail_code(h, HIST_E_ARG, std::string(what) + ": a name or role longer than 80 characters");
    return in_transaction(h, what, [&] {
        // The two runs of an as-found / as-left job are one protocol: both
        // are authorised together, or neither.
        std::vector<int64_t> runs{run_id};
        {
            // Finds the other runs of the same job that still await authorisation; one already
            // authorised is left out and does not block this one. A run without a job stands
            // alone.
            Stmt j(h,
                   "SELECT p.id FROM run r JOIN run p ON p.job_id = r.job_id AND p.id <> r.id WHERE r.id = ?"
                   " AND r.job_id IS NOT NULL AND p.approved_at = 0 ORDER BY p.id");
            if (!j) return fail(h, what);
            j.integer(1, run_id);
            int rc;
            while ((rc = j.step()) == STEP_ROW) runs.push_back(j.int64(0));
            // The loop also ends on an error, which must not pass for a complete list.
            if (rc != STEP_DONE) return fail(h, what);
        }
        std::vector<RunState> states(runs.size());
        // All runs are checked before the first is written. The requested run is at index 0, so a
        // nonzero k marks a run brought in through the job.
        for (size_t k = 0; k < runs.size(); ++k) {
            RunState &st = states[k];
            if (int rc = read_state(h, runs[k], st, what); rc != HIST_OK) return rc;
            const std::string run = "run " + std::to_string(runs[k]) + (k ? " (of the same job)" : "");
            if (st.approved_at != 0)
                return fail_code(h, HIST_E_AUTHORISED, std::string(what) + ": " + run + " is authorised already");
            // Names are compared by key, so another spelling of case, spacing or dots does not let
            // the operator authorise their own run. This holds for the operator of each run in the
            // list.
            if (person_key(by) == person_key(st.op))
                return fail_code(
                    h, HIST_E_OWNRUN,
                    std::string(what) + ": " + by + " is the operator of " + run + "; another person authorises it");
            // Both missing results are gathered into one message. Deviations are not required.
            std::string missing;
            if (st.inspection.empty()) missing = "the visual inspection (\"Внешний осмотр\")";
            if (st.functional.empty())
                missing += (missing.empty() ? "" : " and ") + std::string("the functional check (\"Опробование\")");
            if (!missing.empty())
                return fail_code(
                    h, HIST_E_NOTRECORDED,
                    std::string(what) + ": " + run + " cannot be authorised: " + missing + " not recorded");
        }
        // Taken once, so that runs authorised together carry the same time.
        const int64_t now = int64_t(time(nullptr));
        for (size_t k = 0; k < runs.size(); ++k) {
            Stmt s(h, "UPDATE run SET approver = ?, approver_role = ?, approved_at = ? WHERE id = ?");
            if (!s) return fail(h, what);
            s.text(1, by);
            s.text(2, role ? role : "");
            // Zero means "not authorised" and time() returns -1 on failure, so any value that is
            // not positive is stored as 1.
            s.integer(3, now > 0 ? now : 1);
            s.integer(4, runs[k]);
            if (s.step() != STEP_DONE) return fail(h, what);
            const std::string &no = states[k].protocol_no;
            // Each run gets its own audit entry; that of a run brought in through the job also
            // names the requested run.
            if (int rc = append_audit(h, HIST_AUDIT_APPROVAL, runs[k], by,
                                      std::string("run authorised") +
                                          (role && *role ? std::string(" as ") + role : "") +
                                          (no.empty() ? "" : ", protocol № " + no) +
                                          (k ? ", with run " + std::to_string(run_id) + " of its job" : ""),
                                      "");
                rc != HIST_OK)
                return rc;
        }
        return int(HIST_OK);
    });
}

int hist::Reissue(TvmHistory *h, int64_t run_id, const HistReview *changes, const char *protocol_no, const char *why,
                  const char *by, int64_t *new_id) {
    if (!h) return HIST_E_ARG;
    const char *what = "issuing a corrected protocol";
    // The reason is required because it is stored with the audit entry of the new issue.
    if (!why || !*why) return fail_code(h, HIST_E_ARG, std::string(what) + ": the reason of the correction is empty");
    if (const std::string bad = too_long(changes); !bad.empty())
        return fail_code(h, HIST_E_ARG, std::string(what) + ": " + bad);
    int64_t made = 0;
    const int rc = in_transaction(h, what, [&] {
        RunState st;
        if (int rc = read_state(h, run_id, st, what); rc != HIST_OK) return rc;
        // A run can be replaced only once, so corrections form a chain: to correct again, start
        // from the latest issue.
        if (st.replaced)
            return fail_code(h, HIST_E_ARG,
                             std::string(what) + ": run " + std::to_string(run_id) +
                                 " has been replaced by a newer issue; that one is corrected");
        // Every column of the run's tables at this schema version is
        // copied by name; the new issue's identity, number, authorisation
        // and link are its own.
        const std::vector<std::string> run_cols = table_columns("run");
        std::string cols, exprs;
        for (const std::string &c : run_cols) {
            // The id is left out so that the database assigns a new one.
            if (c == "id") continue;
            // Names and expressions are built in the same pass, so they stay paired whatever the
            // column order. Columns id, uuid, operator, approved_at give "uuid, operator,
            // approved_at" and ":uuid, r.operator, 0".
            cols += (cols.empty() ? "" : ", ") + c;
            std::string e = "r." + c;
            if (c == "uuid") e = ":uuid";
            else if (c == "protocol_no") e = ":no";
            else if (c == "approver" || c == "approver_role") e = "''";
            else if (c == "approved_at") e = "0";
            else if (c == "replaces") e = "r.uuid";
            else if (c == "replaces_no") e = "r.protocol_no";
            exprs += (exprs.empty() ? "" : ", ") + e;
        }
        {
            const std::string sql = "INSERT INTO run (" + cols + ") SELECT " + exprs +
                                    " FROM run r WHERE r.id = :old RETURNING id";
            Stmt s(h, sql.c_str());
            if (!s) return fail(h, what);
            // The parameters' positions depend on the order of the columns, so they are looked up
            // by name.
            s.text(s.index(":uuid"), new_uuid());
            // Without a new number the corrected issue keeps the old one; replaces_no holds the
            // old number in either case.
            s.text(s.index(":no"), protocol_no ? protocol_no : st.protocol_no.c_str());
            s.integer(s.index(":old"), run_id);
            // RETURNING hands back the new id as a row, so success here is a row and not the end
            // of the statement.
            if (s.step() != STEP_ROW) return fail(h, what);
            made = s.int64(0);
        }
        // The rows belonging to the run are copied too, with only run_id changed, so the new issue
        // does not depend on the old one's rows.
        for (const char *table : {"channel", "point", "relay", "fund"}) {
            std::string c2, e2;
            for (const std::string &c : table_columns(table)) {
                c2 += (c2.empty() ? "" : ", ") + c;
                e2 += (e2.empty() ? "" : ", ") + (c == "run_id" ? std::string("CAST(? AS BIGINT)") : "t." + c);
            }
            const std::string sql = std::string("INSERT INTO ") + table + " (" + c2 + ") SELECT " + e2 + " FROM " +
                                    table + " t WHERE t.run_id = ?";
            Stmt s(h, sql.c_str());
            if (!s) return fail(h, what);
            // The placeholder in the SELECT list comes before the one in WHERE, so the new id is
            // bound first and the old one second.
            s.integer(1, made);
            s.integer(2, run_id);
            if (s.step() != STEP_DONE) return fail(h, what);
        }
        // Applied after the copy, so given texts override the copied ones, and only on the new
        // row.
        if (int rc = apply_review(h, made, changes, what); rc != HIST_OK) return rc;
        // When the outbox is in use, the new issue is queued in the same transaction, so a
        // rollback leaves no entry for a run that does not exist.
        if (h->outbox) {
            Stmt s(h, "INSERT INTO outbox (run_id) VALUES (?)");
            if (!s) return fail(h, what);
            s.integer(1, made);
            if (s.step() != STEP_DONE) return fail(h, what);
        }
        const std::string no = protocol_no ? protocol_no : st.protocol_no;
        // The entry is filed under the new run and names the old one by id and uuid.
        return append_audit(h, HIST_AUDIT_CORRECTION, made, by ? by : "",
                            "new issue" + (no.empty() ? std::string() : " № " + no) + " of run " +
                                std::to_string(run_id) + " (" + st.uuid + ")" +
                                (st.protocol_no.empty() ? std::string() : ", protocol № " + st.protocol_no) +
                                ", which it replaces; " + review_what(changes),
                            why);
    });
    // Set only after the commit; on failure the caller's variable is left untouched.
    if (rc == HIST_OK && new_id) *new_id = made;
    return rc;
}
