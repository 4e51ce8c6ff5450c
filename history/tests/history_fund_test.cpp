// SPDX-License-Identifier: GPL-3.0-or-later
// The federal information fund's export of stored verifications: each file
// validated against the reconstructed schema (by xmllint, apart from the
// library's own check) and read back field by field against the history;
// every check refusing with the run and the field named and nothing
// written; the due list against dates worked out by hand.
#include "support/history_db.h"

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <tvmtest/build_paths.h>

#include <ctime>
#include <map>

namespace {

using histtest::TempDb;

const std::string kXsd = tvmtest::built::source("history/data/import-2020-06-19.reconstructed.xsd");

// Noon UTC of a day: the same calendar day in every time zone the labs use.
int64_t noon(int y, int m, int d) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d;
    t.tm_hour = 12;
    return int64_t(timegm(&t));
}

// One instrument's verification as the station stores it.
struct Verification {
    const char *sn = "A-1";
    const char *model = "АИР-20/М2";  // UTF-8
    int64_t started = noon(2026, 12, 16);
    bool periodic = true;
    bool complete = true;
    float err = 0.1f;        // every row's error, % of span (tolerance 0.5)
    float fail_at_row = -1;  // a row beyond the tolerance
    int32_t stage = HIST_STAGE_SINGLE;
    int64_t job = 0;
    HistFundInfo fund{"12345-06", "АИР-20/М2-ДИ", 2019, "", 12,         "АБВ",  "Петров П.П.",
                      0,          "12345678901",  1,    0,  "54321-13", nullptr};
    int32_t kind = HIST_KIND_CHECK;
    const char *owner = nullptr;  // Windows-1251; null: the conditions' owner
    bool with_fund = true;
    bool authorised = true;  // reviewed and authorised by a second person
};

std::string cp1251(const char *utf8) {
    char buf[512];
    plat_Utf8ToCp1251(utf8, std::strlen(utf8), buf, sizeof buf);
    return buf;
}

float g_err = 0.1f;
int g_fail_row = -1;

int64_t store(TvmHistory *h, const Verification &v) {
    static TDev d;
    histtest::Synthetic s;
    const std::string model = cp1251(v.model);
    s.sn[0] = v.sn;
    s.model[0] = model.c_str();
    s.started = v.started;
    g_err = v.err;
    g_fail_row = int(v.fail_at_row);
    s.err = [](int, int row) { return row == g_fail_row ? 0.8f : g_err; };
    histtest::fill_record(d, s);
    d.Cond.IsPeriodic = v.periodic;
    HistRunInfo info{};
    info.Kind = v.kind;
    info.Complete = v.complete;
    info.Started = v.started;
    info.Ended = v.started + 600;
    info.Owner = v.owner;
    const std::string doc = cp1251("МИ 1997-89 Преобразователи давления. Методика поверки");
    info.MethodDoc[0] = doc.c_str();
    info.JobStage = v.stage;
    info.JobId = v.job;
    if (v.with_fund) info.Fund[0] = &v.fund;
    int64_t id = 0;
    EXPECT_EQ(hist_StoreRun(h, &d, &info, &id), HIST_OK) << hist_LastError(h);
    if (v.authorised) {
        const HistReview review{"соответствует", "соответствует", nullptr, nullptr};
        EXPECT_EQ(hist_RecordReview(h, id, &review, "Иванов И.И."), HIST_OK) << hist_LastError(h);
        EXPECT_EQ(hist_Approve(h, id, "Сидоров С.С.", "начальник лаборатории"), HIST_OK) << hist_LastError(h);
    }
    return id;
}

std::string read(const std::string &path) { return histtest::read_file(path); }

// The values of an XPath over the file (prefix g: the format's namespace).
struct Xml {
    xmlDoc *doc = nullptr;
    explicit Xml(const std::string &path) { doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET); }
    ~Xml() { xmlFreeDoc(doc); }
    std::vector<std::string> all(const std::string &xpath) const {
        std::vector<std::string> out;
        if (!doc) return out;
        xmlXPathContext *c = xmlXPathNewContext(doc);
        xmlXPathRegisterNs(c, BAD_CAST "g",
                           BAD_CAST "urn://fgis-arshin.gost.ru/module-verifications/import/2020-06-19");
        xmlXPathObject *o = xmlXPathEvalExpression(BAD_CAST xpath.c_str(), c);
        if (o && o->nodesetval)
            for (int i = 0; i < o->nodesetval->nodeNr; ++i) {
                xmlChar *t = xmlNodeGetContent(o->nodesetval->nodeTab[i]);
                out.emplace_back(reinterpret_cast<const char *>(t));
                xmlFree(t);
            }
        xmlXPathFreeObject(o);
        xmlXPathFreeContext(c);
        return out;
    }
    std::string one(const std::string &xpath) const {
        const auto v = all(xpath);
        return v.size() == 1 ? v[0] : "<" + std::to_string(v.size()) + " values>";
    }
};

