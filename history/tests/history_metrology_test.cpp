// SPDX-License-Identifier: GPL-3.0-or-later
// The laboratory's part of a stored run: the decision rule and the verdicts
// it gives, the protocol number and the calibrator's own certificate; and
// protocol numbers taken by several processes at once, or by one that dies.
#include <signal.h>
#include <tvmplat/platform.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "support/history_db.h"

namespace {

// Span 400 kPa, tolerance 0.5 %, u_c 0.5 kPa: U = 2 * 0.5 / 400 = 0.25 %,
// so the guarded rule passes to 0.25 %, fails beyond 0.75 %.  Channel 1 at
// 0.2 %, channel 2 at 0.6 %, channel 3 at 0.8 %, channel 4 at 0.45 %.
const float kErr[4] = {0.2f, -0.6f, 0.8f, 0.45f};

std::unique_ptr<TDev> Record(uint32_t channels) {
    std::unique_ptr<TDev> d(new TDev);
    histtest::Synthetic s;
    s.started = 1765886400;
    for (int c = 0; c < 4; ++c) s.sn[c] = (channels >> c) & 1u ? "SN" : nullptr;
    s.rows = 3;
    histtest::fill_record(*d, s);
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 4; ++c) {
            d->Result[i].Ch[c].Err_pct = kErr[c] * float(i) / 2.0f;  // the last row carries the error
            d->Result[i].Ch[c].U = 0.5f;
        }
    return d;
}

HistRunInfo Info(int32_t rule, uint32_t channels) {
    HistRunInfo info{};
    info.Kind = HIST_KIND_CHECK;
    info.Complete = 1;
    info.Started = 1765886400;
    info.Ended = info.Started + 600;
    info.Channels = channels;
    info.DecisionRule = rule;
    return info;
}

struct Metrology : histtest::BothStores<> {};

}  // namespace

TEST_P(Metrology, VerdictsByTheRuleStoredWithTheRun) {
    struct {
        const char *what;
        int32_t rule;
        uint32_t channels;
        int32_t run;
        std::vector<int32_t> per_channel;
    } cases[] = {
        // the simple rule judges the tolerance itself: the analysis
        // coefficient 0.8 (a limit of 0.4 %) only warns on the run screen
        {"simple",
         HIST_RULE_SIMPLE,
         0xF,
         HIST_VERDICT_FAIL,
         {HIST_VERDICT_PASS, HIST_VERDICT_FAIL, HIST_VERDICT_FAIL, HIST_VERDICT_PASS}},
        {"guarded",
         HIST_RULE_GUARDED,
         0xF,
         HIST_VERDICT_FAIL,
         {HIST_VERDICT_PASS, HIST_VERDICT_CONDITIONAL_FAIL, HIST_VERDICT_FAIL, HIST_VERDICT_CONDITIONAL_PASS}},
        {"guarded, no failing channel",
         HIST_RULE_GUARDED,
         0x9,
         HIST_VERDICT_CONDITIONAL_PASS,
         {HIST_VERDICT_PASS, HIST_VERDICT_CONDITIONAL_PASS}},
        {"guarded, a conditional fail",
         HIST_RULE_GUARDED,
         0x3,
         HIST_VERDICT_CONDITIONAL_FAIL,
         {HIST_VERDICT_PASS, HIST_VERDICT_CONDITIONAL_FAIL}},
        // w = 0.1 %: 0.45 % a conditional pass, -0.6 % (as a float) just
        // past T + w
        {"guarded by k_Korr",
         HIST_RULE_GUARDED_KORR,
         0xF,
         HIST_VERDICT_FAIL,
         {HIST_VERDICT_PASS, HIST_VERDICT_FAIL, HIST_VERDICT_FAIL, HIST_VERDICT_CONDITIONAL_PASS}},
        {"guarded, all inside", HIST_RULE_GUARDED, 0x1, HIST_VERDICT_PASS, {HIST_VERDICT_PASS}},
        {"tur judges simply", HIST_RULE_TUR, 0x5, HIST_VERDICT_FAIL, {HIST_VERDICT_PASS, HIST_VERDICT_FAIL}},
    };
    TvmHistory *h = db.open();
    ASSERT_NE(h, nullptr);
    static HistRun r;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto d = Record(c.channels);
        HistRunInfo info = Info(c.rule, c.channels);
        int64_t id = 0;
        ASSERT_EQ(hist_StoreRun(h, d.get(), &info, &id), HIST_OK) << hist_LastError(h);
        ASSERT_EQ(hist_LoadRun(h, id, &r), HIST_OK);
        EXPECT_EQ(r.DecisionRule, c.rule);
        EXPECT_EQ(r.Verdict, c.run);
        ASSERT_EQ(size_t(r.nChannels), c.per_channel.size());
        for (int k = 0; k < r.nChannels; ++k) EXPECT_EQ(r.Ch[k].Verdict, c.per_channel[size_t(k)]) << "channel " << k;
    }
    // An abandoned run is never a pass nor a conditional pass; what failed
    // stays failed.
    auto d = Record(0x9);
    HistRunInfo info = Info(HIST_RULE_GUARDED, 0x9);
    info.Complete = 0;
    int64_t id = 0;
    ASSERT_EQ(hist_StoreRun(h, d.get(), &info, &id), HIST_OK);
    ASSERT_EQ(hist_LoadRun(h, id, &r), HIST_OK);
    EXPECT_EQ(r.Verdict, HIST_VERDICT_NONE);
    d = Record(0x3);
    info = Info(HIST_RULE_GUARDED, 0x3);
    info.Complete = 0;
    ASSERT_EQ(hist_StoreRun(h, d.get(), &info, &id), HIST_OK);
    ASSERT_EQ(hist_LoadRun(h, id, &r), HIST_OK);
    EXPECT_EQ(r.Verdict, HIST_VERDICT_CONDITIONAL_FAIL);
    // The filter finds the conditional runs.
    HistFilter f{};
    f.Verdict = HIST_VERDICT_CONDITIONAL_PASS + 1;
    int64_t n = 0;
    ASSERT_EQ(hist_CountRuns(h, &f, &n), HIST_OK);
    EXPECT_EQ(n, 1);
    // An unknown rule is refused, nothing stored.
    info = Info(7, 0x1);
    EXPECT_EQ(hist_StoreRun(h, d.get(), &info, &id), HIST_E_ARG);
    EXPECT_EQ(db.value("SELECT count(*) FROM run"), "9");
    hist_Close(h);
}

