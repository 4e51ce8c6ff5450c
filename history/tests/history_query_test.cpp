// SPDX-License-Identifier: GPL-3.0-or-later
// The run list and its filters, paging, the drift series, the verdict rule
// and the CSV export read back by an independent reader.
#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "support/history_db.h"

namespace {

using histtest::Synthetic;

const int64_t kDay = 86400;
const int64_t kT0 = 1765843200;  // 2025-12-16 00:00 UTC

// A filter with every field defaulted, for designated initializers.
struct F {
    // C++20 wants designated initializers in declaration order, so new fields go where the calls
    // below can still name them in sequence. A null text or a zero number leaves its condition
    // out; F{} matches every run.
    const char *SerialNo = nullptr, *Model = nullptr, *Owner = nullptr;
    int64_t From = 0, To = 0;
    // Verdict holds a verdict constant plus one, which leaves 0 free for "any". Completion is 1
    // for complete runs and 2 for incomplete ones; Kind takes the kind constant as it is.
    int32_t Verdict = 0, Kind = 0, Completion = 0;
    // Fills HistFilter by position, so this list has to follow the order of its fields; two
    // swapped texts or numbers would still compile.
    operator HistFilter() const { return {SerialNo, Model, Owner, From, To, Verdict, Kind, Completion}; }
};

float small_err(int, int row) { return row % 2 ? 0.12f : -0.1f; }
// Only the third row of the second channel is off, -0.9 against 0.2 elsewhere, so in run 1 channel
// 1 passes and channel 2 fails.
float big_err(int c, int row) { return c == 1 && row == 2 ? -0.9f : 0.2f; }
// Over the default five rows this gives 0, 0.05, 0.1, 0.15 and 0.2.
float drift_err(int, int row) { return 0.05f * float(row); }

// Six runs in either store.
struct RunList : histtest::BothStores<> {
    TvmHistory *h = nullptr;
    std::vector<int64_t> id;  // id[k]: the k-th run stored below

    // The tests name these runs by index, so owners, numbers, models and times are chosen
    // together: A-1 is on runs 0, 1, 3 and 5, Ромашка owns 0 and 2, Метран-150 is on 0, 1 and 4. A
    // change here changes the expected lists below. Texts go in as Windows-1251 and are compared
    // as UTF-8.
    void SetUp() override {
        BothStores::SetUp();
        // GTEST_SKIP in the base returns only from the base's SetUp; without this check the
        // fixture would go on to open and fill a store after the skip.
        if (IsSkipped()) return;
        h = db.open();
        ASSERT_NE(h, nullptr);
        // 0: passing, day 0, two transmitters
        id.push_back(store({.started = kT0 + 3600,
                            .owner = "ООО \"Ромашка\""_cp1251,
                            .sn = {"A-1", "B-2"},
                            .model = {"АИР-20"_cp1251, "Метран-150"_cp1251},
                            .err = small_err}));
        // 1: failing on channel 2, day 1
        id.push_back(store({.started = kT0 + kDay + 60,
                            .owner = "ГУП Водоканал"_cp1251,
                            .sn = {"A-1", "C-3"},
                            .model = {"АИР-20"_cp1251, "Метран-150"_cp1251},
                            .err = big_err}));
        // 2: relay check, day 2
        id.push_back(store({.kind = HIST_KIND_RELAY,
                            .started = kT0 + 2 * kDay,
                            .owner = "ООО \"Ромашка\""_cp1251,
                            .sn = {nullptr, "R-9"},
                            .model = {nullptr, "ДЕМ-102"_cp1251}}));
        // 3: abandoned, day 3, rows that pass
        id.push_back(store({.complete = 0,
                            .started = kT0 + 3 * kDay,
                            .owner = "100% Owner"_cp1251,
                            .sn = {"A-1"},
                            .model = {"АИР-20"_cp1251},
                            .rows = 2,
                            .err = small_err}));
        // 4: HART verification, day 4, same time as 5 (the higher id lists first)
        id.push_back(store({.kind = HIST_KIND_HART,
                            .started = kT0 + 4 * kDay,
                            .owner = "ГУП Водоканал"_cp1251,
                            .sn = {"H-5"},
                            .model = {"Метран-150"_cp1251},
                            .err = drift_err}));
        // 5: the owner is itself a piece of SQL, so a filter can look for this very text and must
        // get this run alone.
        id.push_back(store({.started = kT0 + 4 * kDay,
                            .owner = "x' OR '1'='1"_cp1251,
                            .sn = {"A-1"},
                            .model = {"АИР-20"_cp1251},
                            .err = drift_err}));
    }
    void TearDown() override { hist_Close(h); }

    int64_t store(Synthetic s) { return histtest::store_synthetic(h, s); }

