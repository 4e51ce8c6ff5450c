// SPDX-License-Identifier: GPL-3.0-or-later
// Certificates of runs made against the in-process simulator in virtual
// time and stored in a real history file: each one validated against the
// schema with xmllint, read back by Python's xml.etree, and the ways a
// certificate is refused or its file is not written.
#include "support/history_db.h"
#include "support/verify_link.h"

#include <dcc/dcc.h>

#include "text.h"

#include <pugixml.hpp>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>
#include <set>
#include <tvmtest/scenarios.h>
#include <tvmtest/build_paths.h>

namespace {

using histtest::run_command;

const char *const kTwoTransmitters = tvmtest::kPlainAndHartTransmitters;

// Runs stored through run_info start at this fixed value, and the tests give the end as an offset
// from it, such as kStart + 1800, so the stored times do not depend on the clock of the machine.
const int64_t kStart = 1765886400;

// Value initialisation sets the fields not named here to zero. Tests rely on that: a tolerance,
// limit, certificate or decision rule they do not fill in counts as not given. channels is a bit
// mask by zero-based channel, so 1u << 1 selects the second one; the runs stored with 0 keep the
// channels that took part.
HistRunInfo run_info(int32_t kind, int32_t complete, int64_t end, uint32_t channels = 0) {
    HistRunInfo info{};
    info.Kind = kind;
    info.Complete = complete;
    info.Started = kStart;
    info.Ended = end;
    info.Channels = channels;
    return info;
}

// Wraps a path for the shell commands below. A single quote inside s would end the quoted word, so
// s must not contain one; the paths passed here are built from the temporary folder, the source
// tree and generated names.
std::string shq(const std::string &s) { return "'" + s + "'"; }

// xmllint's verdict on a file against the copied schemas of a release, offline.
std::string validate(const std::string &path, dcc::Version v = dcc::Version::V3_3_0) {
    // Only 3.3.0 has a folder of its own; another version is looked up in dcc/schema itself. The
    // catalog is taken from the same folder as the schema, so each release resolves its imports
    // with its own list.
    const std::string dir = tvmtest::built::source(v == dcc::Version::V3_3_0 ? "dcc/schema/3.3.0" : "dcc/schema");
    const std::string xsd = dir + "/dcc-" + dcc::VersionName(v) + ".xsd";
    // Starts as a failure, so a command whose status is not filled in does not count as a valid
    // certificate.
    int status = -1;
    // The catalog maps the addresses the schema imports to local copies, and --nonet forbids
    // fetching the rest, so an import absent from the catalog shows up as an error. --noout keeps
    // the document itself out of the output, and 2>&1 collects the messages xmllint writes to its
    // error stream.
    std::string out = run_command("XML_CATALOG_FILES=" + shq(dir + "/catalog.xml") +
                                      " xmllint --nonet --noout --schema " + shq(xsd) + " " + shq(path) + " 2>&1",
                                  &status);
    // On failure the whole output is returned in place of the word, so a comparison with "valid"
    // prints the schema errors in the test log.
    return status == 0 ? "valid" : out;
}

// The refTypes the document uses, and those refTypeDefinitions declares.
std::set<std::string> used_ref_types(const pugi::xml_document &doc) {
    // A set, because the same refType may stand on several elements while one declaration is
    // enough for it. The attribute is kept as written, prefix included, for example
    // basic_measurementError.
    std::set<std::string> used;
    for (const pugi::xpath_node &n : doc.select_nodes("//*[@refType]"))
        used.insert(n.node().attribute("refType").value());
    return used;
}
std::set<std::string> declared_ref_types(const pugi::xml_document &doc) {
    // Tests compare this set for equality with used_ref_types, which catches both a type used
    // without a declaration and a declaration nobody uses. The comparison works on whole names, so
    // dcc:value has to spell the type just as the refType attribute does.
    std::set<std::string> declared;
    for (const pugi::xpath_node &n : doc.select_nodes("//dcc:refTypeDefinitions/dcc:refTypeDefinition")) {
        EXPECT_STREQ(n.node().child("dcc:namespace").text().get(), "basic");
        declared.insert(n.node().child("dcc:value").text().get());
    }
    return declared;
}

// The function returns a value, so it can only use EXPECT, not ASSERT. After a failed load the
// document is empty, at() then gives empty strings, and the caller's comparisons fail too.
// Assigning a new result to an existing document frees the old tree, so nodes selected from it
// earlier must not be used afterwards.
pugi::xml_document parse(const std::string &path) {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_file(path.c_str())) << path;
    return doc;
}
// Gives the text of the first match in document order. pugixml's null nodes make an expression
// without a match give "", the same as an empty element, so tests that care about absence ask
// select_node(...).node().empty() instead. An index such as [1] counts among siblings that match,
// not over the whole document.
std::string at(const pugi::xml_document &doc, const char *xpath) { return doc.select_node(xpath).node().text().get(); }

// Nine significant digits are enough to bring a float back unchanged, so the reader compares with
// the exact stored value. snprintf takes its decimal point from the process locale, which
// therefore has to be one with a point while the JSON is built.
std::string num(float v) {
    char b[32];
    snprintf(b, sizeof b, "%.9g", double(v));
    return b;
}

// Joins the simulated station of VerifyLink, whose record is Dev, with a history file of its own
// per test. A test usually runs a task, stores Dev as a run, exports a channel and then compares
// the XML with the row loaded back from the file. db is a member, so it outlives the handle that
// TearDown closes.
struct Certificates : VerifyLink {
    histtest::TempDb db;
    TvmHistory *h = nullptr;
    std::string out;  // a folder for certificates

    // The base comes first because it prepares the station. If the history cannot be opened, the
    // fatal failure keeps the test body from running, though TearDown still does.
    void SetUp() override {
        VerifyLink::SetUp();
        h = db.open();
        ASSERT_NE(h, nullptr);
        out = std::string(db.dir) + "/out";
        mkdir(out.c_str(), 0700);
    }
    // A test that closes h itself must open it again or set it to nullptr, otherwise this would
    // close the same handle a second time.
    void TearDown() override {
        hist_Close(h);
        VerifyLink::TearDown();
    }

    // Stores Dev as it stands, so the task must have finished and any change to the record must be
    // made before the call. The two method documents belong to the first and second channel in
    // turn, which the dcc:norm check relies on. On failure the returned id stays 0 and the
    // following load fails as well.
    int64_t store(int32_t kind, int32_t complete, uint32_t channels = 0) {
        HistRunInfo info = run_info(kind, complete, kStart + 1800, channels);
        info.MethodDoc[0] = "МИ 1997-89"_cp1251;
        info.MethodDoc[1] = "МИ 4212-012"_cp1251;
        int64_t id = 0;
        EXPECT_EQ(hist_StoreRun(h, &Dev, &info, &id), HIST_OK) << hist_LastError(h);
        return id;
    }

    // Exports channel ch of run id into the folder in DCC 3.3.0; the
    // written path.  Every certificate is also written in 3.2.0 (a folder
    // of its own) and must validate against that schema too.
    std::string export_dcc(int64_t id, int ch, dcc::LabInfo lab = {}) {
        // If the export fails, the path stays empty and the caller's validation fails with it.
        std::string written, old, err;
        EXPECT_TRUE(dcc::Export(db.path, id, ch, lab, out, &written, err)) << err;
        const std::string old_dir = out + "/3.2.0";
        // From the second export on the folder already exists and the call fails without effect,
        // so its result is not looked at. The folder lies inside out, so tests that list the
        // contents of out call dcc::Export directly instead of this helper.
        mkdir(old_dir.c_str(), 0700);
        // Passing LabInfo alone leaves the schema version at its default, while ExportOptions
        // names one. File names do not depend on the version, hence a separate folder: in the same
        // one the second export would replace the first.
        dcc::ExportOptions o;
        o.Lab = lab;
        o.Schema = dcc::Version::V3_2_0;
        EXPECT_TRUE(dcc::Export(db.path, id, ch, o, old_dir, &old, err)) << err;
        EXPECT_EQ(validate(old, dcc::Version::V3_2_0), "valid") << "the same certificate in 3.2.0";
        return written;
    }

    HistRun *load(int64_t id) {
        // One static buffer serves every call. The pointer, and references taken through it, show
        // the new run after the next load, so a test that needs two runs at once keeps one in a
        // HistRun of its own. Loading the same id again leaves earlier references with the same
        // contents.
        static HistRun run;
        EXPECT_EQ(hist_LoadRun(h, id, &run), HIST_OK) << hist_LastError(h);
        return &run;
    }

    // The stored channel's rows as the reader's JSON.
    std::string expected_json(const HistChannel &c, const std::string &uuid) {
        // The span is taken in kPa, like the pressures below, even when the sensor's own unit is
        // another one. Three points with references 0, 200 and 400 give "ref": [0, 200, 400]. The
        // unit text goes in without escaping, so it must hold no quote or backslash.
        const std::string span = num(c.P_hi_kPa - c.P_lo_kPa);
        std::string ref, ind, cur, err, u, bu, bk;
        for (int i = 0; i < c.nPoints; ++i) {
            const HistPoint &p = c.Points[i];
            const char *sep = i ? ", " : "";
            ref += sep + num(p.P_etl);
            ind += sep + num(p.P_I_kPa);
            cur += sep + num(p.I);
            err += sep + num(p.Err_pct);
            u += sep + num(p.U);
            // the row's budget as stored (none: null)
            bu += sep + (std::isfinite(p.ExpU_pct) ? num(p.ExpU_pct) : std::string("null"));
            // printf would write "nan" for a value that is not finite, which is no JSON number;
            // null tells the reader that the row has no coverage factor.
            bk += sep + (std::isfinite(p.CoverageK) ? num(p.CoverageK) : std::string("null"));
        }
        return "{\"uuid\": \"" + uuid + "\", \"span\": " + span + ", \"unit_text\": \"" + std::string(c.UnitText) +
               "\", \"ref\": [" + ref + "], \"ind\": [" + ind + "], \"cur\": [" + cur + "], \"err\": [" + err +
               "], \"u\": [" + u + "], \"budget_u\": [" + bu + "], \"budget_k\": [" + bk + "]}";
    }

