// SPDX-License-Identifier: GPL-3.0-or-later
// Runs of the verification engine against the in-process simulator, in
// virtual time, stored in a real database file and read back: every field
// as the record had it, the rows equal to Result.
#include "support/history_db.h"
#include "support/verify_link.h"
#include <tvmtest/scenarios.h>

namespace {

using histtest::utf8;

// Channel 1: plain 0..400 kPa transmitter with a zero and span error (about
// +0.5..+0.8 % of span); channel 2: HART transmitter reading 1.2 kPa low
// (-0.3 %).
const char *const kTwoTransmitters = tvmtest::kPlainAndHartTransmitters;

const int64_t kStart = 1765886400;  // 2025-12-16 12:00 UTC
// Both times are constants handed to the history by store(), half an hour apart, so the expected
// Started and Ended do not depend on how long the simulated run took.
const int64_t kEnd = kStart + 1800;

// Fixture for runs of the engine on a simulated calibrator. A test lets the engine fill the global
// record Dev, calls store(), reads the run back with load() or hist_LoadDev and compares it with
// Dev. Dev therefore has to stay as it was at store() until the comparisons are done, since it is
// the expected value.
struct StoredRun : histtest::BothStores<VerifyLink> {
    TvmHistory *h = nullptr;
    tvmsim_Sim *sim = nullptr;