    // Collects the ids in the order the library hands the runs over. The lambda captures nothing,
    // since it has to become a plain function pointer, and the vector travels through ctx. EXPECT
    // is used because ASSERT cannot leave a function that returns a value.
    std::vector<int64_t> list(const HistFilter &f, int32_t offset = 0, int32_t limit = 100) {
        std::vector<int64_t> out;
        EXPECT_EQ(hist_ListRuns(
                      h, &f, offset, limit,
                      [](const HistRun *r, void *ctx) {
                          static_cast<std::vector<int64_t> *>(ctx)->push_back(r->Id);
                          return 0;
                      },
                      &out),
                  HIST_OK)
            << hist_LastError(h);
        return out;
    }
    std::vector<int64_t> ids(std::initializer_list<int> ks) const {
        std::vector<int64_t> out;
        for (int k : ks) out.push_back(id[size_t(k)]);
        return out;
    }
};

TEST_P(RunList, FiltersNewestFirst) {
    struct Case {
        const char *what;
        F f;
        // Indexes into id in listing order: the later start first, and of two equal starts the
        // higher id, hence 5 before 4.
        std::vector<int> expect;
    };
    // The time bounds are half open: from day 1 to day 3 takes run 1 (day 1 plus 60 s) and run 2
    // (exactly day 2), but not run 3, which starts exactly on day 3. Run 3 counts as not judged
    // although its rows pass, since it was abandoned.
    const Case cases[] = {
        {"no filter", {}, {5, 4, 3, 2, 1, 0}},
        {"serial number", {.SerialNo = "A-1"}, {5, 3, 1, 0}},
        {"serial number of a second channel", {.SerialNo = "C-3"}, {1}},
        {"serial number is whole, not a part", {.SerialNo = "A-"}, {}},
        {"model, a part of it", {.Model = "Метран"}, {4, 1, 0}},
        {"owner, a part of it", {.Owner = "Ромашка"}, {2, 0}},
        {"from a day on", {.From = kT0 + kDay}, {5, 4, 3, 2, 1}},
        {"up to a day, excluded", {.To = kT0 + 2 * kDay}, {1, 0}},
        {"a range", {.From = kT0 + kDay, .To = kT0 + 3 * kDay}, {2, 1}},
        {"failed", {.Verdict = HIST_VERDICT_FAIL + 1}, {1}},
        {"passed", {.Verdict = HIST_VERDICT_PASS + 1}, {5, 4, 0}},
        {"not judged", {.Verdict = HIST_VERDICT_NONE + 1}, {3, 2}},
        {"relay checks", {.Kind = HIST_KIND_RELAY}, {2}},
        {"incomplete", {.Completion = 2}, {3}},
        {"complete", {.Completion = 1}, {5, 4, 2, 1, 0}},
        {"together", {.SerialNo = "A-1", .Owner = "Водоканал", .Verdict = HIST_VERDICT_FAIL + 1}, {1}},
        // filter texts are values, never SQL
        {"quote in a serial number", {.SerialNo = "A-1' OR '1'='1"}, {}},
        {"an owner that looks like SQL", {.Owner = "x' OR '1'='1"}, {5}},
        {"a LIKE wildcard is a plain character", {.Owner = "%"}, {3}},
        {"an underscore too", {.Model = "_"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int64_t> want;
        for (int k : c.expect) want.push_back(id[size_t(k)]);
        EXPECT_EQ(list(c.f), want);
        // Starts at -1, so a call that reports success but writes nothing cannot pass for a count
        // of zero.
        int64_t n = -1;
        HistFilter f = c.f;
        EXPECT_EQ(hist_CountRuns(h, &f, &n), HIST_OK);
        EXPECT_EQ(n, int64_t(want.size()));
    }
    EXPECT_EQ(db.value("SELECT count(*) FROM run"), "6") << "nothing changed by the filters";
}

// A file changed by hand can hold a transmitter's rows without their run
// (foreign keys are only enforced through the library): the count, like
// the list, knows only the runs there are.
TEST_P(RunList, CountsOnlyRunsThatExistWhateverTheChannelsSay) {
    if (db.store != histtest::Store::File) GTEST_SKIP() << "a server keeps its foreign keys itself";
    // A second connection straight to the file, beside the library's open handle. SQLite enforces
    // foreign keys per connection and by default not at all, so the DELETE goes through and the
    // run's two channel rows stay behind.
    sqlite3 *raw = nullptr;
    ASSERT_EQ(sqlite3_open(db.path.c_str(), &raw), SQLITE_OK);
    const std::string gone = "DELETE FROM run WHERE id = " + std::to_string(id[1]);
    EXPECT_EQ(sqlite3_exec(raw, gone.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    sqlite3_close(raw);
    ASSERT_EQ(db.value("SELECT count(*) FROM channel WHERE run_id = " + std::to_string(id[1])), "2");
    // Run 1 held A-1, C-3 and a Метран, so each filter meets an orphaned row. A-1 is now on three
    // runs (0, 3, 5) and C-3 on none; a count made from the channel rows alone would say 4 and 1.
    for (F c :
         {F{.SerialNo = "A-1"}, F{.Model = "Метран"}, F{.SerialNo = "C-3"}, F{.SerialNo = "A-1", .Model = "АИР"}}) {
        const HistFilter f = c;
        int64_t n = -1;
        EXPECT_EQ(hist_CountRuns(h, &f, &n), HIST_OK);
        EXPECT_EQ(n, int64_t(list(f).size())) << (c.SerialNo ? c.SerialNo : "") << " " << (c.Model ? c.Model : "");
    }
}

// Each run has a UUID and its station's name; a run stored again under its
// UUID (a station sending it twice) is the stored one.
TEST_P(RunList, RunKeepsItsIdentityAndIsStoredOnce) {
    static HistRun r;
    ASSERT_EQ(hist_LoadRun(h, id[0], &r), HIST_OK) << hist_LastError(h);
    const std::string first = r.Uuid;
    EXPECT_EQ(first.size(), 36u);
    // Position 14 of the 8-4-4-4-12 text is the version digit, after 8 + 1 + 4 + 1 characters; 4
    // marks a random UUID.
    EXPECT_EQ(first[14], '4') << first;
    char host[256] = "";
    // gethostname need not terminate a name it cuts short. The buffer starts zeroed and its last
    // byte is held back, so the text ends in any case.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    EXPECT_STREQ(r.Station, host) << "the host's name unless set";

    static TDev d;
    // Time and serial number differ from run 0, so only the UUID can make the library take this
    // for the same run. The call still succeeds and hands back the stored run's id.
    histtest::fill_record(d, {.started = kT0 + 9 * kDay, .sn = {"U-1"}});
    HistRunInfo info{};
    info.Kind = HIST_KIND_CHECK;
    info.Complete = 1;
    info.Uuid = first.c_str();
    int64_t again = 0;
    ASSERT_EQ(hist_StoreRun(h, &d, &info, &again), HIST_OK) << hist_LastError(h);
    EXPECT_EQ(again, id[0]);
    EXPECT_EQ(db.value("SELECT count(*) FROM run"), "6") << "nothing stored twice";

    ASSERT_EQ(hist_SetStation(h, "Стенд №2"), HIST_OK);
    EXPECT_STREQ(hist_Station(h), "Стенд №2");
    // Without a UUID from the caller the library makes a new one. Six runs and this one give the
    // seven distinct values below; the repeat added none.
    info.Uuid = nullptr;
    int64_t fresh = 0;
    ASSERT_EQ(hist_StoreRun(h, &d, &info, &fresh), HIST_OK) << hist_LastError(h);
    ASSERT_EQ(hist_LoadRun(h, fresh, &r), HIST_OK);
    EXPECT_STREQ(r.Station, "Стенд №2");
    EXPECT_NE(r.Uuid, first);
    EXPECT_EQ(db.value("SELECT count(DISTINCT uuid) FROM run"), "7");
}

// Two stations asking at once for the identifiers of the same certificates
// get the same ones: whichever was kept first.
TEST_P(RunList, CertificateIdKeptOncePerRunAndChannel) {
    using Ids = std::vector<std::string>;
    // every run's channels, as stored (eight in the six runs)
    std::vector<std::pair<int64_t, int32_t>> items;
    // Run 2 has only its second channel stored, so the number to ask with is Ch[k].Channel, not k.
    // The total is 2 + 2 + 1 + 1 + 1 + 1 = 8.
    for (int64_t run : id) {
        static HistRun r;
        ASSERT_EQ(hist_LoadRun(h, run, &r), HIST_OK) << hist_LastError(h);
        for (int k = 0; k < r.nChannels; ++k) items.push_back({run, r.Ch[k].Channel});
    }
    ASSERT_EQ(items.size(), 8u);
    // Opens a handle of its own, so the two threads meet in the store as two stations would, not
    // on a shared connection. Answers are kept in the order of items, which makes the two vectors
    // comparable place by place.
    auto ask_all = [&](Ids &got) {
        TvmHistory *mine = db.open();
        for (const auto &item : items) {
            char uuid[37] = "";
            EXPECT_EQ(hist_CertificateId(mine, item.first, item.second, uuid, sizeof uuid), HIST_OK)
                << hist_LastError(mine);
            got.push_back(uuid);
        }
        hist_Close(mine);
    };
    Ids a, b;
    // b belongs to this thread until the join; reading it earlier would be a data race.
    std::thread other([&] { ask_all(b); });
    ask_all(a);
    other.join();
    EXPECT_EQ(a, b);
    ASSERT_EQ(a.size(), 8u);
    Ids sorted = a;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()) - sorted.begin(), 8) << "each certificate its own";
    EXPECT_EQ(db.value("SELECT count(*) FROM dcc_id"), "8");
    for (const std::string &u : a) EXPECT_EQ(u.size() == 36 ? u[14] : '?', '4') << u;

    // Channels count from 0 here. Channel 2 is a possible number that run 0 lacks, hence not
    // found; 4 and -1 can be no channel, hence a bad argument. A size of 36 is one short, as the
    // terminating zero needs a place too.
    char uuid[37] = "x";
    struct Bad {
        const char *what;
        int64_t run;
        int32_t ch;
        size_t size;
        int code;
    } const bad[] = {
        {"no such run", 999, 0, sizeof uuid, HIST_E_NOTFOUND},
        {"a channel not in the run", id[0], 2, sizeof uuid, HIST_E_NOTFOUND},
        {"no channel 5", id[0], 4, sizeof uuid, HIST_E_ARG},
        {"a negative channel", id[0], -1, sizeof uuid, HIST_E_ARG},
        {"no room for the text", id[0], 0, 36, HIST_E_ARG},
    };
    for (const Bad &c : bad) EXPECT_EQ(hist_CertificateId(h, c.run, c.ch, uuid, c.size), c.code) << c.what;
    EXPECT_EQ(db.value("SELECT count(*) FROM dcc_id"), "8") << "nothing kept for a refusal";
}

// The offset counts runs, not pages, and applies after the filter: A-1 matches 5, 3, 1, 0, so
// offset 1 with limit 2 gives 3 and 1. An offset at the end is no error, just an empty page.
TEST_P(RunList, PagesFollowEachOther) {
    HistFilter all{};
    EXPECT_EQ(list(all, 0, 2), ids({5, 4}));
    EXPECT_EQ(list(all, 2, 2), ids({3, 2}));
    EXPECT_EQ(list(all, 4, 2), ids({1, 0}));
    EXPECT_TRUE(list(all, 6, 2).empty());
    HistFilter a1 = F{.SerialNo = "A-1"};
    EXPECT_EQ(list(a1, 1, 2), ids({3, 1}));
}

// A listed run carries each channel's summary but not its measurement rows, so nPoints is 0
// although rows were stored; hist_LoadRun gives those. The largest error is picked by magnitude
// and keeps its sign: -0.9 beats 0.2.
TEST_P(RunList, ListGivesChannelsWithoutRows) {
    HistRun seen{};
    HistFilter f = F{.SerialNo = "C-3"};
    ASSERT_EQ(hist_ListRuns(
                  h, &f, 0, 1,
                  [](const HistRun *r, void *ctx) {
                      std::memcpy(ctx, r, sizeof *r);
                      return 0;
                  },
                  &seen),
              HIST_OK);
    ASSERT_EQ(seen.nChannels, 2);
    EXPECT_STREQ(seen.Ch[1].SN, "C-3");
    EXPECT_STREQ(seen.Ch[1].Model, "Метран-150");
    EXPECT_EQ(seen.Ch[1].Verdict, HIST_VERDICT_FAIL);
    EXPECT_EQ(seen.Ch[0].Verdict, HIST_VERDICT_PASS);
    EXPECT_EQ(seen.Ch[1].nPoints, 0);
    EXPECT_FLOAT_EQ(seen.Ch[1].MaxErr, -0.9f);
    EXPECT_STREQ(seen.Owner, "ГУП Водоканал");
}

// Runs 0, 1, 3 and 5 hold A-1 and come oldest first, the reverse of the run list. The abandoned
// run 3 stays in, marked by complete = 0. Each point is that transmitter's own error: 0.2 in run
// 1, since the -0.9 belongs to C-3.
TEST_P(RunList, DriftOfOneTransmitterOldestFirst) {
    struct Point {
        int64_t run;
        float max_err;
        int32_t complete;
    };
    std::vector<Point> got;
    ASSERT_EQ(hist_Drift(
                  h, "A-1", nullptr,
                  [](const HistDriftPoint *p, void *ctx) {
                      static_cast<std::vector<Point> *>(ctx)->push_back({p->RunId, p->MaxErr, p->Complete});
                      return 0;
                  },
                  &got),
              HIST_OK);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].run, id[0]);
    EXPECT_FLOAT_EQ(got[0].max_err, 0.12f);
    EXPECT_EQ(got[1].run, id[1]);
    EXPECT_FLOAT_EQ(got[1].max_err, 0.2f);
    EXPECT_EQ(got[2].run, id[3]);
    EXPECT_EQ(got[2].complete, 0);
    EXPECT_EQ(got[3].run, id[5]);
    EXPECT_FLOAT_EQ(got[3].max_err, 0.2f) << "0.05 * row, five rows";

    got.clear();
    auto push = [](const HistDriftPoint *p, void *ctx) {
        static_cast<std::vector<Point> *>(ctx)->push_back({p->RunId, p->MaxErr, p->Complete});
        return 0;
    };
    // A model narrows the series, while null takes the serial number on any model. A series
    // without points is still HIST_OK.
    ASSERT_EQ(hist_Drift(h, "A-1", "Метран-150", push, &got), HIST_OK);
    EXPECT_TRUE(got.empty()) << "the same number on another model is another transmitter";
    ASSERT_EQ(hist_Drift(h, "R-9", nullptr, push, &got), HIST_OK);
    EXPECT_TRUE(got.empty()) << "a switch has no error to drift";
}

TEST_P(RunList, StoredRelayCheckGivesItsRecordsBack) {
    static TDev back;
    // The static record serves the test on each store in turn, so it is wiped first; a field the
    // load left untouched could otherwise hold a value from the store before.
    std::memset(&back, 0, sizeof back);
    ASSERT_EQ(hist_LoadDev(h, id[2], &back), HIST_OK);
    EXPECT_EQ(back.PovMode, 1);
    EXPECT_EQ(back.Sens[1].IsUsed, 1u);
    EXPECT_EQ(back.Sens[0].IsUsed, 0u);
    EXPECT_EQ(back.Relay[1].P1_on, 100.25f);
    EXPECT_EQ(back.Relay[1].P1_off, 95.5f);
    // A pressure below the limit means no value. Only contact 1 was checked, so contact 2 reads as
    // empty though its channel is in use.
    EXPECT_LT(back.Relay[1].P2_on, TVM_NOVALUE_LIMIT);
    EXPECT_LT(back.Relay[0].P1_on, TVM_NOVALUE_LIMIT) << "a channel not stored has no pressures";
    EXPECT_EQ(back.RelayPar.P1, 100.0f);
    EXPECT_EQ(back.Result[0].IsValid, 0);

    // Followed by EXPECT only: an ASSERT would leave the test before the delete.
    HistRun *r = new HistRun;
    EXPECT_EQ(hist_LoadRun(h, 999999, r), HIST_E_NOTFOUND);
    EXPECT_NE(std::string(hist_LastError(h)).find("999999"), std::string::npos);
    delete r;
}

// ---- verdict rule ------------------------------------------------------------

// A history of 12,000 runs, large enough that a page is found either by
// walking the runs newest-first (many match) or through the indexes (few
// match, the walk gives up): both must give the pages and counts that the
// filters' plain meaning gives, worked out here from every row.
struct LargeHistory : ::testing::Test {
    histtest::TempDb db;
    TvmHistory *h = nullptr;
    struct Run {
        int64_t id, started;
        std::string owner;
        int kind, complete, verdict;
        std::vector<std::string> sn, model;
    };
    std::vector<Run> runs;

