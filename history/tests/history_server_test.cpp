// SPDX-License-Identifier: GPL-3.0-or-later
// The history on a PostgreSQL server: connection strings told from file
// paths, refusals that name the server and never its password, a
// connection cut or a server stopped between calls, and eight stations
// storing at once.
#include <signal.h>
#include <sys/wait.h>

#include <memory>
#include <vector>
#include <tvmtest/build_paths.h>

#include "support/history_db.h"

namespace {

using histtest::Synthetic;

TEST(ServerText, ConnectionStringsAreToldFromPaths) {
    struct Case {
        const char *where;
        int server;
    };
    const Case cases[] = {
        {"postgresql://tvm@db.lab/history", 1},
        {"postgres://db.lab:5433/history", 1},
        {"host=db.lab dbname=history", 1},
        {"  dbname = history", 1},
        {"service=lab", 1},
        {"/var/lib/tvm/history.sqlite3", 0},
        {"history.sqlite3", 0},
        {"archive=2025.sqlite3", 0},  // not a word libpq knows
        {"./host=x", 0},
        {"", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(hist_IsServer(c.where), c.server) << c.where;
    EXPECT_EQ(hist_IsServer(nullptr), 0);
}

TEST(ServerText, LabelNamesTheServerNeverThePassword) {
    struct Case {
        const char *conninfo, *names;
    };
    const Case cases[] = {
        {"postgresql://tvm:s3cret@db.lab:6543/history", "PostgreSQL server db.lab:6543, database \"history\""},
        {"host=db.lab port=5433 dbname=h user=tvm password=s3cret", "PostgreSQL server db.lab:5433, database \"h\""},
        {"postgresql://tvm:s3cret@db.lab/h?sslmode=require", "db.lab"},
        {"host=db.lab password='s3cret", "cannot be read"},
        {"host=db.lab dbname=h password=s3cret bogus=1", "cannot be read"},
    };
    for (const Case &c : cases) {
        char label[256] = "";
        EXPECT_GT(hist_ServerLabel(c.conninfo, label, sizeof label), 0u);
        EXPECT_NE(std::string(label).find(c.names), std::string::npos) << label;
        EXPECT_EQ(std::string(label).find("s3cret"), std::string::npos) << label;
    }
    // A string libpq cannot read is refused without being quoted back.
    TvmHistory *h = nullptr;
    char err[512] = "";
    EXPECT_EQ(hist_Open("host=/nonexistent password='s3cret", HIST_OPEN_WRITE, &h, err, sizeof err), HIST_E_ARG);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(std::string(err).find("s3cret"), std::string::npos) << err;
    EXPECT_NE(std::string(err).find("not a connection string"), std::string::npos) << err;
}

struct Server : ::testing::Test {
    tvmtest::PgServer *pg = nullptr;
    void SetUp() override {
        std::string why;
        pg = tvmtest::PgServer::shared(&why);
        if (!pg) GTEST_SKIP() << why;
    }
    static std::string name_of(const std::string &conninfo) { return conninfo.substr(conninfo.rfind('=') + 1); }
    // A database with the history's schema and one run.
    std::string history() {
        std::string where = pg->create_database();
        TvmHistory *h = nullptr;
        EXPECT_EQ(hist_Open(where.c_str(), HIST_OPEN_WRITE, &h, nullptr, 0), HIST_OK);
        histtest::store_synthetic(h, {.started = 1765886400, .sn = {"A-1"}});
        hist_Close(h);
        return where;
    }
    std::string value(const std::string &conninfo, const std::string &sql) { return pg->query(name_of(conninfo), sql); }
};

TEST_F(Server, RefusalsNameTheServerAndLeaveItAsItWas) {
    const std::string foreign = pg->create_database();
    ASSERT_EQ(value(foreign, "CREATE TABLE orders (id integer)"), "");
    const std::string newer = history();
    ASSERT_EQ(value(newer, "UPDATE tvm_history SET version = 99"), "");
    const std::string shared = history();
    ASSERT_EQ(value(shared, "CREATE ROLE reader LOGIN; GRANT SELECT ON ALL TABLES IN SCHEMA public TO reader"), "");
    ASSERT_EQ(value(shared, "CREATE ROLE secret LOGIN PASSWORD 'right-one'"), "");
    const std::string empty = pg->create_database();
    histtest::TempDb nowhere;  // a folder without a server's socket

    struct Case {
        const char *what;
        std::string where;
        int mode, code;
        std::string says;
    };
    const Case cases[] = {
        {"a database of another program", foreign, HIST_OPEN_WRITE, HIST_E_NOTDB, "tables of another program"},
        {"a newer schema", newer, HIST_OPEN_WRITE, HIST_E_NEWER, "newer program (schema version 99"},
        {"a role that may only read", pg->conninfo(name_of(shared), "reader"), HIST_OPEN_WRITE, HIST_E_READONLY,
         "no permission to add runs"},
        {"... which may still read", pg->conninfo(name_of(shared), "reader"), HIST_OPEN_READONLY, HIST_OK, ""},
        {"reading an empty database", empty, HIST_OPEN_READONLY, HIST_E_OLDER, "holds no history"},
        {"a wrong password", pg->conninfo(name_of(shared), "secret") + " password=wr0ng-pass", HIST_OPEN_WRITE,
         HIST_E_SERVER, "password authentication failed"},
        {"no server there", "host=" + std::string(nowhere.dir) + " dbname=h password=wr0ng-pass", HIST_OPEN_WRITE,
         HIST_E_SERVER, "PostgreSQL server " + std::string(nowhere.dir) + ":5432, database \"h\": cannot connect"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TvmHistory *h = nullptr;
        char err[1024] = "";
        EXPECT_EQ(hist_Open(c.where.c_str(), c.mode, &h, err, sizeof err), c.code) << err;
        EXPECT_EQ(h != nullptr, c.code == HIST_OK);
        if (c.code != HIST_OK) {
            EXPECT_NE(std::string(err).find(c.says), std::string::npos) << err;
            EXPECT_NE(std::string(err).find("PostgreSQL server "), std::string::npos) << "named: " << err;
            EXPECT_EQ(std::string(err).find("wr0ng-pass"), std::string::npos) << err;
        }
        hist_Close(h);
    }
    EXPECT_EQ(value(foreign, "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"), "1")
        << "nothing made in a database that is not ours";
    EXPECT_EQ(value(newer, "SELECT version FROM tvm_history"), "99");
    EXPECT_EQ(value(empty, "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"), "0");
    EXPECT_EQ(value(shared, "SELECT count(*) FROM run"), "1");
}

int64_t count_runs(TvmHistory *h, int *rc) {
    int64_t n = -1;
    *rc = hist_CountRuns(h, nullptr, &n);
    return n;
}

TEST_F(Server, ConnectionCutOrServerStoppedBetweenCalls) {
    const std::string where = history();
    TvmHistory *h = nullptr;
    char err[512] = "";
    ASSERT_EQ(hist_Open(where.c_str(), HIST_OPEN_WRITE, &h, err, sizeof err), HIST_OK) << err;
    int rc = 0;
    ASSERT_EQ(count_runs(h, &rc), 1);

    // the connection cut (its server process ended): the next call connects again
    ASSERT_EQ(pg->query("postgres", "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = '" +
                                        name_of(where) + "'"),
              "1");
    EXPECT_EQ(histtest::store_synthetic(h, {.started = 1765887000, .sn = {"A-1"}}) > 0, true);
    EXPECT_EQ(count_runs(h, &rc), 2) << hist_LastError(h);

    // the server stopped: calls fail naming it, and work once it is back
    ASSERT_TRUE(pg->stop());
    TDev *d = new TDev;
    histtest::fill_record(*d, {.started = 1765888000, .sn = {"A-1"}});
    HistRunInfo info{};
    info.Kind = HIST_KIND_CHECK;
    info.Complete = 1;
    EXPECT_EQ(hist_StoreRun(h, d, &info, nullptr), HIST_E_SERVER);
    EXPECT_NE(std::string(hist_LastError(h)).find("PostgreSQL server " + pg->dir()), std::string::npos)
        << hist_LastError(h);
    EXPECT_EQ(count_runs(h, &rc), -1);
    EXPECT_EQ(rc, HIST_E_SERVER);
    ASSERT_TRUE(pg->start());
    EXPECT_EQ(hist_StoreRun(h, d, &info, nullptr), HIST_OK) << hist_LastError(h);
    EXPECT_EQ(count_runs(h, &rc), 3) << hist_LastError(h);
    delete d;
    hist_Close(h);
}

// Eight stations store 200 runs each at the same time: every run arrives
// once and whole.
TEST_F(Server, EightStationsAtOnceLoseNothingAndDoubleNothing) {
    const std::string where = history();
    const int kStations = 8, kEach = 200;
    std::vector<pid_t> pids;
    for (int s = 0; s < kStations; ++s) {
        pid_t pid = fork();
        if (pid == 0) {
            TvmHistory *h = nullptr;
            if (hist_Open(where.c_str(), HIST_OPEN_WRITE, &h, nullptr, 0) != HIST_OK) _exit(2);
            hist_SetStation(h, ("station-" + std::to_string(s)).c_str());
            for (int i = 0; i < kEach; ++i) {
                Synthetic run{.started = 1765886400 + i, .sn = {"S-1", "S-2"}, .rows = 5};
                if (histtest::store_synthetic(h, run) <= 0) _exit(3);
            }
            hist_Close(h);
            _exit(0);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(value(where, "SELECT count(*) FROM run WHERE station LIKE 'station-%'"),
              std::to_string(kStations * kEach));
    EXPECT_EQ(value(where, "SELECT count(DISTINCT uuid) FROM run"), std::to_string(kStations * kEach + 1));
    EXPECT_EQ(value(where,
                    "SELECT count(*) FROM (SELECT station FROM run WHERE station LIKE 'station-%'"
                    " GROUP BY station HAVING count(*) = " +
                        std::to_string(kEach) + ") s"),
              std::to_string(kStations));
    EXPECT_EQ(value(where,
                    "SELECT count(*) FROM run r WHERE station LIKE 'station-%' AND ("
                    " (SELECT count(*) FROM channel c WHERE c.run_id = r.id) <> 2 OR"
                    " (SELECT count(*) FROM point p WHERE p.run_id = r.id) <> 10)"),
              "0")
        << "a run stored in part";
}

}  // namespace

namespace {

using histtest::all_runs;

float push_err(int c, int row) { return 0.07f * float(c) - 0.02f * float(row); }

}  // namespace

// A station's file copied to the server by the command line: every run
// once, whole, with its UUID and station; run again, only what is new.
TEST_F(Server, PushCopiesALocalHistoryOnceAndResumes) {
    const std::string where = pg->create_database();
    histtest::TempDb file;
    TvmHistory *local = file.open();
    ASSERT_NE(local, nullptr);
    hist_SetStation(local, "Стенд 1");
    histtest::store_synthetic(
        local,
        {.started = 1765886400, .owner = "ООО \"Ромашка\""_cp1251, .sn = {"A-1", "B-2"}, .rows = 7, .err = push_err});
    histtest::store_synthetic(local, {.kind = HIST_KIND_RELAY, .started = 1765890000, .sn = {nullptr, "R-9"}});
    histtest::store_synthetic(local, {.complete = 0, .started = 1765893600, .sn = {"A-1"}, .rows = 2});
    {  // 0, 50, 100, 50, 0 % with 0.3 % of hysteresis at 50 % against a limit of 0.2 %: failed
        static TDev d;
        histtest::fill_record(d, {.started = 1765895000, .sn = {"H-4"}, .rows = 5});
        d.nPoints = 5;
        const float set[] = {0, 50, 100, 50, 0}, err[] = {0, 0.1f, 0.1f, -0.2f, 0};
        for (int i = 0; i < 5; ++i) {
            d.Points[i] = TPoint{set[i], 10};
            d.Result[i].Ch[0].Err_pct = err[i];
        }
        HistRunInfo info{};
        info.Kind = HIST_KIND_CHECK;
        info.Complete = 1;
        info.Started = info.Ended = 1765895000;
        info.HystLimit[0] = 0.2f;
        ASSERT_EQ(hist_StoreRun(local, &d, &info, nullptr), HIST_OK) << hist_LastError(local);
    }

    const std::string push = std::string(tvmtest::built::tvmhistory) + " --db '" + file.path + "' push --to '" + where +
                             "' 2>&1";
    int st = -1;
    std::string out = histtest::run_command(push, &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_NE(out.find("4 runs copied, 0 already there"), std::string::npos) << out;

    TvmHistory *server = nullptr;
    ASSERT_EQ(hist_Open(where.c_str(), HIST_OPEN_READONLY, &server, nullptr, 0), HIST_OK);
    EXPECT_EQ(all_runs(server), all_runs(local)) << "the same runs, field for field";

    histtest::store_synthetic(local, {.started = 1765897200, .sn = {"C-3"}});
    out = histtest::run_command(push, &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_NE(out.find("1 runs copied, 4 already there"), std::string::npos) << out;
    EXPECT_EQ(all_runs(server), all_runs(local));
    EXPECT_EQ(value(where, "SELECT count(*) FROM run"), "5");
    hist_Close(server);
    hist_Close(local);
}

// A certificate made from the server's copy of a run carries the identifier
// the station gave it: identifiers go with the runs, also those made after
// a run was copied; one the server made for its copy first stays.
TEST_F(Server, PushCarriesTheCertificatesIdentifiers) {
    const std::string where = pg->create_database();
    histtest::TempDb file;
    TvmHistory *local = file.open();
    ASSERT_NE(local, nullptr);
    const int64_t one = histtest::store_synthetic(local, {.started = 1765886400, .sn = {"A-1", "B-2"}});
    const int64_t two = histtest::store_synthetic(local, {.started = 1765890000, .sn = {"C-3"}});
    auto id_of = [](TvmHistory *h, int64_t run, int ch) {
        char uuid[37] = "";
        EXPECT_EQ(hist_CertificateId(h, run, ch, uuid, sizeof uuid), HIST_OK) << hist_LastError(h);
        return std::string(uuid);
    };
    const std::string before = id_of(local, one, 0);
    TvmHistory *server = nullptr;
    ASSERT_EQ(hist_Open(where.c_str(), HIST_OPEN_WRITE, &server, nullptr, 0), HIST_OK);
    ASSERT_EQ(hist_PushRuns(local, server, nullptr, nullptr), HIST_OK) << hist_LastError(server);
    auto there = [&](int64_t run) {  // the copy's id, by the run's start
        return std::stoll(
            value(where, "SELECT id FROM run WHERE started = " + std::to_string(run == one ? 1765886400 : 1765890000)));
    };
    EXPECT_EQ(id_of(server, there(one), 0), before);

    const std::string server_first = id_of(server, there(one), 1);  // the server's own, first
    const std::string station_later = id_of(local, two, 0);         // made after the copy
    EXPECT_NE(id_of(local, one, 1), server_first);
    int64_t copied = -1;
    ASSERT_EQ(hist_PushRuns(local, server, &copied, nullptr), HIST_OK) << hist_LastError(server);
    EXPECT_EQ(copied, 0);
    EXPECT_EQ(id_of(server, there(two), 0), station_later);
    EXPECT_EQ(id_of(server, there(one), 1), server_first);
    EXPECT_EQ(value(where, "SELECT count(*) FROM dcc_id"), "3");
    hist_Close(server);
    hist_Close(local);
}
