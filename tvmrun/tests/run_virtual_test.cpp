// SPDX-License-Identifier: GPL-3.0-or-later
// tvmrun end to end in virtual time: the runner in-process against the
// simulator on a virtual port, for each kind of run.  The protocol is read
// back with openpyxl, the run from the history, the events with Python's
// json module.
#include <gtest/gtest.h>
#include <history/history.h>
#include <metrology/labsettings.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <xlreport/report.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <filesystem>
#include <set>
#include <string>

#include "runner.h"
#include "support/report_fixture.h"
#include "support/verify_link.h"
#include <tvmtest/scenarios.h>
#include <tvmtest/build_paths.h>

namespace {

// Plain transmitters 0..400 kPa on channels 1 and 2 (channel 2 reads 0.2 mA
// high: 1.25 % of the span), a HART transmitter 0..400 kPa on channel 3, a
// pressure switch on channel 4.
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
[channel2]
type = plain
lrv = 0
urv = 400
trim_zero = 0.2
[channel3]
type = hart
poll_address = 0
revision = 7
units = 12
lrv = 0
urv = 400
sensor_lo = -100
sensor_hi = 2500
[channel4]
type = switch
contact1 = 150
hysteresis1 = 4
)";

const char kVerification[] = R"([run]
kind = %s
owner = ООО "Завод"
operator = Иванов И. И.
method = МИ 1997-89
[sensor1]
name = АИР-20
model = М2
serial = 1001
upper = 400
tolerance = 0.5
%s
[points]
point = 0
point = 50
point = 100
[conditions]
temperature = 21.5
humidity = 45
)";

const char kFailingSensor[] = R"([sensor2]
name = АИР-20
model = М2
serial = 1002
upper = 400
tolerance = 0.5
)";

const char kRelay[] = R"([run]
kind = relay
owner = ООО "Водоканал"
operator = Сидоров П. П.
[sensor4]
name = ДЕМ-102
serial = 77-1201
upper = 400
[relay]
relay1 = yes
setpoint1 = 150
hysteresis1 = 10
speed = 2
[conditions]
temperature = 21.5
humidity = 45
)";

const char kHart[] = R"([run]
kind = hart
operator = Иванов И. И.
method = МИ 4212
[sensor3]
tolerance = 0.5
[points]
point = 0
point = 50
point = 100
[conditions]
temperature = 21.5
humidity = 45
)";

std::string Format(const char *fmt, const char *a, const char *b) {
    char buf[4096];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

// One line per event: its name and the facts the tests look at.
const char kEvents[] = R"PY(
import json, sys
for line in open(sys.argv[1], encoding='utf-8'):
    e = json.loads(line)
    ev = e['event']
    if ev == 'point':
        chans = e['channels']
        ok = all(isinstance(c['current_ma'], float) and isinstance(c['error_pct'], float) for c in chans)
        print('point', e['index'], len(chans), 'values' if ok else 'missing', round(e['set_kpa']))
    elif ev == 'ended':
        v = ','.join('%d:%s' % (c['channel'], c['verdict']) for c in e.get('channels', []))
        print('ended', e['outcome'], e['exit'], v, 'protocol' if 'protocol' in e else '-')
    else:
        print(ev)
)PY";

struct RunTest : VerifyLink {
    char dir[64] = "/tmp/tvmrun-run-XXXXXX";
    std::string out, err;

    void SetUp() override {
        VerifyLink::SetUp();
        ASSERT_NE(mkdtemp(dir), nullptr);
        setenv("TVM_HISTORY_DB", (std::string(dir) + "/history.sqlite3").c_str(), 1);
        setenv("TVM_NO_SHOW", "1", 1);
        SetReportProgramDir(tvmtest::built::bin().c_str());
    }
    void TearDown() override {
        std::system(("rm -rf " + std::string(dir)).c_str());
        VerifyLink::TearDown();
    }
    std::string Path(const std::string &name) const { return std::string(dir) + "/" + name; }

    int Run(const std::string &procedure, std::vector<std::string> extra = {}) {
        const std::string proc = Path("procedure.ini");
        std::ofstream(proc) << procedure;
        std::vector<std::string> args{proc, "--json", "--protocol", dir, "--connect-timeout", "20"};
        args.insert(args.end(), extra.begin(), extra.end());
        FILE *o = tmpfile(), *e = tmpfile();
        const int status = tvmrun::Run(args, o, e);
        out.clear();
        err.clear();
        for (auto [f, s] : {std::pair{o, &out}, std::pair{e, &err}}) {
            std::rewind(f);
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s->append(buf, n);
            std::fclose(f);
        }
        return status;
    }

    std::string Events() const {
        const std::string file = Path("events.json");
        std::ofstream(file) << out;
        std::string text;
        EXPECT_EQ(xlrtest::run_capture({"python3", "-c", kEvents, file}, text), 0) << "not JSON lines:\n" << out;
        return text;
    }

    // The newest run of the history.
    HistRun LastRun() const {
        static HistRun run;
        run = HistRun{};
        TvmHistory *h = nullptr;
        char why[256];
        EXPECT_EQ(hist_Open(Path("history.sqlite3").c_str(), HIST_OPEN_READONLY, &h, why, sizeof why), HIST_OK) << why;
        if (!h) return run;
        int64_t id = 0;
        hist_ListRuns(
            h, nullptr, 0, 1,
            [](const HistRun *r, void *ctx) {
                *static_cast<int64_t *>(ctx) = r->Id;
                return 1;
            },
            &id);
        EXPECT_EQ(hist_LoadRun(h, id, &run), HIST_OK);
        hist_Close(h);
        return run;
    }

    // What the reports folder beside the program holds.
    static std::set<std::string> ProgramReports() {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(tvmtest::built::bin() + "/reports", ec))
            names.insert(e.path().filename().string());
        return names;
    }

    // The one workbook in the protocol folder.
    std::string Protocol(const std::string &prefix) const {
        const std::string cmd = "ls " + std::string(dir) + " | grep '^" + prefix + ".*xlsx$'";
        std::string name;
        xlrtest::run_capture({"sh", "-c", cmd}, name);
        if (!name.empty() && name.back() == '\n') name.pop_back();
        return name.empty() || name.find('\n') != std::string::npos ? std::string() : Path(name);
    }
};

