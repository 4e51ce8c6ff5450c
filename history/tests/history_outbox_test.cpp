// SPDX-License-Identifier: GPL-3.0-or-later
// A station's outbox: runs stored in its own file first, marked in the same
// transaction, and sent on to the lab's store exactly once, whatever
// breaks on the way.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <tvmtest/build_paths.h>

#include "support/history_db.h"

namespace {

using histtest::Synthetic;
using histtest::tamper;

int64_t unsent(TvmHistory *h) {
    int64_t n = -1;
    EXPECT_EQ(hist_CountUnsent(h, &n), HIST_OK) << hist_LastError(h);
    return n;
}

// A station's file with the outbox on, sending to the lab's store (db:
// another file or a server).
struct Sending : histtest::BothStores<> {
    histtest::TempDb file;
    TvmHistory *local = nullptr, *lab = nullptr;
    void SetUp() override {
        BothStores::SetUp();
        if (IsSkipped()) return;
        local = file.open();
        lab = db.open();
        ASSERT_TRUE(local && lab);
        ASSERT_EQ(hist_SetOutbox(local, 1), HIST_OK);
        hist_SetStation(local, "Стенд 2");
    }
    void TearDown() override {
        hist_Close(local);
        hist_Close(lab);
    }
};

TEST_P(Sending, MarkedRunsArriveOnceWholeAndLoseTheirMarks) {
    histtest::store_synthetic(local, {.started = 1765886400, .sn = {"A-1", "B-2"}, .rows = 7});
    histtest::store_synthetic(local, {.kind = HIST_KIND_RELAY, .started = 1765890000, .sn = {nullptr, "R-9"}});
    ASSERT_EQ(hist_SetOutbox(local, 0), HIST_OK);
    histtest::store_synthetic(local, {.started = 1765891000, .sn = {"L-0"}});  // stays in the file
    ASSERT_EQ(hist_SetOutbox(local, 1), HIST_OK);
    histtest::store_synthetic(local, {.complete = 0, .started = 1765893600, .sn = {"A-1"}, .rows = 2});
    EXPECT_EQ(unsent(local), 3);
    char cert[37] = "";  // a certificate made on the station before the run was sent
    ASSERT_EQ(hist_CertificateId(local, 1, 1, cert, sizeof cert), HIST_OK) << hist_LastError(local);

    int64_t sent = -1;
    ASSERT_EQ(hist_SendMarked(local, lab, &sent), HIST_OK) << hist_LastError(lab);
    EXPECT_EQ(sent, 3);
    EXPECT_EQ(
        db.value("SELECT d.uuid FROM dcc_id d JOIN run r ON r.id = d.run_id WHERE d.ch = 1 AND r.started = 1765886400"),
        cert)
        << "the certificate's identifier goes with its run";
    EXPECT_EQ(unsent(local), 0);
    std::vector<std::string> marked = histtest::all_runs(local);
    marked.erase(marked.begin() + 1);  // newest first: the run stored without the outbox
    EXPECT_EQ(histtest::all_runs(lab), marked) << "the marked runs, field for field, station and UUID";

    // The server committed but its answer was lost: the mark stayed.  Sent
    // again, the run only loses its mark.
    tamper(file.path, "UPDATE outbox SET sent = 0 WHERE run_id = (SELECT min(id) FROM run)");
    EXPECT_EQ(unsent(local), 1);
    ASSERT_EQ(hist_SendMarked(local, lab, &sent), HIST_OK) << hist_LastError(lab);
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(unsent(local), 0);
    EXPECT_EQ(db.value("SELECT count(*) FROM run"), "3");

    // nothing waits: nothing to do
    ASSERT_EQ(hist_SendMarked(local, lab, &sent), HIST_OK);
    EXPECT_EQ(sent, 0);

    // A certificate made on the station after its run was sent: the run
    // goes again and takes the identifier to the lab's store.  One of a
    // run that never was to be sent leaves it in the file.
    char later[37] = "", kept[37] = "";
    ASSERT_EQ(hist_CertificateId(local, 1, 0, later, sizeof later), HIST_OK) << hist_LastError(local);
    EXPECT_EQ(unsent(local), 1);
    ASSERT_EQ(hist_CertificateId(local, 3, 0, kept, sizeof kept), HIST_OK) << hist_LastError(local);
    EXPECT_EQ(unsent(local), 1);
    ASSERT_EQ(hist_SendMarked(local, lab, &sent), HIST_OK) << hist_LastError(lab);
    EXPECT_EQ(sent, 0) << "the run itself was there";
    EXPECT_EQ(unsent(local), 0);
    EXPECT_EQ(
        db.value("SELECT d.uuid FROM dcc_id d JOIN run r ON r.id = d.run_id WHERE d.ch = 0 AND r.started = 1765886400"),
        later);
    EXPECT_EQ(db.value("SELECT count(*) FROM dcc_id"), "2");
}

TEST_P(Sending, WrongWayRoundIsRefused) {
    EXPECT_EQ(hist_SendMarked(local, local, nullptr), HIST_E_ARG);
    EXPECT_EQ(hist_SendMarked(nullptr, lab, nullptr), HIST_E_ARG);
    if (db.store == histtest::Store::Server) {
        EXPECT_EQ(hist_SetOutbox(lab, 1), HIST_E_ARG);
        EXPECT_NE(std::string(hist_LastError(lab)).find("station's own file"), std::string::npos);
        EXPECT_EQ(hist_SendMarked(lab, local, nullptr), HIST_E_ARG);
        EXPECT_EQ(unsent(lab), 0) << "a server keeps no outbox";
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, Sending, ::testing::ValuesIn(histtest::kStores), histtest::store_name);

// The mark is part of the run's transaction: a run that cannot be marked
// is not stored, and a run stored is marked.
TEST(Outbox, RunAndMarkAreOneTransaction) {
    histtest::TempDb file;
    TvmHistory *local = file.open();
    ASSERT_NE(local, nullptr);
    ASSERT_EQ(hist_SetOutbox(local, 1), HIST_OK);
    histtest::store_synthetic(local, {.started = 1765886400, .sn = {"A-1"}});
    tamper(file.path, "CREATE TRIGGER no_mark BEFORE INSERT ON outbox BEGIN SELECT RAISE(ABORT, 'no mark'); END");
    static TDev d;
    histtest::fill_record(d, {.started = 1765887000, .sn = {"A-2"}});
    HistRunInfo info{};
    info.Kind = HIST_KIND_CHECK;
    info.Complete = 1;
    EXPECT_NE(hist_StoreRun(local, &d, &info, nullptr), HIST_OK);
    EXPECT_NE(std::string(hist_LastError(local)).find("outbox"), std::string::npos) << hist_LastError(local);
    EXPECT_EQ(file.value("SELECT count(*) FROM run"), "1") << "the run that could not be marked is not kept";
    EXPECT_EQ(unsent(local), 1);
    hist_Close(local);
}

// A copy that fails reading the station's file says why on the store it
// copies to, where the command line looks (tvmhistory push printed an empty
// reason).
TEST(Outbox, AFailureReadingTheFileIsNamedWhereTheCopyGoes) {
    histtest::TempDb file, lab;
    TvmHistory *local = file.open();
    ASSERT_NE(local, nullptr);
    ASSERT_EQ(hist_SetOutbox(local, 1), HIST_OK);
    histtest::store_synthetic(local, {.started = 1765886400, .sn = {"A-1"}});
    // dropped while the file is open (opening refuses a file that lacks it)
    tamper(file.path, "DROP TABLE dcc_id");
    TvmHistory *there = lab.open();
    ASSERT_TRUE(local && there);
    for (bool push : {true, false}) {
        SCOPED_TRACE(push ? "push" : "send");
        const int rc = push ? hist_PushRuns(local, there, nullptr, nullptr) : hist_SendMarked(local, there, nullptr);
        EXPECT_NE(rc, HIST_OK);
        EXPECT_NE(std::string(hist_LastError(there)).find("dcc_id"), std::string::npos) << hist_LastError(there);
    }
    EXPECT_EQ(unsent(local), 1) << "the mark stays";
    hist_Close(there);
    hist_Close(local);
}

// ---- faults against a real server ----------------------------------------------

// A small run of its own, the i-th of a station.
Synthetic small_run(int i) { return {.started = 1765886400 + 60 * i, .sn = {"F-1", "F-2"}, .rows = 3}; }

void store_runs(TvmHistory *h, int from, int n) {
    for (int i = from; i < from + n; ++i) histtest::store_synthetic(h, small_run(i));
}

// A station's file with the outbox on and the lab's database on the test's
// server (a short connect timeout: a test must not wait long on a server
// that is away).
struct Faults : ::testing::Test {
    tvmtest::PgServer *pg = nullptr;
    histtest::TempDb file;
    std::string where;
    TvmHistory *local = nullptr, *server = nullptr;
    void SetUp() override {
        std::string why;
        pg = tvmtest::PgServer::shared(&why);
        if (!pg) GTEST_SKIP() << why;
        where = pg->create_database() + " connect_timeout=3";
        local = file.open();
        ASSERT_NE(local, nullptr);
        ASSERT_EQ(hist_SetOutbox(local, 1), HIST_OK);
        char err[512] = "";
        ASSERT_EQ(hist_Open(where.c_str(), HIST_OPEN_WRITE, &server, err, sizeof err), HIST_OK) << err;
    }
    void TearDown() override {
        hist_Close(server);
        hist_Close(local);
        if (pg && pg->query("postgres", "SELECT 1") != "1") pg->start();  // a test stopped half-way
    }
    std::string dbname() const {
        const std::string db = where.substr(where.find("dbname=") + 7);
        return db.substr(0, db.find(' '));
    }
    std::string value(const std::string &sql) const { return pg->query(dbname(), sql); }
    // The library's server process for the handle (the only one on this database).
    pid_t backend() const {
        return pid_t(std::stol(pg->query("postgres", "SELECT pid FROM pg_stat_activity WHERE datname = '" + dbname() +
                                                         "' AND application_name = 'tvmhistory'")));
    }
    // Every run of the file on the server once, whole, and nothing waits.
    void expect_all_arrived() {
        EXPECT_EQ(unsent(local), 0);
        TvmHistory *reader = nullptr;
        ASSERT_EQ(hist_Open(where.c_str(), HIST_OPEN_READONLY, &reader, nullptr, 0), HIST_OK);
        EXPECT_EQ(histtest::all_runs(reader), histtest::all_runs(local)) << "once each, field for field";
        hist_Close(reader);
    }
    void expect_names_server(TvmHistory *h) {
        const std::string e = hist_LastError(h);
        EXPECT_NE(e.find("PostgreSQL server " + pg->dir()), std::string::npos) << e;
        EXPECT_NE(e.find(dbname()), std::string::npos) << e;
    }
};

// A fault in the middle of the third run's upload, inside its server
// transaction: the call fails naming the server, the first two runs are
// sent and unmarked, the rest wait; called again once the server is back,
// every run is there once.
TEST_F(Faults, UploadBrokenMidRunResumesExactlyOnce) {
    struct Case {
        const char *what;
        std::function<void(Faults &)> fault, recover;
    };
    const Case cases[] = {
        {"server stopped (fast)", [](Faults &f) { ASSERT_TRUE(f.pg->stop()); },
         [](Faults &f) { ASSERT_TRUE(f.pg->start()); }},
        {"server stopped (immediate)", [](Faults &f) { ASSERT_TRUE(f.pg->crash()); },
         [](Faults &f) { ASSERT_TRUE(f.pg->start()); }},
        {"backend terminated from another connection",
         [](Faults &f) {
             EXPECT_EQ(f.pg->query("postgres", "SELECT pg_terminate_backend(" + std::to_string(f.backend()) + ")"),
                       "t");
         },
         [](Faults &) {}},
        {"backend killed", [](Faults &f) { ASSERT_EQ(kill(f.backend(), SIGKILL), 0); },
         [](Faults &f) {  // the postmaster restarts every backend after it: wait for it to take connections
             for (int i = 0; i < 100 && f.pg->query("postgres", "SELECT 1") != "1"; ++i)
                 std::this_thread::sleep_for(std::chrono::milliseconds(100));
         }},
    };
    int stored = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        store_runs(local, stored, 5);
        stored += 5;
        struct Ctx {
            Faults *f;
            const Case *c;
            int runs = 0;
        } ctx{this, &c};
        hist_SetStoreHook(
            server,
            [](int32_t row, void *p) {
                auto *x = static_cast<Ctx *>(p);
                if (row == 1) ++x->runs;
                if (x->runs == 3 && row == 4) x->c->fault(*x->f);
            },
            &ctx);
        int64_t sent = -1;
        const int rc = hist_SendMarked(local, server, &sent);
        EXPECT_EQ(rc, HIST_E_SERVER) << hist_LastError(server);
        expect_names_server(server);
        EXPECT_EQ(sent, 2);
        EXPECT_EQ(unsent(local), 3);
        hist_SetStoreHook(server, nullptr, nullptr);
        c.recover(*this);
        ASSERT_EQ(hist_SendMarked(local, server, &sent), HIST_OK) << hist_LastError(server);
        EXPECT_EQ(sent, 3);
        expect_all_arrived();
    }
}

// A station whose server was away for a week: it stores every run, says
// why nothing is sent, and sends everything once the server is back.
TEST_F(Faults, AWeekOfflineArrivesWhole) {
    ASSERT_TRUE(pg->stop());
    const int kRuns = 300;
    store_runs(local, 0, kRuns);
    int64_t sent = -1;
    EXPECT_EQ(hist_SendMarked(local, server, &sent), HIST_E_SERVER);
    EXPECT_EQ(sent, 0);
    expect_names_server(server);
    EXPECT_EQ(unsent(local), kRuns);
    ASSERT_TRUE(pg->start());
    ASSERT_EQ(hist_SendMarked(local, server, &sent), HIST_OK) << hist_LastError(server);
    EXPECT_EQ(sent, kRuns);
    expect_all_arrived();
}

// The station's sender and a hand-started "tvmhistory send" at the same
// moment: both succeed, every run is there once and counted once.
TEST_F(Faults, TwoSendersAtOnceStoreEachRunOnce) {
    store_runs(local, 0, 40);
    std::vector<pid_t> pids;
    for (int k = 0; k < 2; ++k) {
        pid_t pid = fork();
        if (pid == 0) {
            TvmHistory *l = nullptr, *s = nullptr;
            if (hist_Open(file.path.c_str(), HIST_OPEN_WRITE, &l, nullptr, 0) != HIST_OK ||
                hist_Open(where.c_str(), HIST_OPEN_WRITE, &s, nullptr, 0) != HIST_OK)
                _exit(2);
            int64_t sent = 0;
            _exit(hist_SendMarked(l, s, &sent) == HIST_OK ? int(sent) : 255);
        }
        pids.push_back(pid);
    }
    int sent = 0;
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 255) << status;
        sent += WEXITSTATUS(status);
    }
    EXPECT_EQ(sent, 40) << "each run counted by the one sender that stored it";
    expect_all_arrived();
}