    void SetUp() override {
        BothStores::SetUp();
        // A skip in the base SetUp returns from that function alone, so without this check the
        // code below would go on and open a store.
        if (IsSkipped()) return;
        h = db.open();
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override {
        // TearDown also runs after a skipped or failed SetUp, when h is still null.
        hist_Close(h);
        VerifyLink::TearDown();
    }

    // Two transmitters described as the parameters screen does, tolerance
    // 0.5 % with k 0.8: the plain one fails, the HART one passes.
    void verification(const std::vector<float> &prc) {
        sim = sim_on(7, kTwoTransmitters);
        connect_and_measure();
        histtest::fill_conditions(Dev);
        sensor(0, 0, 400);
        sensor(1, 0, 400);
        // The serial number looks like a spreadsheet formula and has to come back as the same
        // text. The names go into Dev in Windows-1251, while the history returns UTF-8, which is
        // why the checks pass Dev's fields through utf8().
        histtest::name_sensor(Dev, 0, "Датчик давления"_cp1251, "АИР-20"_cp1251, "=1+2", 0.5f);
        histtest::name_sensor(Dev, 1, "Датчик давления"_cp1251, "Метран-150"_cp1251, "A-7781", 0.5f);
        Dev.Pov_Pmin = 0;
        Dev.Pov_Span = 400;
        points(prc, 10);
        // Cleared before the task is set, so that whatever is recorded from here on belongs to
        // this run.
        milestones.clear();
        // This only sets the task; the caller then has to move virtual time on with run_until().
        SetTask(TASK_CHECK, nullptr);
    }

    // Returns the new run's id. With channels left at 0 the history picks the channels itself from
    // the record; a nonzero value is a bit mask, bit 0 for the first channel.
    int64_t store(int32_t kind, int32_t complete, uint32_t channels = 0) {
        HistRunInfo info{};
        info.Kind = kind;
        info.Complete = complete;
        info.Started = kStart;
        info.Ended = kEnd;
        info.MethodDoc[0] = "МИ 1997-89"_cp1251;
        info.MethodDoc[1] = "МИ 4212-012"_cp1251;
        info.Channels = channels;
        int64_t id = 0;
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot
        // stand in a function that returns one. A caller that depends on the id has to check it.
        EXPECT_EQ(hist_StoreRun(h, &Dev, &info, &id), HIST_OK) << hist_LastError(h);
        return id;
    }

    HistRun *load(int64_t id) {
        // One static buffer serves every call, so a second load() overwrites the run that an
        // earlier pointer or reference still shows.
        static HistRun run;
        EXPECT_EQ(hist_LoadRun(h, id, &run), HIST_OK) << hist_LastError(h);
        return &run;
    }

    // The run's own fields against the record.
    static void expect_run_fields(const HistRun &r, int32_t kind, int32_t complete) {
        EXPECT_EQ(r.Kind, kind);
        EXPECT_EQ(r.Complete, complete);
        EXPECT_EQ(r.Started, kStart);
        EXPECT_EQ(r.Ended, kEnd);
        // The literals are the conditions set in Dev before the run, written here in UTF-8. A test
        // that uses this check has to set the same ones, by fill_conditions or, for the relay
        // check, prepare_relay_check.
        EXPECT_STREQ(r.Operator, "Иванов И.И.");
        EXPECT_STREQ(r.Owner, "ООО \"Ромашка\"");
        EXPECT_STREQ(r.Temp, "21.5");
        EXPECT_STREQ(r.Higr, "45.0");
        EXPECT_STREQ(r.Patm, "100.9");
        EXPECT_STREQ(r.Class, "А0");
        EXPECT_STREQ(r.CondDate, "16.12.2026");
        EXPECT_EQ(r.IsPeriodic, 1);
        EXPECT_EQ(r.tRdy, 10);
        EXPECT_EQ(r.Corridor, Dev.Cond.Corridor);
        EXPECT_EQ(r.k_Korr, 0.8f);
        EXPECT_STREQ(r.CalibModel, Dev.ModelName);
        EXPECT_EQ(std::string(r.CalibSN), utf8(Dev.I_sn, sizeof Dev.I_sn));
        EXPECT_EQ(std::string(r.CalibDate), utf8(Dev.I_date, sizeof Dev.I_date));
        EXPECT_EQ(r.CalibVersion, Dev.I_version);
        // Without this, a version of 0 on both sides would satisfy the comparison above.
        EXPECT_GT(r.CalibVersion, 0);
        EXPECT_EQ(r.P_min, Dev.P_min);
        EXPECT_EQ(r.P_max, Dev.P_max);
        EXPECT_EQ(r.Pov_Pmin, Dev.Pov_Pmin);
        EXPECT_EQ(r.Pov_Span, Dev.Pov_Span);
        EXPECT_EQ(r.ErrorCode, Dev.ErrorCode);
    }

    // A channel's sensor against its record, and its rows equal to Result.
    static void expect_channel(const HistChannel &c, bool rows) {
        SCOPED_TRACE("channel " + std::to_string(c.Channel));
        // Looked up by the stored channel number, not by the position in the run: the stored
        // channels are packed, so in the relay check Ch[0] describes channel index 1.
        const TSensor &s = Dev.Sens[c.Channel];
        EXPECT_EQ(std::string(c.Name), utf8(s.Name, 40));
        // Name is one field of two 40-byte halves, the sensor's name first and its model from byte
        // 40.
        EXPECT_EQ(std::string(c.Model), utf8(s.Name + 40, 40));
        EXPECT_EQ(std::string(c.SN), utf8(s.SN, sizeof s.SN));
        EXPECT_EQ(std::string(c.UnitText), utf8(s.UnitText, sizeof s.UnitText));
        // Floating-point values are compared for equality, with no tolerance: storing must not
        // round them.
        EXPECT_EQ(c.P_lo, s.P_lo);
        EXPECT_EQ(c.P_hi, s.P_hi);
        EXPECT_EQ(c.P_lo_kPa, s.P_lo_kPa);
        EXPECT_EQ(c.P_hi_kPa, s.P_hi_kPa);
        EXPECT_EQ(c.Factor, s.Factor);
        EXPECT_EQ(c.ErrOk, s.ErrOk);
        EXPECT_EQ(c.TransferFn, s.TransferFn);
        EXPECT_EQ(c.Hart.IsOn, int32_t(Dev.Hart[c.Channel].IsOn != 0));
        int n = 0;
        // Stored rows are packed while Result may have gaps, so n counts the valid slots and Index
        // must give the slot a row came from. With rows false the loop does not run, n stays 0,
        // and the last check then demands a channel without rows.
        for (int i = 0; i < TDEV_POINTS && rows; ++i) {
            const TResult &r = Dev.Result[i];
            if (!r.IsValid) continue;
            // Stops this function before it reads past the stored rows; the calling test goes on.
            ASSERT_LT(n, c.nPoints);
            const HistPoint &p = c.Points[n++];
            const TResultCh &v = r.Ch[c.Channel];
            EXPECT_EQ(p.Index, i);
            EXPECT_EQ(p.P_etl, r.P_etl);
            EXPECT_EQ(p.I, v.I);
            EXPECT_EQ(p.P_I, v.P_I);
            EXPECT_EQ(p.P_I_kPa, v.P_I_kPa);
            EXPECT_EQ(p.Err_pct, v.Err_pct);
            EXPECT_EQ(p.U, v.U);
        }
        EXPECT_EQ(c.nPoints, n);
    }
};

TEST_P(StoredRun, VerificationStoredWithEveryField) {
    verification({0, 25, 50, 75, 100});
    ASSERT_TRUE(run_until([] { return reached(RET_CHECK); }, 600));
    int64_t id = store(HIST_KIND_CHECK, 1);
    ASSERT_GT(id, 0);

    const HistRun &r = *load(id);
    expect_run_fields(r, HIST_KIND_CHECK, 1);
    ASSERT_EQ(r.nChannels, 2) << "only the channels taking part";
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(r.Ch[k].Channel, k);
        expect_channel(r.Ch[k], true);
        EXPECT_EQ(r.Ch[k].nPoints, 5);
    }
    EXPECT_STREQ(r.Ch[0].MethodDoc, "МИ 1997-89");
    EXPECT_STREQ(r.Ch[1].MethodDoc, "МИ 4212-012");
    EXPECT_STREQ(r.Ch[1].Model, "Метран-150");
    EXPECT_EQ(r.Ch[0].Verdict, HIST_VERDICT_FAIL) << "errors of 0.5..0.8 % against 0.5 * 0.8";
    EXPECT_EQ(r.Ch[1].Verdict, HIST_VERDICT_PASS) << "-0.3 % within 0.4 %";
    EXPECT_EQ(r.Verdict, HIST_VERDICT_FAIL);
    // MaxErr is the error largest in size, kept with its sign: the second transmitter reads 1.2
    // kPa low on a span of 400 kPa, which is -0.3 %.
    EXPECT_NEAR(r.Ch[0].MaxErr, 0.8125, 0.05) << "the largest error, at the top of the range";
    EXPECT_NEAR(r.Ch[1].MaxErr, -0.3, 0.05);