TEST_F(RunTest, VerificationThatPasses) {
    sim_on(5, kBench);
    ASSERT_EQ(Run(Format(kVerification, "verification", "")), tvmrun::kPass) << err << out;
    EXPECT_EQ(Events(),
              "connected\nstarted\npoint 0 1 values 0\npoint 1 1 values 200\npoint 2 1 values 400\n"
              "ended pass 0 1:pass protocol\n");

    const HistRun run = LastRun();
    EXPECT_EQ(run.Kind, HIST_KIND_CHECK);
    EXPECT_EQ(run.Complete, 1);
    EXPECT_EQ(run.Verdict, HIST_VERDICT_PASS);
    EXPECT_STREQ(run.Operator, "Иванов И. И.");
    EXPECT_STREQ(run.Owner, "ООО \"Завод\"");
    ASSERT_EQ(run.nChannels, 1);
    EXPECT_STREQ(run.Ch[0].SN, "1001");
    EXPECT_STREQ(run.Ch[0].MethodDoc, "МИ 1997-89");
    EXPECT_EQ(run.Ch[0].nPoints, 3);

    REQUIRE_READER();
    const std::string path = Protocol("Протокол поверки");
    ASSERT_FALSE(path.empty()) << out;
    const xlrtest::BookView book = xlrtest::read_book(path);
    ASSERT_TRUE(book.ok);
    EXPECT_EQ(book.sheets[0].name, "1001");
    EXPECT_EQ(book.sheets[0].at("C6"), "ООО \"Завод\"");
    EXPECT_EQ(book.sheets[0].at("F10"), "МИ 1997-89");
    EXPECT_NE(book.sheets[0].at("A44").find(": соответствует установленным"), std::string::npos);
    EXPECT_EQ(book.sheets[0].at("B32"), "0.0...400.0");
    EXPECT_FALSE(book.sheets[0].at("D34").empty());
    EXPECT_EQ(book.sheets[0].at("B35"), "");  // three rows only
}

TEST_F(RunTest, VerificationWithATransmitterOutOfTolerance) {
    sim_on(5, kBench);
    ASSERT_EQ(Run(Format(kVerification, "verification", kFailingSensor)), tvmrun::kFail) << err << out;
    const std::string events = Events();
    EXPECT_NE(events.find("point 2 2 values 400\n"), std::string::npos) << events;
    EXPECT_NE(events.find("ended fail 1 1:pass,2:fail protocol"), std::string::npos) << events;
    const HistRun run = LastRun();
    EXPECT_EQ(run.Verdict, HIST_VERDICT_FAIL);
    ASSERT_EQ(run.nChannels, 2);
    EXPECT_EQ(run.Ch[1].Verdict, HIST_VERDICT_FAIL);
    EXPECT_GT(run.Ch[1].MaxErr, 1.0f);

    REQUIRE_READER();
    const xlrtest::BookView book = xlrtest::read_book(Protocol("Протокол поверки"));
    ASSERT_TRUE(book.ok);
    ASSERT_GE(book.sheets.size(), 2u);
    EXPECT_EQ(book.sheets[1].name, "1002");
    EXPECT_NE(book.sheets[1].at("A44").find(": не соответствует установленным"), std::string::npos);
    EXPECT_NE(book.sheets[0].at("A44").find(": соответствует установленным"), std::string::npos);
}

// A 0..400 kPa transmitter whose output on a falling pressure lags by
// 0.8 kPa (0.2 % of the span), run 0..100..0 %.
const std::string kLagging = std::string("[simulator]\nseed = 11\n") + tvmtest::kLaggingTransmitter;

const char kUpAndDown[] = R"([run]
kind = verification
[sensor1]
name = АИР-20
serial = 1001
upper = 400
tolerance = 0.5
%s
[points]
point = 0
point = 25
point = 50
point = 75
point = 100
point = 75
point = 50
point = 25
point = 0
[conditions]
temperature = 21.5
humidity = 45
)";

// Channel 1's hysteresis pairs of the ended event: "set hysteresis verdict"
// per line, then the channel's verdict and why.
const char kHysteresis[] = R"PY(
import json, sys
for line in open(sys.argv[1], encoding='utf-8'):
    e = json.loads(line)
    if e['event'] != 'ended':
        continue
    c = e['channels'][0]
    print('limit %.3f' % c['hysteresis_limit_pct'])
    for h in c['hysteresis']:
        print('%g %d %d %.4f %s' % (h['set_pct'], h['up_index'], h['down_index'], h['hysteresis_pct'], h['verdict']))
    print(c['verdict'])
)PY";

struct HysteresisRun : RunTest {
    // The pairs as (set, hysteresis), and the last line (the verdict).
    std::vector<std::pair<double, double>> pairs;
    std::string limit, verdict;
    // The history keeps the run as tvmrun judged it: the channel's verdict,
    // its limit and each pair on the row that closes it.
    void ExpectStoredAsReported(float limitPct, int32_t stored) {
        const HistRun run = LastRun();
        ASSERT_EQ(run.nChannels, 1);
        const HistChannel &c = run.Ch[0];
        EXPECT_EQ(c.Verdict, stored);
        EXPECT_EQ(run.Verdict, stored);
        EXPECT_FLOAT_EQ(c.HystLimit, limitPct);
        std::vector<std::pair<double, double>> kept;
        for (int i = 0; i < c.nPoints; ++i) {
            const HistPoint &p = c.Points[i];
            if (p.HystUp < 0) continue;
            EXPECT_EQ(p.HystUp + p.Index, 8) << "row " << p.Index;
            kept.push_back({c.Points[p.HystUp].SetPct, p.Hyst_pct});
        }
        std::sort(kept.begin(), kept.end());
        ASSERT_EQ(kept.size(), pairs.size());
        for (size_t k = 0; k < kept.size(); ++k) {
            EXPECT_EQ(kept[k].first, pairs[k].first);
            EXPECT_NEAR(kept[k].second, pairs[k].second, 1e-4) << "at " << pairs[k].first << " %";
        }
    }
    void Read() {
        const std::string file = Path("events.json");
        std::ofstream(file) << out;
        std::string text;
        ASSERT_EQ(xlrtest::run_capture({"python3", "-c", kHysteresis, file}, text), 0) << out;
        std::istringstream lines(text);
        std::getline(lines, limit);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream f(line);
            double set, h;
            int up, down;
            std::string v;
            if (f >> set >> up >> down >> h >> v) {
                pairs.push_back({set, h});
                EXPECT_EQ(up + down, 8) << "each pressure of the way up with its way down: " << line;
            } else {
                verdict = line;
            }
        }
    }
};

TEST_F(HysteresisRun, EqualsTheTransmittersWithinTheNoise) {
    sim_on(5, kLagging);
    ASSERT_EQ(Run(Format(kUpAndDown, "", "")), tvmrun::kPass) << err << out;
    Read();
    EXPECT_EQ(limit, "limit 0.500") << "the tolerance by default";
    ASSERT_EQ(pairs.size(), 4u) << out;
    const double sets[] = {0, 25, 50, 75};
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(pairs[k].first, sets[k]);
        // The noise: the loop current's (0.0015 mA, 0.01 % of the span) and
        // the regulation's approach, which overshoots a point by up to some
        // 0.1 kPa (0.025 %) and so takes up part of the play.
        EXPECT_NEAR(pairs[k].second, 0.2, 0.04) << "at " << sets[k] << " %";
    }
    EXPECT_EQ(verdict, "pass");
    ExpectStoredAsReported(0.5f, HIST_VERDICT_PASS);
}

