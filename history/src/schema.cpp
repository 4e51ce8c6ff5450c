// SPDX-License-Identifier: GPL-3.0-or-later
// Opening the history, in a local file or on a server: the schema brought
// up to date step by step, nothing written before the store is known to be
// ours and of a version we understand.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <iterator>
#include <set>

#include "internal.h"

namespace hist {

// The guarded rule's "inside the guard band" (3) of the runs stored before
// it had two sides becomes a conditional fail (4) where the stored values
// lie beyond the tolerance: a channel with a row beyond its tolerance or a
// pair beyond its limit, a contact beyond a tolerance, a run with such a
// channel.  The rest of 3 is a conditional pass.
#define TVM_SPLIT_CONDITIONAL(TUR_TYPE)                                                                              \
    "ALTER TABLE point ADD COLUMN verdict INTEGER;\n"                                                                \
    "ALTER TABLE point ADD COLUMN tur " TUR_TYPE                                                                     \
    ";\n"                                                                                                            \
    "UPDATE point SET hyst_verdict = 4 WHERE hyst_verdict = 3 AND hyst_pct > (SELECT c.hyst_limit FROM channel c"    \
    " WHERE c.run_id = point.run_id AND c.ch = point.ch);\n"                                                         \
    "UPDATE channel SET verdict = 4 WHERE verdict = 3 AND (EXISTS (SELECT 1 FROM point p WHERE p.run_id ="           \
    " channel.run_id AND p.ch = channel.ch AND (abs(p.err_pct) > abs(channel.err_ok) OR p.hyst_verdict = 4)));\n"    \
    "UPDATE relay SET verdict1 = 4 WHERE verdict1 = 3 AND EXISTS (SELECT 1 FROM run r WHERE r.id = relay.run_id AND" \
    " ((r.relay_tol1 > 0 AND abs(relay.p1_on - r.relay_p1) > r.relay_tol1) OR (r.relay_reset_tol1 > 0 AND"           \
    " abs(abs(relay.p1_on - relay.p1_off) - r.relay_hyst1) > r.relay_reset_tol1)));\n"                               \
    "UPDATE relay SET verdict2 = 4 WHERE verdict2 = 3 AND EXISTS (SELECT 1 FROM run r WHERE r.id = relay.run_id AND" \
    " ((r.relay_tol2 > 0 AND abs(relay.p2_on - r.relay_p2) > r.relay_tol2) OR (r.relay_reset_tol2 > 0 AND"           \
    " abs(abs(relay.p2_on - relay.p2_off) - r.relay_hyst2) > r.relay_reset_tol2)));\n"                               \
    "UPDATE channel SET verdict = 4 WHERE verdict = 3 AND EXISTS (SELECT 1 FROM relay l WHERE l.run_id ="            \
    " channel.run_id AND l.ch = channel.ch AND (l.verdict1 = 4 OR l.verdict2 = 4));\n"                               \
    "UPDATE run SET verdict = 4 WHERE verdict = 3 AND EXISTS (SELECT 1 FROM channel c WHERE c.run_id = run.id AND"   \
    " c.verdict = 4);\n"

const char *const kSplitConditional = TVM_SPLIT_CONDITIONAL("REAL");
const char *const kSplitConditionalServer = TVM_SPLIT_CONDITIONAL("DOUBLE PRECISION");
#undef TVM_SPLIT_CONDITIONAL

// 12 -> 13: what a protocol states besides the measurements (the lab, the
// place, the customer's address, the operator's role), the results the
// operator records (inspection, functional check, deviations), the
// normative document a calibration states conformity against, the
// authorisation, and the issue a corrected run replaces (its UUID and
// protocol number)
// 14 -> 15: each row's expanded uncertainty from its budget (kPa and % of
// span, with its k) and each contact's (switching pressure and reset
// difference, kPa); NULL: no budget, or stored before
#define TVM_BUDGET_COLUMNS(REAL)                        \
    "ALTER TABLE point ADD COLUMN expanded_u " REAL     \
    ";\n"                                               \
    "ALTER TABLE point ADD COLUMN expanded_u_pct " REAL \
    ";\n"                                               \
    "ALTER TABLE point ADD COLUMN coverage_k " REAL     \
    ";\n"                                               \
    "ALTER TABLE relay ADD COLUMN u_switch1 " REAL      \
    ";\n"                                               \
    "ALTER TABLE relay ADD COLUMN u_reset1 " REAL       \
    ";\n"                                               \
    "ALTER TABLE relay ADD COLUMN u_switch2 " REAL      \
    ";\n"                                               \
    "ALTER TABLE relay ADD COLUMN u_reset2 " REAL ";\n"

#define TVM_REVIEW_COLUMNS(BIG)                                               \
    "ALTER TABLE run ADD COLUMN lab_name TEXT NOT NULL DEFAULT '';\n"         \
    "ALTER TABLE run ADD COLUMN lab_address TEXT NOT NULL DEFAULT '';\n"      \
    "ALTER TABLE run ADD COLUMN location TEXT NOT NULL DEFAULT '';\n"         \
    "ALTER TABLE run ADD COLUMN owner_address TEXT NOT NULL DEFAULT '';\n"    \
    "ALTER TABLE run ADD COLUMN operator_role TEXT NOT NULL DEFAULT '';\n"    \
    "ALTER TABLE run ADD COLUMN inspection TEXT NOT NULL DEFAULT '';\n"       \
    "ALTER TABLE run ADD COLUMN functional_check TEXT NOT NULL DEFAULT '';\n" \
    "ALTER TABLE run ADD COLUMN deviations TEXT NOT NULL DEFAULT '';\n"       \
    "ALTER TABLE run ADD COLUMN conformity_spec TEXT NOT NULL DEFAULT '';\n"  \
    "ALTER TABLE run ADD COLUMN approver TEXT NOT NULL DEFAULT '';\n"         \
    "ALTER TABLE run ADD COLUMN approver_role TEXT NOT NULL DEFAULT '';\n"    \
    "ALTER TABLE run ADD COLUMN approved_at " BIG                             \
    " NOT NULL DEFAULT 0;\n"                                                  \
    "ALTER TABLE run ADD COLUMN replaces TEXT NOT NULL DEFAULT '';\n"         \
    "ALTER TABLE run ADD COLUMN replaces_no TEXT NOT NULL DEFAULT '';\n"      \
    "CREATE INDEX run_replaces ON run(replaces) WHERE replaces <> '';\n"

const char *const kReviewColumns = TVM_REVIEW_COLUMNS("INTEGER");
const char *const kReviewColumnsServer = TVM_REVIEW_COLUMNS("BIGINT");
#undef TVM_REVIEW_COLUMNS
const char *const kBudgetColumns = TVM_BUDGET_COLUMNS("REAL");
const char *const kBudgetColumnsServer = TVM_BUDGET_COLUMNS("DOUBLE PRECISION");
#undef TVM_BUDGET_COLUMNS

const char *const kReferenceColumn = "ALTER TABLE run ADD COLUMN reference TEXT NOT NULL DEFAULT '';\n";

// Each step takes the schema from version i to i + 1; steps are never
// edited once released, a change is a new step.
const char *const kSqliteMigrations[] = {
    // 0 -> 1: runs, channels, point rows, relay records
    R"sql(
CREATE TABLE run (
  id            INTEGER PRIMARY KEY,
  kind          INTEGER NOT NULL,
  complete      INTEGER NOT NULL,
  started       INTEGER NOT NULL,
  ended         INTEGER NOT NULL,
  operator      TEXT NOT NULL,
  owner         TEXT NOT NULL,
  temp          TEXT NOT NULL,
  humidity      TEXT NOT NULL,
  patm          TEXT NOT NULL,
  class         TEXT NOT NULL,
  cond_date     TEXT NOT NULL,
  periodic      INTEGER NOT NULL,
  t_rdy         INTEGER NOT NULL,
  corridor      REAL,
  k_korr        REAL,
  calib_model   TEXT NOT NULL,
  calib_sn      TEXT NOT NULL,
  calib_date    TEXT NOT NULL,
  calib_version INTEGER NOT NULL,
  p_min REAL, p_max REAL, pov_pmin REAL, pov_span REAL,
  relay_on1 INTEGER NOT NULL, relay_on2 INTEGER NOT NULL,
  relay_p1 REAL, relay_p2 REAL, relay_hyst1 REAL, relay_hyst2 REAL, relay_speed REAL,
  verdict       INTEGER NOT NULL
);
CREATE INDEX run_started ON run(started, id);
CREATE TABLE channel (
  run_id      INTEGER NOT NULL REFERENCES run(id) ON DELETE CASCADE,
  ch          INTEGER NOT NULL,
  name        TEXT NOT NULL,
  model       TEXT NOT NULL,
  sn          TEXT NOT NULL,
  unit        TEXT NOT NULL,
  i_unit      TEXT NOT NULL,
  method_doc  TEXT NOT NULL,
  p_lo REAL, p_hi REAL, p_lo_kpa REAL, p_hi_kpa REAL, factor REAL,
  err_ok REAL, damping REAL, i_lo REAL, i_hi REAL,
  transfer_fn INTEGER NOT NULL,
  verdict     INTEGER NOT NULL,
  max_err     REAL,
  PRIMARY KEY (run_id, ch)
) WITHOUT ROWID;
CREATE TABLE point (
  run_id  INTEGER NOT NULL,
  ch      INTEGER NOT NULL,
  idx     INTEGER NOT NULL,
  p_etl REAL, i REAL, p_i REAL, p_i_kpa REAL, err_pct REAL, u REAL,
  PRIMARY KEY (run_id, ch, idx),
  FOREIGN KEY (run_id, ch) REFERENCES channel(run_id, ch) ON DELETE CASCADE
) WITHOUT ROWID;
CREATE TABLE relay (
  run_id  INTEGER NOT NULL,
  ch      INTEGER NOT NULL,
  st1 INTEGER NOT NULL, p1_on REAL, p1_off REAL,
  st2 INTEGER NOT NULL, p2_on REAL, p2_off REAL,
  PRIMARY KEY (run_id, ch),
  FOREIGN KEY (run_id, ch) REFERENCES channel(run_id, ch) ON DELETE CASCADE
) WITHOUT ROWID;
)sql",
    // 1 -> 2: the run's error code, HART identity, indexes and name lists for the filters
    R"sql(
ALTER TABLE run ADD COLUMN error_code INTEGER NOT NULL DEFAULT 0;
ALTER TABLE channel ADD COLUMN hart_on INTEGER NOT NULL DEFAULT 0;
ALTER TABLE channel ADD COLUMN hart_device_id INTEGER;
ALTER TABLE channel ADD COLUMN hart_manufacturer INTEGER;
ALTER TABLE channel ADD COLUMN hart_dev_type INTEGER;
ALTER TABLE channel ADD COLUMN hart_rev INTEGER;
ALTER TABLE channel ADD COLUMN hart_dev_rev INTEGER;
ALTER TABLE channel ADD COLUMN hart_poll_adr INTEGER;
ALTER TABLE channel ADD COLUMN hart_long_adr BLOB;
ALTER TABLE channel ADD COLUMN hart_tag TEXT NOT NULL DEFAULT '';
ALTER TABLE channel ADD COLUMN hart_descriptor TEXT NOT NULL DEFAULT '';
ALTER TABLE channel ADD COLUMN hart_message TEXT NOT NULL DEFAULT '';
CREATE INDEX channel_sn ON channel(sn, run_id);
CREATE INDEX channel_model ON channel(model, run_id);
CREATE INDEX run_owner ON run(owner, started, id);
CREATE INDEX run_verdict ON run(verdict, started, id);
CREATE INDEX run_kind ON run(kind, complete, started, id);
-- the distinct models and owners: a text filter searches these few names,
-- then finds the runs through the indexes
CREATE TABLE model_name (model TEXT PRIMARY KEY) WITHOUT ROWID;
CREATE TABLE owner_name (owner TEXT PRIMARY KEY) WITHOUT ROWID;
INSERT OR IGNORE INTO model_name SELECT DISTINCT model FROM channel;
INSERT OR IGNORE INTO owner_name SELECT DISTINCT owner FROM run;
)sql",
    // 2 -> 3: the decision rule, the protocol number and the calibrator's own
    // certificate of each run; counters that never give a number twice
    R"sql(
