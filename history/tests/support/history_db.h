// SPDX-License-Identifier: GPL-3.0-or-later
// Test support for the history store: a database file in a fresh folder
// or a fresh database on a PostgreSQL server of the test's own, records
// filled like the workstation fills them, and direct reads of the store
// for what the library's own reading must not be trusted with.
#ifndef HISTORY_TESTS_HISTORY_DB_H
#define HISTORY_TESTS_HISTORY_DB_H

#include <gtest/gtest.h>
#include <history/history.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tvm/tvm.h>
#include <tvmplat/cp1251.hpp>
#include <tvmtest/pg_server.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace histtest {

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}
inline bool exists(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Windows-1251 into a fixed field of the record.
inline void put(char *field, size_t width, const char *cp1251) {
    std::memset(field, 0, width);
    std::strncpy(field, cp1251, width - 1);
}
#define PUT(field, text) histtest::put((field), sizeof(field), (text))

inline std::string utf8(const char *cp1251, size_t width) {
    char buf[512];
    plat_Cp1251ToUtf8(cp1251, strnlen(cp1251, width), buf, sizeof buf);
    return buf;
}

// One value of a query on the file, through a connection of its own.
inline std::string sql_value(const std::string &path, const std::string &sql) {
    sqlite3 *db = nullptr;
    std::string out = "<error>";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
            out = std::string("<error: ") + sqlite3_errmsg(db) + ">";
        } else {
            int rc = sqlite3_step(s);
            if (rc == SQLITE_ROW) {
                const unsigned char *t = sqlite3_column_text(s, 0);
                out = t ? reinterpret_cast<const char *>(t) : "";
            } else if (rc == SQLITE_DONE) {
                out = "<none>";
            }
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return out;
}

// Runs SQL on the file with a plain connection (no foreign keys), as
// anybody with the file in hand could.
inline void tamper(const std::string &path, const std::string &sql) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char *err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
}

// Conditions and names as the parameters screen writes them.
inline void fill_conditions(TDev &d) {
    PUT(d.Cond.Temp, "21.5");
    PUT(d.Cond.Higr, "45.0");
    PUT(d.Cond.Patm, "100.9");
    PUT(d.Cond.Date, "16.12.2026");
    PUT(d.Cond.FIO, "Иванов И.И."_cp1251);
    PUT(d.Cond.OwnerName, "ООО \"Ромашка\""_cp1251);
    PUT(d.Cond.Class, "А0"_cp1251);
    d.Cond.IsPeriodic = 1;
    d.Cond.tRdy = 10;
    d.Cond.k_Korr = 0.8f;
}

inline void name_sensor(TDev &d, int c, const char *name, const char *model, const char *sn, float err_ok) {
    TSensor &s = d.Sens[c];
    std::memset(s.Name, 0, sizeof s.Name);
    std::strncpy(s.Name, name, 39);
    std::strncpy(s.Name + 40, model, 39);
    PUT(s.SN, sn);
    PUT(s.UnitText, "кПа"_cp1251);
    PUT(s.I_UnitText, "мА"_cp1251);
    s.ErrOk = err_ok;
}

// The two stores the same behaviour is asked of.
enum class Store { File, Server };
inline const Store kStores[] = {Store::File, Store::Server};
inline std::string store_name(const ::testing::TestParamInfo<Store> &p) {
    return p.param == Store::File ? "File" : "Server";
}

// A database in its own temporary folder, removed afterwards; for a
// server, a fresh database there (path is then its connection string) and
// the folder for the test's other files.  skip says why there is none.
struct TempDb {
    char dir[64] = "/tmp/tvm-history-XXXXXX";
    std::string path;
    Store store;
    std::string skip;

