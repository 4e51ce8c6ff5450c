// SPDX-License-Identifier: GPL-3.0-or-later
// The tvmrun program against the tvmsim program on a pseudo-terminal, on the
// real clock: one short verification, chosen by --port, with its protocol,
// history row and events.
#include <gtest/gtest.h>
#include <history/history.h>
#include <sys/stat.h>

#include <cstdlib>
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

// sensor2 pairs with channel2 of the scenario, and its upper of 100 equals that channel's urv. The
// two points get event indexes 0 and 1.
const char kProcedure[] = R"([run]
kind = verification
owner = ООО "Завод"
operator = Иванов И. И.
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
    // Up to 400 waits of 25 ms, about 10 s; lstat examines the entry itself, without following a
    // link.
    for (int k = 0; k < 400 && lstat((ports + "/COM9").c_str(), &st) != 0; ++k) usleep(25000);
    ASSERT_EQ(lstat((ports + "/COM9").c_str(), &st), 0) << "the simulator made no COM9";

    astest::Program run("tvmrun", {Path("procedure.ini"), "--port", "COM9", "--json", "--protocol", Path("out/p.xlsx"),
                                   "--history", Path("history.sqlite3"), "--connect-timeout", "60"});
    ASSERT_TRUE(run.Until([](const std::string &s) { return s.find("\"event\":\"ended\"") != std::string::npos; },
                          240000))
        << run.seen << run.Stderr();
    const int status = run.Ended(20000);
    EXPECT_EQ(status, 0) << run.seen << run.Stderr();
    EXPECT_NE(run.seen.find("{\"event\":\"connected\",\"port\":9,"), std::string::npos) << run.seen;
    // Index 1 is the second and last point, 100 %.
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
    // The only sensor is on channel 2, and its sheet is the second, index 1.
    EXPECT_EQ(book.sheets[1].name, "5005");
    EXPECT_NE(book.sheets[1].at("A44").find("положительны"), std::string::npos);
}

}  // namespace
