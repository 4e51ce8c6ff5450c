-- The first released schema of the history database (user_version 1),
-- kept as it was to prove the upgrade of such a file in place.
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
PRAGMA user_version = 1;