TEST_P(Metrology, NumberAndCertificateReadBackAndExported) {
    TvmHistory *h = db.open();
    auto d = Record(0x1);
    HistRunInfo info = Info(HIST_RULE_TUR, 0x1);
    info.TurLimit = 3.5f;
    info.ProtocolNo = "2026/000123";
    info.RefCertNo = "С-ВЯ/11-03-2026/1234"_cp1251;
    info.RefCertDue = "2026-12-01";
    info.RefCertOverdue = 1;
    int64_t id = 0;
    ASSERT_EQ(hist_StoreRun(h, d.get(), &info, &id), HIST_OK) << hist_LastError(h);
    static HistRun r;
    ASSERT_EQ(hist_LoadRun(h, id, &r), HIST_OK);
    EXPECT_FLOAT_EQ(r.TurLimit, 3.5f);
    EXPECT_STREQ(r.ProtocolNo, "2026/000123");
    EXPECT_STREQ(r.RefCertNo, "С-ВЯ/11-03-2026/1234");
    EXPECT_STREQ(r.RefCertDue, "2026-12-01");
    EXPECT_EQ(r.RefCertOverdue, 1);
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    ASSERT_EQ(hist_ExportCsv(h, nullptr, out), HIST_OK);
    fclose(out);
    const std::string csv(text, size);
    free(text);
    EXPECT_NE(csv.find(",decision_rule,protocol_no,reference_certificate,reference_due,reference_overdue,job_stage,"
                       "job_id\r\n"),
              std::string::npos);
    EXPECT_NE(csv.find(",tur,2026/000123,С-ВЯ/11-03-2026/1234,2026-12-01,1,,\r\n"), std::string::npos) << csv;
    hist_Close(h);
}