ALTER TABLE run ADD COLUMN decision_rule INTEGER NOT NULL DEFAULT 0;
ALTER TABLE run ADD COLUMN tur_limit REAL;
ALTER TABLE run ADD COLUMN protocol_no TEXT NOT NULL DEFAULT '';
ALTER TABLE run ADD COLUMN ref_cert_no TEXT NOT NULL DEFAULT '';
ALTER TABLE run ADD COLUMN ref_cert_due TEXT NOT NULL DEFAULT '';
ALTER TABLE run ADD COLUMN ref_cert_overdue INTEGER NOT NULL DEFAULT 0;
CREATE TABLE counter (name TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;
)sql",
    // 3 -> 4: a relay check's tolerances and each contact's verdict
    R"sql(
ALTER TABLE run ADD COLUMN relay_tol1 REAL NOT NULL DEFAULT 0;
ALTER TABLE run ADD COLUMN relay_tol2 REAL NOT NULL DEFAULT 0;
ALTER TABLE run ADD COLUMN relay_reset_tol1 REAL NOT NULL DEFAULT 0;
ALTER TABLE run ADD COLUMN relay_reset_tol2 REAL NOT NULL DEFAULT 0;
ALTER TABLE relay ADD COLUMN verdict1 INTEGER NOT NULL DEFAULT 2;
ALTER TABLE relay ADD COLUMN verdict2 INTEGER NOT NULL DEFAULT 2;
)sql",
    // 4 -> 5: the two runs of an as-found / as-left job: each run's stage
    // and the id of the job's as-found run, which links them
    R"sql(