TEST_F(HysteresisRun, BeyondItsLimitFails) {
    sim_on(5, kLagging);
    ASSERT_EQ(Run(Format(kUpAndDown, "hysteresis_limit = 0.1", "")), tvmrun::kFail) << err << out;
    Read();
    EXPECT_EQ(limit, "limit 0.100");
    EXPECT_EQ(verdict, "fail");
    ExpectStoredAsReported(0.1f, HIST_VERDICT_FAIL);
    // The protocol: each pair on the row of its way down (the nine points on
    // rows 32..40, so 75 % down on 37 ... 0 % on 40) with the limit beside
    // it, and the conclusion negative.
    REQUIRE_READER();
    const xlrtest::BookView book = xlrtest::read_book(Protocol("Протокол поверки"));
    ASSERT_TRUE(book.ok) << out;
    const xlrtest::SheetView &s = book.sheets[0];
    ASSERT_EQ(pairs.size(), 4u);
    for (int row = 32; row < 41; ++row) {
        const std::string h = s.at(xlrtest::cell('I', row)), l = s.at(xlrtest::cell('J', row));
        if (row < 37) {
            EXPECT_EQ(h + l, "") << row;
            continue;
        }
        ASSERT_FALSE(h.empty()) << row;
        EXPECT_NEAR(std::stod(h), pairs[size_t(40 - row)].second, 6e-4) << row;
        EXPECT_EQ(l, "0.100") << row;
    }
    EXPECT_NE(s.at("A44").find(": не соответствует установленным"), std::string::npos) << s.at("A44");
}

TEST_F(RunTest, HysteresisLimitsThatAreRefused) {
    for (const char *bad :
         {"hysteresis_limit = 0", "hysteresis_limit = -0.2", "hysteresis_limit = abc", "hysteresis_limit = 101"}) {
        EXPECT_EQ(Run(Format(kUpAndDown, bad, "")), tvmrun::kBadInput) << bad;
        EXPECT_NE(err.find("hysteresis_limit"), std::string::npos) << bad << ": " << err;
    }
}

TEST_F(RunTest, CalibrationWritesTheCalibrationProtocol) {
    sim_on(5, kBench);
    ASSERT_EQ(Run(Format(kVerification, "calibration", "")), tvmrun::kPass) << err << out;
    EXPECT_EQ(LastRun().Kind, HIST_KIND_CALIBRATION) << "a calibration is a kind of its own in the history";
    REQUIRE_READER();
    const xlrtest::BookView book = xlrtest::read_book(Protocol("Протокол калибровки"));
    ASSERT_TRUE(book.ok) << out;
    EXPECT_NE(book.sheets[0].at("A4").find("калибровки"), std::string::npos) << book.sheets[0].at("A4");
    EXPECT_FALSE(book.sheets[0].at("F34").empty());  // the uncertainty column
}

TEST_F(RunTest, RelayCheck) {
    sim_on(5, kBench);
    ASSERT_EQ(Run(kRelay), tvmrun::kPass) << err << out;
    const std::string events = Events();
    EXPECT_NE(events.find("stage\nstage\nstage\n"), std::string::npos) << events;
    EXPECT_NE(events.find("ended pass 0 4:pass protocol"), std::string::npos) << events;
    const HistRun run = LastRun();
    EXPECT_EQ(run.Kind, HIST_KIND_RELAY);
    EXPECT_EQ(run.Complete, 1);
    ASSERT_EQ(run.nChannels, 1);
    EXPECT_EQ(run.Ch[0].Channel, 3);
    EXPECT_NEAR(run.Ch[0].Relay.P1_on, 150.0f, 3.0f);
    REQUIRE_READER();
    const xlrtest::BookView book = xlrtest::read_book(Protocol("Проверка реле"));
    ASSERT_TRUE(book.ok) << out;
    EXPECT_EQ(book.sheets[0].at("K22"), "77-1201");
    EXPECT_FALSE(book.sheets[0].at("K31").empty());
}

// The simulated switch closes at 150 kPa and opens 4 kPa lower.  A
// tolerance that takes that in passes the contact; a set point or a
// nominal reset difference it does not take in fails it, and the history
// keeps the tolerances with each contact's verdict.
struct RelayTolerance : RunTest {
    void Check(const char *relayLines, int exit, const char *verdict, int32_t stored) {
        sim_on(5, kBench);
        std::string relay = kRelay;
        const std::string nominal = "setpoint1 = 150\nhysteresis1 = 10\n";
        relay.replace(relay.find(nominal), nominal.size(), relayLines);
        ASSERT_EQ(Run(relay), exit) << err << out;
        const std::string ended = std::string("ended ") + (exit == tvmrun::kPass ? "pass " : "fail ") +
                                  std::to_string(exit) + " " + verdict;
        EXPECT_NE(Events().find(ended), std::string::npos) << Events();
        const HistRun run = LastRun();
        ASSERT_EQ(run.nChannels, 1);
        EXPECT_FLOAT_EQ(run.RelayTol[0], 5.0f);
        EXPECT_EQ(run.Ch[0].RelayVerdict[0], stored);
        EXPECT_EQ(run.Ch[0].RelayVerdict[1], HIST_VERDICT_NONE) << "contact 2 is not checked";
        EXPECT_EQ(run.Ch[0].Verdict, stored);
    }
};

TEST_F(RelayTolerance, SwitchInsideItsTolerancesPasses) {
    Check("setpoint1 = 150\nhysteresis1 = 4\ntolerance1 = 5\nreset_tolerance1 = 2\n", tvmrun::kPass, "4:pass",
          HIST_VERDICT_PASS);
}

TEST_F(RelayTolerance, SwitchingPressureOutsideItsToleranceFails) {
    Check("setpoint1 = 165\nhysteresis1 = 4\ntolerance1 = 5\n", tvmrun::kFail, "4:fail", HIST_VERDICT_FAIL);
}

TEST_F(RelayTolerance, ResetDifferenceOutsideItsToleranceFails) {
    Check("setpoint1 = 150\nhysteresis1 = 10\ntolerance1 = 5\nreset_tolerance1 = 2\n", tvmrun::kFail, "4:fail",
          HIST_VERDICT_FAIL);
}

TEST_F(RunTest, HartVerification) {
    sim_on(5, kBench);
    ASSERT_EQ(Run(kHart), tvmrun::kPass) << err << out;
    const std::string events = Events();
    EXPECT_NE(events.find("point 2 1 values 400"), std::string::npos) << events;
    EXPECT_NE(events.find("ended pass 0 3:pass protocol"), std::string::npos) << events;
    const HistRun run = LastRun();
    EXPECT_EQ(run.Kind, HIST_KIND_HART);
    EXPECT_EQ(run.Verdict, HIST_VERDICT_PASS);
    ASSERT_EQ(run.nChannels, 1);
    EXPECT_EQ(run.Ch[0].Hart.IsOn, 1);
    EXPECT_EQ(run.Ch[0].nPoints, 3);
    REQUIRE_READER();
    EXPECT_TRUE(xlrtest::read_book(Protocol("Протокол поверки")).ok);
}

