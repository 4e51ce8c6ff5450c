// SPDX-License-Identifier: GPL-3.0-or-later
// The uncertainty budget of real runs: tvmrun in-process against the
// simulator on a virtual port, each run's U checked against a hand
// computation from the simulated truth (the calibrator's register entry or
// class, the simulator's noise, the current measurement), in the point
// events, the history and the protocol read back with openpyxl; a TUR below
// the limit changes the statement.
#include <gtest/gtest.h>
#include <history/history.h>
#include <metrology/budget.h>
#include <metrology/limits.h>
#include <xlreport/report.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "runner.h"
#include "support/report_fixture.h"
#include "support/verify_link.h"
#include <tvmtest/build_paths.h>

namespace {

// A plain transmitter 0..400 kPa (4..20 mA: 25 kPa/mA) on channel 1; the
// calibrator 12K-0990 of 2500 kPa, without noise and settling at once: what
// the hold windows still scatter is the regulation's last steps, a few
// hundredths of a kPa.
const char kBench[] = R"([simulator]
seed = 5
[calibrator]
serial = 12K-0990
p_min = -100
p_max = 2500
noise = 0
current_noise = 0
rate = 100000
settle_s = 0.01
[channel1]
type = plain
lrv = 0
urv = 400
)";

const char kProcedure[] = R"([run]
kind = %s
owner = ООО "Завод"
operator = Иванов И. И.
class = %s
rule = %s
[conditions]
temperature = 21.5
humidity = 40
[sensor1]
name = АИР-20
serial = 1001
upper = 400
tolerance = %s
[points]
point = 0
point = 50
point = 100
)";

std::string Procedure(const char *kind, const char *cls, const char *rule, const char *tol) {
    char buf[2048];
    std::snprintf(buf, sizeof buf, kProcedure, kind, cls, rule, tol);
    return buf;
}

// The hand computation: the reference's standard uncertainty u_ref, then
// the CMU's 0.001002 mA and half its 0.0001 mA step (both rectangular)
// through 25 kPa/mA, and the windows' scatter s (reference and
// transmitter alike); k = 2.
double HandU(double u_ref, double s = 0) {
    const double r3 = std::sqrt(3.0);
    const double parts[] = {u_ref, 0.001002 / r3 * 25, 0.00005 / r3 * 25, s, s};
    double sum = 0;
    for (double u : parts) sum += u * u;
    return 2 * std::sqrt(sum);
}

const char kEvents[] = R"PY(
import json, sys
for line in open(sys.argv[1], encoding='utf-8'):
    e = json.loads(line)
    if e['event'] == 'point':
        c = e['channels'][0]
        print(c['expanded_uncertainty_kpa'], c['expanded_uncertainty_pct'], c['coverage_factor'], c['tur'])
)PY";

struct BudgetRun : VerifyLink {
    char dir[64] = "/tmp/tvmrun-budget-XXXXXX";
    std::string out, err;

    void SetUp() override {
        VerifyLink::SetUp();
        ASSERT_NE(mkdtemp(dir), nullptr);
        setenv("TVM_HISTORY_DB", Path("history.sqlite3").c_str(), 1);
        setenv("TVM_LAB_SETTINGS", Path("lab.ini").c_str(), 1);
        setenv("TVM_NO_SHOW", "1", 1);
        SetReportProgramDir(tvmtest::built::bin().c_str());
    }
    void TearDown() override {
        unsetenv("TVM_LAB_SETTINGS");
        std::system(("rm -rf " + std::string(dir)).c_str());
        VerifyLink::TearDown();
    }
    std::string Path(const std::string &name) const { return std::string(dir) + "/" + name; }

    // The register holds the simulator's calibrator with these lines.
    void Register(const std::string &accuracy) const {
        std::ofstream(Path("lab.ini")) << "[decision]\ntur_limit = 4\n\n[calibrator]\nmodel = TVM-12KM\n"
                                          "serial = 12K-0990\ncertificate = С-77/2026\nissuer = ЦСМ\n"
                                          "date = 2026-01-10\ndue = 2099-01-10\n"
                                       << accuracy;
    }