ALTER TABLE run ADD COLUMN job_stage INTEGER NOT NULL DEFAULT 0;
ALTER TABLE run ADD COLUMN job_id INTEGER;
CREATE INDEX run_job ON run(job_id) WHERE job_id IS NOT NULL;
)sql",
    // 5 -> 6: each run's identity (a UUID, the station that made it) for a
    // history shared by several stations; runs kept so far get a UUID each
    R"sql(
ALTER TABLE run ADD COLUMN uuid TEXT;
ALTER TABLE run ADD COLUMN station TEXT NOT NULL DEFAULT '';
UPDATE run SET uuid = lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-4' ||
  substr(lower(hex(randomblob(2))), 2) || '-' || substr('89ab', 1 + abs(random()) % 4, 1) ||
  substr(lower(hex(randomblob(2))), 2) || '-' || lower(hex(randomblob(6)));
CREATE UNIQUE INDEX run_uuid ON run(uuid);
)sql",
    // 6 -> 7: hysteresis: each row's set pressure and the pair a row on the
    // way down closes, each channel's limit (the channel's verdict takes
    // the pairs in from here on)
    R"sql(
ALTER TABLE point ADD COLUMN set_pct REAL;
ALTER TABLE point ADD COLUMN hyst_up INTEGER;
ALTER TABLE point ADD COLUMN hyst_pct REAL;
ALTER TABLE point ADD COLUMN hyst_verdict INTEGER;
ALTER TABLE channel ADD COLUMN hyst_limit REAL;
)sql",
    // 7 -> 8: the outbox of a station whose lab keeps its history on a
    // server: the runs stored here and not yet sent there
    R"sql(