    // The expected identifier comes from dcc_id, whose row appears with the first export of the
    // run and channel, so the export must come before this call. c and id have to belong to the
    // certificate given. Agreement is exactly "ok\n"; the reader's error output is merged in, so a
    // failed comparison shows its reason.
    std::string read_back(const std::string &cert, const HistChannel &c, int64_t id) {
        std::string uuid = db.value("SELECT uuid FROM dcc_id WHERE run_id = " + std::to_string(id) +
                                    " AND ch = " + std::to_string(c.Channel));
        // Each call overwrites the same file. It lies beside out and not in it, so it does not
        // turn up among the certificates.
        std::string json = std::string(db.dir) + "/expected.json";
        histtest::write_file(json, expected_json(c, uuid));
        return run_command("python3 " + shq(tvmtest::built::source("dcc/tests/readback.py")) + " " + shq(cert) + " " +
                           shq(json) + " 2>&1");
    }

    // Leaves Dev ready for a check over 0 to 400 kPa on two channels. The connection is made
    // first, and the record is filled in after it. ASSERT_NE returns from this helper only, not
    // from the test that called it.
    void two_transmitters() {
        tvmsim_Sim *sim = sim_on(7, kTwoTransmitters);
        ASSERT_NE(sim, nullptr);
        connect_and_measure();
        histtest::fill_conditions(Dev);
        sensor(0, 0, 400);
        sensor(1, 0, 400);
        // The serial number looks like a spreadsheet formula on purpose: the certificate has to
        // carry "=1+2" as plain text, unchanged.
        histtest::name_sensor(Dev, 0, "Датчик давления"_cp1251, "АИР-20"_cp1251, "=1+2", 0.5f);
        histtest::name_sensor(Dev, 1, "Датчик давления"_cp1251, "Метран-150"_cp1251, "A-7781", 0.5f);
        Dev.Pov_Pmin = 0;
        Dev.Pov_Span = 400;
    }
};

// ---- runs of every kind -----------------------------------------------------

TEST_F(Certificates, VerificationValidatesAndReadsBackPointByPoint) {
    two_transmitters();
    points({0, 25, 50, 75, 100}, 10);
    SetTask(TASK_CHECK, nullptr);
    // Waits in virtual time for the check to report its end; storing earlier would put an
    // unfinished record in the file.
    ASSERT_TRUE(run_until([] { return reached(RET_CHECK); }, 600));
    int64_t id = store(HIST_KIND_CHECK, 1);
    // r points into the buffer shared by calls to load. export_dcc and read_back do not load a
    // run, so r stays valid for the whole test.
    const HistRun &r = *load(id);
    ASSERT_EQ(r.nChannels, 2);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        std::string cert = export_dcc(id, k);
        // The target is a folder, so the export makes up the name itself from the run and the
        // zero-based channel.
        EXPECT_EQ(cert, out + "/" + dcc::FileName(id, k));
        EXPECT_EQ(validate(cert), "valid");
        EXPECT_EQ(read_back(cert, r.Ch[k], id), "ok\n");
        pugi::xml_document doc = parse(cert);
        // The two simulated transmitters are chosen so that one channel fails and the other
        // passes, so a verdict taken from the wrong channel would be noticed.
        EXPECT_EQ(at(doc, "//dcc:statement/dcc:conformity"), k == 0 ? "fail" : "pass") << "the stored verdicts";
        EXPECT_EQ(at(doc, "//dcc:statement/dcc:convention"), "simple acceptance");
        EXPECT_EQ(at(doc, "//dcc:statement/dcc:norm"), k == 0 ? "МИ 1997-89" : "МИ 4212-012");
        EXPECT_EQ(at(doc, "//dcc:item/dcc:identifications/dcc:identification/dcc:value"), k == 0 ? "=1+2" : "A-7781");
        EXPECT_EQ(at(doc, "//dcc:respPerson/dcc:person/dcc:name/dcc:content"), "Иванов И.И.");
        EXPECT_EQ(at(doc, "//dcc:customer/dcc:name/dcc:content"), "ООО \"Ромашка\"");
        EXPECT_EQ(at(doc, "//dcc:measuringEquipment/dcc:identifications/dcc:identification/dcc:value"), "12-0457");
        // The order of the conditions is fixed: temperature, humidity, pressure. The values come
        // from fill_conditions, and units are in the backslash notation of the SI format.
        EXPECT_EQ(at(doc, "//dcc:influenceCondition[1]/dcc:data/dcc:quantity/si:real/si:value"), "21.5");
        EXPECT_EQ(at(doc, "//dcc:influenceCondition[1]/dcc:data/dcc:quantity/si:real/si:unit"), "\\degreeCelsius");
        EXPECT_EQ(at(doc, "//dcc:influenceCondition[2]/dcc:data/dcc:quantity/si:real/si:unit"), "\\percent");
        EXPECT_EQ(at(doc, "//dcc:influenceCondition[3]/dcc:data/dcc:quantity/si:real/si:value"), "100.9");
        EXPECT_EQ(at(doc, "//dcc:influenceCondition[3]/dcc:data/dcc:quantity/si:real/si:unit"), "\\kilo\\pascal");
        EXPECT_EQ(declared_ref_types(doc), used_ref_types(doc));
        // Guards the equality above against passing with two empty sets.
        EXPECT_EQ(used_ref_types(doc).size(), 4u);
        EXPECT_TRUE(doc.select_node("//dcc:traceable").node().empty()) << "no reference certificate named";
        EXPECT_EQ(
            at(doc, "//dcc:statement[dcc:name/dcc:content='Область действия результатов']/dcc:declaration/dcc:content"),
            "Результаты относятся только к поверенному средству измерений.");
    }
    // the reader itself catches a changed value
    std::string cert = out + "/" + dcc::FileName(id, 0);
    pugi::xml_document doc = parse(cert);
    // Selects the text node holder of the list of indicated pressures, the same figures that
    // expected_json passes on as "ind".
    pugi::xml_node values =
        doc.select_node("//dcc:quantity[dcc:name/dcc:content='Давление по показаниям датчика']//si:valueXMLList").node();
    std::string changed = values.text().get();
    // Only the first number changes, while the list stays well formed and keeps its length, so
    // nothing but a comparison of values can notice it. This needs a list that begins with a
    // digit; before a minus sign the result would no longer be a number.
    changed.insert(0, "1");  // 2.2 kPa becomes 12.2
    values.text().set(changed.c_str());
    // Saved over the certificate itself: the identifier and all other contents stay right, so the
    // changed value is the only reason the reader has to object.
    ASSERT_TRUE(doc.save_file(cert.c_str()));
    EXPECT_NE(read_back(cert, r.Ch[0], id), "ok\n");
}

TEST_F(Certificates, CalibrationInMegapascalGivesTheIndicationInKilopascal) {
    two_transmitters();
    // Makes the check an initial one, which is what the title expected below says. The run is
    // stored as HIST_KIND_CHECK, so it is titled as a verification and not as a calibration.
    Dev.Cond.IsPeriodic = 0;
    TSensor &s = Dev.Sens[0];
    // The same physical range as before, in another unit: 0.4 times the factor 1000 is 400 kPa. A
    // reading of about 0.4 at full scale must therefore appear in the certificate as about 400.
    s.P_lo = 0;
    s.P_hi = 0.4f;
    s.Factor = 1000;  // MPa to kPa
    PUT(s.UnitText, "МПа"_cp1251);
    // With the second channel off, the stored run holds a single channel, at index 0.
    Dev.Sens[1].IsOn = Dev.Sens[1].IsUsed = 0;
    points({0, 20, 40, 60, 80, 100}, 10);
    SetTask(TASK_CHECK, nullptr);
    ASSERT_TRUE(run_until([] { return reached(RET_CHECK); }, 600));
    int64_t id = store(HIST_KIND_CHECK, 1);
    const HistRun &r = *load(id);
    ASSERT_EQ(r.nChannels, 1);
    ASSERT_EQ(r.Ch[0].nPoints, 6);
    // Makes sure that the fixture tells the units apart. If P_I were already in kPa, a certificate
    // that skipped the conversion would pass the read-back.
    EXPECT_LT(r.Ch[0].Points[5].P_I, 1.0f) << "the sensor's own unit differs from kPa";
    std::string cert = export_dcc(id, 0);
    EXPECT_EQ(validate(cert), "valid");
    EXPECT_EQ(read_back(cert, r.Ch[0], id), "ok\n");
    pugi::xml_document doc = parse(cert);
    EXPECT_EQ(at(doc, "//dcc:measurementResult/dcc:name/dcc:content"), "Первичная поверка датчика давления");
    EXPECT_TRUE(doc.select_node("//dcc:result[dcc:name/dcc:content='Вариация показаний']").node().empty())
        << "a list that only goes up has no hysteresis";
}

const char *const kSwitch = tvmtest::kSwitchOnChannel2;

