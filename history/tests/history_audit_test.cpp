// SPDX-License-Identifier: GPL-3.0-or-later
// The audit trail: every stored run is an entry, chained by SHA-256 to the
// one before and sealing the run's values; authorisations, corrections,
// certificates and exports append their own.  A run changed, deleted or
// added by another hand, and an entry changed or removed, are found and
// named, on a file and on a server.
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>
#include <tvmtest/build_paths.h>

#include "support/history_db.h"

namespace {

using histtest::Synthetic;

// Stores synthetic runs, alters the store behind the library's back and compares what the audit
// check reports with what was done. trail copies the entries out in the order listed, with run 0
// meaning the whole trail, and problems gathers the check's messages into one text, empty when
// trail and runs agree. The AuditTrail tests run on each kind of store, while the AuditFile tests
// need a file because they edit it with SQLite or pass its path to the command line. Handles are
// closed before a store is altered and opened again for the check.
std::vector<HistAuditEntry> trail(TvmHistory *h, int64_t run = 0) {
    std::vector<HistAuditEntry> out;
    EXPECT_EQ(hist_ListAudit(
                  h, run,
                  [](const HistAuditEntry *e, void *ctx) {
                      static_cast<std::vector<HistAuditEntry> *>(ctx)->push_back(*e);
                      return 0;
                  },
                  &out),
              HIST_OK)
        << hist_LastError(h);
    return out;
}

// The problems the check names, one a line.
std::string problems(TvmHistory *h, int64_t *entries = nullptr) {
    // The callback ends each message with a newline, so the number of newlines must equal the
    // count the check returns in n. A message with a line break inside would fail that comparison.
    // The entries pointer goes through as given and may be null.
    std::string said;
    int64_t n = -1;
    EXPECT_EQ(hist_VerifyAudit(
                  h,
                  [](int64_t, int64_t, const char *text, void *ctx) {
                      *static_cast<std::string *>(ctx) += std::string(text) + "\n";
                  },
                  &said, entries, &n),
              HIST_OK)
        << hist_LastError(h);
    EXPECT_EQ(n, int64_t(std::count(said.begin(), said.end(), '\n')));
    return said;
}

// The account name expected in the entries, looked up by effective user id. It is empty when the
// system has no record for that id.
std::string me() {
    const passwd *pw = getpwuid(geteuid());
    return pw ? pw->pw_name : "";
}

// Gives a run one bad row, so that its entry must say "fail" while the run stored with the default
// errors says "pass".
float err_of(int, int row) { return row == 1 ? 0.9f : 0.1f; }  // fails at its second row

using AuditTrail = histtest::BothStores<>;

TEST_P(AuditTrail, EveryRunAndEveryActIsAChainedEntry) {
    TvmHistory *h = db.open();
    ASSERT_NE(h, nullptr);
    const int64_t a = histtest::store_synthetic(h, {.started = 1765886400, .sn = {"A-1"}});
    const int64_t b = histtest::store_synthetic(h, {.started = 1765887000, .sn = {"A-2"}, .err = err_of});
    // Starts at 0 so that the 3 expected below can only come from the call: the two stored runs
    // have already taken entries 1 and 2.
    int64_t seq = 0;
    EXPECT_EQ(hist_AuditAppend(h, HIST_AUDIT_CERTIFICATE, a, nullptr, "certificate of channel 1 issued", nullptr, &seq),
              HIST_OK)
        << hist_LastError(h);
    EXPECT_EQ(seq, 3);
    EXPECT_EQ(hist_AuditAppend(h, HIST_AUDIT_APPROVAL, b, "Петров П.П.", "run authorised", nullptr, nullptr), HIST_OK);
    // Run 0 ties the entry to no run, so it has no values to seal and its Content must be empty in
    // the loop below.
    EXPECT_EQ(hist_AuditAppend(h, HIST_AUDIT_EXPORT, 0, nullptr, "CSV export to /tmp/x.csv", nullptr, nullptr),
              HIST_OK);
    // refused: a correction without its reason, a run entry by hand, an entry saying nothing, no such run
    EXPECT_EQ(hist_AuditAppend(h, HIST_AUDIT_CORRECTION, b, "Петров П.П.", "error of row 2 corrected", "", nullptr),
              HIST_E_ARG);
    EXPECT_EQ(hist_AuditAppend(h, HIST_AUDIT_RUN, b, nullptr, "run stored", nullptr, nullptr), HIST_E_ARG);
    EXPECT_EQ(hist_AuditAppend(h, HIST_AUDIT_APPROVAL, b, nullptr, "", nullptr, nullptr), HIST_E_ARG);
    // The arguments are well formed and only the run is absent, which gives HIST_E_NOTFOUND
    // instead of HIST_E_ARG.
    EXPECT_EQ(hist_AuditAppend(h, HIST_AUDIT_APPROVAL, 99, nullptr, "run authorised", nullptr, nullptr),
              HIST_E_NOTFOUND);
    EXPECT_EQ(hist_AuditAppend(h, HIST_AUDIT_CORRECTION, b, "Петров П.П.", "error of row 2 corrected", "typing error",
                               nullptr),
              HIST_OK);

    const std::vector<HistAuditEntry> all = trail(h);
    // Two runs, the certificate, the approval, the export and the correction. The four refused
    // calls must leave nothing behind, not even a gap in the numbering, as the Seq comparison
    // below shows.
    ASSERT_EQ(all.size(), 6u);
    const int32_t kinds[] = {HIST_AUDIT_RUN,      HIST_AUDIT_RUN,    HIST_AUDIT_CERTIFICATE,
                             HIST_AUDIT_APPROVAL, HIST_AUDIT_EXPORT, HIST_AUDIT_CORRECTION};
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(all[i].Seq, int64_t(i + 1));
        EXPECT_EQ(all[i].Kind, kinds[i]);
        // The first entry has no predecessor, so its Prev is empty. From then on Prev repeats the
        // full hash of the entry before, which is why removing or changing an entry shows.
        EXPECT_EQ(std::string(all[i].Prev), i ? all[i - 1].Hash : "") << "chained to the one before";
        EXPECT_EQ(std::strlen(all[i].Hash), 64u);
        EXPECT_STREQ(all[i].Account, me().c_str());
        // Content is the schema version, a colon and 64 characters of digest, so a two-digit
        // version gives 3 + 64 = 67. The version has to be kept because it tells which columns the
        // digest covers, as ColumnsAddedLaterLeaveSealedRunsSound relies on.
        const std::string sealed = std::to_string(HIST_SCHEMA_VERSION) + ":";
        EXPECT_EQ(std::strlen(all[i].Content), all[i].RunId ? sealed.size() + 64 : 0u)
            << "a run's entry seals its values";
        if (all[i].RunId) {
            EXPECT_EQ(std::string(all[i].Content).rfind(sealed, 0), 0u) << all[i].Content;
        }
    }
    EXPECT_STREQ(all[0].Name, "Иванов И.И.") << "the operator";
    EXPECT_NE(std::string(all[0].What).find("run stored: verification, complete, pass"), std::string::npos)
        << all[0].What;
    EXPECT_NE(std::string(all[1].What).find("fail"), std::string::npos) << all[1].What;
    EXPECT_STREQ(all[3].Name, "Петров П.П.");
    EXPECT_STREQ(all[4].Name, me().c_str()) << "no name given: the account";
    EXPECT_STREQ(all[5].Why, "typing error");
    EXPECT_STREQ(all[0].RunUuid, db.value("SELECT uuid FROM run WHERE id = " + std::to_string(a)).c_str());
    // Run b has its own storing, its approval and its correction. The certificate belongs to run a
    // and the export to no run, so neither is listed.
    EXPECT_EQ(trail(h, b).size(), 3u) << "the trail of one run";
    int64_t entries = 0;
    EXPECT_EQ(problems(h, &entries), "");
    EXPECT_EQ(entries, 6);
    hist_Close(h);
}

