// SPDX-License-Identifier: GPL-3.0-or-later
// What a lab signs: for each kind of run (verification, calibration, relay
// check, HART as found and as left) every item of the report that
// docs/reports.md maps to a cell is read back from the protocol with
// openpyxl, and the certificate's elements with Python's XML reader.  The
// run is a draft until someone else authorises it in the history; the
// protocol made again from the history then names the authoriser, and a
// corrected issue the protocol it replaces.
#include <gtest/gtest.h>
#include <history/history.h>
#include <procedure/report.h>
#include <procedure/store.h>
#include <unistd.h>
#include <xlreport/report.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "runner.h"
#include "support/report_fixture.h"
#include "support/verify_link.h"
#include <tvmtest/build_paths.h>

namespace {

// The section numbers tie the bench to the procedures below: [sensor1] is measured on [channel1],
// [sensor3] on [channel3], [sensor4] on [channel4]. The ranges have to agree as well: urv = 400 on
// channel 1 matches upper = 400 in kSensor1, and contact1 = 150 with hysteresis1 = 4 repeats the
// setpoint and hysteresis in kSwitch. Change one side alone and the difference counts as error of
// the instrument.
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
[channel3]
type = hart
poll_address = 0
revision = 7
units = 12
lrv = 0
urv = 400
sensor_lo = -100
sensor_hi = 2500
dac_offset = 0.12
[channel4]
type = switch
contact1 = 150
hysteresis1 = 4
)";

// What [run] records besides the points, the same for every kind (a
// calibration adds the normative document it states conformity against).
const char kRecorded[] = R"(owner = ООО "Завод"
operator = Иванов И. И.
operator_role = инженер по метрологии
inspection = соответствует
functional_check = не соответствует: заедает кран
deviations = точка 100 % снята при 99 %
location = на месте эксплуатации, цех 3
owner_address = г. Казань, ул. Речная, д. 1
[conditions]
temperature = 21.5
humidity = 45
)";

// Opens its own section because it is appended after kRecorded, which ends inside [conditions].
const char kSensor1[] = R"([sensor1]
name = АИР-20
model = М2
serial = 1001
upper = 400
tolerance = 0.5
[points]
point = 0
point = 50
point = 100
)";

// The two tolerances come back in the relay sheet as one text: tolerance1 = 5 and reset_tolerance1
// = 2 are expected as "±5 / ±2" in K37.
const char kSwitch[] = R"([sensor4]
name = ДЕМ-102
serial = 77-1201
upper = 400
[relay]
relay1 = yes
setpoint1 = 150
hysteresis1 = 4
tolerance1 = 5
reset_tolerance1 = 2
speed = 2
)";

// Gives no name, model, serial or upper limit, unlike kSensor1. The as_found key is what the last
// test relies on to get two protocol sheets out of one run.
const char kHartSensor[] = R"([sensor3]
tolerance = 0.5
[points]
point = 0
point = 50
point = 100
[hart]
trim = yes
as_found = yes
)";

// The number format begins with the year, so the expectations below match only "№ 20" and hold
// whatever the year of the run. The name and address are expected joined by a comma, in A1 of the
// verification and calibration sheets and at the foot of the relay sheet.
const char kLab[] =
    "[lab]\nname = ООО \"Метролог\"\naddress = г. Казань, ул. Лесная, д. 5\n"
    "[reference]\ncertificate = С-ВЯ/01-02-2026/1234\ndue = 2099-12-31\n"
    "[protocol]\nnumber_format = %Y/%03n\n";

// The certificate's elements the table names, one "path=text" a line
// (namespaces dropped; the person elements in order).
const char kCertificate[] = R"PY(
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
def local(t): return t.split('}')[-1]
def walk(e, path):
    p = path + '/' + local(e.tag)
    text = (e.text or '').strip()
    if text: print(p + '=' + text)
    for c in e: walk(c, p)
walk(root, '')
)PY";