TEST_F(Certificates, RelayCheckGivesTheSwitchingPressuresPerContact) {
    ASSERT_NE(sim_on(7, kSwitch), nullptr);
    connect_and_measure();
    histtest::prepare_relay_check(Dev);
    SetTask(TASK_CHECK, nullptr);
    // The task is the same TASK_CHECK as for transmitters, but with a relay prepared the run ends
    // in RET_RELAY, so that is what to wait for.
    ASSERT_TRUE(run_until([] { return reached(RET_RELAY); }, 1200));
    int64_t id = store(HIST_KIND_RELAY, 1, 1u << 1);
    // Ch lists the stored channels without gaps, so the only one stored is at index 0 although its
    // channel number is 1. The export takes the channel number, hence export_dcc(id, 1) below.
    const HistChannel &c = load(id)->Ch[0];

    std::string cert = export_dcc(id, 1);
    EXPECT_EQ(validate(cert), "valid");
    pugi::xml_document doc = parse(cert);
    // Joins values, units and labels into one string, so a single comparison covers all three
    // lists. For the set points this is "100 300 | \kilo\pascal | 1 2", where the labels are the
    // contact numbers.
    auto list = [&](const char *name) {
        std::string q = std::string("//dcc:quantity[dcc:name/dcc:content='") + name + "']/si:realListXMLList/";
        return at(doc, (q + "si:valueXMLList").c_str()) + " | " + at(doc, (q + "si:unitXMLList").c_str()) + " | " +
               at(doc, (q + "si:labelXMLList").c_str());
    };
    EXPECT_EQ(list("Уставка"), "100 300 | \\kilo\\pascal | 1 2");
    // Expected texts are made with dcc::Number from the stored floats, so they agree digit for
    // digit and need no tolerance. The dereference relies on both contacts having switched, since
    // an empty result holds no text.
    EXPECT_EQ(list("Давление срабатывания при повышении давления"),
              *dcc::Number(c.Relay.P1_on) + " " + *dcc::Number(c.Relay.P2_on) + " | \\kilo\\pascal | 1 2");
    EXPECT_EQ(list("Давление срабатывания при понижении давления"),
              *dcc::Number(c.Relay.P1_off) + " " + *dcc::Number(c.Relay.P2_off) + " | \\kilo\\pascal | 1 2");
    EXPECT_TRUE(doc.select_node("//dcc:statement/dcc:conformity").node().empty())
        << "no tolerance for switching pressures: no verdict";
    // The errors judged, with their uncertainties: the reference's standard
    // uncertainty P_max * 1e-4 / 3 expanded with k = 2 (the reset error's
    // from two readings, times the square root of 2).
    const HistRun &r = *load(id);
    // A P_max of 400 kPa, for example, gives u = 0.0133; doubled this is 0.0267, written "0.027",
    // and for the reset error 0.0377, written "0.038".
    const double u = r.P_max * 1e-4 / 3;
    auto err_list = [&](const char *name) {
        std::string q = std::string("//dcc:quantity[dcc:name/dcc:content='") + name + "']";
        return at(doc, (q + "/si:realListXMLList/si:valueXMLList").c_str()) + " | " +
               at(doc, (q + "//si:expandedMUXMLList/si:valueExpandedMUXMLList").c_str()) + " | " +
               at(doc, (q + "//si:expandedMUXMLList/si:coverageFactorXMLList").c_str());
    };
    // The subtraction is done in float against the set points 100 and 300. In double the last
    // digits could differ from those in the certificate.
    EXPECT_EQ(err_list("Погрешность срабатывания"),
              *dcc::Number(c.Relay.P1_on - 100.0f) + " " + *dcc::Number(c.Relay.P2_on - 300.0f) + " | " +
                  *dcc::TwoDigits(2 * u) + " " + *dcc::TwoDigits(2 * u) + " | 2 2");
    // The reset error is the distance between switching on and off minus the nominal difference.
    // With contact 1 on at 100.2, off at 95.1 and a nominal 5 kPa it is 5.1 - 5 = 0.1. fabs makes
    // the result independent of which pressure is the higher one.
    const float reset1 = std::fabs(c.Relay.P1_on - c.Relay.P1_off) - r.RelayPar.Hyst1;
    const float reset2 = std::fabs(c.Relay.P2_on - c.Relay.P2_off) - r.RelayPar.Hyst2;
    EXPECT_EQ(err_list("Погрешность зоны возврата"), *dcc::Number(reset1) + " " + *dcc::Number(reset2) + " | " +
                                                         *dcc::TwoDigits(2 * u * std::sqrt(2.0)) + " " +
                                                         *dcc::TwoDigits(2 * u * std::sqrt(2.0)) + " | 2 2");
    // Both error quantities carry the type and nothing else does, so the measured pressures are
    // not marked as errors.
    EXPECT_EQ(doc.select_nodes("//dcc:quantity[@refType='basic_measurementError']").size(), 2u);
    EXPECT_EQ(declared_ref_types(doc), used_ref_types(doc));
}

// Contact 1 inside its tolerances, contact 2 with a nominal reset
// difference 12 kPa off what it does: one statement per contact, each with
// its tolerances and verdict.
TEST_F(Certificates, RelayCheckStatesEachJudgedContact) {
    ASSERT_NE(sim_on(7, kSwitch), nullptr);
    connect_and_measure();
    histtest::prepare_relay_check(Dev);
    SetTask(TASK_CHECK, nullptr);
    ASSERT_TRUE(run_until([] { return reached(RET_RELAY); }, 1200));
    // Changed after the run and before storing, so the measured pressures stay as they were and
    // only the nominal value moves. Contact 2 resets over about 8 kPa, so its error becomes about
    // 8 - 20 = -12 kPa, far beyond the 1.5 kPa allowed.
    Dev.RelayPar.Hyst2 = 20;
    HistRunInfo info = run_info(HIST_KIND_RELAY, 1, kStart + 1800, 1u << 1);
    info.DecisionRule = HIST_RULE_GUARDED;
    // RelayTol[1] is left at 0, which means no tolerance given: contact 2 is judged by its reset
    // difference alone, and its statement must not mention a switching tolerance.
    info.RelayTol[0] = 2;
    info.RelayResetTol[0] = 1;
    info.RelayResetTol[1] = 1.5f;
    int64_t id = 0;
    ASSERT_EQ(hist_StoreRun(h, &Dev, &info, &id), HIST_OK) << hist_LastError(h);
    ASSERT_EQ(load(id)->Ch[0].RelayVerdict[0], HIST_VERDICT_PASS);

    std::string cert = export_dcc(id, 1);
    EXPECT_EQ(validate(cert), "valid");
    pugi::xml_document doc = parse(cert);
    // The certificate has other statements as well, such as the scope of the results, so the
    // conformity statements are picked by how their name begins.
    const pugi::xpath_node_set st = doc.select_nodes(
        "//dcc:statements/dcc:statement[starts-with(dcc:name/dcc:content, 'Заключение')]");
    ASSERT_EQ(st.size(), 2u);
    // Evaluates the path relative to one statement, so a value found in the statement of the other
    // contact cannot satisfy a check.
    auto text = [](const pugi::xpath_node &n, const char *path) {
        return std::string(n.node().select_node(path).node().text().get());
    };
    EXPECT_EQ(text(st[0], "dcc:name/dcc:content"), "Заключение о соответствии: Контакт 1");
    EXPECT_EQ(text(st[0], "dcc:conformity"), "pass");
    EXPECT_EQ(text(st[0], "dcc:convention"), "guarded acceptance, w = U (k = 2)");
    EXPECT_EQ(text(st[0], "dcc:declaration/dcc:content"),
              "Контакт 1 соответствует установленным требованиям (допуск давления срабатывания ±2 кПа от "
              "уставки 100 кПа, допуск зоны возврата ±1 кПа от 5 кПа).");
    EXPECT_EQ(
        text(st[0], "dcc:data/dcc:quantity[dcc:name/dcc:content='Допуск давления срабатывания']/si:real/si:value"),
        "2");
    EXPECT_EQ(text(st[1], "dcc:name/dcc:content"), "Заключение о соответствии: Контакт 2");
    EXPECT_EQ(text(st[1], "dcc:conformity"), "fail");
    EXPECT_EQ(text(st[1], "dcc:data/dcc:quantity[dcc:name/dcc:content='Допуск зоны возврата']/si:real/si:value"),
              "1.5");
    EXPECT_TRUE(st[1]
                    .node()
                    .select_node("dcc:data/dcc:quantity[dcc:name/dcc:content='Допуск давления срабатывания']")
                    .node()
                    .empty())
        << "contact 2 has no switching tolerance";
}

// Two devices over the same 0 to 400 kPa. Only the first has a tag and an offset, so texts or
// errors mixed up between channels become visible.
const char kHartPair[] = R"(
[calibrator]
[channel1]
type = hart
device_id = 0x000101
lrv = 0
urv = 400
tag = PT-101
sensor_offset = -1.2
[channel2]
type = hart
device_id = 0x000202
lrv = 0
urv = 400
)";

TEST_F(Certificates, HartVerificationNamesTheDevice) {
    ASSERT_NE(sim_on(7, kHartPair), nullptr);
    connect_and_measure();
    histtest::fill_conditions(Dev);
    points({0, 50, 100}, 10);
    // Wide enough for the -0.3 % offset of the first device, so that its certificate states a
    // pass; the as-found test uses 0.2 for the opposite result.
    for (TSensor &s : Dev.Sens) s.ErrOk = 1.0f;
    SetTask(TASK_CHECK_HART, nullptr);
    ASSERT_TRUE(run_until([] { return reached(RET_CHECK_HART); }, 1200));
    int64_t id = store(HIST_KIND_HART, 1);
    const HistRun &r = *load(id);
    ASSERT_EQ(r.nChannels, 2);
    std::string cert = export_dcc(id, 0);
    EXPECT_EQ(validate(cert), "valid");
    EXPECT_EQ(read_back(cert, r.Ch[0], id), "ok\n");
    pugi::xml_document doc = parse(cert);
    auto ident = [&](const char *name) {
        return at(
            doc,
            (std::string("//dcc:item//dcc:identification[dcc:name/dcc:content='") + name + "']/dcc:value").c_str());
    };
    // The identifier is written as six hexadecimal digits with the leading zeros kept, as 0x000101
    // is in the configuration.
    EXPECT_EQ(ident("HART: идентификатор устройства"), "000101");
    EXPECT_EQ(ident("HART: тег"), "PT-101");
    char code[8];
    snprintf(code, sizeof code, "%02X", r.Ch[0].Hart.ManufacturerId);
    EXPECT_EQ(ident("HART: код изготовителя"), code);
    EXPECT_EQ(at(doc, "//dcc:statement/dcc:conformity"), "pass");
}

