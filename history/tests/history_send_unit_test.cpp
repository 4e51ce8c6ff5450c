// SPDX-License-Identifier: GPL-3.0-or-later
// The user timer that keeps a station's history moving without a window:
// the units pass systemd-analyze verify, and the service's own command,
// run against the test's server while it is stopped and again once it is
// back, leaves the runs marked and then clears the marks.
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <tvmtest/build_paths.h>

#include "support/history_db.h"

namespace {

const char *const kUnits[] = {"tvmhistory-send.service", "tvmhistory-send.timer"};

std::string unit_path(const char *name) { return tvmtest::built::source(std::string("packaging/systemd/") + name); }

std::string shq(const std::string &s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The value of key in the unit's file ("" when it has none).
std::string unit_value(const char *unit, const std::string &key) {
    std::ifstream in(unit_path(unit));
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

bool have_program(const char *name) {
    return std::system(("command -v " + std::string(name) + " > /dev/null 2>&1").c_str()) == 0;
}

// The units as installed, but for the program's place: the build's, as
// systemd would find the installed one on its own search path.
TEST(SendUnits, PassSystemdAnalyzeVerify) {
    if (!have_program("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed (package systemd)";
    histtest::TempDb dir;
    const std::string units = std::string(dir.dir) + "/units", runtime = std::string(dir.dir) + "/runtime";
    ASSERT_EQ(mkdir(units.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    for (const char *u : kUnits) {
        std::string text = histtest::read_file(unit_path(u));
        const std::string exec = "ExecStart=tvmhistory ";
        if (const size_t at = text.find(exec); at != std::string::npos)
            text.replace(at, exec.size(), "ExecStart=" + std::string(tvmtest::built::tvmhistory) + " ");
        histtest::write_file(units + "/" + u, text);
    }
    const std::string files = shq(units + "/" + kUnits[0]) + " " + shq(units + "/" + kUnits[1]);
    // as the system's manager reads them, and as a user's (a runtime folder of its own)
    for (const std::string mode : {"", "--user "}) {
        SCOPED_TRACE(mode);
        int status = -1;
        const std::string out = histtest::run_command(
            "env XDG_RUNTIME_DIR=" + shq(runtime) + " systemd-analyze " + mode + "verify --man=no " + files + " 2>&1",
            &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(out, "") << "every line of the units is understood";
    }
    // never started for a user with no lab server; the service runs the send
    for (const char *u : kUnits) EXPECT_EQ(unit_value(u, "ConditionFileNotEmpty"), "%E/tvm/history-server") << u;
    EXPECT_EQ(unit_value("tvmhistory-send.service", "ExecStart"), "tvmhistory send");
    EXPECT_EQ(unit_value("tvmhistory-send.timer", "WantedBy"), "timers.target");
}

// The service's command as the timer starts it, in a user's session whose
// server file names the test's server: while the server is stopped the
// runs stay marked (and it says why, for the journal); once it is back
// they are sent and the marks cleared; with nothing waiting the server is
// not asked at all.
TEST(SendUnits, ServiceCommandSendsOnceTheServerIsBack) {
    histtest::TempDb lab(histtest::Store::Server);
    if (!lab.skip.empty()) GTEST_SKIP() << lab.skip;
    tvmtest::PgServer *pg = tvmtest::PgServer::shared();
    TvmHistory *server = lab.open();
    ASSERT_NE(server, nullptr);
    hist_Close(server);

    histtest::TempDb home;
    const std::string data = std::string(home.dir) + "/data", config = std::string(home.dir) + "/config";
    ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((data + "/tvm").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(config.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((config + "/tvm").c_str(), 0700), 0);
    histtest::write_file(config + "/tvm/history-server", "# the lab's history\n" + lab.path + "\n");
    const std::string local = data + "/tvm/history.sqlite3";
    TvmHistory *h = nullptr;
    ASSERT_EQ(hist_Open(local.c_str(), HIST_OPEN_WRITE, &h, nullptr, 0), HIST_OK);
    ASSERT_EQ(hist_SetOutbox(h, 1), HIST_OK);
    histtest::store_synthetic(h, {.started = 1765886400, .sn = {"A-1"}});
    histtest::store_synthetic(h, {.started = 1765887000, .sn = {"A-2"}});
    hist_Close(h);

    std::string exec = unit_value("tvmhistory-send.service", "ExecStart");
    ASSERT_EQ(exec.rfind("tvmhistory ", 0), 0u) << exec;
    exec = shq(tvmtest::built::tvmhistory) + exec.substr(std::strlen("tvmhistory"));
    const std::string env = "env -u XDG_RUNTIME_DIR HOME=" + shq(home.dir) + " XDG_CONFIG_HOME=" + shq(config) +
                            " XDG_DATA_HOME=" + shq(data) + " ";
    auto service = [&](int *status) { return histtest::run_command(env + exec + " 2>&1", status); };

    ASSERT_TRUE(pg->stop());
    int status = -1;
    std::string out = service(&status);
    const bool restarted = pg->start();
    ASSERT_TRUE(restarted) << "the test's server did not start again";
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("0 runs sent, 2 waiting"), std::string::npos) << out;
    EXPECT_NE(out.find("PostgreSQL server "), std::string::npos) << "the journal says which server: " << out;
    EXPECT_EQ(histtest::sql_value(local, "SELECT count(*) FROM outbox WHERE sent <> 1"), "2") << "the marks stay";

    out = service(&status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("2 runs sent, 0 waiting"), std::string::npos) << out;
    EXPECT_EQ(histtest::sql_value(local, "SELECT count(*) FROM outbox WHERE sent <> 1"), "0");
    EXPECT_EQ(lab.value("SELECT count(*) FROM run"), "2");

    // nothing waits: done without the server (stopped again to show it)
    ASSERT_TRUE(pg->stop());
    out = service(&status);
    ASSERT_TRUE(pg->start());
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("0 runs sent, 0 waiting"), std::string::npos) << out;
}

// The server file is a setting: a password in it is refused (it belongs in
// ~/.pgpass), as is a file that names no server.
TEST(SendUnits, ServerFileWithAPasswordOrNoServerIsRefused) {
    histtest::TempDb home;
    const std::string config = std::string(home.dir) + "/config";
    ASSERT_EQ(mkdir(config.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((config + "/tvm").c_str(), 0700), 0);
    TvmHistory *h = home.open();
    ASSERT_NE(h, nullptr);
    hist_Close(h);
    struct Case {
        const char *text, *says;
    } cases[] = {
        {"host=db.lab dbname=history password=s3cret\n", "holds a password"},
        {"postgresql://tvm:s3cret@db.lab/history\n", "holds a password"},
        {"# nothing yet\n\n", "names no server"},
        {"/var/lib/tvm/history.sqlite3\n", "not a PostgreSQL connection string"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        histtest::write_file(config + "/tvm/history-server", c.text);
        int status = -1;
        const std::string out = histtest::run_command("env XDG_CONFIG_HOME=" + shq(config) + " " +
                                                          shq(tvmtest::built::tvmhistory) + " --db " + shq(home.path) +
                                                          " send 2>&1",
                                                      &status);
        EXPECT_EQ(status, 2) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_EQ(out.find("s3cret"), std::string::npos) << out;
    }
}

}  // namespace