    explicit TempDb(Store where = Store::File) : store(where) {
        if (!mkdtemp(dir)) std::abort();
        path = std::string(dir) + "/history.sqlite3";
        if (store == Store::Server) {
            tvmtest::PgServer *server = tvmtest::PgServer::shared(&skip);
            path = server ? server->create_database() : "";
        }
    }
    ~TempDb() {
        chmod(dir, 0700);
        std::string cmd = std::string("rm -rf '") + dir + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    TvmHistory *open(int mode = HIST_OPEN_WRITE) const {
        TvmHistory *h = nullptr;
        char err[512] = "";
        EXPECT_EQ(hist_Open(path.c_str(), mode, &h, err, sizeof err), HIST_OK) << err;
        return h;
    }
    // One value of a query, through a connection of its own.
    std::string value(const std::string &sql) const {
        if (store == Store::File) return sql_value(path, sql);
        return tvmtest::PgServer::shared()->query(path.substr(path.rfind('=') + 1), sql);
    }
};

// What the schema's steps from 13 on added, taken away again: a file made
// now turned into one of an older version (followed by the older steps' own).
inline const char kBefore13[] =
    "ALTER TABLE run DROP COLUMN reference; "
    "ALTER TABLE point DROP COLUMN expanded_u; ALTER TABLE point DROP COLUMN expanded_u_pct;"
    " ALTER TABLE point DROP COLUMN coverage_k; ALTER TABLE relay DROP COLUMN u_switch1;"
    " ALTER TABLE relay DROP COLUMN u_reset1; ALTER TABLE relay DROP COLUMN u_switch2;"
    " ALTER TABLE relay DROP COLUMN u_reset2; "
    "DROP TABLE fund_export; DROP TABLE fund;"
    " DROP INDEX run_replaces; ALTER TABLE run DROP COLUMN lab_name; ALTER TABLE run DROP COLUMN lab_address;"
    " ALTER TABLE run DROP COLUMN location; ALTER TABLE run DROP COLUMN owner_address;"
    " ALTER TABLE run DROP COLUMN operator_role; ALTER TABLE run DROP COLUMN inspection;"
    " ALTER TABLE run DROP COLUMN functional_check; ALTER TABLE run DROP COLUMN deviations;"
    " ALTER TABLE run DROP COLUMN conformity_spec; ALTER TABLE run DROP COLUMN approver;"
    " ALTER TABLE run DROP COLUMN approver_role; ALTER TABLE run DROP COLUMN approved_at;"
    " ALTER TABLE run DROP COLUMN replaces; ALTER TABLE run DROP COLUMN replaces_no; ";

// A fixture over both stores; a test without a server skips, saying why.
template <class Base = ::testing::Test>
struct BothStores : Base, ::testing::WithParamInterface<Store> {
    TempDb db{GetParam()};
    void SetUp() override {
        Base::SetUp();
        if (!db.skip.empty()) GTEST_SKIP() << db.skip;
    }
};

// A relay check of the switch on channel 2 (tvmtest::kSwitchOnChannel2) as
// the run screen starts it: conditions, the switch named, both contacts.
inline void prepare_relay_check(TDev &d) {
    fill_conditions(d);
    d.PovMode = 1;
    d.Pov_Pmin = 0;
    d.Pov_Span = 400;
    d.Sens[1].IsOn = d.Sens[1].IsUsed = 1;
    name_sensor(d, 1, "Реле давления"_cp1251, "ДЕМ-102"_cp1251, "R-17", 0);
    d.RelayPar = TRelayPar{1, 1, {}, 100, 300, 5, 8, 0.5f, 0};
}

inline std::string run_command(const std::string &cmd, int *status = nullptr) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

}  // namespace histtest

#endif