// Channel 1 reads 1.2 kPa low (-0.3 %) as found.  Run as found, trimmed and
// run as left, the job's certificate (from the as-left run) carries both
// result sets, the as-found one first, and a statement of the state found.
TEST_F(Certificates, AsFoundAndAsLeftInOneCertificate) {
    ASSERT_NE(sim_on(7, kHartPair), nullptr);
    connect_and_measure();
    histtest::fill_conditions(Dev);
    points({0, 50, 100}, 10);
    // Smaller than the 0.3 % offset, so the as-found run must fail, and larger than the 0.05 %
    // corridor, so a trimmed device must pass.
    for (TSensor &s : Dev.Sens) s.ErrOk = 0.2f;
    Dev.Trim_Corridor = 0.05f;
    Dev.Trim_Time = 10;
    // Without tuning the first run only measures, so it records the state in which the device was
    // found.
    Dev.PovH_Tune = 0;
    SetTask(TASK_CHECK_HART, nullptr);
    ASSERT_TRUE(run_until([] { return reached(RET_CHECK_HART); }, 1200));
    HistRunInfo info = run_info(HIST_KIND_HART, 1, kStart + 900);
    info.JobStage = HIST_STAGE_AS_FOUND;
    int64_t found = 0, left = 0;
    ASSERT_EQ(hist_StoreRun(h, &Dev, &info, &found), HIST_OK) << hist_LastError(h);
    // Clears the results and milestones of the first run, so that the wait below is for the second
    // run and its record holds no earlier points. This may only happen after the first run has
    // been stored.
    std::memset(Dev.Result, 0, sizeof Dev.Result);
    milestones.clear();
    Dev.PovH_Tune = 1;
    SetTask(TASK_CHECK_HART, nullptr);
    ASSERT_TRUE(run_until([] { return reached(RET_CHECK_HART); }, 2400));
    // info is used again with a new stage. JobId names the as-found run, and this link is how the
    // export of the as-left run finds the other result set.
    info.JobStage = HIST_STAGE_AS_LEFT;
    info.JobId = found;
    ASSERT_EQ(hist_StoreRun(h, &Dev, &info, &left), HIST_OK) << hist_LastError(h);

    // A buffer of its own, because load below overwrites the shared one and both runs are compared
    // side by side.
    static HistRun before;
    ASSERT_EQ(hist_LoadRun(h, found, &before), HIST_OK);
    const HistRun &after = *load(left);
    ASSERT_EQ(after.Ch[0].nPoints, 3);
    ASSERT_EQ(before.Ch[0].nPoints, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(before.Ch[0].Points[i].Err_pct, -0.3f, 0.05f) << "as found, the fixture's offset";
        EXPECT_LE(std::fabs(after.Ch[0].Points[i].Err_pct), 0.05f) << "as left";
    }
    EXPECT_EQ(before.Ch[0].Verdict, HIST_VERDICT_FAIL);
    EXPECT_EQ(after.Ch[0].Verdict, HIST_VERDICT_PASS);

    std::string cert = export_dcc(left, 0);
    EXPECT_EQ(validate(cert), "valid");
    pugi::xml_document doc = parse(cert);
    EXPECT_EQ(doc.select_nodes("//dcc:measurementResult").size(), 2u);
    EXPECT_EQ(at(doc, "//dcc:measurementResult[1]/dcc:name/dcc:content"),
              "Поверка HART-датчика давления: до настройки");
    EXPECT_EQ(at(doc, "//dcc:measurementResult[2]/dcc:name/dcc:content"),
              "Поверка HART-датчика давления: после настройки");
    // The index is one-based, as in XPath: 1 for the as-found results, 2 for the as-left ones.
    auto errors = [&](int result) {
        return at(doc, ("//dcc:measurementResult[" + std::to_string(result) +
                        "]//dcc:quantity[dcc:name/dcc:content='Приведённая погрешность']//si:valueXMLList")
                           .c_str());
    };
    // Builds the space-separated list the certificate uses from the stored errors, so the texts
    // can be compared exactly.
    auto stored = [](const HistChannel &c) {
        std::string v;
        for (int i = 0; i < c.nPoints; ++i) v += (i ? " " : "") + *dcc::Number(c.Points[i].Err_pct);
        return v;
    };
    EXPECT_EQ(errors(1), stored(before.Ch[0]));
    EXPECT_EQ(errors(2), stored(after.Ch[0]));
    EXPECT_EQ(read_back(cert, after.Ch[0], left), "ok\n") << "the as-left points are the certificate's";
    // Statements are in the opposite order to the result sets: the verdict on the as-left state
    // comes first, since it is the one the certificate stands for, and the as-found state follows.
    EXPECT_EQ(at(doc, "//dcc:statement[1]/dcc:conformity"), "pass");
    EXPECT_EQ(at(doc, "//dcc:statement[2]/dcc:name/dcc:content"), "Состояние до настройки");
    EXPECT_EQ(at(doc, "//dcc:statement[2]/dcc:conformity"), "fail");

    // The as-found run's own certificate says what it is and holds it alone.
    std::string alone = export_dcc(found, 0);
    EXPECT_EQ(validate(alone), "valid");
    pugi::xml_document only = parse(alone);
    // The as-found run names no job, so its certificate must not draw in the later run.
    EXPECT_EQ(only.select_nodes("//dcc:measurementResult").size(), 1u);
    EXPECT_EQ(at(only, "//dcc:measurementResult/dcc:name/dcc:content"), "Поверка HART-датчика давления: до настройки");
}

// ---- texts --------------------------------------------------------------------

// Two significant digits with a point whatever the process locale: the
// station runs in ru_RU.UTF-8, whose decimal comma no XML number takes.
TEST(CertificateText, TwoDigitsWithAPointInEveryLocale) {
    // Copied into a string because a later setlocale call may overwrite the storage behind the
    // returned pointer.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    const bool ru = std::setlocale(LC_NUMERIC, "ru_RU.UTF-8") != nullptr;
    // 0.0996 shows the carry: rounding to two digits gives 0.10, and the final zero has to stay,
    // because "0.1" would show just one digit.
    for (const auto &[v, text] :
         {std::pair{0.0772, "0.077"}, {0.0996, "0.10"}, {1.26, "1.3"}, {13.4, "13"}, {0.25, "0.25"}})
        EXPECT_EQ(dcc::TwoDigits(v).value_or("?"), text) << v;
    // The locale belongs to the whole process and other tests print and read numbers in it, so it
    // is put back first; GTEST_SKIP leaves the function at once.
    std::setlocale(LC_NUMERIC, before.c_str());
    if (!ru) GTEST_SKIP() << "ru_RU.UTF-8 is not installed: the point was checked in the C locale only";
}

TEST(CertificateText, CleaningTable) {
    // The inputs are raw bytes. A hexadecimal escape in C++ takes in every hexadecimal digit that
    // follows it, so in new rows the text after an escape must not begin with a digit or a letter
    // from a to f.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"  a\t\tb\r\nc  ", "a b c"},
        {"x\x01y\x1Fz\x7F", "xyz"},
        {"\xC2\x85next\xC2\x9F", "next"},                        // C1 controls
        {"bad\xFF\xFEtail", "bad\xEF\xBF\xBD\xEF\xBF\xBDtail"},  // not UTF-8: U+FFFD
        {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},                // truncated
        {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                // overlong zero
        {"\xEF\xBF\xBE", ""},                                    // non-character
        {"<&\"'>", "<&\"'>"},                                    // escaping is the writer's
        {"ООО «Ромашка»", "ООО «Ромашка»"},
    };
    for (const Case &c : cases) EXPECT_EQ(dcc::Clean(c.in), c.out) << c.in;
    // The fallback is used when nothing is left after cleaning, not only for an empty input: a
    // control character and blanks clean to "".
    EXPECT_EQ(dcc::CleanOr("\x01 \t", "пусто"), "пусто");
    // A decimal comma becomes a point, and blanks around the number and a leading plus are
    // dropped. The whole text must be a finite decimal number: a unit after it, infinity, an
    // overflow such as 1e999 and hexadecimal notation give no value.
    EXPECT_EQ(dcc::ParseNumber("21,5").value_or("-"), "21.5");
    EXPECT_EQ(dcc::ParseNumber(" +100.9 ").value_or("-"), "100.9");
    for (const char *bad : {"", "abc", "21.5 C", "inf", "1e999", "0x10"}) EXPECT_FALSE(dcc::ParseNumber(bad)) << bad;
    EXPECT_FALSE(dcc::Number(-9e31f));
    EXPECT_FALSE(dcc::Number(std::nanf("")));
    // The shortest text for the float is expected, 0.1 and not 0.100000001. Small values keep the
    // exponent form.
    EXPECT_EQ(dcc::Number(0.1f).value_or("-"), "0.1");
    EXPECT_EQ(dcc::Number(1e-7f).value_or("-"), "1e-07");
    // Rounding may carry into a new digit, 9.96 to "10", and places before the point are filled
    // with zeros, 123 to "120".
    struct Rounded {
        double in;
        const char *out;
    } rounded[] = {
        {0.0996, "0.10"}, {0.01234, "0.012"}, {0.0065, "0.0065"}, {1.26, "1.3"}, {9.96, "10"}, {123.0, "120"},
    };
    for (const Rounded &r : rounded) EXPECT_EQ(dcc::TwoDigits(r.in).value_or("-"), r.out) << r.in;
    // An uncertainty is above zero, so zero, negative values and NaN give no text at all.
    for (double none : {0.0, -0.5, double(std::nanf(""))}) EXPECT_FALSE(dcc::TwoDigits(none)) << none;
}