    void SetUp() override {
        // The library opens the file first, so that its tables are there for the raw inserts.
        // Their arithmetic is integer: (i / 2) * 600 gives runs 2 and 3 the same start, and
        // channel row i goes to run i / 2 + 1, so rows 0 and 1 make run 1.
        h = db.open();
        ASSERT_NE(h, nullptr);
        // Pairs of runs share a start time (the id decides); owners and
        // models are broad families and single names; the oldest thirty
        // runs have an owner nobody else has; "REF" is on every tenth run.
        const char *fill = R"sql(
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12000)
INSERT INTO run (id, kind, complete, started, ended, operator, owner, temp, humidity, patm, class, cond_date,
  periodic, t_rdy, calib_model, calib_sn, calib_date, calib_version, relay_on1, relay_on2, verdict)
SELECT i, CASE WHEN i % 13 = 0 THEN 10 ELSE 9 END, i % 97 <> 0, 1700000000 + (i / 2) * 600, 1700000000 + (i / 2) * 600 + 300,
  'op', CASE WHEN i <= 30 THEN 'ИП Старый' WHEN (i * 7 % 40) % 2 = 0 THEN 'ООО "Альфа-' || (i * 7 % 40) || '"'
                                 ELSE 'АО "Бета-' || (i * 7 % 40) || '"' END,
  '', '', '', '', '', 0, 0, 'TVM-12K', '', '', 0, 0, 0,
  CASE WHEN i % 11 = 0 THEN 0 WHEN i % 13 = 0 THEN 2 ELSE 1 END
FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 23999)
INSERT INTO channel (run_id, ch, name, model, sn, unit, i_unit, method_doc, transfer_fn, verdict)
SELECT i / 2 + 1, i % 2, '', 'M-' || (i * 7 % 60), CASE WHEN i % 20 = 0 THEN 'REF' ELSE 'S-' || (i * 3 % 2000) END,
  '', '', '', 0, 2
FROM n;
INSERT OR IGNORE INTO model_name SELECT DISTINCT model FROM channel;
INSERT OR IGNORE INTO owner_name SELECT DISTINCT owner FROM run;
COMMIT;
)sql";
        // As 7 shares no factor with 40 or 60, the remainders take every value: 40 owner names
        // beside the old one, and 60 models. REF falls on 1200 runs, a number such as S-999 on 12.
        sqlite3 *raw = nullptr;
        ASSERT_EQ(sqlite3_open(db.path.c_str(), &raw), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(raw, fill, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
        sqlite3_stmt *s = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT id, started, owner, kind, complete, verdict FROM run ORDER BY id", -1,
                                     &s, nullptr),
                  SQLITE_OK);
        while (sqlite3_step(s) == SQLITE_ROW)
            runs.push_back({sqlite3_column_int64(s, 0),
                            sqlite3_column_int64(s, 1),
                            reinterpret_cast<const char *>(sqlite3_column_text(s, 2)),
                            sqlite3_column_int(s, 3),
                            sqlite3_column_int(s, 4),
                            sqlite3_column_int(s, 5),
                            {},
                            {}});
        sqlite3_finalize(s);
        ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT run_id, sn, model FROM channel", -1, &s, nullptr), SQLITE_OK);
        while (sqlite3_step(s) == SQLITE_ROW) {
            // Run id k sits at runs[k - 1], which needs ids from 1 without gaps and the ORDER BY
            // above. The channels come in no stated order; expected() only asks whether some
            // channel matches.
            Run &r = runs[size_t(sqlite3_column_int64(s, 0) - 1)];
            r.sn.push_back(reinterpret_cast<const char *>(sqlite3_column_text(s, 1)));
            r.model.push_back(reinterpret_cast<const char *>(sqlite3_column_text(s, 2)));
        }
        sqlite3_finalize(s);
        sqlite3_close(raw);
    }
    void TearDown() override { hist_Close(h); }

    // The filter's plain meaning, newest first.
    std::vector<int64_t> expected(const F &f) const {
        // Serial number and model are looked for separately, so a run also matches when one
        // channel has the number and the other the model. The number must be equal, the model need
        // only contain the text.
        auto has = [](const std::vector<std::string> &v, auto pred) { return std::any_of(v.begin(), v.end(), pred); };
        std::vector<const Run *> hit;
        for (const Run &r : runs) {
            if (f.SerialNo && !has(r.sn, [&](const std::string &x) { return x == f.SerialNo; })) continue;
            if (f.Model && !has(r.model, [&](const std::string &x) { return x.find(f.Model) != std::string::npos; }))
                continue;
            if (f.Owner && r.owner.find(f.Owner) == std::string::npos) continue;
            if ((f.From && r.started < f.From) || (f.To && r.started >= f.To)) continue;
            if ((f.Verdict && r.verdict != f.Verdict - 1) || (f.Kind && r.kind != f.Kind)) continue;
            if (f.Completion && r.complete != (f.Completion == 1)) continue;
            hit.push_back(&r);
        }
        // The id decides between equal starts; without it a pair could fall either way across a
        // page boundary.
        std::sort(hit.begin(), hit.end(), [](const Run *a, const Run *b) {
            return a->started != b->started ? a->started > b->started : a->id > b->id;
        });
        std::vector<int64_t> out;
        for (const Run *r : hit) out.push_back(r->id);
        return out;
    }
};

