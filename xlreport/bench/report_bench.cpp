// SPDX-License-Identifier: GPL-3.0-or-later
// Report library: a full verification protocol (four channels, 40 point
// rows each) written from its template, and the same protocol filled by
// openpyxl (xlreport/bench/openpyxl_fill.py) side by side.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <tvmplat/platform.h>
#include <tvmtest/build_paths.h>
#include <xlreport/report.h>

#include "full_record.h"

namespace fs = std::filesystem;

namespace {

fs::path bin_dir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin"; }

// A program folder of its own with the built templates.
struct ProgramDir {
    fs::path dir;
    ProgramDir() {
        char tmpl[] = "/tmp/xlreport-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        fs::copy(bin_dir() / "template_xml", dir / "template_xml", fs::copy_options::recursive);
        SetReportProgramDir(dir.c_str());
        setenv("TVM_NO_SHOW", "1", 1);
    }
    ~ProgramDir() {
        SetReportProgramDir(nullptr);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

constexpr double kReportGoalMs = 300;

void BM_FormReport_FourChannels40Rows(benchmark::State &state) {
    ProgramDir pd;
    auto rec = full_record();
    state.counters["goal_ms"] = kReportGoalMs;
    for (auto _ : state) {
        if (FormReport(rec.get()) != XLR_OK) {
            state.SkipWithError("FormReport failed");
            break;
        }
        state.PauseTiming();
        fs::remove(GetLastReportPath());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FormReport_FourChannels40Rows)->Unit(benchmark::kMillisecond);

// One protocol by a whole process, as a user waits for it: report_once,
// its start, the libraries' loading and the protocol included (wall time). The goal: at least 20 times faster than
// openpyxl's whole process (about 190 ms).
constexpr double kWholeProcessGoalMs = 9;

void BM_FormReport_WholeProcess(benchmark::State &state) {
    ProgramDir pd;
    const std::string self = (fs::read_symlink("/proc/self/exe").parent_path() / "report_once").string();
    const std::string dir = pd.dir.string();
    for (auto _ : state) {
        pid_t pid = fork();
        if (pid == 0) {
            execl(self.c_str(), self.c_str(), dir.c_str(), (char *)nullptr);
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the protocol process failed");
            break;
        }
        state.PauseTiming();
        for (const auto &e : fs::directory_iterator(pd.dir / "reports")) fs::remove(e.path());
        state.ResumeTiming();
    }
    state.counters["goal_ms"] = kWholeProcessGoalMs;
}
BENCHMARK(BM_FormReport_WholeProcess)->UseRealTime()->Unit(benchmark::kMillisecond);

// Runs the openpyxl script; its standard output, or "" when it failed.
std::string run_openpyxl(const std::string &tpl, const std::string &out, const char *repeats) {
    const std::string script = tvmtest::built::source("xlreport/bench/openpyxl_fill.py");
    int fd[2];
    if (pipe(fd) != 0) return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fd[1], 1);
        close(fd[0]);
        execl("/usr/bin/python3", "python3", script.c_str(), tpl.c_str(), out.c_str(), repeats, (char *)nullptr);
        _exit(127);
    }
    close(fd[1]);
    std::string text;  // read to the end: the script's last write is its line break
    char buf[64];
    for (ssize_t n; (n = read(fd[0], buf, sizeof buf)) > 0;) text.append(buf, std::size_t(n));
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return !WIFEXITED(status) || WEXITSTATUS(status) != 0 ? "" : text;
}

// openpyxl times itself (without the interpreter's start) and prints the
// mean of one protocol; reported here as manual time.
void BM_Openpyxl_SameProtocol(benchmark::State &state) {
    ProgramDir pd;
    const std::string tpl = (pd.dir / "template_xml" / "Протокол поверки ДД.xlsx").string();
    const std::string out = (pd.dir / "openpyxl.xlsx").string();
    for (auto _ : state) {
        const std::string text = run_openpyxl(tpl, out, "5");
        if (text.empty()) {
            state.SkipWithError("python3 with openpyxl (python3-openpyxl) is not available");
            break;
        }
        state.SetIterationTime(std::atof(text.c_str()) / 1000.0);
    }
}
BENCHMARK(BM_Openpyxl_SameProtocol)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// What a user waits for with openpyxl: one protocol by a whole process,
// the interpreter's start and imports included (wall time).
void BM_Openpyxl_WholeProcess(benchmark::State &state) {
    ProgramDir pd;
    const std::string tpl = (pd.dir / "template_xml" / "Протокол поверки ДД.xlsx").string();
    const std::string out = (pd.dir / "openpyxl.xlsx").string();
    for (auto _ : state) {
        if (run_openpyxl(tpl, out, "0").empty()) {
            state.SkipWithError("python3 with openpyxl (python3-openpyxl) is not available");
            break;
        }
    }
}
BENCHMARK(BM_Openpyxl_WholeProcess)->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
