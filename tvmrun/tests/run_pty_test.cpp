// SPDX-License-Identifier: GPL-3.0-or-later
// The tvmrun program against the tvmsim program on a pseudo-terminal, on the
// real clock: one short verification, chosen by --port, with its protocol,
// history row and events.
#include <gtest/gtest.h>
#include <history/history.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <fstream>
#include <string>

#include "support/program.h"
#include "support/report_fixture.h"

namespace {

// Runs the simulator and tvmrun as two separate processes that meet through a ports folder in a
// fresh temporary directory. The fixture writes both input files there before either program
// starts. The test waits for the simulated port, follows tvmrun's JSON events up to the ended one,
// and only then stops the simulator and examines the history and the workbook that were left
// behind.
const char kScenario[] = R"([calibrator]
rate = 60
[channel2]
type = plain
lrv = 0
urv = 100
)";

const char kProcedure[] = R"([run]
kind = verification
owner = ООО "Завод"
operator = Иванов И. И.
[conditions]
temperature = 21.5
humidity = 45
[sensor2]
name = АИР-20
serial = 5005
upper = 100
tolerance = 0.5
[points]
point = 0
point = 100
)";

struct PtyRun : ::testing::Test {
    char dir[64] = "/tmp/tvmrun-pty-XXXXXX";
    std::string ports;
    void SetUp() override {
        // mkdtemp fills in the X's in place, so dir must be a writable array and every path has to
        // be built after this call.
        ASSERT_NE(mkdtemp(dir), nullptr);
        ports = std::string(dir) + "/ports";
        ASSERT_EQ(mkdir(ports.c_str(), 0700), 0);
        // Set before tvmrun is started, so that it looks for COM9 in the folder the simulator gets
        // through --ports.
        setenv("TVM_PORTS", ports.c_str(), 1);
        std::ofstream(Path("bench.ini")) << kScenario;
        std::ofstream(Path("procedure.ini")) << kProcedure;
        ASSERT_EQ(mkdir(Path("out").c_str(), 0700), 0);
    }
    void TearDown() override { std::system(("rm -rf " + std::string(dir)).c_str()); }
    std::string Path(const std::string &name) const { return std::string(dir) + "/" + name; }
};

TEST_F(PtyRun, ShortVerificationOnAPseudoTerminal) {
    astest::Program sim("tvmsim", {"--com", "9", "--ports", ports, Path("bench.ini")});
    struct stat st {};
    for (int k = 0; k < 400 && lstat((ports + "/COM9").c_str(), &st) != 0; ++k) usleep(25000);
    ASSERT_EQ(lstat((ports + "/COM9").c_str(), &st), 0) << "the simulator made no COM9";

    astest::Program run("tvmrun", {Path("procedure.ini"), "--port", "COM9", "--json", "--protocol", Path("out/p.xlsx"),
                                   "--history", Path("history.sqlite3"), "--connect-timeout", "60"});
    ASSERT_TRUE(
        run.Until([](const std::string &s) { return s.find("\"event\":\"ended\"") != std::string::npos; }, 240000))
        << run.seen << run.Stderr();
    const int status = run.Ended(20000);
    EXPECT_EQ(status, 0) << run.seen << run.Stderr();
    EXPECT_NE(run.seen.find("{\"event\":\"connected\",\"port\":9,"), std::string::npos) << run.seen;
    EXPECT_NE(run.seen.find("\"event\":\"point\",\"index\":1,"), std::string::npos) << run.seen;
    EXPECT_NE(run.seen.find("\"outcome\":\"pass\",\"exit\":0"), std::string::npos) << run.seen;
    sim.Type("quit\n");
    sim.Ended(10000);

    TvmHistory *h = nullptr;
    char why[256];
    ASSERT_EQ(hist_Open(Path("history.sqlite3").c_str(), HIST_OPEN_READONLY, &h, why, sizeof why), HIST_OK) << why;
    int64_t count = 0;
    EXPECT_EQ(hist_CountRuns(h, nullptr, &count), HIST_OK);
    EXPECT_EQ(count, 1);
    hist_Close(h);

    REQUIRE_READER();
    const xlrtest::BookView book = xlrtest::read_book(Path("out/p.xlsx"));
    ASSERT_TRUE(book.ok);
    EXPECT_EQ(book.sheets[1].name, "5005");
    EXPECT_NE(book.sheets[1].at("A44").find(": соответствует установленным"), std::string::npos);
}

