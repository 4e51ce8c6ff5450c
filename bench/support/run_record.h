// SPDX-License-Identifier: GPL-3.0-or-later
// Benchmark support: a temporary folder, and the record of a finished run of
// four transmitters 0..400 kPa with forty rows each and texts of full width,
// as the history and certificate benchmarks store and read it.
#ifndef TVM_BENCH_RUN_RECORD_H
#define TVM_BENCH_RUN_RECORD_H

#include <tvm/tvm.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Gives the storage benchmarks a scratch folder and a repeatable record to put in it. BenchTempDir
// creates a unique folder and deletes it with all its contents when it goes out of scope, so
// database handles should be closed by then. FillFourByFortyRun clears a record and fills it
// through BenchPut and plain assignments, with the same values at each call.
struct BenchTempDir {
    char path[40] = "/tmp/tvm-bench-XXXXXX";
    BenchTempDir() {
        if (!mkdtemp(path)) std::abort();
    }
    ~BenchTempDir() {
        std::string cmd = std::string("rm -rf '") + path + "'";
        if (std::system(cmd.c_str()) != 0) std::abort();
    }
    BenchTempDir(const BenchTempDir &) = delete;
    BenchTempDir &operator=(const BenchTempDir &) = delete;
};

// Writes at most width - 1 characters and leaves the last byte alone, so the text is terminated
// only because the record was zeroed beforehand.
inline void BenchPut(char *field, size_t width, const char *text) { std::strncpy(field, text, width - 1); }

inline void FillFourByFortyRun(TDev &d) {
    std::memset(&d, 0, sizeof d);
    BenchPut(d.Cond.FIO, sizeof d.Cond.FIO, "Operator Ivanov Ivan Ivanovich");
    BenchPut(d.Cond.OwnerName, sizeof d.Cond.OwnerName,
             "Owner & Co <a long name that fills the whole field of the record>");
    BenchPut(d.Cond.Temp, sizeof d.Cond.Temp, "21.5");
    BenchPut(d.Cond.Higr, sizeof d.Cond.Higr, "45");
    BenchPut(d.Cond.Patm, sizeof d.Cond.Patm, "100.9");
    d.Cond.k_Korr = 0.8f;
    d.P_min = -100;
    d.P_max = 2500;
    BenchPut(d.I_sn, sizeof d.I_sn, "12-0457");
    for (int c = 0; c < 4; ++c) {
        TSensor &s = d.Sens[c];
        s.IsOn = s.IsUsed = 1;
        BenchPut(s.Name, 40, "Pressure transmitter");
        // Name holds two texts of 40 bytes each, the second starting at offset 40.
        BenchPut(s.Name + 40, 40, "Model");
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
        // The current follows the 4..20 span over 400 kPa, 25 kPa per unit: row 20 has P_etl =
        // 200.0123 and a current of about 12.0005.
        for (TResultCh &c : r.Ch) c = TResultCh{4 + r.P_etl / 25, r.P_etl * 1.001f, r.P_etl * 1.001f, 0.1234f, 0.0117f};
    }
}

#endif
