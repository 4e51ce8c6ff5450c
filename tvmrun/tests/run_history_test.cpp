// SPDX-License-Identifier: GPL-3.0-or-later
// tvmrun and its history, in virtual time against the simulator: a history
// whose schema another hand changed is refused before the calibrator is
// looked for, and on a lab's server the run is kept in this computer's file
// first, so a server stopped during the run loses nothing: the run waits,
// numbered as a station cut off numbers it, and goes once the server is back.
#include <gtest/gtest.h>
#include <history/history.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlreport/report.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "runner.h"
#include "support/verify_link.h"
#include <tvmtest/build_paths.h>
#include <tvmtest/pg_server.h>

namespace {

const char kBench[] = R"([simulator]
seed = 7
[calibrator]
serial = 12K-0990
p_min = -100
p_max = 2500
[channel1]
type = plain
lrv = 0
urv = 400
)";

const char kVerification[] = R"([run]
kind = verification
owner = ООО "Завод"
operator = Иванов И. И.
method = МИ 1997-89
[sensor1]
name = АИР-20
model = М2
serial = 1001
upper = 400
tolerance = 0.5
[points]
point = 0
point = 50
point = 100
[conditions]
temperature = 21.5
humidity = 45
)";

std::string Sql(const std::string &path, const std::string &sql) {
    sqlite3 *db = nullptr;
    std::string out = "<error>";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
            const int rc = sqlite3_step(s);
            const unsigned char *t = rc == SQLITE_ROW ? sqlite3_column_text(s, 0) : nullptr;
            out = rc == SQLITE_ROW ? (t ? reinterpret_cast<const char *>(t) : "") : rc == SQLITE_DONE ? "" : "<error>";
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return out;
}

struct HistoryRun : VerifyLink {
    char dir[64] = "/tmp/tvmrun-hist-XXXXXX";
    std::string out, err;

    void SetUp() override {
        VerifyLink::SetUp();
        ASSERT_NE(mkdtemp(dir), nullptr);
        setenv("TVM_NO_SHOW", "1", 1);
        setenv("XDG_DATA_HOME", dir, 1);  // this computer's file: <dir>/tvm/history.sqlite3
        const std::string lab = Path("lab.ini");
        std::ofstream(lab) << "[protocol]\nnumber_format = %Y/%06n\n";
        setenv("TVM_LAB_SETTINGS", lab.c_str(), 1);
        SetReportProgramDir(tvmtest::built::bin().c_str());
    }
    void TearDown() override {
        unsetenv("TVM_HISTORY_DB");
        unsetenv("XDG_DATA_HOME");
        unsetenv("TVM_LAB_SETTINGS");
        std::system(("rm -rf " + std::string(dir)).c_str());
        VerifyLink::TearDown();
    }
    std::string Path(const std::string &name) const { return std::string(dir) + "/" + name; }
    std::string LocalFile() const { return Path("tvm/history.sqlite3"); }

    int Run(const std::string &history, const char *procedure = kVerification) {
        setenv("TVM_HISTORY_DB", history.c_str(), 1);
        const std::string proc = Path("procedure.ini");
        std::ofstream(proc) << procedure;
        FILE *o = tmpfile(), *e = tmpfile();
        const int status = tvmrun::Run({proc, "--json", "--protocol", dir, "--connect-timeout", "20"}, o, e);
        out.clear();
        err.clear();
        for (auto [f, s] : {std::pair{o, &out}, std::pair{e, &err}}) {
            std::rewind(f);
            char buf[4096];
            for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s->append(buf, n);
            std::fclose(f);
        }
        return status;
    }
    // The events' names, one a line.
    std::string Events() const {
        std::string names;
        for (size_t at = 0; (at = out.find("{\"event\":\"", at)) != std::string::npos;) {
            at += 10;
            names += out.substr(at, out.find('"', at) - at) + "\n";
        }
        return names;
    }
};

