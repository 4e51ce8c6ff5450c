// SPDX-License-Identifier: GPL-3.0-or-later
// Benchmarks of the workstation's screens (offscreen platform): the refresh
// of all frames with the simulator running, the graph over a shift, and the
// memory a shift of samples takes.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QChartView>
#include <QLineSeries>
#include <QValueAxis>
#include <array>
#include <cstdio>
#include <vector>
#include <cstdlib>
#include <unistd.h>

#include "Unit_6_graph.h"
#include "station_link.h"

namespace {

using stationtest::Station;
using stationtest::VirtualClock;

constexpr int kShiftSamples = 8 * 3600;

bool Measuring() { return ::Dev.LinkState == LINK_FOUND && ::Dev.IsMeasValid && ::Dev.Cmu_IsValid; }

// A sample of every series, as a connected calibrator with four channels gives.
void FakeSample(int k) {
    ::Dev.IsConnected = ::Dev.Cmu_IsValid = ::Dev.IsMeasValid = 1;
    const float p = 400.0f + 300.0f * std::sin(float(k) / 900.0f) + float(k % 7) * 0.01f;
    ::Dev.P_etl = p;
    for (int c = 0; c < 4; ++c) {
        ::Dev.Ch[c].P_I_kPa = p + float(c);
        ::Dev.Ch[c].I = 4.0f + p / 100.0f;
        ::Dev.Ch[c].Err_pct = 0.01f * float((k + c) % 13);
    }
}

long RssKiB() {
    long pages = 0, rss = 0;
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &rss) != 2) rss = 0;
    std::fclose(f);
    return rss * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_RefreshAll(benchmark::State &state) {
    VirtualClock clock;
    Station st;
    clock.Simulator();
    if (!clock.RunUntil(Measuring, 15)) return state.SkipWithError("no measurement");
    st.form->SelectMode(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        plat_Advance(TVM_TICK_MS);   // the simulator and the library go on
        state.ResumeTiming();
        st.form->RefreshAll();
    }
}
// Run with --benchmark_repetitions=N for the median.
BENCHMARK(BM_RefreshAll)->Arg(0)->Arg(5)->Arg(6)->Unit(benchmark::kMicrosecond);

// The simulator's own readings, a sample a second as the graph takes them:
// the library and the in-process simulator run in virtual time at a steady
// pressure, noise and all (what a real shift looks like, unlike a smooth
// curve).  Recorded once per process, then replayed into the record.
struct Reading {
    float p_etl;
    std::array<float, 4> p, i, err;
};

const std::vector<Reading> &RealReadings(size_t count) {
    static std::vector<Reading> taken;
    if (taken.size() >= count) return taken;
    VirtualClock clock;
    Station st;
    clock.Simulator();
    if (!clock.RunUntil(Measuring, 15)) qFatal("no measurement from the simulator");
    st.form->SelectMode(0);
    // A shift of readings repeats the first hours' pattern: recording a
    // whole day in virtual time would take longer than every benchmark.
    constexpr size_t kRecorded = 2 * 3600;
    for (size_t k = taken.size(); k < std::min(count, kRecorded); ++k) {
        plat_Advance(1000);
        Reading r{::Dev.P_etl, {}, {}, {}};
        for (size_t c = 0; c < 4; ++c) {
            r.p[c] = ::Dev.Ch[c].P_I_kPa;
            r.i[c] = ::Dev.Ch[c].I;
            r.err[c] = ::Dev.Ch[c].Err_pct;
        }
        taken.push_back(r);
    }
    for (size_t k = taken.size(); k < count; ++k) taken.push_back(taken[k % kRecorded]);
    return taken;
}

void PutReading(const Reading &r) {
    ::Dev.IsConnected = ::Dev.Cmu_IsValid = ::Dev.IsMeasValid = 1;
    ::Dev.P_etl = r.p_etl;
    for (size_t c = 0; c < 4; ++c) {
        ::Dev.Ch[c].P_I_kPa = r.p[c];
        ::Dev.Ch[c].I = r.i[c];
        ::Dev.Ch[c].Err_pct = r.err[c];
    }
}