    // the store itself holds UTF-8 and the schema of this program
    EXPECT_EQ(db.value("SELECT owner FROM run"), "ООО \"Ромашка\"");
    // Two channels with five points each give one row per channel and point.
    EXPECT_EQ(db.value("SELECT count(*) FROM point"), "10");
    if (db.store == histtest::Store::File) {
        EXPECT_EQ(db.value("PRAGMA user_version"), std::to_string(HIST_SCHEMA_VERSION));
        EXPECT_EQ(db.value("PRAGMA journal_mode"), "wal");
    } else {
        EXPECT_EQ(db.value("SELECT version FROM tvm_history"), std::to_string(HIST_SCHEMA_VERSION));
    }
}

TEST_P(StoredRun, StoredRunGivesTheRecordBackForTheProtocol) {
    verification({0, 50, 100});
    ASSERT_TRUE(run_until([] { return reached(RET_CHECK); }, 600));
    int64_t id = store(HIST_KIND_CHECK, 1);

    static TDev back;
    // The filler makes a field that hist_LoadDev leaves unset show up as a mismatch, where a
    // zeroed record could hide it.
    std::memset(&back, 0x5A, sizeof back);  // whatever was there before
    ASSERT_EQ(hist_LoadDev(h, id, &back), HIST_OK) << hist_LastError(h);
    EXPECT_EQ(back.PovMode, 0);
    // Compared with Dev directly, without utf8(): the text has to be back in the record's own
    // encoding.
    EXPECT_STREQ(back.Cond.FIO, Dev.Cond.FIO);
    EXPECT_STREQ(back.Cond.OwnerName, Dev.Cond.OwnerName);
    EXPECT_STREQ(back.Cond.Class, Dev.Cond.Class);
    EXPECT_STREQ(back.Cond.Temp, Dev.Cond.Temp);
    EXPECT_EQ(back.Cond.IsPeriodic, Dev.Cond.IsPeriodic);
    EXPECT_STREQ(back.I_sn, Dev.I_sn);
    EXPECT_EQ(back.P_max, Dev.P_max);
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        const TSensor &a = back.Sens[c], &b = Dev.Sens[c];
        // The two flags are compared as one condition, so a channel that is on but not used counts
        // the same as one that is off.
        EXPECT_EQ(a.IsOn && a.IsUsed, b.IsOn && b.IsUsed);
        if (!b.IsUsed) continue;
        EXPECT_STREQ(a.Name, b.Name);
        EXPECT_STREQ(a.Name + 40, b.Name + 40);
        EXPECT_STREQ(a.SN, b.SN);
        EXPECT_STREQ(a.UnitText, b.UnitText);
        EXPECT_EQ(a.P_hi, b.P_hi);
        EXPECT_EQ(a.Factor, b.Factor);
        EXPECT_EQ(a.ErrOk, b.ErrOk);
    }
    for (int i = 0; i < TDEV_POINTS; ++i) {
        SCOPED_TRACE(i);
        // Checked for the empty slots too, as a leftover valid flag would add a row to the
        // protocol.
        ASSERT_EQ(back.Result[i].IsValid, Dev.Result[i].IsValid);
        if (!Dev.Result[i].IsValid) continue;
        EXPECT_EQ(back.Result[i].P_etl, Dev.Result[i].P_etl);
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(std::memcmp(&back.Result[i].Ch[c], &Dev.Result[i].Ch[c], sizeof(TResultCh)), 0);
        EXPECT_LT(back.Result[i].Ch[2].P_I_kPa, TVM_NOVALUE_LIMIT) << "a channel that was off";
    }
}

