// SPDX-License-Identifier: GPL-3.0-or-later
// A station's outbox: runs stored in its own file first, marked in the same
// transaction, and sent on to the lab's store exactly once, whatever
// breaks on the way.
#include <memory>
#include <string>
#include <vector>

#include "support/history_db.h"

namespace {

using histtest::Synthetic;

// Runs a statement on the station's file behind the library's back.
void sql_exec(const std::string &path, const std::string &sql) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char *err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
}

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
    const int64_t kept_here = histtest::store_synthetic(local, {.started = 1765891000, .sn = {"L-0"}});
    ASSERT_EQ(hist_SetOutbox(local, 1), HIST_OK);
    histtest::store_synthetic(local, {.complete = 0, .started = 1765893600, .sn = {"A-1"}, .rows = 2});
    EXPECT_EQ(unsent(local), 3);

    int64_t sent = -1;
    ASSERT_EQ(hist_SendMarked(local, lab, &sent), HIST_OK) << hist_LastError(lab);
    EXPECT_EQ(sent, 3);
    EXPECT_EQ(unsent(local), 0);
    std::vector<std::string> marked = histtest::all_runs(local);
    marked.erase(marked.begin() + 1);  // newest first: the run stored without the outbox
    EXPECT_EQ(histtest::all_runs(lab), marked) << "the marked runs, field for field, station and UUID";

    // The server committed but its answer was lost: the mark stayed.  Sent
    // again, the run only loses its mark.
    sql_exec(file.path, "INSERT INTO outbox SELECT min(id) FROM run");
    EXPECT_EQ(unsent(local), 1);
    ASSERT_EQ(hist_SendMarked(local, lab, &sent), HIST_OK) << hist_LastError(lab);
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(unsent(local), 0);
    EXPECT_EQ(db.value("SELECT count(*) FROM run"), "3");
    EXPECT_EQ(file.value("SELECT count(*) FROM run WHERE id = " + std::to_string(kept_here)), "1");

    // nothing waits: nothing to do
    ASSERT_EQ(hist_SendMarked(local, lab, &sent), HIST_OK);
    EXPECT_EQ(sent, 0);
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
    sql_exec(file.path, "CREATE TRIGGER no_mark BEFORE INSERT ON outbox BEGIN SELECT RAISE(ABORT, 'no mark'); END");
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

}  // namespace
