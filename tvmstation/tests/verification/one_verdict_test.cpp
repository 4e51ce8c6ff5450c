// SPDX-License-Identifier: GPL-3.0-or-later
// One run, one verdict: each run of the table is made once on the run
// screen and once by tvmrun, against the in-process simulator in virtual
// time, and every output is read back the way its reader reads it: the
// run screen's channel verdict (offscreen), the protocol's conclusion
// (openpyxl), the history row, the certificate's conformity statement,
// tvmrun's exit status and its ended event.  They all say the same.
//
// A new case of a verification is one row of Cases(): the simulator's
// bench, the rule, the points and the verdict every output must show; a
// relay check and an as-found / as-left HART job have cases of their own
// (aSwitchContactFailing, anAsFoundAsLeftJobAgrees).
#include <tvm/tvm_const.h>
#include <history/history.h>
#include <dcc/dcc.h>

#include <charconv>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QComboBox>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>
#include <string>
#include <vector>

#include <tvmtest/build_paths.h>
#include <xlreport/report.h>

#include <signal.h>

#include "LabPanel.h"
#include "Unit_1_regul.h"
#include "Unit_4_pov.h"
#include "Unit_5_povh.h"
#include "pov_screens.h"
#include "runner.h"
#include "workbook_reader.h"

using namespace povtest;
using stationtest::Station;
using stationtest::VirtualClock;
using Row = TFrame_Mode_3_Param;
using metrology::Rule;
using metrology::Verdict;

namespace {

// A 0..400 kPa transmitter on channel 1 whose zero is off by trim mA
// (0.074 mA: 0.4625 % of span, beyond k_Korr 0.8 x 0.5 % and within 0.5 %)
// and whose output lags `lag` kPa on a falling pressure.
std::string Bench(double trim, double lag = 0) {
    // with a point whatever the locale (std::to_string follows it: "0,016" under ru_RU)
    auto number = [](double v) {
        // to_chars writes no terminating zero, so the string is cut at the pointer it returns. Six
        // fixed decimals turn 0.12 into "0.120000"; 64 characters are ample for the small values
        // of the table.
        char text[64];
        const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 6);
        return std::string(text, r.ptr);
    };
    // The range of 400 kPa spans 16 mA, so a trim of 0.12 mA shifts each reading by 0.12 / 16 =
    // 0.75 % of span, and a lag of 1.2 kPa is 1.2 / 400 = 0.3 %. Bench(0) leaves both keys present
    // with zeros.
    return "[calibrator]\n[channel1]\ntype = plain\nlrv = 0\nurv = 400\ntrim_zero = " + number(trim) +
           "\nhysteresis = " + number(lag) + "\n";
}

// One row feeds both ways of making the run: the bench goes to the simulator, the rule to the
// laboratory settings and the procedure file, and the points and limit are typed on the screen as
// well as written to the file. The pointers are to string literals, so copying a row is cheap and
// leaves nothing to free.
struct Case {
    const char *name;
    std::string bench;
    Rule rule;
    std::vector<const char *> points;  // % of span
    const char *hystLimit;             // % of span, "" : the tolerance
    Verdict want;                      // the channel's and the run's
};

// Two things outside depend on this table. interruptedRunsAgree takes row 0 and waits for its
// second point, so the first row needs at least two points. everyOutputAgrees compares the name
// "inside the k_Korr margin" to decide whether the early warning is checked; renaming that row
// would silently drop the check.
const std::vector<Case> &Cases() {
    static const std::vector<Case> cases = {
        {"pass", Bench(0), Rule::Simple, {"0", "50", "100"}, "", Verdict::Pass},
        {"fail", Bench(0.12), Rule::Simple, {"0", "50", "100"}, "", Verdict::Fail},
        // k_Korr 0.8, T 0.5 %, errors near 0.46 %: the k_Korr margin warns,
        // the simple rule signs a pass
        {"inside the k_Korr margin", Bench(0.074), Rule::Simple, {"0", "50", "100"}, "", Verdict::Pass},
        {"conditional pass", Bench(0.074), Rule::GuardedKorr, {"0", "50", "100"}, "", Verdict::ConditionalPass},
        // 0.5125 %: past T, within T + w = 0.6 %
        {"conditional fail", Bench(0.082), Rule::GuardedKorr, {"0", "50", "100"}, "", Verdict::ConditionalFail},
        // a lag of 1.2 kPa: some 0.3 % of hysteresis against 0.2 %, every
        // error within its tolerance
        {"a hysteresis pair failing", Bench(0, 1.2), Rule::Simple, {"0", "50", "100", "50", "0"}, "0.2", Verdict::Fail},
    };
    return cases;
}

// What every output of a verdict says.
struct Expected {
    // Taken from metrology::VerdictName, and looked for on the run screen, in the protocol
    // sentence and in the certificate's declaration.
    QString words;           // the documents' words
    const char *key;         // tvmrun's and the history's name
    const char *conformity;  // the certificate's
    QColor colour;           // the run screen's
    // A plain pass alone gives kPass here; a conditional pass shares kFail with both kinds of
    // failure.
    int exit;                // tvmrun's exit status
};

// The words and the key come from the metrology functions, while the conformity, the colour and
// the exit status are written out here. A changed colour or exit code therefore fails the test
// until this table is changed too. The local Row hides the file's alias of that name inside this
// function.
Expected ExpectedOf(Verdict v) {
    struct Row {
        Verdict v;
        const char *conformity;
        QColor colour;
        int exit;
    } const rows[] = {
        {Verdict::Pass, "pass", QColor(0, 159, 0), tvmrun::kPass},
        {Verdict::ConditionalPass, "conditionalPass", QColor(230, 140, 0), tvmrun::kFail},
        {Verdict::ConditionalFail, "conditionalFail", QColor(190, 60, 0), tvmrun::kFail},
        {Verdict::Fail, "fail", QColor(206, 0, 0), tvmrun::kFail},
    };
    // The text pointers come straight from the metrology functions and the table's literals; the
    // words are decoded from UTF-8 because the screen and the workbook are compared as QString.
    for (const Row &r : rows)
        if (r.v == v)
            return {QString::fromUtf8(metrology::VerdictName(v)), metrology::VerdictKey(v), r.conformity, r.colour,
                    r.exit};
    // A verdict outside the table gives empty words and null pointers. The key must not be turned
    // into a std::string then, which is why everyOutputAgrees checks the words before anything
    // else.
    return {};
}

