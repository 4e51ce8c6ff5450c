// SPDX-License-Identifier: GPL-3.0-or-later
// The audit trail: an append-only list of what was done to the history
// (runs stored, authorised, corrected, certified, exported), each entry
// chained to the one before by SHA-256, and a run's entry sealing the run's
// stored values.  A run changed or deleted by another hand, or an entry
// changed or removed, no longer matches the chain.
#include <openssl/evp.h>
#include <sqlite3.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "internal.h"

namespace {

// Indexed by the HIST_AUDIT_ kind, so the order must follow those constants, with an empty name in
// place 0. A new kind needs a name here and a wider range in known_kind, which guards the
// indexing.
const char *const kKindNames[] = {"", "run", "approval", "correction", "certificate", "export"};
// The lowest version that digest_version accepts in front of a digest.
constexpr int kFirstSealed = hist::kAuditVersion;  // no run was sealed before the trail

bool known_kind(int32_t k) { return k >= HIST_AUDIT_RUN && k <= HIST_AUDIT_EXPORT; }

// Gives the digest as lower-case hex, 64 characters for the 32 bytes of SHA-256. The text is
// stored and later compared as a string, so its form must not change.
std::string hex_sha256(const std::string &data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // EVP_Digest returns 1 on success. Anything else throws, so that no entry is ever written with
    // an empty or partial hash.
    if (EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available (libcrypto)");
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
        // High half of the byte first: 0xAF gives "a", then "f".
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

// One field of a hashed text: its length, then its bytes, so that no two
// different lists of fields give the same text.
void field(std::string &out, const std::string &v) {
    // The fields "ab" and "c" give "2:ab;1:c;", while "a" and "bc" give "1:a;2:bc;", although the
    // bare letters are the same. The length counts bytes. Changing this form would make every
    // stored hash and digest fail its check.
    out += std::to_string(v.size());
    out += ':';
    out += v;
    out += ';';
}

// The user this process runs as.
std::string account() {
    // The strings pw points to live in this buffer, so the name has to be copied into the returned
    // std::string before the function ends.
    char buf[4096];
    passwd pw{}, *found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry and then leaves found null, so both
    // have to be tested. A process without an entry is recorded by number, such as "uid 1000".
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name) return found->pw_name;
    return "uid " + std::to_string(geteuid());
}

// One row of the trail. prev holds the hash of the entry before and hash covers all the other
// fields, prev included, which is what links the rows.
struct Entry {
    int64_t seq = 0, at = 0, run_id = 0;
    int32_t kind = 0;
    std::string uuid, account, name, what, why, content, prev, hash;

    // Used both to write an entry and to check it, so the two cannot drift apart. The order of the
    // fields and the leading tag are part of the hashed text: changing either would make all
    // stored entries look altered.
    std::string computed_hash() const {
        std::string t = "tvm-audit-1;";
        for (const std::string &v : {std::to_string(seq), std::to_string(at), std::to_string(kind),
                                     std::to_string(run_id), uuid, account, name, what, why, content, prev})
            field(t, v);
        return hex_sha256(t);
    }
};

// read_entry and hist::ListAudit read these columns by position: the numbers are 0 to 3 and the
// eight texts start at 4. A column moved or added here must be moved there too.
const char kEntryColumns[] = "seq, at, kind, run_id, run_uuid, account, name, what, why, content, prev, hash";

Entry read_entry(hist::Stmt &s) {
    Entry e;
    e.seq = s.int64(0);
    e.at = s.int64(1);
    e.kind = s.int32(2);
    // An entry about no run is stored with NULL but hashed with 0, so NULL has to be turned back
    // into 0 for the hash to match.
    e.run_id = s.is_null(3) ? 0 : s.int64(3);
    std::string *texts[] = {&e.uuid, &e.account, &e.name, &e.what, &e.why, &e.content, &e.prev, &e.hash};
    for (int i = 0; i < 8; ++i) *texts[i] = s.s->column_as_text(4 + i);
    return e;
}

// The columns of the run's tables at schema version `version`, as its
// steps make them (the same names in both stores): a run sealed at one
// version is checked over those columns only, so that a later step adding
// a column does not make every earlier run look changed.
using Columns = std::map<std::string, std::set<std::string>>;

// Learns the columns by running the SQLite migration steps in an empty in-memory database and
// asking it for its tables. The result is cached for each version, and the caller gets a copy, so
// nothing shared is used once the lock is released.
Columns columns_at(int version) {
    static std::mutex lock;
    static std::map<int, Columns> made;
    std::lock_guard<std::mutex> hold(lock);
    if (auto it = made.find(version); it != made.end()) return it->second;
    Columns cols;
    sqlite3 *raw = nullptr;
    // SQLite may hand out a connection even when opening fails, and that one needs closing too;
    // hence the owner below takes raw without looking at ok.
    bool ok = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) == SQLITE_OK;
    // closed however this ends (memory may run out on the way)
    const std::unique_ptr<sqlite3, int (*)(sqlite3 *)> ref(raw, sqlite3_close_v2);
    // Step v leads from version v to v + 1, so version 3 runs steps 0, 1 and 2. The second bound
    // keeps the index inside the steps this program has.
    for (int v = 0; ok && v < version && v < HIST_SCHEMA_VERSION; ++v)
        ok = sqlite3_exec(ref.get(), hist::kSqliteMigrations[v], nullptr, nullptr, nullptr) == SQLITE_OK;
    // A table that does not exist at this version yields no rows and so gets no key in cols;
    // run_digest takes the missing key as a sign to leave the table out.
    for (const char *table : {"run", "channel", "point", "relay", "fund"}) {
        sqlite3_stmt *raw_s = nullptr;
        const std::string sql = std::string("SELECT name FROM pragma_table_info('") + table + "')";
        if (ok) sqlite3_prepare_v2(ref.get(), sql.c_str(), -1, &raw_s, nullptr);
        const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> s(raw_s, sqlite3_finalize);
        if (s)
            while (sqlite3_step(s.get()) == SQLITE_ROW)
                cols[table].insert(reinterpret_cast<const char *>(sqlite3_column_text(s.get(), 0)));
    }
    if (!ok) throw std::runtime_error("the history's own schema cannot be made in memory");
    // kept whole or not at all (memory may run out on the way)
    return made.emplace(version, std::move(cols)).first->second;
}

// The digest of a run's stored values: its row, channels, point rows and
// relay records, every column of schema version `version` by name (so that
// the order of the columns in the store does not matter), as
// "VERSION:HEX".  *exists: the run's row is there.
int run_digest(TvmHistory *h, int64_t run_id, int version, std::string &digest, bool *exists) {
    // Sealing passes the current version, checking passes the one written in the old digest, so
    // both sides hash the same set of columns.
    const Columns sealed = columns_at(version);
    // The rows are hashed in the order they arrive, so the queries for more than one row need
    // their ORDER BY. The order of the tables in this list counts as well.
    static const struct {
        const char *table, *sql;
    } kParts[] = {
        {"run", "SELECT * FROM run WHERE id = ?"},
        {"channel", "SELECT * FROM channel WHERE run_id = ? ORDER BY ch"},
        {"point", "SELECT * FROM point WHERE run_id = ? ORDER BY ch, idx"},
        {"relay", "SELECT * FROM relay WHERE run_id = ? ORDER BY ch"},
        {"fund", "SELECT * FROM fund WHERE run_id = ? ORDER BY ch"},
    };
    std::string text = "tvm-run-1;";
    *exists = false;
    for (const auto &part : kParts) {
        // a table the run's version did not have is not part of its seal
        if (!sealed.count(part.table) || sealed.at(part.table).empty()) continue;
        hist::Stmt s(h, part.sql);
        if (!s) return hist::fail(h, "sealing the run");
        s.integer(1, run_id);
        int rc;
        while ((rc = s.step()) == hist::STEP_ROW) {
            // Only the run's own row sets this. The digest of a deleted run is still computed,
            // over whatever rows remain, so a caller has to look at *exists before comparing
            // digests.
            if (std::strcmp(part.table, "run") == 0) *exists = true;
            std::vector<std::pair<std::string, int>> columns;
            const auto &known = sealed.at(part.table);
            // A run sealed at version 5 is not affected by a column that arrives with version 6:
            // the name is not in known and the column is passed over.
            for (int c = 0; c < s.s->column_count(); ++c)
                if (known.count(s.s->column_name(c))) columns.emplace_back(s.s->column_name(c), c);
            // Sorts by name while each pair keeps its position in the result, which is needed
            // below to fetch the value.
            std::sort(columns.begin(), columns.end());
            // The table's name is repeated for every row and so marks where one row ends and the
            // next begins.
            field(text, part.table);
            for (const auto &[name, c] : columns) {
                field(text, name);
                // NULL and an empty text must not hash alike: the empty text gives "0:;", whereas
                // NULL is written as a marker of five bytes that starts with the control character
                // 1.
                field(text, s.is_null(c) ? std::string("\x01null") : s.s->column_as_text(c));
            }
        }
        if (rc != hist::STEP_DONE) return hist::fail(h, "sealing the run");
    }
    // The version in front lets a later check pick the same columns again through digest_version.
    digest = std::to_string(version) + ":" + hex_sha256(text);
    return HIST_OK;
}

// The version a sealed digest was made at (0: not one of ours).
int digest_version(const std::string &content) {
    // At most four digits may stand before the colon, so the sum below cannot overflow. For "12:"
    // followed by the hex, v goes from 0 to 1 and then to 1 * 10 + 2 = 12.
    const size_t colon = content.find(':');
    if (colon == std::string::npos || colon == 0 || colon > 4) return 0;
    int v = 0;
    for (size_t i = 0; i < colon; ++i) {
        if (content[i] < '0' || content[i] > '9') return 0;
        v = v * 10 + (content[i] - '0');
    }
    // A version outside the range this program can rebuild also gives 0, and hist::VerifyAudit
    // then reports the entry instead of computing a digest for it.
    return v >= kFirstSealed && v <= HIST_SCHEMA_VERSION ? v : 0;
}

std::string kind_text(int32_t kind) {
    return kind == HIST_KIND_RELAY         ? "relay check"
           : kind == HIST_KIND_HART        ? "HART verification"
           : kind == HIST_KIND_CALIBRATION ? "calibration"
                                           : "verification";
}

}  // namespace

