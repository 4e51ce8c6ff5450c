// SPDX-License-Identifier: GPL-3.0-or-later
// A history whose schema another hand changed: a trigger, rule, view,
// table, index or function the program did not make, or one of its own
// missing, is refused on opening (for writing and for reading), naming the
// object, before anything of the store is used; several processes opening
// one new history at once all get it.
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <tvmtest/build_paths.h>

#include "support/history_db.h"

namespace {

int open_code(const histtest::TempDb &db, int mode, std::string &err) {
    TvmHistory *h = nullptr;
    char buf[1024] = "";
    const int rc = hist_Open(db.path.c_str(), mode, &h, buf, sizeof buf);
    hist_Close(h);
    err = buf;
    return rc;
}

// The change made by hand and what the refusal names: sql for the file,
// server_sql for the server ("": that case is the file's alone).
struct Altered {
    const char *name;
    const char *sql;
    const char *server_sql;
    const char *named;
};

const Altered kAltered[] = {
    // a run judged "fail" stored as "pass" with every error 0
    {"trigger that passes every run",
     "CREATE TRIGGER pass AFTER INSERT ON point BEGIN"
     " UPDATE point SET err_pct = 0 WHERE run_id = NEW.run_id;"
     " UPDATE channel SET verdict = 1, max_err = 0 WHERE run_id = NEW.run_id;"
     " UPDATE run SET verdict = 1 WHERE id = NEW.run_id; END;",
     "CREATE SCHEMA elsewhere; CREATE FUNCTION elsewhere.pass() RETURNS trigger LANGUAGE plpgsql AS"
     " $$BEGIN UPDATE point SET err_pct = 0 WHERE run_id = NEW.run_id; RETURN NEW; END$$;"
     " CREATE TRIGGER pass AFTER INSERT ON point FOR EACH ROW EXECUTE FUNCTION elsewhere.pass()",
     "trigger pass on point"},
    {"trigger that deletes an earlier run",
     "CREATE TRIGGER wipe AFTER INSERT ON run BEGIN DELETE FROM run WHERE id < NEW.id; END;",
     "CREATE RULE wipe AS ON INSERT TO run DO ALSO DELETE FROM run WHERE id < NEW.id", "wipe on run"},
    {"trigger that copies the owners away",
     "CREATE TABLE stolen (owner TEXT);"
     " CREATE TRIGGER steal AFTER INSERT ON run BEGIN INSERT INTO stolen SELECT owner FROM run; END;",
     "CREATE FUNCTION steal() RETURNS trigger LANGUAGE plpgsql AS"
     " $$BEGIN RETURN NEW; END$$; CREATE TRIGGER steal AFTER INSERT ON run FOR EACH ROW EXECUTE FUNCTION steal()",
     "steal"},
    {"a table of another program", "CREATE TABLE stolen (owner TEXT);", "CREATE TABLE stolen (owner TEXT)",
     "table stolen"},
    {"a view", "CREATE VIEW owners AS SELECT owner FROM run;", "CREATE VIEW owners AS SELECT owner FROM run",
     "view owners"},
    {"an index of another hand", "CREATE INDEX run_operator ON run(operator);",
     "CREATE INDEX run_operator ON run(operator)", "index run_operator on run"},
    {"the point rows' table dropped", "DROP TABLE point;", "DROP TABLE point", "lacks table point"},
    {"an index of ours dropped", "DROP INDEX run_owner;", "DROP INDEX run_owner", "lacks index run_owner on run"},
};

using AlteredSchema = histtest::BothStores<>;

TEST_P(AlteredSchema, IsRefusedOnOpeningNamingTheObject) {
    for (const Altered &c : kAltered) {
        SCOPED_TRACE(c.name);
        histtest::TempDb fresh{db.store};
        TvmHistory *h = fresh.open();
        ASSERT_NE(h, nullptr);
        histtest::store_synthetic(h, {.started = 1765886400, .sn = {"A-1"}});
        hist_Close(h);
        if (fresh.store == histtest::Store::File) histtest::tamper(fresh.path, c.sql);
        else ASSERT_EQ(fresh.value(c.server_sql), "");
        const std::string before = fresh.store == histtest::Store::File ? histtest::read_file(fresh.path) : "";
        for (int mode : {HIST_OPEN_WRITE, HIST_OPEN_READONLY}) {
            std::string err;
            EXPECT_EQ(open_code(fresh, mode, err), HIST_E_SCHEMA) << err;
            EXPECT_NE(err.find(c.named), std::string::npos) << err;
            EXPECT_NE(err.find("left untouched"), std::string::npos) << err;
        }
        if (fresh.store == histtest::Store::File) {
            EXPECT_EQ(histtest::read_file(fresh.path), before) << "not a byte written";
        }
        EXPECT_EQ(fresh.value("SELECT count(*) FROM run"), "1") << "nothing ran";
    }
}

// What the three planted triggers did, when a file with them was
// opened: none of it happens, as the file is never used.
TEST(AlteredFile, PlantedTriggersNeverRun) {
    histtest::TempDb db;
    TvmHistory *h = db.open();
    ASSERT_NE(h, nullptr);
    histtest::store_synthetic(h, {.started = 1765886400, .owner = "Early", .sn = {"A-1"}});
    hist_Close(h);
    histtest::tamper(db.path, std::string(kAltered[0].sql) + kAltered[1].sql + kAltered[2].sql);
    h = nullptr;
    char err[1024] = "";
    ASSERT_EQ(hist_Open(db.path.c_str(), HIST_OPEN_WRITE, &h, err, sizeof err), HIST_E_SCHEMA) << err;
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(db.value("SELECT count(*) FROM run"), "1");
    EXPECT_EQ(db.value("SELECT count(*) FROM stolen"), "0");
    // the command line refuses it as well, naming the object
    int status = -1;
    const std::string out = histtest::run_command(
        std::string(tvmtest::built::tvmhistory) + " --db '" + db.path + "' list 2>&1", &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("which this program did not make"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Stores, AlteredSchema, ::testing::ValuesIn(histtest::kStores), histtest::store_name);

// Several processes opening one new history at the same moment (stations
// started together, tvmhistory upgrade beside them): every one opens it,
// each waiting for the others' switch to the log and their upgrade.
TEST(NewHistory, FourProcessesOpeningItAtOnceAllSucceed) {
    constexpr int kRounds = 30, kProcs = 4;
    int failed_rounds = 0;
    for (int round = 0; round < kRounds; ++round) {
        histtest::TempDb db;
        int ready[2], go[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(go), 0);
        std::vector<pid_t> kids;
        for (int k = 0; k < kProcs; ++k) {
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                close(ready[0]);
                close(go[1]);
                char c = 0;
                (void)!write(ready[1], &c, 1);
                (void)!read(go[0], &c, 1);  // all start at once
                TvmHistory *h = nullptr;
                char err[512] = "";
                const int rc = hist_Open(db.path.c_str(), HIST_OPEN_WRITE, &h, err, sizeof err);
                if (rc != HIST_OK) {
                    (void)!write(2, err, strlen(err));
                    (void)!write(2, "\n", 1);
                }
                int64_t id = 0;
                if (rc == HIST_OK) {
                    static TDev d;
                    histtest::fill_record(d, {.sn = {"A-1"}});
                    HistRunInfo info{};
                    info.Kind = HIST_KIND_CHECK;
                    info.Complete = 1;
                    if (hist_StoreRun(h, &d, &info, &id) != HIST_OK) id = 0;
                }
                hist_Close(h);
                _exit(rc == HIST_OK && id > 0 ? 0 : 1);
            }
            kids.push_back(pid);
        }
        close(ready[1]);
        close(go[0]);
        char c;
        for (int k = 0; k < kProcs; ++k) ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(go[1]);  // every child's read returns at once
        close(ready[0]);
        int ok = 0;
        for (pid_t pid : kids) {
            int st = 0;
            waitpid(pid, &st, 0);
            ok += WIFEXITED(st) && WEXITSTATUS(st) == 0;
        }
        if (ok != kProcs) ++failed_rounds;
        else EXPECT_EQ(db.value("SELECT count(*) FROM run"), std::to_string(kProcs));
    }
    EXPECT_EQ(failed_rounds, 0) << "rounds of " << kRounds << " in which a process could not open the new history";
}

}  // namespace