// The process number in the name keeps test programs running side by side from sharing one
// settings file. The path is the same throughout a process, so init, the tests and cleanup all
// reach the same file.
QString LabFile() { return QDir::tempPath() + QString("/one_verdict_%1.ini").arg(QCoreApplication::applicationPid()); }

// The name and the rule are set and the other fields keep their defaults. Callers hand the same
// value to SetLab, and where the file matters also to SaveLab, so that the window and tvmrun
// decide by one rule.
metrology::LabSettings Settings(Rule rule) {
    metrology::LabSettings lab;
    lab.name = "Лаборатория давления";
    lab.rule = rule;
    return lab;
}

// The run stored last in the history file at path.
bool LoadLast(const std::string &path, HistRun &run) {
    // The history is opened read-only, so looking at it cannot alter what the run stored. A
    // history that does not open counts as having no run.
    TvmHistory *h = nullptr;
    if (hist_Open(path.c_str(), HIST_OPEN_READONLY, &h, nullptr, 0) != HIST_OK) return false;
    // Zero stands for "no run": the callback overwrites it with the id of the run it is handed,
    // and an empty history leaves it alone.
    int64_t id = 0;
    hist_ListRuns(
        h, nullptr, 0, 1,
        [](const HistRun *r, void *ctx) {
            *static_cast<int64_t *>(ctx) = r->Id;
            return 1;
        },
        &id);
    // The id is tested first so that an empty history is not asked for run 0. The handle is closed
    // on the next line whether loading worked or not.
    const bool ok = id > 0 && hist_LoadRun(h, id, &run) == HIST_OK;
    hist_Close(h);
    return ok;
}

// The text of the first element tag (attributes or not) after from (empty: none).
std::string Between(const std::string &xml, const std::string &tag, size_t from = 0) {
    // The search for "<tag" also hits longer names that begin the same way, so the loop goes on
    // until the next character is '>' or a space. A start position of npos finds nothing and gives
    // an empty string, which lets callers pass on the result of a failed find.
    size_t a = xml.find("<" + tag, from);
    while (a != std::string::npos && xml[a + tag.size() + 1] != '>' && xml[a + tag.size() + 1] != ' ')
        a = xml.find("<" + tag, a + 1);
    if (a == std::string::npos) return {};
    // The text runs from the end of the opening tag to the first closing tag of the same name:
    // "<dcc:conformity>pass</dcc:conformity>" gives "pass". An element nested in one of its own
    // name would end it early.
    const size_t start = xml.find('>', a) + 1, b = xml.find("</" + tag + ">", start);
    return b == std::string::npos ? std::string() : xml.substr(start, b - start);
}

// The certificate's conformity statement of the run's first channel: its
// conformity and declaration.
struct Statement {
    // When no certificate could be made, conformity holds the export's error in angle brackets and
    // the declaration is empty.
    std::string conformity, declaration;
    std::string firstU;  // the first point's expanded uncertainty of the error, as written
};
// Exports the certificate of the first stored channel into folder and reads it back from the
// written file. An export error is returned as the conformity, so a failed comparison prints the
// reason, and interruptedRunsAgree can look for the word "interrupted" in it.
Statement CertificateOf(const std::string &db, const HistRun &run, const QString &folder) {
    std::string path, err;
    if (!dcc::Export(db, run.Id, run.Ch[0].Channel, dcc::LabInfo(), folder.toStdString(), &path, err))
        return {"<" + err + ">", {}, {}};
    std::ifstream in(path);
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The searches are chained: the declaration is looked for after the statement and its content
    // after the declaration, because names such as dcc:content may occur earlier in the document.
    // If a link is missing, npos is passed along and the text comes out empty.
    const size_t st = xml.find("<dcc:statement>");
    const size_t decl = xml.find("<dcc:declaration>", st);
    // The list holds values separated by spaces, and the part before the first space belongs to
    // the first point. A list of one value has no space; substr then takes the whole text.
    const std::string u = Between(xml, "si:valueExpandedMUXMLList");
    return {Between(xml, "dcc:conformity", st), Between(xml, "dcc:content", decl), u.substr(0, u.find(' '))};
}

// The value of a JSON text field "key":"..." after from.
std::string JsonField(const std::string &json, const std::string &key, size_t from = 0) {
    // A text search, not a parser: the needle includes the opening quote of the value, so a null
    // or a number under the same key does not match. The first match after from wins, so callers
    // first find the event or array they mean and start there.
    const std::string k = "\"" + key + "\":\"";
    const size_t a = json.find(k, from);
    if (a == std::string::npos) return {};
    // The value ends at the next quote and escapes are left as they stand, so this suits keys,
    // rule names and plain paths.
    const size_t b = json.find('"', a + k.size());
    return json.substr(a + k.size(), b - a - k.size());
}

// The writer leaves the stream at its end; rewinding both returns to the start and makes it legal
// to read a stream that was just written. Call it before fclose, which deletes a tmpfile.
std::string ReadAll(FILE *f) {
    std::rewind(f);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    return out;
}

// The procedure file tvmrun runs: the same parameters as typed on the screens.
std::string Procedure(const Case &c) {
    // The numbers mirror those typed on the screen: ready time 10, corridor 0.05, k_Korr 0.8,
    // upper limit 400, tolerance 0.5. Change them in both places, or the two runs are no longer
    // the same verification and their verdicts may rightly differ.
    std::string p =
        std::string("[run]\nkind = verification\nowner = ООО \"Завод\"\noperator = Иванов И. И.\nrule = ") +
        metrology::RuleKey(c.rule) +
        "\n[conditions]\ntemperature = 22.0\nhumidity = 30.0\nready_time = 10\ncorridor = 0.05\nk_korr = 0.8\n"
        "[sensor1]\nname = АИР-20\nmodel = М2\nserial = 7001\nupper = 400\ntolerance = 0.5\n";
    // Written when the row has a limit. Without the line, as without an entry on the screen, the
    // tolerance serves as the limit.
    if (*c.hystLimit) p += std::string("hysteresis_limit = ") + c.hystLimit + "\n";
    p += "[points]\n";
    // The points keep the order of the row, repeats included: 0, 50, 100, 50, 0 is a rise and a
    // fall, and the hysteresis case needs both directions.
    for (const char *pt : c.points) p += std::string("point = ") + pt + "\n";
    return p;
}