namespace hist {

// Adds one entry inside a transaction that the caller has begun and must commit or roll back;
// nothing is committed here. Entry, chain link and the change it describes can thus be kept or
// dropped together.
int append_audit(TvmHistory *h, int32_t kind, int64_t run_id, const std::string &name, const std::string &what,
                 const std::string &why, int64_t *seq) {
    const char *where = "adding to the audit trail";
    // The lock has to come before the last entry is read. Otherwise two writers could read the
    // same last entry and both continue from it with the same number and the same prev.
    if (!h->db->lock_audit()) return fail(h, where);
    Entry e;
    {
        Stmt last(h, "SELECT seq, hash FROM audit ORDER BY seq DESC LIMIT 1");
        if (!last) return fail(h, where);
        const int got = last.step();
        if (got == STEP_ERROR) return fail(h, where);
        // After entry 41 the next is 42 and carries the hash of 41. In an empty trail the first
        // entry is 1 with an empty prev, which are the values hist::VerifyAudit starts from.
        e.seq = got == STEP_ROW ? last.int64(0) + 1 : 1;
        e.prev = got == STEP_ROW ? last.s->column_as_text(1) : std::string();
    }
    // With run_id 0 the entry concerns no run, and uuid and content stay empty.
    if (run_id) {
        Stmt r(h, "SELECT uuid FROM run WHERE id = ?");
        if (!r) return fail(h, where);
        r.integer(1, run_id);
        const int got = r.step();
        if (got == STEP_DONE)
            return fail_code(h, HIST_E_NOTFOUND, std::string(where) + ": no run " + std::to_string(run_id));
        if (got != STEP_ROW) return fail(h, where);
        e.uuid = r.s->column_as_text(0);
        bool exists = false;
        // An entry of any kind that names a run seals the run's values as they are now. A program
        // that changes a run on purpose must therefore add its entry after the change, or the next
        // check will report the run.
        if (int rc = run_digest(h, run_id, HIST_SCHEMA_VERSION, e.content, &exists); rc != HIST_OK) return rc;
    }
    e.at = int64_t(time(nullptr));
    e.kind = kind;
    e.run_id = run_id;
    e.account = account();
    e.name = name.empty() ? e.account : name;
    e.what = what;
    e.why = why;
    // Has to come after all other fields are set, since it covers each of them.
    e.hash = e.computed_hash();
    Stmt ins(h,
             "INSERT INTO audit (seq, at, kind, run_id, run_uuid, account, name, what, why, content, prev, hash)"
             " VALUES (?,?,?,?,?,?,?,?,?,?,?,?)");
    if (!ins) return fail(h, where);
    ins.integer(1, e.seq);
    ins.integer(2, e.at);
    ins.integer(3, e.kind);
    if (run_id) ins.integer(4, run_id);
    else ins.null(4);
    // The eight texts fill parameters 5 to 12, in the order of the column list above.
    int i = 5;
    for (const std::string *t : {&e.uuid, &e.account, &e.name, &e.what, &e.why, &e.content, &e.prev, &e.hash})
        ins.text(i++, *t);
    if (ins.step() != STEP_DONE) return fail(h, where);
    // Set before the caller commits, so the number counts only if the whole operation succeeds.
    if (seq) *seq = e.seq;
    return HIST_OK;
}

int seal_unaudited_runs(TvmHistory *h) {
    // The runs are collected first and the query is closed before any entry is added, because
    // append_audit writes to the audit table that the query reads.
    std::vector<std::pair<int64_t, std::string>> runs;
    {
        // The inner IS NOT NULL is essential: entries about no run hold NULL, and in SQL a NOT IN
        // over a list with a NULL is never true, so no run would be found.
        Stmt s(h,
               "SELECT id, operator FROM run WHERE id NOT IN (SELECT run_id FROM audit WHERE run_id IS NOT NULL)"
               " ORDER BY id");
        if (!s) return fail(h, "sealing the runs kept so far");
        int rc;
        while ((rc = s.step()) == STEP_ROW) runs.emplace_back(s.int64(0), s.s->column_as_text(1));
        if (rc != STEP_DONE) return fail(h, "sealing the runs kept so far");
    }
    // Goes by ascending id, so the entries follow the order of the runs. The first failure stops
    // the loop and leaves the entries made so far to the caller's transaction.
    for (const auto &[id, op] : runs)
        if (int rc = append_audit(h, HIST_AUDIT_RUN, id, op,
                                  "run kept before the audit trail began, sealed by the upgrade", "");
            rc != HIST_OK)
            return rc;
    return HIST_OK;
}

// The names come out in alphabetical order, not in the order of the table. A table outside the
// five that columns_at looks at gives an empty list.
std::vector<std::string> table_columns(const char *table) {
    const Columns cols = columns_at(HIST_SCHEMA_VERSION);
    const auto it = cols.find(table);
    if (it == cols.end()) return {};
    return std::vector<std::string>(it->second.begin(), it->second.end());
}

// Takes the newest entry that sealed the run's values. An empty result can mean that there is no
// such entry or that the query failed; the two are not told apart.
std::string run_entry_hash(TvmHistory *h, int64_t run_id) {
    Stmt s(h, "SELECT hash FROM audit WHERE run_id = ? AND content <> '' ORDER BY seq DESC LIMIT 1");
    if (!s) return "";
    s.integer(1, run_id);
    return s.step() == STEP_ROW ? s.s->column_as_text(0) : std::string();
}

// What the store's entry of a freshly stored run says.
std::string stored_run_text(TvmHistory *h, int32_t kind, bool complete, int32_t verdict) {
    static const char *const kVerdicts[] = {"fail", "pass", "no verdict", "conditional pass", "conditional fail"};
    // A complete calibration with verdict 1 reads "calibration, complete, pass". The range test
    // guards the index into kVerdicts, and a verdict outside 0 to 4 is written as "?".
    std::string t = kind_text(kind) + (complete ? ", complete, " : ", incomplete, ") +
                    (verdict >= 0 && verdict <= 4 ? kVerdicts[verdict] : "?");
    if (!h->copied_from.empty()) return "run stored as a copy: " + t + "; " + h->copied_from;
    return "run stored: " + t + ", station " + h->station;
}

}  // namespace hist

