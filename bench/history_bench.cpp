// SPDX-License-Identifier: GPL-3.0-or-later
// The calibration history: storing one run of four transmitters with forty
// rows each (one transaction, synced to disk), and the history window's
// search (the first page of 50, and the count of matches) over 100,000
// runs with 1.15 million point rows, every filter matching many runs and
// matching few.
// The large database is filled once by SQL.
#include <benchmark/benchmark.h>
#include <history/history.h>
#include <sqlite3.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/run_record.h"

namespace {

// The library calls this function again while it looks for a suitable iteration count, and each
// call opens a new database in its own directory. Within one call the same record is stored over
// and over into one file, so later iterations write to a database that already has content.
void BM_StoreFourChannelFortyPointRun(benchmark::State &state) {
    BenchTempDir dir;
    std::string path = std::string(dir.path) + "/history.sqlite3";
    TvmHistory *h = nullptr;
    if (hist_Open(path.c_str(), HIST_OPEN_WRITE, &h, nullptr, 0) != HIST_OK) return state.SkipWithError("open");
    // Static storage keeps the record off the stack; it outlives the call and is filled again on
    // each one.
    static TDev d;
    FillFourByFortyRun(d);
    HistRunInfo info{};
    info.Kind = HIST_KIND_CHECK;
    info.Complete = 1;
    info.Started = 1765886400;
    info.Ended = 1765887000;
    // The last argument would receive the new run's id, which is not needed here.
    for (auto _ : state)
        if (hist_StoreRun(h, &d, &info, nullptr) != HIST_OK) return state.SkipWithError(hist_LastError(h));
    hist_Close(h);
}
BENCHMARK(BM_StoreFourChannelFortyPointRun)->Unit(benchmark::kMillisecond);

// 100,000 runs over three years, as a lab's history grows: 400 owners (half
// of them "ООО ..."), 300 models in three families, 30,000 transmitters, a
// check transmitter of the lab's own ("ЭТ-1") on channel 1 of every tenth
// run, one run in eleven failed, one in 97 abandoned, and 1.15 million
// point rows (2 or 3 a channel).
const char kFill[] = R"sql(
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
INSERT INTO run (id, kind, complete, started, ended, operator, owner, temp, humidity, patm, class, cond_date,
  periodic, t_rdy, corridor, k_korr, calib_model, calib_sn, calib_date, calib_version, p_min, p_max, pov_pmin,
  pov_span, relay_on1, relay_on2, relay_p1, relay_p2, relay_hyst1, relay_hyst2, relay_speed, verdict, error_code)
SELECT i, CASE WHEN i % 13 = 0 THEN 10 ELSE 9 END, i % 97 <> 0, 1672531200 + i * 900, 1672531200 + i * 900 + 600,
  'Оператор ' || (i % 7),
  CASE (i * 7919 % 400) % 4 WHEN 0 THEN 'ООО "Завод №' WHEN 1 THEN 'ООО "Энергосервис-' WHEN 2 THEN 'АО "Теплосеть ' ELSE 'МУП "Водоканал ' END
    || (i * 7919 % 400) || '"',
  '21.0', '45.0', '101.3', 'А0', '01.01.2024', i % 2, 10, 0.05,
  0.8, 'TVM-12K', '12-0457', '2020', 205, -100, 2500, 0, 400, 0, 0, 0, 0, 0, 0, 1,
  CASE WHEN i % 11 = 0 THEN 0 WHEN i % 13 = 0 THEN 2 ELSE 1 END, 0
FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 399999)
INSERT INTO channel (run_id, ch, name, model, sn, unit, i_unit, method_doc, p_lo, p_hi, p_lo_kpa, p_hi_kpa, factor,
  err_ok, damping, i_lo, i_hi, transfer_fn, verdict, max_err)
SELECT i / 4 + 1, i % 4, 'Датчик давления',
  CASE (i * 104729 % 300) % 3 WHEN 0 THEN 'ДД-' WHEN 1 THEN 'ДИ-' ELSE 'ДА-' END || (100 + i * 104729 % 300),
  CASE WHEN i % 40 = 0 THEN 'ЭТ-1' ELSE 'SN-' || (i * 7 % 30000) END,
  'кПа', 'мА', 'МИ 1997', 0, 400, 0, 400, 1, 0.5, 0, 4, 20, 0, 1, 0.1
FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 399999),
  k(j) AS (VALUES (0), (1), (2))