// What another hand does to the store, in the file's SQL and the
// server's, and what the check says.
struct Tampering {
    // Shown by SCOPED_TRACE, so a failure tells which alteration it belongs to.
    const char *name;
    // The two stores need different SQL for the same act: the file's triggers are dropped and
    // created again, the server's are switched off and on.
    const char *sql, *server_sql;
    // Pieces that must all occur somewhere in the report. They leave out the uuid, which differs
    // from one test run to the next, and further messages do not fail the case.
    std::vector<const char *> said;
};

TEST_P(AuditTrail, ChangesByAnotherHandAreFoundAndNamed) {
    // Each case changes runs 1 or 2, their entries, or adds run 9, and leaves run 3 alone for the
    // last check of the loop. Cases that get past a trigger put it back with the same text, since
    // the store must still open with its schema as it was made. Removing entry 2 must give two
    // findings, the gap in the trail and run 2 left without an entry, while removing entries 1 and
    // 2 gives one message for the whole range.
    const Tampering cases[] = {
        {"a stored error edited",
         "UPDATE point SET err_pct = 0.01 WHERE run_id = 2 AND idx = 1",
         "UPDATE point SET err_pct = 0.01 WHERE run_id = 2 AND idx = 1",
         {"run 2 (", "was changed outside the programs: its stored values are not those entry 2 sealed"}},
        {"a verdict edited",
         "UPDATE run SET verdict = 0 WHERE id = 2",
         "UPDATE run SET verdict = 0 WHERE id = 2",
         {"run 2 (", "was changed outside the programs"}},
        {"a run deleted",
         "DELETE FROM point WHERE run_id = 2; DELETE FROM channel WHERE run_id = 2; DELETE FROM run WHERE id = 2",
         "DELETE FROM run WHERE id = 2",
         {"run 2 (", "was deleted outside the programs (entry 2 keeps it)"}},
        {"a run added",
         "INSERT INTO run (id, uuid, kind, complete, started, ended, operator, owner, temp, humidity, patm,"
         " class, cond_date, periodic, t_rdy, calib_model, calib_sn, calib_date, calib_version,"
         " relay_on1, relay_on2, verdict) SELECT 9, 'added', kind, complete, started, ended, operator,"
         " owner, temp, humidity, patm, class, cond_date, periodic, t_rdy, calib_model, calib_sn,"
         " calib_date, calib_version, relay_on1, relay_on2, verdict FROM run WHERE id = 1",
         "INSERT INTO run (id, uuid, kind, complete, started, ended, operator, owner, temp, humidity, patm, class,"
         " cond_date, periodic, t_rdy, calib_model, calib_sn, calib_date, calib_version, relay_on1, relay_on2, verdict)"
         " SELECT 9, 'added', kind, complete, started, ended, operator, owner, temp, humidity, patm, class, cond_date,"
         " periodic, t_rdy, calib_model, calib_sn, calib_date, calib_version, relay_on1, relay_on2, verdict FROM run"
         " WHERE id = 1",
         {"run 9 (added) has no entry in the audit trail"}},
        {"an entry removed",
         "DROP TRIGGER audit_no_delete; DELETE FROM audit WHERE seq = 2; CREATE TRIGGER audit_no_delete BEFORE DELETE"
         " ON audit BEGIN SELECT RAISE(ABORT, 'the audit trail is append-only'); END;",
         "ALTER TABLE audit DISABLE TRIGGER audit_no_change; DELETE FROM audit WHERE seq = 2;"
         " ALTER TABLE audit ENABLE TRIGGER audit_no_change",
         {"entry 2 is missing (removed from the trail)", "run 2 (", "has no entry in the audit trail"}},
        {"two entries removed",
         "DROP TRIGGER audit_no_delete; DELETE FROM audit WHERE seq IN (1, 2); CREATE TRIGGER audit_no_delete BEFORE"
         " DELETE ON audit BEGIN SELECT RAISE(ABORT, 'the audit trail is append-only'); END;",
         "ALTER TABLE audit DISABLE TRIGGER audit_no_change; DELETE FROM audit WHERE seq IN (1, 2);"
         " ALTER TABLE audit ENABLE TRIGGER audit_no_change",
         {"entries 1 to 2 are missing"}},
        {"an entry changed",
         "DROP TRIGGER audit_no_update; UPDATE audit SET name = 'Сидоров' WHERE seq = 1; CREATE TRIGGER"
         " audit_no_update BEFORE UPDATE ON audit BEGIN SELECT RAISE(ABORT, 'the audit trail is append-only'); END;",
         "ALTER TABLE audit DISABLE TRIGGER audit_no_change; UPDATE audit SET name = 'Сидоров' WHERE seq = 1;"
         " ALTER TABLE audit ENABLE TRIGGER audit_no_change",
         {"entry 1 was changed: its hash does not match what it says (of run 1 ("}},
    };
    for (const Tampering &c : cases) {
        SCOPED_TRACE(c.name);
        // A new store of the same kind for each case, so that one alteration cannot show up in the
        // report of the next and the ids start from 1 again.
        histtest::TempDb fresh{db.store};
        TvmHistory *h = fresh.open();
        ASSERT_NE(h, nullptr);
        // The runs start 600 seconds apart, at 1765886400, 1765887000 and 1765887600, and become
        // runs 1 to 3 with entries 1 to 3. The SQL and the expected texts count on these numbers.
        for (int k = 0; k < 3; ++k) histtest::store_synthetic(h, {.started = 1765886400 + 600 * k, .sn = {"A-1"}});
        hist_Close(h);
        if (fresh.store == histtest::Store::File) histtest::tamper(fresh.path, c.sql);
        else ASSERT_EQ(fresh.value(c.server_sql), "");
        // Opened read-only, so the check works on the store just as the alteration left it.
        h = fresh.open(HIST_OPEN_READONLY);
        ASSERT_NE(h, nullptr) << "the schema is as it was made";
        const std::string said = problems(h);
        for (const char *text : c.said) EXPECT_NE(said.find(text), std::string::npos) << said;
        // This matters most when entry 2 is removed: entry 3 still carries the hash of the missing
        // one, yet the gap must be reported without blaming run 3.
        EXPECT_EQ(said.find("run 3"), std::string::npos) << "the runs left alone are not named: " << said;
        hist_Close(h);
    }
}