// Gives each test a temporary directory holding the settings, procedure, history database and
// workbooks. Run works in this process and fills the history; Newest then finds the run, Remade
// rebuilds its protocol through the library, and Certificate exports it through the separate
// tvmhistory program. They all meet in the same history.sqlite3, so a test has to start the
// simulator and call Run before it uses the others.
struct ProtocolItems : VerifyLink {
    char dir[64] = "/tmp/tvmrun-items-XXXXXX";
    // What the last Run printed; each Run replaces both, so a failure message shows just the run
    // it belongs to.
    std::string out, err;

    void SetUp() override {
        VerifyLink::SetUp();
        // mkdtemp writes the final name into dir itself, so Path gives a usable name only from
        // here on, and everything that calls it has to come later.
        ASSERT_NE(mkdtemp(dir), nullptr);
        setenv("TVM_HISTORY_DB", Path("history.sqlite3").c_str(), 1);
        setenv("TVM_NO_SHOW", "1", 1);
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before anything reads it.
        std::ofstream(Path("lab.ini")) << kLab;
        setenv("TVM_LAB_SETTINGS", Path("lab.ini").c_str(), 1);
        SetReportProgramDir(tvmtest::built::bin().c_str());
    }
    void TearDown() override {
        unsetenv("TVM_LAB_SETTINGS");
        // Remade sets the statements and the note for the whole process; they are dropped here so
        // that the next test does not print them in its own report.
        SetReportStatements(nullptr);
        SetReportLabNote(nullptr, nullptr);
        std::system(("rm -rf " + std::string(dir)).c_str());
        VerifyLink::TearDown();
    }
    std::string Path(const std::string &name) const { return std::string(dir) + "/" + name; }

    // Runs the procedure, its protocol into a folder of its own.
    int Run(const std::string &procedure, const std::string &folder) {
        // The same procedure file is overwritten by each Run, while the folder for the workbook
        // changes from call to call.
        const std::string proc = Path("procedure.ini");
        std::ofstream(proc) << procedure;
        mkdir(Path(folder).c_str(), 0700);
        FILE *o = tmpfile(), *e = tmpfile();
        const int status = tvmrun::Run({proc, "--protocol", Path(folder), "--connect-timeout", "20"}, o, e);
        // Both streams were just written to, so they are rewound before reading. Closing a tmpfile
        // also deletes it.
        for (auto [f, s] : {std::pair{o, &out}, std::pair{e, &err}}) {
            std::rewind(f);
            char buf[4096];
            size_t n;
            // A test may call Run twice; without this the second text would be added to the first.
            s->clear();
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s->append(buf, n);
            std::fclose(f);
        }
        return status;
    }

    // The one workbook of a folder.
    xlrtest::BookView Book(const std::string &folder) const {
        // Relies on the folder holding exactly one workbook. With two, ls would give two names
        // with a line break between them, and the path built from that would name no file. That is
        // why each Run and each Remade gets a new folder.
        std::string name;
        xlrtest::run_capture({"sh", "-c", "ls " + Path(folder) + " | grep 'xlsx$'"}, name);
        if (!name.empty() && name.back() == '\n') name.pop_back();
        return xlrtest::read_book(Path(folder) + "/" + name);
    }

    // The caller closes the handle. Failure is recorded with the library's reason but does not
    // stop the test, as a function that returns a value cannot use ASSERT. Approving and reissuing
    // need HIST_OPEN_WRITE.
    TvmHistory *Open(int mode = HIST_OPEN_READONLY) const {
        TvmHistory *h = nullptr;
        char why[256] = "";
        EXPECT_EQ(hist_Open(Path("history.sqlite3").c_str(), mode, &h, why, sizeof why), HIST_OK) << why;
        return h;
    }

    int64_t Newest() const {
        TvmHistory *h = Open();
        int64_t id = 0;
        // Asks for a single run and relies on the list starting with the latest. The callback
        // captures nothing, so that it converts to a plain function pointer; the id travels
        // through ctx and stays 0 if no run is listed.
        hist_ListRuns(
            h, nullptr, 0, 1,
            [](const HistRun *r, void *ctx) {
                *static_cast<int64_t *>(ctx) = r->Id;
                return 1;
            },
            &id);
        hist_Close(h);
        return id;
    }

