// SPDX-License-Identifier: GPL-3.0-or-later
// Digital calibration certificates: one certificate of a stored run of four
// transmitters with forty rows each, the document alone and the whole
// export (run loaded, identifier read, document built, file written and
// synced, renamed), from a station's file and from the lab's server.
// Goal: under 20 ms for the whole export.  Signing one certificate
// (RSA-2048, SHA-256) and checking a signed one (schema and signature).
#include <benchmark/benchmark.h>
#include <dcc/dcc.h>
#include <dcc/sign.h>
#include <history/history.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <tvmtest/pg_server.h>

#include "support/run_record.h"

namespace {

// Both benchmarks start from a StoredRun, which writes one synthetic run to a new database in its
// own temporary folder and keeps the run's id. The first loads that run once and times only the
// building of the XML in memory. The second times an export that is given the database path and
// the id, so the loading counts too. A failed store, build or export ends the benchmark with an
// error.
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
    // A fixed identifier gives every iteration the same input.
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

// A throwaway RSA-2048 key with a self-signed certificate, as one PEM file.
bool make_key(const std::string &path) {
    EVP_PKEY *key = EVP_RSA_gen(2048);
    X509 *cert = X509_new();
    bool ok = key && cert;
    if (ok) {
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char *>("Bench Lab"), -1, -1, 0);
        X509_set_issuer_name(cert, X509_get_subject_name(cert));
        X509_set_pubkey(cert, key);
        ok = X509_sign(cert, key, EVP_sha256()) > 0;
    }
    FILE *f = ok ? fopen(path.c_str(), "w") : nullptr;
    ok = f && PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) && PEM_write_X509(f, cert);
    if (f) fclose(f);
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}

struct SignedRun {
    StoredRun s;
    dcc::SigningKey key;
    std::string xml, why;
    SignedRun() {
        const std::string pem = std::string(s.dir.path) + "/lab.pem";
        TvmHistory *h = nullptr;
        auto run = std::make_unique<HistRun>();
        if (!s.ok || hist_Open(s.db.c_str(), HIST_OPEN_READONLY, &h, nullptr, 0) != HIST_OK ||
            hist_LoadRun(h, s.id, run.get()) != HIST_OK) {
            why = "store";
            hist_Close(h);
            return;
        }
        hist_Close(h);
        dcc::Options opt;
        opt.Uuid = "00000000-0000-4000-8000-000000000000";
        if (!dcc::Build(*run, 2, opt, xml, why) || !make_key(pem) || !key.Load(pem, "", why)) {
            if (why.empty()) why = "key";
        }
    }
};

void BM_DccSignOneCertificate(benchmark::State &state) {
    SignedRun r;
    if (!r.why.empty()) return state.SkipWithError(r.why.c_str());
    std::string out, err;
    for (auto _ : state) {
        if (!dcc::Sign(r.xml, r.key, out, err)) return state.SkipWithError(err.c_str());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_DccSignOneCertificate)->Unit(benchmark::kMillisecond);

void BM_DccCheckSignedCertificate(benchmark::State &state) {
    SignedRun r;
    if (!r.why.empty()) return state.SkipWithError(r.why.c_str());
    std::string out, err;
    if (!dcc::Sign(r.xml, r.key, out, err)) return state.SkipWithError(err.c_str());
    const std::string file = std::string(r.s.dir.path) + "/signed.xml";
    FILE *f = fopen(file.c_str(), "w");
    if (!f) return state.SkipWithError("write");
    fwrite(out.data(), 1, out.size(), f);
    fclose(f);
    dcc::Check c;
    for (auto _ : state)
        if (!dcc::CheckFile(file, dcc::SchemaDir(), "", c, err) || !c.Intact || !c.SchemaValid)
            return state.SkipWithError(("check: " + err + c.SignatureProblem + c.SchemaErrors).c_str());
}
BENCHMARK(BM_DccCheckSignedCertificate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