// The trail cannot be changed through the store's own rules either: its
// entries refuse updates and deletions.
TEST_P(AuditTrail, EntriesRefuseChangeAndRemoval) {
    TvmHistory *h = db.open();
    ASSERT_NE(h, nullptr);
    // The trail needs an entry before the statements below, because a row trigger does not fire on
    // an empty table and they would then succeed.
    histtest::store_synthetic(h, {.started = 1765886400, .sn = {"A-1"}});
    hist_Close(h);
    for (const char *sql : {"UPDATE audit SET name = 'x'", "DELETE FROM audit"}) {
        SCOPED_TRACE(sql);
        if (db.store == histtest::Store::File) {
            // A plain SQLite connection, so the refusal has to come from the triggers kept in the
            // file and not from the library's code.
            sqlite3 *raw = nullptr;
            ASSERT_EQ(sqlite3_open(db.path.c_str(), &raw), SQLITE_OK);
            EXPECT_NE(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK);
            EXPECT_NE(std::string(sqlite3_errmsg(raw)).find("append-only"), std::string::npos) << sqlite3_errmsg(raw);
            sqlite3_close(raw);
        } else {
            // On the server the refusal comes back as the text of value(), so the trigger's
            // message is looked for there.
            EXPECT_NE(db.value(sql).find("append-only"), std::string::npos);
        }
    }
    // TRUNCATE empties a table without firing its DELETE triggers, so it has to be refused
    // separately. SQLite has no such statement.
    if (db.store == histtest::Store::Server) {
        EXPECT_NE(db.value("TRUNCATE audit").find("append-only"), std::string::npos);
    }
    EXPECT_EQ(db.value("SELECT count(*) FROM audit"), "1");
}

