// SPDX-License-Identifier: GPL-3.0-or-later
// The calibration history on a PostgreSQL server (beside history_bench's
// figures for the file): storing one run of four transmitters with forty
// rows each, and the history window's first page of 50 over 100,000 runs
// filtered by owner, and a station sending one marked run of its file to
// the server (read back, stored there, its mark cleared), on a server of
// the benchmark's own (Unix socket; it
// runs with fsync off like the tests' server, so the store's figure leaves
// out the server's disk sync that the file's figure includes).
#include <benchmark/benchmark.h>
#include <history/history.h>
#include <tvmtest/pg_server.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/run_record.h"

namespace {

std::string server_db(benchmark::State &state) {
    std::string why;
    tvmtest::PgServer *pg = tvmtest::PgServer::shared(&why);
    if (!pg) state.SkipWithError(why.c_str());
    return pg ? pg->create_database() : "";
}

HistRunInfo finished_check() {
    HistRunInfo info{};
    info.Kind = HIST_KIND_CHECK;
    info.Complete = 1;
    info.Started = 1765886400;
    info.Ended = 1765887000;
    return info;
}

void BM_ServerStoreFourChannelFortyPointRun(benchmark::State &state) {
    const std::string where = server_db(state);
    TvmHistory *h = nullptr;
    if (where.empty() || hist_Open(where.c_str(), HIST_OPEN_WRITE, &h, nullptr, 0) != HIST_OK)
        return state.SkipWithError("open");
    static TDev d;
    FillFourByFortyRun(d);
    const HistRunInfo info = finished_check();
    for (auto _ : state)
        if (hist_StoreRun(h, &d, &info, nullptr) != HIST_OK) return state.SkipWithError(hist_LastError(h));
    hist_Close(h);
}
BENCHMARK(BM_ServerStoreFourChannelFortyPointRun)->Unit(benchmark::kMillisecond);

// The station's side of a lab's history: one four-channel run stored in
// its file with the outbox on (not timed), then sent to the server.
void BM_SendOneMarkedFourChannelRun(benchmark::State &state) {
    const std::string where = server_db(state);
    char dir[] = "/tmp/tvm-send-bench-XXXXXX";
    if (where.empty() || !mkdtemp(dir)) return state.SkipWithError("no server or no folder");
    const std::string file = std::string(dir) + "/history.sqlite3";
    TvmHistory *local = nullptr, *server = nullptr;
    if (hist_Open(file.c_str(), HIST_OPEN_WRITE, &local, nullptr, 0) != HIST_OK ||
        hist_Open(where.c_str(), HIST_OPEN_WRITE, &server, nullptr, 0) != HIST_OK)
        return state.SkipWithError("open");
    hist_SetOutbox(local, 1);
    static TDev d;
    FillFourByFortyRun(d);
    const HistRunInfo info = finished_check();
    for (auto _ : state) {
        state.PauseTiming();
        const int stored = hist_StoreRun(local, &d, &info, nullptr);
        state.ResumeTiming();
        int64_t sent = 0;
        if (stored != HIST_OK || hist_SendMarked(local, server, &sent) != HIST_OK || sent != 1) {
            state.SkipWithError(hist_LastError(server));
            break;
        }
    }
    hist_Close(server);
    hist_Close(local);
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}
BENCHMARK(BM_SendOneMarkedFourChannelRun)->Unit(benchmark::kMillisecond);

// 100,000 runs of 400 owners with two channels each, filled by SQL.
const char kFill[] = R"sql(
INSERT INTO run (id, uuid, kind, complete, started, ended, operator, owner, temp, humidity, patm, class, cond_date,
  periodic, t_rdy, calib_model, calib_sn, calib_date, calib_version, relay_on1, relay_on2, verdict)
SELECT i, 'bench-' || i, 9, 1, 1700000000 + i * 900, 1700000000 + i * 900 + 600, 'op',
  CASE WHEN i % 2 = 0 THEN 'ООО "Альфа-' || (i % 400) || '"' ELSE 'АО "Бета-' || (i % 400) || '"' END,
  '', '', '', '', '', 0, 0, 'TVM-12K', '', '', 0, 0, 0, CASE WHEN i % 11 = 0 THEN 0 ELSE 1 END
FROM generate_series(1, 100000) i;
INSERT INTO channel (run_id, ch, name, model, sn, unit, i_unit, method_doc, transfer_fn, verdict)
SELECT i / 2 + 1, i % 2, '', 'M-' || (i % 60), 'S-' || (i % 30000), '', '', '', 0, 2
FROM generate_series(0, 199999) i;
INSERT INTO model_name SELECT DISTINCT model FROM channel;
INSERT INTO owner_name SELECT DISTINCT owner FROM run;
SELECT setval(pg_get_serial_sequence('run', 'id'), 100000);
ANALYZE;
)sql";

void BM_ServerFirstPageOver100kRuns(benchmark::State &state) {
    const std::string where = server_db(state);
    TvmHistory *h = nullptr;
    if (where.empty() || hist_Open(where.c_str(), HIST_OPEN_WRITE, &h, nullptr, 0) != HIST_OK)
        return state.SkipWithError("open");
    hist_Close(h);
    const std::string fill = tvmtest::PgServer::shared()->query(where.substr(where.rfind('=') + 1), kFill);
    if (fill.rfind("<error", 0) == 0) return state.SkipWithError(fill.c_str());
    if (hist_Open(where.c_str(), HIST_OPEN_READONLY, &h, nullptr, 0) != HIST_OK) return state.SkipWithError("open");
    HistFilter f{};
    f.Owner = "ООО";
    int64_t n = 0;
    for (auto _ : state) {
        n = 0;
        if (hist_ListRuns(
                h, &f, 0, 50, [](const HistRun *, void *ctx) { return ++*static_cast<int64_t *>(ctx), 0; }, &n) !=
            HIST_OK)
            return state.SkipWithError(hist_LastError(h));
    }
    state.counters["runs"] = double(n);
    state.counters["goal_ms"] = 100;
    hist_Close(h);
}
BENCHMARK(BM_ServerFirstPageOver100kRuns)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
