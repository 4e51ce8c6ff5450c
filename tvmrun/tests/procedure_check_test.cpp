// SPDX-License-Identifier: GPL-3.0-or-later
// Procedure files: every bad field named with its line, the examples fit to
// run, and files that are no procedure refused before the calibrator hears
// anything.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <tvmtest/build_paths.h>

#include "procfile.h"
#include "runner.h"
#include "support/verify_link.h"

namespace {

const char kGood[] = R"([run]
kind = verification
owner = ООО "Завод"
operator = Иванов И. И.

[sensor1]
name = АИР-20
serial = 1001
upper = 1600
tolerance = 0.5

[points]
point = 0
point = 50, 15
point = 100
[conditions]
temperature = 21.5
humidity = 45
)";

// The good procedure with one line replaced (1-based), or a line added after it.
std::string With(int line, const std::string &text, bool insertAfter = false) {
    std::string out, cur;
    int n = 0;
    // Takes the text a line at a time; sizeof less one leaves out the closing NUL. The text has to
    // end in a newline: otherwise find gives npos, nl + 1 wraps to 0 and the loop starts over
    // without end.
    for (size_t pos = 0; pos < sizeof kGood - 1;) {
        const size_t nl = std::string(kGood).find('\n', pos);
        cur = std::string(kGood).substr(pos, nl - pos);
        pos = nl + 1;
        ++n;
        if (n == line && !insertAfter) out += text + "\n";
        else out += cur + "\n" + (n == line ? text + "\n" : "");
    }
    return out;
}

struct Output {
    std::string out, err;
};

// Runs the program in this process with temporary files for its two streams and returns what it
// wrote to each; the exit status comes back through status.
Output RunArgs(const std::vector<std::string> &args, int &status) {
    FILE *o = tmpfile(), *e = tmpfile();
    status = tvmrun::Run(args, o, e);
    Output r;
    for (auto [f, s] : {std::pair{o, &r.out}, std::pair{e, &r.err}}) {
        std::rewind(f);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s->append(buf, n);
        std::fclose(f);
    }
    return r;
}

// One line per fault, as "15: text", and "" for none, so that comparing with "" prints the faults
// themselves when a test fails.
std::string FaultsText(const std::vector<tvmrun::Fault> &faults) {
    std::string s;
    for (const auto &f : faults) s += std::to_string(f.line) + ": " + f.text + "\n";
    return s;
}

TEST(ProcedureCheck, GoodProcedureReadsIntoParameters) {
    tvmrun::Procedure p;
    ASSERT_EQ(FaultsText(tvmrun::ParseProcedure(kGood, p)), "");
    EXPECT_EQ(p.kind, tvmrun::Kind::Verification);
    EXPECT_EQ(p.params.cond.owner, "ООО \"Завод\"");
    EXPECT_EQ(p.params.cond.fio, "Иванов И. И.");
    EXPECT_TRUE(p.params.sens[0].on);
    // No [sensor2] section, so the second channel stays off.
    EXPECT_FALSE(p.params.sens[1].on);
    // The text gives no unit; this is the default.
    EXPECT_EQ(p.params.sens[0].unit, "кПа");
    EXPECT_FLOAT_EQ(p.params.sens[0].pHi, 1600);
    ASSERT_EQ(p.points.size(), 3u);
    EXPECT_FLOAT_EQ(p.points[1].Prc, 50);
    EXPECT_FLOAT_EQ(p.points[1].Time, 15);
    EXPECT_FLOAT_EQ(p.points[2].Time, 10);  // the default hold
}

// Numbers read with "." whatever the process locale says.
TEST(ProcedureCheck, NumbersIgnoreTheLocale) {
    const char *old = setlocale(LC_NUMERIC, nullptr);
    // Copied, since the next setlocale may overwrite the string that old points to.
    const std::string saved = old ? old : "C";
    // This locale writes a decimal comma: a parser that followed it would stop at the "." and read
    // 0.25 as 0.
    if (!setlocale(LC_NUMERIC, "ru_RU.UTF-8")) GTEST_SKIP() << "no ru_RU.UTF-8 locale";
    tvmrun::Procedure p;
    const auto faults = tvmrun::ParseProcedure(With(10, "tolerance = 0.25"), p);
    // Put back before the assertion, which returns on failure and would leave the locale changed
    // for later tests.
    setlocale(LC_NUMERIC, saved.c_str());
    ASSERT_EQ(FaultsText(faults), "");
    EXPECT_FLOAT_EQ(p.params.sens[0].errOk, 0.25f);
}