// The register's entries a run was made with are kept with it, whole
// (longer than any field), and go with it when it is copied to another
// history.
TEST_P(Metrology, ReferenceEntriesKeptWithTheRunAndCopied) {
    TvmHistory *h = db.open();
    auto d = Record(0x1);
    HistRunInfo info = Info(HIST_RULE_SIMPLE, 0x1);
    std::string reference =
        "\n[calibrator]\nmodel = TVM-12KM\nserial = 12K-0990\ncertificate = С-ВЯ/12-03-2026/123456\n"
        "issuer = ФБУ «Тест»\ndate = 2026-03-12\ndue = 2027-03-11\nexpanded_uncertainty = 0.05\nk = 2\n";
    for (int k = 0; k < 3; ++k)
        reference += "\n[thermometer]\nmodel = ТЛ-4\nserial = 447" + std::to_string(k) +
                     "\ncertificate = С-Т/55\nissuer = Лаборатория термометрии\ndate = 2026-05-01\ndue = 2027-04-30\n";
    ASSERT_GT(reference.size(), 256u);
    std::string cp1251(reference.size() + 1, '\0');
    cp1251.resize(plat_Utf8ToCp1251(reference.data(), reference.size(), cp1251.data(), cp1251.size()));
    info.Reference = cp1251.c_str();
    int64_t id = 0;
    ASSERT_EQ(hist_StoreRun(h, d.get(), &info, &id), HIST_OK) << hist_LastError(h);
    static HistRun r;
    ASSERT_EQ(hist_LoadRun(h, id, &r), HIST_OK);
    EXPECT_EQ(std::string(r.Reference), reference);
    histtest::TempDb copy{histtest::Store::File};
    TvmHistory *to = copy.open();
    int64_t copied = 0, present = 0;
    ASSERT_EQ(hist_PushRuns(h, to, &copied, &present), HIST_OK) << hist_LastError(to);
    EXPECT_EQ(copied, 1);
    static HistRun c;
    ASSERT_EQ(hist_LoadRun(to, 1, &c), HIST_OK) << hist_LastError(to);
    EXPECT_EQ(std::string(c.Reference), reference);
    hist_Close(to);
    hist_Close(h);
}

// ---- as found and as left -------------------------------------------------------

namespace {

int ListStages(const HistRun *run, void *ctx) {
    auto &seen = *static_cast<std::vector<std::pair<int32_t, int64_t>> *>(ctx);
    seen.push_back({run->JobStage, run->JobId});
    return 0;
}

}  // namespace