// A HART transmitter whose range exceeds the calibrator's: the range check
// refuses the run before a point; the reason, the library's text, the
// history and the calibrator agree, and no protocol is written.
TEST_F(RunTest, HartRangeRefused) {
    std::string bench = kBench;
    bench.replace(bench.find("urv = 400\nsensor_lo"), 9, "urv = 3000");
    tvmsim_Sim *sim = sim_on(5, bench);
    ASSERT_EQ(Run(kHart), tvmrun::kFail) << err << out;
    EXPECT_NE(out.find("\"reason\":\"range_check\""), std::string::npos) << out;
    EXPECT_NE(
        out.find(
            "\"error\":\"Канал 3: Диапазон прибора превышает диапазон TVM! Выберите калибратор с большим диапазоном или уменьшите диапазон прибора.\""),
        std::string::npos)
        << out;
    // refused before a point: not judged, never a pass
    EXPECT_NE(Events().find("ended fail 1 3:none -"), std::string::npos) << out;
    run(1);
    EXPECT_EQ(status(sim).mode, 0);
    EXPECT_EQ(status(sim).pc_mode, 0);
    const HistRun last = LastRun();
    EXPECT_EQ(last.Kind, HIST_KIND_HART);
    EXPECT_EQ(last.Complete, 0);
    EXPECT_TRUE(Protocol("Протокол").empty());
}

// A HART transmitter whose output reads 0.12 mA high (0.75 % of the span):
// without trimming it fails; with "trim = yes" its current output is trimmed
// once before the points and it passes.
TEST_F(RunTest, HartVerificationTrimsFirstWhenAsked) {
    std::string bench = kBench;
    bench.replace(bench.find("sensor_hi = 2500\n"), 17, "sensor_hi = 2500\ndac_offset = 0.12\n");

    tvmsim_Sim *sim = sim_on(5, bench);
    ASSERT_EQ(Run(kHart, {"--no-history"}), tvmrun::kFail) << err << out;
    EXPECT_EQ(tvmsim_HartCarried(sim, 2, 45), 0);

    // The same device again, now asked to trim.
    ASSERT_EQ(Run(std::string(kHart) + "[hart]\ntrim = yes\n"), tvmrun::kPass) << err << out;
    EXPECT_EQ(tvmsim_HartCarried(sim, 2, 45), 1);
    EXPECT_EQ(tvmsim_HartCarried(sim, 2, 46), 1);
    EXPECT_EQ(tvmsim_HartFixedCurrent(sim, 2), 0.0);
    EXPECT_NE(Events().find("ended pass 0 3:pass protocol"), std::string::npos);
    const HistRun run = LastRun();
    EXPECT_EQ(run.Kind, HIST_KIND_HART);
    ASSERT_EQ(run.nChannels, 1);
    EXPECT_EQ(run.Ch[0].Verdict, HIST_VERDICT_PASS);
    EXPECT_LT(run.Ch[0].MaxErr, 0.1f);
}

// A mistrimmed HART transmitter: its output reads 0.12 mA high (0.75 % of
// the span) and its sensor 1.5 kPa high (0.375 %), 1.125 % in all.  Run
// as found, trimmed and run as left: the as-found errors show the mistrim,
// the as-left ones are within 0.05 %, and the history keeps both as one job.
TEST_F(RunTest, HartAsFoundTrimmedAsLeft) {
    std::string bench = kBench;
    bench.replace(bench.find("sensor_hi = 2500\n"), 17, "sensor_hi = 2500\ndac_offset = 0.12\nsensor_offset = 1.5\n");
    const float mistrim = 0.12f / 16.0f * 100.0f + 1.5f / 400.0f * 100.0f;
    // A laboratory that numbers its protocols: the job takes one number.
    const std::string lab = Path("lab.ini");
    std::ofstream(lab) << "[protocol]\nnumber_format = %Y/%06n\n";
    setenv("TVM_LAB_SETTINGS", lab.c_str(), 1);
    struct Unset {
        ~Unset() { unsetenv("TVM_LAB_SETTINGS"); }
    } unset;
    tvmsim_Sim *sim = sim_on(5, bench);
    ASSERT_EQ(Run(std::string(kHart) + "[hart]\ntrim = yes\nas_found = yes\n"), tvmrun::kPass) << err << out;
    EXPECT_EQ(tvmsim_HartCarried(sim, 2, 45), 1) << "one current trim, between the passes";
    EXPECT_EQ(Events(),
              "connected\nstarted\npoint 0 1 values 0\npoint 1 1 values 200\npoint 2 1 values 400\n"
              "as_found_done\npoint 0 1 values 0\npoint 1 1 values 200\npoint 2 1 values 400\n"
              "ended pass 0 3:pass protocol\n");
    EXPECT_NE(out.find("\"stage\":\"as_found\""), std::string::npos) << out;
    const size_t foundFail = out.find("\"as_found\":[{\"channel\":3,");
    ASSERT_NE(foundFail, std::string::npos) << out;
    EXPECT_EQ(out.find("\"verdict\":\"fail\"", foundFail), out.find("\"verdict\":", foundFail)) << out;

    const HistRun left = LastRun();
    EXPECT_EQ(left.JobStage, HIST_STAGE_AS_LEFT);
    EXPECT_EQ(left.Verdict, HIST_VERDICT_PASS);
    ASSERT_EQ(left.nChannels, 1);
    ASSERT_EQ(left.Ch[0].nPoints, 3);
    for (int i = 0; i < 3; ++i) EXPECT_LE(std::fabs(left.Ch[0].Points[i].Err_pct), 0.05f) << "as left, point " << i;

    TvmHistory *h = nullptr;
    ASSERT_EQ(hist_Open(Path("history.sqlite3").c_str(), HIST_OPEN_READONLY, &h, nullptr, 0), HIST_OK);
    int64_t other = 0;
    ASSERT_EQ(hist_JobPartner(h, left.Id, &other), HIST_OK);
    static HistRun found;
    ASSERT_EQ(hist_LoadRun(h, other, &found), HIST_OK);
    hist_Close(h);
    EXPECT_EQ(found.JobStage, HIST_STAGE_AS_FOUND);
    EXPECT_EQ(found.JobId, other);
    EXPECT_EQ(left.JobId, other);
    EXPECT_EQ(found.Verdict, HIST_VERDICT_FAIL);
    EXPECT_EQ(found.Complete, 1);
    EXPECT_LE(found.Ended, left.Started);
    EXPECT_STRNE(left.ProtocolNo, "");
    EXPECT_STREQ(found.ProtocolNo, left.ProtocolNo);
    ASSERT_EQ(found.nChannels, 1);
    ASSERT_EQ(found.Ch[0].nPoints, 3);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(found.Ch[0].Points[i].Err_pct, mistrim, 0.05f) << "as found, point " << i;

    // One protocol, both printed: the as-left sheet as always, the as-found
    // one named so, with the mistrim in its error column.
    REQUIRE_READER();
    const xlrtest::BookView book = xlrtest::read_book(Protocol("Протокол поверки"));
    ASSERT_TRUE(book.ok) << out;
    const std::string sn = left.Ch[0].SN;
    const xlrtest::SheetView *asLeft = nullptr, *asFound = nullptr;
    for (const xlrtest::SheetView &sheet : book.sheets) {
        if (sheet.name == sn) asLeft = &sheet;
        if (sheet.name == sn + " до настройки") asFound = &sheet;
    }
    ASSERT_NE(asLeft, nullptr) << "no sheet " << sn;
    ASSERT_NE(asFound, nullptr) << "no as-found sheet";
    EXPECT_NE(asFound->at("A4").find("до настройки"), std::string::npos) << asFound->at("A4");
    EXPECT_EQ(asFound->at("A44").rfind("До настройки: ", 0), 0u) << asFound->at("A44");
    EXPECT_NE(asFound->at("A44").find(": не соответствует установленным"), std::string::npos) << asFound->at("A44");
    EXPECT_NE(asLeft->at("A44").find(": соответствует установленным"), std::string::npos) << asLeft->at("A44");
    for (int row = 32; row < 35; ++row) {
        SCOPED_TRACE(row);
        const std::string cell = "F" + std::to_string(row);
        EXPECT_NEAR(std::stod(asFound->at(cell)), mistrim, 0.05) << "as found";
        EXPECT_LE(std::fabs(std::stod(asLeft->at(cell))), 0.05) << "as left";
    }
    EXPECT_EQ(asFound->at("F35"), "") << "three rows only";
    EXPECT_EQ(asFound->state, "visible");
    EXPECT_EQ(asFound->at("A3"), std::string("ПРОТОКОЛ № ") + left.ProtocolNo);
    EXPECT_EQ(asLeft->at("A3"), std::string("ПРОТОКОЛ № ") + left.ProtocolNo);
}