// The decision rule: simple unless the file names one; a bad name or TUR
// limit is refused with its key.
TEST(ProcedureCheck, DecisionRuleIsOptionalAndChecked) {
    tvmrun::Procedure p;
    ASSERT_EQ(FaultsText(tvmrun::ParseProcedure(kGood, p)), "");
    EXPECT_EQ(p.rule, metrology::Rule::Simple);
    EXPECT_FALSE(p.ruleGiven);
    ASSERT_EQ(FaultsText(tvmrun::ParseProcedure(With(2, "rule = Guarded\ntur_limit = 3", true), p)), "");
    EXPECT_EQ(p.rule, metrology::Rule::Guarded);
    EXPECT_TRUE(p.ruleGiven && p.turLimitGiven);
    EXPECT_FLOAT_EQ(p.turLimit, 3);
    struct Case {
        const char *line, *says;
    };
    for (const Case &c : {Case{"rule = strict", "[run] rule: 'strict' is not simple, guarded or tur"},
                          Case{"tur_limit = 0", "[run] tur_limit: 0 is out of range"},
                          Case{"tur_limit = -4", "[run] tur_limit: -4 is out of range"},
                          Case{"tur_limit = nan", "[run] tur_limit: 'nan' is not a number"},
                          Case{"tur_limit = 1000", "[run] tur_limit: 1000 is out of range"}}) {
        const std::string faults = FaultsText(tvmrun::ParseProcedure(With(2, c.line, true), p));
        EXPECT_NE(faults.find(std::string("3: ") + c.says), std::string::npos) << c.line << ":\n" << faults;
    }
}

// Temperature and humidity are measured for each run: a procedure without
// them is refused, naming the field, never run on a default.  The
// atmospheric pressure may be left to the calibrator's barometer.
TEST(ProcedureCheck, ConditionsMeasuredForEachRun) {
    // Has no [conditions] section, so the two cases with empty text show that both fields are
    // reported when the section is absent.
    const std::string head = "[run]\nkind = verification\n[sensor1]\nupper = 100\ntolerance = 1\n[points]\npoint = 0\n";
    const struct {
        const char *conditions;
        const char *says;
    } cases[] = {
        {"", "[conditions] temperature is missing"},
        {"", "[conditions] humidity is missing"},
        {"[conditions]\nhumidity = 40\npressure = 99.5\n", "[conditions] temperature is missing"},
        {"[conditions]\ntemperature = 21\n", "[conditions] humidity is missing"},
    };
    for (const auto &c : cases) {
        tvmrun::Procedure p;
        EXPECT_NE(FaultsText(tvmrun::ParseProcedure(head + c.conditions, p)).find(c.says), std::string::npos)
            << c.conditions;
    }
    tvmrun::Procedure p;
    ASSERT_EQ(FaultsText(tvmrun::ParseProcedure(head + "[conditions]\ntemperature = 21\nhumidity = 40\n", p)), "");
    EXPECT_EQ(p.params.cond.temp, "21");
    EXPECT_EQ(p.params.cond.patm, "") << "no pressure given: the barometer's, never a default";
}

// A relay check's tolerances: above 0 and within the switch's span.
TEST(ProcedureCheck, RelayTolerancesAreCheckedByName) {
    const std::string relay =
        "[run]\nkind = relay\n[conditions]\ntemperature = 20\nhumidity = 50\n[sensor1]\nserial = 5\nupper = 400\n"
        "[relay]\nrelay1 = yes\nsetpoint1 = 150\n";
    tvmrun::Procedure p;
    ASSERT_EQ(FaultsText(tvmrun::ParseProcedure(relay + "tolerance1 = 2.5\nreset_tolerance2 = 1\n", p)), "");
    // Key numbers start at 1 and the arrays at 0: tolerance1 goes to tol[0], reset_tolerance2 to
    // resetTol[1]. The second is taken though relay2 is not switched on.
    EXPECT_FLOAT_EQ(p.params.relay.tol[0], 2.5f);
    EXPECT_FLOAT_EQ(p.params.relay.resetTol[1], 1.0f);
    EXPECT_FLOAT_EQ(p.params.relay.tol[1], 0.0f) << "not given: not judged";
    struct Case {
        const char *line, *says;
    };
    for (const Case &c : {Case{"tolerance1 = 0", "[relay] tolerance1: 0 is out of range"},
                          Case{"tolerance2 = -1", "[relay] tolerance2: -1 is out of range"},
                          Case{"reset_tolerance1 = nan", "[relay] reset_tolerance1: 'nan' is not a number"},
                          Case{"reset_tolerance2 = 401", "[relay] reset_tolerance2: 401 is out of range"}}) {
        const std::string faults = FaultsText(tvmrun::ParseProcedure(relay + c.line + "\n", p));
        EXPECT_NE(faults.find(std::string("12: ") + c.says), std::string::npos) << c.line << ":\n" << faults;
    }
}