// Returns a constant string that the caller must not free, and an empty one for an unknown kind.
const char *hist_AuditKindName(int32_t kind) { return known_kind(kind) ? kKindNames[kind] : ""; }

int hist::AuditAppend(TvmHistory *h, int32_t kind, int64_t run_id, const char *name, const char *what, const char *why,
                      int64_t *seq) {
    if (!h) return HIST_E_ARG;
    // A run's own entry is refused here because it is written through append_audit, as
    // seal_unaudited_runs does. run_id 0 is allowed and means that the entry concerns no run.
    if (!known_kind(kind) || kind == HIST_AUDIT_RUN || !what || !*what || run_id < 0)
        return fail_code(h, HIST_E_ARG, "the audit trail: an entry of an unknown kind, a run's own, or saying nothing");
    if (kind == HIST_AUDIT_CORRECTION && (!why || !*why))
        return fail_code(h, HIST_E_ARG, "the audit trail: a correction needs its reason");
    // The write transaction must be open before append_audit takes its lock and reads the last
    // entry, and it stays open until the new entry is committed.
    if (int rc = begin(h, true); rc != HIST_OK) return rc;
    int rc = append_audit(h, kind, run_id, name ? name : "", what, why ? why : "", seq);
    if (rc == HIST_OK) rc = commit(h, "adding to the audit trail");
    // Reached after a failed commit as well as a failed append, so the handle is not left inside a
    // transaction.
    if (rc != HIST_OK) rollback(h);
    return rc;
}

