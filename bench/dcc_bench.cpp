// SPDX-License-Identifier: GPL-3.0-or-later
// Digital calibration certificates: one certificate of a stored run of four
// transmitters with forty rows each, the document alone and the whole
// export (run loaded, identifier read, document built, file written and
// synced, renamed).  Goal: under 20 ms for the whole export.
#include <benchmark/benchmark.h>
#include <dcc/dcc.h>
#include <history/history.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr double kGoalMs = 20;

struct TempDir {
    char path[40] = "/tmp/tvm-dcc-bench-XXXXXX";
    TempDir() {
        if (!mkdtemp(path)) std::abort();
    }
    ~TempDir() {
        std::string cmd = std::string("rm -rf '") + path + "'";
        if (std::system(cmd.c_str()) != 0) std::abort();
    }
};

void put(char *field, size_t width, const char *text) { std::strncpy(field, text, width - 1); }

// Four transmitters 0..400 kPa, forty rows each, texts of full width.
void fill_run(TDev &d) {
    std::memset(&d, 0, sizeof d);
    put(d.Cond.FIO, sizeof d.Cond.FIO, "Operator Ivanov Ivan Ivanovich");
    put(d.Cond.OwnerName, sizeof d.Cond.OwnerName, "Owner & Co <a long name that fills the whole field of the record>");
    put(d.Cond.Temp, sizeof d.Cond.Temp, "21.5");
    put(d.Cond.Higr, sizeof d.Cond.Higr, "45");
    put(d.Cond.Patm, sizeof d.Cond.Patm, "100.9");
    d.Cond.k_Korr = 0.8f;
    d.P_min = -100;
    d.P_max = 2500;
    put(d.I_sn, sizeof d.I_sn, "12-0457");
    for (int c = 0; c < 4; ++c) {
        TSensor &s = d.Sens[c];
        s.IsOn = s.IsUsed = 1;
        put(s.Name, 40, "Pressure transmitter");
        put(s.Name + 40, 40, "Model");
        std::snprintf(s.SN, sizeof s.SN, "SN-%d", c);
        s.P_hi = s.P_hi_kPa = 400;
        s.Factor = 1;
        s.ErrOk = 0.5f;
        s.I_lo = 4;
        s.I_hi = 20;
    }
    for (int i = 0; i < 40; ++i) {
        TResult &r = d.Result[i];
        r.IsValid = 1;
        r.P_etl = 10.0f * float(i) + 0.0123f;
        for (TResultCh &c : r.Ch) c = TResultCh{4 + r.P_etl / 25, r.P_etl * 1.001f, r.P_etl * 1.001f, 0.1234f, 0.0117f};
    }
}

struct StoredRun {
    TempDir dir;
    std::string db = std::string(dir.path) + "/history.sqlite3";
    int64_t id = 0;
    bool ok = false;
    StoredRun() {
        TvmHistory *h = nullptr;
        if (hist_Open(db.c_str(), HIST_OPEN_WRITE, &h, nullptr, 0) != HIST_OK) return;
        auto d = std::make_unique<TDev>();
        fill_run(*d);
        HistRunInfo info{};
        info.Kind = HIST_KIND_CHECK;
        info.Complete = 1;
        info.Started = 1765886400;
        info.Ended = 1765888200;
        info.MethodDoc[0] = "Method 1";
        ok = hist_StoreRun(h, d.get(), &info, &id) == HIST_OK;
        hist_Close(h);
    }
};

void BM_DccDocumentOfOneChannel(benchmark::State &state) {
    StoredRun s;
    if (!s.ok) return state.SkipWithError("store");
    TvmHistory *h = nullptr;
    hist_Open(s.db.c_str(), HIST_OPEN_READONLY, &h, nullptr, 0);
    auto run = std::make_unique<HistRun>();
    if (hist_LoadRun(h, s.id, run.get()) != HIST_OK) return state.SkipWithError("load");
    hist_Close(h);
    dcc::Options opt;
    opt.Uuid = "00000000-0000-4000-8000-000000000000";
    std::string xml, err;
    for (auto _ : state) {
        if (!dcc::Build(*run, 2, opt, xml, err)) return state.SkipWithError(err.c_str());
        benchmark::DoNotOptimize(xml.data());
    }
    state.counters["bytes"] = double(xml.size());
}
BENCHMARK(BM_DccDocumentOfOneChannel)->Unit(benchmark::kMillisecond);

void BM_DccExportOfOneChannel(benchmark::State &state) {
    StoredRun s;
    if (!s.ok) return state.SkipWithError("store");
    std::string target = std::string(s.dir.path) + "/cert.xml", written, err;
    for (auto _ : state)
        if (!dcc::Export(s.db, s.id, 2, {}, target, &written, err)) return state.SkipWithError(err.c_str());
    state.counters["goal_ms"] = kGoalMs;
}
BENCHMARK(BM_DccExportOfOneChannel)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