// One fault to look for: line is where it must be reported, 0 when it belongs to no line, as with
// an absent section; says is a part of its text.
struct BadCase {
    const char *what;
    std::string text;
    int line;
    const char *says;
};

TEST(ProcedureCheck, EachFaultIsNamedWithItsLine) {
    std::string points51 = "[run]\nkind = verification\n[sensor1]\nupper = 100\ntolerance = 1\n[points]\n";
    for (int k = 0; k < 51; ++k) points51 += "point = " + std::to_string(k * 2) + "\n";
    const BadCase cases[] = {
        {"missing section", "[run]\nkind = verification\n[sensor1]\nupper = 100\ntolerance = 1\n", 0,
         "section [points] is missing"},
        {"no run section", "[sensor1]\nupper = 100\ntolerance = 1\n[points]\npoint = 0\n", 0,
         "section [run] is missing"},
        {"unknown unit", With(9, "unit = атм", true), 10, "unit: 'атм' is not one of кПа, МПа"},
        {"point above 100 %", With(15, "point = 100.5"), 15, "100.5 % is outside 0 to 100 %"},
        {"negative point", With(13, "point = -5"), 13, "-5 % is outside 0 to 100 %"},
        {"51 points", points51, 57, "51 points; at most 50"},
        {"hold below 10 s", With(14, "point = 50, 9.5"), 14, "hold 9.5 s is outside 10 to 86400 s"},
        {"default hold below 10 s", With(12, "hold = 5", true), 13, "hold: 5 is out of range"},
        {"tolerance 0", With(10, "tolerance = 0"), 10, "tolerance: 0 is out of range"},
        {"tolerance missing", With(10, ""), 6, "tolerance is missing"},
        {"not a number", With(9, "upper = 16OO"), 9, "upper: '16OO' is not a number"},
        {"decimal comma", With(10, "tolerance = 0,5"), 10, "'0,5' is not a number"},
        {"upper below lower", With(9, "lower = 2000", true), 9, "upper must be above lower"},
        {"unknown kind", With(2, "kind = leak test"), 2, "'leak test' is not verification"},
        {"unknown key", With(8, "serail = 1001"), 8, "unknown key 'serail'"},
        {"key twice", With(9, "upper = 100", true), 10, "key 'upper' given twice (first at line 9)"},
        {"unknown section", With(5, "[sensor5]", true), 6, "unknown section [sensor5]"},
        {"name too long", With(7, "name = " + std::string(41, 'x')), 7, "longer than 39 characters"},
        {"not a key line", With(4, "Иванов"), 4, "not a [section] or a key = value line"},
        {"ranges differ", With(15, "[sensor2]\nupper = 1700\ntolerance = 0.5", true), 16,
         "[sensor2] its range differs from [sensor1]"},
        {"no sensor", "[run]\nkind = verification\n[points]\npoint = 0\n", 0, "no channel takes part"},
        {"relay without relays", "[run]\nkind = relay\n[sensor4]\nupper = 1600\n[relay]\nspeed = 1\n", 5,
         "neither relay1 nor relay2"},
        {"relay with points",
         "[run]\nkind = relay\n[sensor4]\nupper = 1600\n[relay]\nrelay1 = yes\nsetpoint1 = 400\n[points]\npoint = 0\n",
         8, "it has no point list"},
        {"hart with a range", "[run]\nkind = hart\n[sensor1]\ntolerance = 0.5\nupper = 100\n[points]\npoint = 0\n", 5,
         "unknown key 'upper'"},
        {"k_korr above 1", With(5, "[conditions]\nk_korr = 1.5", true), 7, "k_korr: 1.5 is out of range"},
        {"beyond a float", With(9, "upper = 1e308"), 9, "upper: 1e308 is out of range"},
        {"beyond a double", With(9, "upper = -1e400"), 9, "upper: -1e400 is out of range"},
        {"point beyond a float", With(15, "point = 1e39"), 15, "1e39 % is outside 0 to 100 %"},
        {"hold beyond a float", With(14, "point = 50, 1e300"), 14, "hold 1e300 s is outside 10 to 86400 s"},
        {"whole number beyond 32 bits", With(5, "[conditions]\nready_time = 99999999999", true), 7,
         "ready_time: 99999999999 is out of range"},
        {"a control character", With(4, "operator = Иванов\x1b[2J"), 4, "not a text file"},
        {"a C1 control", With(3, "owner = ООО \xc2\x85Завод"), 3, "not a text file"},
        {"no Windows-1251 form", With(3, "owner = ООО \xf0\x9f\x98\x80 Завод"), 3,
         "[run] owner: '\xf0\x9f\x98\x80' (U+1F600) has no Windows-1251 form"},
        {"no Windows-1251 form in a sensor", With(7, "name = АИР-20 \xe2\x84\x83"), 7,
         "[sensor1] name: '\xe2\x84\x83' (U+2103) has no Windows-1251 form"},
    };
    for (const BadCase &c : cases) {
        tvmrun::Procedure p;
        const auto faults = tvmrun::ParseProcedure(c.text, p);
        bool found = false;
        // Line and text have to match in the same fault. Further faults are let pass, because
        // several texts break more than one rule: those without [conditions] also lack the
        // temperature and humidity.
        for (const auto &f : faults) found |= f.line == c.line && f.text.find(c.says) != std::string::npos;
        EXPECT_TRUE(found) << c.what << ": wanted line " << c.line << " \"" << c.says << "\", got\n"
                           << FaultsText(faults);
    }
}