    // The protocol of a stored run made again from the history, as the
    // history window makes it, into a folder of its own.
    xlrtest::BookView Remade(int64_t id, const std::string &folder) {
        TvmHistory *h = Open();
        auto run = std::make_unique<HistRun>();
        auto dev = std::make_unique<TDev>();
        EXPECT_EQ(hist_LoadRun(h, id, run.get()), HIST_OK) << hist_LastError(h);
        EXPECT_EQ(hist_LoadDev(h, id, dev.get()), HIST_OK) << hist_LastError(h);
        hist_Close(h);
        // The report needs more than the device data: the decision rule, the tolerances of the two
        // relay contacts and the statements are taken from the stored run, not from the procedure
        // file.
        procedure::LabNote note;
        note.rule = metrology::Rule(run->DecisionRule);
        for (int k = 0; k < 2; ++k) {
            note.relayTol[k] = run->RelayTol[k];
            note.relayResetTol[k] = run->RelayResetTol[k];
        }
        note.statements = procedure::StoredStatements(*run);
        // Kinds other than relay and calibration are laid out as a verification.
        const int32_t kind = run->Kind == HIST_KIND_RELAY         ? XLR_KIND_RELAY
                             : run->Kind == HIST_KIND_CALIBRATION ? XLR_KIND_CALIBRATION
                                                                  : XLR_KIND_VERIFICATION;
        auto rec = std::make_unique<TAllTextToExcel>();
        procedure::AssembleReport(*rec, *dev, kind, {}, procedure::StoredResults(*dev, *run), note);
        // The report is given a pointer into this local, so it has to stay alive until FormReport
        // has finished.
        procedure::StatementTexts texts;
        procedure::ReportStatements(note, kind, texts);
        SetReportStatements(&texts.view);
        // Passes on the stored number, so the remade protocol carries the number of the run it
        // comes from.
        SetReportLabNote(run->ProtocolNo, nullptr);
        mkdir(Path(folder).c_str(), 0700);
        // The output folder is a setting of the whole process, set for this one report and cleared
        // right after it.
        SetReportProtocolDir(Path(folder).c_str());
        EXPECT_EQ(FormReport(rec.get()), XLR_OK);
        SetReportProtocolDir(nullptr);
        return Book(folder);
    }

    // A copy of a folder's workbook beside the other tests' screenshots,
    // to be rendered and looked at.
    void KeepForScreenshot(const std::string &folder, const std::string &name) const {
        // Lies in the build tree, outside the temporary directory, because TearDown deletes the
        // latter. Results are not checked here: an existing folder is fine, and a failed copy does
        // not fail the test.
        const std::string shots = tvmtest::built::bin() + "/screenshots";
        mkdir(shots.c_str(), 0755);
        std::string said;
        xlrtest::run_capture({"sh", "-c", "cp " + Path(folder) + "/*.xlsx '" + shots + "/" + name + "'"}, said);
    }

    // The certificate of channel ch (1..4) of run id, as path=text lines.
    std::string Certificate(int64_t id, int ch) {
        // The run and channel are part of the name, so certificates of different runs stay apart;
        // exporting the same run again, as after its approval, writes to the same path.
        const std::string file = Path("cert-" + std::to_string(id) + "-" + std::to_string(ch) + ".xml");
        std::string said;
        // The configuration directory points into the temporary one, for this command alone, so
        // that the settings of whoever runs the tests do not shape the certificate. Error output
        // is joined to the normal output to appear in the failure message.
        const std::string cmd = "XDG_CONFIG_HOME=" + Path("none") + " " + tvmtest::built::tvmhistory + " --db " +
                                Path("history.sqlite3") + " export --dcc " + std::to_string(id) + " --channel " +
                                std::to_string(ch) + " " + file + " 2>&1";
        EXPECT_EQ(xlrtest::run_capture({"sh", "-c", cmd}, said), 0) << said;
        std::string text;
        // With -c, Python puts the first argument after the script into sys.argv[1], which is
        // where the script looks for the file.
        EXPECT_EQ(xlrtest::run_capture({"python3", "-c", kCertificate, file}, text), 0);
        return text;
    }
};

