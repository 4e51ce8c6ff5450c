// SPDX-License-Identifier: GPL-3.0-or-later
// Review and authorisation: the results the operator records are stored
// with the run; someone other than the operator authorises it, and only
// once both inspection results are recorded; an authorised run refuses
// every change; a corrected issue is a new run naming the one it replaces.
// The audit trail keeps who did what, and stays sound.  On a file and on a
// server, and through tvmhistory.
#include <string>
#include <vector>
#include <tvmtest/build_paths.h>

#include "support/history_db.h"

namespace {

using histtest::Synthetic;

// A run as the station stores it, with what its operator recorded
// (Windows-1251, null: not recorded), alone or as a stage of a job.
int64_t store_reviewed(TvmHistory *h, const char *inspection, const char *functional, int32_t kind = HIST_KIND_CHECK,
                       int32_t stage = HIST_STAGE_SINGLE, int64_t job = 0) {
    static TDev d;
    histtest::fill_record(d, Synthetic{.kind = kind, .started = 1765886400, .sn = {"A-1"}});
    // Zeroed, so what is not set below stays null or 0. These texts go in as Windows-1251, while
    // the tests give hist_RecordReview and hist_Reissue UTF-8.
    HistRunInfo info{};
    info.Kind = kind;
    info.Complete = 1;
    // Noon UTC on 2025-12-16, with the end ten minutes later; the authorisation test expects its
    // time stamp to lie after that end.
    info.Started = 1765886400;
    info.Ended = 1765887000;
    info.ProtocolNo = "17/2026";
    info.LabName = "ООО \"Метролог\""_cp1251;
    info.LabAddress = "г. Казань, ул. Лесная, д. 5"_cp1251;
    info.Location = "на месте эксплуатации"_cp1251;
    info.OwnerAddress = "г. Казань, ул. Речная, 1 <корпус & 2>"_cp1251;
    info.OperatorRole = "поверитель"_cp1251;
    info.Inspection = inspection;
    info.Functional = functional;
    info.Deviations = "точка 100 % пропущена"_cp1251;
    info.ConformitySpec = kind == HIST_KIND_CALIBRATION ? "ТУ 4212-001"_cp1251 : nullptr;
    info.JobStage = stage;
    // 0 for a run by itself or the first of a job; the as-left run gives the id of its as-found
    // run here.
    info.JobId = job;
    int64_t id = 0;
    EXPECT_EQ(hist_StoreRun(h, &d, &info, &id), HIST_OK) << hist_LastError(h);
    return id;
}

// Hands out one static record that the next call overwrites. A test that needs two runs at once
// copies the record, and one that holds a reference must be done with it before loading another
// run.
HistRun *loaded(TvmHistory *h, int64_t id) {
    static HistRun r;
    EXPECT_EQ(hist_LoadRun(h, id, &r), HIST_OK) << hist_LastError(h);
    return &r;
}

// Copies the audit entries in the order the library gives them. The tests take back() as the
// latest entry, so they rely on that order being oldest first.
std::vector<HistAuditEntry> trail(TvmHistory *h, int64_t run) {
    std::vector<HistAuditEntry> out;
    hist_ListAudit(
        h, run,
        [](const HistAuditEntry *e, void *ctx) {
            static_cast<std::vector<HistAuditEntry> *>(ctx)->push_back(*e);
            return 0;
        },
        &out);
    return out;
}

int64_t problems(TvmHistory *h) {
    // Starts at -1, so a check that reports success but sets no count cannot look like a sound
    // trail.
    int64_t n = -1;
    EXPECT_EQ(hist_VerifyAudit(h, nullptr, nullptr, nullptr, &n), HIST_OK) << hist_LastError(h);
    return n;
}

int authorised(TvmHistory *h, int64_t id) {
    // -1 is neither yes nor no, so an answer that was never written fails either comparison.
    int a = -1;
    EXPECT_EQ(hist_IsAuthorised(h, id, &a), HIST_OK) << hist_LastError(h);
    return a;
}

using Review = histtest::BothStores<>;

TEST_P(Review, TheRecordedResultsAndTheLabsStatementsAreStored) {
    TvmHistory *h = db.open();
    ASSERT_NE(h, nullptr);
    const int64_t id = store_reviewed(h, "соответствует"_cp1251, "не соответствует: стрелка залипает"_cp1251,
                                      HIST_KIND_CALIBRATION);
    // A reference into the record of loaded(): the checks through r have to come before the next
    // loaded() call below.
    const HistRun &r = *loaded(h, id);
    EXPECT_EQ(r.Kind, HIST_KIND_CALIBRATION);
    EXPECT_STREQ(r.LabName, "ООО \"Метролог\"");
    EXPECT_STREQ(r.LabAddress, "г. Казань, ул. Лесная, д. 5");
    EXPECT_STREQ(r.Location, "на месте эксплуатации");
    EXPECT_STREQ(r.OwnerAddress, "г. Казань, ул. Речная, 1 <корпус & 2>");
    EXPECT_STREQ(r.OperatorRole, "поверитель");
    EXPECT_STREQ(r.Inspection, "соответствует");
    EXPECT_STREQ(r.Functional, "не соответствует: стрелка залипает");
    EXPECT_STREQ(r.Deviations, "точка 100 % пропущена");
    EXPECT_STREQ(r.ConformitySpec, "ТУ 4212-001");
    EXPECT_EQ(r.ApprovedAt, 0) << "a run starts as a draft";
    EXPECT_EQ(authorised(h, id), 0);
    // a note recorded later keeps what no Windows-1251 field could: read back as given
    const std::string odd = "😀 <a & b> \"q\" ]]> \t конец";
    // Only Deviations is set. Its text joins an emoji, markup, quotes, a tab and the sequence that
    // closes an XML CDATA section, so a step that converts or escapes it would show in the
    // comparison.
    HistReview rv{};
    rv.Deviations = odd.c_str();
    ASSERT_EQ(hist_RecordReview(h, id, &rv, "Иванов И.И."), HIST_OK) << hist_LastError(h);
    EXPECT_EQ(std::string(loaded(h, id)->Deviations), odd);
    // calibrations and verifications are told apart by the filter
    store_reviewed(h, "соответствует"_cp1251, "соответствует"_cp1251, HIST_KIND_CHECK);
    HistFilter f{};
    int64_t n = 0;
    for (auto [kind, expected] :
         {std::pair<int32_t, int64_t>{HIST_KIND_CALIBRATION, 1}, {HIST_KIND_CHECK, 1}, {0, 2}}) {
        // Kind 0 puts no condition on the kind, so it counts the calibration and the verification
        // together: 1 + 1 = 2.
        f.Kind = kind;
        EXPECT_EQ(hist_CountRuns(h, &f, &n), HIST_OK);
        EXPECT_EQ(n, expected) << "kind " << kind;
    }
    hist_Close(h);
}

TEST_P(Review, AuthorisationIsRefusedWithReasonAndNothingMarked) {
    TvmHistory *h = db.open();
    ASSERT_NE(h, nullptr);
    const int64_t bare = store_reviewed(h, nullptr, "соответствует"_cp1251);
    const int64_t both_missing = store_reviewed(h, nullptr, nullptr);
    const int64_t ready = store_reviewed(h, "соответствует"_cp1251, "соответствует"_cp1251);
    const size_t entries = trail(h, 0).size();
    // Names are compared without regard to case and spacing, so "  иванов  и. и. " is still the
    // operator. A name of spaces and a full stop alone counts as empty. The last field is a part
    // of the expected message, which names both results when both are missing.
    const struct {
        int64_t run;
        const char *by;
        int code;
        const char *says;
    } refused[] = {
        {ready, "Иванов И.И.", HIST_E_OWNRUN, "is the operator of run"},
        {ready, "  иванов  и. и. ", HIST_E_OWNRUN, "is the operator of run"},  // spacing and case aside
        {ready, "ИВАНОВ И.И.", HIST_E_OWNRUN, "is the operator of run"},
        {ready, "", HIST_E_ARG, "is empty"},
        {ready, " . ", HIST_E_ARG, "is empty"},
        {bare, "Петров П.П.", HIST_E_NOTRECORDED, "the visual inspection (\"Внешний осмотр\") not recorded"},
        {both_missing, "Петров П.П.", HIST_E_NOTRECORDED,
         "the visual inspection (\"Внешний осмотр\") and the functional check (\"Опробование\") not recorded"},
        {999, "Петров П.П.", HIST_E_NOTFOUND, "no run 999"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.by);
        EXPECT_EQ(hist_Approve(h, c.run, c.by, "начальник лаборатории"), c.code);
        EXPECT_NE(std::string(hist_LastError(h)).find(c.says), std::string::npos) << hist_LastError(h);
        // There is no run 999 to ask about, and authorised() expects a successful answer.
        if (c.run != 999) {
            EXPECT_EQ(authorised(h, c.run), 0);
        }
    }
    EXPECT_EQ(trail(h, 0).size(), entries) << "a refusal leaves no entry";
    EXPECT_EQ(hist_Approve(h, ready, nullptr, nullptr), HIST_E_ARG);
    // 81 characters are too many for a name. Like the note of 241 below, it is refused as a whole
    // and not shortened to fit.
    EXPECT_EQ(hist_Approve(h, ready, std::string(81, 'x').c_str(), nullptr), HIST_E_ARG);
    // a text the run's field cannot hold whole is refused, not cut when read back
    const std::string long_note(241, 'x');
    HistReview too_long{};
    too_long.Inspection = long_note.c_str();
    EXPECT_EQ(hist_RecordReview(h, bare, &too_long, nullptr), HIST_E_ARG);
    EXPECT_NE(std::string(hist_LastError(h)).find("the visual inspection is longer than 240"), std::string::npos);
    EXPECT_STREQ(loaded(h, bare)->Inspection, "");

    // recorded afterwards on the draft, the run can be authorised
    HistReview rv{};
    // Only the inspection is set. A null field leaves what is stored, so the functional result
    // given with the run still counts and the authorisation goes through.
    rv.Inspection = "соответствует";
    ASSERT_EQ(hist_RecordReview(h, bare, &rv, "Иванов И.И."), HIST_OK) << hist_LastError(h);
    EXPECT_EQ(hist_Approve(h, bare, "Петров П.П.", "начальник лаборатории"), HIST_OK) << hist_LastError(h);
    const HistRun &r = *loaded(h, bare);
    EXPECT_STREQ(r.Approver, "Петров П.П.");
    EXPECT_STREQ(r.ApproverRole, "начальник лаборатории");
    // Stamped with the time of the authorisation, not of the run, hence later than the run's end.
    EXPECT_GT(r.ApprovedAt, 1765887000);
    EXPECT_EQ(authorised(h, bare), 1);
    const std::vector<HistAuditEntry> own = trail(h, bare);
    ASSERT_GE(own.size(), 3u);
    EXPECT_EQ(own.back().Kind, HIST_AUDIT_APPROVAL);
    EXPECT_STREQ(own.back().Name, "Петров П.П.");
    EXPECT_NE(std::string(own.back().What).find("начальник лаборатории"), std::string::npos);
    EXPECT_EQ(problems(h), 0) << "the trail seals the run as authorised";
    hist_Close(h);
}

TEST_P(Review, AnAuthorisedRunRefusesChanges) {
    TvmHistory *h = db.open();
    ASSERT_NE(h, nullptr);
    const int64_t id = store_reviewed(h, "соответствует"_cp1251, "соответствует"_cp1251);
    ASSERT_EQ(hist_Approve(h, id, "Петров П.П.", nullptr), HIST_OK) << hist_LastError(h);
    // The run's text with two review fields, taken before the refused changes and compared with
    // the same text after them.
    const std::string before = histtest::run_text(h, id) + loaded(h, id)->Inspection + loaded(h, id)->Deviations;
    HistReview rv{};
    rv.Inspection = "не соответствует";
    rv.Deviations = "";
    EXPECT_EQ(hist_RecordReview(h, id, &rv, "Петров П.П."), HIST_E_AUTHORISED);
    EXPECT_NE(std::string(hist_LastError(h)).find("is authorised and is not changed"), std::string::npos);
    // Not the operator's name, and refused all the same: a second authorisation does not replace
    // the first.
    EXPECT_EQ(hist_Approve(h, id, "Сидоров С.С.", nullptr), HIST_E_AUTHORISED);
    EXPECT_STREQ(loaded(h, id)->Approver, "Петров П.П.") << "the first authorisation stands";
    EXPECT_EQ(histtest::run_text(h, id) + loaded(h, id)->Inspection + loaded(h, id)->Deviations, before);
    EXPECT_EQ(problems(h), 0);
    hist_Close(h);
}

TEST_P(Review, ACorrectionIsANewIssueNamingTheOneItReplaces) {
    TvmHistory *h = db.open();
    ASSERT_NE(h, nullptr);
    const int64_t old_id = store_reviewed(h, "соответствует"_cp1251, "соответствует"_cp1251);
    ASSERT_EQ(hist_Approve(h, old_id, "Петров П.П.", nullptr), HIST_OK) << hist_LastError(h);
    // Copied as a string, since the record of loaded() is about to hold the new issue.
    const std::string old_uuid = loaded(h, old_id)->Uuid;
    HistReview fix{};
    // Only the field to correct is set; the null ones are taken over from the old issue.
    fix.OwnerAddress = "г. Казань, ул. Речная, 3";
    int64_t new_id = 0;
    EXPECT_EQ(hist_Reissue(h, old_id, &fix, "18/2026", nullptr, "Иванов И.И.", &new_id), HIST_E_ARG)
        << "a correction gives its reason";
    ASSERT_EQ(hist_Reissue(h, old_id, &fix, "18/2026", "адрес владельца указан неверно", "Иванов И.И.", &new_id),
              HIST_OK)
        << hist_LastError(h);
    ASSERT_GT(new_id, old_id);
    // n looks into the record of loaded(), so its checks stand before the next load of old_id,
    // which would turn n into the old issue.
    const HistRun &n = *loaded(h, new_id);
    EXPECT_STREQ(n.Replaces, old_uuid.c_str());
    EXPECT_STREQ(n.ReplacesNo, "17/2026");
    EXPECT_STREQ(n.ProtocolNo, "18/2026");
    EXPECT_STREQ(n.OwnerAddress, "г. Казань, ул. Речная, 3");
    EXPECT_STREQ(n.LabName, "ООО \"Метролог\"") << "what was not corrected is kept";
    EXPECT_STREQ(n.Inspection, "соответствует");
    EXPECT_NE(std::string(n.Uuid), old_uuid);
    EXPECT_EQ(n.ApprovedAt, 0) << "the new issue is a draft again";
    ASSERT_EQ(n.nChannels, 1);
    EXPECT_EQ(n.Ch[0].nPoints, 5) << "the measurements go with it";
    // The link is kept from both sides: the new issue names the old one by UUID and protocol
    // number, the old one names the new by id.
    EXPECT_EQ(loaded(h, old_id)->ReplacedBy, new_id);
    EXPECT_STREQ(loaded(h, old_id)->OwnerAddress, "г. Казань, ул. Речная, 1 <корпус & 2>") << "the old issue stays";
    // old_id has a successor by now. A further correction from it would leave two issues replacing
    // the same run, so it has to start from new_id.
    EXPECT_EQ(hist_Reissue(h, old_id, nullptr, "19/2026", "ещё раз", nullptr, nullptr), HIST_E_ARG)
        << "only the newest issue is corrected";
    const std::vector<HistAuditEntry> e = trail(h, new_id);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].Kind, HIST_AUDIT_CORRECTION);
    EXPECT_STREQ(e[0].Why, "адрес владельца указан неверно");
    EXPECT_NE(std::string(e[0].What).find(old_uuid), std::string::npos);
    EXPECT_EQ(problems(h), 0) << "the new issue is sealed";
    // someone else authorises the new issue
    EXPECT_EQ(hist_Approve(h, new_id, "Петров П.П.", nullptr), HIST_OK) << hist_LastError(h);
    hist_Close(h);
}