CREATE TABLE outbox (run_id INTEGER PRIMARY KEY REFERENCES run(id) ON DELETE CASCADE);
)sql",
    // 8 -> 9: each certificate's identifier, per run and channel.  A file
    // whose certificates were exported before has the table already (the
    // export made it then): it is kept with the identifiers it holds.
    R"sql(
CREATE TABLE IF NOT EXISTS dcc_id (
  run_id INTEGER NOT NULL,
  ch     INTEGER NOT NULL,
  uuid   TEXT NOT NULL,
  PRIMARY KEY (run_id, ch)
) WITHOUT ROWID;
)sql",
    // 9 -> 10: a sent run keeps its place in the outbox, marked sent, so
    // that what is added to it later (a certificate's identifier) sends it
    // again
    R"sql(
ALTER TABLE outbox ADD COLUMN sent INTEGER NOT NULL DEFAULT 0;
)sql",
    // 10 -> 11: the audit trail: every stored run, authorisation,
    // correction, certificate and export, each entry chained to the one
    // before by its hash; entries are never changed or removed (the runs
    // kept so far are sealed by the upgrade)
    R"sql(
CREATE TABLE audit (
  seq      INTEGER PRIMARY KEY,
  at       INTEGER NOT NULL,
  kind     INTEGER NOT NULL,
  run_id   INTEGER,
  run_uuid TEXT NOT NULL,
  account  TEXT NOT NULL,
  name     TEXT NOT NULL,
  what     TEXT NOT NULL,
  why      TEXT NOT NULL,
  content  TEXT NOT NULL,
  prev     TEXT NOT NULL,
  hash     TEXT NOT NULL
);
CREATE INDEX audit_run ON audit(run_id) WHERE run_id IS NOT NULL;
CREATE TRIGGER audit_no_update BEFORE UPDATE ON audit BEGIN SELECT RAISE(ABORT, 'the audit trail is append-only'); END;
CREATE TRIGGER audit_no_delete BEFORE DELETE ON audit BEGIN SELECT RAISE(ABORT, 'the audit trail is append-only'); END;
)sql",
    // 11 -> 12: each row's verdict and TUR as the run judged them; the
    // verdict 3 had both sides of the tolerance in it, now 3 and 4
    kSplitConditional,
    kReviewColumns,  // 12 -> 13
    // 13 -> 14: what the federal information fund's import format needs of
    // each verified instrument (sealed with the run), and each instrument's
    // last export to it (not part of the run: exporting changes no result)
    R"sql(
CREATE TABLE fund (
  run_id          INTEGER NOT NULL,
  ch              INTEGER NOT NULL,
  mitype_number   TEXT NOT NULL,
  modification    TEXT NOT NULL,
  manufacture_year INTEGER NOT NULL,
  inventory_no    TEXT NOT NULL,
  interval_months INTEGER NOT NULL,
  sign_cipher     TEXT NOT NULL,
  metrologist     TEXT NOT NULL,
  calibration     INTEGER NOT NULL,
  sticker_num     TEXT NOT NULL,
  sign_pass       INTEGER NOT NULL,
  sign_mi         INTEGER NOT NULL,
  ref_type_number TEXT NOT NULL,
  ref_serial      TEXT NOT NULL,
  PRIMARY KEY (run_id, ch),
  FOREIGN KEY (run_id, ch) REFERENCES channel(run_id, ch) ON DELETE CASCADE
) WITHOUT ROWID;
CREATE TABLE fund_export (
  run_id INTEGER NOT NULL,
  ch     INTEGER NOT NULL,
  file   TEXT NOT NULL,
  at     INTEGER NOT NULL,
  PRIMARY KEY (run_id, ch),
  FOREIGN KEY (run_id, ch) REFERENCES channel(run_id, ch) ON DELETE CASCADE
) WITHOUT ROWID;
)sql",
    kBudgetColumns,  // 14 -> 15
    // 15 -> 16: the register's entries a run was made with (the connected
    // calibrator and the instruments of the conditions, as the lab
    // settings' sections)
    kReferenceColumn,
};

// The array index is the version a step starts from, so seven entries make the current version 7.
// Adding a step without raising HIST_SCHEMA_VERSION, or the other way round, fails to compile
// instead of leaving migrate() to read past the end.
static_assert(sizeof kSqliteMigrations / sizeof kSqliteMigrations[0] == HIST_SCHEMA_VERSION);