// A frame holding hours of samples, shown at the program's initial size.
// real: the simulator's readings; otherwise a smooth curve.
struct ShiftGraph {
    VirtualClock clock;
    Station st;
    TFrame_Mode_6_Graph *g;
    bool real;
    const std::vector<Reading> *readings = nullptr;
    int next = 0;
    ShiftGraph(int samples, bool realReadings, int extra = 0) : real(realReadings) {
        if (real) readings = &RealReadings(size_t(samples + extra));
        g = st.form->Frame_Mode_6_Graph1;
        st.form->resize(1214, 720);
        st.form->SelectMode(0);   // filled while hidden, drawn once when shown
        for (int k = 0; k < samples; ++k) AddSample();
        st.form->SelectMode(5);
        QCoreApplication::processEvents();
    }
    void AddSample() {
        if (real) PutReading((*readings)[size_t(next) % readings->size()]);
        else FakeSample(next);
        ++next;
        g->Timer1Timer();
    }
};

constexpr double kFrameGoalMs = 16;

// Arguments: hours of samples already there; 1 = the simulator's readings,
// 0 = a smooth curve.
void BM_GraphAddSampleAndRepaint(benchmark::State &state) {
    const int samples = int(state.range(0)) * 3600;
    ShiftGraph shift(samples, state.range(1) != 0, 4096);
    for (auto _ : state) {
        shift.AddSample();
        shift.g->gr->viewport()->repaint();
    }
    state.counters["points_per_series"] = double(shift.g->Data().Count());
    state.counters["goal_ms"] = kFrameGoalMs;
    // The picture a person looks at: a shift of the simulator's readings.
    if (shift.real)
        stationtest::Screenshot(shift.st.form.get(), QString("graph_%1h_real_readings").arg(state.range(0)));
}
BENCHMARK(BM_GraphAddSampleAndRepaint)
    ->ArgNames({"hours", "real"})
    ->Args({1, 1})->Args({8, 1})->Args({24, 1})->Args({8, 0})
    ->Unit(benchmark::kMillisecond);

// The two halves at 8 h of readings: the new sample with the chart's new
// view, and the paint.
void BM_GraphAddSampleOnly(benchmark::State &state) {
    ShiftGraph shift(kShiftSamples, true, 4096);
    for (auto _ : state) shift.AddSample();
}
BENCHMARK(BM_GraphAddSampleOnly)->Unit(benchmark::kMillisecond);

void BM_GraphRepaintOnly(benchmark::State &state) {
    ShiftGraph shift(kShiftSamples, true);
    for (auto _ : state) shift.g->gr->viewport()->repaint();
}
BENCHMARK(BM_GraphRepaintOnly)->Unit(benchmark::kMillisecond);

// For comparison: the chart given every point of a shift (no per-pixel view).
void BM_GraphAllPointsRepaint(benchmark::State &state) {
    ShiftGraph shift(0, false);
    QChart *chart = shift.g->Chart();
    QList<QPointF> pts;
    for (int k = 0; k < kShiftSamples; ++k) pts.append(QPointF(k / 60.0, 400 + 300 * std::sin(k / 900.0)));
    const QList<QAbstractAxis *> axes = chart->axes();
    QList<QLineSeries *> series;
    for (int s = 0; s < 5; ++s) {
        auto *ls = new QLineSeries(chart);
        chart->addSeries(ls);
        for (QAbstractAxis *a : axes) ls->attachAxis(a);
        series << ls;
    }
    shift.g->BottomAxis()->setRange(0, kShiftSamples / 60.0);
    shift.g->LeftAxis()->setRange(0, 800);
    for (auto _ : state) {
        pts.append(QPointF(pts.size() / 60.0, 400));
        for (QLineSeries *ls : series) ls->replace(pts);
        shift.g->gr->viewport()->repaint();
    }
}
BENCHMARK(BM_GraphAllPointsRepaint)->Unit(benchmark::kMillisecond)->Iterations(5);

// Memory of the samples: a 24-hour shift, by the store's own count and by
// the process's resident size.
void BM_GraphMemoryPerShift(benchmark::State &state) {
    for (auto _ : state) {
        const long before = RssKiB();
        ShiftGraph shift(24 * 3600, false);
        const long after = RssKiB();
        state.counters["store_MiB_per_hour"] = double(shift.g->Data().MemoryBytes()) / 24 / (1 << 20);
        state.counters["rss_growth_MiB_24h"] = double(after - before) / 1024;
        state.counters["rss_total_MiB"] = double(after) / 1024;
    }
}
BENCHMARK(BM_GraphMemoryPerShift)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char **argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
