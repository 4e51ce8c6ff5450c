// The calibration history: storing one run of four transmitters with forty
// rows each (one transaction, synced to disk), and listing pages of a
// database of 100,000 runs with and without filters.  The large database
// is filled once by SQL (runs and their four channels; point rows take no
// part in listing and are left out to keep the setup short).
#include <benchmark/benchmark.h>
#include <history/history.h>
#include <sqlite3.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct TempDir {
    char path[40] = "/tmp/tvm-history-bench-XXXXXX";
    TempDir() {
        if (!mkdtemp(path)) std::abort();
    }
    ~TempDir() {
        std::string cmd = std::string("rm -rf '") + path + "'";
        if (std::system(cmd.c_str()) != 0) std::abort();
    }
};

void put(char *field, size_t width, const char *text) { std::strncpy(field, text, width - 1); }

// Four transmitters 0..400 kPa, forty rows each.
void fill_run(TDev &d) {
    std::memset(&d, 0, sizeof d);
    put(d.Cond.FIO, sizeof d.Cond.FIO, "Operator");
    put(d.Cond.OwnerName, sizeof d.Cond.OwnerName, "Owner");
    d.Cond.k_Korr = 0.8f;
    for (int c = 0; c < 4; ++c) {
        TSensor &s = d.Sens[c];
        s.IsOn = s.IsUsed = 1;
        put(s.Name + 40, 40, "Model");
        std::snprintf(s.SN, sizeof s.SN, "SN-%d", c);
        s.P_hi = s.P_hi_kPa = 400;
        s.Factor = 1;
        s.ErrOk = 0.5f;
    }
    for (int i = 0; i < 40; ++i) {
        TResult &r = d.Result[i];
        r.IsValid = 1;
        r.P_etl = 10.0f * float(i);
        for (TResultCh &c : r.Ch) c = TResultCh{4 + r.P_etl / 25, r.P_etl, r.P_etl, 0.1f, 0.01f};
    }
}

void BM_StoreFourChannelFortyPointRun(benchmark::State &state) {
    TempDir dir;
    std::string path = std::string(dir.path) + "/history.sqlite3";
    TvmHistory *h = nullptr;
    if (hist_Open(path.c_str(), HIST_OPEN_WRITE, &h, nullptr, 0) != HIST_OK) return state.SkipWithError("open");
    static TDev d;
    fill_run(d);
    HistRunInfo info{HIST_KIND_CHECK, 1, 1765886400, 1765887000, nullptr, nullptr, {}, 0};
    for (auto _ : state)
        if (hist_StoreRun(h, &d, &info, nullptr) != HIST_OK) return state.SkipWithError(hist_LastError(h));
    hist_Close(h);
}
BENCHMARK(BM_StoreFourChannelFortyPointRun)->Unit(benchmark::kMillisecond);

// 100,000 runs over three years: 50 owners, 10 models, 20,000 transmitters
// (five runs each), one run in eleven failed.
const char kFill[] = R"sql(
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
INSERT INTO run (id, kind, complete, started, ended, operator, owner, temp, humidity, patm, class, cond_date,
  periodic, t_rdy, corridor, k_korr, calib_model, calib_sn, calib_date, calib_version, p_min, p_max, pov_pmin,
  pov_span, relay_on1, relay_on2, relay_p1, relay_p2, relay_hyst1, relay_hyst2, relay_speed, verdict, error_code)
SELECT i, CASE WHEN i % 13 = 0 THEN 10 ELSE 9 END, i % 97 <> 0, 1672531200 + i * 900, 1672531200 + i * 900 + 600,
  'Оператор ' || (i % 7), 'Владелец ' || (i % 50), '21.0', '45.0', '101.3', 'А0', '01.01.2024', i % 2, 10, 0.05,
  0.8, 'TVM-12K', '12-0457', '2020', 205, -100, 2500, 0, 400, 0, 0, 0, 0, 0, 0, 1,
  CASE WHEN i % 11 = 0 THEN 0 WHEN i % 13 = 0 THEN 2 ELSE 1 END, 0
FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 399999)
INSERT INTO channel (run_id, ch, name, model, sn, unit, i_unit, method_doc, p_lo, p_hi, p_lo_kpa, p_hi_kpa, factor,
  err_ok, damping, i_lo, i_hi, transfer_fn, verdict, max_err)
SELECT i / 4 + 1, i % 4, 'Датчик давления', 'Модель-' || (i % 10), 'SN-' || (i % 20000), 'кПа', 'мА', 'МИ 1997',
  0, 400, 0, 400, 1, 0.5, 0, 4, 20, 0, 1, 0.1
FROM n;
INSERT OR IGNORE INTO model_name SELECT DISTINCT model FROM channel;
INSERT OR IGNORE INTO owner_name SELECT DISTINCT owner FROM run;
COMMIT;
)sql";

struct BigDb {
    TempDir dir;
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

BigDb &big() {
    static BigDb db;
    return db;
}

int count_run(const HistRun *, void *ctx) {
    ++*static_cast<int *>(ctx);
    return 0;
}

// One page of 50 under a filter; the counter is the runs on the page.
void list_page(benchmark::State &state, HistFilter f, int32_t offset) {
    TvmHistory *h = big().h;
    int seen = 0;
    for (auto _ : state) {
        seen = 0;
        if (hist_ListRuns(h, &f, offset, 50, count_run, &seen) != HIST_OK) return state.SkipWithError(hist_LastError(h));
    }
    state.counters["runs_on_page"] = seen;
    int64_t n = 0;
    hist_CountRuns(h, &f, &n);
    state.counters["runs_matching"] = double(n);
}

HistFilter filter() {
    HistFilter f;
    std::memset(&f, 0, sizeof f);
    return f;
}

void BM_ListNewestPage(benchmark::State &state) { list_page(state, filter(), 0); }
void BM_ListPageAt5000(benchmark::State &state) { list_page(state, filter(), 5000); }
void BM_FilterSerialNumber(benchmark::State &state) {
    HistFilter f = filter();
    f.SerialNo = "SN-12345";
    list_page(state, f, 0);
}
void BM_FilterModelAndFailed(benchmark::State &state) {
    HistFilter f = filter();
    f.Model = "Модель-3";
    f.Verdict = HIST_VERDICT_FAIL + 1;
    list_page(state, f, 0);
}
void BM_FilterOwnerAndMonth(benchmark::State &state) {
    HistFilter f = filter();
    f.Owner = "Владелец 17";
    f.From = 1672531200 + 40000 * 900;
    f.To = f.From + 30 * 86400;
    list_page(state, f, 0);
}
void BM_FilterIncompleteRelayChecks(benchmark::State &state) {
    HistFilter f = filter();
    f.Kind = HIST_KIND_RELAY;
    f.Completion = 2;
    list_page(state, f, 0);
}
void BM_FilterNothingMatches(benchmark::State &state) {
    HistFilter f = filter();
    f.Owner = "nobody at all";
    list_page(state, f, 0);
}
BENCHMARK(BM_ListNewestPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListPageAt5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterSerialNumber)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterModelAndFailed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterOwnerAndMonth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterIncompleteRelayChecks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterNothingMatches)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