// Types the parameters of a case on the parameters screen and applies them.
void TypeCase(TFrame_Mode_3_Param &f, const Case &c) {
    // The hysteresis limit of a case is not typed here. The caller passes the first row of
    // Cases(), which has none.
    f.ed_Owner->setText("ООО \"Завод\"");
    f.ed_FIO->setText("Иванов И. И.");
    f.ed_tRdy->setText("10");
    f.ed_Corridor->setText("0.05");
    f.ed_kKorr->setText("0.8");
    ClickCell(f, Row::kRowOn, 0);
    EditCell(f, Row::kRowName, 0, "АИР-20");
    EditCell(f, Row::kRowModel, 0, "М2");
    EditCell(f, Row::kRowSN, 0, "7001");
    EditCell(f, Row::kRowPlo, 0, "0");
    EditCell(f, Row::kRowPhi, 0, "400");
    EditCell(f, Row::kRowErrOk, 0, "0.5");
    QTreeWidget *l = f.ListView_Points;
    // The list may come with points of its own, and the case's must stand alone. The top row is
    // made current and selected before each press, and the loop counts on the press removing it.
    while (l->topLevelItemCount() > 0) {
        l->setCurrentItem(l->topLevelItem(0));
        l->topLevelItem(0)->setSelected(true);
        Press(f.pn_Del);
    }
    // The list is empty at the start, so the point just added is expected at row k. It is selected
    // alone, since the fields edit the selected point; with the points 0, 50, 100, 50, 0, row 3
    // takes the second 50.
    for (size_t k = 0; k < c.points.size(); ++k) {
        Press(f.pn_Add);
        l->clearSelection();
        l->topLevelItem(int(k))->setSelected(true);
        f.ed_Value->setFocus();
        // Selecting the old text first makes the typed keys replace it; otherwise "50" would be
        // added to whatever the field already shows.
        f.ed_Value->selectAll();
        QTest::keyClicks(f.ed_Value, c.points[k]);
        f.ed_Time->setFocus();
        f.ed_Time->selectAll();
        QTest::keyClicks(f.ed_Time, "10");
    }
    Press(f.pn_Apply);
}

// A mistrimmed HART transmitter 0..400 kPa on channel 1: its output reads
// 0.12 mA high (0.75 % of the span) and its sensor 1.5 kPa high (0.375 %),
// failing 0.5 % as found; the trim between the passes mends both.
const char kMistrimmedHart[] =
    "[calibrator]\n[channel1]\ntype = hart\ndevice_id = 0x000303\nlrv = 0\nurv = 400\n"
    "dac_offset = 0.12\nsensor_offset = 1.5\n";

// The run of the same job as the other stage (its job's partner).
bool LoadPartner(const std::string &path, const HistRun &run, HistRun &other) {
    // Works like LoadLast, except that the history names the run through the job. The three
    // conditions are tested in order, so a run without a partner gives false and nothing is loaded
    // into other.
    TvmHistory *h = nullptr;
    if (hist_Open(path.c_str(), HIST_OPEN_READONLY, &h, nullptr, 0) != HIST_OK) return false;
    int64_t id = 0;
    const bool ok = hist_JobPartner(h, run.Id, &id) == HIST_OK && id > 0 && hist_LoadRun(h, id, &other) == HIST_OK;
    hist_Close(h);
    return ok;
}

// Has the shape plat_PostEvent calls, with the simulator as its argument. The 3000 ms match the
// unplugging in the station's half of interruptedRunsAgree, so both runs lose the link for equally
// long.
void UnplugFor3s(void *sim) { tvmsim_Unplug(static_cast<tvmsim_Sim *>(sim), 3000); }
// The signal goes to the test process itself, in which tvmrun::Run is executing. It must come
// while the run handles SIGINT, because the default action would end the whole test program.
void Interrupt(void *) { raise(SIGINT); }

}  // namespace