// A relative port folder with --port: the private folder's link names the
// entry by its whole path, and the calibrator is found (the link dangled
// and 30 s later came "no calibrator found").
TEST_F(PtyRun, RelativePortFolderWithPortFindsTheCalibrator) {
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(dir), 0);
    setenv("TVM_PORTS", "ports", 1);
    astest::Program sim("tvmsim", {"--com", "9", "--ports", "ports", Path("bench.ini")});
    struct stat st {};
    for (int k = 0; k < 400 && lstat((ports + "/COM9").c_str(), &st) != 0; ++k) usleep(25000);
    ASSERT_EQ(lstat((ports + "/COM9").c_str(), &st), 0) << "the simulator made no COM9";
    astest::Program run("tvmrun",
                        {Path("procedure.ini"), "--port", "COM9", "--json", "--no-history", "--connect-timeout", "20"});
    const bool connected = run.Shows("{\"event\":\"connected\",\"port\":9,", 40000);
    ASSERT_EQ(chdir(here), 0);
    setenv("TVM_PORTS", ports.c_str(), 1);
    EXPECT_TRUE(connected) << run.seen << run.Stderr();
    sim.Type("quit\n");
    sim.Ended(10000);
}

// The protocols in a folder (UTF-8 names), drafts and all.
std::vector<std::string> FilesIn(const std::string &folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    return names;
}

// Eight stations' runs ending together, each against its own calibrator:
// four into one folder, two to files of their own in it, two into empty
// folders of their own; all eight into one history.  Every protocol is kept
// whole, none replaces another, a run alone in its folder has the plain
// dated name, and nothing is staged beside the program.
TEST_F(PtyRun, EightRunsAtOnceKeepEveryProtocolAndEveryRun) {
    constexpr int kRuns = 8;
    {  // an existing history: opening a new one at once is another matter
        TvmHistory *h = nullptr;
        char why[256];
        ASSERT_EQ(hist_Open(Path("history.sqlite3").c_str(), HIST_OPEN_WRITE, &h, why, sizeof why), HIST_OK) << why;
        hist_Close(h);
    }
    std::set<std::string> besideProgram;
    for (const std::string &n : FilesIn(astest::BinDir() + "/reports")) besideProgram.insert(n);
    std::vector<std::unique_ptr<astest::Program>> sims, runs;
    for (int k = 0; k < kRuns; ++k) {
        const std::string com = std::to_string(11 + k);
        sims.push_back(std::make_unique<astest::Program>(
            "tvmsim", std::vector<std::string>{"--com", com, "--ports", ports, Path("bench.ini")}));
    }
    for (int k = 0; k < kRuns; ++k) {
        struct stat st {};
        const std::string entry = ports + "/COM" + std::to_string(11 + k);
        for (int w = 0; w < 400 && lstat(entry.c_str(), &st) != 0; ++w) usleep(25000);
        ASSERT_EQ(lstat(entry.c_str(), &st), 0) << "the simulator made no " << entry;
    }
    std::vector<std::string> targets;
    for (int k = 0; k < kRuns; ++k) {
        std::string target = Path("out/");
        if (k == 4 || k == 5) target = Path("out/line " + std::to_string(k) + ".xlsx");
        if (k >= 6) {
            target = Path("own-" + std::to_string(k));
            ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
        }
        targets.push_back(target);
        runs.push_back(std::make_unique<astest::Program>(
            "tvmrun", std::vector<std::string>{Path("procedure.ini"), "--port", "COM" + std::to_string(11 + k),
                                               "--json", "--protocol", target, "--history", Path("history.sqlite3"),
                                               "--connect-timeout", "60"}));
    }
    for (int k = 0; k < kRuns; ++k) {
        astest::Program &run = *runs[size_t(k)];
        EXPECT_TRUE(
            run.Until([](const std::string &s) { return s.find("\"event\":\"ended\"") != std::string::npos; }, 300000))
            << k << run.seen << run.Stderr();
        EXPECT_EQ(run.Ended(30000), 0) << k << run.seen << run.Stderr();
        EXPECT_NE(run.seen.find("\"outcome\":\"pass\",\"exit\":0"), std::string::npos) << k << run.seen;
        EXPECT_NE(run.seen.find("\"history_id\":"), std::string::npos) << k << run.seen;
    }
    for (auto &sim : sims) {
        sim->Type("quit\n");
        sim->Ended(10000);
    }

    TvmHistory *h = nullptr;
    char why[256];
    ASSERT_EQ(hist_Open(Path("history.sqlite3").c_str(), HIST_OPEN_READONLY, &h, why, sizeof why), HIST_OK) << why;
    int64_t count = 0;
    EXPECT_EQ(hist_CountRuns(h, nullptr, &count), HIST_OK);
    EXPECT_EQ(count, kRuns);
    hist_Close(h);

    const std::vector<std::string> shared = FilesIn(Path("out"));
    EXPECT_EQ(shared.size(), 6u);
    EXPECT_EQ(std::set<std::string>(shared.begin(), shared.end()).count("line 4.xlsx"), 1u);
    EXPECT_EQ(std::set<std::string>(shared.begin(), shared.end()).count("line 5.xlsx"), 1u);
    std::vector<std::string> books;
    for (const std::string &n : shared) books.push_back(Path("out/" + n));
    for (int k = 6; k < kRuns; ++k) {
        const std::vector<std::string> own = FilesIn(targets[size_t(k)]);
        ASSERT_EQ(own.size(), 1u) << targets[size_t(k)];
        EXPECT_EQ(own[0].find(" ("), std::string::npos) << own[0];
        EXPECT_EQ(own[0].rfind("Протокол поверки ДД ", 0), 0u) << own[0];
        books.push_back(targets[size_t(k)] + "/" + own[0]);
    }
    std::set<std::string> nowBeside;
    for (const std::string &n : FilesIn(astest::BinDir() + "/reports")) nowBeside.insert(n);
    EXPECT_EQ(nowBeside, besideProgram) << "a protocol was written beside the program";

    REQUIRE_READER();
    for (const std::string &b : books) {
        const xlrtest::BookView book = xlrtest::read_book(b);
        ASSERT_TRUE(book.ok) << b;
        EXPECT_EQ(book.sheets[1].name, "5005") << b;
    }
}