// The column A lines of a worksheet from row `from` on.
std::string LinesFrom(const xlrtest::SheetView &s, int from) {
    std::string t;
    // Covers 40 rows, for example 51 to 90 for a verification. Empty cells are left out, and a
    // sentence spread over two cells keeps a line break at the join, so a searched text must fit
    // in one cell.
    for (int row = from; row < from + 40; ++row)
        if (std::string v = s.at("A" + std::to_string(row)); !v.empty()) t += v + "\n";
    return t;
}

// Holds bare pointers and owns nothing; the tables are filled from string literals, which live as
// long as the program.
struct Cell {
    const char *item;  // the clause of ISO/IEC 17025 7.8, as docs/reports.md names it
    const char *ref;   // a cell, or "foot": a line below the signature
    const char *says;  // a part of what it holds ("": anything but nothing)
};

// The second argument is the first row below the signature: 51 for verification, 50 for
// calibration, 46 for a relay check. Mismatches do not stop the loop, so one run reports all the
// cells that are wrong.
void ExpectCells(const xlrtest::SheetView &s, int foot, const std::vector<Cell> &cells) {
    const std::string lines = LinesFrom(s, foot);
    for (const Cell &c : cells) {
        SCOPED_TRACE(std::string(c.item) + " " + c.ref);
        const std::string held = std::string(c.ref) == "foot" ? lines : s.at(c.ref);
        // An empty text is found in any string, even an empty one, so the search below would pass
        // on a blank cell; this case needs its own check.
        if (!*c.says) EXPECT_FALSE(held.empty()) << s.name << " " << c.ref << " is empty";
        else EXPECT_NE(held.find(c.says), std::string::npos) << s.name << " " << c.ref << ": " << held;
    }
}

// The items every kind's protocol carries at its foot.
const std::vector<Cell> kFoot = {
    {"7.8.2.1 c", "foot", "Место проведения работ: на месте эксплуатации, цех 3"},
    {"7.8.2.1 e", "foot", "Адрес владельца: г. Казань, ул. Речная, д. 1"},
    {"7.8.2.1 n", "foot", "Отклонения от методики: точка 100 % снята при 99 %"},
    {"7.8.2.1 o", "foot", "Протокол не утверждён (проект)."},
};

// The items the verification and calibration sheets carry above the foot.
std::vector<Cell> SheetCells(const char *title, const char *operatorCaption) {
    // The caption's cell also tells the layouts apart. The calibration sheet has its signature row
    // one higher, so "E46" leads to the date in B46 and "E47" to the one in B47. The operator's
    // name is in a different column in each, so callers add it themselves.
    const bool calibration = std::string(operatorCaption) == "E46";
    return {
        {"7.8.2.1 a", "A4", title},
        {"7.8.2.1 d", "A3", "ПРОТОКОЛ № 20"},
        {"7.8.2.1 g", "C8", ""},
        {"7.8.2.1 g", "E7", ""},
        {"7.8.2.1 i", calibration ? "B46" : "B47", "20"},
        {"7.8.2.1 m", "D32", ""},
        {"7.8.2.1 m", "F32", ""},
        {"7.8.3", "D18", ""},
        {"7.8.4", "A16", "С-ВЯ/01-02-2026/1234"},
        {"7.8.2.1 b", "A1", "Наименование организации: ООО \"Метролог\", г. Казань, ул. Лесная, д. 5"},
        {"7.8.2.1 e", "C6", "ООО \"Завод\""},
        {"7.8.2.1 f", "F10", "МИ 1997-89"},
        {"inspection", "A22", "Внешний осмотр: соответствует"},
        {"inspection", "A23", "Опробование: не соответствует: заедает кран"},
        {"7.8.2.1 o", operatorCaption, "инженер по метрологии:"},
    };
}