// An editor's byte-order mark is no part of the first line.
TEST(ProcedureCheck, ByteOrderMarkIsSkipped) {
    tvmrun::Procedure p;
    const auto faults = tvmrun::ParseProcedure("\xEF\xBB\xBF" + std::string(kGood), p);
    EXPECT_TRUE(faults.empty()) << FaultsText(faults);
    EXPECT_EQ(p.points.size(), 3u);
}

// A file with every value wrong: every one of them named, not only the first.
TEST(ProcedureCheck, EveryWrongValueIsNamed) {
    const std::string text =
        "[run]\nkind = x\nperiodic = maybe\n[conditions]\nready_time = ten\ncorridor = 0\n"
        "[sensor1]\nupper = a\nunit = b\ntransfer = c\ntolerance = -1\n[points]\nhold = 3\npoint = 200\n";
    tvmrun::Procedure p;
    const auto faults = tvmrun::ParseProcedure(text, p);
    for (int line : {2, 3, 5, 6, 8, 9, 10, 11, 13, 14}) {
        bool named = false;
        for (const auto &f : faults) named |= f.line == line;
        EXPECT_TRUE(named) << "line " << line << " not named:\n" << FaultsText(faults);
    }
}

struct Files : ::testing::Test {
    char dir[64] = "/tmp/tvmrun-check-XXXXXX";
    void SetUp() override { ASSERT_NE(mkdtemp(dir), nullptr); }
    void TearDown() override { std::system(("rm -rf " + std::string(dir)).c_str()); }
    std::string Write(const std::string &name, const std::string &text) {
        const std::string path = std::string(dir) + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
};

TEST_F(Files, CheckPassesTheExamples) {
    for (const char *name : {"verification.ini", "calibration.ini", "relay.ini", "hart.ini"}) {
        // -1 is no exit status of the program, so a status left unset cannot pass.
        int status = -1;
        const Output o = RunArgs({"--check", tvmtest::built::source("examples/") + name}, status);
        EXPECT_EQ(status, tvmrun::kPass) << name << ": " << o.err;
        EXPECT_NE(o.out.find("fit to run"), std::string::npos) << o.out;
    }
}

TEST_F(Files, CheckNamesFileAndLineAndExitsTwo) {
    const std::string path = Write("bad.ini", With(15, "point = 120"));
    int status = -1;
    const Output o = RunArgs({"--check", path}, status);
    EXPECT_EQ(status, tvmrun::kBadInput);
    EXPECT_NE(o.err.find(path + ":15: [points] point: 120 % is outside 0 to 100 %"), std::string::npos) << o.err;
}

TEST_F(Files, OptionsThatAreWrongExitTwo) {
    const std::string good = Write("good.ini", kGood);
    // In turn: no file, a port number below 1, a port that is not a COM port, a zero timeout, an
    // unknown option, two files, two options that exclude each other, and an option without its
    // value. Each has to end with the usage text on err.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {good, "--port", "COM0"},
        {good, "--port", "LPT1"},
        {good, "--connect-timeout", "0"},
        {good, "--frobnicate"},
        {good, good},
        {good, "--history", "x.db", "--no-history"},
        {good, "--protocol"},
    };
    for (const auto &args : cases) {
        int status = -1;
        const Output o = RunArgs(args, status);
        EXPECT_EQ(status, tvmrun::kBadInput) << (args.empty() ? "(none)" : args.back());
        EXPECT_NE(o.err.find("usage: tvmrun"), std::string::npos);
    }
    int status = -1;
    const Output help = RunArgs({"--help"}, status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(help.out.find("--protocol FILE|DIR"), std::string::npos);
}

// Bad input files and unwritable outputs: exit 2 with the reason before the
// calibrator, attached and listening, gets a single request.
struct BadInput : VerifyLink {
    char dir[64] = "/tmp/tvmrun-bad-XXXXXX";
    void SetUp() override {
        VerifyLink::SetUp();
        ASSERT_NE(mkdtemp(dir), nullptr);
    }
    void TearDown() override {
        // Gives back the write permission taken from the folder, so that rm can empty it. Where a
        // test made no such folder the call fails and the result is ignored.
        chmod((std::string(dir) + "/locked").c_str(), 0700);
        std::system(("rm -rf " + std::string(dir)).c_str());
        VerifyLink::TearDown();
    }
    std::string Path(const std::string &name) { return std::string(dir) + "/" + name; }
};

TEST_F(BadInput, RefusedBeforeAnythingIsSent) {
    tvmsim_Sim *sim = sim_on(5);
    const std::string good = Path("good.ini");
    std::ofstream(good) << kGood;
    const std::string huge = Path("huge.ini");
    {
        std::ofstream f(huge);
        f << kGood;
        // 18 bytes a line, 1,260,000 in all, above the limit of 1,048,576. They are comments, so
        // size is what is wrong with the file.
        for (int k = 0; k < 70000; ++k) f << "; padding padding\n";
    }
    const std::string binary = Path("binary.ini");
    // The length is given because a NUL would end the string early: 26 bytes of text and 4 of
    // binary make 30.
    std::ofstream(binary, std::ios::binary) << std::string("[run]\nkind = verification\n\0\x01\x02\xff", 30);
    const std::string latin1 = Path("latin1.ini");
    std::ofstream(latin1, std::ios::binary) << "[run]\nkind = verification\nowner = \xc0\xc1\xc2\n";
    const std::string wrong = Path("wrong.ini");
    std::ofstream(wrong) << "[run]\nkind = x\n[sensor1]\nupper = a\nunit = b\ntolerance = 0\n[points]\npoint = 200\n";
    const std::string fifo = Path("fifo.ini");
    // Nothing in the test writes to it, so a reader that opened it without checking its type first
    // would block.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string locked = Path("locked");
    ASSERT_EQ(mkdir(locked.c_str(), 0500), 0);
    // Permission bits do not stop root, so the cases with the locked folder are left out for it.
    const bool root = geteuid() == 0;

    struct Case {
        std::vector<std::string> args;
        const char *says;
    };
    // Some of the files named here are made just below, before the loop; missing.ini and
    // no/such/folder stay absent, as their cases need.
    std::vector<Case> cases = {
        {{Path("missing.ini")}, "No such file"},
        {{dir}, "is a folder"},
        {{fifo}, "not a regular file"},
        {{"/dev/zero"}, "not a regular file"},
        {{huge}, "larger than 1 MiB"},
        {{binary}, "not a text file"},
        {{latin1}, "not a text file"},
        {{wrong}, ":4: [sensor1] upper: 'a' is not a number"},
        {{good, "--protocol", Path("no/such/folder/p.xlsx")}, "does not exist"},
        {{good, "--protocol", "/dev/null"}, "not a regular file or a folder"},
        {{good, "--protocol", fifo}, "not a regular file or a folder"},
        {{good, "--protocol", Path("taken.xlsx")}, "the file exists; a protocol never replaces one"},
        {{good, "--protocol", Path("to-null.xlsx")}, "a symbolic link; a protocol is not written through it"},
        {{good, "--protocol", Path("dangling.xlsx")}, "a symbolic link; a protocol is not written through it"},
        {{good, "--history", Path("no-db")}, "calibration history"},
    };
    std::ofstream(Path("no-db")) << "this is not an SQLite database, only some text";
    std::ofstream(Path("taken.xlsx")) << "an earlier protocol";
    ASSERT_EQ(symlink("/dev/null", Path("to-null.xlsx").c_str()), 0);
    // The target does not exist, so a check that follows the link would find nothing in the way;
    // the link itself has to be looked at.
    ASSERT_EQ(symlink(Path("nowhere.xlsx").c_str(), Path("dangling.xlsx").c_str()), 0);
    if (!root) {
        cases.push_back({{good, "--protocol", locked}, "cannot be written"});
        cases.push_back({{good, "--protocol", locked + "/p.xlsx"}, "cannot be written"});
    }
    for (const Case &c : cases) {
        int status = -1;
        const Output o = RunArgs(c.args, status);
        EXPECT_EQ(status, tvmrun::kBadInput) << c.args[0] << " " << c.says;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    }
    run(2);
    // Counted once after all the cases: a request sent by one of them would still show here.
    EXPECT_EQ(status(sim).requests, 0u) << "the calibrator was spoken to";
    EXPECT_EQ(status(sim).pc_mode, 0);
}

}  // namespace