int hist::ListAudit(TvmHistory *h, int64_t run_id, HistAuditFn fn, void *ctx) {
    if (!h || !fn) return HIST_E_ARG;
    // run_id 0 leaves out the WHERE and lists the whole trail, oldest entry first.
    const std::string sql = std::string("SELECT ") + kEntryColumns + " FROM audit" +
                            (run_id ? " WHERE run_id = ?" : "") + " ORDER BY seq";
    Stmt s(h, sql.c_str());
    if (!s) return fail(h, "reading the audit trail");
    if (run_id) s.integer(1, run_id);
    // One entry is filled again for every row, so fn must copy whatever it wants to keep after it
    // returns.
    auto e = std::make_unique<HistAuditEntry>();
    int rc;
    while ((rc = s.step()) == STEP_ROW) {
        std::memset(e.get(), 0, sizeof *e);
        e->Seq = s.int64(0);
        e->At = s.int64(1);
        e->Kind = s.int32(2);
        e->RunId = s.is_null(3) ? 0 : s.int64(3);
        struct {
            char *dst;
            size_t size;
        } texts[] = {{e->RunUuid, sizeof e->RunUuid}, {e->Account, sizeof e->Account}, {e->Name, sizeof e->Name},
                     {e->What, sizeof e->What},       {e->Why, sizeof e->Why},         {e->Content, sizeof e->Content},
                     {e->Prev, sizeof e->Prev},       {e->Hash, sizeof e->Hash}};
        for (int i = 0; i < 8; ++i) copy_text(s, 4 + i, texts[i].dst, texts[i].size);
        // A non-zero answer from fn ends the listing early, which is not an error.
        if (fn(e.get(), ctx)) break;
    }
    // After an early stop rc is still STEP_ROW, so the test is for STEP_ERROR and not for anything
    // other than STEP_DONE.
    return rc == STEP_ERROR ? fail(h, "reading the audit trail") : HIST_OK;
}

