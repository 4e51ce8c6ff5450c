// Benchmarks of the workstation's screens (offscreen platform): the refresh
// of all frames with the simulator running, the graph over a shift, and the
// memory a shift of samples takes.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QChartView>
#include <QLineSeries>
#include <QValueAxis>
#include <cstdio>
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

// A frame holding 8 hours of samples, shown at the program's initial size.
struct ShiftGraph {
    VirtualClock clock;
    Station st;
    TFrame_Mode_6_Graph *g;
    explicit ShiftGraph(int samples) {
        g = st.form->Frame_Mode_6_Graph1;
        st.form->resize(1214, 720);
        st.form->SelectMode(0);   // filled while hidden, drawn once when shown
        for (int k = 0; k < samples; ++k) {
            FakeSample(k);
            g->Timer1Timer();
        }
        st.form->SelectMode(5);
        QCoreApplication::processEvents();
    }
};

void BM_GraphAddSampleAndRepaint(benchmark::State &state) {
    ShiftGraph shift(kShiftSamples);
    int k = kShiftSamples;
    for (auto _ : state) {
        FakeSample(k++);
        shift.g->Timer1Timer();
        shift.g->gr->viewport()->repaint();
    }
    state.counters["points_per_series"] = double(shift.g->Data().Count());
    state.counters["drawn_points_ref"] = double(shift.g->ViewPoints(0));
}
BENCHMARK(BM_GraphAddSampleAndRepaint)->Unit(benchmark::kMillisecond);

// The two halves: the new sample with the chart's new view, and the paint.
void BM_GraphAddSampleOnly(benchmark::State &state) {
    ShiftGraph shift(kShiftSamples);
    int k = kShiftSamples;
    for (auto _ : state) {
        FakeSample(k++);
        shift.g->Timer1Timer();
    }
}
BENCHMARK(BM_GraphAddSampleOnly)->Unit(benchmark::kMillisecond);

void BM_GraphRepaintOnly(benchmark::State &state) {
    ShiftGraph shift(kShiftSamples);
    for (auto _ : state) shift.g->gr->viewport()->repaint();
}
BENCHMARK(BM_GraphRepaintOnly)->Unit(benchmark::kMillisecond);

// For comparison: the chart given every point of a shift (no per-pixel view).
void BM_GraphAllPointsRepaint(benchmark::State &state) {
    ShiftGraph shift(0);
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
        ShiftGraph shift(24 * 3600);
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
