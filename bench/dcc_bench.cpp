// SPDX-License-Identifier: GPL-3.0-or-later
// Digital calibration certificates: one certificate of a stored run of four
// transmitters with forty rows each, the document alone and the whole
// export (run loaded, identifier read, document built, file written and
// synced, renamed), from a station's file and from the lab's server.
// Goal: under 20 ms for the whole export.
#include <benchmark/benchmark.h>
#include <dcc/dcc.h>
#include <history/history.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <tvmtest/pg_server.h>

#include "support/run_record.h"

namespace {

constexpr double kGoalMs = 20;

struct StoredRun {
    BenchTempDir dir;
    std::string db = std::string(dir.path) + "/history.sqlite3";
    int64_t id = 0;
    bool ok = false;
    std::string why;  // no server to store on
    // server: on a fresh database of a PostgreSQL server of the benchmark's own
    explicit StoredRun(bool server = false) {
        if (server) {
            tvmtest::PgServer *pg = tvmtest::PgServer::shared(&why);
            if (!pg) return;
            db = pg->create_database();
        }
        TvmHistory *h = nullptr;
        if (hist_Open(db.c_str(), HIST_OPEN_WRITE, &h, nullptr, 0) != HIST_OK) return;
        auto d = std::make_unique<TDev>();
        FillFourByFortyRun(*d);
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
        if (!dcc::Export(s.db, s.id, 2, dcc::LabInfo{}, target, &written, err)) return state.SkipWithError(err.c_str());
    state.counters["goal_ms"] = kGoalMs;
}
BENCHMARK(BM_DccExportOfOneChannel)->Unit(benchmark::kMillisecond);

// The same from the lab's server (Unix socket, fsync off): each export
// connects (most of its time), loads the run and reads the identifier
// there.  The goal is the file's; this one is for comparison.
void BM_DccExportFromServer(benchmark::State &state) {
    StoredRun s(true);
    if (!s.why.empty()) return state.SkipWithError(s.why.c_str());
    if (!s.ok) return state.SkipWithError("store");
    std::string target = std::string(s.dir.path) + "/cert.xml", written, err;
    for (auto _ : state)
        if (!dcc::Export(s.db, s.id, 2, dcc::LabInfo{}, target, &written, err)) return state.SkipWithError(err.c_str());
}
BENCHMARK(BM_DccExportFromServer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