// The two runs of a verification with trimming are kept as one job: each
// knows its stage and the job (the as-found run's id), each finds the
// other; a run of its own has neither.  An as-left run can only join an
// as-found run.
TEST_P(Metrology, AsFoundAndAsLeftRunsKeptAsOneJob) {
    TvmHistory *h = db.open();
    ASSERT_NE(h, nullptr);
    auto d = Record(0x1);
    HistRunInfo info = Info(HIST_RULE_SIMPLE, 0x1);
    int64_t single = 0, found = 0, left = 0;
    ASSERT_EQ(hist_StoreRun(h, d.get(), &info, &single), HIST_OK) << hist_LastError(h);
    info.Kind = HIST_KIND_HART;
    info.JobStage = HIST_STAGE_AS_FOUND;
    ASSERT_EQ(hist_StoreRun(h, d.get(), &info, &found), HIST_OK) << hist_LastError(h);
    info.JobStage = HIST_STAGE_AS_LEFT;
    info.JobId = found;
    ASSERT_EQ(hist_StoreRun(h, d.get(), &info, &left), HIST_OK) << hist_LastError(h);

    static HistRun r;
    const struct {
        int64_t id;
        int32_t stage;
        int64_t job, partner;
    } cases[] = {
        {single, HIST_STAGE_SINGLE, 0, 0},
        {found, HIST_STAGE_AS_FOUND, found, left},
        {left, HIST_STAGE_AS_LEFT, found, found},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_EQ(hist_LoadRun(h, c.id, &r), HIST_OK);
        EXPECT_EQ(r.JobStage, c.stage);
        EXPECT_EQ(r.JobId, c.job);
        int64_t partner = -1;
        ASSERT_EQ(hist_JobPartner(h, c.id, &partner), HIST_OK);
        EXPECT_EQ(partner, c.partner);
    }
    int64_t partner = 0;
    EXPECT_EQ(hist_JobPartner(h, left + 1, &partner), HIST_E_NOTFOUND);
    // The export names each line's stage and job.
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    ASSERT_EQ(hist_ExportCsv(h, nullptr, out), HIST_OK);
    fclose(out);
    const std::string csv(text, size);
    free(text);
    const std::string job = std::to_string(found);
    EXPECT_NE(csv.find(",as_found," + job + "\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",as_left," + job + "\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",0,,\r\n"), std::string::npos) << "the run of its own: no stage, no job\n" << csv;
    std::vector<std::pair<int32_t, int64_t>> listed;
    ASSERT_EQ(hist_ListRuns(h, nullptr, 0, -1, ListStages, &listed), HIST_OK);
    const std::vector<std::pair<int32_t, int64_t>> newest_first = {{HIST_STAGE_AS_LEFT, found},
                                                                   {HIST_STAGE_AS_FOUND, found},
                                                                   {HIST_STAGE_SINGLE, 0}};
    EXPECT_EQ(listed, newest_first);

    // Joining a run that is no as-found run, or an unknown stage: refused, nothing stored.
    info.JobId = single;
    EXPECT_EQ(hist_StoreRun(h, d.get(), &info, &partner), HIST_E_NOTFOUND);
    info.JobId = left;
    EXPECT_EQ(hist_StoreRun(h, d.get(), &info, &partner), HIST_E_NOTFOUND);
    info.JobStage = 3;
    EXPECT_EQ(hist_StoreRun(h, d.get(), &info, &partner), HIST_E_ARG);
    EXPECT_EQ(db.value("SELECT count(*) FROM run"), "3");
    // An as-left run whose as-found run could not be stored stands alone.
    info.JobStage = HIST_STAGE_AS_LEFT;
    info.JobId = 0;
    ASSERT_EQ(hist_StoreRun(h, d.get(), &info, &left), HIST_OK);
    ASSERT_EQ(hist_JobPartner(h, left, &partner), HIST_OK);
    EXPECT_EQ(partner, 0);
    hist_Close(h);
}

// ---- hysteresis -----------------------------------------------------------------