INSERT INTO point (run_id, ch, idx, p_etl, i, p_i, p_i_kpa, err_pct, u)
SELECT i / 4 + 1, i % 4, j, 100.0 * j, 4 + 4.0 * j, 100.0 * j, 100.0 * j, 0.05, 0.01
FROM n, k WHERE j < 2 OR i % 8 <> 7;
INSERT OR IGNORE INTO model_name SELECT DISTINCT model FROM channel;
INSERT OR IGNORE INTO owner_name SELECT DISTINCT owner FROM run;
COMMIT;
)sql";

// Builds the filled database in three steps whose order matters: hist_Open for writing comes first
// because kFill only inserts and creates no tables, then a plain SQLite connection runs the fill,
// then the file is reopened read-only for the queries. A failure aborts the program, since a
// constructor has no benchmark state to report it to. The member order matters too: path is built
// from dir, and the destructor closes h while both still exist.
struct BigDb {
    BenchTempDir dir;
    std::string path = std::string(dir.path) + "/history.sqlite3";
    TvmHistory *h = nullptr;
    BigDb() {
        if (hist_Open(path.c_str(), HIST_OPEN_WRITE, &h, nullptr, 0) != HIST_OK) std::abort();
        sqlite3 *raw = nullptr;
        if (sqlite3_open(path.c_str(), &raw) != SQLITE_OK ||
            sqlite3_exec(raw, kFill, nullptr, nullptr, nullptr) != SQLITE_OK)
            std::abort();
        sqlite3_close(raw);
        hist_Close(h);
        if (hist_Open(path.c_str(), HIST_OPEN_READONLY, &h, nullptr, 0) != HIST_OK) std::abort();
    }
    ~BigDb() { hist_Close(h); }
};

// Filled on the first call and shared by all later ones. Callers fetch it before their timed loop,
// so the fill is in no figure, and a selection that needs no search never pays for it.
BigDb &big() {
    static BigDb db;
    return db;
}

// ctx must point to an int; list_page clears it before each listing.
int count_run(const HistRun *, void *ctx) {
    ++*static_cast<int *>(ctx);
    return 0;
}

// Only reported as a counter beside the result; exceeding it fails nothing.
constexpr double kPageGoalMs = 50;

// The history window's "find": a count of the matches and the page of 50
// at offset, timed apart.  Counters: the runs on the page and in all.
void list_page(benchmark::State &state, HistFilter f, int32_t offset) {
    TvmHistory *h = big().h;
    int seen = 0;
    for (auto _ : state) {
        // Cleared on each pass so that the counter shows one page, not the sum over all
        // iterations.
        seen = 0;
        if (hist_ListRuns(h, &f, offset, 50, count_run, &seen) != HIST_OK)
            return state.SkipWithError(hist_LastError(h));
    }
    int64_t n = 0;
    // Runs after the loop, so the count adds nothing to the page's time.
    hist_CountRuns(h, &f, &n);
    state.counters["runs_on_page"] = seen;
    state.counters["runs_matching"] = double(n);
    state.counters["goal_ms"] = kPageGoalMs;
}

void count_runs(benchmark::State &state, HistFilter f) {
    TvmHistory *h = big().h;
    int64_t n = 0;
    for (auto _ : state)
        if (hist_CountRuns(h, &f, &n) != HIST_OK) return state.SkipWithError(hist_LastError(h));
    state.counters["runs_matching"] = double(n);
    state.counters["goal_ms"] = kPageGoalMs;
}

// All zero means no restriction: null texts, and 0 for kind, verdict and completion. Each case
// then sets just the fields it narrows.
HistFilter filter() {
    HistFilter f;
    std::memset(&f, 0, sizeof f);
    return f;
}

// Must agree with the start times in kFill, where run i starts at kFirst + i * 900. That is 96
// runs a day, and run 100,000 starts exactly at kLast.
constexpr int64_t kFirst = 1672531200, kLast = kFirst + 100000 * 900;