TEST_F(Files, ARunWithoutConditionsExitsTwoNamingTheField) {
    const std::string path = Write("no-humidity.ini",
                                   "[run]\nkind = verification\n[conditions]\ntemperature = 21\n"
                                   "[sensor1]\nupper = 100\ntolerance = 1\n[points]\npoint = 0\n");
    int status = -1;
    const Output o = RunArgs({path}, status);
    EXPECT_EQ(status, tvmrun::kBadInput);
    EXPECT_NE(o.err.find(path + ":3: [conditions] humidity is missing"), std::string::npos) << o.err;
}

// --check reads the laboratory's register a run would use: its entries
// listed, an unsound one named and exit status 2.
TEST_F(Files, CheckReportsTheRegister) {
    const std::string good = Write("good.ini", kGood);
    const std::string lab = Write("lab.ini",
                                  "[calibrator]\nmodel = TVM-12KM\nserial = 12K-0990\ncertificate = С-1\n"
                                  "date = 2026-03-12\ndue = 2027-03-11\nclass = A\n"
                                  "[barometer]\nmodel = БАММ-1\nserial = 77\ncertificate = Б-2\ndue = 2027-01-01\n");
    // Names the register file for the runs below; it stays set over the rewrite of lab.ini, so the
    // second run reads the new text from the same path.
    setenv("TVM_LAB_SETTINGS", lab.c_str(), 1);
    int status = -1;
    Output o = RunArgs({"--check", good}, status);
    EXPECT_EQ(status, tvmrun::kPass) << o.err;
    EXPECT_NE(o.out.find("reference: калибратор TVM-12KM зав. № 12K-0990, certificate С-1, due 2027-03-11\n"),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("conditions: барометр БАММ-1 зав. № 77, certificate Б-2, due 2027-01-01\n"), std::string::npos)
        << o.out;
    // k = 0.5 is below the least value of 1, which makes the calibrator's entry unsound while the
    // procedure stays good.
    Write("lab.ini",
          "[calibrator]\nmodel = TVM-12KM\nserial = 12K-0990\ncertificate = С-1\ndue = 2027-03-11\n"
          "expanded_uncertainty = 0.05\nk = 0.5\n");
    o = RunArgs({"--check", good}, status);
    // Cleared before the checks, so that later tests do not see this file.
    unsetenv("TVM_LAB_SETTINGS");
    EXPECT_EQ(status, tvmrun::kBadInput);
    EXPECT_NE(o.err.find("Калибратор TVM-12KM зав. № 12K-0990: коэффициент охвата k не может быть меньше 1"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.out.find("fit to run"), std::string::npos) << o.out;
}