// The two runs of an as-found / as-left job are one protocol: authorised
// together, and refused together when either lacks a result.
TEST_P(Review, AJobsTwoRunsAreAuthorisedTogether) {
    TvmHistory *h = db.open();
    ASSERT_NE(h, nullptr);
    const char *ok = "соответствует"_cp1251;
    // The as-found run lacks the functional result; the as-left run has both and gives found as
    // its job.
    const int64_t found = store_reviewed(h, ok, nullptr, HIST_KIND_HART, HIST_STAGE_AS_FOUND);
    const int64_t left = store_reviewed(h, ok, ok, HIST_KIND_HART, HIST_STAGE_AS_LEFT, found);
    // Asked for the run that has both results, yet refused because of the other, which the message
    // names. Once that result is recorded, the same call marks both runs and leaves an approval
    // entry on the as-found one too.
    EXPECT_EQ(hist_Approve(h, left, "Петров П.П.", nullptr), HIST_E_NOTRECORDED);
    EXPECT_NE(std::string(hist_LastError(h)).find("run " + std::to_string(found) + " (of the same job)"),
              std::string::npos)
        << hist_LastError(h);
    EXPECT_EQ(authorised(h, left), 0) << "neither is marked";
    HistReview rv{};
    rv.Functional = "соответствует";
    ASSERT_EQ(hist_RecordReview(h, found, &rv, nullptr), HIST_OK);
    ASSERT_EQ(hist_Approve(h, left, "Петров П.П.", nullptr), HIST_OK) << hist_LastError(h);
    EXPECT_EQ(authorised(h, left), 1);
    EXPECT_EQ(authorised(h, found), 1);
    EXPECT_EQ(trail(h, found).back().Kind, HIST_AUDIT_APPROVAL);
    EXPECT_EQ(problems(h), 0);
    hist_Close(h);
}