TEST_F(ProtocolItems, VerificationCarriesEveryItem) {
    sim_on(5, kBench);
    // The order of the pieces matters: [run] is opened here, kRecorded goes on with its keys and
    // then opens [conditions], and the sensor follows. The run is expected to pass although the
    // recorded functional check reads as not conforming: that remark is printed but does not
    // decide the result.
    ASSERT_EQ(Run(std::string("[run]\nkind = verification\nmethod = МИ 1997-89\n") + kRecorded + kSensor1, "p"),
              tvmrun::kPass)
        << err << out;
    REQUIRE_READER();
    const xlrtest::BookView book = Book("p");
    ASSERT_TRUE(book.ok);
    const xlrtest::SheetView &s = book.sheets[0];
    std::vector<Cell> cells = SheetCells("поверки", "E47");
    cells.push_back({"7.8.2.1 g", "G47", "Иванов И. И."});
    cells.push_back({"7.8.6 c", "A44", "Правило принятия решения: простая приёмка."});
    cells.push_back({"7.8.2.1 l", "foot", "Результаты поверки относятся только к поверенному средству измерений."});
    for (const Cell &c : kFoot) cells.push_back(c);
    // kFoot includes the draft line, so this full table fits a protocol fresh from Run, not one
    // that has been authorised.
    ExpectCells(s, 51, cells);

    const int64_t id = Newest();
    const std::string cert = Certificate(id, 1);
    EXPECT_NE(cert.find("/calibrationLaboratory/contact/name/content=ООО \"Метролог\""), std::string::npos) << cert;
    EXPECT_NE(cert.find("/customer/location/further/content=г. Казань, ул. Речная, д. 1"), std::string::npos) << cert;
    EXPECT_NE(cert.find("/respPerson/role=инженер по метрологии"), std::string::npos) << cert;
    EXPECT_EQ(cert.find("mainSigner"), std::string::npos) << "a draft has no signer";

    // Authorised by someone else: the protocol made again names them.
    TvmHistory *h = Open(HIST_OPEN_WRITE);
    // The name is that of the operator in kRecorded, and nobody may authorise their own run. The
    // refusal must leave the run a draft, or the approval that follows would not succeed.
    EXPECT_EQ(hist_Approve(h, id, "Иванов И. И.", nullptr), HIST_E_OWNRUN);
    ASSERT_EQ(hist_Approve(h, id, "Петров П. П.", "начальник лаборатории"), HIST_OK) << hist_LastError(h);
    hist_Close(h);
    const xlrtest::BookView signed_ = Remade(id, "again");
    ASSERT_TRUE(signed_.ok);
    KeepForScreenshot("again", "protocol_authorised.xlsx");
    // The text breaks off after the first two digits of the year, so the day of approval does not
    // matter.
    ExpectCells(signed_.sheets[0], 51,
                {{"7.8.2.1 o", "foot", "Протокол утвердил: Петров П. П., начальник лаборатории, 20"},
                 {"7.8.2.1 o", "G47", "Иванов И. И."}});
    // ExpectCells can only show that a text is there; that the draft line has gone needs a search
    // of its own.
    EXPECT_EQ(LinesFrom(signed_.sheets[0], 51).find("не утверждён"), std::string::npos);
    const std::string approved = Certificate(id, 1);
    EXPECT_NE(approved.find("/respPerson/person/name/content=Петров П. П."), std::string::npos) << approved;
    EXPECT_NE(approved.find("/respPerson/mainSigner=true"), std::string::npos) << approved;

    // A corrected issue names the one it replaces, in the protocol and the certificate.
    h = Open(HIST_OPEN_WRITE);
    // Starts zeroed with just the address filled in, the one thing this issue corrects.
    HistReview fix{};
    fix.OwnerAddress = "г. Казань, ул. Речная, д. 3";
    int64_t again = 0;
    // The operator may issue a correction, though not authorise one: the new run, whose id is
    // returned in again, is expected to be a draft once more.
    ASSERT_EQ(hist_Reissue(h, id, &fix, "2027/099", "адрес владельца указан неверно", "Иванов И. И.", &again), HIST_OK)
        << hist_LastError(h);
    // Loaded for its protocol number, which depends on the year and so cannot be written out in
    // the expectation.
    static HistRun old;
    ASSERT_EQ(hist_LoadRun(h, id, &old), HIST_OK);
    hist_Close(h);
    const xlrtest::BookView reissued = Remade(again, "reissued");
    ASSERT_TRUE(reissued.ok);
    // Compares the whole cell, so nothing may stand before, between or after the two numbers.
    EXPECT_EQ(reissued.sheets[0].at("A3"), std::string("ПРОТОКОЛ № 2027/099 взамен № ") + old.ProtocolNo);
    ExpectCells(reissued.sheets[0], 51,
                {{"7.8.2.1 e", "foot", "Адрес владельца: г. Казань, ул. Речная, д. 3"},
                 {"7.8.2.1 o", "foot", "Протокол не утверждён (проект)."}});
    const std::string substituted = Certificate(again, 1);
    EXPECT_NE(substituted.find("/reportAmendedSubstituted/"), std::string::npos) << substituted;
}