    int Run(const std::string &procedure) {
        const std::string proc = Path("procedure.ini");
        std::ofstream(proc) << procedure;
        FILE *o = tmpfile(), *e = tmpfile();
        const int status = tvmrun::Run({proc, "--json", "--protocol", dir, "--connect-timeout", "20"}, o, e);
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

    // Each point event's U (kPa, %), k and TUR, a line each.
    std::string PointFigures() const {
        const std::string file = Path("events.json");
        std::ofstream(file) << out;
        std::string text;
        EXPECT_EQ(xlrtest::run_capture({"python3", "-c", kEvents, file}, text), 0) << out;
        return text;
    }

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

    std::string Protocol(const std::string &prefix) const {
        const std::string cmd = "ls " + std::string(dir) + " | grep '^" + prefix + ".*xlsx$'";
        std::string name;
        xlrtest::run_capture({"sh", "-c", cmd}, name);
        if (!name.empty() && name.back() == '\n') name.pop_back();
        return name.empty() || name.find('\n') != std::string::npos ? std::string() : Path(name);
    }
};

struct Accuracy {
    const char *what, *runClass, *registerLine;
    double u_ref;  // the reference's own part at 0..400 kPa on 2500 kPa
};
const double kR3 = std::sqrt(3.0);
// А0: 0.01 % of 2500 kPa; A: 0.025 % of at most 400 kPa is less than
// 0.01 % of 2500 kPa; B: 0.02 % of 2500 kPa; a certificate's U 0.06 kPa
// at k = 2 (whatever class the run names).
const Accuracy kAccuracies[] = {
    {"class_A0", "B", "class = А0\n", 0.25 / kR3},
    {"class_A", "А0", "class = A\n", 0.25 / kR3},
    {"class_B", "А0", "class = B\n", 0.5 / kR3},
    {"certificate", "B", "expanded_uncertainty = 0.06\nk = 2\n", 0.03},
};

struct ByAccuracy : BudgetRun, ::testing::WithParamInterface<Accuracy> {};

// The reference by the class its register entry gives, or by its
// certificate's U, gives U as worked out by hand at every point, in the
// point events and the history.
TEST_P(ByAccuracy, GivesTheHandComputedU) {
    const Accuracy &c = GetParam();
    sim_on(5, kBench);
    Register(c.registerLine);
    ASSERT_EQ(Run(Procedure("verification", c.runClass, "simple", "0.5")), tvmrun::kPass) << err << out;
    // Between the windows without scatter and with 0.03 kPa of it (the
    // regulation's last steps): a reference taken by a/3, or by 0.01 % of
    // the range whatever the class, falls outside.
    const double lo = metrology::RoundUncertainty(HandU(c.u_ref)),
                 hi = metrology::RoundUncertainty(HandU(c.u_ref, 0.03));
    const HistRun run = LastRun();
    ASSERT_EQ(run.Ch[0].nPoints, 3);
    for (int i = 0; i < 3; ++i) {
        const HistPoint &p = run.Ch[0].Points[i];
        EXPECT_GE(p.ExpU_kPa, lo - 1e-6) << "point " << i;
        EXPECT_LE(p.ExpU_kPa, hi + 1e-6) << "point " << i;
        EXPECT_NEAR(p.ExpU_pct, p.ExpU_kPa / 4, 0.05 * p.ExpU_pct) << "% of the 400 kPa span, two digits";
        EXPECT_GE(p.CoverageK, 2.0f);
        EXPECT_NEAR(p.Tur, 0.5 / p.ExpU_pct, 1e-3);
    }
    // The point events state the same U.
    const std::string figures = PointFigures();
    char first[32];
    std::snprintf(first, sizeof first, "%g ", double(run.Ch[0].Points[0].ExpU_kPa));
    EXPECT_EQ(figures.rfind(first, 0), 0u) << figures;
}

INSTANTIATE_TEST_SUITE_P(Reference, ByAccuracy, ::testing::ValuesIn(kAccuracies),
                         [](const ::testing::TestParamInfo<Accuracy> &i) { return std::string(i.param.what); });

// Under the TUR rule a tolerance of 0.05 % (TUR about 0.05 / 0.02 = 2.5)
// puts every point below 4:1: the protocol prints the TUR, the statement names
// it and the guarded rule, and no point is a plain pass unless it lies
// within T - U.
TEST_F(BudgetRun, ATurBelowTheLimitIsPrintedAndChangesTheStatement) {
    sim_on(5, kBench);
    Register("expanded_uncertainty = 0.06\nk = 2\n");
    const int status = Run(Procedure("verification", "А0", "tur", "0.05"));
    ASSERT_TRUE(status == tvmrun::kPass || status == tvmrun::kFail) << err << out;
    const HistRun run = LastRun();
    ASSERT_EQ(run.Ch[0].nPoints, 3);
    const double U_pct = run.Ch[0].Points[0].ExpU_pct;
    ASSERT_GT(U_pct, 0.05 / 4) << "the fixture puts TUR below 4:1";
    for (int i = 0; i < 3; ++i) {
        const HistPoint &p = run.Ch[0].Points[i];
        const bool plain = std::fabs(p.Err_pct) <= 0.05 - p.ExpU_pct;
        if (!plain) {
            EXPECT_NE(p.Verdict, HIST_VERDICT_PASS) << "point " << i << " err " << p.Err_pct;
        }
    }

    REQUIRE_READER();
    const std::string path = Protocol("Протокол поверки");
    ASSERT_FALSE(path.empty()) << out;
    const xlrtest::BookView book = xlrtest::read_book(path);
    ASSERT_TRUE(book.ok);
    const xlrtest::SheetView &s = book.sheets[0];
    EXPECT_EQ(s.at("K30"), "Расширенная неопределённость U, %");
    EXPECT_NE(s.at("K31").find(", P = 0.95"), std::string::npos) << s.at("K31");
    EXPECT_EQ(s.at("L30"), "TUR");
    char tur[16];
    std::snprintf(tur, sizeof tur, "%.1f", double(run.Ch[0].Points[0].Tur));
    EXPECT_EQ(s.at("L32"), tur);
    double lowest = 1e9;
    for (int i = 0; i < 3; ++i) lowest = std::min(lowest, double(run.Ch[0].Points[i].Tur));
    std::snprintf(tur, sizeof tur, "%.1f", lowest);
    char stated[16];  // two significant digits, a trailing zero kept
    std::snprintf(stated, sizeof stated, "%.*f", 1 - int(std::floor(std::log10(U_pct))), U_pct);
    EXPECT_EQ(s.at("K32").rfind(stated, 0), 0u) << s.at("K32");
    const std::string statement = s.at("A44");
    EXPECT_NE(statement.find(std::string("TUR ") + tur + " ниже предела 4:1"), std::string::npos) << statement;
    EXPECT_NE(statement.find("приёмка с защитной полосой w = U"), std::string::npos) << statement;
    const std::string plainEnd = "Правило принятия решения: простая приёмка с проверкой TUR.";
    EXPECT_FALSE(statement.size() >= plainEnd.size() &&
                 statement.compare(statement.size() - plainEnd.size(), plainEnd.size(), plainEnd) == 0)
        << "no conformity by the TUR rule's plain words under a low TUR: " << statement;
    // The budget sheet of the largest U follows the channel's worksheet.
    ASSERT_GE(book.sheets.size(), 5u);
    const xlrtest::SheetView &b = book.sheets.back();
    EXPECT_NE(b.name.find("Бюджет"), std::string::npos) << b.name;
    EXPECT_NE(b.at("A1").find("Бюджет неопределённости"), std::string::npos);
    EXPECT_EQ(b.at("A4"), "эталон: неопределённость по свидетельству о калибровке");
    EXPECT_EQ(b.at("B4"), "0.06 кПа");
    EXPECT_EQ(b.at("F4"), "0.03");
}

// A switch closing at 150 kPa and opening 4 kPa lower, read at 1 and at
// 10 kPa/s: both readings lie within their stated U of each other (the
// ramp's step is in it), and the faster ramp, whose step exceeds a quarter
// of the 8 kPa tolerance, is warned about.
const char kSwitchBench[] = R"([simulator]
seed = 9
[calibrator]
serial = 12K-0990
p_min = -100
p_max = 2500
[channel4]
type = switch
contact1 = 150
hysteresis1 = 4
)";