// Every text the record allows at its full width, with what XML must
// escape, control characters and bytes Windows-1251 leaves unassigned (0x98);
// owner and serial number empty.
TEST_F(Certificates, StrangestTextsStillValidate) {
    static TDev d;
    histtest::Synthetic s;
    s.sn[0] = "";
    s.model[0] = "";
    s.rows = 40;
    histtest::fill_record(d, s);
    // Repeats the pattern up to the last byte and ends with a zero, so each field is at its full
    // length. The pattern may be cut in the middle, which adds further odd endings.
    auto fill = [](char *field, size_t width, const char *pattern) {
        for (size_t i = 0; i + 1 < width; ++i) field[i] = pattern[i % strlen(pattern)];
        field[width - 1] = 0;
    };
    // "]]>" must not stand unescaped in XML text, and 0xD1 0xEB are "Сл" in Windows-1251, which
    // shows later that the conversion took place among the odd bytes.
    const char *nasty = "<&\"'>\x01\x98\x1F\x7F\xD1\xEB\t]]>";
    fill(d.Cond.FIO, sizeof d.Cond.FIO, nasty);
    std::memset(d.Cond.OwnerName, 0, sizeof d.Cond.OwnerName);
    // Once the control characters are removed only "<" signs remain. That is not a number, so the
    // condition has to appear as text and not as a quantity; the humidity "4,5" below is the
    // counterpart that does become one.
    fill(d.Cond.Temp, sizeof d.Cond.Temp, "\x01<");
    PUT(d.Cond.Higr, "4,5");
    fill(d.Cond.Class, sizeof d.Cond.Class, nasty);
    // The name field holds two texts of 40 bytes. They are filled separately so that each half has
    // its own terminating zero, at bytes 39 and 79.
    fill(d.Sens[0].Name, 40, nasty);
    fill(d.Sens[0].Name + 40, 40, nasty);
    fill(d.Sens[0].UnitText, sizeof d.Sens[0].UnitText, nasty);
    fill(d.I_sn, sizeof d.I_sn, nasty);
    char method[81];
    fill(method, sizeof method, nasty);
    HistRunInfo info = run_info(HIST_KIND_CHECK, 1, kStart + 60);
    info.MethodDoc[0] = method;
    int64_t id = 0;
    ASSERT_EQ(hist_StoreRun(h, &d, &info, &id), HIST_OK) << hist_LastError(h);

    // The name is long and full of signs to escape, the address is empty, "russia" is no
    // two-letter code, and the fourth text cleans to nothing. Each has its own expected outcome
    // below: escaped, left out, replaced by RU, left out.
    dcc::LabInfo lab{std::string(200, '&') + "<лаборатория>", "", "russia", " \x01 ", ""};
    std::string cert = export_dcc(id, 0, lab);
    EXPECT_EQ(validate(cert), "valid");
    // The raw bytes are searched, since this is about what the file contains and not what a parser
    // makes of it.
    std::string text = histtest::read_file(cert);
    EXPECT_EQ(text.find('\x01'), std::string::npos);
    EXPECT_EQ(text.find('\x7F'), std::string::npos);
    pugi::xml_document doc = parse(cert);
    EXPECT_EQ(at(doc, "//dcc:customer/dcc:name/dcc:content"), "владелец не указан");
    // No placeholders: the item is named by its record, a missing address and
    // maker are left out (the schema's required locations hold the country,
    // or nothing for the customer).
    EXPECT_EQ(at(doc, "//dcc:item/dcc:identifications/dcc:identification/dcc:value"), std::to_string(id) + "/1");
    EXPECT_EQ(at(doc, "//dcc:item/dcc:identifications/dcc:identification/dcc:issuer"), "calibrationLaboratory");
    EXPECT_TRUE(doc.select_node("//dcc:calibrationLaboratory//dcc:further").node().empty());
    EXPECT_EQ(at(doc, "//dcc:calibrationLaboratory/dcc:contact/dcc:location/dcc:countryCode"), "RU");
    EXPECT_TRUE(doc.select_node("//dcc:item/dcc:manufacturer").node().empty());
    EXPECT_TRUE(doc.select_node("//dcc:customer/dcc:location/dcc:further/*").node().empty());
    for (const char *placeholder : {"адрес не указан", "изготовитель не указан", "заводской номер не указан"})
        EXPECT_EQ(text.find(placeholder), std::string::npos) << placeholder;
    EXPECT_EQ(at(doc, "//dcc:coreData/dcc:countryCodeISO3166_1"), "RU") << "a country that is not a code";
    EXPECT_TRUE(doc.select_node("//dcc:calibrationLaboratoryCode").node().empty());
    std::string person = at(doc, "//dcc:respPerson/dcc:person/dcc:name/dcc:content");
    // rfind with position 0 looks only at the beginning of the text. The parser has undone the
    // escaping, so the characters come back as they were entered.
    EXPECT_EQ(person.rfind("<&\"'>", 0), 0u) << person;
    EXPECT_NE(person.find("\xEF\xBF\xBD"), std::string::npos) << "0x98 has no character: shown as U+FFFD";
    EXPECT_NE(person.find("Сл"), std::string::npos) << "Windows-1251 converted";
    EXPECT_EQ(at(doc, "//dcc:influenceCondition[1]/dcc:data/dcc:text/dcc:content"), "<<<") << "kept as typed";
    EXPECT_EQ(at(doc, "//dcc:influenceCondition[2]/dcc:data/dcc:quantity/si:real/si:value"), "4.5");
}

// A calibration is titled as one, states no conformity unless it named a
// normative document, and names its people by what they did; the authoriser is
// the main signer once the run is authorised, a draft says it is one, and a
// re-issue names the certificate it replaces.
TEST_F(Certificates, KindsPeopleAuthorisationAndReissue) {
    static TDev d;
    histtest::Synthetic s;
    s.sn[0] = "A-1";
    s.sn[1] = "B-2";
    histtest::fill_record(d, s);
    // The record is an ordinary synthetic one; the kind alone turns the certificate into a
    // calibration, with its own title, role and scope text.
    HistRunInfo info = run_info(HIST_KIND_CALIBRATION, 1, kStart + 60);
    info.LabName = "ЦСМ «Эталон»"_cp1251;
    info.LabAddress = "г. Москва, ул. Озёрная, 46"_cp1251;
    info.OwnerAddress = "г. Тверь, ул. Заводская, 1"_cp1251;
    info.Location = "г. Тверь, ул. Заводская, 1"_cp1251;
    info.Inspection = "соответствует"_cp1251;
    info.Functional = "соответствует"_cp1251;
    info.Deviations = "Выдержка 3 мин вместо 5 мин"_cp1251;
    int64_t id = 0;
    ASSERT_EQ(hist_StoreRun(h, &d, &info, &id), HIST_OK) << hist_LastError(h);

    std::string cert = export_dcc(id, 0);
    EXPECT_EQ(validate(cert), "valid");
    pugi::xml_document doc = parse(cert);
    EXPECT_EQ(at(doc, "//dcc:measurementResult/dcc:name/dcc:content"), "Калибровка датчика давления");
    EXPECT_TRUE(doc.select_node("//dcc:conformity").node().empty()) << "a plain calibration states no conformity";
    EXPECT_TRUE(doc.select_node("//dcc:statement[starts-with(dcc:name/dcc:content, 'Заключение')]").node().empty());
    EXPECT_EQ(histtest::read_file(cert).find("Поверитель"), std::string::npos);
    EXPECT_EQ(at(doc, "//dcc:respPerson[1]/dcc:role"), "Калибровщик");
    EXPECT_TRUE(doc.select_node("//dcc:mainSigner").node().empty()) << "not authorised yet";
    EXPECT_EQ(at(doc, "//dcc:statement[dcc:name/dcc:content='Статус документа']/dcc:declaration/dcc:content"),
              "Проект: результаты не утверждены.");
    EXPECT_EQ(at(doc, "//dcc:calibrationLaboratory/dcc:contact/dcc:name/dcc:content"), "ЦСМ «Эталон»");
    EXPECT_EQ(at(doc, "//dcc:calibrationLaboratory//dcc:further/dcc:content"), "г. Москва, ул. Озёрная, 46");
    EXPECT_EQ(at(doc, "//dcc:customer/dcc:location/dcc:further/dcc:content"), "г. Тверь, ул. Заводская, 1");
    EXPECT_EQ(at(doc, "//dcc:coreData/dcc:performanceLocation"), "customer");
    EXPECT_EQ(
        at(doc, "//dcc:statement[dcc:name/dcc:content='Место проведения работ']/dcc:location/dcc:further/dcc:content"),
        "г. Тверь, ул. Заводская, 1");
    EXPECT_EQ(at(doc, "//dcc:statement[dcc:name/dcc:content='Отступления от методики']/dcc:declaration/dcc:content"),
              "Выдержка 3 мин вместо 5 мин");
    EXPECT_EQ(
        at(doc, "//dcc:statement[dcc:name/dcc:content='Область действия результатов']/dcc:declaration/dcc:content"),
        "Результаты относятся только к калиброванному средству измерений.");

    ASSERT_EQ(hist_Approve(h, id, "Петров П.П.", "Начальник лаборатории"), HIST_OK) << hist_LastError(h);
    // Exported to the same file name as the draft, which is replaced. Approval is read from the
    // history at export time, so the new file has the signer and no draft statement.
    doc = parse(export_dcc(id, 0));
    EXPECT_EQ(at(doc, "//dcc:respPerson[dcc:mainSigner='true']/dcc:person/dcc:name/dcc:content"), "Петров П.П.");
    EXPECT_EQ(at(doc, "//dcc:respPerson[dcc:mainSigner='true']/dcc:role"), "Начальник лаборатории");
    EXPECT_EQ(doc.select_nodes("//dcc:mainSigner").size(), 1u);
    EXPECT_TRUE(doc.select_node("//dcc:statement[dcc:name/dcc:content='Статус документа']").node().empty());
    // Kept as text before doc is assigned again, for comparison with the identifier that the
    // re-issue names.
    const std::string first = at(doc, "//dcc:coreData/dcc:uniqueIdentifier");

    // The correction: a new issue, which replaces the first one's certificate.
    int64_t again = 0;
    HistReview change{};
    change.Deviations = "";
    ASSERT_EQ(hist_Reissue(h, id, &change, "2027/0002", "опечатка в отступлениях", "Петров П.П.", &again), HIST_OK)
        << hist_LastError(h);
    std::string second = export_dcc(again, 0);
    EXPECT_EQ(validate(second), "valid");
    doc = parse(second);
    EXPECT_NE(at(doc, "//dcc:coreData/dcc:uniqueIdentifier"), first);
    EXPECT_EQ(at(doc, "//dcc:reportAmendedSubstituted/dcc:typeOfChange"), "substituted");
    EXPECT_EQ(at(doc, "//dcc:reportAmendedSubstituted/dcc:replacedUniqueIdentifier"), first);
    // export_dcc has also written this run in 3.2.0 under the same name. There the replaced
    // identifier is stated as an ordinary identification in the core data.
    pugi::xml_document old = parse(out + "/3.2.0/" + dcc::FileName(again, 0));
    EXPECT_EQ(at(old, "//dcc:coreData//dcc:identification[dcc:name/dcc:content='Выдан взамен сертификата']/dcc:value"),
              first)
        << "3.2.0 has no element for it";

    // Asked for against a named normative document, a calibration states conformity.
    info.ConformitySpec = "ТУ 4212-012-2020, класс 0,5"_cp1251;
    ASSERT_EQ(hist_StoreRun(h, &d, &info, &id), HIST_OK) << hist_LastError(h);
    doc = parse(export_dcc(id, 0));
    // Only the presence of a verdict is checked; without ConformitySpec the same record gave none.
    EXPECT_NE(at(doc, "//dcc:statement/dcc:conformity"), "");
    EXPECT_EQ(at(doc, "//dcc:statement[dcc:conformity]/dcc:norm"), "ТУ 4212-012-2020, класс 0,5");
}

