// SPDX-License-Identifier: GPL-3.0-or-later
// Counting the runs a filter matches, as the history window shows it with
// every search.
//
// A filter on the channels (serial number, model) can match a hundred
// thousand channel rows; asking SQLite for the distinct runs among them
// builds a temporary b-tree of every run id, which took 0.1-0.45 s over
// 10^5 runs.  Here the channel filters mark their runs in a bitmap over the
// run ids instead (an aggregate function fed by an index-only search), and
// one pass over the runs the other filters select counts the marked ones.
// A channel filter that marks few runs keeps the plain query: its run ids
// are looked up one by one faster than the runs can be walked.  A server
// counts with the plain query: its planner has the means a file lacks.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "internal.h"

namespace {

// Run ids as bits from `first` on; an id outside the range is no run.
struct RunSet {
    int64_t first = 0;
    std::vector<uint64_t> bits;

    bool has(int64_t id) const {
        if (id < first) return false;
        const uint64_t k = uint64_t(id) - uint64_t(first);  // no signed overflow
        return k / 64 < bits.size() && (bits[k / 64] >> (k % 64) & 1u);
    }
    void add(int64_t id) {
        if (id < first) return;
        const uint64_t k = uint64_t(id) - uint64_t(first);  // no signed overflow
        if (k / 64 < bits.size()) bits[k / 64] |= uint64_t(1) << (k % 64);
    }
    int64_t size() const {
        int64_t n = 0;
        for (uint64_t w : bits) n += __builtin_popcountll(w);
        return n;
    }
};

// The channel filters: each marks the runs that have a channel it matches
// (the same conditions as the run list's).
struct ChannelFilter {
    const char *sql;
    bool (*active)(const HistFilter &);
};
const ChannelFilter kChannelFilters[] = {
    {"SELECT run_mark(run_id) FROM channel WHERE sn = :sn",
     [](const HistFilter &f) { return f.SerialNo && *f.SerialNo; }},
    {"SELECT run_mark(run_id) FROM channel WHERE model IN (SELECT model FROM model_name WHERE instr(model, :model) > 0)",
     [](const HistFilter &f) { return f.Model && *f.Model; }},
};

// Above this many ids the bitmap would cost more than the plain count.
constexpr int64_t kMaxRange = int64_t(1) << 24;
// A marked run is looked up through the run's key: fewer than one in this
// many runs marked, the plain query's look-ups win over one pass.
constexpr int64_t kLookupsPerPass = 16;

void mark_step(sqlite3_context *c, int, sqlite3_value **v) {
    static_cast<RunSet *>(sqlite3_user_data(c))->add(sqlite3_value_int64(v[0]));
}
void mark_final(sqlite3_context *c) { sqlite3_result_null(c); }

void marked(sqlite3_context *c, int, sqlite3_value **v) {
    sqlite3_result_int(c, static_cast<const RunSet *>(sqlite3_user_data(c))->has(sqlite3_value_int64(v[0])));
}

// The functions work on `set` while registered on the connection.
struct SetFunctions {
    sqlite3 *db;
    bool ok;
    SetFunctions(sqlite3 *d, RunSet *set) : db(d) {
        const int flags = SQLITE_UTF8 | SQLITE_DIRECTONLY;
        ok = sqlite3_create_function(db, "run_mark", 1, flags, set, nullptr, mark_step, mark_final) == SQLITE_OK &&
             sqlite3_create_function(db, "run_marked", 1, flags | SQLITE_DETERMINISTIC, set, marked, nullptr,
                                     nullptr) == SQLITE_OK;
    }
    ~SetFunctions() {
        sqlite3_create_function(db, "run_mark", 1, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr);
        sqlite3_create_function(db, "run_marked", 1, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr);
    }
};

bool step_done(TvmHistory *h, const char *sql, const HistFilter *f, int64_t *value = nullptr) {
    hist::Stmt s(h, sql);
    if (!s) return false;
    hist::bind_filter(s, f);
    if (s.step() != hist::STEP_ROW) return false;
    if (value) *value = s.int64(0);
    return true;
}

// The range of run ids; false when there are none or too many for a bitmap.
bool id_range(TvmHistory *h, int64_t &first, int64_t &last) {
    hist::Stmt s(h, "SELECT (SELECT min(id) FROM run), (SELECT max(id) FROM run)");
    if (!s || s.step() != hist::STEP_ROW || s.is_null(0)) return false;
    first = s.int64(0);
    last = s.int64(1);
    return uint64_t(last) - uint64_t(first) < uint64_t(kMaxRange);
}

// The runs every active channel filter matches; false to count the plain
// way (nothing to mark, a range too wide, or an error the plain way reports).
bool mark_channel_runs(TvmHistory *h, const HistFilter &f, RunSet &runs) {
    if (!h->db->sqlite()) return false;
    int64_t first = 0, last = 0;
    if (!id_range(h, first, last)) return false;
    bool any = false;
    for (const ChannelFilter &c : kChannelFilters) {
        if (!c.active(f)) continue;
        RunSet one{first, std::vector<uint64_t>(size_t((last - first) / 64 + 1))};
        SetFunctions fn(h->db->sqlite(), &one);
        if (!fn.ok || !step_done(h, c.sql, &f)) return false;
        if (!any) runs = std::move(one);
        else
            for (size_t k = 0; k < runs.bits.size(); ++k) runs.bits[k] &= one.bits[k];
        any = true;
    }
    return any && runs.size() * kLookupsPerPass >= last - first + 1;
}

// The marked runs the run filters (owner, dates, verdict, kind, completion)
// select, in one pass through the best index for them.
bool count_marked(TvmHistory *h, const HistFilter &f, RunSet &runs, int64_t *count) {
    HistFilter others = f;
    others.SerialNo = others.Model = nullptr;
    const std::string where = hist::filter_sql(&others);
    const std::string sql = "SELECT count(*) FROM run r" + (where.empty() ? " WHERE " : where + " AND ") +
                            "run_marked(r.id)";
    SetFunctions fn(h->db->sqlite(), &runs);
    return fn.ok && step_done(h, sql.c_str(), &others, count);
}

}  // namespace

int hist::CountRuns(TvmHistory *h, const HistFilter *f, int64_t *count) {
    if (!h || !count) return HIST_E_ARG;
    RunSet runs;
    if (f && mark_channel_runs(h, *f, runs) && count_marked(h, *f, runs, count)) return HIST_OK;
    const std::string sql = "SELECT count(*) FROM run r" + hist::filter_sql(f);
    if (!step_done(h, sql.c_str(), f, count)) return hist::fail(h, "counting the runs");
    return HIST_OK;
}