// A station killed with SIGKILL while it stores: every run it reported
// stored is in its file, whole and marked, and arrives once.
TEST_F(Faults, StationKilledMidStoreLosesNothingItReported) {
    std::vector<int64_t> reported;
    for (int round = 0; round < 3; ++round) {
        int fd[2];
        ASSERT_EQ(pipe(fd), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(fd[0]);
            TvmHistory *h = nullptr;
            if (hist_Open(file.path.c_str(), HIST_OPEN_WRITE, &h, nullptr, 0) != HIST_OK) _exit(2);
            hist_SetOutbox(h, 1);
            for (int i = 0;; ++i) {
                int64_t id = 0;
                static TDev d;
                histtest::fill_record(d, small_run(1000 * round + i));
                HistRunInfo info{};
                info.Kind = HIST_KIND_CHECK;
                info.Complete = 1;
                if (hist_StoreRun(h, &d, &info, &id) != HIST_OK) _exit(3);
                if (write(fd[1], &id, sizeof id) != sizeof id) _exit(4);
            }
        }
        close(fd[1]);
        int64_t id = 0;
        for (int k = 0; k < 5 + 7 * round; ++k) {  // a few runs in, then at a moment nobody chose
            ASSERT_EQ(read(fd[0], &id, sizeof id), ssize_t(sizeof id));
            reported.push_back(id);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + 5 * round));
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        while (read(fd[0], &id, sizeof id) == ssize_t(sizeof id)) reported.push_back(id);
        close(fd[0]);
    }
    for (int64_t id : reported) {
        const std::string run = std::to_string(id);
        EXPECT_EQ(file.value("SELECT (SELECT count(*) FROM channel WHERE run_id = " + run +
                             ") || '/' ||"
                             " (SELECT count(*) FROM point WHERE run_id = " +
                             run +
                             ") || '/' ||"
                             " (SELECT count(*) FROM outbox WHERE run_id = " +
                             run + ")"),
                  "2/6/1")
            << "run " << id << ": channels/rows/marked";
    }
    EXPECT_EQ(file.value("SELECT count(*) FROM run"), file.value("SELECT count(*) FROM outbox"))
        << "every run in the file marked";
    int64_t sent = -1;
    ASSERT_EQ(hist_SendMarked(local, server, &sent), HIST_OK) << hist_LastError(server);
    EXPECT_GE(sent, int64_t(reported.size()));
    expect_all_arrived();
}