// A run sent from a station to the lab's server: the server's trail has an
// entry of its own for it, naming the station and its entry there.
TEST_P(AuditTrail, SentRunsNameTheirStationsEntry) {
    // The station is a file in both rounds, and the fixture's store plays the lab, so sending is
    // tried from file to file and from file to server.
    histtest::TempDb station;
    TvmHistory *local = station.open();
    TvmHistory *lab = db.open();
    ASSERT_TRUE(local && lab);
    // Must come before the run is stored, since it is what makes the new run marked for
    // hist_SendMarked.
    ASSERT_EQ(hist_SetOutbox(local, 1), HIST_OK);
    histtest::store_synthetic(local, {.started = 1765886400, .sn = {"A-1"}});
    ASSERT_EQ(hist_SendMarked(local, lab, nullptr), HIST_OK) << hist_LastError(lab);
    const std::vector<HistAuditEntry> here = trail(local), there = trail(lab);
    ASSERT_EQ(here.size(), 1u);
    ASSERT_EQ(there.size(), 1u);
    // The uuid identifies the run across stores, whereas ids are given by each store for itself.
    EXPECT_STREQ(there[0].RunUuid, here[0].RunUuid);
    // The lab's entry quotes the hash of the station's entry, which ties the two trails together
    // although each is chained on its own.
    EXPECT_NE(std::string(there[0].What).find(std::string("its entry there ") + here[0].Hash), std::string::npos)
        << there[0].What;
    EXPECT_NE(std::string(there[0].What).find("run stored as a copy"), std::string::npos) << there[0].What;
    EXPECT_EQ(problems(lab), "");
    hist_Close(lab);
    hist_Close(local);
}