// An unplug of 1 or 3 seconds while regulating at a point: tvmrun ends the
// run as lost, waits for the calibrator to answer again and releases it;
// the simulator shows it measuring, out of PC mode, after the program
// ended.  (Released only by luck before, when the port happened to be back
// by the time the program left.)
struct PtyUnplug : PtyRun, ::testing::WithParamInterface<int> {};

TEST_P(PtyUnplug, MidRunReleasesTheCalibrator) {
    std::ofstream(Path("procedure.ini")) << std::string(kProcedure) + "point = 50\n";
    astest::Program sim("tvmsim", {"--com", "9", "--ports", ports, Path("bench.ini")});
    struct stat st {};
    for (int k = 0; k < 400 && lstat((ports + "/COM9").c_str(), &st) != 0; ++k) usleep(25000);
    ASSERT_EQ(lstat((ports + "/COM9").c_str(), &st), 0) << "the simulator made no COM9";

    astest::Program run("tvmrun", {Path("procedure.ini"), "--port", "COM9", "--json", "--protocol", Path("out"),
                                   "--history", Path("history.sqlite3"), "--connect-timeout", "60"});
    ASSERT_TRUE(run.Shows("\"event\":\"point\",\"index\":0,", 240000)) << run.seen << run.Stderr();
    sim.Type("unplug " + std::to_string(GetParam()) + "\n");
    ASSERT_TRUE(run.Shows("\"event\":\"ended\"", 120000)) << run.seen << run.Stderr();
    EXPECT_EQ(run.Ended(20000), 3) << run.seen << run.Stderr();
    EXPECT_NE(run.seen.find("\"event\":\"waiting_release\""), std::string::npos) << run.seen;
    EXPECT_NE(run.seen.find("\"reason\":\"link_lost\""), std::string::npos) << run.seen;
    EXPECT_EQ(run.Stderr().find("not released"), std::string::npos) << run.Stderr();
    // What the simulator printed while the run went on is read first: its
    // last status line is the one asked for now.
    sim.Until([](const std::string &) { return false; }, 1500);
    sim.seen.clear();
    sim.Type("status\n");
    ASSERT_TRUE(sim.Shows(" req ", 10000)) << sim.seen;
    std::string line = sim.seen.substr(0, sim.seen.find(" req "));
    line = line.substr(line.rfind('\n') + 1);
    EXPECT_NE(line.find("measure"), std::string::npos) << line;
    EXPECT_NE(line.find("PC off"), std::string::npos) << line;
    sim.Type("quit\n");
    sim.Ended(10000);
}

INSTANTIATE_TEST_SUITE_P(Seconds, PtyUnplug, ::testing::Values(1, 3));

}  // namespace