// A server that stops answering, or keeps a statement waiting: the call
// gives up within the timeout naming the server, the station's file goes
// on, nothing is lost, and the next call once it answers sends the run.
TEST_F(Faults, SlowServerGivesUpNamingItAndLosesNothing) {
    struct Case {
        const char *what;
        int code;
        const char *says;
        std::function<std::function<void()>(Faults &)> fault;  // returns what ends it
    };
    const Case cases[] = {
        {"its process stopped", HIST_E_SERVER, "no answer within 1 s",
         [](Faults &f) -> std::function<void()> {
             const pid_t pid = f.backend();
             EXPECT_EQ(kill(pid, SIGSTOP), 0);
             return [pid] { kill(pid, SIGCONT); };
         }},
        {"a lock held by another", HIST_E_BUSY, "took longer than 1 s",
         [](Faults &f) -> std::function<void()> {
             PGconn *c = PQconnectdb(f.pg->conninfo(f.dbname()).c_str());
             PQclear(PQexec(c, "BEGIN; LOCK TABLE run IN ACCESS EXCLUSIVE MODE"));
             return [c] { PQfinish(c); };
         }},
    };
    ASSERT_EQ(hist_SetTimeout(server, 1), HIST_OK);
    int stored = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(hist_SendMarked(local, server, nullptr), HIST_OK) << "the server answers first";
        std::function<void()> end = c.fault(*this);
        histtest::store_synthetic(local, small_run(stored++));
        int64_t sent = -1;
        EXPECT_EQ(hist_SendMarked(local, server, &sent), c.code) << hist_LastError(server);
        end();
        EXPECT_NE(std::string(hist_LastError(server)).find(c.says), std::string::npos) << hist_LastError(server);
        expect_names_server(server);
        EXPECT_EQ(sent, 0);
        EXPECT_EQ(unsent(local), 1) << "the mark stays";
        histtest::store_synthetic(local, small_run(stored++));  // the station goes on
        ASSERT_EQ(hist_SendMarked(local, server, &sent), HIST_OK) << hist_LastError(server);
        EXPECT_EQ(sent, 2);
        expect_all_arrived();
    }
}