// A server's history starts at the current version in one step; later
// steps are added here as for the file.  The marker table says the
// database is ours; instr() is the name both stores give to strpos.
const char *const kServerMigrations[] = {
    R"sql(
CREATE TABLE tvm_history (version INTEGER NOT NULL);
INSERT INTO tvm_history VALUES (0);
CREATE FUNCTION instr(text, text) RETURNS integer LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
  AS 'SELECT strpos($1, $2)';
CREATE TABLE run (
  id            BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  uuid          TEXT NOT NULL UNIQUE,
  station       TEXT NOT NULL DEFAULT '',
  kind          INTEGER NOT NULL,
  complete      INTEGER NOT NULL,
  started       BIGINT NOT NULL,
  ended         BIGINT NOT NULL,
  operator      TEXT NOT NULL,
  owner         TEXT NOT NULL,
  temp          TEXT NOT NULL,
  humidity      TEXT NOT NULL,
  patm          TEXT NOT NULL,
  class         TEXT NOT NULL,
  cond_date     TEXT NOT NULL,
  periodic      INTEGER NOT NULL,
  t_rdy         INTEGER NOT NULL,
  corridor      DOUBLE PRECISION,
  k_korr        DOUBLE PRECISION,
  calib_model   TEXT NOT NULL,
  calib_sn      TEXT NOT NULL,
  calib_date    TEXT NOT NULL,
  calib_version INTEGER NOT NULL,
  p_min DOUBLE PRECISION, p_max DOUBLE PRECISION, pov_pmin DOUBLE PRECISION, pov_span DOUBLE PRECISION,
  relay_on1 INTEGER NOT NULL, relay_on2 INTEGER NOT NULL,
  relay_p1 DOUBLE PRECISION, relay_p2 DOUBLE PRECISION, relay_hyst1 DOUBLE PRECISION,
  relay_hyst2 DOUBLE PRECISION, relay_speed DOUBLE PRECISION,
  verdict       INTEGER NOT NULL,
  error_code    INTEGER NOT NULL DEFAULT 0,
  decision_rule INTEGER NOT NULL DEFAULT 0,
  tur_limit     DOUBLE PRECISION,
  protocol_no   TEXT NOT NULL DEFAULT '',
  ref_cert_no   TEXT NOT NULL DEFAULT '',
  ref_cert_due  TEXT NOT NULL DEFAULT '',
  ref_cert_overdue INTEGER NOT NULL DEFAULT 0,
  relay_tol1 DOUBLE PRECISION NOT NULL DEFAULT 0, relay_tol2 DOUBLE PRECISION NOT NULL DEFAULT 0,
  relay_reset_tol1 DOUBLE PRECISION NOT NULL DEFAULT 0, relay_reset_tol2 DOUBLE PRECISION NOT NULL DEFAULT 0,
  job_stage     INTEGER NOT NULL DEFAULT 0,
  job_id        BIGINT
);
CREATE INDEX run_started ON run(started, id);
CREATE INDEX run_job ON run(job_id) WHERE job_id IS NOT NULL;
CREATE INDEX run_owner ON run(owner, started, id);
CREATE INDEX run_verdict ON run(verdict, started, id);
CREATE INDEX run_kind ON run(kind, complete, started, id);
CREATE TABLE channel (
  run_id      BIGINT NOT NULL REFERENCES run(id) ON DELETE CASCADE,
  ch          INTEGER NOT NULL,
  name        TEXT NOT NULL,
  model       TEXT NOT NULL,
  sn          TEXT NOT NULL,
  unit        TEXT NOT NULL,
  i_unit      TEXT NOT NULL,
  method_doc  TEXT NOT NULL,
  p_lo DOUBLE PRECISION, p_hi DOUBLE PRECISION, p_lo_kpa DOUBLE PRECISION, p_hi_kpa DOUBLE PRECISION,
  factor DOUBLE PRECISION, err_ok DOUBLE PRECISION, damping DOUBLE PRECISION,
  i_lo DOUBLE PRECISION, i_hi DOUBLE PRECISION,
  transfer_fn INTEGER NOT NULL,
  verdict     INTEGER NOT NULL,
  max_err     DOUBLE PRECISION,
  hart_on INTEGER NOT NULL DEFAULT 0,
  hart_device_id BIGINT, hart_manufacturer INTEGER, hart_dev_type INTEGER, hart_rev INTEGER,
  hart_dev_rev INTEGER, hart_poll_adr INTEGER, hart_long_adr BYTEA,
  hart_tag TEXT NOT NULL DEFAULT '', hart_descriptor TEXT NOT NULL DEFAULT '',
  hart_message TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (run_id, ch)
);
CREATE INDEX channel_sn ON channel(sn, run_id);
CREATE INDEX channel_model ON channel(model, run_id);
CREATE TABLE point (
  run_id  BIGINT NOT NULL,
  ch      INTEGER NOT NULL,
  idx     INTEGER NOT NULL,
  p_etl DOUBLE PRECISION, i DOUBLE PRECISION, p_i DOUBLE PRECISION, p_i_kpa DOUBLE PRECISION,
  err_pct DOUBLE PRECISION, u DOUBLE PRECISION,
  PRIMARY KEY (run_id, ch, idx),
  FOREIGN KEY (run_id, ch) REFERENCES channel(run_id, ch) ON DELETE CASCADE
);
CREATE TABLE relay (
  run_id  BIGINT NOT NULL,
  ch      INTEGER NOT NULL,
  st1 INTEGER NOT NULL, p1_on DOUBLE PRECISION, p1_off DOUBLE PRECISION,
  st2 INTEGER NOT NULL, p2_on DOUBLE PRECISION, p2_off DOUBLE PRECISION,
  verdict1 INTEGER NOT NULL DEFAULT 2, verdict2 INTEGER NOT NULL DEFAULT 2,
  PRIMARY KEY (run_id, ch),
  FOREIGN KEY (run_id, ch) REFERENCES channel(run_id, ch) ON DELETE CASCADE
);
CREATE TABLE model_name (model TEXT PRIMARY KEY);
CREATE TABLE owner_name (owner TEXT PRIMARY KEY);
CREATE TABLE counter (name TEXT PRIMARY KEY, value BIGINT NOT NULL);
)sql",
    nullptr, nullptr, nullptr, nullptr, nullptr,
    // 6 -> 7: hysteresis, as for the file
    R"sql(