TEST_F(ProtocolItems, CalibrationCarriesEveryItemAndConcludesOnlyAgainstANamedDocument) {
    sim_on(5, kBench);
    ASSERT_EQ(Run(std::string("[run]\nkind = calibration\nmethod = МИ 1997-89\n") + kRecorded + kSensor1, "plain"),
              tvmrun::kPass)
        << err << out;
    REQUIRE_READER();
    const xlrtest::BookView plain = Book("plain");
    ASSERT_TRUE(plain.ok);
    // Passing "E46" selects the calibration rows; the foot accordingly begins at 50, not 51.
    std::vector<Cell> cells = SheetCells("калибровки", "E46");
    cells.push_back({"7.8.2.1 g", "H46", "Иванов И. И."});
    cells.push_back(
        {"7.8.2.1 l", "A43", "Результаты калибровки относятся только к калиброванному средству измерений."});
    for (const Cell &c : kFoot) cells.push_back(c);
    ExpectCells(plain.sheets[0], 50, cells);
    // Conformity must be missing from both the sheet and the certificate, since the procedure
    // names no document to conform to.
    EXPECT_EQ(LinesFrom(plain.sheets[0], 50).find("соответствует требованиям"), std::string::npos)
        << "a plain calibration states no conformity";
    const std::string plainCert = Certificate(Newest(), 1);
    EXPECT_EQ(plainCert.find("/statement/conformity="), std::string::npos) << plainCert;

    // The second run goes into the same history, so Newest now returns this one. The conformity
    // key has to come before kRecorded, whose last section is no longer [run].
    ASSERT_EQ(Run(std::string("[run]\nkind = calibration\nmethod = МИ 1997-89\nconformity = ТУ 4212-001\n") +
                      kRecorded + kSensor1,
                  "named"),
              tvmrun::kPass)
        << err << out;
    const xlrtest::BookView named = Book("named");
    ASSERT_TRUE(named.ok);
    // The sentence is wrapped over two cells of column A after "принятия", so its halves are
    // looked for separately.
    ExpectCells(named.sheets[0], 50,
                {{"7.8.6 b", "foot", ": соответствует требованиям ТУ 4212-001. Правило принятия"},
                 {"7.8.6 c", "foot", "решения: простая приёмка."}});
    const std::string specCert = Certificate(Newest(), 1);
    EXPECT_NE(specCert.find("/statement/norm=ТУ 4212-001"), std::string::npos) << specCert;
}