// The history window makes a certificate of a run while the sender is
// sending that run (held inside the server's insert of the identifiers it
// read): the run is not marked sent with the new identifier left behind; it
// goes again and the server gets both identifiers.
TEST_F(Faults, CertificateMadeWhileItsRunIsSentGoesToo) {
    const int64_t run = histtest::store_synthetic(local, small_run(0));
    char first[37] = "", second[37] = "";
    ASSERT_EQ(hist_CertificateId(local, run, 0, first, sizeof first), HIST_OK) << hist_LastError(local);
    ASSERT_EQ(value("CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS"
                    " $$BEGIN PERFORM pg_sleep(1.5); RETURN NEW; END$$;"
                    " CREATE TRIGGER slow BEFORE INSERT ON dcc_id FOR EACH ROW EXECUTE FUNCTION slow()"),
              "");
    int rc = -1;
    std::thread sender([&] { rc = hist_SendMarked(local, server, nullptr); });
    // the sender has read the identifiers and waits inside the insert
    bool held = false;
    for (int i = 0; i < 500 && !held; ++i) {
        held = pg->query("postgres", "SELECT count(*) FROM pg_stat_activity WHERE datname = '" + dbname() +
                                         "' AND wait_event = 'PgSleep'") == "1";
        if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    TvmHistory *window = file.open();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(held) << "the sender never reached the identifiers' insert";
    EXPECT_EQ(hist_CertificateId(window, run, 1, second, sizeof second), HIST_OK) << hist_LastError(window);
    hist_Close(window);
    sender.join();
    ASSERT_EQ(rc, HIST_OK) << hist_LastError(server);
    EXPECT_EQ(unsent(local), 1) << "the run goes again";
    ASSERT_EQ(value("DROP TRIGGER slow ON dcc_id"), "");
    ASSERT_EQ(hist_SendMarked(local, server, nullptr), HIST_OK) << hist_LastError(server);
    EXPECT_EQ(unsent(local), 0);
    EXPECT_EQ(value("SELECT string_agg(uuid, ' ' ORDER BY ch) FROM dcc_id"), std::string(first) + " " + second);
}

// An as-left run whose as-found run was stored before the outbox was on
// (so never marked): sending the as-left run takes its as-found run along,
// and the server keeps them as one job.
TEST_F(Faults, AsLeftRunTakesItsAsFoundRunAlong) {
    ASSERT_EQ(hist_SetOutbox(local, 0), HIST_OK);
    static TDev d;
    histtest::fill_record(d, small_run(0));
    HistRunInfo info{};
    info.Kind = HIST_KIND_CHECK;
    info.Complete = 1;
    info.Started = 1765886400;
    info.Ended = 1765887000;
    info.JobStage = HIST_STAGE_AS_FOUND;
    int64_t found = 0;
    ASSERT_EQ(hist_StoreRun(local, &d, &info, &found), HIST_OK) << hist_LastError(local);
    ASSERT_EQ(hist_SetOutbox(local, 1), HIST_OK);
    info.JobStage = HIST_STAGE_AS_LEFT;
    info.JobId = found;
    info.Started += 3600;
    info.Ended += 3600;
    ASSERT_EQ(hist_StoreRun(local, &d, &info, nullptr), HIST_OK) << hist_LastError(local);
    ASSERT_EQ(unsent(local), 1);
    ASSERT_EQ(hist_SendMarked(local, server, nullptr), HIST_OK) << hist_LastError(server);
    EXPECT_EQ(value("SELECT count(*) FROM run l JOIN run f ON f.id = l.job_id WHERE l.job_stage = " +
                    std::to_string(HIST_STAGE_AS_LEFT) + " AND f.job_stage = " + std::to_string(HIST_STAGE_AS_FOUND)),
              "1")
        << "runs there (id/stage/job): "
        << value("SELECT string_agg(id || '/' || job_stage || '/' || coalesce(job_id::text, '-'), ' ') FROM run");
    EXPECT_EQ(value("SELECT count(*) FROM run"), "2");
}

// A timeout the server cannot take is refused, and the connection keeps
// the one it had.
TEST_F(Faults, TimeoutBeyondADayIsRefusedAndTheServerStaysUsable) {
    EXPECT_EQ(hist_SetTimeout(server, 2200000), HIST_E_ARG);
    EXPECT_NE(std::string(hist_LastError(server)).find("86400"), std::string::npos) << hist_LastError(server);
    int64_t n = -1;
    EXPECT_EQ(hist_CountRuns(server, nullptr, &n), HIST_OK) << hist_LastError(server);
    EXPECT_EQ(hist_SetTimeout(server, 86400), HIST_OK) << hist_LastError(server);
    EXPECT_EQ(hist_CountRuns(server, nullptr, &n), HIST_OK) << hist_LastError(server);
    EXPECT_EQ(n, 0);
}

// A lab's store that refuses the runs while sending: the call names the
// server (never the password), the station's file goes on, the marks stay.
TEST_F(Faults, RefusedWhileSendingKeepsTheMarks) {
    ASSERT_EQ(value("CREATE ROLE writer LOGIN; GRANT SELECT, INSERT, UPDATE ON ALL TABLES IN SCHEMA public TO writer;"
                    " GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO writer"),
              "");
    TvmHistory *as_writer = nullptr;
    char err[512] = "";
    const std::string conn = pg->conninfo(dbname(), "writer");
    ASSERT_EQ(hist_Open(conn.c_str(), HIST_OPEN_WRITE, &as_writer, err, sizeof err), HIST_OK) << err;
    store_runs(local, 0, 2);
    ASSERT_EQ(value("REVOKE INSERT ON run FROM writer"), "");
    int64_t sent = -1;
    EXPECT_EQ(hist_SendMarked(local, as_writer, &sent), HIST_E_READONLY) << hist_LastError(as_writer);
    expect_names_server(as_writer);
    EXPECT_NE(std::string(hist_LastError(as_writer)).find("permission denied"), std::string::npos);
    EXPECT_EQ(unsent(local), 2);
    store_runs(local, 2, 1);
    EXPECT_EQ(unsent(local), 3) << "the station stores on";
    hist_Close(as_writer);
    EXPECT_EQ(value("SELECT count(*) FROM run"), "0");
}

// The command line: what waits, sending it, and each way the lab's server
// can refuse, named without the password; the marks stay until it arrives.
TEST_F(Faults, CommandLineSendsAndSaysWhatWaits) {
    store_runs(local, 0, 3);
    const std::string foreign = pg->create_database();
    ASSERT_EQ(pg->query(foreign.substr(foreign.rfind('=') + 1), "CREATE TABLE orders (id integer)"), "");
    ASSERT_EQ(value("CREATE ROLE secret LOGIN PASSWORD 'right-one'"), "");
    const std::string newer = pg->create_database();
    TvmHistory *made = nullptr;
    ASSERT_EQ(hist_Open(newer.c_str(), HIST_OPEN_WRITE, &made, nullptr, 0), HIST_OK);
    hist_Close(made);
    ASSERT_EQ(pg->query(newer.substr(newer.rfind('=') + 1), "UPDATE tvm_history SET version = 99"), "");
    const std::string db = " --db '" + file.path + "' ";
    struct Case {
        std::string args;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {"status", 0, file.path + ": schema version " + std::to_string(HIST_SCHEMA_VERSION) + ", 3 runs, 3 waiting"},
        {"send", 2, "send needs --to CONNINFO"},
        {"send --to '" + pg->conninfo(dbname(), "secret") + " password=wr0ng-pass'", 1,
         "password authentication failed"},
        {"send --to '" + foreign + "'", 1, "tables of another program"},
        {"send --to '" + newer + "'", 1, "newer program (schema version 99"},
        {"send --to '" + pg->conninfo(dbname(), "nobody_here") + "'", 1, "cannot connect"},
        {"status", 0, "3 runs, 3 waiting to be sent"},
        {"send --to '" + where + "'", 0, "3 runs sent, 0 waiting"},
        {"send --to '" + where + "'", 0, "0 runs sent, 0 waiting"},
        {"status", 0, "3 runs, 0 waiting to be sent"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        int st = -1;
        const std::string out = histtest::run_command(tvmtest::built::tvmhistory + db + c.args + " 2>&1", &st);
        EXPECT_EQ(st, c.status) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_EQ(out.find("wr0ng-pass"), std::string::npos) << out;
        if (c.status == 1) {
            EXPECT_NE(out.find("PostgreSQL server "), std::string::npos) << out;
            EXPECT_NE(out.find("0 runs sent, 3 waiting"), std::string::npos) << out;
        }
    }
    int st = -1;
    EXPECT_NE(histtest::run_command(
                  std::string(tvmtest::built::tvmhistory) + " --db '" + where + "' send --to '" + where + "' 2>&1", &st)
                  .find("a station's file"),
              std::string::npos);
    EXPECT_EQ(st, 2);
    expect_all_arrived();
}

}  // namespace