// As found without trimming means nothing: refused with its line.
TEST_F(RunTest, AsFoundWithoutTrimIsRefused) {
    ASSERT_EQ(Run(std::string(kHart) + "[hart]\nas_found = yes\n"), tvmrun::kBadInput) << err << out;
    EXPECT_NE(err.find(":15: [hart] as_found: the points as found and as left need trim = yes"), std::string::npos)
        << err;
}

void ReplaceFolderWithFile(void *dir) {
    std::system(
        ("rm -rf '" + *static_cast<std::string *>(dir) + "' && touch '" + *static_cast<std::string *>(dir) + "'")
            .c_str());
}

// The protocol folder was checked before the start but is gone at the end:
// the run is still kept in the history, the message names the folder, no
// protocol is left anywhere and the exit status is 2, never a pass.
TEST_F(RunTest, ProtocolThatCannotBeWrittenAtTheEndExitsTwo) {
    sim_on(5, kBench);
    static std::string parent;
    parent = Path("protocols");
    const std::string target = parent + "/line 3";
    ASSERT_EQ(mkdir(parent.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    plat_PostEvent(25000000, ReplaceFolderWithFile, &parent);
    const std::set<std::string> programReports_ = ProgramReports();
    ASSERT_EQ(Run(Format(kVerification, "verification", ""), {"--protocol", target}), tvmrun::kBadInput) << err << out;
    EXPECT_NE(err.find("the protocol cannot go to " + target + ": Невозожно создать файл   " + target +
                       "/Протокол поверки ДД "),
              std::string::npos)
        << err;
    EXPECT_NE(Events().find("error\nended pass 2 1:pass -"), std::string::npos) << out;
    // Nothing beside the program either.
    EXPECT_EQ(ProgramReports(), programReports_);
    const HistRun run = LastRun();
    EXPECT_EQ(run.Complete, 1);
    EXPECT_EQ(run.Verdict, HIST_VERDICT_PASS);
}

// A template that inflates beyond what a protocol template may (a zip
// bomb: 40 MiB of one worksheet in a few kilobytes): the run is kept, the
// exit status is 2 and the error names the template, not only the report
// library's code.
TEST_F(RunTest, ZipBombTemplateIsNamedInTheError) {
    sim_on(5, kBench);
    const std::string bin = Path("bin"), tpl = bin + "/template_xml/Протокол поверки ДД.xlsx";
    ASSERT_EQ(std::system(("mkdir -p '" + bin +
                           "/template_xml' && python3 -c \"import sys, zipfile\n"
                           "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                           "z.writestr('[Content_Types].xml', '<Types/>')\n"
                           "z.writestr('xl/workbook.xml', '<workbook/>')\n"
                           "z.writestr('xl/worksheets/sheet1.xml', b'<a/>' + b' ' * (40 << 20))\n"
                           "z.close()\" '" +
                           tpl + "'")
                              .c_str()),
              0);
    ASSERT_LT(std::filesystem::file_size(tpl), 200000u);
    SetReportProgramDir(bin.c_str());
    const int status = Run(Format(kVerification, "verification", ""));
    SetReportProgramDir(tvmtest::built::bin().c_str());
    ASSERT_EQ(status, tvmrun::kBadInput) << err << out;
    EXPECT_NE(err.find("Файл шаблона повреждён   " + tpl + " (report library code -107)"), std::string::npos) << err;
    EXPECT_NE(out.find("Файл шаблона повреждён   " + tpl), std::string::npos) << "the ended event's error\n" << out;
    EXPECT_EQ(LastRun().Complete, 1) << "the run is kept";
}

TEST_F(RunTest, NoCalibrator) {
    ASSERT_EQ(Run(Format(kVerification, "verification", ""), {"--connect-timeout", "3"}), tvmrun::kNoCalibrator);
    EXPECT_NE(err.find("no calibrator found within 3 s"), std::string::npos) << err;
    EXPECT_EQ(Events(), "error\n");
}

// Without a terminal one line per event; on a terminal a progress line
// redrawn in place with the point, set point, reference, each channel and
// the time left.
TEST_F(RunTest, HumanOutputWithAndWithoutATerminal) {
    sim_on(5, kBench);
    const std::string proc = Path("procedure.ini");
    std::ofstream(proc) << Format(kVerification, "verification", kFailingSensor);
    FILE *plain = tmpfile(), *e = tmpfile();
    ASSERT_EQ(tvmrun::Run({proc, "--no-history", "--protocol", dir}, plain, e), tvmrun::kFail);
    std::rewind(plain);
    std::string lines;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, plain)) > 0;) lines.append(buf, n);
    std::fclose(plain);
    std::fclose(e);
    EXPECT_EQ(lines.find('\r'), std::string::npos) << lines;
    EXPECT_NE(lines.find("connected: COM5  TVM-12KM  serial 12K-0990  -100...2500 kPa\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("started: verification, 3 points, channels 1,2\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("point 3/3  set 100 % = 400.000 kPa  ref 4"), std::string::npos) << lines;
    EXPECT_NE(lines.find("ended: fail\n  channel 1  АИР-20 М2  serial 1001  pass  largest error"), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("channel 2  АИР-20 М2  serial 1002  fail  largest error 1.2"), std::string::npos) << lines;

    // The same on a pseudo-terminal, drained every virtual second.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    fcntl(master, F_SETFL, O_NONBLOCK);
    struct Drain {
        int fd;
        std::string seen;
        uint32_t event = 0;
        void Read() {
            char b[4096];
            for (ssize_t n; (n = read(fd, b, sizeof b)) > 0;) seen.append(b, size_t(n));
        }
        static void Tick(void *ctx) {
            auto *d = static_cast<Drain *>(ctx);
            d->Read();
            d->event = plat_PostEvent(1000000, Tick, ctx);
        }
    } drain{master, {}};
    drain.event = plat_PostEvent(1000000, Drain::Tick, &drain);
    FILE *tty = fdopen(slave, "w");
    e = tmpfile();
    EXPECT_EQ(tvmrun::Run({proc, "--no-history", "--protocol", dir}, tty, e), tvmrun::kFail);
    std::fclose(tty);
    std::fclose(e);
    plat_CancelEvent(drain.event);
    drain.Read();
    close(master);
    const std::string &screen = drain.seen;
    EXPECT_NE(screen.find("\r\033[Kpoint 2/3  set 50 % = 200.00 kPa  ref "), std::string::npos) << screen;
    EXPECT_NE(screen.find(" kPa  ch1 "), std::string::npos);
    EXPECT_NE(screen.find(" mA "), std::string::npos);
    EXPECT_NE(screen.find("  left ~"), std::string::npos) << screen;
    EXPECT_NE(screen.find("ended: fail"), std::string::npos);
}