// A 0, 50, 100, 50, 0 % run of channel 1 within its tolerance (0.5 % x 0.8)
// whose errors on the way down lie 0.3 % (at 50 %) and 0.05 % (at 0 %)
// below those on the way up; u_c 0.5 kPa on every row, so the difference
// has U = 2 * sqrt(2) * 0.5 / 400 = 0.354 % of the span.
TEST_P(Metrology, HysteresisStoredAndJudgedIntoTheChannelsVerdict) {
    const float kSet[] = {0, 50, 100, 50, 0}, kErrAt[] = {0.0f, 0.1f, 0.1f, -0.2f, -0.05f};
    std::unique_ptr<TDev> d(new TDev);
    histtest::Synthetic syn;
    syn.sn[0] = "SN";
    syn.rows = 5;
    histtest::fill_record(*d, syn);
    d->nPoints = 5;
    for (int i = 0; i < 5; ++i) {
        d->Points[i] = TPoint{kSet[i], 10};
        d->Result[i].P_etl = 4 * kSet[i];
        d->Result[i].Ch[0].Err_pct = kErrAt[i];
        d->Result[i].Ch[0].U = 0.5f;
    }
    const double U = 2 * std::sqrt(2.0) * 0.5 / 400 * 100;
    ASSERT_GT(0.3, 0.5 - U);  // the guarded case below lies inside the band
    ASSERT_LT(0.05, 0.5 - U);
    struct {
        const char *what;
        int32_t rule;
        float limit, judged_by;
        int32_t at50, at0, channel;
    } cases[] = {
        {"the tolerance by default", HIST_RULE_SIMPLE, 0, 0.5f, HIST_VERDICT_PASS, HIST_VERDICT_PASS,
         HIST_VERDICT_PASS},
        {"beyond a limit of its own", HIST_RULE_SIMPLE, 0.25f, 0.25f, HIST_VERDICT_FAIL, HIST_VERDICT_PASS,
         HIST_VERDICT_FAIL},
        {"guarded: inside the band", HIST_RULE_GUARDED, 0, 0.5f, HIST_VERDICT_CONDITIONAL, HIST_VERDICT_PASS,
         HIST_VERDICT_CONDITIONAL},
    };
    TvmHistory *h = db.open();
    ASSERT_NE(h, nullptr);
    static HistRun r;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HistRunInfo info = Info(c.rule, 0x1);
        info.HystLimit[0] = c.limit;
        int64_t id = 0;
        ASSERT_EQ(hist_StoreRun(h, d.get(), &info, &id), HIST_OK) << hist_LastError(h);
        ASSERT_EQ(hist_LoadRun(h, id, &r), HIST_OK);
        EXPECT_EQ(hist_JudgeChannelRule(d.get(), 0, c.rule), HIST_VERDICT_PASS) << "every error is within";
        EXPECT_EQ(r.Ch[0].Verdict, c.channel);
        EXPECT_EQ(r.Verdict, c.channel);
        EXPECT_EQ(hist_JudgeChannelHyst(d.get(), 0, c.rule, c.limit), c.channel);
        EXPECT_FLOAT_EQ(r.Ch[0].HystLimit, c.judged_by);
        ASSERT_EQ(r.Ch[0].nPoints, 5);
        const HistPoint *p = r.Ch[0].Points;
        for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(p[i].SetPct, kSet[i]);
        for (int i : {0, 1, 2}) EXPECT_EQ(p[i].HystUp, -1) << "row " << i << " closes no pair";
        EXPECT_EQ(p[3].HystUp, 1);
        EXPECT_NEAR(p[3].Hyst_pct, 0.3, 1e-6);
        EXPECT_EQ(p[3].HystVerdict, c.at50);
        EXPECT_EQ(p[4].HystUp, 0);
        EXPECT_NEAR(p[4].Hyst_pct, 0.05, 1e-6);
        EXPECT_EQ(p[4].HystVerdict, c.at0);
    }
    // A list that only rises has no pairs: the channel is judged on its errors.
    d->nPoints = 3;
    EXPECT_EQ(hist_ChannelHysteresis(d.get(), 0, HIST_RULE_SIMPLE, 0.01f, nullptr, 0), 0);
    EXPECT_EQ(hist_JudgeChannelHyst(d.get(), 0, HIST_RULE_SIMPLE, 0.01f), HIST_VERDICT_PASS);
    hist_Close(h);
}

// ---- protocol numbers ----------------------------------------------------------

namespace {

// A child that takes n numbers and writes them to fd, one int64 each.
pid_t Taker(const std::string &path, int n, int fd) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    TvmHistory *h = nullptr;
    if (hist_Open(path.c_str(), HIST_OPEN_WRITE, &h, nullptr, 0) != HIST_OK) _exit(2);
    for (int i = 0; i < n; ++i) {
        int64_t v = 0;
        if (hist_TakeNumber(h, "protocol", &v) != HIST_OK) _exit(3);
        if (write(fd, &v, sizeof v) != ssize_t(sizeof v)) _exit(4);
    }
    hist_Close(h);
    _exit(0);
}

}  // namespace

TEST_P(Metrology, ConcurrentStationsNeverShareANumber) {
    hist_Close(db.open());  // the schema first
    const int kProcs = 4, kEach = 150;
    int fd[2];
    ASSERT_EQ(pipe(fd), 0);
    std::vector<pid_t> pids;
    for (int p = 0; p < kProcs; ++p) pids.push_back(Taker(db.path, kEach, fd[1]));
    close(fd[1]);
    std::vector<int64_t> got;
    int64_t v = 0;
    while (read(fd[0], &v, sizeof v) == ssize_t(sizeof v)) got.push_back(v);
    close(fd[0]);
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    ASSERT_EQ(got.size(), size_t(kProcs * kEach));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end()) << "a number given twice";
    EXPECT_EQ(got.front(), 1);
    EXPECT_EQ(got.back(), kProcs * kEach) << "none lost either while every taker lived";
}