TEST_F(Certificates, LaboratoryFromItsSettingsFile) {
    std::string ini = std::string(db.dir) + "/lab.ini";
    // The [protocol] section has a key called name as well. Its value "no" must not end up as the
    // name of the laboratory, which shows that the section is taken into account.
    histtest::write_file(ini,
                         "[protocol]\nname = no\n[lab]\nname = ЦСМ «Эталон»\naddress = г. Москва, ул. "
                         "Озёрная, 46\ncountry = KZ\naccreditation = RA.RU.311234\n");
    dcc::LabInfo lab, none;
    ASSERT_TRUE(dcc::LoadLabInfo(ini, lab));
    EXPECT_TRUE(dcc::LoadLabInfo(ini + ".missing", none)) << "no settings yet: the placeholders";
    EXPECT_EQ(none.Name, "");
    EXPECT_EQ(none.Country, "RU");
    histtest::Synthetic s;
    s.sn[2] = "S-3";
    int64_t id = histtest::store_synthetic(h, s);
    std::string cert = export_dcc(id, 2, lab);
    EXPECT_EQ(validate(cert), "valid");
    pugi::xml_document doc = parse(cert);
    EXPECT_EQ(at(doc, "//dcc:calibrationLaboratory/dcc:contact/dcc:name/dcc:content"), "ЦСМ «Эталон»");
    EXPECT_EQ(at(doc, "//dcc:calibrationLaboratory/dcc:calibrationLaboratoryCode"), "RA.RU.311234");
    EXPECT_EQ(at(doc, "//dcc:calibrationLaboratory//dcc:further/dcc:content"), "г. Москва, ул. Озёрная, 46");
    EXPECT_EQ(at(doc, "//dcc:coreData/dcc:countryCodeISO3166_1"), "KZ");
    EXPECT_EQ(at(doc, "//dcc:coreData/dcc:mandatoryLangCodeISO639_1"), "ru");
}

// The rule, protocol number and calibrator certificate stored with the run:
// a guarded judgement inside the band on both sides of the tolerance.
TEST_F(Certificates, GuardedRuleConditionalVerdictsAndTheRunsNumbers) {
    static TDev d;
    histtest::Synthetic s;
    s.sn[0] = "A";
    s.sn[1] = "B";
    // Against a tolerance of 0.5 %, 0.5 is within it, but 0.5 + 0.00625 is not, so the pass is
    // conditional. 0.505 is beyond it, but 0.505 - 0.00625 = 0.49875 is not, so the fail is
    // conditional.
    s.err = [](int c, int) { return c == 0 ? 0.5f : 0.505f; };  // U = 0.00625 % of span
    histtest::fill_record(d, s);
    HistRunInfo info = run_info(HIST_KIND_CHECK, 1, kStart + 60);
    info.DecisionRule = HIST_RULE_GUARDED;
    info.ProtocolNo = "2026/0042";
    info.RefCertNo = "С-ВЯ/12-03-2026/123456"_cp1251;
    info.RefCertDue = "2026-03-01";
    // Traceability follows this stored flag. The second half of the test clears the flag, leaves
    // the due date as it is and gets the opposite result.
    info.RefCertOverdue = 1;
    int64_t id = 0;
    ASSERT_EQ(hist_StoreRun(h, &d, &info, &id), HIST_OK) << hist_LastError(h);
    ASSERT_EQ(load(id)->Ch[0].Verdict, HIST_VERDICT_CONDITIONAL_PASS);
    ASSERT_EQ(load(id)->Ch[1].Verdict, HIST_VERDICT_CONDITIONAL_FAIL);
    for (int ch = 0; ch < 2; ++ch) {
        SCOPED_TRACE(ch);
        std::string cert = export_dcc(id, ch);
        EXPECT_EQ(validate(cert), "valid");
        pugi::xml_document doc = parse(cert);
        EXPECT_EQ(at(doc, "//dcc:statement/dcc:conformity"), ch == 0 ? "conditionalPass" : "conditionalFail");
        EXPECT_EQ(at(doc, "//dcc:statement/dcc:convention"), "guarded acceptance, w = U (k = 2)");
        EXPECT_EQ(at(doc, "//dcc:coreData//dcc:identification[dcc:name/dcc:content='Номер протокола']/dcc:value"),
                  "2026/0042");
        // The equipment also carries its serial number as an identification, so the reference
        // certificate is selected by its issuer, "other".
        EXPECT_EQ(at(doc, "//dcc:measuringEquipment//dcc:identification[dcc:issuer='other']/dcc:value"),
                  "С-ВЯ/12-03-2026/123456");
        EXPECT_NE(at(doc, "//dcc:measuringEquipment//dcc:identification[dcc:issuer='other']/dcc:name/dcc:content")
                      .find("действителен до 2026-03-01 (срок истёк"),
                  std::string::npos);
        const std::string trace = "//dcc:statement[dcc:name/dcc:content='Метрологическая прослеживаемость']";
        EXPECT_EQ(at(doc, (trace + "/dcc:traceable").c_str()), "false") << "the certificate was past its due date";
        EXPECT_NE(at(doc, (trace + "/dcc:description/dcc:content").c_str()).find("С-ВЯ/12-03-2026/123456"),
                  std::string::npos);
    }
    // Within its due date the same reference makes the results traceable.
    info.RefCertOverdue = 0;
    ASSERT_EQ(hist_StoreRun(h, &d, &info, &id), HIST_OK) << hist_LastError(h);
    pugi::xml_document doc = parse(export_dcc(id, 0));
    EXPECT_EQ(at(doc, "//dcc:statement[dcc:name/dcc:content='Метрологическая прослеживаемость']/dcc:traceable"),
              "true");
}