TEST_P(StoredRun, AbandonedRunStoredIncompleteWithItsRows) {
    verification({10, 20, 30, 40});
    // iPoint counts from 0, so at 2 the points at 10 and 20 % are finished and the third is under
    // way; hence the two rows expected below.
    ASSERT_TRUE(run_until([] { return Dev.iPoint == 2; }, 300));
    SetTask(TASK_MEAS, nullptr);  // the operator's "СТОП"
    // Gives the engine time to act on the change of task before the record is stored.
    run(5);
    int64_t id = store(HIST_KIND_CHECK, 0);
    const HistRun &r = *load(id);
    expect_run_fields(r, HIST_KIND_CHECK, 0);
    ASSERT_EQ(r.nChannels, 2);
    for (int k = 0; k < 2; ++k) expect_channel(r.Ch[k], true);
    EXPECT_EQ(r.Ch[1].nPoints, 2);
    EXPECT_EQ(r.Ch[1].Verdict, HIST_VERDICT_PASS) << "the rows it has are judged";
    EXPECT_EQ(r.Verdict, HIST_VERDICT_FAIL) << "a failed row fails even an incomplete run";

    HistFilter f{};
    // Selects the incomplete runs; the rest of the filter is zero and sets no other condition.
    f.Completion = 2;
    int64_t n = 0;
    ASSERT_EQ(hist_CountRuns(h, &f, &n), HIST_OK);
    EXPECT_EQ(n, 1);
}

TEST_P(StoredRun, RunEndedByALostCalibratorStoredIncomplete) {
    verification({10, 20, 30, 40});
    // The first transmitter would fail, and a failed row decides the verdict even of an unfinished
    // run. With it off, passing rows alone are left, and the verdict has to be "none".
    Dev.Sens[0].IsOn = Dev.Sens[0].IsUsed = 0;  // only the passing transmitter
    ASSERT_TRUE(run_until([] { return Dev.iPoint == 2; }, 300));
    tvmsim_Unplug(sim, 8000);
    // The run is stored only after the engine has noticed the loss, so the rows must have survived
    // the change of link state.
    ASSERT_TRUE(run_until([] { return Dev.LinkState == LINK_SEARCHING; }, 10));
    int64_t id = store(HIST_KIND_CHECK, 0);
    const HistRun &r = *load(id);
    EXPECT_EQ(r.Complete, 0);
    ASSERT_EQ(r.nChannels, 1);
    expect_channel(r.Ch[0], true);
    EXPECT_EQ(r.Ch[0].nPoints, 2);
    EXPECT_EQ(r.Verdict, HIST_VERDICT_NONE) << "passing rows of an unfinished run prove nothing";
}

// ---- relay check ----------------------------------------------------------

const char *const kSwitch = tvmtest::kSwitchOnChannel2;