TEST_P(Metrology, ACrashAfterTakingLeavesAGapNeverARepeat) {
    hist_Close(db.open());
    int fd[2];
    ASSERT_EQ(pipe(fd), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // takes a number and dies before any run is stored with it
        close(fd[0]);
        TvmHistory *h = nullptr;
        int64_t v = 0;
        if (hist_Open(db.path.c_str(), HIST_OPEN_WRITE, &h, nullptr, 0) != HIST_OK) _exit(2);
        if (hist_TakeNumber(h, "protocol", &v) != HIST_OK) _exit(3);
        if (write(fd[1], &v, sizeof v) != ssize_t(sizeof v)) _exit(4);
        for (;;) pause();
    }
    close(fd[1]);
    int64_t taken = 0;
    ASSERT_EQ(read(fd[0], &taken, sizeof taken), ssize_t(sizeof taken));
    close(fd[0]);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(taken, 1);
    TvmHistory *h = db.open();
    int64_t next = 0;
    ASSERT_EQ(hist_TakeNumber(h, "protocol", &next), HIST_OK);
    EXPECT_EQ(next, 2) << "the dead station's number is not given again";
    // Counters are separate by name.
    ASSERT_EQ(hist_TakeNumber(h, "certificate", &next), HIST_OK);
    EXPECT_EQ(next, 1);
    EXPECT_EQ(hist_TakeNumber(h, "", &next), HIST_E_ARG);
    hist_Close(h);
    EXPECT_EQ(db.value("SELECT count(*) FROM run"), "0");
}

// Each row's and contact's U is kept as the run's budget stated it; a row
// without a budget, or a run stored without the judged record, keeps none
// (never the library's U, never 0).
TEST_P(Metrology, BudgetsKeptAsTheRunStatedThem) {
    TvmHistory *h = db.open();
    ASSERT_NE(h, nullptr);
    auto d = Record(0x1);
    HistRunInfo info = Info(HIST_RULE_TUR, 0x1);
    auto judged = std::make_unique<HistJudged>();
    std::memset(judged.get(), 0, sizeof *judged);
    for (int i = 0; i < TDEV_POINTS; ++i) {
        judged->PointVerdict[0][i] = HIST_VERDICT_PASS;
        judged->PointTur[0][i] = judged->PointU_kPa[0][i] = judged->PointU_pct[0][i] = judged->PointK[0][i] = NAN;
    }
    judged->PointU_kPa[0][1] = 0.2f;
    judged->PointU_pct[0][1] = 0.02f;
    judged->PointK[0][1] = 2.05f;
    judged->PointTur[0][1] = 12.5f;
    info.Judged = judged.get();
    int64_t id = 0;
    ASSERT_EQ(hist_StoreRun(h, d.get(), &info, &id), HIST_OK) << hist_LastError(h);
    static HistRun r;
    ASSERT_EQ(hist_LoadRun(h, id, &r), HIST_OK) << hist_LastError(h);
    ASSERT_EQ(r.Ch[0].nPoints, 3);
    EXPECT_FLOAT_EQ(r.Ch[0].Points[1].ExpU_kPa, 0.2f);
    EXPECT_FLOAT_EQ(r.Ch[0].Points[1].ExpU_pct, 0.02f);
    EXPECT_FLOAT_EQ(r.Ch[0].Points[1].CoverageK, 2.05f);
    EXPECT_FLOAT_EQ(r.Ch[0].Points[1].Tur, 12.5f);
    for (float v : {r.Ch[0].Points[0].ExpU_kPa, r.Ch[0].Points[0].ExpU_pct, r.Ch[0].Points[0].CoverageK})
        EXPECT_TRUE(std::isnan(v)) << "no budget for that row";
    EXPECT_EQ(db.value("SELECT count(*) FROM point WHERE run_id = " + std::to_string(id) + " AND expanded_u IS NULL"),
              "2");
    // Without the judged record the store has no budget to keep.
    info.Judged = nullptr;
    ASSERT_EQ(hist_StoreRun(h, d.get(), &info, &id), HIST_OK);
    ASSERT_EQ(hist_LoadRun(h, id, &r), HIST_OK);
    EXPECT_TRUE(std::isnan(r.Ch[0].Points[1].ExpU_kPa));
    hist_Close(h);
}

INSTANTIATE_TEST_SUITE_P(Stores, Metrology, ::testing::ValuesIn(histtest::kStores), histtest::store_name);