// Every filter of the window, matching many runs and matching few.
struct Case {
    const char *name;
    // A plain function pointer, so the lambdas in kCases may not capture anything. The texts they
    // assign are literals and outlive every filter.
    void (*set)(HistFilter &);
    int32_t offset;
};
// The texts depend on the arithmetic in kFill; change both together. "ДИ-302" exists because 302 -
// 100 = 202 and 202 % 3 = 1 selects "ДИ-". "SN-12345" is on 13 channel rows, i = 10335 + 30000 *
// k.
const Case kCases[] = {
    {"none/newest_page", [](HistFilter &) {}, 0},
    {"none/page_at_5000", [](HistFilter &) {}, 5000},
    {"serial/broad_lab_check_transmitter", [](HistFilter &f) { f.SerialNo = "ЭТ-1"; }, 0},
    {"serial/rare", [](HistFilter &f) { f.SerialNo = "SN-12345"; }, 0},
    {"model/broad_family", [](HistFilter &f) { f.Model = "ДД-"; }, 0},
    {"model/rare_one_model", [](HistFilter &f) { f.Model = "ДИ-302"; }, 0},
    {"model/none", [](HistFilter &f) { f.Model = "no such model"; }, 0},
    {"owner/broad_OOO", [](HistFilter &f) { f.Owner = "ООО"; }, 0},
    {"owner/broad_OOO_page_at_5000", [](HistFilter &f) { f.Owner = "ООО"; }, 5000},
    {"owner/rare_one_owner", [](HistFilter &f) { f.Owner = "Водоканал 123\""; }, 0},
    {"owner/none", [](HistFilter &f) { f.Owner = "nobody at all"; }, 0},
    {"dates/broad_two_years",
     [](HistFilter &f) {
         // 730 days at 96 runs each, about 70,000 of the 100,000 runs.
         f.From = kLast - 2 * 365 * 86400;
         f.To = kLast;
     },
     0},
    {"dates/rare_one_day",
     [](HistFilter &f) {
         f.From = kFirst + 400 * 86400;
         f.To = f.From + 86400;
     },
     0},
    {"verdict/broad_pass", [](HistFilter &f) { f.Verdict = HIST_VERDICT_PASS + 1; }, 0},
    {"verdict/rare_fail", [](HistFilter &f) { f.Verdict = HIST_VERDICT_FAIL + 1; }, 0},
    {"kind/broad_verification", [](HistFilter &f) { f.Kind = HIST_KIND_CHECK; }, 0},
    {"kind/rare_incomplete_relay",
     [](HistFilter &f) {
         // kFill gives kind 10 to multiples of 13 and leaves multiples of 97 incomplete; both hold
         // for multiples of 1261, which is 79 runs.
         f.Kind = HIST_KIND_RELAY;
         f.Completion = 2;
     },
     0},
    {"completion/broad_complete", [](HistFilter &f) { f.Completion = 1; }, 0},
    {"completion/rare_incomplete", [](HistFilter &f) { f.Completion = 2; }, 0},
    {"combined/model_broad_and_failed",
     [](HistFilter &f) {
         f.Model = "ДД-";
         // Verdicts are passed plus one, as 0 means no filter. Every run has a "ДД-" channel,
         // because that family falls on each third channel row and a run has four in a row; the
         // verdict alone narrows this case, to 9,090 runs.
         f.Verdict = HIST_VERDICT_FAIL + 1;
     },
     0},
    {"combined/owner_broad_and_month",
     [](HistFilter &f) {
         f.Owner = "ООО";
         f.From = kFirst + 400 * 86400;
         // 30 days hold about 2,880 runs, half of them with an "ООО" owner.
         f.To = f.From + 30 * 86400;
     },
     0},
    {"combined/owner_and_model_rare",
     [](HistFilter &f) {
         f.Owner = "Завод №";
         // Both hold for 333 runs. Run 160, for example, has owner number 160 * 7919 % 400 = 240,
         // and 240 % 4 = 0 selects "Завод №"; its channel row 638 gives model 302.
         f.Model = "ДИ-302";
     },
     0},
};

}  // namespace

// Written out instead of BENCHMARK_MAIN because the cases are registered in a loop, which has to
// happen before the benchmarks are run.
int main(int argc, char **argv) {
    for (const Case &c : kCases) {
        // The case is captured by value, and the filter is built afresh whenever the library calls
        // the function.
        benchmark::RegisterBenchmark((std::string("BM_HistoryPage/") + c.name).c_str(), [c](benchmark::State &state) {
            HistFilter f = filter();
            c.set(f);
            list_page(state, f, c.offset);
        })->Unit(benchmark::kMillisecond);
        // A count does not depend on the offset, so the cases at 5000 would only repeat the count
        // of the same filter at 0.
        if (c.offset == 0)
            benchmark::RegisterBenchmark((std::string("BM_HistoryCount/") + c.name).c_str(),
                                         [c](benchmark::State &state) {
                                             HistFilter f = filter();
                                             c.set(f);
                                             count_runs(state, f);
                                         })
                ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