// The issue's case: a history whose point rows' table was dropped made the
// whole run and then lost it.  Now nothing starts: the calibrator is never
// looked for.
TEST_F(HistoryRun, AlteredHistoryIsRefusedBeforeTheRun) {
    sim_on(5, kBench);
    const std::string file = Path("history.sqlite3");
    TvmHistory *h = nullptr;
    ASSERT_EQ(hist_Open(file.c_str(), HIST_OPEN_WRITE, &h, nullptr, 0), HIST_OK);
    hist_Close(h);
    struct Case {
        const char *sql, *named;
    } cases[] = {
        {"DROP TABLE point", "lacks table point"},
        {"CREATE TRIGGER pass AFTER INSERT ON run BEGIN UPDATE run SET verdict = 1 WHERE id = NEW.id; END",
         "holds trigger pass on run"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        std::remove(file.c_str());
        ASSERT_EQ(hist_Open(file.c_str(), HIST_OPEN_WRITE, &h, nullptr, 0), HIST_OK);
        hist_Close(h);
        ASSERT_EQ(Sql(file, c.sql), "");
        EXPECT_EQ(Run(file), tvmrun::kBadInput) << err << out;
        EXPECT_NE(err.find(c.named), std::string::npos) << err;
        EXPECT_EQ(Events(), "error\n") << "nothing before the refusal: " << out;
    }
}

// The federal information fund's data of a run: the instrument's type from
// the lab's types table by its model, the cipher, the calibrator's type
// number from its reference entry, and what [sensor1] gives of this run.
TEST_F(HistoryRun, FundDataFromTheTypesTableAndTheProcedure) {
    sim_on(5, kBench);
    std::ofstream(Path("lab.ini")) << "[fund]\ncipher = АБВ\n[types]\nМ2 = 12345-06; М2-ДИ; 24\n"
                                      "[calibrator]\nmodel = TVM-12\nserial = 12K-0990\ncertificate = С-1\n"
                                      "date = 2026-01-10\ndue = 2099-01-09\nclass = А0\ntype_number = 54321-13\n";
    std::string procedure = kVerification;
    procedure.replace(procedure.find("tolerance = 0.5\n"), 16,
                      "tolerance = 0.5\nsticker = 12345678901\nmanufacture_year = 2019\nsign_pass = no\n"
                      "sign_mi = yes\ncalibration_results = yes\n");
    const std::string file = Path("history.sqlite3");
    ASSERT_EQ(Run(file, procedure.c_str()), tvmrun::kPass) << err << out;
    EXPECT_EQ(Sql(file,
                  "SELECT mitype_number || '|' || modification || '|' || interval_months || '|' || sign_cipher ||"
                  " '|' || sticker_num || '|' || manufacture_year || '|' || sign_pass || sign_mi || calibration ||"
                  " '|' || ref_type_number || '|' || ref_serial || '|' || metrologist FROM fund"),
              "12345-06|М2-ДИ|24|АБВ|12345678901|2019|011|54321-13|12K-0990|Иванов И. И.");

    // a sticker not of 11 digits is refused in the procedure, naming the line
    procedure.replace(procedure.find("12345678901"), 11, "1234567890");
    EXPECT_EQ(Run(file, procedure.c_str()), tvmrun::kBadInput) << err << out;
    EXPECT_NE(err.find("[sensor1] sticker: '1234567890' is not a sticker number of 11 digits"), std::string::npos)
        << err;
}

struct ServerRun : HistoryRun {
    tvmtest::PgServer *pg = nullptr;
    std::string conninfo;
    void SetUp() override {
        HistoryRun::SetUp();
        std::string why;
        pg = tvmtest::PgServer::shared(&why);
        if (!pg) GTEST_SKIP() << why;
        conninfo = pg->create_database();
    }
    std::string OnServer(const std::string &sql) const {
        return pg->query(conninfo.substr(conninfo.rfind('=') + 1), sql);
    }
    static void StopServer(void *pg) { static_cast<tvmtest::PgServer *>(pg)->stop(); }
};

TEST_F(ServerRun, RunGoesToTheServerThroughThisComputersFile) {
    sim_on(5, kBench);
    ASSERT_EQ(Run(conninfo), tvmrun::kPass) << err << out;
    EXPECT_NE(out.find("{\"event\":\"history\",\"sent\":true,\"waiting\":0}"), std::string::npos) << out;
    EXPECT_EQ(OnServer("SELECT count(*) FROM run"), "1");
    // the server's counter numbers it, as for the station
    const std::string year = OnServer("SELECT to_char(now(), 'YYYY')");
    EXPECT_EQ(OnServer("SELECT protocol_no FROM run"), year + "/000001");
    EXPECT_EQ(Sql(LocalFile(), "SELECT count(*) FROM run"), "1");
    EXPECT_EQ(Sql(LocalFile(), "SELECT count(*) FROM outbox WHERE sent <> 1"), "0");
    EXPECT_EQ(Sql(LocalFile(), "SELECT uuid FROM run"), OnServer("SELECT uuid FROM run"));
}

// The issue's case: "pass, complete" and then "the run is not kept in the
// history", exit 2.  Now the run is kept in the file, marked, numbered with
// the station's name, and the exit status is the run's.
TEST_F(ServerRun, ServerStoppedMidRunKeepsTheRunUntilItIsBack) {
    sim_on(5, kBench);
    TvmHistory *made = nullptr;  // the lab's history exists before the run
    ASSERT_EQ(hist_Open(conninfo.c_str(), HIST_OPEN_WRITE, &made, nullptr, 0), HIST_OK);
    hist_Close(made);
    plat_PostEvent(10000000, StopServer, pg);  // 10 s into the run
    const int status = Run(conninfo);
    const bool restarted = pg->start();
    ASSERT_TRUE(restarted);
    ASSERT_EQ(status, tvmrun::kPass) << err << out;
    EXPECT_NE(Events().find("history\nended\n"), std::string::npos) << out;
    EXPECT_NE(out.find("{\"event\":\"history\",\"sent\":false,\"waiting\":1,\"reason\":\"PostgreSQL server "),
              std::string::npos)
        << out;
    EXPECT_EQ(Sql(LocalFile(), "SELECT count(*) FROM run WHERE complete = 1 AND verdict = 1"), "1");
    EXPECT_EQ(Sql(LocalFile(), "SELECT count(*) FROM outbox WHERE sent <> 1"), "1");
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    const std::string number = Sql(LocalFile(), "SELECT protocol_no FROM run");
    EXPECT_NE(number.find("/000001-" + std::string(host)), std::string::npos) << number;
    EXPECT_EQ(OnServer("SELECT count(*) FROM run"), "0");

    // back: the next send (the timer's, or tvmhistory send) takes it there
    FILE *p = popen(
        (std::string(tvmtest::built::tvmhistory) + " --db '" + LocalFile() + "' send --to '" + conninfo + "' 2>&1")
            .c_str(),
        "r");
    ASSERT_NE(p, nullptr);
    char line[512] = "";
    std::string said;
    while (std::fgets(line, sizeof line, p)) said += line;
    EXPECT_EQ(pclose(p), 0) << said;
    EXPECT_NE(said.find("1 runs sent, 0 waiting"), std::string::npos) << said;
    EXPECT_EQ(OnServer("SELECT protocol_no FROM run"), number);
    EXPECT_EQ(Sql(LocalFile(), "SELECT count(*) FROM outbox WHERE sent <> 1"), "0");
}

// A server that does not answer at the start is no reason not to run: the
// run waits in the file.  A server whose history another hand changed is.
TEST_F(ServerRun, ServerAwayAtTheStartRunsAndAlteredServerIsRefused) {
    sim_on(5, kBench);
    ASSERT_TRUE(pg->stop());
    const int status = Run(conninfo);
    ASSERT_TRUE(pg->start());
    EXPECT_EQ(status, tvmrun::kPass) << err << out;
    EXPECT_NE(err.find("the run is kept in this computer's history and sent later"), std::string::npos) << err;
    EXPECT_EQ(Sql(LocalFile(), "SELECT count(*) FROM outbox WHERE sent <> 1"), "1");

    TvmHistory *made = nullptr;
    ASSERT_EQ(hist_Open(conninfo.c_str(), HIST_OPEN_WRITE, &made, nullptr, 0), HIST_OK);
    hist_Close(made);
    ASSERT_EQ(OnServer("CREATE RULE wipe AS ON INSERT TO run DO ALSO DELETE FROM run WHERE id < NEW.id"), "");
    EXPECT_EQ(Run(conninfo), tvmrun::kBadInput) << err << out;
    EXPECT_NE(err.find("rule wipe on run"), std::string::npos) << err;
    EXPECT_EQ(Events(), "error\n") << out;
    EXPECT_EQ(Sql(LocalFile(), "SELECT count(*) FROM run"), "1") << "no second run";
}

}  // namespace