ALTER TABLE point ADD COLUMN set_pct DOUBLE PRECISION;
ALTER TABLE point ADD COLUMN hyst_up INTEGER;
ALTER TABLE point ADD COLUMN hyst_pct DOUBLE PRECISION;
ALTER TABLE point ADD COLUMN hyst_verdict INTEGER;
ALTER TABLE channel ADD COLUMN hyst_limit DOUBLE PRECISION;
)sql",
    nullptr,  // 7 -> 8: a server sends nothing on
    // 8 -> 9: each certificate's identifier, per run and channel
    R"sql(
CREATE TABLE dcc_id (
  run_id BIGINT NOT NULL REFERENCES run(id) ON DELETE CASCADE,
  ch     INTEGER NOT NULL,
  uuid   TEXT NOT NULL,
  PRIMARY KEY (run_id, ch)
);
)sql",
    nullptr,  // 9 -> 10: a server keeps no outbox
    // 10 -> 11: the audit trail, as for the file
    R"sql(
CREATE TABLE audit (
  seq      BIGINT PRIMARY KEY,
  at       BIGINT NOT NULL,
  kind     INTEGER NOT NULL,
  run_id   BIGINT,
  run_uuid TEXT NOT NULL,
  account  TEXT NOT NULL,
  name     TEXT NOT NULL,
  what     TEXT NOT NULL,
  why      TEXT NOT NULL,
  content  TEXT NOT NULL,
  prev     TEXT NOT NULL,
  hash     TEXT NOT NULL
);
CREATE INDEX audit_run ON audit(run_id) WHERE run_id IS NOT NULL;
CREATE FUNCTION audit_append_only() RETURNS trigger LANGUAGE plpgsql AS
  $$BEGIN RAISE EXCEPTION 'the audit trail is append-only'; END$$;
CREATE TRIGGER audit_no_change BEFORE UPDATE OR DELETE ON audit FOR EACH ROW EXECUTE FUNCTION audit_append_only();
CREATE TRIGGER audit_no_truncate BEFORE TRUNCATE ON audit FOR EACH STATEMENT EXECUTE FUNCTION audit_append_only();
)sql",
    kSplitConditionalServer,  // 11 -> 12, as for the file
    kReviewColumnsServer,     // 12 -> 13, as for the file
    // 13 -> 14: the fund's data and export marks, as for the file
    R"sql(
CREATE TABLE fund (
  run_id          BIGINT NOT NULL,
  ch              INTEGER NOT NULL,
  mitype_number   TEXT NOT NULL,
  modification    TEXT NOT NULL,
  manufacture_year INTEGER NOT NULL,
  inventory_no    TEXT NOT NULL,
  interval_months INTEGER NOT NULL,
  sign_cipher     TEXT NOT NULL,
  metrologist     TEXT NOT NULL,
  calibration     INTEGER NOT NULL,
  sticker_num     TEXT NOT NULL,
  sign_pass       INTEGER NOT NULL,
  sign_mi         INTEGER NOT NULL,
  ref_type_number TEXT NOT NULL,
  ref_serial      TEXT NOT NULL,
  PRIMARY KEY (run_id, ch),
  FOREIGN KEY (run_id, ch) REFERENCES channel(run_id, ch) ON DELETE CASCADE
);
CREATE TABLE fund_export (
  run_id BIGINT NOT NULL,
  ch     INTEGER NOT NULL,
  file   TEXT NOT NULL,
  at     BIGINT NOT NULL,
  PRIMARY KEY (run_id, ch),
  FOREIGN KEY (run_id, ch) REFERENCES channel(run_id, ch) ON DELETE CASCADE
);
)sql",
    kBudgetColumnsServer,  // 14 -> 15, as for the file
    kReferenceColumn,      // 15 -> 16, as for the file
};
static_assert(sizeof kServerMigrations / sizeof kServerMigrations[0] == HIST_SCHEMA_VERSION);

namespace {

// Applies the steps from the stored version on, in one transaction; a
// second writer that got there first leaves nothing to do.
int migrate(TvmHistory *h, int checked) {
    if (!h->db->begin(true)) return fail(h, "upgrading the schema");
    std::string why;
    int version = 0;
    int rc = h->db->read_version(&version, why);
    // another process upgraded it since its objects were checked
    if (rc == HIST_OK && version != checked) rc = check_objects(h, version, why);
    if (rc != HIST_OK) fail_code(h, rc, why);
    for (int v = version; rc == HIST_OK && v < HIST_SCHEMA_VERSION; ++v)
        if (const char *step = h->db->migration(v)) rc = exec(h, step);
    // the runs kept before the audit trail began get their first entries
    if (rc == HIST_OK && version > 0 && version < kAuditVersion) rc = seal_unaudited_runs(h);
    if (rc == HIST_OK && version < HIST_SCHEMA_VERSION) rc = exec(h, h->db->version_sql(HIST_SCHEMA_VERSION).c_str());
    if (rc == HIST_OK) rc = commit(h, "upgrading the schema");
    if (rc != HIST_OK) h->db->rollback();
    return rc;
}

}  // namespace