void RaiseSignal(void *sig) { raise(int(reinterpret_cast<intptr_t>(sig))); }

// A sensor beyond the calibrator's range is found only once connected:
// exit status 2 before any pressure is set.
TEST_F(RunTest, SensorRangeBeyondTheCalibrator) {
    tvmsim_Sim *sim = sim_on(5, kBench);
    std::string text = Format(kVerification, "verification", "");
    text.replace(text.find("upper = 400"), 11, "upper = 3000");
    ASSERT_EQ(Run(text), tvmrun::kBadInput) << err << out;
    EXPECT_NE(err.find("a sensor's range exceeds the calibrator's range (calibrator -100...2500 kPa)"),
              std::string::npos)
        << err;
    EXPECT_EQ(status(sim).mode, 0);
    EXPECT_EQ(status(sim).set_point_kPa, 0.0f);
    EXPECT_EQ(status(sim).pc_mode, 0);
}

// --port names the one port searched: another port is not touched.
TEST_F(RunTest, PortThatIsNotThere) {
    tvmsim_Sim *sim = sim_on(5, kBench);
    ASSERT_EQ(Run(Format(kVerification, "verification", ""), {"--port", "COM8"}), tvmrun::kNoCalibrator) << out;
    EXPECT_NE(err.find("COM8: no such port"), std::string::npos) << err;
    run(2);
    EXPECT_EQ(status(sim).requests, 0u);
}

void Unplug(void *sim) { tvmsim_Unplug(static_cast<tvmsim_Sim *>(sim), 120000); }

// The calibrator goes away mid-run for longer than the program waits for
// it: exit status 3, the run kept incomplete, and the program says that it
// could not release the calibrator.
TEST_F(RunTest, CalibratorLostMidRun) {
    tvmsim_Sim *sim = sim_on(5, kBench);
    plat_PostEvent(25000000, Unplug, sim);
    ASSERT_EQ(Run(Format(kVerification, "verification", "")), tvmrun::kNoCalibrator) << err << out;
    EXPECT_NE(Events().find("waiting_release\nerror\nended calibrator_lost 3"), std::string::npos) << out;
    EXPECT_NE(out.find("\"reason\":\"link_lost\""), std::string::npos) << out;
    EXPECT_NE(err.find("the calibrator was not released: it did not answer again within 20 s and may still regulate "
                       "at pressure in PC mode"),
              std::string::npos)
        << err;
    const HistRun last = LastRun();
    EXPECT_EQ(last.Complete, 0);
    EXPECT_TRUE(Protocol("Протокол").empty());
}

// Longer than the program's own last tries to leave PC mode (1.5 s).
void UnplugForThreeSeconds(void *sim) { tvmsim_Unplug(static_cast<tvmsim_Sim *>(sim), 3000); }

// An unplug of a few seconds while regulating at a point: the run ends as lost,
// and the calibrator is released once it answers again - regulation off
// and PC mode left, on the simulator's own state.
TEST_F(RunTest, CalibratorBackAfterAnUnplugIsReleased) {
    tvmsim_Sim *sim = sim_on(5, kBench);
    plat_PostEvent(25000000, UnplugForThreeSeconds, sim);
    ASSERT_EQ(Run(Format(kVerification, "verification", "")), tvmrun::kNoCalibrator) << err << out;
    const std::string events = Events();
    EXPECT_NE(events.find("point 0 1 values 0\n"), std::string::npos) << events;
    EXPECT_NE(events.find("waiting_release\nended calibrator_lost 3"), std::string::npos) << events;
    EXPECT_EQ(err.find("not released"), std::string::npos) << err;
    run(1);
    EXPECT_EQ(status(sim).mode, 0) << "regulation left on";
    EXPECT_EQ(status(sim).pc_mode, 0) << "PC mode not left";
    const HistRun last = LastRun();
    EXPECT_EQ(last.Complete, 0);
    EXPECT_EQ(last.Verdict, HIST_VERDICT_NONE);
}

struct Silence {
    tvmsim_Sim *sim;
    bool done = false;
    uint32_t event = 0;
    ~Silence() { plat_CancelEvent(event); }  // none left for the next test's clock
};
// The transmitter falls silent right after the points as found: the pass
// for the points as left finds no device.
void SilentAfterAsFound(void *ctx) {
    auto *s = static_cast<Silence *>(ctx);
    if (Dev.Task == TASK_CHECK_HART && Dev.PovH_Tune == 1 && !s->done) {
        tvmsim_SetHartSilent(s->sim, 2, 1);
        s->done = true;
        return;
    }
    s->event = plat_PostEvent(10000, SilentAfterAsFound, ctx);
}

// A HART error in an as-found / as-left job: the job ends with the error
// and its code, the points as found are kept as the job's as-found run,
// nothing is judged a pass, and the calibrator does not regulate.
TEST_F(RunTest, HartErrorAfterTheAsFoundPassEndsTheJob) {
    tvmsim_Sim *sim = sim_on(5, kBench);
    Silence s{sim};
    s.event = plat_PostEvent(10000, SilentAfterAsFound, &s);
    const int rc = Run(std::string(kHart) + "[hart]\ntrim = yes\nas_found = yes\n");
    ASSERT_TRUE(s.done);
    EXPECT_EQ(rc, tvmrun::kFail) << err << out;
    EXPECT_NE(out.find("\"reason\":\"hart_error\""), std::string::npos) << out;
    EXPECT_NE(
        out.find(
            "\"error\":\"Нет подключенных HART-устройств. Проверьте подключение приборов и нагрузку 250 Ом в петле, затем повторите поиск.\""),
        std::string::npos)
        << out;
    const size_t foundPass = out.find("\"as_found\":[{\"channel\":3,");
    ASSERT_NE(foundPass, std::string::npos) << out;
    EXPECT_EQ(out.find("\"verdict\":\"pass\"", foundPass), out.find("\"verdict\":", foundPass)) << out;
    run(1);
    EXPECT_EQ(status(sim).mode, 0);
    EXPECT_EQ(status(sim).pc_mode, 0);
    const HistRun left = LastRun();
    EXPECT_EQ(left.JobStage, HIST_STAGE_AS_LEFT);
    EXPECT_EQ(left.Complete, 0);
    EXPECT_NE(left.JobId, 0);
}

