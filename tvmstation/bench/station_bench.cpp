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
        plat_Advance(TVM_TICK_MS);  // the simulator and the library go on
        state.ResumeTiming();
        st.form->RefreshAll();
    }
}
// Run with --benchmark_repetitions=N for the median.
BENCHMARK(BM_RefreshAll)->Arg(0)->Arg(5)->Arg(6)->Unit(benchmark::kMicrosecond);

// The simulator's own readings, a sample a second as the graph takes them:
// the library and the in-process simulator run in virtual time, noise and
// all (what a real shift looks like, unlike a smooth curve), either at a
// steady pressure or with the set point stepping through the points of
// back-to-back verifications (0..400 kPa up and down, a point every 40 s).
// Recorded once per process and kind, then replayed into the record.
struct Reading {
    float p_etl;
    std::array<float, 4> p, i, err;
};

enum class Readings { AtRest, Stepping };

const std::vector<Reading> &RealReadings(size_t count, Readings kind = Readings::AtRest) {
    static std::array<std::vector<Reading>, 2> recorded;
    std::vector<Reading> &taken = recorded[size_t(kind)];
    if (taken.size() >= count) return taken;
    VirtualClock clock;
    Station st;
    clock.Simulator();
    if (!clock.RunUntil(Measuring, 15)) qFatal("no measurement from the simulator");
    st.form->SelectMode(0);
    // A shift of readings repeats the first hours' pattern: recording a
    // whole day in virtual time would take longer than every benchmark.
    constexpr size_t kRecorded = 2 * 3600;
    constexpr float kPoints[] = {0, 100, 200, 300, 400, 300, 200, 100};
    for (size_t k = taken.size(); k < std::min(count, kRecorded); ++k) {
        if (kind == Readings::Stepping && k % 40 == 0) {
            ::Dev.Mode = 1;
            ::Dev.P_target = kPoints[(k / 40) % std::size(kPoints)];
        }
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

// Which readings a shift holds: the simulator's at rest or stepping, or a
// smooth curve.
enum class Source { AtRest = 0, Stepping = 1, Smooth = 2 };

// A frame holding minutes or hours of samples, shown at the program's
// initial size with the reference and the four channels' pressures.
struct ShiftGraph {
    VirtualClock clock;
    Station st;
    TFrame_Mode_6_Graph *g;
    Source source;
    const std::vector<Reading> *readings = nullptr;
    int next = 0;
    ShiftGraph(int samples, Source from, int extra = 0) : source(from) {
        if (source != Source::Smooth)
            readings = &RealReadings(size_t(samples + extra),
                                     source == Source::Stepping ? Readings::Stepping : Readings::AtRest);
        g = st.form->Frame_Mode_6_Graph1;
        st.form->resize(1214, 720);
        st.form->SelectMode(0);  // filled while hidden, drawn once when shown
        for (int k = 0; k < samples; ++k) AddSample();
        st.form->SelectMode(5);
        QCoreApplication::processEvents();
    }
    ShiftGraph(int samples, bool realReadings, int extra = 0)
        : ShiftGraph(samples, realReadings ? Source::AtRest : Source::Smooth, extra) {}
    void AddSample() {
        if (readings) PutReading((*readings)[size_t(next) % readings->size()]);
        else FakeSample(next);
        ++next;
        g->Timer1Timer();
    }
};

// Every frame, from the first sample to three days: a new sample and its
// paint, and a full redraw (what an X-axis move, a rescale or another view
// costs).  The workstation takes a sample a second and the serial steps
// share its thread, so a frame must stay far below the measurement cycle.
constexpr double kFrameGoalMs = 4;

// Arguments: minutes of samples already there; 0 = the simulator's
// readings at rest, 1 = stepping through verifications, 2 = a smooth curve.
void BM_GraphAddSampleAndRepaint(benchmark::State &state) {
    const int samples = int(state.range(0)) * 60;
    ShiftGraph shift(samples, Source(state.range(1)), 4096);
    // The view repaints what the new sample made dirty, as in the program
    // (the plot area: the series and the grid beneath them).
    for (auto _ : state) {
        shift.AddSample();
        QCoreApplication::processEvents();
    }
    state.counters["points_per_series"] = double(shift.g->Data().Count());
    state.counters["goal_ms"] = kFrameGoalMs;
    // The picture a person looks at: the simulator's readings.
    if (shift.source != Source::Smooth && (state.range(0) == 29 || state.range(0) == 480))
        stationtest::Screenshot(shift.st.form.get(),
                                QString("graph_%1min_%2")
                                    .arg(state.range(0))
                                    .arg(shift.source == Source::Stepping ? "stepping" : "at_rest"));
}

void FrameTimes(benchmark::internal::Benchmark *b) {
    b->ArgNames({"minutes", "readings"});
    for (int minutes : {1, 10, 29, 60, 480, 1440, 4320})
        for (int kind : {0, 1}) b->Args({minutes, kind});
    b->Args({480, 2});
}
BENCHMARK(BM_GraphAddSampleAndRepaint)->Apply(FrameTimes)->Unit(benchmark::kMillisecond);

// The whole picture drawn again, as after an X-axis move or a rescale: the
// vertical axis alternates between two ranges.
void BM_GraphFullRedraw(benchmark::State &state) {
    const int samples = int(state.range(0)) * 60;
    ShiftGraph shift(samples, Source(state.range(1)));
    QValueAxis *y = shift.g->LeftAxis();
    const double lo = y->min(), hi = y->max();
    bool wide = false;
    for (auto _ : state) {
        wide = !wide;
        y->setRange(lo - (wide ? 1 : 0), hi + (wide ? 1 : 0));
        shift.g->gr->viewport()->repaint();
    }
    state.counters["goal_ms"] = kFrameGoalMs;
}
BENCHMARK(BM_GraphFullRedraw)->Apply(FrameTimes)->Unit(benchmark::kMillisecond);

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