TEST_P(StoredRun, RelayCheckStoredWithTheSwitchingPressures) {
    sim = sim_on(7, kSwitch);
    connect_and_measure();
    histtest::prepare_relay_check(Dev);
    SetTask(TASK_CHECK, nullptr);
    ASSERT_TRUE(run_until([] { return reached(RET_RELAY); }, 1200));
    EXPECT_EQ(Dev.Sens[1].IsUsed, 0u) << "the cycle drops a channel without a loop";
    // The record no longer marks the channel as used, so it has to be named by its bit: 1u << 1 is
    // channel index 1.
    int64_t id = store(HIST_KIND_RELAY, 1, 1u << 1);  // the run screen's selection

    const HistRun &r = *load(id);
    expect_run_fields(r, HIST_KIND_RELAY, 1);
    EXPECT_EQ(r.RelayPar.On1, 1);
    EXPECT_EQ(r.RelayPar.P2, 300.0f);
    EXPECT_EQ(r.RelayPar.Hyst2, 8.0f);
    EXPECT_EQ(r.RelayPar.Speed, 0.5f);
    ASSERT_EQ(r.nChannels, 1);
    const HistChannel &c = r.Ch[0];
    expect_channel(c, false);
    EXPECT_EQ(c.nPoints, 0);
    // The whole structure is compared as bytes, so a field added to TRelay is covered as well.
    EXPECT_EQ(std::memcmp(&c.Relay, &Dev.Relay[1], sizeof(TRelay)), 0) << "the relay record as the run left it";
    EXPECT_NEAR(c.Relay.P1_on, 100, 1.5);
    // The second relay switches at 300 with a hysteresis of 8, so it releases at 300 - 8 = 292.
    EXPECT_NEAR(c.Relay.P2_off, 292, 1.5);
    EXPECT_EQ(c.Verdict, HIST_VERDICT_NONE) << "switching pressures have no tolerance to judge by";
}

// ---- HART verification ---------------------------------------------------

const char kHartPair[] = R"(
[calibrator]
[channel1]
type = hart
device_id = 0x000101
lrv = 0
urv = 400
tag = PT-101
sensor_offset = -1.2
dac_offset = -0.04
[channel2]
type = hart
device_id = 0x000202
lrv = 0
urv = 400
)";

TEST_P(StoredRun, HartVerificationStoredWithTheDeviceIdentity) {
    sim = sim_on(7, kHartPair);
    connect_and_measure();
    histtest::fill_conditions(Dev);
    points({0, 50, 100}, 10);
    // Set on every channel, because which of them take part is known only after the search for
    // devices.
    for (TSensor &s : Dev.Sens) s.ErrOk = 1.0f;
    SetTask(TASK_CHECK_HART, nullptr);
    ASSERT_TRUE(run_until([] { return reached(RET_CHECK_HART); }, 1200));
    int64_t id = store(HIST_KIND_HART, 1);

    const HistRun &r = *load(id);
    expect_run_fields(r, HIST_KIND_HART, 1);
    ASSERT_EQ(r.nChannels, 2) << "the devices the search found";
    for (int k = 0; k < 2; ++k) {
        const HistChannel &c = r.Ch[k];
        expect_channel(c, true);
        EXPECT_EQ(c.nPoints, 3);
        EXPECT_EQ(c.Hart.IsOn, 1);
        EXPECT_EQ(c.Hart.HartRev, Dev.Hart[k].HartRev);
        EXPECT_EQ(c.Hart.PollAdr, Dev.Hart[k].PollAdr);
        EXPECT_EQ(c.Hart.DeviceId, Dev.Hart[k].DeviceId);
        EXPECT_EQ(c.Hart.ManufacturerId, Dev.Hart[k].ManufacturerId);
        EXPECT_EQ(c.Hart.ExpDevType, Dev.Hart[k].ExpDevType);
        EXPECT_EQ(std::memcmp(c.Hart.LongAdr, Dev.Hart[k].LongAdr, 5), 0);
    }
    // The loop compares with Dev; these literals tie both to the simulator's description, so an
    // identity read wrongly into Dev is caught too.
    EXPECT_EQ(r.Ch[0].Hart.DeviceId, 0x000101u);
    EXPECT_EQ(r.Ch[1].Hart.DeviceId, 0x000202u);
    EXPECT_STREQ(r.Ch[0].Hart.Tag, "PT-101");
    // On the first channel -1.2 kPa of 400 is -0.3 %, and -0.04 mA of the 16 mA span is -0.25 %,
    // together -0.55 %.
    EXPECT_EQ(r.Verdict, HIST_VERDICT_PASS) << "-0.55 % and 0 % within 1.0 * 0.8";
}

// Runs each StoredRun test once for every kind of store in kStores.
INSTANTIATE_TEST_SUITE_P(Stores, StoredRun, ::testing::ValuesIn(histtest::kStores), histtest::store_name);

}  // namespace