// The transmitter falls silent while the last point as found is read.
void SilentAtTheLastPointAsFound(void *ctx) {
    auto *s = static_cast<Silence *>(ctx);
    if (Dev.Task == TASK_CHECK_HART && Dev.PovH_Tune == 0 && Dev.nPoints > 0 && Dev.iPoint == Dev.nPoints - 1 &&
        !s->done) {
        tvmsim_SetHartSilent(s->sim, 2, 1);
        s->done = true;
        return;
    }
    s->event = plat_PostEvent(10000, SilentAtTheLastPointAsFound, ctx);
}

// The same error at the last frame of the pass as found: the job ends with
// the HART error, as the HART screen's does; the points as found are kept
// whole as the job's as-found run, the as-left run incomplete, and the
// calibrator is left alone.
TEST_F(RunTest, HartErrorAtTheLastPointAsFoundEndsTheJob) {
    tvmsim_Sim *sim = sim_on(5, kBench);
    Silence s{sim};
    s.event = plat_PostEvent(10000, SilentAtTheLastPointAsFound, &s);
    const int rc = Run(std::string(kHart) + "[hart]\ntrim = yes\nas_found = yes\n");
    ASSERT_TRUE(s.done);
    EXPECT_EQ(rc, tvmrun::kFail) << err << out;
    EXPECT_NE(out.find("\"reason\":\"hart_error\""), std::string::npos) << out;
    run(1);
    EXPECT_EQ(status(sim).mode, 0);
    EXPECT_EQ(status(sim).pc_mode, 0);
    const HistRun left = LastRun();
    EXPECT_EQ(left.JobStage, HIST_STAGE_AS_LEFT);
    EXPECT_EQ(left.Complete, 0);
    TvmHistory *h = nullptr;
    ASSERT_EQ(hist_Open(Path("history.sqlite3").c_str(), HIST_OPEN_READONLY, &h, nullptr, 0), HIST_OK);
    int64_t other = 0;
    ASSERT_EQ(hist_JobPartner(h, left.Id, &other), HIST_OK);
    static HistRun found;
    ASSERT_EQ(hist_LoadRun(h, other, &found), HIST_OK);
    hist_Close(h);
    EXPECT_EQ(found.JobStage, HIST_STAGE_AS_FOUND);
    EXPECT_EQ(found.Complete, 1);
    ASSERT_EQ(found.nChannels, 1);
    EXPECT_EQ(found.Ch[0].nPoints, 3) << "every point as found, read before the silence";
}

// SIGINT and SIGTERM in the middle of a run: as "СТОП", regulation off and
// PC mode left; the run is kept incomplete and no protocol is written.
struct Interrupted : RunTest, ::testing::WithParamInterface<int> {};

TEST_P(Interrupted, RegulationOffPcModeLeftRunKeptIncomplete) {
    const int sig = GetParam();
    tvmsim_Sim *sim = sim_on(5, kBench);
    // Well into the run: regulating towards a point.
    plat_PostEvent(25000000, RaiseSignal, reinterpret_cast<void *>(intptr_t(sig)));
    ASSERT_EQ(Run(Format(kVerification, "verification", "")), tvmrun::kInterrupted) << err << out;
    const std::string events = Events();
    EXPECT_NE(events.find("point 0 1 values 0\n"), std::string::npos) << events;
    EXPECT_NE(events.find("ended interrupted 4"), std::string::npos) << events;
    EXPECT_EQ(events.find("protocol"), std::string::npos) << events;
    run(1);
    EXPECT_EQ(status(sim).mode, 0) << "regulation left on";
    EXPECT_EQ(status(sim).pc_mode, 0) << "PC mode not left";
    const HistRun last = LastRun();
    EXPECT_EQ(last.Kind, HIST_KIND_CHECK);
    EXPECT_EQ(last.Complete, 0);
    EXPECT_EQ(last.Verdict, HIST_VERDICT_NONE);
    EXPECT_TRUE(Protocol("Протокол").empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, ::testing::Values(SIGINT, SIGTERM));

}  // namespace

namespace {

// Faults of every kind the link meets, one every 2 to 8 s of a run, from a
// fixed seed: a 1-second unplug, dropped, corrupted, delayed, trickled and
// noisy replies.
struct Faults {
    tvmsim_Sim *sim;
    uint32_t seed = 12345;
    int unplugs = 0, others = 0;
    uint32_t event = 0;
    ~Faults() { plat_CancelEvent(event); }  // none left for the next test's clock
    uint32_t Next() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; }
    void Schedule() { event = plat_PostEvent(uint64_t(2000 + Next() % 6001) * 1000u, Fire, this); }
    static void Fire(void *ctx) {
        auto *f = static_cast<Faults *>(ctx);
        // Only while a run goes on: between runs the program has let go.
        if (Dev.Task == TASK_CHECK && Dev.LinkState == LINK_FOUND) {
            switch (f->Next() % 10) {  // one fault in ten an unplug
            case 0:
                tvmsim_Unplug(f->sim, 1000);
                ++f->unplugs;
                break;
            case 1:
            case 2:
                tvmsim_DropReplies(f->sim, 1, TVMSIM_ANY, TVMSIM_ANY);
                ++f->others;
                break;
            case 3:
            case 4:
                tvmsim_CorruptReplies(f->sim, 1, TVMSIM_ANY, TVMSIM_ANY);
                ++f->others;
                break;
            case 5:
            case 6:
                tvmsim_DelayReplies(f->sim, 1, TVMSIM_ANY, TVMSIM_ANY, 600);
                ++f->others;
                break;
            case 7:
                tvmsim_TrickleReplies(f->sim, 1, TVMSIM_ANY, TVMSIM_ANY, 20);
                ++f->others;
                break;
            default:
                tvmsim_NoiseBeforeReplies(f->sim, 1, TVMSIM_ANY, TVMSIM_ANY, 40);
                ++f->others;
                break;
            }
        }
        f->Schedule();
    }
};

long OpenDescriptors() {
    long n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

long ResidentKiB() {
    long pages = 0, rss = 0;
    std::ifstream("/proc/self/statm") >> pages >> rss;
    return rss * (sysconf(_SC_PAGESIZE) / 1024);
}

std::string EndedLine(const std::string &out) {
    const size_t at = out.rfind("{\"event\":\"ended\"");
    return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
}

}  // namespace