// A point list up to 100 % and back, 0.2 % hysteresis limit, guarded rule
// (w of a pair = 2 * hypot(U, U) / span = 0.0088 %): one pair passes, one
// lies inside the band below the limit, one inside it above, one fails.
TEST_F(Certificates, HysteresisPairsWithTheirLimitAndConformity) {
    static TDev d;
    histtest::Synthetic s;
    s.sn[0] = "H-1";
    s.rows = 9;
    s.err = [](int, int row) {
        // Errors by row, up and then down. Rows 5 to 8 pair with rows 3 to 0 at the same pressure:
        // 0.35 - 0 = 0.35, 0.205 - 0 = 0.205, 0.295 - 0.1 = 0.195 and 0.1 - 0 = 0.1. Around the
        // limit of 0.2 the band is 0.1912 to 0.2088, which gives fail, conditional fail,
        // conditional pass and pass.
        const float err[] = {0, 0.1f, 0, 0, 0, 0.35f, 0.205f, 0.295f, 0.1f};
        return err[row];
    };
    histtest::fill_record(d, s);
    // The list must match the nine error rows one to one, as pairs are found by equal set
    // pressure. The 100 % point occurs once and therefore has no pair.
    const float set[] = {0, 25, 50, 75, 100, 75, 50, 25, 0};
    d.nPoints = 9;
    for (int i = 0; i < 9; ++i) d.Points[i] = TPoint{set[i], 10};
    HistRunInfo info = run_info(HIST_KIND_CHECK, 1, kStart + 60);
    info.DecisionRule = HIST_RULE_GUARDED;
    info.HystLimit[0] = 0.2f;
    int64_t id = 0;
    ASSERT_EQ(hist_StoreRun(h, &d, &info, &id), HIST_OK) << hist_LastError(h);
    const HistChannel &c = load(id)->Ch[0];
    // Checks the stored verdicts first: float rounding in the synthetic record could move a value
    // across the edge of the band, and the certificate checks would then fail for a misleading
    // reason.
    ASSERT_EQ(c.Points[6].HystVerdict, HIST_VERDICT_CONDITIONAL_FAIL) << "the fixture lands inside the band";
    ASSERT_EQ(c.Points[7].HystVerdict, HIST_VERDICT_CONDITIONAL_PASS);

    std::string cert = export_dcc(id, 0);
    EXPECT_EQ(validate(cert), "valid");
    pugi::xml_document doc = parse(cert);
    const pugi::xpath_node_set pairs = doc.select_nodes(
        "//dcc:result[dcc:name/dcc:content='Вариация показаний']"
        "/dcc:data/dcc:quantity");
    struct Pair {
        const char *name;
        int row;  // of the way down
        const char *conformity;
    } const expected[] = {
        {"Вариация при 75 % диапазона", 5, "fail"},
        {"Вариация при 50 % диапазона", 6, "conditionalFail"},
        {"Вариация при 25 % диапазона", 7, "conditionalPass"},
        {"Вариация при 0 % диапазона", 8, "pass"},
    };
    ASSERT_EQ(pairs.size(), std::size(expected));
    auto text = [](const pugi::xpath_node &n, const char *path) {
        return std::string(n.node().select_node(path).node().text().get());
    };
    // The certificate lists the pairs in the order of the way down, from 75 % to 0 %.
    for (size_t k = 0; k < pairs.size(); ++k) {
        SCOPED_TRACE(expected[k].name);
        const pugi::xpath_node &q = pairs[k];
        EXPECT_EQ(text(q, "dcc:name/dcc:content"), expected[k].name);
        EXPECT_EQ(text(q, "si:real/si:value"), *dcc::Number(c.Points[expected[k].row].Hyst_pct));
        EXPECT_EQ(text(q, "si:real/si:unit"), "\\percent");
        EXPECT_EQ(text(q, "dcc:measurementMetaData/dcc:metaData/dcc:conformity"), expected[k].conformity);
        EXPECT_EQ(text(q, "dcc:measurementMetaData/dcc:metaData/dcc:convention"), "guarded acceptance, w = U (k = 2)");
        EXPECT_EQ(text(q, "dcc:measurementMetaData/dcc:metaData/dcc:data/dcc:quantity/si:real/si:value"), "0.2");
    }
    // Compared with the figure worked out by hand, so that the value does not rest only on what
    // the history stored.
    EXPECT_NEAR(std::stof(text(pairs[0], "si:real/si:value")), 0.35f, 1e-6f);
    EXPECT_EQ(text(pairs[0], "dcc:measurementMetaData/dcc:metaData/dcc:declaration/dcc:content"),
              "Вариация при 75 % диапазона не соответствует установленным требованиям (предел допускаемой вариации "
              "0.2 % диапазона).");
    EXPECT_EQ(at(doc, "//dcc:statements/dcc:statement/dcc:conformity"), "fail")
        << "the channel's verdict takes them in";
    EXPECT_NE(at(doc, "//dcc:statements/dcc:statement/dcc:description/dcc:content")
                  .find("предел допускаемой вариации 0.2 % диапазона"),
              std::string::npos);
}

// The simulator's transmitter whose output lags 0.8 kPa on a falling
// pressure (0.2 % of its span), run 0..100..0 %: the certificate gives that
// hysteresis at each pressure, within the simulation's noise, judged
// against the tolerance (no limit set).
TEST_F(Certificates, SimulatedHysteresisInTheCertificate) {
    // A fixed seed makes the simulated noise the same on each run of the test.
    const std::string lagging = std::string("[simulator]\nseed = 11\n") + tvmtest::kLaggingTransmitter;
    ASSERT_NE(sim_on(7, lagging.c_str()), nullptr);
    connect_and_measure();
    histtest::fill_conditions(Dev);
    sensor(0, 0, 400);
    histtest::name_sensor(Dev, 0, "Датчик давления"_cp1251, "АИР-20"_cp1251, "L-1", 0.5f);
    Dev.Pov_Pmin = 0;
    Dev.Pov_Span = 400;
    points({0, 25, 50, 75, 100, 75, 50, 25, 0}, 10);
    SetTask(TASK_CHECK, nullptr);
    ASSERT_TRUE(run_until([] { return reached(RET_CHECK); }, 1200));
    const int64_t id = store(HIST_KIND_CHECK, 1);

    std::string cert = export_dcc(id, 0);
    EXPECT_EQ(validate(cert), "valid");
    pugi::xml_document doc = parse(cert);
    const pugi::xpath_node_set pairs = doc.select_nodes(
        "//dcc:result[dcc:name/dcc:content='Вариация показаний']"
        "/dcc:data/dcc:quantity");
    // Nine points up and down give four pairs, as the top pressure is measured once.
    ASSERT_EQ(pairs.size(), 4u);
    const char *const names[] = {"Вариация при 75 % диапазона", "Вариация при 50 % диапазона",
                                 "Вариация при 25 % диапазона", "Вариация при 0 % диапазона"};
    for (size_t k = 0; k < 4; ++k) {
        const pugi::xml_node q = pairs[k].node();
        EXPECT_STREQ(q.select_node("dcc:name/dcc:content").node().text().get(), names[k]);
        // The expected value is the lag, 0.8 of 400 kPa or 0.2 %; the 0.04 % allowed is 0.16 kPa
        // of noise.
        EXPECT_NEAR(q.select_node("si:real/si:value").node().text().as_double(), 0.2, 0.04) << names[k];
        EXPECT_STREQ(q.select_node("dcc:measurementMetaData/dcc:metaData/dcc:conformity").node().text().get(), "pass");
        // This is the 0.5 given to name_sensor above; store sets no hysteresis limit.
        EXPECT_STREQ(q.select_node("dcc:measurementMetaData//si:value").node().text().get(), "0.5")
            << "the tolerance when no limit is set";
    }
}

// ---- identifier ---------------------------------------------------------------