// Checks in three passes: the chain entry by entry, then each sealed run against its stored rows,
// then the runs without a seal. Problems found are counted and passed to fn, but the function
// still returns HIST_OK; an error code means that the check could not be finished.
int hist::VerifyAudit(TvmHistory *h, HistAuditProblemFn fn, void *ctx, int64_t *entries, int64_t *problems) {
    if (!h) return HIST_E_ARG;
    int64_t seen = 0, found = 0;
    auto problem = [&](int64_t seq, int64_t run, const std::string &text) {
        ++found;
        if (fn) fn(seq, run, text.c_str(), ctx);
    };
    auto run_name = [](int64_t id, const std::string &uuid) {
        return "run " + std::to_string(id) + (uuid.empty() ? "" : " (" + uuid + ")");
    };
    if (int rc = begin(h, false); rc != HIST_OK) return rc;  // one moment of the store
    struct Sealed {
        int64_t seq;
        std::string uuid, content;
    };
    // A later entry for the same run replaces the earlier one, so a run that was corrected and
    // sealed again is compared with its newest seal only.
    std::map<int64_t, Sealed> sealed;  // each run's last entry with its values
    int rc = HIST_OK;
    {
        const std::string sql = std::string("SELECT ") + kEntryColumns + " FROM audit ORDER BY seq";
        Stmt s(h, sql.c_str());
        if (!s) rc = fail(h, "reading the audit trail");
        int64_t expected = 1;
        std::string prev;
        int step = STEP_DONE;
        while (rc == HIST_OK && (step = s.step()) == STEP_ROW) {
            const Entry e = read_entry(s);
            ++seen;
            // With entry 5 expected, finding 6 reports that 5 is missing, and finding 8 reports
            // that 5 to 7 are missing. A number below the expected one is out of order.
            const bool gap = e.seq != expected;
            if (gap)
                problem(e.seq, 0,
                        e.seq > expected ? (e.seq - 1 == expected ? "entry " + std::to_string(expected) + " is missing"
                                                                  : "entries " + std::to_string(expected) + " to " +
                                                                        std::to_string(e.seq - 1) + " are missing") +
                                               " (removed from the trail)"
                                         : "entry " + std::to_string(e.seq) + " is out of order");
            // Each branch rules out the next, so one cause is not reported twice: the link to the
            // entry before is only judged when this entry's own hash holds and no number is
            // missing in front of it.
            if (e.computed_hash() != e.hash)
                problem(e.seq, e.run_id,
                        "entry " + std::to_string(e.seq) + " was changed: its hash does not match what it says" +
                            (e.run_id ? " (of " + run_name(e.run_id, e.uuid) + ")" : ""));
            else if (e.prev != prev && !gap)
                problem(e.seq, e.run_id,
                        "entry " + std::to_string(e.seq) + " does not follow entry " + std::to_string(e.seq - 1) +
                            " (the entry before it was changed or replaced)");
            if (e.run_id && !e.content.empty()) sealed[e.run_id] = Sealed{e.seq, e.uuid, e.content};
            // Takes the stored hash, not the computed one. An entry whose text alone was changed
            // is thus reported once, while one whose hash was changed too no longer fits the prev
            // of its follower.
            prev = e.hash;
            // Goes on from the number actually found, so a gap is reported once and not again for
            // each later entry.
            expected = e.seq + 1;
        }
        if (rc == HIST_OK && step != STEP_DONE) rc = fail(h, "reading the audit trail");
    }
    for (auto it = sealed.begin(); rc == HIST_OK && it != sealed.end(); ++it) {
        std::string now;
        bool exists = false;
        // The digest is computed again at the version it was sealed with; comparing it with one
        // made at the current version would flag unchanged runs.
        const int version = digest_version(it->second.content);
        const std::string entry = "entry " + std::to_string(it->second.seq);
        if (version == 0) {
            problem(it->second.seq, it->first,
                    entry + " seals " + run_name(it->first, it->second.uuid) + " with a value that is not a digest");
            continue;
        }
        rc = run_digest(h, it->first, version, now, &exists);
        if (rc != HIST_OK) break;
        if (!exists)
            problem(
                it->second.seq, it->first,
                run_name(it->first, it->second.uuid) + " was deleted outside the programs (" + entry + " keeps it)");
        else if (now != it->second.content)
            problem(it->second.seq, it->first,
                    run_name(it->first, it->second.uuid) +
                        " was changed outside the programs: its stored values are not those " + entry + " sealed");
    }
    // The opposite direction: a run in the store that no entry has sealed is reported with entry
    // number 0, as there is no entry to point to.
    if (rc == HIST_OK) {
        Stmt s(h, "SELECT id, uuid FROM run ORDER BY id");
        if (!s) rc = fail(h, "reading the runs");
        int step = STEP_DONE;
        while (rc == HIST_OK && (step = s.step()) == STEP_ROW)
            if (!sealed.count(s.int64(0)))
                problem(0, s.int64(0),
                        run_name(s.int64(0), s.s->column_as_text(1)) +
                            " has no entry in the audit trail (stored outside the programs)");
        if (rc == HIST_OK && step != STEP_DONE) rc = fail(h, "reading the runs");
    }
    // Also reached when a pass failed, so the transaction begun above is closed on either path.
    rollback(h);  // a reader's transaction: nothing to keep
    // The counts are handed out only after a full check; on an error the caller's variables stay
    // as they were.
    if (rc == HIST_OK) {
        if (entries) *entries = seen;
        if (problems) *problems = found;
    }
    return rc;
}