// Only the AuditTrail tests are repeated for each store in kStores; store_name makes the readable
// suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Stores, AuditTrail, ::testing::ValuesIn(histtest::kStores), histtest::store_name);

// A file from before the trail: its runs are sealed by the upgrade, and
// the check finds the trail and the runs agree.
TEST(AuditFile, UpgradeSealsTheRunsKeptSoFar) {
    histtest::TempDb db;
    TvmHistory *h = db.open();
    ASSERT_NE(h, nullptr);
    for (int k = 0; k < 3; ++k) histtest::store_synthetic(h, {.started = 1765886400 + 600 * k, .sn = {"A-1"}});
    hist_Close(h);
    // Takes a file of the current schema back to version 10: kBefore13 goes first, then the audit
    // table and the point columns tur and verdict are dropped. Setting user_version last makes the
    // next open upgrade the file.
    histtest::tamper(db.path,
                     std::string(histtest::kBefore13) +
                         "DROP TABLE audit; ALTER TABLE point DROP COLUMN verdict; ALTER TABLE point DROP COLUMN tur;"
                         " PRAGMA user_version = 10;");
    h = db.open();
    ASSERT_NE(h, nullptr);
    const std::vector<HistAuditEntry> all = trail(h);
    // One entry for each run already there, although the audit table with their first entries was
    // dropped above.
    ASSERT_EQ(all.size(), 3u);
    for (const HistAuditEntry &e : all)
        EXPECT_NE(std::string(e.What).find("sealed by the upgrade"), std::string::npos) << e.What;
    // The upgrade takes the name from the stored run, so the operator appears and not only the
    // account that did the upgrade.
    EXPECT_STREQ(all[0].Name, "Иванов И.И.");
    EXPECT_EQ(problems(h), "");
    hist_Close(h);
}

// A later step of the schema adds a column to the runs' tables: the runs
// sealed before are checked over the columns of their own version, and are
// not taken for changed.
TEST(AuditFile, ColumnsAddedLaterLeaveSealedRunsSound) {
    histtest::TempDb db;
    TvmHistory *h = db.open();
    ASSERT_NE(h, nullptr);
    histtest::store_synthetic(h, {.started = 1765886400, .sn = {"A-1"}});
    hist_Close(h);
    // The new columns have defaults, so the sealed rows get values that their digests never
    // covered. A digest taken over whatever columns the table has now would no longer match.
    histtest::tamper(db.path,
                     "ALTER TABLE point ADD COLUMN later REAL DEFAULT 1.5;"
                     " ALTER TABLE run ADD COLUMN later_note TEXT NOT NULL DEFAULT 'x'");
    h = db.open(HIST_OPEN_READONLY);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(problems(h), "");
    hist_Close(h);
    // The counterpart of the check above: the empty report must not come from skipping the run, so
    // a change to a column that was sealed still has to be found.
    histtest::tamper(db.path, "UPDATE point SET err_pct = 0.3 WHERE idx = 0");  // a value of its version: found
    h = db.open(HIST_OPEN_READONLY);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(problems(h).find("run 1 ("), std::string::npos);
    hist_Close(h);
}