INSTANTIATE_TEST_SUITE_P(Stores, Review, ::testing::ValuesIn(histtest::kStores), histtest::store_name);

// A run copied to the lab's server keeps its review and authorisation.
TEST(ReviewCopy, PushCarriesTheReviewAndTheAuthorisation) {
    histtest::TempDb file(histtest::Store::File), server(histtest::Store::Server);
    if (!server.skip.empty()) GTEST_SKIP() << server.skip;
    TvmHistory *a = file.open();
    TvmHistory *b = server.open();
    ASSERT_TRUE(a && b);
    // Makes a chain of two runs, the first authorised and the second a draft that replaces it. The
    // marks and the link between them both have to arrive on the server.
    const int64_t id = store_reviewed(a, "соответствует"_cp1251, "соответствует"_cp1251);
    ASSERT_EQ(hist_Approve(a, id, "Петров П.П.", "начальник"), HIST_OK);
    int64_t fixed = 0;
    ASSERT_EQ(hist_Reissue(a, id, nullptr, "18/2026", "опечатка", nullptr, &fixed), HIST_OK) << hist_LastError(a);
    ASSERT_EQ(hist_PushRuns(a, b, nullptr, nullptr), HIST_OK) << hist_LastError(b);
    HistFilter all{};
    std::vector<int64_t> ids;
    // A limit of -1 sets no limit. The newer issue is listed first, so ids[0] is the correction
    // and ids[1] the run it replaces.
    hist_ListRuns(
        b, &all, 0, -1,
        [](const HistRun *r, void *ctx) {
            static_cast<std::vector<int64_t> *>(ctx)->push_back(r->Id);
            return 0;
        },
        &ids);
    ASSERT_EQ(ids.size(), 2u);
    // Copies, not references, because loaded() has one record for both calls.
    const HistRun there_new = *loaded(b, ids[0]);
    const HistRun there_old = *loaded(b, ids[1]);
    EXPECT_STREQ(there_old.Approver, "Петров П.П.");
    EXPECT_STREQ(there_old.ApproverRole, "начальник");
    // Compared with the server's own id of the new issue and not with fixed, which is an id in the
    // file: the link has to point at the run as the server numbers it.
    EXPECT_EQ(there_old.ReplacedBy, there_new.Id);
    EXPECT_STREQ(there_new.Replaces, there_old.Uuid);
    EXPECT_STREQ(there_new.Inspection, "соответствует");
    EXPECT_EQ(problems(b), 0);
    hist_Close(a);
    hist_Close(b);
}