namespace histtest {

// A run written straight into a record: channel c (bit in mask) with n
// rows whose errors are err(c, row), at points of 0..400 kPa.
struct Synthetic {
    int32_t kind = HIST_KIND_CHECK;
    int32_t complete = 1;
    int64_t started = 0;
    const char *owner = nullptr;  // Windows-1251
    const char *sn[4] = {};       // Windows-1251; null: channel off
    const char *model[4] = {};
    float err_ok = 0.5f;
    int rows = 5;
    float (*err)(int c, int row) = nullptr;
};

inline void fill_record(TDev &d, const Synthetic &s) {
    std::memset(&d, 0, sizeof d);
    fill_conditions(d);
    d.PovMode = s.kind == HIST_KIND_RELAY;
    d.P_min = -100;
    d.P_max = 2500;
    d.Pov_Span = 400;
    PUT(d.I_sn, "12-0457");
    for (int c = 0; c < 4; ++c) {
        if (!s.sn[c]) continue;
        TSensor &t = d.Sens[c];
        t.IsOn = t.IsUsed = 1;
        name_sensor(d, c, "Датчик давления"_cp1251, s.model[c] ? s.model[c] : "", s.sn[c], s.err_ok);
        t.P_hi = t.P_hi_kPa = 400;
        t.Factor = 1;
        t.I_lo = 4;
        t.I_hi = 20;
        d.Relay[c] = TRelay{0, {}, 100.25f, 95.5f, 0, {}, -9e31f, -9e31f};
    }
    for (int i = 0; i < s.rows && i < TDEV_POINTS; ++i) {
        TResult &r = d.Result[i];
        r.IsValid = 1;
        r.P_etl = 400.0f * float(i) / float(s.rows > 1 ? s.rows - 1 : 1);
        for (int c = 0; c < 4; ++c) {
            float e = s.err ? s.err(c, i) : 0.1f;
            r.Ch[c] = TResultCh{4 + r.P_etl / 25, r.P_etl + 4 * e, r.P_etl + 4 * e, e, 0.0125f};
        }
    }
    d.RelayPar = TRelayPar{1, 0, {}, 100, 300, 5, 8, 0.5f, 0};
}

inline int64_t store_synthetic(TvmHistory *h, const Synthetic &s) {
    static TDev d;
    fill_record(d, s);
    HistRunInfo info{};
    info.Kind = s.kind;
    info.Complete = s.complete;
    info.Started = s.started;
    info.Ended = s.started + 600;
    info.Owner = s.owner;
    int64_t id = 0;
    EXPECT_EQ(hist_StoreRun(h, &d, &info, &id), HIST_OK) << hist_LastError(h);
    return id;
}

// A run of each store, read whole, as one comparable text.
inline std::string run_text(TvmHistory *h, int64_t id) {
    static HistRun r;
    if (hist_LoadRun(h, id, &r) != HIST_OK) return std::string("<error: ") + hist_LastError(h) + ">";
    std::string t = std::string(r.Uuid) + "|" + r.Station + "|" + r.Owner + "|" + std::to_string(r.Kind) + "|" +
                    std::to_string(r.Verdict) + "|" + std::to_string(r.Started);
    for (int k = 0; k < r.nChannels; ++k) {
        const HistChannel &c = r.Ch[k];
        t += "|" + std::to_string(c.Channel) + ":" + c.SN + ":" + std::to_string(c.Verdict) + ":" +
             std::to_string(c.nPoints);
        t += ":" + std::to_string(c.HystLimit);
        for (int i = 0; i < c.nPoints; ++i) {
            const HistPoint &p = c.Points[i];
            t += ":" + std::to_string(p.Err_pct) + "/" + std::to_string(p.SetPct) + "/" + std::to_string(p.HystUp) +
                 "/" + std::to_string(p.Hyst_pct) + "/" + std::to_string(p.HystVerdict);
        }
    }
    return t;
}

inline std::vector<std::string> all_runs(TvmHistory *h) {
    std::vector<int64_t> ids;
    HistFilter all{};
    hist_ListRuns(
        h, &all, 0, -1,
        [](const HistRun *r, void *ctx) {
            static_cast<std::vector<int64_t> *>(ctx)->push_back(r->Id);
            return 0;
        },
        &ids);
    std::vector<std::string> out;
    for (int64_t id : ids) out.push_back(run_text(h, id));
    return out;
}

}  // namespace histtest