TEST_F(Certificates, SameRunAndChannelKeepsItsIdentifier) {
    histtest::Synthetic s;
    s.sn[0] = "A";
    s.sn[3] = "D";
    int64_t id = histtest::store_synthetic(h, s);
    EXPECT_EQ(db.value("SELECT count(*) FROM dcc_id"), "0") << "made when first needed";
    // A run of 0 stands for the run stored above, so most calls need only the channel. Each call
    // exports in two schema versions, and both must use the one identifier.
    auto uid = [&](int ch, int64_t run = 0) {
        std::string cert = export_dcc(run ? run : id, ch);
        return at(parse(cert), "//dcc:coreData/dcc:uniqueIdentifier");
    };
    std::string first = uid(0);
    // The form of a random UUID: the third group starts with 4, and the fourth with 8, 9, a or b.
    EXPECT_TRUE(
        std::regex_match(first, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << first;
    EXPECT_EQ(uid(0), first);
    std::string other = uid(3);
    EXPECT_NE(other, first) << "another channel is another item";
    // h is replaced by the new handle at once, so TearDown closes the open one.
    hist_Close(h);
    h = db.open();  // and after the file was closed and opened again
    EXPECT_EQ(uid(0), first);
    // One row each for channels 0 and 3; the repeated exports have added none.
    EXPECT_EQ(db.value("SELECT count(*) FROM dcc_id"), "2");
    int64_t second = histtest::store_synthetic(h, s);
    EXPECT_NE(uid(0, second), first) << "another run";
}

// ---- refusals and output paths ------------------------------------------------

TEST_F(Certificates, IncompleteRunOrMissingChannelIsRefused) {
    histtest::Synthetic s;
    s.sn[0] = "A";
    s.complete = 0;
    int64_t id = histtest::store_synthetic(h, s);
    std::string written, err;
    // dcc::Export is called directly because export_dcc expects success and would create its 3.2.0
    // folder, which the listing below would show.
    EXPECT_FALSE(dcc::Export(db.path, id, 0, dcc::LabInfo{}, out, &written, err));
    EXPECT_EQ(err, "run " + std::to_string(id) + " was interrupted: no certificate for an incomplete run");
    s.complete = 1;
    int64_t ok = histtest::store_synthetic(h, s);
    // The argument counts channels from 0 and the message from 1, so channel 1 is reported as
    // channel 2.
    EXPECT_FALSE(dcc::Export(db.path, ok, 1, dcc::LabInfo{}, out, &written, err));
    EXPECT_EQ(err, "run " + std::to_string(ok) + " has no channel 2");
    // A complete run with a known channel can still have no rows, and a certificate without
    // results is refused as well.
    s.rows = 0;
    int64_t empty = histtest::store_synthetic(h, s);
    EXPECT_FALSE(dcc::Export(db.path, empty, 0, dcc::LabInfo{}, out, &written, err));
    EXPECT_EQ(err, "channel 1 has no measured points");
    EXPECT_FALSE(dcc::Export(db.path, 999, 0, dcc::LabInfo{}, out, &written, err));
    EXPECT_EQ(err, "no run 999 in " + db.path);
    // ls -A also lists names that begin with a dot, so a temporary file left behind would be
    // noticed.
    EXPECT_EQ(run_command("ls -A " + shq(out)), "") << "nothing written";
    EXPECT_EQ(db.value("SELECT count(*) FROM dcc_id"), "0") << "no identifier kept";
}

TEST_F(Certificates, DamagedOrForeignHistoryFileIsNamed) {
    std::string foreign = std::string(db.dir) + "/notes.sqlite3";
    histtest::write_file(foreign, "just some text, not a database\n");
    std::string written, err;
    EXPECT_FALSE(dcc::Export(foreign, 1, 0, dcc::LabInfo{}, out, &written, err));
    EXPECT_NE(err.find("not an SQLite database"), std::string::npos) << err;
    // The refusal must leave a file that is no database exactly as it was.
    EXPECT_EQ(histtest::read_file(foreign), "just some text, not a database\n");
    // a row index out of range in a crafted file
    histtest::Synthetic s;
    s.sn[0] = "A";
    int64_t id = histtest::store_synthetic(h, s);
    hist_Close(h);
    // The assertions below may leave the test early; with a null pointer TearDown does not close
    // the handle again.
    h = nullptr;
    sqlite3 *raw = nullptr;
    // The row is changed through SQLite directly, because the history functions take their row
    // numbers from the record and offer no way here to store such an index.
    ASSERT_EQ(sqlite3_open(db.path.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "UPDATE point SET idx = 77 WHERE idx = 0", nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(raw);
    sqlite3_close(raw);
    EXPECT_FALSE(dcc::Export(db.path, id, 0, dcc::LabInfo{}, out, &written, err));
    EXPECT_NE(err.find("is damaged"), std::string::npos) << err;
    EXPECT_EQ(run_command("ls -A " + shq(out)), "");
    // Gives TearDown an open handle again.
    h = db.open();
}

TEST_F(Certificates, OutputPaths) {
    histtest::Synthetic s;
    s.sn[0] = "A";
    int64_t id = histtest::store_synthetic(h, s);
    std::string written, err;
    const std::string file = out + "/cert.xml";

    // a file: written whole, and replaced whole the second time
    histtest::write_file(file, "old");
    ASSERT_TRUE(dcc::Export(db.path, id, 0, dcc::LabInfo{}, file, &written, err)) << err;
    EXPECT_EQ(written, file);
    EXPECT_EQ(validate(file), "valid");

    // a symbolic link to elsewhere: refused, its target untouched
    std::string elsewhere = std::string(db.dir) + "/elsewhere.txt";
    histtest::write_file(elsewhere, "keep");
    std::string link = out + "/link.xml";
    ASSERT_EQ(symlink(elsewhere.c_str(), link.c_str()), 0);
    EXPECT_FALSE(dcc::Export(db.path, id, 0, dcc::LabInfo{}, link, &written, err));
    EXPECT_EQ(err, link + ": is a symbolic link; not followed, nothing written");
    EXPECT_EQ(histtest::read_file(elsewhere), "keep");
    // also where a folder target's generated name is a link
    std::string gen = out + "/" + dcc::FileName(id, 0);
    // The name is predictable from the run and channel, so a link can be waiting there before the
    // export. The check has to cover generated names and not only paths the caller typed.
    ASSERT_EQ(symlink(elsewhere.c_str(), gen.c_str()), 0);
    EXPECT_FALSE(dcc::Export(db.path, id, 0, dcc::LabInfo{}, out, &written, err));
    EXPECT_EQ(err, gen + ": is a symbolic link; not followed, nothing written");
    EXPECT_EQ(histtest::read_file(elsewhere), "keep");

    // a missing folder
    EXPECT_FALSE(dcc::Export(db.path, id, 0, dcc::LabInfo{}, out + "/none/cert.xml", &written, err));
    // The message names the folder that could not be used, not the file that was asked for.
    EXPECT_EQ(err, out + "/none: cannot write a file there (No such file or directory); nothing written");

    // a read-only folder (root writes anyway)
    if (geteuid() != 0) {
        std::string ro = std::string(db.dir) + "/ro";
        mkdir(ro.c_str(), 0500);
        EXPECT_FALSE(dcc::Export(db.path, id, 0, dcc::LabInfo{}, ro, &written, err));
        EXPECT_EQ(err, ro + ": cannot write a file there (Permission denied); nothing written");
        EXPECT_EQ(run_command("ls -A " + shq(ro)), "");
    }
    // nothing but the certificate, the link and the generated link is left
    EXPECT_EQ(run_command("ls -A " + shq(out)), "cert.xml\nlink.xml\n" + dcc::FileName(id, 0) + "\n");
}

// ---- either store ---------------------------------------------------------------

// The export from a station's file and from the lab's server alike: the
// identifier kept in the store, given again, and refusals that keep none
// and name the server without its password.
struct StoreCertificates : histtest::BothStores<> {
    TvmHistory *h = nullptr;
    std::string out;
    // A skip in the base SetUp only returns from that function, so it has to be asked about here
    // before the store is opened. TearDown runs after a skip too, with h still null, so hist_Close
    // has to accept a null handle.
    void SetUp() override {
        BothStores::SetUp();
        if (IsSkipped()) return;
        h = db.open();
        ASSERT_NE(h, nullptr);
        out = std::string(db.dir) + "/out";
        mkdir(out.c_str(), 0700);
    }
    void TearDown() override { hist_Close(h); }
};

TEST_P(StoreCertificates, IdentifierKeptInTheStoreAndRefusalsKeepNone) {
    histtest::Synthetic s;
    s.sn[0] = "A";
    s.sn[1] = "B";
    const int64_t id = histtest::store_synthetic(h, s);
    s.complete = 0;
    const int64_t broken = histtest::store_synthetic(h, s);
    std::string written, err;
    // Exports, validates and returns the identifier in one step; written and err are shared with
    // the checks outside the lambda.
    auto uid = [&](int ch) {
        EXPECT_TRUE(dcc::Export(db.path, id, ch, dcc::LabInfo{}, out, &written, err)) << err;
        EXPECT_EQ(validate(written), "valid");
        return at(parse(written), "//dcc:coreData/dcc:uniqueIdentifier");
    };
    const std::string first = uid(0);
    EXPECT_EQ(first, db.value("SELECT uuid FROM dcc_id WHERE run_id = " + std::to_string(id) + " AND ch = 0"));
    EXPECT_EQ(uid(0), first);
    EXPECT_NE(uid(1), first);
    std::string again;
    // Asks for the identifier without writing a certificate, and must get the one already kept and
    // not a new one.
    ASSERT_TRUE(dcc::CertificateId(db.path, id, 0, again, err)) << err;
    EXPECT_EQ(again, first);

    // For a file the message gives its path; for a server db.path is a connection string, so only
    // the general words are expected. Further text may follow, hence the comparison of the
    // beginning alone.
    const std::string place = GetParam() == histtest::Store::File ? db.path : "PostgreSQL server";
    EXPECT_FALSE(dcc::Export(db.path, 999, 0, dcc::LabInfo{}, out, &written, err));
    EXPECT_EQ(err.rfind("no run 999 in " + place, 0), 0u) << err;
    EXPECT_FALSE(dcc::Export(db.path, broken, 0, dcc::LabInfo{}, out, &written, err));
    EXPECT_NE(err.find("was interrupted"), std::string::npos) << err;
    EXPECT_FALSE(dcc::CertificateId(db.path, 999, 0, again, err));
    EXPECT_EQ(err.rfind("no run 999 in " + place, 0), 0u) << err;
    EXPECT_EQ(db.value("SELECT count(*) FROM dcc_id"), "2") << "only the two channels exported";
}

// A role that may only read the lab's server gives the identifiers kept
// there; one not kept yet is refused, naming the server, and nothing written.
TEST(ServerCertificates, ReadingRoleGivesKeptIdentifiersOnly) {
    histtest::TempDb db(histtest::Store::Server);
    if (!db.skip.empty()) GTEST_SKIP() << db.skip;
    TvmHistory *h = db.open();
    ASSERT_NE(h, nullptr);
    const int64_t id = histtest::store_synthetic(h, {.sn = {"A-1", "B-2"}});
    // 36 characters of a UUID and the terminating zero.
    char kept[37] = "";
    // Keeps an identifier for channel 0 while still connected as the owner. Channel 1 gets none,
    // which is the case the reading role must be refused.
    ASSERT_EQ(hist_CertificateId(h, id, 0, kept, sizeof kept), HIST_OK) << hist_LastError(h);
    hist_Close(h);
    ASSERT_EQ(db.value("CREATE ROLE dcc_reader LOGIN; GRANT SELECT ON ALL TABLES IN SCHEMA public TO dcc_reader"), "");
    // Exchanges the user in the connection string by cutting it from " user=" up to " dbname=".
    // The string must have both keys in this order, and anything between them goes too.
    const std::string reader = db.path.substr(0, db.path.find(" user=")) + " user=dcc_reader" +
                               db.path.substr(db.path.find(" dbname="));
    const std::string out = std::string(db.dir) + "/";
    std::string written, err;
    ASSERT_TRUE(dcc::Export(reader, id, 0, dcc::LabInfo{}, out, &written, err)) << err;
    EXPECT_EQ(at(parse(written), "//dcc:coreData/dcc:uniqueIdentifier"), kept);
    // Reading finds no identifier for channel 1, and making one needs an insert that the role may
    // not do. A certificate with an identifier that is not kept would get another one next time,
    // so the export stops before it writes the file.
    EXPECT_FALSE(dcc::Export(reader, id, 1, dcc::LabInfo{}, out, &written, err));
    EXPECT_EQ(err.rfind("PostgreSQL server ", 0), 0u) << err;
    EXPECT_NE(err.find(": cannot keep the certificate's identifier (no permission to add runs"), std::string::npos)
        << err;
    EXPECT_FALSE(histtest::exists(out + dcc::FileName(id, 1)));
    EXPECT_EQ(db.value("SELECT count(*) FROM dcc_id"), "1");
}

// Runs the TEST_P tests of this fixture once for each store in kStores; without this line they
// would not be run at all.
INSTANTIATE_TEST_SUITE_P(Stores, StoreCertificates, ::testing::ValuesIn(histtest::kStores), histtest::store_name);

}  // namespace