const char kRelay[] = R"([run]
kind = relay
operator = Сидоров П. П.
[conditions]
temperature = 21.5
humidity = 40
[sensor4]
name = ДЕМ-102
serial = 77-1201
upper = 400
[relay]
relay1 = yes
setpoint1 = 150
hysteresis1 = 10
tolerance1 = 8
reset_tolerance1 = 8
speed = %s
)";

TEST_F(BudgetRun, ASwitchReadAtTwoSpeedsAgreesWithinItsU) {
    sim_on(5, kSwitchBench);
    Register("expanded_uncertainty = 0.06\nk = 2\n");
    struct Reading {
        double on, off, U, Ureset;
        std::string err;
    } at[2];
    const char *speeds[] = {"1", "10"};
    for (int k = 0; k < 2; ++k) {
        char proc[2048];
        std::snprintf(proc, sizeof proc, kRelay, speeds[k]);
        const int status = Run(proc);
        ASSERT_TRUE(status == tvmrun::kPass || status == tvmrun::kFail) << err << out;
        const HistRun run = LastRun();
        ASSERT_EQ(run.nChannels, 1);
        const HistChannel &c = run.Ch[0];
        at[k] = {c.Relay.P1_on, c.Relay.P1_off, c.RelayU[0], c.RelayResetU[0], err};
        ASSERT_TRUE(std::isfinite(at[k].U) && std::isfinite(at[k].Ureset)) << "speed " << speeds[k];
    }
    EXPECT_LT(at[0].U, at[1].U) << "the faster ramp resolves the switch less well";
    EXPECT_LE(std::fabs(at[0].on - at[1].on), at[0].U + at[1].U) << "switched at " << at[0].on << " and " << at[1].on;
    EXPECT_LE(std::fabs(std::fabs(at[0].on - at[0].off) - std::fabs(at[1].on - at[1].off)),
              at[0].Ureset + at[1].Ureset);
    EXPECT_EQ(at[0].err.find("warning"), std::string::npos) << at[0].err;
    EXPECT_NE(at[1].err.find("warning: скорость развёртки 10.00 кПа/с"), std::string::npos) << at[1].err;
}

}  // namespace