// xmllint's verdict on a file against the reconstruction: "" when valid.
std::string xmllint(const std::string &file) {
    int status = -1;
    const std::string out = histtest::run_command("xmllint --nonet --noout --schema '" + kXsd + "' '" + file + "' 2>&1",
                                                  &status);
    return status == 0 ? "" : out;
}

// Every file of a folder (the drafts of a refused export must be gone).
std::vector<std::string> files_in(const std::string &dir) {
    std::vector<std::string> out;
    const std::string list = histtest::run_command("ls -A '" + dir + "'");
    size_t start = 0;
    for (size_t nl; (nl = list.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(list.substr(start, nl - start));
    return out;
}

struct FundExport : ::testing::Test {
    TempDb db;
    TvmHistory *h = nullptr;
    std::string out_dir = std::string(db.dir) + "/out";
    void SetUp() override {
        h = db.open();
        ASSERT_NE(h, nullptr);
        mkdir(out_dir.c_str(), 0700);
    }
    void TearDown() override { hist_Close(h); }

    HistFundOptions options(const std::string &file) {
        path_ = out_dir + "/" + file;
        HistFundOptions o{};
        o.Path = path_.c_str();
        o.OfficialDir = official_.c_str();  // no official schema placed
        o.Reconstructed = kXsd.c_str();
        o.Now = noon(2027, 1, 4);
        return o;
    }
    int export_ids(const std::vector<int64_t> &ids, HistFundOptions o, HistFundReport *rep = nullptr) {
        o.RunIds = ids.data();
        o.nRunIds = int32_t(ids.size());
        HistFundReport r{};
        const int rc = hist_ExportFund(h, nullptr, &o, &r);
        if (rep) *rep = r;
        return rc;
    }
    std::string marks() { return db.value("SELECT count(*) FROM fund_export"); }

    std::string path_;
    std::string official_ = std::string(db.dir) + "/official";
};

// A table of stored runs, written as one file and read back: every field
// of each result against what the history holds.
TEST_F(FundExport, TableOfRunsIsValidAndReadsBackFieldByField) {
    Verification pass;  // fit, sticker, periodic
    Verification unfit;
    unfit.sn = "B-2";
    unfit.fail_at_row = 3;  // 300 kPa at 0.8 % against 0.5 %
    unfit.fund.StickerNum = "";
    Verification primary;
    primary.sn = "C-3";
    primary.periodic = false;
    primary.fund.ManufactureYear = 0;
    primary.fund.Calibration = 1;
    primary.fund.SignPass = 0;
    primary.fund.SignMi = 1;
    primary.fund.IntervalMonths = 24;
    primary.fund.InventoryNo = "ИНВ-77";
    primary.sn = "";     // no serial: the inventory number stands for it
    Verification found;  // a HART job: as found (failing), then as left
    found.sn = "H-4";
    found.fail_at_row = 1;
    found.stage = HIST_STAGE_AS_FOUND;
    const int64_t a = store(h, pass), b = store(h, unfit), c = store(h, primary);
    const int64_t f = store(h, found);
    Verification left = found;
    left.fail_at_row = -1;
    left.stage = HIST_STAGE_AS_LEFT;
    left.job = f;
    left.fund.StickerNum = "98765432109";
    const int64_t l = store(h, left);

    HistFundReport rep{};
    ASSERT_EQ(export_ids({a, b, c, f, l}, options("fund.xml"), &rep), HIST_OK) << hist_LastError(h);
    EXPECT_EQ(rep.Results, 4);
    EXPECT_EQ(rep.Skipped, 1);  // the as-found run, carried by its as-left run
    EXPECT_EQ(rep.Files, 1);
    EXPECT_EQ(rep.Official, 0);
    EXPECT_EQ(rep.Schema, kXsd);
    const std::string file = out_dir + "/fund.xml";
    EXPECT_EQ(xmllint(file), "");
    EXPECT_EQ(read(file).rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);

    Xml x(file);
    ASSERT_NE(x.doc, nullptr);
    ASSERT_EQ(x.all("/g:application/g:result").size(), 4u);
    static HistRun run;
    const std::map<int64_t, int> at = {{a, 1}, {b, 2}, {c, 3}, {l, 4}};
    for (const auto &[id, k] : at) {
        SCOPED_TRACE("run " + std::to_string(id));
        ASSERT_EQ(hist_LoadRun(h, id, &run), HIST_OK);
        const HistChannel &ch = run.Ch[0];
        const HistFund &fd = ch.Fund;
        const std::string r = "/g:application/g:result[" + std::to_string(k) + "]/";
        EXPECT_EQ(x.one(r + "g:miInfo/g:singleMI/g:mitypeNumber"), fd.MitypeNumber);
        EXPECT_EQ(x.one(r + "g:miInfo/g:singleMI/g:modification"), fd.Modification);
        if (*ch.SN) EXPECT_EQ(x.one(r + "g:miInfo/g:singleMI/g:manufactureNum"), ch.SN);
        else EXPECT_EQ(x.one(r + "g:miInfo/g:singleMI/g:inventoryNum"), "ИНВ-77");
        if (fd.ManufactureYear) EXPECT_EQ(x.one(r + "g:miInfo/g:singleMI/g:manufactureYear"), "2019");
        else EXPECT_EQ(x.all(r + "g:miInfo/g:singleMI/g:manufactureYear").size(), 0u);
        EXPECT_EQ(x.one(r + "g:signCipher"), "АБВ");
        EXPECT_EQ(x.one(r + "g:miOwner"), run.Owner);
        EXPECT_EQ(x.one(r + "g:miOwner"), "ООО \"Ромашка\"");
        EXPECT_EQ(x.one(r + "g:vrfDate"), "2026-12-16");
        EXPECT_EQ(x.one(r + "g:type"), run.IsPeriodic ? "2" : "1");
        EXPECT_EQ(x.one(r + "g:calibration"), fd.Calibration ? "true" : "false");
        EXPECT_EQ(x.one(r + "g:docTitle"), "МИ 1997-89 Преобразователи давления. Методика поверки");
        EXPECT_EQ(x.one(r + "g:docTitle"), ch.MethodDoc);
        EXPECT_EQ(x.one(r + "g:metrologist"), "Петров П.П.");
        EXPECT_EQ(x.one(r + "g:means/g:mis/g:mi/g:typeNum"), "54321-13");
        EXPECT_EQ(x.one(r + "g:means/g:mis/g:mi/g:manufactureNum"), run.CalibSN);
        EXPECT_EQ(x.one(r + "g:conditions/g:temperature"), "21.5 °C");
        EXPECT_EQ(x.one(r + "g:conditions/g:pressure"), "100.9 кПа");
        EXPECT_EQ(x.one(r + "g:conditions/g:hymidity"), "45.0 %");
    }
    // fit: valid until the day before the interval ends, the sticker and marks
    EXPECT_EQ(x.one("/g:application/g:result[1]/g:validDate"), "2027-12-15");
    EXPECT_EQ(x.one("/g:application/g:result[1]/g:applicable/g:stickerNum"), "12345678901");
    EXPECT_EQ(x.one("/g:application/g:result[1]/g:applicable/g:signPass"), "true");
    EXPECT_EQ(x.one("/g:application/g:result[1]/g:applicable/g:signMi"), "false");
    // unfit: no valid date, the failing row as the reason
    EXPECT_EQ(x.all("/g:application/g:result[2]/g:validDate").size(), 0u);
    EXPECT_EQ(x.all("/g:application/g:result[2]/g:applicable").size(), 0u);
    EXPECT_EQ(x.one("/g:application/g:result[2]/g:inapplicable/g:reasons"),
              "Приведённая погрешность в точке 300 кПа превышает допускаемую (0,8 % при пределе 0,5 %).");
    // primary, two-year interval, marks the other way
    EXPECT_EQ(x.one("/g:application/g:result[3]/g:validDate"), "2028-12-15");
    EXPECT_EQ(x.one("/g:application/g:result[3]/g:applicable/g:signPass"), "false");
    EXPECT_EQ(x.one("/g:application/g:result[3]/g:applicable/g:signMi"), "true");
    // the job: only its as-left result, with the as-found state beside it
    EXPECT_EQ(x.one("/g:application/g:result[4]/g:miInfo/g:singleMI/g:manufactureNum"), "H-4");
    EXPECT_EQ(x.one("/g:application/g:result[4]/g:applicable/g:stickerNum"), "98765432109");
    EXPECT_EQ(x.one("/g:application/g:result[4]/g:additional_info"),
              "До подстройки (запись " + std::to_string(f) +
                  "): не соответствовал, наибольшая приведённая погрешность 0,8 % при пределе 0,5 %.");
    EXPECT_EQ(x.all("/g:application/g:result/g:miInfo/g:singleMI[g:manufactureNum='H-4']").size(), 1u);
    // each result is marked with the file and the time
    ASSERT_EQ(hist_LoadRun(h, a, &run), HIST_OK);
    EXPECT_EQ(std::string(run.Ch[0].Fund.ExportFile), file);
    EXPECT_EQ(run.Ch[0].Fund.ExportedAt, noon(2027, 1, 4));
    EXPECT_EQ(marks(), "4");
}

// A second export of the same results is refused, naming the run and the
// earlier file; a deliberate one goes through and the trail says so.
TEST_F(FundExport, SecondExportOnlyWhenDeliberate) {
    const int64_t a = store(h, Verification{});
    ASSERT_EQ(export_ids({a}, options("first.xml")), HIST_OK) << hist_LastError(h);
    EXPECT_EQ(export_ids({a}, options("second.xml")), HIST_E_ARG);
    const std::string why = hist_LastError(h);
    EXPECT_NE(why.find("run " + std::to_string(a) + ", channel 1 (A-1): export: exported before, to " + out_dir +
                       "/first.xml at 2027-01-04T12:00:00Z"),
              std::string::npos)
        << why;
    EXPECT_FALSE(histtest::exists(out_dir + "/second.xml"));
    HistFundOptions o = options("second.xml");
    o.Again = 1;
    HistFundReport rep{};
    ASSERT_EQ(export_ids({a}, o, &rep), HIST_OK) << hist_LastError(h);
    EXPECT_EQ(rep.Again, 1);
    EXPECT_EQ(xmllint(out_dir + "/second.xml"), "");
    const std::string trail = db.value("SELECT group_concat(what, ' | ') FROM audit WHERE kind = 5");
    EXPECT_NE(trail.find("export of channel 1 to " + out_dir + "/first.xml"), std::string::npos) << trail;
    EXPECT_NE(
        trail.find("to " + out_dir + "/second.xml (a deliberate second export; before: " + out_dir + "/first.xml"),
        std::string::npos)
        << trail;
    EXPECT_EQ(db.value("SELECT file FROM fund_export"), out_dir + "/second.xml");
    int64_t entries = 0, problems = 0;
    ASSERT_EQ(hist_VerifyAudit(h, nullptr, nullptr, &entries, &problems), HIST_OK);
    EXPECT_EQ(problems, 0);  // exporting changes no sealed run
}

// Each check refuses before anything is written, naming the run and the field.
TEST_F(FundExport, EveryCheckRefusesNamingRunAndFieldAndWritesNothing) {
    const std::string long129(129, 'x');
    const std::string cyr129 = [] {
        std::string t;
        for (int i = 0; i < 129; ++i) t += "ж";
        return t;
    }();
    struct Case {
        const char *name;
        void (*change)(Verification &, const std::string &, const std::string &);
        const char *field;
    } cases[] = {
        {"no register number", [](Verification &v, auto &, auto &) { v.fund.MitypeNumber = ""; }, "mitypeNumber"},
        {"no fund data at all", [](Verification &v, auto &, auto &) { v.with_fund = false; }, "mitypeNumber"},
        {"Latin cipher", [](Verification &v, auto &, auto &) { v.fund.SignCipher = "ABC"; }, "signCipher"},
        {"four letters", [](Verification &v, auto &, auto &) { v.fund.SignCipher = "АБВГ"; }, "signCipher"},
        {"Ё in the cipher", [](Verification &v, auto &, auto &) { v.fund.SignCipher = "ЁЖ"; }, "signCipher"},
        {"small letters", [](Verification &v, auto &, auto &) { v.fund.SignCipher = "абв"; }, "signCipher"},
        {"no cipher", [](Verification &v, auto &, auto &) { v.fund.SignCipher = ""; }, "signCipher"},
        {"sticker of 10 digits", [](Verification &v, auto &, auto &) { v.fund.StickerNum = "1234567890"; },
         "stickerNum"},
        {"sticker of 12 digits", [](Verification &v, auto &, auto &) { v.fund.StickerNum = "123456789012"; },
         "stickerNum"},
        {"sticker with a letter", [](Verification &v, auto &, auto &) { v.fund.StickerNum = "1234567890A"; },
         "stickerNum"},
        {"fit without a sticker", [](Verification &v, auto &, auto &) { v.fund.StickerNum = ""; }, "stickerNum"},
        {"verifier's full name", [](Verification &v, auto &, auto &) { v.fund.Metrologist = "Петров Пётр Петрович"; },
         "metrologist"},
        {"initials first", [](Verification &v, auto &, auto &) { v.fund.Metrologist = "П.П. Петров"; }, "metrologist"},
        {"Latin name", [](Verification &v, auto &, auto &) { v.fund.Metrologist = "Petrov P.P."; }, "metrologist"},
        {"modification over 128", [](Verification &v, auto &l, auto &) { v.fund.Modification = l.c_str(); },
         "modification"},
        {"Cyrillic modification over 128", [](Verification &v, auto &, auto &c) { v.fund.Modification = c.c_str(); },
         "modification"},
        {"inventory number over 128",
         [](Verification &v, auto &l, auto &) {
             v.sn = "";
             v.fund.InventoryNo = l.c_str();
         },
         "inventoryNum"},
        {"register number over 32", [](Verification &v, auto &l, auto &) { v.fund.MitypeNumber = l.c_str(); },
         "mitypeNumber"},
        {"calibrator's type over 32", [](Verification &v, auto &l, auto &) { v.fund.RefTypeNumber = l.c_str(); },
         "means/mis/mi/typeNum"},
        {"no calibrator's type", [](Verification &v, auto &, auto &) { v.fund.RefTypeNumber = ""; },
         "means/mis/mi/typeNum"},
        {"calibration offered as a verification",
         [](Verification &v, auto &, auto &) { v.kind = HIST_KIND_CALIBRATION; }, "type"},
        {"run not complete", [](Verification &v, auto &, auto &) { v.complete = false; }, "complete"},
        {"a draft", [](Verification &v, auto &, auto &) { v.authorised = false; }, "authorisation"},
        {"control character", [](Verification &v, auto &, auto &) { v.fund.Modification = "АИР\x01-20"; },
         "modification"},
        {"tab", [](Verification &v, auto &, auto &) { v.fund.Modification = "АИР\t20"; }, "modification"},
        {"outside the BMP", [](Verification &v, auto &, auto &) { v.fund.Modification = "АИР-20 \xF0\x9F\x98\x80"; },
         "modification"},
        {"C1 control",
         [](Verification &v, auto &, auto &) {
             v.fund.InventoryNo = "A\xC2\x85";
             v.sn = "";
         },
         "inventoryNum"},
        {"not UTF-8",
         [](Verification &v, auto &, auto &) { v.fund.Metrologist = "\xCF\xE5\xF2\xF0\xEE\xE2 \xCF.\xCF."; },
         "metrologist"},
        {"no interval", [](Verification &v, auto &, auto &) { v.fund.IntervalMonths = 0; }, "validDate"},
        {"no modification", [](Verification &v, auto &, auto &) { v.fund.Modification = ""; }, "modification"},
    };
    const int64_t good = store(h, Verification{});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Verification v;
        v.sn = "Z-9";
        c.change(v, long129, cyr129);
        const int64_t bad = store(h, v);
        EXPECT_EQ(export_ids({good, bad}, options("fund.xml")), HIST_E_ARG);
        const std::string why = hist_LastError(h);
        // the run, its channel (but for what is the run's), the field
        const std::string run = "run " + std::to_string(bad);
        const std::string channel = std::string(", channel 1") + (*v.sn ? " (Z-9)" : "");
        const bool of_run = std::string(c.field) == "complete" || std::string(c.field) == "authorisation";
        EXPECT_EQ(why.find(run + (of_run ? "" : channel) + ": " + c.field + ": "), 0u) << why;
        EXPECT_NE(why.find("nothing written"), std::string::npos) << why;
        EXPECT_EQ(files_in(out_dir), std::vector<std::string>{});
        EXPECT_EQ(marks(), "0");
    }
}

// A corrected run's older issue is not exported; its new issue is, once
// authorised, with the fund's data it was stored with.
TEST_F(FundExport, OnlyTheNewestIssueOfACorrectedRun) {
    const int64_t a = store(h, Verification{});
    int64_t b = 0;
    ASSERT_EQ(hist_Reissue(h, a, nullptr, nullptr, "опечатка в адресе", "Сидоров С.С.", &b), HIST_OK)
        << hist_LastError(h);
    EXPECT_EQ(export_ids({a}, options("fund.xml")), HIST_E_ARG);
    EXPECT_EQ(std::string(hist_LastError(h))
                  .find("run " + std::to_string(a) +
                        ": replaces: the run is replaced by a "
                        "corrected issue (run " +
                        std::to_string(b) + ")"),
              0u)
        << hist_LastError(h);
    EXPECT_EQ(export_ids({b}, options("fund.xml")), HIST_E_ARG);  // a draft again
    const HistReview review{"соответствует", "соответствует", nullptr, nullptr};
    ASSERT_EQ(hist_RecordReview(h, b, &review, "Иванов И.И."), HIST_OK) << hist_LastError(h);
    ASSERT_EQ(hist_Approve(h, b, "Сидоров С.С.", nullptr), HIST_OK) << hist_LastError(h);
    ASSERT_EQ(export_ids({b}, options("fund.xml")), HIST_OK) << hist_LastError(h);
    Xml x(out_dir + "/fund.xml");
    EXPECT_EQ(x.one("//g:mitypeNumber"), "12345-06");
    EXPECT_EQ(x.one("//g:stickerNum"), "12345678901");
}

// A path the export may not write: refused, and nothing half-written.
TEST_F(FundExport, UnwritablePathsAreRefusedWithNothingWritten) {
    const int64_t a = store(h, Verification{});
    const std::string target = out_dir + "/target.xml";
    histtest::write_file(target, "keep");
    ASSERT_EQ(symlink(target.c_str(), (out_dir + "/link.xml").c_str()), 0);
    ASSERT_EQ(mkfifo((out_dir + "/fifo.xml").c_str(), 0600), 0);
    histtest::write_file(out_dir + "/plain", "x");
    struct Case {
        std::string path, says;
    } cases[] = {
        {out_dir + "/link.xml", "is a symbolic link"},
        {out_dir + "/fifo.xml", "not a regular file"},
        {"/dev/null", "not a regular file"},
        {out_dir, "not a regular file"},
        {out_dir + "/plain/fund.xml", out_dir + "/plain/fund.xml: "},
        {out_dir + "/missing/fund.xml", "cannot write there"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        HistFundOptions o = options("unused");
        o.Path = c.path.c_str();
        EXPECT_EQ(export_ids({a}, o), HIST_E_IO);
        const std::string why = hist_LastError(h);
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
        EXPECT_NE(why.find("nothing written"), std::string::npos) << why;
        EXPECT_EQ(marks(), "0");
    }
    EXPECT_EQ(read(target), "keep");
    std::vector<std::string> left = files_in(out_dir);
    EXPECT_EQ(left, (std::vector<std::string>{"fifo.xml", "link.xml", "plain", "target.xml"}));
}

// A batch above the portal's limit goes to numbered files, each below it
// and valid, with every result once; the protocols travel inside.
TEST_F(FundExport, LargeBatchIsSplitBelowTheLimit) {
    std::vector<int64_t> ids;
    for (int k = 0; k < 5; ++k) {
        static std::string sn[5];
        sn[k] = "S-" + std::to_string(k + 1);
        Verification v;
        v.sn = sn[k].c_str();
        ids.push_back(store(h, v));
    }
    HistFundOptions o = options("batch.xml");
    // a protocol of 1.2 MB each: 1.6 MB in base64, three to a 5 MB file
    o.Protocol = [](const HistRun *run, int32_t, unsigned char **data, size_t *size, void *) {
        *size = 1200000;
        *data = static_cast<unsigned char *>(std::malloc(*size));
        std::memset(*data, int('0' + run->Id % 10), *size);
        std::memcpy(*data, "%PDF-1.4\n", 9);
        return 0;
    };
    HistFundReport rep{};
    ASSERT_EQ(export_ids(ids, o, &rep), HIST_OK) << hist_LastError(h);
    EXPECT_EQ(rep.Files, 2);
    EXPECT_EQ(rep.Results, 5);
    EXPECT_FALSE(histtest::exists(out_dir + "/batch.xml"));
    std::vector<std::string> serials;
    for (const char *name : {"/batch_001.xml", "/batch_002.xml"}) {
        const std::string file = out_dir + name;
        SCOPED_TRACE(file);
        const std::string bytes = read(file);
        EXPECT_LE(bytes.size(), size_t(HIST_FUND_MAX_BYTES));
        EXPECT_GT(bytes.size(), size_t(HIST_FUND_MAX_BYTES) / 2);
        EXPECT_EQ(xmllint(file), "");
        Xml x(file);
        for (const std::string &s : x.all("//g:singleMI/g:manufactureNum")) serials.push_back(s);
        EXPECT_EQ(x.all("//g:protocol/@g:mimetype"),
                  std::vector<std::string>(x.all("//g:result").size(), "application/pdf"));
        const std::string content = x.all("//g:protocol/g:content").at(0);
        EXPECT_EQ(content.rfind("JVBERi0xLjQK", 0), 0u);  // "%PDF-1.4\n"
    }
    EXPECT_EQ(serials, (std::vector<std::string>{"S-1", "S-2", "S-3", "S-4", "S-5"}));
    EXPECT_EQ(db.value("SELECT count(DISTINCT file) FROM fund_export"), "2");

    // a result that alone is over the limit names its run
    const HistFundProtocolFn protocol = o.Protocol;
    o = options("single.xml");
    o.Protocol = protocol;
    o.Again = 1;
    o.MaxBytes = 2000;
    EXPECT_EQ(export_ids({ids[0]}, o), HIST_E_ARG);
    EXPECT_EQ(std::string(hist_LastError(h)).find("run " + std::to_string(ids[0]) + ", channel 1: protocol: "), 0u)
        << hist_LastError(h);
}

// A run asked for a protocol it has none of is refused by name.
TEST_F(FundExport, MissingProtocolIsNamed) {
    const int64_t a = store(h, Verification{});
    HistFundOptions o = options("fund.xml");
    o.Protocol = [](const HistRun *, int32_t, unsigned char **, size_t *, void *) { return 1; };
    EXPECT_EQ(export_ids({a}, o), HIST_E_ARG);
    EXPECT_EQ(std::string(hist_LastError(h)).find("run " + std::to_string(a) + ", channel 1 (A-1): protocol: "), 0u);
    EXPECT_EQ(files_in(out_dir), std::vector<std::string>{});
}

// A file placed as the official schema that is not the official file is
// not used: the export says so and writes nothing.
TEST_F(FundExport, OfficialSchemaIsTakenOnlyWithItsChecksum) {
    const int64_t a = store(h, Verification{});
    mkdir(official_.c_str(), 0700);
    histtest::write_file(official_ + "/" HIST_FUND_OFFICIAL_XSD, read(kXsd));
    EXPECT_EQ(export_ids({a}, options("fund.xml")), HIST_E_IO);
    const std::string why = hist_LastError(h);
    EXPECT_NE(why.find(official_ + "/" HIST_FUND_OFFICIAL_XSD ": its SHA-256 is "), std::string::npos) << why;
    EXPECT_NE(why.find("not used, nothing written"), std::string::npos) << why;
    EXPECT_EQ(files_in(out_dir), std::vector<std::string>{});
}

// Without a schema file the library validates against the reconstruction
// built into it, and says so.
TEST_F(FundExport, BuiltInSchemaValidates) {
    const int64_t a = store(h, Verification{});
    HistFundOptions o = options("fund.xml");
    o.Reconstructed = nullptr;
    HistFundReport rep{};
    ASSERT_EQ(export_ids({a}, o, &rep), HIST_OK) << hist_LastError(h);
    EXPECT_NE(std::string(rep.Schema).find("built-in reconstruction"), std::string::npos);
    EXPECT_EQ(xmllint(out_dir + "/fund.xml"), "");
}

// ---- the due list -------------------------------------------------------

struct Due {
    std::string sn, verified, until;
};
int collect_due(const HistDueItem *i, void *ctx) {
    static_cast<std::vector<Due> *>(ctx)->push_back({i->SN, i->Verified, i->ValidUntil});
    return 0;
}

struct DueList : histtest::BothStores<> {};

// Instruments with different intervals and results; the dates as worked
// out by hand (valid through the day before the interval ends).
TEST_P(DueList, DatesAsByHandAndOnlyPassingVerificationsMoveThem) {
    TvmHistory *h = db.open();
    ASSERT_NE(h, nullptr);
    Verification a;  // 12 months
    a.sn = "A";
    a.started = noon(2025, 3, 10);
    store(h, a);
    a.started = noon(2026, 3, 1);  // failing later: the date stays
    a.fail_at_row = 2;
    store(h, a);
    Verification b;  // 24 months from the last of the month
    b.sn = "B";
    b.fund.IntervalMonths = 24;
    b.started = noon(2024, 1, 31);
    store(h, b);
    Verification c;  // 6 months, from 31 August: February's end
    c.sn = "C";
    c.fund.IntervalMonths = 6;
    c.started = noon(2026, 8, 31);
    const int64_t c1 = store(h, c);
    c.started = noon(2026, 10, 1);  // as found only (no as-left run): the date stays
    c.stage = HIST_STAGE_AS_FOUND;
    store(h, c);
    c.started = noon(2026, 11, 2);  // and one not completed
    c.stage = HIST_STAGE_SINGLE;
    c.complete = false;
    store(h, c);
    Verification d;  // a later passing run moves it: 12 months from 2026-02-28
    d.sn = "D";
    d.started = noon(2025, 2, 28);
    store(h, d);
    d.started = noon(2026, 2, 28);
    store(h, d);
    Verification e;  // leap day
    e.sn = "E";
    e.fund.IntervalMonths = 12;
    e.started = noon(2024, 2, 29);
    store(h, e);
    Verification never;  // a type without an interval is not listed
    never.sn = "N";
    never.fund.IntervalMonths = 0;
    store(h, never);

    std::vector<Due> all;
    ASSERT_EQ(hist_DueList(h, nullptr, nullptr, collect_due, &all), HIST_OK) << hist_LastError(h);
    std::vector<std::string> got;
    for (const Due &x : all) got.push_back(x.sn + " " + x.verified + " " + x.until);
    EXPECT_EQ(got,
              (std::vector<std::string>{"E 2024-02-29 2025-02-28", "B 2024-01-31 2026-01-30", "A 2025-03-10 2026-03-09",
                                        "D 2026-02-28 2027-02-27", "C 2026-08-31 2027-02-28"}))
        << ::testing::PrintToString(got);
    std::vector<Due> before;
    ASSERT_EQ(hist_DueList(h, "2026-03-09", nullptr, collect_due, &before), HIST_OK);
    got.clear();
    for (const Due &x : before) got.push_back(x.sn);
    EXPECT_EQ(got, (std::vector<std::string>{"E", "B"}));
    std::vector<Due> none;
    ASSERT_EQ(hist_DueList(h, nullptr, "Лютик", collect_due, &none), HIST_OK);
    EXPECT_TRUE(none.empty());
    std::vector<Due> owned;
    ASSERT_EQ(hist_DueList(h, nullptr, "Ромашка", collect_due, &owned), HIST_OK);
    EXPECT_EQ(owned.size(), 5u);
    EXPECT_EQ(hist_DueList(h, "2026-02-30", nullptr, collect_due, &none), HIST_E_ARG);
    (void)c1;
    hist_Close(h);
}

INSTANTIATE_TEST_SUITE_P(Stores, DueList, ::testing::ValuesIn(histtest::kStores), histtest::store_name);

// The fund's data is stored with the run in both stores, read back as
// given, sealed with the run, and carried to the lab's server.
struct FundData : histtest::BothStores<> {};

TEST_P(FundData, StoredReadBackSealedAndPushed) {
    TvmHistory *h = db.open();
    ASSERT_NE(h, nullptr);
    Verification v;
    v.fund.InventoryNo = "ИНВ-1";
    v.fund.ManufactureYear = 2021;
    v.fund.Calibration = 1;
    v.fund.RefSerial = "КАЛ-7";
    const int64_t id = store(h, v);
    static HistRun r;
    ASSERT_EQ(hist_LoadRun(h, id, &r), HIST_OK);
    const HistFund &f = r.Ch[0].Fund;
    EXPECT_EQ(f.Present, 1);
    EXPECT_STREQ(f.MitypeNumber, "12345-06");
    EXPECT_STREQ(f.Modification, "АИР-20/М2-ДИ");
    EXPECT_EQ(f.ManufactureYear, 2021);
    EXPECT_STREQ(f.InventoryNo, "ИНВ-1");
    EXPECT_EQ(f.IntervalMonths, 12);
    EXPECT_STREQ(f.SignCipher, "АБВ");
    EXPECT_STREQ(f.Metrologist, "Петров П.П.");
    EXPECT_EQ(f.Calibration, 1);
    EXPECT_STREQ(f.StickerNum, "12345678901");
    EXPECT_EQ(f.SignPass, 1);
    EXPECT_EQ(f.SignMi, 0);
    EXPECT_STREQ(f.RefTypeNumber, "54321-13");
    EXPECT_STREQ(f.RefSerial, "КАЛ-7");
    EXPECT_EQ(f.ExportedAt, 0);

    // exported from this store: the mark is kept here, a second export refused
    const std::string file = std::string(db.dir) + "/fund.xml";
    HistFundOptions o{};
    o.Path = file.c_str();
    o.OfficialDir = db.dir;  // no official schema there
    o.RunIds = &id;
    o.nRunIds = 1;
    ASSERT_EQ(hist_ExportFund(h, nullptr, &o, nullptr), HIST_OK) << hist_LastError(h);
    EXPECT_EQ(db.value("SELECT file FROM fund_export"), file);
    EXPECT_EQ(hist_ExportFund(h, nullptr, &o, nullptr), HIST_E_ARG);
    EXPECT_NE(std::string(hist_LastError(h)).find("export: exported before"), std::string::npos);
    EXPECT_EQ(xmllint(file), "");

    // a changed fund row is found by the audit check
    int64_t problems = 0;
    ASSERT_EQ(hist_VerifyAudit(h, nullptr, nullptr, nullptr, &problems), HIST_OK);
    EXPECT_EQ(problems, 0);
    TempDb other(histtest::Store::File);
    TvmHistory *copy = other.open();
    ASSERT_NE(copy, nullptr);
    int64_t copied = 0;
    ASSERT_EQ(hist_PushRuns(h, copy, &copied, nullptr), HIST_OK) << hist_LastError(copy);
    EXPECT_EQ(copied, 1);
    static HistRun c;
    ASSERT_EQ(hist_LoadRun(copy, 1, &c), HIST_OK);
    EXPECT_STREQ(c.Ch[0].Fund.Modification, "АИР-20/М2-ДИ");
    EXPECT_STREQ(c.Ch[0].Fund.StickerNum, "12345678901");
    EXPECT_STREQ(c.Ch[0].Fund.RefSerial, "КАЛ-7");
    hist_Close(copy);
    histtest::tamper(other.path, "UPDATE fund SET sticker_num = '11111111111'");
    copy = other.open();
    ASSERT_EQ(hist_VerifyAudit(copy, nullptr, nullptr, nullptr, &problems), HIST_OK);
    EXPECT_EQ(problems, 1);
    hist_Close(copy);
    hist_Close(h);
}

INSTANTIATE_TEST_SUITE_P(Stores, FundData, ::testing::ValuesIn(histtest::kStores), histtest::store_name);

}  // namespace

namespace {

// The command line: the export says which schema it used, refuses a second
// export unless --again, and the due list goes to CSV.
TEST_F(FundExport, CommandLineExportAndDueList) {
    Verification v;
    v.started = noon(2025, 6, 2);
    const int64_t a = store(h, v);
    hist_Close(h);
    h = nullptr;
    const std::string cli = std::string(tvmtest::built::tvmhistory) + " --db '" + db.path + "'";
    const std::string file = out_dir + "/cli.xml";
    const std::string env = "XDG_CONFIG_HOME='" + std::string(db.dir) + "/config' ";
    int status = -1;
    std::string out = histtest::run_command(env + cli + " export --arshin '" + file + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("1 results written to " + file), std::string::npos) << out;
    EXPECT_NE(out.find("validated against the built-in reconstruction"), std::string::npos) << out;
    EXPECT_NE(out.find("check the files against it before the upload"), std::string::npos) << out;
    EXPECT_EQ(xmllint(file), "");
    out = histtest::run_command(env + cli + " export --arshin '" + out_dir + "/again.xml' 2>&1", &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("run " + std::to_string(a) + ", channel 1 (A-1): export: exported before, to " + file),
              std::string::npos)
        << out;
    EXPECT_FALSE(histtest::exists(out_dir + "/again.xml"));
    out = histtest::run_command(env + cli + " export --arshin '" + out_dir + "/again.xml' --again 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("1 of them exported before: a deliberate second export"), std::string::npos) << out;

    // a protocol from the folder the operator names
    const std::string pdfs = out_dir + "/pdf";
    mkdir(pdfs.c_str(), 0700);
    histtest::write_file(pdfs + "/" + std::to_string(a) + ".pdf", "%PDF-1.4\n");
    out = histtest::run_command(
        env + cli + " export --arshin '" + out_dir + "/pdf.xml' --again --protocols '" + pdfs + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(Xml(out_dir + "/pdf.xml").one("//g:protocol/g:content"), "JVBERi0xLjQK");

    out = histtest::run_command(cli + " due --csv - 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out,
              "valid_until,model,serial,owner,verified,interval_months,run_id\r\n"
              "2026-06-01,АИР-20/М2,A-1,\"ООО \"\"Ромашка\"\"\",2025-06-02,12," +
                  std::to_string(a) + "\r\n");
    out = histtest::run_command(cli + " due --before 2026-06-01 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("A-1"), std::string::npos) << out;
    out = histtest::run_command(cli + " due 2>&1", &status);
    EXPECT_NE(out.find("2026-06-01  просрочено"), std::string::npos) << out;  // today is past it
}

}  // namespace