// The tests share one pattern: a temporary folder with a history for each program, a run in the
// window, the window destroyed, then tvmrun called as a function in the same process, and at the
// end the stored and written results compared. The order matters, as both programs work on the one
// link library and the same virtual clock.
class OneVerdictTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test and each data row. Deleting the file gives every row a
    // start without settings from the row before.
    void init() {
        qputenv("TVM_LAB_SETTINGS", LabFile().toLocal8Bit());
        QFile::remove(LabFile());
    }
    // Runs also after a failed check has left the test early, so the temporary directory does not
    // fill up with settings files.
    void cleanup() { QFile::remove(LabFile()); }

    void everyOutputAgrees_data() {
        QTest::addColumn<int>("index");
        // The index is passed rather than the row, as an int needs no metatype of its own. The
        // row's name becomes the data tag, by which a single case can be run from the command
        // line.
        for (size_t k = 0; k < Cases().size(); ++k) QTest::newRow(Cases()[k].name) << int(k);
    }

    // Makes the run of one row twice and compares the outputs with ExpectedOf. The screen is
    // checked while the window lives; the histories, certificates and protocols are read after
    // both runs have ended.
    void everyOutputAgrees() {
        QFETCH(int, index);
        const Case &c = Cases()[size_t(index)];
        const Expected want = ExpectedOf(c.want);
        QVERIFY(!want.words.isEmpty());
        // Declared before the clock and the station, so it is destroyed after them: the folder
        // with the databases goes last.
        QTemporaryDir dir;
        const std::string stationDb = (dir.path() + "/station.sqlite3").toStdString();
        const std::string runDb = (dir.path() + "/tvmrun.sqlite3").toStdString();
        // Set before the station is made so that its runs go to a database of this test. tvmrun is
        // given its own database by --history, which keeps the two "last runs" apart.
        qputenv("TVM_HISTORY_DB", QByteArray::fromStdString(stationDb));
        std::string why;
        // The rule is given twice, to the settings file and to the running station, so that no
        // reader of either falls back on another rule.
        QVERIFY(metrology::SaveLab(LabFile().toStdString(), Settings(c.rule), why));
        station::SetLab(Settings(c.rule));
        VirtualClock clock;
        clock.Simulator(7, c.bench.c_str());

        // ---- the station -------------------------------------------------------------
        protocoltest::ReportFolder reports;
        QVERIFY(reports.ok());
        // Held by pointer so that the window can be destroyed in the middle of the test, before
        // tvmrun starts.
        auto st = std::make_unique<Station>();
        QTest::qWait(20);
        // The limit is in virtual seconds. Both conditions are needed before going on: a found
        // calibrator and a valid measurement from it.
        QVERIFY(clock.RunUntil([] { return ::Dev.LinkState == LINK_FOUND && ::Dev.Cmu_IsValid; }, 30));
        clock.Run(4);
        st->form->SelectMode(2);
        TFrame_Mode_3_Param &f = *st->form->Frame_Mode_3_Param1;
        f.ed_Owner->setText("ООО \"Завод\"");
        f.ed_FIO->setText("Иванов И. И.");
        f.ed_tRdy->setText("10");
        f.ed_Corridor->setText("0.05");
        f.ed_kKorr->setText("0.8");
        ClickCell(f, Row::kRowOn, 0);
        EditCell(f, Row::kRowName, 0, "АИР-20");
        EditCell(f, Row::kRowModel, 0, "М2");
        EditCell(f, Row::kRowSN, 0, "7001");
        EditCell(f, Row::kRowPlo, 0, "0");
        EditCell(f, Row::kRowPhi, 0, "400");
        EditCell(f, Row::kRowErrOk, 0, "0.5");
        // Left untouched when the row has no limit, so that the tolerance applies. The cell is
        // filled before Apply, which takes the table as a whole.
        if (*c.hystLimit) EditCell(f, Row::kRowHystLimit, 0, c.hystLimit);
        QTreeWidget *l = f.ListView_Points;
        while (l->topLevelItemCount() > 0) {
            l->setCurrentItem(l->topLevelItem(0));
            l->topLevelItem(0)->setSelected(true);
            Press(f.pn_Del);
        }
        for (size_t k = 0; k < c.points.size(); ++k) {
            Press(f.pn_Add);
            l->clearSelection();
            l->topLevelItem(int(k))->setSelected(true);
            f.ed_Value->setFocus();
            f.ed_Value->selectAll();
            QTest::keyClicks(f.ed_Value, c.points[k]);
            f.ed_Time->setFocus();
            f.ed_Time->selectAll();
            QTest::keyClicks(f.ed_Time, "10");
        }
        Press(f.pn_Apply);
        // Stops here if the parameters were not accepted, rather than later at a start that does
        // nothing.
        QVERIFY(f.IsReady());
        TFrame_Mode_4_Pov &pov = *st->form->Frame_Mode_4_Pov1;
        Press(st->form->pn_Mode_4_Pov);
        // A press switches the channel, so it is made only when the caption does not already say
        // that the channel takes part.
        if (pov.pn_On[0]->caption() != "Да") Press(pov.pn_On[0]);
        clock.Run(2);
        Press(pov.pn_Start);
        QVERIFY(pov.Running());
        // 1500 virtual seconds bound the whole run. If it hangs, RunUntil gives false and the test
        // fails instead of waiting for ever.
        QVERIFY(clock.RunUntil([&] { return !pov.Running(); }, 1500));
        clock.Run(2);
        QLabel *cell = pov.ChCells[0][TFrame_Mode_4_Pov::kColVerdict];
        QCOMPARE(cell->text(), want.words);
        QCOMPARE(station::TextColor(cell), want.colour);
        if (c.want == Verdict::ConditionalPass) stationtest::Screenshot(st->form.get(), "one_verdict_conditional_pass");
        // The names are plain pointers, so one side is made a std::string to compare the text and
        // not the addresses.
        if (std::string(c.name) == "inside the k_Korr margin") {
            // the margin warns beside the signed pass
            QVERIFY(pov.lab_EarlyWarning->isVisible());
            stationtest::Screenshot(st->form.get(), "one_verdict_early_warning");
        }
        Press(pov.pn_ProtPov);
        // The path is taken now, while the protocol just written is the newest report.
        const QString stationProtocol = reports.last();
        // Destroys the window before tvmrun uses the same library and simulator, and before the
        // station's history is opened for reading.
        st.reset();

        // ---- tvmrun ------------------------------------------------------------------
        const std::string proc = (dir.path() + "/procedure.ini").toStdString();
        // The stream is a temporary and is closed at the end of this statement, so the procedure
        // is complete on disk before tvmrun reads it.
        std::ofstream(proc) << Procedure(c);
        SetReportProgramDir(tvmtest::built::bin().c_str());
        FILE *out = tmpfile(), *err = tmpfile();
        // A function call, not a separate process: it returns what would be the exit status, and
        // its two streams are captured in temporary files.
        const int status = tvmrun::Run(
            {proc, "--json", "--history", runDb, "--protocol", dir.path().toStdString(), "--connect-timeout", "20"},
            out, err);
        // Both texts are read before the streams are closed, and both go into the failure message
        // below, since the status alone would not tell why a run failed.
        const std::string events = ReadAll(out), errors = ReadAll(err);
        std::fclose(out);
        std::fclose(err);
        qunsetenv("TVM_HISTORY_DB");
        QVERIFY2(status == want.exit, (std::to_string(status) + "\n" + events + errors).c_str());
        // The searches that follow start at the ended event, so that a verdict or a path in an
        // earlier event cannot be mistaken for the final one.
        const size_t ended = events.find("{\"event\":\"ended\"");
        QVERIFY2(ended != std::string::npos, events.c_str());
        QCOMPARE(JsonField(events, "verdict", ended), std::string(want.key));
        // The first verdict inside the array is the first channel's. Were the array missing, the
        // search would start at npos, give an empty text and fail the comparison.
        const size_t channels = events.find("\"channels\":[", ended);
        QCOMPARE(JsonField(events, "verdict", channels), std::string(want.key));
        QCOMPARE(JsonField(events, "rule_name", ended), std::string(metrology::RuleName(c.rule)));
        const std::string runProtocol = JsonField(events, "protocol", ended);
        QVERIFY2(!runProtocol.empty(), events.c_str());

        // ---- the two histories and their certificates ----------------------------------
        static HistRun a, b;
        QVERIFY(LoadLast(stationDb, a));
        QVERIFY(LoadLast(runDb, b));
        // Both histories pass through the same checks, each paired with its database path because
        // the certificate is exported from the database and not from the loaded run.
        for (const auto &[db, r] : {std::pair{stationDb, &a}, std::pair{runDb, &b}}) {
            // The history stores the verdict and the rule as numbers, which have to equal the
            // values of the metrology enumerations.
            QCOMPARE(r->Verdict, int32_t(c.want));
            QCOMPARE(r->Ch[0].Verdict, int32_t(c.want));
            QCOMPARE(r->DecisionRule, int32_t(c.rule));
            const Statement s = CertificateOf(db, *r, dir.path());
            QVERIFY2(s.conformity == want.conformity, s.conformity.c_str());
            // The space after the words makes them end there, so a longer verdict that merely
            // begins alike does not pass.
            QVERIFY2(QString::fromStdString(s.declaration).startsWith("Средство измерений " + want.words + " "),
                     s.declaration.c_str());
            // the certificate states the U the run's budget gave the point, as stored
            const float stored = r->Ch[0].Points[0].ExpU_pct;
            // Without this, a missing uncertainty could reach the comparison below; a NaN would
            // fail there with a message that misleads.
            QVERIFY(std::isfinite(stored) && stored > 0);
            // two significant digits, with a point whatever the locale the tests run in
            char two[32];
            // One digit after the point in scientific form gives two significant digits: 0.123
            // becomes "1.2e-01". The certificate is expected to round the stored value in the same
            // way.
            const auto e = std::to_chars(two, two + sizeof two, double(stored), std::chars_format::scientific, 1);
            // got starts at -1 because from_chars leaves its target alone when it can read
            // nothing; the stored value is positive, so an empty or garbled text cannot match.
            // This want hides the outer one within the loop.
            double want = 0, got = -1;
            std::from_chars(two, e.ptr, want, std::chars_format::scientific);
            std::from_chars(s.firstU.data(), s.firstU.data() + s.firstU.size(), got);
            // Exact equality is right here: both sides are read from decimal text, and "0.12" and
            // "1.2e-01" give the same double.
            QVERIFY2(got == want, (s.firstU + " against the stored " + std::string(two, e.ptr)).c_str());
        }

        // ---- the two protocols, as a reader sees them -------------------------------------
        if (protocoltest::ReaderPython().isEmpty()) QSKIP("python3-openpyxl is not installed");
        for (const QString &path : {stationProtocol, QString::fromStdString(runProtocol)}) {
            // The address is the sheet's index from zero, then the cell.
            const QStringList cells = protocoltest::ReadCells(path, {"0!A44"});
            QCOMPARE(cells.size(), 1);
            const QString expected = ": " + want.words + " установленным требованиям. Правило принятия решения: " +
                                     QString::fromUtf8(metrology::RuleName(c.rule)) + ".";
            // The end of the cell is compared, so what stands before the colon is left open while
            // the verdict, the sentence and the rule's name must match to the full stop.
            QVERIFY2(cells[0].endsWith(expected), qPrintable(path + ": " + cells[0]));
        }
    }

    // Runs that end early, made on the run screen and (where a program
    // alone can end it so) by tvmrun: no output signs a verdict, none
    // writes a protocol or a certificate, the history keeps the run
    // incomplete and without a verdict, the calibrator does not regulate
    // unless another task took it.
    void interruptedRunsAgree_data() {
        // The enumerations are carried as int, for which QFETCH needs no registration. The cause
        // selects a branch in the test, and a cause other than "link" and "stop" there means
        // taking the calibrator over.
        QTest::addColumn<QString>("cause");
        QTest::addColumn<int>("reason");
        QTest::addColumn<int>("exit");  // tvmrun's (-1: no such end from tvmrun)
        QTest::addColumn<int>("mode");  // the calibrator's afterwards
        using procedure::EndReason;
        QTest::newRow("lost link") << "link" << int(EndReason::LinkLost) << int(tvmrun::kNoCalibrator) << 0;
        QTest::newRow("operator stop") << "stop" << int(EndReason::Stopped) << int(tvmrun::kInterrupted) << 0;
        // only another screen of the station takes the calibrator over
        QTest::newRow("taken over") << "task" << int(EndReason::TakenOver) << -1 << 1;
    }

    // Each run is stopped after its first point, so there are measurements that could tempt an
    // output into a verdict. The empty verdict, the incomplete history row and the refused
    // certificate are checked for both programs where both can end that way.
    void interruptedRunsAgree() {
        QFETCH(QString, cause);
        QFETCH(int, reason);
        QFETCH(int, exit);
        QFETCH(int, mode);
        const Case &c = Cases()[0];
        QTemporaryDir dir;
        const std::string stationDb = (dir.path() + "/station.sqlite3").toStdString();
        const std::string runDb = (dir.path() + "/tvmrun.sqlite3").toStdString();
        qputenv("TVM_HISTORY_DB", QByteArray::fromStdString(stationDb));
        std::string why;
        QVERIFY(metrology::SaveLab(LabFile().toStdString(), Settings(c.rule), why));
        station::SetLab(Settings(c.rule));
        VirtualClock clock;
        // The simulator is kept at hand: the test unplugs it and afterwards reads from it, rather
        // than from the window, what the calibrator is doing.
        tvmsim_Sim *sim = clock.Simulator(7, c.bench.c_str());

        // ---- the station -------------------------------------------------------------
        protocoltest::ReportFolder reports;
        QVERIFY(reports.ok());
        auto st = std::make_unique<Station>();
        QTest::qWait(20);
        QVERIFY(clock.RunUntil([] { return ::Dev.LinkState == LINK_FOUND && ::Dev.Cmu_IsValid; }, 30));
        clock.Run(4);
        st->form->SelectMode(2);
        TypeCase(*st->form->Frame_Mode_3_Param1, c);
        TFrame_Mode_4_Pov &pov = *st->form->Frame_Mode_4_Pov1;
        Press(st->form->pn_Mode_4_Pov);
        if (pov.pn_On[0]->caption() != "Да") Press(pov.pn_On[0]);
        clock.Run(2);
        Press(pov.pn_Start);
        QVERIFY(pov.Running());
        // Points count from zero, so index 1 means that the first is done and the run is on its
        // way to the second.
        QVERIFY(clock.RunUntil([] { return ::Dev.iPoint >= 1; }, 600));
        if (cause == "link") {
            tvmsim_Unplug(sim, 3000);
            QVERIFY(clock.RunUntil([&] { return !pov.Running(); }, 30));
            // The run ends while the calibrator is out of reach, so releasing it has to wait for
            // the link to return. Without this wait the mode below could be read while it is still
            // owed a release.
            QVERIFY(clock.RunUntil([&] { return !st->form->Session()->ReleaseOwed(); }, 60));
        } else if (cause == "stop") {
            Press(pov.pn_Stop);
        } else {
            // Another screen sets a target pressure of its own. The Return at the end of the text
            // enters the value, and the calibrator is then expected in mode 1, regulating for that
            // screen.
            TFrame_Mode_1_Reg &reg = *st->form->Frame_Mode_1_Reg1;
            st->form->SelectMode(0);
            reg.Edit_P_target->setFocus();
            reg.Edit_P_target->clear();
            stationtest::Type(reg.Edit_P_target, "250\r");
        }
        // Gives the window and the calibrator time to settle after any of the three causes, before
        // the end reason and the mode are read.
        clock.Run(8);
        QVERIFY(!pov.Running());
        QCOMPARE(int(st->form->Session()->Ended().reason), reason);
        QVERIFY(!st->form->Session()->Results().complete);
        // A blank cell counts as empty: the requirement is that no verdict is shown.
        QVERIFY2(pov.ChCells[0][TFrame_Mode_4_Pov::kColVerdict]->text().trimmed().isEmpty(),
                 qPrintable(pov.ChCells[0][TFrame_Mode_4_Pov::kColVerdict]->text()));
        // 0 after a lost link or a stop, 1 when the other screen has taken the calibrator, as the
        // data row says.
        QCOMPARE(VirtualClock::Status(sim).mode, mode);
        st.reset();
        // Static, so the contents outlive a data row. LoadLast has to succeed before any field is
        // looked at, or the values could be those of the row before.
        static HistRun a, b;
        QVERIFY(LoadLast(stationDb, a));
        QCOMPARE(a.Complete, 0);
        QCOMPARE(a.Verdict, int32_t(HIST_VERDICT_NONE));
        QCOMPARE(a.Ch[0].Verdict, int32_t(HIST_VERDICT_NONE));
        // The export must refuse and say why; CertificateOf puts its message in place of the
        // conformity.
        QVERIFY(CertificateOf(stationDb, a, dir.path()).conformity.find("interrupted") != std::string::npos);

        // ---- tvmrun --------------------------------------------------------------------
        if (exit < 0) {
            // This early return has to clear the variable too, or the station's database would
            // still be named after its folder is gone.
            qunsetenv("TVM_HISTORY_DB");
            return;
        }
        const std::string proc = (dir.path() + "/procedure.ini").toStdString();
        std::ofstream(proc) << Procedure(c);
        SetReportProgramDir(tvmtest::built::bin().c_str());
        // well into the run: regulating towards its second point
        plat_PostEvent(25000000, cause == "link" ? UnplugFor3s : Interrupt, sim);
        FILE *out = tmpfile(), *err = tmpfile();
        const std::string out_dir = (dir.path() + "/out").toStdString();
        // A folder of its own for the protocol: the one above it already holds the databases and
        // the procedure, so the later check that no file was written would be impossible there.
        QDir().mkpath(QString::fromStdString(out_dir));
        const int status = tvmrun::Run(
            {proc, "--json", "--history", runDb, "--protocol", out_dir, "--connect-timeout", "20"}, out, err);
        const std::string events = ReadAll(out), errors = ReadAll(err);
        std::fclose(out);
        std::fclose(err);
        qunsetenv("TVM_HISTORY_DB");
        QVERIFY2(status == exit, (std::to_string(status) + "\n" + events + errors).c_str());
        const size_t ended = events.find("{\"event\":\"ended\"");
        QVERIFY2(ended != std::string::npos, events.c_str());
        // The reason is compared by its key, so the event of tvmrun and the session of the window
        // must name the same cause.
        QCOMPARE(JsonField(events, "reason", ended),
                 std::string(procedure::EndReasonKey(procedure::EndReason(reason))));
        QCOMPARE(JsonField(events, "verdict", ended), std::string("none"));
        // The key itself must be absent after the ended event, not merely empty.
        QVERIFY2(events.find("\"protocol\":", ended) == std::string::npos, events.c_str());
        QCOMPARE(QDir(QString::fromStdString(out_dir)).entryList(QDir::Files).size(), 0);
        QVERIFY(errors.find("not released") == std::string::npos);
        // The simulator is asked directly whether tvmrun left the calibrator idle; an exit status
        // cannot show that. This holds for the lost link too, where the release comes after the
        // reconnection.
        QCOMPARE(VirtualClock::Status(sim).mode, 0);
        QCOMPARE(VirtualClock::Status(sim).pc_mode, 0);
        QVERIFY(LoadLast(runDb, b));
        QCOMPARE(b.Complete, 0);
        QCOMPARE(b.Verdict, int32_t(HIST_VERDICT_NONE));
        QCOMPARE(b.Ch[0].Verdict, int32_t(HIST_VERDICT_NONE));
        QVERIFY(CertificateOf(runDb, b, dir.path()).conformity.find("interrupted") != std::string::npos);
    }

    // A switch on channel 2 closing at 104 kPa against its set point 100 ±
    // 2 kPa: the contact fails on the relay panel and in the channel table,
    // in both relay protocols, both history rows, both certificates and in
    // tvmrun's exit status and ended event.
    void aSwitchContactFailing() {
        // The contact closes 4 kPa from its set point of 100 kPa with 2 kPa allowed, so the
        // verdict is a clear fail and no rounding decides it. The relay check has its own
        // parameters tab, start mode and event array, hence a test apart from the table.
        const Expected want = ExpectedOf(Verdict::Fail);
        QTemporaryDir dir;
        const std::string stationDb = (dir.path() + "/station.sqlite3").toStdString();
        const std::string runDb = (dir.path() + "/tvmrun.sqlite3").toStdString();
        qputenv("TVM_HISTORY_DB", QByteArray::fromStdString(stationDb));
        station::SetLab(Settings(Rule::Simple));
        VirtualClock clock;
        clock.Simulator(7, "[calibrator]\n[channel2]\ntype = switch\ncontact1 = 104\nhysteresis1 = 5\n");
        protocoltest::ReportFolder reports;
        QVERIFY(reports.ok());
        auto st = std::make_unique<Station>();
        QTest::qWait(20);
        QVERIFY(clock.RunUntil(Measuring, 30));
        clock.Run(4);
        st->form->SelectMode(2);
        TFrame_Mode_3_Param &par = *st->form->Frame_Mode_3_Param1;
        // Channels count from zero here: index 1 is the simulator's channel2 and sensor2 in the
        // procedure.
        SetSensor(par, 1, "0", "400");
        par.ShowTab(3);
        par.chk_Relay1->setChecked(true);
        par.ed_P1->setText("100");
        par.ed_Hyst1->setText("5");
        par.ed_Speed->setText("0.5");
        par.ed_Tol1->setText("2");
        // Apply gives 0 when the parameters are accepted; the run below would otherwise be made
        // with others than those typed.
        QCOMPARE(par.Apply(), 0);
        TFrame_Mode_4_Pov &pov = *st->form->Frame_Mode_4_Pov1;
        Press(st->form->pn_Mode_4_Pov);
        Press(pov.pn_ModeRelay);
        Press(pov.pn_On[1]);
        clock.Run(2);
        QVERIFY(pov.pn_Start->isEnabled());
        Press(pov.pn_Start);
        // The end of the relay check is recognised by the stop button disappearing.
        QVERIFY(clock.RunUntil([&] { return pov.pn_Stop->isHidden(); }, 1500));
        clock.Run(2);
        QLabel *contact = pov.RelayLabels[1][TFrame_Mode_4_Pov::kRelayVerdict];
        QCOMPARE(contact->text(), want.words);
        QLabel *cell = pov.ChCells[1][TFrame_Mode_4_Pov::kColVerdict];
        QCOMPARE(cell->text(), want.words);
        QCOMPARE(station::TextColor(cell), want.colour);
        Press(pov.pn_ProtPov);
        const QString stationProtocol = reports.last();
        st.reset();

        const std::string proc = (dir.path() + "/relay.ini").toStdString();
        // The relay values repeat those typed above: set point 100, hysteresis 5, speed 0.5,
        // tolerance 2. Keep the two sets equal.
        std::ofstream(proc) << "[run]\nkind = relay\nowner = ООО \"Водоканал\"\noperator = Сидоров П. П.\n"
                               "[conditions]\ntemperature = 22.0\nhumidity = 30.0\n"
                               "[sensor2]\nname = ДЕМ-102\nserial = 77-1201\nupper = 400\n"
                               "[relay]\nrelay1 = yes\nsetpoint1 = 100\nhysteresis1 = 5\nspeed = 0.5\ntolerance1 = 2\n";
        SetReportProgramDir(tvmtest::built::bin().c_str());
        FILE *out = tmpfile(), *err = tmpfile();
        const int status = tvmrun::Run(
            {proc, "--json", "--history", runDb, "--protocol", dir.path().toStdString(), "--connect-timeout", "20"},
            out, err);
        const std::string events = ReadAll(out), errors = ReadAll(err);
        std::fclose(out);
        std::fclose(err);
        qunsetenv("TVM_HISTORY_DB");
        QVERIFY2(status == want.exit, (std::to_string(status) + "\n" + events + errors).c_str());
        const size_t ended = events.find("{\"event\":\"ended\"");
        QVERIFY2(ended != std::string::npos, events.c_str());
        QCOMPARE(JsonField(events, "verdict", ended), std::string(want.key));
        // The contact's verdict is looked for inside its array, as the first one after the ended
        // event is the run's.
        const size_t contacts = events.find("\"contacts\":[", ended);
        QVERIFY2(contacts != std::string::npos, events.c_str());
        QCOMPARE(JsonField(events, "verdict", contacts), std::string(want.key));
        // A failed contact must come with a figure: the largest error has to be a number and not
        // null.
        QVERIFY2(events.find("\"max_error_pct\":null", ended) == std::string::npos, events.c_str());
        const std::string runProtocol = JsonField(events, "protocol", ended);

        static HistRun a, b;
        QVERIFY(LoadLast(stationDb, a));
        QVERIFY(LoadLast(runDb, b));
        for (const auto &[db, r] : {std::pair{stationDb, &a}, std::pair{runDb, &b}}) {
            QCOMPARE(r->Verdict, int32_t(HIST_VERDICT_FAIL));
            // The stored channels are packed: the one that took part is Ch[0] although it is the
            // second channel. RelayVerdict[0] is its contact 1.
            QCOMPARE(r->nChannels, 1);
            QCOMPARE(r->Ch[0].RelayVerdict[0], int32_t(HIST_VERDICT_FAIL));
            QCOMPARE(r->Ch[0].Verdict, int32_t(HIST_VERDICT_FAIL));
            const Statement s = CertificateOf(db, *r, dir.path());
            QVERIFY2(s.conformity == want.conformity, s.conformity.c_str());
            QVERIFY2(QString::fromStdString(s.declaration).startsWith("Контакт 1 " + want.words + " "),
                     s.declaration.c_str());
        }
        // Without the reader the test is reported as skipped, yet the checks above have been made
        // by then and any failure among them has already ended it.
        if (protocoltest::ReaderPython().isEmpty()) QSKIP("python3-openpyxl is not installed");
        for (const QString &path : {stationProtocol, QString::fromStdString(runProtocol)}) {
            // The label is read along with the verdict, so that a shifted layout is noticed
            // instead of a neighbouring cell being taken for the conclusion.
            const QStringList cells = protocoltest::ReadCells(path, {"0!A38", "0!G38"});
            QCOMPARE(cells.size(), 2);
            QCOMPARE(cells[0], QString("Контакт 1: заключение"));
            QCOMPARE(cells[1], want.words);
        }
    }

    // An as-found / as-left HART job, from the HART screen and from tvmrun:
    // as found the transmitter fails, as left it passes, and every output
    // says so of each stage (the job's verdict is the one as left).
    void anAsFoundAsLeftJobAgrees() {
        // Two expectations are needed, one for each stage. As found, the errors of output and
        // sensor both read high and add up to about 0.75 + 0.375 = 1.125 % against a tolerance of
        // 0.5 %; the trim then brings the transmitter within it.
        const Expected pass = ExpectedOf(Verdict::Pass), fail = ExpectedOf(Verdict::Fail);
        QTemporaryDir dir;
        const std::string stationDb = (dir.path() + "/station.sqlite3").toStdString();
        const std::string runDb = (dir.path() + "/tvmrun.sqlite3").toStdString();
        qputenv("TVM_HISTORY_DB", QByteArray::fromStdString(stationDb));
        std::string saved;
        QVERIFY(metrology::SaveLab(LabFile().toStdString(), Settings(Rule::Simple), saved));
        station::SetLab(Settings(Rule::Simple));
        VirtualClock clock;
        // Kept so that it can be detached before the second half, which needs a transmitter that
        // has not been trimmed.
        tvmsim_Sim *first = clock.Simulator(7, kMistrimmedHart);
        protocoltest::ReportFolder reports;
        QVERIFY(reports.ok());
        auto st = std::make_unique<Station>();
        QTest::qWait(20);
        QVERIFY(clock.RunUntil(Measuring, 30));
        clock.Run(4);
        st->form->SelectMode(2);
        TFrame_Mode_3_Param &par = *st->form->Frame_Mode_3_Param1;
        par.ed_FIO->setText("Иванов И. И.");
        QCOMPARE(par.Apply(), 0);
        TFrame_Mode_5_PovH &h = *st->form->Frame_Mode_5_PovH1;
        Press(st->form->pn_Mode_5_PovHart);
        clock.Run(2);
        Press(h.pn_Tune);
        h.chk_AsFound->setChecked(true);
        Press(h.pn_Start);
        QVERIFY(h.IsRunning());
        // Twice the time of the other tests, as the points are run before and after the trim.
        QVERIFY(clock.RunUntil([&] { return !h.IsRunning(); }, 3000));
        clock.Run(2);
        // The job is started on the HART screen, but its points and verdict are shown on the run
        // screen, where the protocol is also made.
        TFrame_Mode_4_Pov &pov = *st->form->Frame_Mode_4_Pov1;
        QVERIFY(pov.AsFound());
        QLabel *cell = pov.ChCells[0][TFrame_Mode_4_Pov::kColVerdict];
        QCOMPARE(cell->text(), pass.words);  // the points as left
        QCOMPARE(station::TextColor(cell), pass.colour);
        Press(pov.pn_ProtPov);
        const QString stationProtocol = reports.last();
        st.reset();

        // a transmitter as mistrimmed as the first was (that one is trimmed now)
        tvmsim_Detach(first);
        // Takes the port just given up by the first simulator, with the same bench, so tvmrun
        // meets the fault that the station met.
        clock.Simulator(7, kMistrimmedHart);
        const std::string proc = (dir.path() + "/hart.ini").toStdString();
        std::ofstream(proc)
            << "[run]\nkind = hart\noperator = Иванов И. И.\n[conditions]\ntemperature = 22.0\nhumidity = 30.0\n"
               "[sensor1]\ntolerance = 0.5\n"
               "[points]\npoint = 0\npoint = 50\npoint = 100\n[hart]\ntrim = yes\nas_found = yes\n";
        SetReportProgramDir(tvmtest::built::bin().c_str());
        FILE *out = tmpfile(), *err = tmpfile();
        const int status = tvmrun::Run(
            {proc, "--json", "--history", runDb, "--protocol", dir.path().toStdString(), "--connect-timeout", "20"},
            out, err);
        const std::string events = ReadAll(out), errors = ReadAll(err);
        std::fclose(out);
        std::fclose(err);
        qunsetenv("TVM_HISTORY_DB");
        // The job ends with a pass although its first stage failed: the exit status follows the
        // verdict as left.
        QVERIFY2(status == pass.exit, (std::to_string(status) + "\n" + events + errors).c_str());
        const size_t ended = events.find("{\"event\":\"ended\"");
        QVERIFY2(ended != std::string::npos, events.c_str());
        QCOMPARE(JsonField(events, "verdict", ended), std::string(pass.key));
        // The as-found results have an array of their own in the ended event; the search starts
        // there to pass over the job's verdict.
        const size_t found = events.find("\"as_found\":[", ended);
        QVERIFY2(found != std::string::npos, events.c_str());
        QVERIFY2(JsonField(events, "verdict", found) == fail.key, events.c_str());
        const std::string runProtocol = JsonField(events, "protocol", ended);

        static HistRun left[2], before[2];
        const std::string dbs[2] = {stationDb, runDb};
        // Index 0 is the station's history, 1 is tvmrun's. The as-left run is the last stored, and
        // its partner in the job is the as-found one; the stage fields confirm that the two are
        // not swapped.
        for (int k = 0; k < 2; ++k) {
            QVERIFY(LoadLast(dbs[k], left[k]));
            QVERIFY(LoadPartner(dbs[k], left[k], before[k]));
            QCOMPARE(left[k].JobStage, int32_t(HIST_STAGE_AS_LEFT));
            QCOMPARE(before[k].JobStage, int32_t(HIST_STAGE_AS_FOUND));
            QCOMPARE(left[k].Verdict, int32_t(HIST_VERDICT_PASS));
            QCOMPARE(before[k].Verdict, int32_t(HIST_VERDICT_FAIL));
            QCOMPARE(left[k].Ch[0].Verdict, int32_t(HIST_VERDICT_PASS));
            QCOMPARE(before[k].Ch[0].Verdict, int32_t(HIST_VERDICT_FAIL));
            // Each stage gets its own certificate, exported by its own run id, so the failure as
            // found stays on record beside the pass.
            for (const auto &[run, want] : {std::pair{&left[k], &pass}, std::pair{&before[k], &fail}}) {
                const Statement s = CertificateOf(dbs[k], *run, dir.path());
                QVERIFY2(s.conformity == want->conformity, s.conformity.c_str());
                QVERIFY2(QString::fromStdString(s.declaration).startsWith("Средство измерений " + want->words + " "),
                         s.declaration.c_str());
            }
        }

        if (protocoltest::ReaderPython().isEmpty()) QSKIP("python3-openpyxl is not installed");
        for (const QString &path : {stationProtocol, QString::fromStdString(runProtocol)}) {
            // the sheet as left first, the one as found after the channels' four
            const QStringList cells = protocoltest::ReadCells(path, {"0!A44", "4!A44"});
            QCOMPARE(cells.size(), 2);
            QVERIFY2(cells[0].contains(": " + pass.words + " установленным требованиям."),
                     qPrintable(path + ": " + cells[0]));
            // The opening words mark the sheet as the one before the adjustment, so finding the
            // as-left sheet twice would not pass.
            QVERIFY2(cells[1].startsWith("До настройки: ") &&
                         cells[1].contains(": " + fail.words + " установленным требованиям."),
                     qPrintable(path + ": " + cells[1]));
        }
    }
};

// Supplies main with an application object, which the widgets need. The generated moc file is
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(OneVerdictTest)
#include "one_verdict_test.moc"