TEST_F(LargeHistory, PagesAndCountsAsTheFiltersMeanHoweverManyMatch) {
    const int64_t t = 1700000000;
    struct Case {
        const char *what;
        F f;
    };
    // The hour is six 600-second steps, 3000 to 3005, with two runs each: ids 6000 to 6011. The
    // owner Старый is on runs 1 to 30, the very last that a newest-first walk reaches.
    const Case cases[] = {
        {"no filter", {}},
        {"owner, broad", {.Owner = "ООО"}},
        {"owner, one name", {.Owner = "Бета-7\""}},
        {"owner, only the oldest runs", {.Owner = "Старый"}},
        {"owner, none", {.Owner = "nobody"}},
        {"model, broad", {.Model = "M-"}},
        {"model, one", {.Model = "M-17"}},
        {"serial number, on every tenth run", {.SerialNo = "REF"}},
        {"serial number, rare", {.SerialNo = "S-999"}},
        {"dates, broad", {.From = t + 600 * 1000}},
        {"dates, one hour in the middle", {.From = t + 600 * 3000, .To = t + 600 * 3006}},
        {"failed", {.Verdict = HIST_VERDICT_FAIL + 1}},
        {"passed", {.Verdict = HIST_VERDICT_PASS + 1}},
        {"incomplete relay checks", {.Kind = HIST_KIND_RELAY, .Completion = 2}},
        {"complete", {.Completion = 1}},
        {"broad owner, rare model", {.Model = "M-17", .Owner = "Альфа"}},
        {"broad owner and model, failed", {.Model = "M-", .Owner = "ООО", .Verdict = HIST_VERDICT_FAIL + 1}},
        {"serial number and a broad model together", {.SerialNo = "REF", .Model = "M-1"}},
        {"serial number on every tenth run, failed", {.SerialNo = "REF", .Verdict = HIST_VERDICT_FAIL + 1}},
        {"broad model, one hour", {.Model = "M-", .From = t + 600 * 3000, .To = t + 600 * 3006}},
        {"broad model, incomplete relay checks", {.Model = "M-", .Kind = HIST_KIND_RELAY, .Completion = 2}},
        {"a model that looks like SQL", {.Model = "M-' OR '1'='1"}},
        {"a serial number that looks like SQL", {.SerialNo = "REF') OR 1=1 --"}},
        {"a LIKE wildcard in a model", {.Model = "M-%"}},
    };
    for (const Case &c : cases) {
        const std::vector<int64_t> all = expected(c.f);
        // Offsets inside and past the matches: REF has 1200 runs, so 0, 50 and 700 give full pages
        // and 3000 an empty one; M-17 has 400 and is used up before 700.
        for (int32_t offset : {0, 50, 700, 3000}) {
            SCOPED_TRACE(std::string(c.what) + ", offset " + std::to_string(offset));
            std::vector<int64_t> page;
            const HistFilter f = c.f;
            ASSERT_EQ(hist_ListRuns(
                          h, &f, offset, 50,
                          [](const HistRun *r, void *ctx) {
                              static_cast<std::vector<int64_t> *>(ctx)->push_back(r->Id);
                              return 0;
                          },
                          &page),
                      HIST_OK)
                << hist_LastError(h);
            // Both ends are held to the number of matches. With 12 of them, offset 50 gives from =
            // 12 and an empty range, not an iterator past the end.
            const size_t from = std::min(all.size(), size_t(offset));
            EXPECT_EQ(page, std::vector<int64_t>(all.begin() + long(from),
                                                 all.begin() + long(std::min(all.size(), from + 50))));
        }
        int64_t n = -1;
        const HistFilter f = c.f;
        EXPECT_EQ(hist_CountRuns(h, &f, &n), HIST_OK);
        EXPECT_EQ(n, int64_t(all.size())) << c.what;
    }
}