// As the operator of the issue did it: the sqlite3 shell on the file, and
// the command line's check naming the run.
TEST(AuditFile, CommandLineNamesARunEditedOrDeletedWithTheSqliteShell) {
    if (std::system("command -v sqlite3 > /dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell (package sqlite3)";
    histtest::TempDb db;
    TvmHistory *h = db.open();
    ASSERT_NE(h, nullptr);
    for (int k = 0; k < 3; ++k) histtest::store_synthetic(h, {.started = 1765886400 + 600 * k, .sn = {"A-1"}});
    hist_Close(h);
    const std::string cli = std::string(tvmtest::built::tvmhistory) + " --db '" + db.path + "' ";
    int status = -1;
    // The exit status carries the verdict, 0 with no problems and 1 with some, so scripts can use
    // it without reading the text. Error output is merged in to show up in a failure message.
    std::string out = histtest::run_command(cli + "audit --verify 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("3 entries checked, 0 problems"), std::string::npos) << out;
    out = histtest::run_command(cli + "audit --run 2 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("run 2  Иванов И.И. (" + me() + ")  run stored: verification"), std::string::npos) << out;

    const std::string uuid2 = db.value("SELECT uuid FROM run WHERE id = 2");
    // This changes the fourth row of run 2, as idx counts from 0. The shell also exits with 0 when
    // no row matches, so the proof that the edit took place is the report that follows.
    histtest::run_command("sqlite3 '" + db.path + "' 'UPDATE point SET err_pct = 0.02 WHERE run_id = 2 AND idx = 3'",
                          &status);
    ASSERT_EQ(status, 0);
    out = histtest::run_command(cli + "audit --verify 2>&1", &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("tampered: run 2 (" + uuid2 + ") was changed outside the programs"), std::string::npos) << out;
    EXPECT_NE(out.find("1 problem"), std::string::npos) << out;

    // Read before the deletion, because afterwards the run table no longer has it. The report can
    // still give the uuid, as entry 3 keeps it.
    const std::string uuid3 = db.value("SELECT uuid FROM run WHERE id = 3");
    histtest::run_command("sqlite3 '" + db.path + "' 'DELETE FROM run WHERE id = 3'", &status);
    ASSERT_EQ(status, 0);
    out = histtest::run_command(cli + "audit --verify 2>&1", &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("tampered: run 3 (" + uuid3 + ") was deleted outside the programs (entry 3 keeps it)"),
              std::string::npos)
        << out;
    // The edit of run 2 was not undone, so its problem is counted again along with the deleted
    // run.
    EXPECT_NE(out.find("2 problems"), std::string::npos) << out;
}

// The writers of certificates and exports append their own entries: a
// certificate names its channel, identifier and file; a CSV file its path.
TEST(AuditFile, CertificatesAndExportsAreEntries) {
    histtest::TempDb db;
    TvmHistory *h = db.open();
    ASSERT_NE(h, nullptr);
    const int64_t id = histtest::store_synthetic(h, {.started = 1765886400, .sn = {"A-1"}});
    hist_Close(h);
    const std::string dir = db.dir;
    // The program's settings directory is moved into the test's own, so the settings of whoever
    // runs the tests neither influence the export nor get changed by it.
    const std::string cli = "env XDG_CONFIG_HOME='" + dir + "/config' " + std::string(tvmtest::built::tvmhistory) +
                            " --db '" + db.path + "' ";
    int status = -1;
    std::string out = histtest::run_command(cli + "export --dcc " + std::to_string(id) + " '" + dir + "/c.xml' 2>&1",
                                            &status);
    ASSERT_EQ(status, 0) << out;
    out = histtest::run_command(cli + "export --csv '" + dir + "/runs.csv' 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    // Goes to standard output and must leave no entry, unlike the same export to a file.
    out = histtest::run_command(cli + "export --csv - > /dev/null 2>&1", &status);  // read, not issued
    ASSERT_EQ(status, 0) << out;
    h = db.open(HIST_OPEN_READONLY);
    ASSERT_NE(h, nullptr);
    const std::vector<HistAuditEntry> all = trail(h);
    // The stored run, the certificate and the CSV file. A fourth entry would mean that the export
    // to standard output had been recorded too.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].Kind, HIST_AUDIT_CERTIFICATE);
    EXPECT_EQ(all[1].RunId, id);
    char uuid[37] = "";
    // Channels count from 0 in the call and from 1 in the entry's text, so 0 here is "channel 1"
    // below. The call must return the identifier the export already gave the certificate, not a
    // new one, or the texts would differ.
    ASSERT_EQ(hist_CertificateId(h, id, 0, uuid, sizeof uuid), HIST_OK);
    EXPECT_EQ(std::string(all[1].What),
              "certificate of channel 1 (identifier " + std::string(uuid) + ") written to " + dir + "/c.xml");
    EXPECT_EQ(all[2].Kind, HIST_AUDIT_EXPORT);
    EXPECT_EQ(std::string(all[2].What), "CSV export to " + dir + "/runs.csv");
    EXPECT_EQ(problems(h), "");
    hist_Close(h);
}

}  // namespace