namespace {

// Kinds of schema object, those that act on the data first.
const char *const kKinds[] = {"trigger ", "rule ", "function ", "policy ", "view ", "table ", "sequence "};

size_t kind_rank(const std::string &object) {
    size_t k = 0;
    while (k < std::size(kKinds) && object.rfind(kKinds[k], 0) != 0) ++k;
    return k;
}

}  // namespace

int check_objects(TvmHistory *h, int version, std::string &why) {
    why.clear();
    std::vector<std::string> held;
    if (int rc = h->db->list_objects(held, why); rc != HIST_OK) return rc;
    std::set<std::string> ours, optional;
    for (const std::string &o : h->db->expected_objects(version))
        (o[0] == '?' ? optional : ours).insert(o[0] == '?' ? o.substr(1) : o);
    std::vector<std::string> foreign;
    for (const std::string &o : held)
        if (!ours.erase(o) && !optional.count(o)) foreign.push_back(o);
    // every object named, a few at most, those that act first
    auto names = [](const auto &objects) {
        std::vector<std::string> list(objects.begin(), objects.end());
        std::stable_sort(list.begin(), list.end(),
                         [](const std::string &a, const std::string &b) { return kind_rank(a) < kind_rank(b); });
        std::string t;
        size_t n = 0;
        for (const std::string &o : list) {
            if (n++ == 5) return t + ", ...";
            t += (t.empty() ? "" : ", ") + o;
        }
        return t;
    };
    if (!foreign.empty())
        why = "holds " + names(foreign) + ", which this program did not make (a crafted or altered history)";
    if (!ours.empty()) why += (why.empty() ? "lacks " : "; it lacks ") + names(ours) + " of the history's schema";
    if (why.empty()) return HIST_OK;
    why += "; left untouched";
    return HIST_E_SCHEMA;
}

// Reports the stored version without judging it: an older or newer number is still HIST_OK. A
// failed read is recorded in the handle as well as returned.
int schema_version(TvmHistory *h, int *version) {
    std::string why;
    int rc = h->db->read_version(version, why);
    return rc == HIST_OK ? rc : fail_code(h, rc, why);
}

int prepare_schema(TvmHistory *h, const std::string &where, int mode) {
    auto refuse = [&](int code, const std::string &why) { return fail_code(h, code, where + ": " + why); };
    int version = 0;
    std::string why;
    if (int rc = h->db->read_version(&version, why); rc != HIST_OK) return refuse(rc, why);
    if (version > HIST_SCHEMA_VERSION)
        return refuse(HIST_E_NEWER, "written by a newer program (schema version " + std::to_string(version) +
                                        ", this one knows up to " + std::to_string(HIST_SCHEMA_VERSION) +
                                        "); left untouched");
    // Nothing is read or written through objects another hand made: a
    // trigger planted in the file would run with every stored run.
    if (version > 0 || !h->db->is_server()) {
        int rc = check_objects(h, version, why);
        // another process made or upgraded the schema meanwhile: its version now
        int now = version;
        if (rc == HIST_E_SCHEMA && h->db->read_version(&now, why) == HIST_OK && now != version &&
            now <= HIST_SCHEMA_VERSION) {
            version = now;
            rc = check_objects(h, version, why);
        }
        if (rc != HIST_OK) return refuse(rc, why);
    }
    if (mode == HIST_OPEN_READONLY) {
        if (version == HIST_SCHEMA_VERSION) return HIST_OK;
        return refuse(HIST_E_OLDER, version == 0 ? "holds no history"
                                                 : "schema version " + std::to_string(version) +
                                                       " is older; the workstation upgrades it when it next opens it"
                                                       " (or: tvmhistory upgrade)");
    }
    if (int rc = h->db->ready_to_write(why); rc != HIST_OK) return refuse(rc, why);
    if (int rc = migrate(h, version); rc != HIST_OK) return refuse(rc, h->error);
    return HIST_OK;
}

}  // namespace hist