// The simple rule judges the tolerance itself; the analysis coefficient
// only warns the operator on the run screen.
TEST(Verdict, ErrorsAgainstTheTolerance) {
    struct Case {
        const char *what;
        std::vector<float> errs;
        int32_t verdict;
    };
    // 0.45 is beyond 0.8 * 0.5 = 0.4, the tolerance times the coefficient, and passes all the
    // same. NaN needs care: every ordering comparison with it is false, so a plain "error > limit"
    // would let it pass.
    const Case cases[] = {
        {"within", {0.1f, -0.3f}, HIST_VERDICT_PASS},
        {"exactly at the limit", {0.5f}, HIST_VERDICT_PASS},
        {"negative at the limit", {-0.5f}, HIST_VERDICT_PASS},
        {"just beyond", {0.1f, 0.501f}, HIST_VERDICT_FAIL},
        {"within the tolerance but not the coefficient", {0.45f}, HIST_VERDICT_PASS},
        {"a row without a value", {0.1f, -9e31f}, HIST_VERDICT_FAIL},
        {"not a number", {NAN}, HIST_VERDICT_FAIL},
        {"no rows", {}, HIST_VERDICT_NONE},
    };
    static TDev d;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share d; a row left valid by the one before would be judged again, and "no
        // rows" would have some.
        std::memset(&d, 0, sizeof d);
        d.Cond.k_Korr = 0.8f;
        d.Sens[2].ErrOk = 0.5f;
        // Rows start at index 3 and the first three stay invalid, so the rule has to go by IsValid
        // and not stop at the first gap. The 99 would fail the channel if the rule read the wrong
        // one.
        for (size_t i = 0; i < c.errs.size(); ++i) {
            d.Result[i + 3].IsValid = 1;
            d.Result[i + 3].Ch[2].Err_pct = c.errs[i];
            d.Result[i + 3].Ch[1].Err_pct = 99;  // another channel's row
        }
        EXPECT_EQ(hist_JudgeChannel(&d, 2), c.verdict);
    }
}

