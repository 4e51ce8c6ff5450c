// SPDX-License-Identifier: GPL-3.0-or-later
// Memory running out inside the libraries' C functions: the history store,
// the simulator, the profile files and the clock's callbacks.  Every
// allocation on a call's way is made to fail in turn; the call must return
// its failure value (never throw across the C boundary) and leave its data
// whole: no half-stored run, no open transaction, no half-written profile.
#include <gtest/gtest.h>
#include <history/history.h>
#include <tvmplat/platform.h>
#include <tvmsim/tvmsim.h>
#include <tvmtest/failing_new.h>

#include <stdexcept>
#include <string>

#include "support/history_db.h"

namespace {

using tvmtest::AllocationsFail;

// Calls call() with the 0th, 1st, 2nd ... allocation failing, until a call
// meets no failure; check(result) runs after each, memory back.  Returns
// how many calls met a failure (0 would mean the path never allocates and
// the test proves nothing).
template <class Call, class Check>
int each_allocation_failing(Call call, Check check, int max = 5000) {
    int failed = 0;
    for (int skip = 0; skip < max; ++skip) {
        long refused = 0;
        auto result = [&] {
            AllocationsFail fail(skip);
            auto r = call();
            refused = AllocationsFail::Refused();
            return r;
        }();
        check(result, refused > 0);
        if (refused == 0) return failed;
        ++failed;
    }
    ADD_FAILURE() << "the call still met failing allocations after " << max;
    return failed;
}

struct CBoundary : ::testing::Test {
    histtest::TempDb db;
};

TEST_F(CBoundary, StoringARunWithoutMemoryStoresNothingAndLeavesTheStoreUsable) {
    TvmHistory *h = db.open();
    ASSERT_NE(h, nullptr);
    static TDev d;
    histtest::Synthetic s;
    s.sn[0] = "A-1";
    s.sn[2] = "A-3";
    histtest::fill_record(d, s);
    HistRunInfo info{};
    info.Kind = HIST_KIND_CHECK;
    info.Complete = 1;
    int stored = 0;
    int failed = each_allocation_failing(
        [&] { return hist_StoreRun(h, &d, &info, nullptr); },
        [&](int rc, bool met) {
            if (rc == HIST_OK) {
                ++stored;
                return;
            }
            EXPECT_EQ(rc, HIST_E_NOMEM);
            EXPECT_TRUE(met);
            EXPECT_NE(std::string(hist_LastError(h)).find("out of memory"), std::string::npos) << hist_LastError(h);
        });
    EXPECT_GT(failed, 0);
    int64_t count = -1;
    ASSERT_EQ(hist_CountRuns(h, nullptr, &count), HIST_OK) << hist_LastError(h);
    EXPECT_EQ(count, stored);
    EXPECT_EQ(db.value("SELECT count(*) FROM run r WHERE (SELECT count(*) FROM channel c WHERE c.run_id = r.id) <> 2"),
              "0")
        << "a run stored in part";
    EXPECT_EQ(hist_StoreRun(h, &d, &info, nullptr), HIST_OK) << hist_LastError(h);
    hist_Close(h);
}

TEST_F(CBoundary, ReadingAndOpeningWithoutMemoryFailCleanly) {
    TvmHistory *h = db.open();
    ASSERT_NE(h, nullptr);
    histtest::Synthetic s;
    s.sn[1] = "B-2";
    int64_t id = histtest::store_synthetic(h, s);
    const auto ok_or_nomem = [](int rc, bool) { EXPECT_TRUE(rc == HIST_OK || rc == HIST_E_NOMEM) << rc; };
    static HistRun run;
    static TDev dev;
    EXPECT_GT(each_allocation_failing([&] { return hist_LoadRun(h, id, &run); }, ok_or_nomem), 0);
    EXPECT_GT(each_allocation_failing([&] { return hist_LoadDev(h, id, &dev); }, ok_or_nomem), 0);
    EXPECT_GT(each_allocation_failing(
                  [&] {
                      return hist_ListRuns(
                          h, nullptr, 0, 50, [](const HistRun *, void *) { return 0; }, nullptr);
                  },
                  ok_or_nomem),
              0);
    // a certificate's identifier: the one kept when memory sufficed, and no
    // transaction left open for the next one
    char uuid[37] = "", again[37] = "";
    EXPECT_GT(each_allocation_failing([&] { return hist_CertificateId(h, id, 1, uuid, sizeof uuid); }, ok_or_nomem), 0);
    EXPECT_EQ(hist_CertificateId(h, id, 1, again, sizeof again), HIST_OK) << hist_LastError(h);
    EXPECT_STREQ(again, uuid);
    const int64_t next = histtest::store_synthetic(h, s);
    EXPECT_EQ(hist_CertificateId(h, next, 1, again, sizeof again), HIST_OK) << hist_LastError(h);
    EXPECT_EQ(db.value("SELECT count(*) FROM dcc_id"), "2");
    hist_Close(h);
    EXPECT_GT(each_allocation_failing(
                  [&] {
                      TvmHistory *o = nullptr;
                      char err[256] = "";
                      int rc = hist_Open(db.path.c_str(), HIST_OPEN_WRITE, &o, err, sizeof err);
                      EXPECT_EQ(rc == HIST_OK, o != nullptr);
                      hist_Close(o);
                      return rc;
                  },
                  ok_or_nomem),
              0);
}

// Sending a station's marked runs: whatever allocation fails, each run is
// still marked or already there whole, and the next call sends the rest.
TEST_F(CBoundary, SendingWithoutMemoryLosesNoRun) {
    TvmHistory *local = db.open();
    histtest::TempDb lab_db;
    TvmHistory *lab = lab_db.open();
    ASSERT_TRUE(local && lab);
    ASSERT_EQ(hist_SetOutbox(local, 1), HIST_OK);
    for (int i = 0; i < 3; ++i) histtest::store_synthetic(local, {.started = 1765886400 + i, .sn = {"S-1", "S-2"}});
    const int failed = each_allocation_failing(
        [&] { return hist_SendMarked(local, lab, nullptr); },
        [&](int rc, bool) {
            EXPECT_TRUE(rc == HIST_OK || rc == HIST_E_NOMEM) << rc;
            int64_t waiting = -1, there = -1;
            ASSERT_EQ(hist_CountUnsent(local, &waiting), HIST_OK) << hist_LastError(local);
            ASSERT_EQ(hist_CountRuns(lab, nullptr, &there), HIST_OK) << hist_LastError(lab);
            EXPECT_GE(waiting + there, 3) << "a run neither marked nor there";
            EXPECT_EQ(lab_db.value("SELECT count(*) FROM run r WHERE (SELECT count(*) FROM channel c"
                                   " WHERE c.run_id = r.id) <> 2"),
                      "0")
                << "a run sent in part";
        });
    EXPECT_GT(failed, 0);
    int64_t waiting = -1;
    EXPECT_EQ(hist_CountUnsent(local, &waiting), HIST_OK);
    EXPECT_EQ(waiting, 0);
    EXPECT_EQ(histtest::all_runs(lab), histtest::all_runs(local));
    hist_Close(lab);
    hist_Close(local);
}

TEST_F(CBoundary, SimulatorCallsWithoutMemoryReturnTheirFailure) {
    const char *text = tvmsim_DefaultScenarioText();
    EXPECT_GT(each_allocation_failing(
                  [&] {
                      tvmsim_Sim *sim = tvmsim_CreateFromText(text, nullptr, 0);
                      bool made = sim != nullptr;
                      tvmsim_Destroy(sim);
                      return made;
                  },
                  [](bool, bool) {}),
              0);
    tvmsim_Sim *sim = tvmsim_CreateFromText(text, nullptr, 0);
    ASSERT_NE(sim, nullptr);
    EXPECT_GT(each_allocation_failing([&] { return tvmsim_Fault(sim, "drop count=1 address=1", nullptr, 0); },
                                      [](int rc, bool) { EXPECT_TRUE(rc == 0 || rc == -1) << rc; }),
              0);
    tvmsim_Destroy(sim);
}

// A port whose opening ran out of memory is not left taken, and the
// simulator on it still answers the next opening.
TEST_F(CBoundary, PortOpenedWithoutMemoryIsNotLeftTaken) {
    tvmsim_Sim *sim = tvmsim_CreateFromText(tvmsim_DefaultScenarioText(), nullptr, 0);
    ASSERT_NE(sim, nullptr);
    ASSERT_EQ(tvmsim_AttachVirtual(sim, 9), 0);
    const plat_Line line{9600, 8, PLAT_NOPARITY, PLAT_ONESTOPBIT, 0};
    const auto open_and_close = [&] {
        plat_Port p = plat_PortOpen(9, &line);
        const bool opened = p != PLAT_INVALID_PORT && p != 0;
        if (opened) plat_PortClose(p);
        return opened;
    };
    EXPECT_GT(each_allocation_failing(open_and_close, [](bool, bool) {}), 0);
    EXPECT_TRUE(open_and_close());
    tvmsim_Destroy(sim);
}

TEST_F(CBoundary, ProfileWrittenWithoutMemoryIsEitherTheOldOrTheNewFile) {
    const std::string file = std::string(db.dir) + "/mp.ini";
    ASSERT_EQ(plat_WritePrivateProfileString("Sensor1", "Name", "old", file.c_str()), 1);
    EXPECT_GT(
        each_allocation_failing([&] { return plat_WritePrivateProfileString("Sensor1", "Name", "new", file.c_str()); },
                                [&](int rc, bool) {
                                    char buf[16] = "?";
                                    plat_GetPrivateProfileString("Sensor1", "Name", "", buf, sizeof buf, file.c_str());
                                    EXPECT_EQ(std::string(buf), rc ? "new" : "old");
                                    if (!rc) return;
                                    plat_WritePrivateProfileString("Sensor1", "Name", "old", file.c_str());
                                }),
        0);
    EXPECT_GT(each_allocation_failing(
                  [&] {
                      char buf[16] = "?";
                      plat_GetPrivateProfileString("Sensor1", "Name", "", buf, sizeof buf, file.c_str());
                      return std::string(buf) == "old" || buf[0] == '\0';
                  },
                  [](bool sound, bool) { EXPECT_TRUE(sound); }),
              0);
    EXPECT_GT(each_allocation_failing([&] { return plat_GetPrivateProfileInt("Sensor1", "Count", 7, file.c_str()); },
                                      [](int32_t v, bool) { EXPECT_EQ(v, 7); }),
              0);
}

// A callback of the clock (a library's step, a simulator's reply) that
// throws is traced; the clock and the other callbacks go on.
TEST_F(CBoundary, ClockCallbackThatThrowsStaysOnItsSideOfTheLoop) {
    plat_UseVirtualTime(1, 0);
    static int ran = 0;
    ran = 0;
    plat_PostEvent(
        1000, [](void *) { throw std::runtime_error("step failed"); }, nullptr);
    plat_PostEvent(
        2000, [](void *) { ++ran; }, nullptr);
    EXPECT_NO_THROW(plat_Advance(5));
    EXPECT_EQ(ran, 1);
    plat_UseVirtualTime(0, 0);
}

}  // namespace