// The exit status tells three outcomes apart: 0 when the command was carried out, 1 when the run's
// rules refuse it, and 2 when the command itself is incomplete, here approve without --by.
TEST(ReviewCommandLine, ApproveReviewAndReissue) {
    histtest::TempDb db;
    TvmHistory *h = db.open();
    ASSERT_NE(h, nullptr);
    const int64_t id = store_reviewed(h, nullptr, nullptr);
    // Closed before the program opens the same file in a process of its own.
    hist_Close(h);
    const std::string cli = std::string(tvmtest::built::tvmhistory) + " --db '" + db.path + "' ";
    const std::string run = std::to_string(id);
    int status = -1;
    // 2>&1 brings the error text into out, where the refusals are looked for.
    std::string out = histtest::run_command(cli + "approve " + run + " --by 'Петров П.П.' 2>&1", &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("\"Внешний осмотр\""), std::string::npos) << out;
    out = histtest::run_command(cli + "approve " + run + " 2>&1", &status);
    EXPECT_EQ(status, 2) << "no name: " << out;
    out = histtest::run_command(
        cli + "review " + run + " --inspection 'соответствует' --functional 'соответствует' --by 'Иванов И.И.' 2>&1",
        &status);
    EXPECT_EQ(status, 0) << out;
    out = histtest::run_command(cli + "approve " + run + " --by 'Иванов И.И.' 2>&1", &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("another person authorises it"), std::string::npos) << out;
    out = histtest::run_command(cli + "approve " + run + " --by 'Петров П.П.' --role 'начальник лаборатории' 2>&1",
                                &status);
    EXPECT_EQ(status, 0) << out;
    out = histtest::run_command(cli + "review " + run + " --deviations 'нет' 2>&1", &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("is authorised and is not changed"), std::string::npos) << out;
    out = histtest::run_command(cli + "reissue " + run + " --number 18/2026 --why 'опечатка' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    // The file was empty before this test, so the reissue is its second run and has the next id.
    out = histtest::run_command(cli + "show " + std::to_string(id + 1) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Replaces: protocol № 17/2026"), std::string::npos) << out;
    EXPECT_NE(out.find("Draft: not authorised"), std::string::npos) << out;
    out = histtest::run_command(cli + "show " + run + " 2>&1", &status);
    EXPECT_NE(out.find("Authorised by Петров П.П., начальник лаборатории"), std::string::npos) << out;
    EXPECT_NE(out.find("Replaced by run " + std::to_string(id + 1)), std::string::npos) << out;
}

}  // namespace