// ---- CSV --------------------------------------------------------------------

// The file as an independent reader sees it: Python's csv module (strict).
bool read_csv(const std::string &path, std::vector<std::vector<std::string>> &rows, std::string &why) {
    int st = -1;
    // Tries the csv module by itself first, to tell a machine without it from a file the reader
    // refuses. export_csv skips on the words "not installed" and fails otherwise, so the two texts
    // belong together.
    histtest::run_command("python3 -c 'import csv' 2>/dev/null", &st);
    if (st != 0) return why = "python3 with its csv module is not installed", false;
    std::string script = path + ".py";
    // Hands cells back joined by 0x1f and rows by 0x1e, because a cell may hold commas, quotes and
    // line breaks. newline='' keeps a CR LF inside a cell as it is; strict turns bad quoting into
    // an error and so into a nonzero status.
    histtest::write_file(script,
                         "import csv,sys\n"
                         "rows=list(csv.reader(open(sys.argv[1],newline='',encoding='utf-8'),strict=True))\n"
                         "sys.stdout.write('\\x1e'.join('\\x1f'.join(r) for r in rows))\n");
    std::string out = histtest::run_command("python3 '" + script + "' '" + path + "'", &st);
    if (st != 0) return why = "the reader refused the file", false;
    rows.clear();
    size_t start = 0;
    while (start <= out.size()) {
        size_t end = out.find('\x1e', start);
        std::string line = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::vector<std::string> cells;
        size_t a = 0;
        // The cell is stored before the end is tested, so an empty last cell counts: "a" followed
        // by 0x1f gives two cells. Dropping it would make the row shorter than the header.
        for (;;) {
            size_t b = line.find('\x1f', a);
            cells.push_back(line.substr(a, b == std::string::npos ? std::string::npos : b - a));
            if (b == std::string::npos) break;
            a = b + 1;
        }
        rows.push_back(cells);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

struct CsvExport : RunList {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> header;

    // Exports, reads back, and splits the result so that rows[0] is the first line after the
    // header. ASSERT, FAIL and GTEST_SKIP leave only this function, so the tests wrap it in
    // ASSERT_NO_FATAL_FAILURE and ask IsSkipped() themselves.
    void export_csv(const HistFilter &f) {
        std::string path = std::string(db.dir) + "/out.csv";
        FILE *out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(hist_ExportCsv(h, &f, out), HIST_OK) << hist_LastError(h);
        // Closed before reading: the reader opens the file by name and would miss what is still
        // buffered.
        std::fclose(out);
        std::string why;
        if (!read_csv(path, rows, why)) {
            if (why.find("not installed") != std::string::npos) GTEST_SKIP() << why;
            FAIL() << why << "\n" << histtest::read_file(path);
        }
        ASSERT_FALSE(rows.empty());
        header = rows.front();
        rows.erase(rows.begin());
        EXPECT_NE(histtest::read_file(path).find("\r\n"), std::string::npos) << "lines end in CRLF";
    }
    // Finds a cell by its column's name, so the tests do not depend on column order. The texts in
    // angle brackets show up in a failed comparison and tell an unknown column from a missing or
    // short line.
    std::string cell(size_t row, const char *column) const {
        for (size_t i = 0; i < header.size(); ++i)
            if (header[i] == column) return row < rows.size() && i < rows[row].size() ? rows[row][i] : "<short>";
        return "<no column>";
    }
};

TEST_P(CsvExport, OneLinePerPointReadBackExactly) {
    Synthetic tricky{.started = kT0 + 9 * kDay,
                     .owner = "Завод \"Прибор\", цех 3\r\nучасток 7"_cp1251,
                     .sn = {"=SUM(A1:A9)", "+7-701", "@cmd", "-12"},
                     .model = {"АИР-20"_cp1251, "M,2", "Q\"3", "plain"},
                     .rows = 3,
                     .err = big_err};
    int64_t tid = histtest::store_synthetic(h, tricky);
    // The fixture's runs end on day 4, so this bound exports the new run alone.
    ASSERT_NO_FATAL_FAILURE(export_csv(F{.From = kT0 + 9 * kDay}));
    if (IsSkipped()) return;
    ASSERT_EQ(rows.size(), 12u) << "four channels of three rows";
    for (size_t r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(rows[r].size(), header.size());
        EXPECT_EQ(cell(r, "run"), std::to_string(tid));
        EXPECT_EQ(cell(r, "owner"), "Завод \"Прибор\", цех 3\r\nучасток 7") << "quotes, comma, line break kept";
        EXPECT_EQ(cell(r, "operator"), "Иванов И.И.");
        EXPECT_EQ(cell(r, "kind"), "verification");
        EXPECT_EQ(cell(r, "started"), "2025-12-25T00:00:00Z");
    }
    // channel order, then row order
    EXPECT_EQ(cell(0, "channel"), "1");
    EXPECT_EQ(cell(3, "channel"), "2");
    EXPECT_EQ(cell(5, "row"), "2");
    // texts that a spreadsheet would run are escaped, numbers are not
    EXPECT_EQ(cell(0, "sensor_sn"), "'=SUM(A1:A9)");
    EXPECT_EQ(cell(3, "sensor_sn"), "'+7-701");
    EXPECT_EQ(cell(6, "sensor_sn"), "'@cmd");
    EXPECT_EQ(cell(9, "sensor_sn"), "'-12");
    EXPECT_EQ(cell(3, "sensor_model"), "M,2");
    EXPECT_EQ(cell(6, "sensor_model"), "Q\"3");
    // Starts with a minus like the serial number -12, but is a number and gets no apostrophe.
    EXPECT_EQ(cell(5, "error_pct"), "-0.9");
    EXPECT_EQ(cell(0, "error_pct"), "0.2");
    // each number reads back as the stored single-precision value
    static TDev d;
    // Builds the record again from the same recipe, to have the stored values without asking the
    // library. The comparison is exact, so the export has to write enough digits for strtof to
    // return the identical float.
    histtest::fill_record(d, tricky);
    for (size_t r = 0; r < rows.size(); ++r) {
        int c = int(r / 3), i = int(r % 3);
        EXPECT_EQ(std::strtof(cell(r, "p_ref_kpa").c_str(), nullptr), d.Result[i].P_etl);
        EXPECT_EQ(std::strtof(cell(r, "current_ma").c_str(), nullptr), d.Result[i].Ch[c].I);
        EXPECT_EQ(std::strtof(cell(r, "p_indicated_kpa").c_str(), nullptr), d.Result[i].Ch[c].P_I_kPa);
        EXPECT_EQ(std::strtof(cell(r, "uncertainty_kpa").c_str(), nullptr), d.Result[i].Ch[c].U);
    }
    EXPECT_EQ(cell(0, "channel_verdict"), "pass");
    EXPECT_EQ(cell(3, "channel_verdict"), "fail");
    EXPECT_EQ(cell(0, "run_verdict"), "fail");
}

TEST_P(CsvExport, FilteredRunsWithRelayContactsAndIncompleteRuns) {
    ASSERT_NO_FATAL_FAILURE(export_csv(F{.Owner = "Ромашка"}));
    if (IsSkipped()) return;
    // run 2 (relay, one channel, contact 1 checked), then run 0 (2 channels x 5 rows)
    ASSERT_EQ(rows.size(), 11u);
    EXPECT_EQ(cell(0, "kind"), "relay check");
    EXPECT_EQ(cell(0, "contact"), "1");
    EXPECT_EQ(cell(0, "p_on_kpa"), "100.25");
    EXPECT_EQ(cell(0, "p_off_kpa"), "95.5");
    EXPECT_EQ(cell(0, "row"), "");
    EXPECT_EQ(cell(0, "channel_verdict"), "none");
    EXPECT_EQ(cell(1, "run"), std::to_string(id[0]));
    EXPECT_EQ(cell(1, "contact"), "");

    // Replaces the file and the rows of the first export. Run 3 has one channel with two rows,
    // hence two lines.
    ASSERT_NO_FATAL_FAILURE(export_csv(F{.Completion = 2}));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(cell(0, "complete"), "no");
}

// A TEST_P suite runs only where it is instantiated. CsvExport is a suite of its own although it
// derives from RunList, so each needs its line.
INSTANTIATE_TEST_SUITE_P(Stores, RunList, ::testing::ValuesIn(histtest::kStores), histtest::store_name);
INSTANTIATE_TEST_SUITE_P(Stores, CsvExport, ::testing::ValuesIn(histtest::kStores), histtest::store_name);

}  // namespace