namespace {

// Copies a message into the caller's buffer, cut to fit and terminated. With size 8, "no database
// path" becomes "no data" and a zero byte.
void put_error(char *err, size_t size, const std::string &text) {
    // The caller may decline the text by passing no buffer. The zero test also guards the
    // subtraction below, which would wrap round to a huge length.
    if (!err || size == 0) return;
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(err, text.data(), n);
    err[n] = '\0';
}

// The station's name by default: the host's.
std::string host_name() {
    // The array starts as all zeros and its last byte is withheld from gethostname(), which need
    // not terminate a name it had to cut; the text therefore ends inside the array.
    char name[256] = "";
    // Without a host name the station stays empty and opening goes on; SetStation() can supply one
    // afterwards.
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

}  // namespace

// Gives the length without the terminating zero, or 0 when there is no path or it does not fit, in
// which case buf is not touched. It only composes the name; no file or directory is looked at or
// created.
size_t hist::DefaultPath(char *buf, size_t size) {
    const char *data = std::getenv("XDG_DATA_HOME");
    const char *home = std::getenv("HOME");
    std::string path;
    // A relative XDG_DATA_HOME is ignored, as the XDG rules ask, and HOME is tried instead:
    // /home/u gives /home/u/.local/share/tvm/history.sqlite3.
    if (data && *data == '/') path = std::string(data) + "/tvm/history.sqlite3";
    else if (home && *home) path = std::string(home) + "/.local/share/tvm/history.sqlite3";
    // The comparison is >= because the terminating zero needs a byte too: a path of 40 characters
    // takes a buffer of at least 41.
    if (path.empty() || !buf || path.size() >= size) return 0;
    std::memcpy(buf, path.c_str(), path.size() + 1);
    return path.size();
}

// On success the caller owns the handle and ends it with hist_Close(). On failure there is no
// handle, so the reason goes to err, where the caller gave a buffer, and the code is returned.
int hist::Open(const char *path, int mode, TvmHistory **out, char *err, size_t err_size) {
    // Done before the arguments are checked, so that a caller who passed out finds null there
    // after any of the failures below.
    if (out) *out = nullptr;
    if (!path || !*path || !out || (mode != HIST_OPEN_WRITE && mode != HIST_OPEN_READONLY)) {
        put_error(err, err_size, "no database path");
        return HIST_E_ARG;
    }
    const bool server = hist::is_conninfo(path);
    int rc = HIST_OK;
    std::string why;
    auto h = std::make_unique<TvmHistory>();
    // Both openers report failure by returning null and filling rc and why, since there is no
    // usable store yet to ask for its error.
    h->db = server ? hist::open_server(path, mode, &rc, why) : hist::open_sqlite(path, mode, &rc, why);
    if (!h->db) {
        put_error(err, err_size, why);
        return rc;
    }
    h->station = host_name();
    // The connection string may hold a password and this name goes into error texts, so a server
    // is named by its label instead of by the string.
    rc = hist::prepare_schema(h.get(), server ? hist::server_label(path) : std::string(path), mode);
    if (rc != HIST_OK) {
        // The message belongs to the handle, which is destroyed on return, so it has to be copied
        // out first.
        put_error(err, err_size, h->error);
        return rc;
    }
    *out = h.release();
    return HIST_OK;
}

// Deleting null does nothing, so the null handle left by a failed Open() may be passed here.
extern "C" void hist_Close(TvmHistory *h) { delete h; }

// Asks the store at each call instead of remembering the version found at opening. A null handle
// and a failed read both give -1, which cannot be confused with 0, the version of an empty store.
int hist::SchemaVersion(TvmHistory *h) {
    int v = 0;
    if (!h || hist::schema_version(h, &v) != HIST_OK) return -1;
    return v;
}

// Changes the handle only; nothing is written to the store here. An empty name is accepted, a null
// one is not.
int hist::SetStation(TvmHistory *h, const char *name) {
    if (!h || !name) return HIST_E_ARG;
    h->station = name;
    return HIST_OK;
}

// Each counter name has its own sequence, starting at 1 on first use without being set up
// beforehand. The caller may use *n only after HIST_OK: it is filled before the commit, which can
// still fail.
int hist::TakeNumber(TvmHistory *h, const char *counter, int64_t *n) {
    if (!h || !counter || !*counter || !n) return hist::fail_code(h, HIST_E_ARG, "taking a number: no counter");
    // Its own transaction, committed before the number is used: a crash
    // after this leaves a gap, never a number given twice.
    if (!h->db->begin(true)) return hist::fail(h, "taking a number");
    int rc = HIST_OK;
    {
        // Raising and reading the value in one statement leaves no moment in which two stations
        // could read the same number: a stored 41 becomes 42 and 42 is returned. The name
        // counter.value means the stored row, as against the one offered for insertion. The inner
        // block ends the statement's life before the commit, since SQLite refuses to commit while
        // a writing statement is still in progress.
        hist::Stmt up(h,
                      "INSERT INTO counter (name, value) VALUES (?, 1)"
                      " ON CONFLICT (name) DO UPDATE SET value = counter.value + 1 RETURNING value");
        // On a server, preparing only rewrites the parameters and sends nothing, so an error in
        // the SQL shows up at step() below instead of here.
        if (!up) rc = hist::fail(h, "taking a number");
        else {
            // Parameters are counted from 1, result columns from 0.
            up.text(1, counter);
            // The insert or the update yields exactly one row, so an end without a row is treated
            // as a failure just like an error.
            if (up.step() == hist::STEP_ROW) *n = up.int64(0);
            else rc = hist::fail(h, "taking a number");
        }
    }
    // Reached with an error, this is skipped and the rollback below takes the increase back, so a
    // failed step does not use up a number.
    if (rc == HIST_OK) rc = hist::commit(h, "taking a number (commit)");
    if (rc != HIST_OK) h->db->rollback();
    return rc;
}

int hist::SetTimeout(TvmHistory *h, int32_t seconds) {
    if (!h || seconds < 0) return hist::fail_code(h, HIST_E_ARG, "a timeout below zero");
    // a server counts its statement timeout in milliseconds of an int
    if (seconds > 86400) return hist::fail_code(h, HIST_E_ARG, "a timeout above a day (86400 s)");
    int rc = h->db->set_timeout(seconds);
    return rc == HIST_OK ? rc : hist::fail(h, "setting the timeout");
}

// Applies to a file store; the server store turns down whatever number it is given, and that
// arrives here as an ordinary failure.
int hist::SetPageLimit(TvmHistory *h, uint32_t pages) {
    if (!h) return HIST_E_ARG;
    int rc = h->db->set_page_limit(pages);
    return rc == HIST_OK ? rc : hist::fail(h, "limiting the size");
}