TEST_F(ProtocolItems, RelayCheckCarriesEveryItem) {
    sim_on(5, kBench);
    ASSERT_EQ(Run(std::string("[run]\nkind = relay\n") + kRecorded + kSwitch, "p"), tvmrun::kPass) << err << out;
    REQUIRE_READER();
    const xlrtest::BookView book = Book("p");
    ASSERT_TRUE(book.ok);
    // The relay sheet is laid out differently, so it has its own table instead of SheetCells, and
    // the organisation, inspection and functional check are expected at its foot, not near the
    // top.
    std::vector<Cell> cells = {
        {"7.8.2.1 e", "B4", "ООО \"Завод\""},
        {"7.8.2.1 d", "A2", "№ 20"},
        {"7.8.2.1 g", "K30", "77-1201"},
        {"7.8.2.1 i", "D42", "20"},
        {"7.8.2.1 m", "K31", ""},
        {"7.8.3", "C16", ""},
        {"7.8.4", "A10", "С-ВЯ/01-02-2026/1234"},
        {"contacts", "A37", "Контакт 1: допуск срабатывания / зоны возврата, кПа"},
        {"contacts", "K37", "±5 / ±2"},
        {"7.8.6 b", "K38", "соответствует"},
        {"7.8.2.1 o", "F42", "инженер по метрологии:"},
        {"7.8.2.1 o", "H42", "Иванов И. И."},
        {"7.8.2.1 b", "foot", "Организация: ООО \"Метролог\", г. Казань, ул. Лесная, д. 5"},
        {"inspection", "foot", "Внешний осмотр: соответствует"},
        {"inspection", "foot", "Опробование: не соответствует: заедает кран"},
        {"7.8.6 c", "foot", "Правило принятия решения: простая приёмка"},
        {"7.8.2.1 l", "foot", "Результаты проверки относятся только к проверенным реле."},
    };
    for (const Cell &c : kFoot) cells.push_back(c);
    ExpectCells(book.sheets[0], 46, cells);
    // The switch sits on channel 4, so its certificate is exported for that channel.
    const std::string cert = Certificate(Newest(), 4);
    EXPECT_NE(cert.find("/customer/location/further/content=г. Казань, ул. Речная, д. 1"), std::string::npos) << cert;
}

TEST_F(ProtocolItems, HartAsFoundAndAsLeftCarryEveryItemOnBothSheets) {
    sim_on(5, kBench);
    ASSERT_EQ(Run(std::string("[run]\nkind = hart\nmethod = МИ 1997-89\n") + kRecorded + kHartSensor, "p"),
              tvmrun::kPass)
        << err << out;
    REQUIRE_READER();
    const xlrtest::BookView book = Book("p");
    ASSERT_TRUE(book.ok);
    ASSERT_GE(book.sheets.size(), 4u);
    // Both point into book.sheets, so the book must outlive them and its list of sheets must not
    // change.
    const xlrtest::SheetView *left = nullptr, *found = nullptr;
    // The two protocols are recognised by being visible and by A3 starting with the word for
    // protocol; rfind with position 0 tests just the beginning. The mark in the sheet's name then
    // separates as found from as left.
    for (const xlrtest::SheetView &s : book.sheets) {
        // the protocol's own sheets (an uncertainty budget has its own)
        if (s.state != "visible" || s.at("A3").rfind("ПРОТОКОЛ", 0) != 0) continue;
        (s.name.find(procedure::kAsFoundMark) != std::string::npos ? found : left) = &s;
    }
    ASSERT_TRUE(left && found);
    for (const xlrtest::SheetView *s : {left, found}) {
        SCOPED_TRACE(s->name);
        // A HART run is expected in the verification layout, so title, cells and foot row are
        // those of the first test, for both sheets alike.
        std::vector<Cell> cells = SheetCells("поверки", "E47");
        cells.push_back({"7.8.6 c", "A44", "Правило принятия решения: простая приёмка."});
        cells.push_back({"7.8.2.1 l", "foot", "Результаты поверки относятся только к поверенному средству измерений."});
        for (const Cell &c : kFoot) cells.push_back(c);
        ExpectCells(*s, 51, cells);
    }
    // The loop has already found the decision rule in this cell; the as-found sheet must also say
    // there that the result is from before adjustment.
    EXPECT_NE(found->at("A44").find("До настройки: "), std::string::npos) << found->at("A44");
}

}  // namespace