// 60 runs under faults: each ends complete and passing, or lost with exit
// status 3; each leaves one run in the history, complete as its end says;
// after each the simulator neither regulates nor stays in PC mode; the
// process's descriptors and memory do not grow.
TEST_F(RunTest, FaultSoak) {
    tvmsim_Sim *sim = sim_on(5, kBench);
    Faults faults{sim};
    faults.Schedule();
    const std::string procedure = Format(kVerification, "verification", "");
    long fds = 0, rss = 0;
    int complete = 0, lost = 0;
    for (int k = 0; k < 60; ++k) {
        SCOPED_TRACE("run " + std::to_string(k + 1));
        const int exit = Run(procedure);
        const std::string ended = EndedLine(out);
        ASSERT_FALSE(ended.empty()) << out << err;
        const bool done = ended.find("\"reason\":\"complete\"") != std::string::npos;
        if (done) {
            ++complete;
            EXPECT_EQ(exit, tvmrun::kPass) << ended << err;
        } else {
            ++lost;
            EXPECT_EQ(exit, tvmrun::kNoCalibrator) << ended << err;
            EXPECT_NE(ended.find("\"reason\":\"link_lost\""), std::string::npos) << ended;
        }
        EXPECT_EQ(err.find("not released"), std::string::npos) << err;
        const tvmsim_Status s = status(sim);
        EXPECT_EQ(s.mode, 0) << "regulating after the run";
        EXPECT_EQ(s.pc_mode, 0) << "in PC mode after the run";
        TvmHistory *h = nullptr;
        ASSERT_EQ(hist_Open(Path("history.sqlite3").c_str(), HIST_OPEN_READONLY, &h, nullptr, 0), HIST_OK);
        int64_t runs = 0;
        hist_CountRuns(h, nullptr, &runs);
        hist_Close(h);
        EXPECT_EQ(runs, k + 1);
        EXPECT_EQ(LastRun().Complete, done ? 1 : 0);
        std::system(("rm -f '" + std::string(dir) + "'/*.xlsx").c_str());
        if (k == 4) fds = OpenDescriptors(), rss = ResidentKiB();
    }
    EXPECT_EQ(OpenDescriptors(), fds);
#if !defined(__SANITIZE_ADDRESS__)
    // (the address sanitizer keeps freed memory aside; its leak check runs at the end instead)
    EXPECT_LT(ResidentKiB() - rss, 8 * 1024) << "KiB grown over 55 runs";
#else
    (void)rss;
#endif
    EXPECT_GT(faults.unplugs, 5);
    EXPECT_GT(complete, 0);
    EXPECT_GT(lost, 0);
    std::printf("fault soak: %d complete, %d lost; %d unplugs, %d reply faults; %ld descriptors, %ld KiB\n", complete,
                lost, faults.unplugs, faults.others, OpenDescriptors(), ResidentKiB());
}

// The laboratory's register decides whether a run starts: the connected
// calibrator (the bench's TVM-12KM 12K-0990) must be in it with a valid
// certificate, else exit status 2 before any pressure is set.  In it, its
// own model, serial and certificate are printed, and the barometer's
// pressure is the run's.
TEST_F(RunTest, ReferenceRegisterDecidesTheStart) {
    const std::string lab = Path("lab.ini");
    setenv("TVM_LAB_SETTINGS", lab.c_str(), 1);
    struct Unset {
        ~Unset() { unsetenv("TVM_LAB_SETTINGS"); }
    } unset;
    const std::string other =
        "[calibrator]\nmodel = TVM-12K\nserial = 11-0001\ncertificate = С-777\n"
        "due = 2099-01-31\nclass = B\n";
    auto own = [](const std::string &due) {
        return "[calibrator]\nmodel = TVM-12KM\nserial = 12K-0990\ncertificate = С-ВЯ/12-03-2026/123456\n"
               "issuer = ФБУ «Тест»\ndate = 2026-03-12\ndue = " +
               due + "\nexpanded_uncertainty = 0.1\nk = 2\n";
    };
    const struct {
        const char *what;
        std::string register_;
        const char *says;
    } refused[] = {
        {"not in the register", other, "Калибратор TVM-12KM зав. № 12K-0990 не внесён в реестр эталонов лаборатории"},
        {"overdue", other + own("2026-06-30"),
         "Срок действия свидетельства о поверке № С-ВЯ/12-03-2026/123456 (калибратор TVM-12KM зав. № 12K-0990) "
         "истёк 2026-06-30"},
        {"a thermometer overdue",
         other + own("2099-12-31") +
             "[thermometer]\nmodel = ТЛ-4\nserial = 4471\ncertificate = Т-1\ndue = 2026-01-01\n",
         "(термометр ТЛ-4 зав. № 4471) истёк 2026-01-01"},
    };
    std::string bench = kBench;
    bench.replace(bench.find("p_max = 2500\n"), 13, "p_max = 2500\nbaro = 99.87\nbaro_drift = 0\n");
    tvmsim_Sim *sim = sim_on(5, bench);
    for (const auto &c : refused) {
        std::ofstream(lab) << c.register_;
        EXPECT_EQ(Run(Format(kVerification, "verification", "")), tvmrun::kBadInput) << c.what << err << out;
        EXPECT_NE(err.find(c.says), std::string::npos) << c.what << ": " << err;
        const tvmsim_Status s = status(sim);
        EXPECT_NE(s.mode, 1) << c.what << ": regulated";
        EXPECT_EQ(s.set_point_kPa, 0.0f) << c.what << ": a pressure was set";
        EXPECT_EQ(out.find("\"event\":\"started\""), std::string::npos) << out;
    }
    std::ofstream(lab) << other + own("2099-12-31");
    ASSERT_EQ(Run(Format(kVerification, "verification", "")), tvmrun::kPass) << err << out;
    const size_t atm = out.find("\"p_atm_kpa\":");
    ASSERT_NE(atm, std::string::npos) << out;
    EXPECT_NEAR(std::atof(out.c_str() + atm + 12), 99.87, 0.011) << out.substr(atm, 24);
    const HistRun run = LastRun();
    EXPECT_STREQ(run.RefCertNo, "С-ВЯ/12-03-2026/123456");
    EXPECT_STREQ(run.RefCertDue, "2099-12-31");
    EXPECT_NEAR(std::atof(run.Patm), 99.87, 0.011) << run.Patm;
    const metrology::LabSettings kept = metrology::RegisterFromText(run.Reference);
    ASSERT_EQ(kept.calibrators.size(), 1u) << run.Reference << "the connected calibrator's entry only";
    EXPECT_EQ(kept.calibrators[0].serial, "12K-0990");
    EXPECT_EQ(kept.calibrators[0].expanded_kPa, 0.1);

    REQUIRE_READER();
    const std::string path = Protocol("Протокол поверки");
    ASSERT_FALSE(path.empty()) << out;
    const xlrtest::BookView book = xlrtest::read_book(path);
    ASSERT_TRUE(book.ok);
    EXPECT_EQ(book.sheets[0].at("F15"), "TVM-12KM");
    EXPECT_EQ(book.sheets[0].at("H15"), "12K-0990");
    EXPECT_EQ(book.sheets[0].at("A16"),
              "Свидетельство о поверке эталона № С-ВЯ/12-03-2026/123456 от 2026-03-12, "
              "ФБУ «Тест», действительно до 2099-12-31");
    EXPECT_NEAR(std::atof(book.sheets[0].at("D20").c_str()), 99.87, 0.011) << book.sheets[0].at("D20");
    EXPECT_EQ(book.sheets[0].at("D18"), "21.5");
}
