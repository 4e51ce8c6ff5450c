// SPDX-License-Identifier: GPL-3.0-or-later
// The graph frame: sampling, gaps, switches and toggles, axis steps, the
// saved bitmap and table; and screenshots of every mode for a person to
// look at (kept as test artefacts in <build>/tests/screenshots).
#include <QAction>
#include <QChart>
#include <QChartView>
#include <cmath>
#include <vector>
#include <QFile>
#include <QLegend>
#include <QGraphicsTextItem>
#include <QGraphicsScene>
#include <QMap>
#include <QLegendMarker>
#include <QTemporaryDir>
#include <QTest>
#include <QValueAxis>
#include <tvmplat/cp1251.hpp>

#include "TPanel.h"
#include "Unit_1_regul.h"
#include "Unit_6_graph.h"
#include "Unit_4_pov.h"
#include "station_link.h"

using stationtest::Station;
using stationtest::VirtualClock;

namespace {

bool Measuring() { return ::Dev.LinkState == LINK_FOUND && ::Dev.IsMeasValid && ::Dev.S_IsValid && ::Dev.Cmu_IsValid; }

// A record that delivers measurements, without a calibrator.
void FakeMeasurement(float p, float channel2) {
    ::Dev.IsConnected = ::Dev.Cmu_IsValid = ::Dev.IsMeasValid = 1;
    ::Dev.P_etl = p;
    for (int c = 0; c < 4; ++c) {
        ::Dev.Ch[c].P_I_kPa = c == 1 ? channel2 : p + float(c);
        ::Dev.Ch[c].I = 4.0f + float(c);
        ::Dev.Ch[c].Err_pct = 0.1f * float(c);
    }
}

QList<bool> Active(const TFrame_Mode_6_Graph &g) {
    QList<bool> out;
    for (int s = 0; s < GraphData::kSeries; ++s) out << g.SeriesActive(s);
    return out;
}

void Click(QWidget *w) {
    QTest::mousePress(w, Qt::LeftButton);
    QTest::mouseRelease(w, Qt::LeftButton);
}

// The picture of the reference series (pure red) against the samples, pixel
// column by pixel column of the plot, mapped by the axes as they stand.
void CheckColumns(TFrame_Mode_6_Graph &g, const std::vector<float> &samples, const char *when) {
    const QImage shot = g.gr->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRectF plot = g.Chart()->plotArea();
    const QPoint origin = g.gr->mapFromScene(QPointF(std::round(plot.left()), std::round(plot.top())));
    const int w = int(std::lround(plot.width())), h = int(std::lround(plot.height()));
    const double x0 = g.BottomAxis()->min(), x1 = g.BottomAxis()->max();
    const double y0 = g.LeftAxis()->min(), y1 = g.LeftAxis()->max();
    QVERIFY2(x0 == 0 && x1 >= double(samples.size() - 1) / 60 && samples.size() > size_t(4 * w), when);
    auto row = [&](float v) { return int(std::floor((y1 - double(v)) / (y1 - y0) * h)); };
    auto red = [&](int c, int r) { return shot.pixel(origin.x() + c, origin.y() + r) == qRgb(255, 0, 0); };
    // The samples of each column, by the axis' own mapping of minutes to pixels.
    std::vector<float> lo(size_t(w), NAN), hi(size_t(w), NAN), joinLo(size_t(w), NAN), joinHi(size_t(w), NAN);
    for (size_t k = 0; k < samples.size(); ++k) {
        const int c = int(std::floor((double(k) / 60.0 - x0) * w / (x1 - x0)));
        const float v = samples[k];
        if (c < 0 || c >= w || std::isnan(v)) continue;
        const size_t i = size_t(c);
        if (std::isnan(lo[i])) {
            lo[i] = hi[i] = joinLo[i] = joinHi[i] = v;
            if (k > 0 && !std::isnan(samples[k - 1]))
                joinLo[i] = std::min(v, samples[k - 1]), joinHi[i] = std::max(v, samples[k - 1]);
        }
        lo[i] = std::min(lo[i], v), hi[i] = std::max(hi[i], v);
        joinLo[i] = std::min(joinLo[i], v), joinHi[i] = std::max(joinHi[i], v);
    }
    int withSamples = 0;
    for (int c = 0; c < w; ++c) {
        const size_t i = size_t(c);
        int top = h, bottom = -1;
        for (int r = 0; r < h; ++r)
            if (red(c, r)) top = std::min(top, r), bottom = std::max(bottom, r);
        const QByteArray where = QByteArray(when) + ", column " + QByteArray::number(c);
        if (std::isnan(lo[i])) {
            QVERIFY2(bottom < 0, where + ": drawn without a sample");
            continue;
        }
        ++withSamples;
        // The highest and the lowest sample are drawn (a pixel of rounding)...
        auto drawn = [&](int r) { return red(c, r) || red(c, std::max(r - 1, 0)) || red(c, std::min(r + 1, h - 1)); };
        QVERIFY2(drawn(row(hi[i])), where + ": the highest sample is not drawn");
        QVERIFY2(drawn(row(lo[i])), where + ": the lowest sample is not drawn");
        // ... and the column spans exactly its samples and the one joining it
        // to its left neighbour (at least two pixels, like the line's pen).
        QVERIFY2(std::abs(top - row(joinHi[i])) <= 1, where + ": drawn above or short of the highest sample");
        QVERIFY2(std::abs(bottom - std::max(row(joinLo[i]), row(joinHi[i]) + 1)) <= 1,
                 where + ": drawn below or short of the lowest sample");
        for (int r = top; r <= bottom; ++r) QVERIFY2(red(c, r), where + ": a hole in the column");
    }
    QVERIFY2(withSamples > w / 2, when);
}

// The same for a view of fewer than two samples a column (the first half
// hour of a shift): every column spans exactly what the line between the
// samples passes in it, the segment between two samples cut at the
// column's edges, at least two pixels.
void CheckLineColumns(TFrame_Mode_6_Graph &g, const std::vector<float> &samples, const char *when) {
    const QImage shot = g.gr->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRectF plot = g.Chart()->plotArea();
    const QPoint origin = g.gr->mapFromScene(QPointF(std::round(plot.left()), std::round(plot.top())));
    const int w = int(std::lround(plot.width())), h = int(std::lround(plot.height()));
    const double x0 = g.BottomAxis()->min(), x1 = g.BottomAxis()->max();
    const double y0 = g.LeftAxis()->min(), y1 = g.LeftAxis()->max();
    QVERIFY2(samples.size() < size_t(2 * w), when);
    auto row = [&](double v) { return int(std::floor((y1 - v) / (y1 - y0) * h)); };
    auto red = [&](int c, int r) { return shot.pixel(origin.x() + c, origin.y() + r) == qRgb(255, 0, 0); };
    std::vector<double> lo(size_t(w), NAN), hi(size_t(w), NAN);
    auto widen = [&](long c, double y) {
        if (c < 0 || c >= w) return;
        double &l = lo[size_t(c)], &u = hi[size_t(c)];
        l = std::isnan(l) ? y : std::min(l, y), u = std::isnan(u) ? y : std::max(u, y);
    };
    const double xs = w / (x1 - x0);
    for (size_t k = 0; k + 1 < samples.size(); ++k) {
        if (std::isnan(samples[k]) || std::isnan(samples[k + 1])) continue;
        const double pa = (double(k) / 60 - x0) * xs, pb = (double(k + 1) / 60 - x0) * xs;
        const double ya = samples[k], yb = samples[k + 1];
        for (long c = long(std::floor(pa)); c <= long(std::floor(pb)); ++c) {
            const double xa = std::max(pa, double(c)), xb = std::min(pb, double(c + 1));
            widen(c, ya + (yb - ya) * (xa - pa) / (pb - pa));
            widen(c, ya + (yb - ya) * (xb - pa) / (pb - pa));
        }
    }
    int drawnColumns = 0;
    for (int c = 0; c < w; ++c) {
        int top = h, bottom = -1;
        for (int r = 0; r < h; ++r)
            if (red(c, r)) top = std::min(top, r), bottom = std::max(bottom, r);
        const QByteArray where = QByteArray(when) + ", column " + QByteArray::number(c);
        if (std::isnan(lo[size_t(c)])) {
            QVERIFY2(bottom < 0, where + ": drawn where the line does not pass");
            continue;
        }
        ++drawnColumns;
        const int wantTop = row(hi[size_t(c)]), wantBottom = std::max(row(lo[size_t(c)]), wantTop + 1);
        QVERIFY2(std::abs(top - wantTop) <= 1, where + ": drawn above or short of the line");
        QVERIFY2(std::abs(bottom - wantBottom) <= 1, where + ": drawn below or short of the line");
        for (int r = top; r <= bottom; ++r) QVERIFY2(red(c, r), where + ": a hole in the column");
    }
    QVERIFY2(drawnColumns > w / 2, when);
}

}  // namespace

class GraphTest : public QObject {
    Q_OBJECT
private slots:
    void timeLabels_data() {
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("label");
        QTest::newRow("first") << 0 << "0.00";
        QTest::newRow("29") << 29 << "0.48";
        QTest::newRow("30") << 30 << "0.50";
        QTest::newRow("60") << 60 << "1.00";
        QTest::newRow("90") << 90 << "1.50";
        QTest::newRow("8 h") << 28800 << "480.00";
    }
    void timeLabels() {
        QFETCH(int, n);
        QFETCH(QString, label);
        QCOMPARE(GraphData::TimeLabel(size_t(n)), label);
    }

    void samplesOnlyWithValidMeasurementsAndLeavesGaps() {
        VirtualClock clock;
        Station st;
        TFrame_Mode_6_Graph &g = *st.form->Frame_Mode_6_Graph1;
        st.form->SelectMode(5);
        g.Timer1Timer();
        QCOMPARE(int(g.Data().Count()), 0);  // no link: no sample
        FakeMeasurement(100, 50);
        ::Dev.Cmu_IsValid = 0;
        g.Timer1Timer();
        QCOMPARE(int(g.Data().Count()), 0);
        FakeMeasurement(100, 50);
        g.Timer1Timer();
        FakeMeasurement(101, TVM_NOVALUE);
        g.Timer1Timer();
        FakeMeasurement(102, 52);
        g.Timer1Timer();
        QCOMPARE(int(g.Data().Count()), 3);
        QCOMPARE(g.ViewSegments(2), 2);  // channel 2 has a gap
        QCOMPARE(g.ViewPoints(2), 2);
        QCOMPARE(g.ViewSegments(0), 1);
        QCOMPARE(g.ViewPoints(0), 3);
        QCOMPARE(g.ViewPoints(5), 0);  // currents are not shown

        QTemporaryDir dir;
        QString error;
        QVERIFY(g.SaveTo(dir.filePath("shift.1.bmp"), &error));
        QVERIFY(QFile(dir.filePath("shift.1.bmp")).size() > 1000);
        QFile table(dir.filePath("shift.1.txt"));
        QVERIFY(table.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = table.readAll().split('\n');
        QCOMPARE(
            lines[0],
            QByteArray(" Время\t Эталон\t P1\t P2\t P3\t P4\t I1\t I2\t I3\t I4\t Err1\t Err2\t Err3\t Err4\r"_cp1251));
        QCOMPARE(lines[1], QByteArray("\r"));
        QCOMPARE(lines[2], QByteArray("0.00\t100.000\t100.000\t50.000\t102.000\t103.000\t4.000\t5.000\t6.000\t7.000\t"
                                      "0.000\t0.100\t0.200\t0.300\t\r"));
        QCOMPARE(lines[3].split('\t')[3], QByteArray("0.000"));  // no value
        QCOMPARE(lines[4].left(5), QByteArray("0.03\t"));
        QCOMPARE(lines.size(), 6);  // three rows and the last line end

        Click(st.form->Frame_Mode_6_Graph1->findChild<QToolBar *>("ToolBar1")->widgetForAction(g.MGClear));
        QCOMPARE(int(g.Data().Count()), 0);
        FakeMeasurement(100, 50);
        g.Timer1Timer();
        QCOMPARE(GraphData::TimeLabel(g.Data().Count() - 1), QString("0.00"));
    }

    void savingWhereNothingCanBeWrittenFails() {
        VirtualClock clock;
        Station st;
        TFrame_Mode_6_Graph &g = *st.form->Frame_Mode_6_Graph1;
        FakeMeasurement(100, 50);
        g.Timer1Timer();
        QTemporaryDir dir;
        QFile file(dir.filePath("plain"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QString error;
        // A folder that is a file: not even the bitmap.
        QVERIFY(!g.SaveTo(dir.filePath("plain/graph.bmp"), &error));
        QVERIFY(error.contains("graph.bmp"));
        // The bitmap can be written, the table not (its name is a folder).
        QVERIFY(QDir(dir.path()).mkdir("graph.txt"));
        QVERIFY(!g.SaveTo(dir.filePath("graph.bmp"), &error));
        QVERIFY(error.contains("graph.txt"));
    }

    void switchesAndToggles() {
        VirtualClock clock;
        Station st;
        TFrame_Mode_6_Graph &g = *st.form->Frame_Mode_6_Graph1;
        using L = QList<bool>;
        //                 ref  P1..P4                  I1..I4                      E1..E4
        QCOMPARE(Active(g), (L{1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
        Click(g.pn_sw_I);
        QCOMPARE(Active(g), (L{0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0}));
        QVERIFY(g.pn_E->isHidden());
        QCOMPARE(g.pn_sw_I->color(), station::kGreenOn);
        QCOMPARE(g.pn_sw_P->color(), station::kDarkPanel);
        Click(g.pn_2);  // channel 2 off while currents are shown
        QCOMPARE(Active(g), (L{0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0}));
        Click(g.pn_sw_P);  // channel 2 stays hidden: the toggle's colour counts
        QCOMPARE(Active(g), (L{1, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
        QVERIFY(!g.pn_E->isHidden());
        Click(g.pn_E);
        QCOMPARE(Active(g), (L{0, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
        Click(g.pn_sw_E);
        QCOMPARE(Active(g), (L{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1}));
        Click(g.pn_2);
        QCOMPARE(Active(g), (L{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}));
    }

    // The legend lists the series drawn, "Канал 1" ... "Канал 4" of the
    // quantity chosen, in every view; also when the view is dense and a
    // switch leaves the axes as they are (every quantity at one value).
    void legendListsTheShownChannelsInEveryView() {
        VirtualClock clock;
        Station st;
        TFormMain &f = *st.form;
        TFrame_Mode_6_Graph &g = *f.Frame_Mode_6_Graph1;
        f.resize(1214, 720);
        f.SelectMode(5);
        QCoreApplication::processEvents();
        ::Dev.IsConnected = ::Dev.Cmu_IsValid = ::Dev.IsMeasValid = 1;
        ::Dev.P_etl = 10;
        for (int c = 0; c < 4; ++c) ::Dev.Ch[c].P_I_kPa = ::Dev.Ch[c].I = ::Dev.Ch[c].Err_pct = 10;
        for (int k = 0; k < 4000; ++k) g.Timer1Timer();
        QCoreApplication::processEvents();
        QVERIFY(g.Data().Dense(g.BottomAxis()->min(), g.BottomAxis()->max(), int(g.Chart()->plotArea().width())));
        // "series number: label" of every visible legend entry
        auto legend = [&g] {
            QStringList out;
            const QList<QAbstractSeries *> all = g.Chart()->series();
            for (QLegendMarker *m : g.Chart()->legend()->markers())
                if (m->isVisible()) out << QString("%1: %2").arg(all.indexOf(m->series())).arg(m->label());
            return out;
        };
        QCOMPARE(legend(), (QStringList{"0: Эталон", "1: Канал 1", "2: Канал 2", "3: Канал 3", "4: Канал 4"}));
        struct Step {
            TPanel *click;
            QStringList shown;
        };
        const Step steps[] = {
            {g.pn_sw_I, {"5: Канал 1", "6: Канал 2", "7: Канал 3", "8: Канал 4"}},
            {g.pn_2, {"5: Канал 1", "7: Канал 3", "8: Канал 4"}},
            {g.pn_sw_E, {"9: Канал 1", "11: Канал 3", "12: Канал 4"}},
            {g.pn_2, {"9: Канал 1", "10: Канал 2", "11: Канал 3", "12: Канал 4"}},
            {g.pn_sw_P, {"0: Эталон", "1: Канал 1", "2: Канал 2", "3: Канал 3", "4: Канал 4"}},
            {g.pn_E, {"1: Канал 1", "2: Канал 2", "3: Канал 3", "4: Канал 4"}},
        };
        // What the legend draws: its visible texts from left to right (an
        // entry never laid out draws an empty text at the legend's start).
        auto drawn = [&g] {
            QMultiMap<double, QString> byX;
            for (QGraphicsItem *it : g.gr->scene()->items())
                if (auto *t = dynamic_cast<QGraphicsTextItem *>(it);
                    t && t->isVisible() && g.Chart()->legend()->isAncestorOf(t))
                    byX.insert(t->sceneBoundingRect().left(), t->toPlainText());
            return QStringList(byX.values());
        };
        for (const Step &s : steps) {
            Click(s.click);
            QCOMPARE(legend(), s.shown);
            QCoreApplication::processEvents();
            QStringList labels;
            for (const QString &e : s.shown) labels << e.section(": ", 1);
            QCOMPARE(drawn(), labels);
        }
    }

    void toolButtonsStepTheAxes() {
        VirtualClock clock;
        Station st;
        TFrame_Mode_6_Graph &g = *st.form->Frame_Mode_6_Graph1;
        st.form->SelectMode(5);
        for (int k = 0; k < 5; ++k) {
            FakeMeasurement(100 + float(k), 50);
            g.Timer1Timer();
        }
        g.BottomAxis()->setRange(0, 10);
        g.MGLeft->trigger();
        QVERIFY(std::fabs(g.BottomAxis()->min() + 1) < 1e-9 && std::fabs(g.BottomAxis()->max() - 8.9) < 1e-9);
        g.MGLeft->trigger();
        QVERIFY(std::fabs(g.BottomAxis()->min() + 1.99) < 1e-9 && std::fabs(g.BottomAxis()->max() - 7.811) < 1e-9);
        FakeMeasurement(200, 50);
        g.Timer1Timer();  // a manual axis stays where it is
        QVERIFY(std::fabs(g.BottomAxis()->max() - 7.811) < 1e-9);
        g.LeftAxis()->setRange(0, 100);
        g.MGZoomYIn->trigger();
        QVERIFY(std::fabs(g.LeftAxis()->min() - 10) < 1e-9 && std::fabs(g.LeftAxis()->max() - 91) < 1e-9);
        g.MGUp->trigger();
        QVERIFY(std::fabs(g.LeftAxis()->min() - 18.1) < 1e-9);
        g.MGNoZoom->trigger();
        QVERIFY(g.LeftAxis()->max() >= 200 && g.LeftAxis()->min() <= 50);
        // The mouse zoom keeps its range while samples arrive, until "100%".
        const QRectF plot = g.Chart()->plotArea();
        g.Chart()->zoomIn(QRectF(plot.left(), plot.top(), plot.width() / 2, plot.height() / 2));
        const double zoomedMax = g.BottomAxis()->max();
        QVERIFY(zoomedMax < 0.6);
        FakeMeasurement(300, 50);
        g.Timer1Timer();
        QCOMPARE(g.BottomAxis()->max(), zoomedMax);
        QVERIFY(g.LeftAxis()->max() < 300);
        g.MGNoZoom->trigger();
        QVERIFY(std::fabs(g.BottomAxis()->max() - 1.0) < 1e-9);  // six samples: 0..0.08 min, at least one minute shown
    }

    void decimatedViewKeepsTheExtremes() {
        GraphData d;
        GraphData::Sample s;
        for (int k = 0; k < 28800; ++k) {
            s.fill(float(k % 100));
            s[3] = k == 12345 ? 1e4f : float(k % 100);
            s[4] = (k / 1000) % 2 ? NAN : 1.0f;
            d.Add(s);
        }
        const auto view = d.View(3, 0, 480, 800);
        int points = 0;
        float hi = 0;
        for (const auto &seg : view)
            for (const QPointF &p : seg) ++points, hi = std::max(hi, float(p.y()));
        QVERIFY(points <= 1600);
        QCOMPARE(hi, 1e4f);                                // a one-second spike survives
        QCOMPARE(int(d.View(4, 0, 480, 800).size()), 15);  // every gap stays a gap
    }

    // Three days of samples with spikes and gaps, read in views that put
    // hundreds of samples in a column (the blocks of 16 and 256 do the
    // work) or a few, zoomed anywhere: every column's span is what a walk
    // over its samples and the one joining it to the left gives.
    void envelopeFromBlocksEqualsTheSamples() {
        GraphData d;
        GraphData::Sample s;
        uint32_t seed = 99;
        std::vector<float> v;
        for (int k = 0; k < 72 * 3600; ++k) {
            seed = seed * 1664525u + 1013904223u;
            float y = 100 + float(seed >> 20) / 64.0f;
            if (k % 9973 == 5) y = 1e4f;
            if ((k / 5000) % 7 == 3 && k % 5000 < 700) y = NAN;
            s.fill(y);
            d.Add(s);
            v.push_back(y);
        }
        struct View {
            double x0, x1;
            int columns;
        };
        for (const View &view : {View{0, 4320, 900}, View{0, 4400, 873}, View{1000.3, 1900.7, 900},
                                 View{3000, 3100, 700}, View{17.1, 47.3, 211}}) {
            QVERIFY(d.Dense(view.x0, view.x1, view.columns));
            std::vector<GraphData::Span> got;
            d.Envelope(0, view.x0, view.x1, view.columns, 0, got);
            std::vector<GraphData::Span> want(size_t(view.columns), GraphData::Span{NAN, NAN});
            long current = -1;
            for (size_t k = 0; k < v.size(); ++k) {
                const long c = GraphData::Column(k, view.x0, view.x1, view.columns);
                if (c < 0 || c >= view.columns || std::isnan(v[k])) continue;
                GraphData::Span &sp = want[size_t(c)];
                if (c != current) {
                    current = c;
                    sp = GraphData::Span{v[k], v[k]};
                    if (k > 0 && !std::isnan(v[k - 1]))
                        sp.lo = std::min(sp.lo, v[k - 1]), sp.hi = std::max(sp.hi, v[k - 1]);
                }
                sp.lo = std::min(sp.lo, v[k]), sp.hi = std::max(sp.hi, v[k]);
            }
            for (int c = 0; c < view.columns; ++c) {
                const QByteArray where = QByteArray::number(view.x0) + ".." + QByteArray::number(view.x1) +
                                         ", column " + QByteArray::number(c);
                const GraphData::Span &a = got[size_t(c)], &b = want[size_t(c)];
                QVERIFY2(std::isnan(a.lo) == std::isnan(b.lo), where);
                if (!std::isnan(b.lo)) QVERIFY2(a.lo == b.lo && a.hi == b.hi, where);
            }
        }
    }

    // Eight hours of noisy readings (a steady pressure, its noise, spikes
    // of one sample and a gap) with only the reference shown: in the
    // picture, every pixel column of the plot holds the lowest and the
    // highest of its samples, and nothing beyond them and the joining
    // sample before; columns without samples stay empty.  Checked on the
    // whole picture and again after samples arrive one by one, when only
    // the newest columns are redrawn.
    void shiftOfNoisyReadingsShowsEveryColumnsExtremes() {
        VirtualClock clock;
        Station st;
        TFormMain &f = *st.form;
        TFrame_Mode_6_Graph &g = *f.Frame_Mode_6_Graph1;
        for (TPanel *p : {g.pn_1, g.pn_2, g.pn_3, g.pn_4}) Click(p);
        f.resize(1214, 720);
        f.SelectMode(0);
        uint32_t seed = 12345;
        auto noise = [&seed] {  // about -0.005..0.005, like the reference sensor
            seed = seed * 1664525u + 1013904223u;
            return (float(seed >> 8) / float(1u << 24) - 0.5f) * 0.01f;
        };
        std::vector<float> samples;
        auto add = [&](int k) {
            float p = 101.3f + noise();
            if (k % 4999 == 77) p += 0.08f;  // a one-second spike
            if (k % 7001 == 3) p -= 0.05f;
            FakeMeasurement(k >= 15000 && k < 15200 ? TVM_NOVALUE : p, 50);
            g.Timer1Timer();
            samples.push_back(k >= 15000 && k < 15200 ? NAN : p);
        };
        for (int k = 0; k < 8 * 3600; ++k) add(k);
        f.SelectMode(5);
        QCoreApplication::processEvents();
        CheckColumns(g, samples, "8 h");
        if (QTest::currentTestFailed()) return;
        for (int k = 8 * 3600; k < 8 * 3600 + 240; ++k) {
            add(k);
            if (k % 40 == 0) g.gr->viewport()->repaint();  // redrawn a few columns at a time
        }
        CheckColumns(g, samples, "8 h and 4 min, sample by sample");
    }

    // The first 25 minutes of a calibrator at rest: the axis scales itself
    // to the noise, and the line zigzags over the whole height. Checked on
    // the whole picture and again after samples arrive one by one, when
    // only the columns from the last sample drawn on are redrawn.
    void firstHalfHourOfNoisyReadingsShowsTheLineInEveryColumn() {
        VirtualClock clock;
        Station st;
        TFormMain &f = *st.form;
        TFrame_Mode_6_Graph &g = *f.Frame_Mode_6_Graph1;
        for (TPanel *p : {g.pn_1, g.pn_2, g.pn_3, g.pn_4}) Click(p);
        f.resize(1214, 720);
        f.SelectMode(0);
        uint32_t seed = 777;
        std::vector<float> samples;
        auto add = [&](int k) {
            seed = seed * 1664525u + 1013904223u;
            const float p = 101.3f + (float(seed >> 8) / float(1u << 24) - 0.5f) * 0.01f;
            const bool gap = k >= 600 && k < 640;
            FakeMeasurement(gap ? TVM_NOVALUE : p, 50);
            g.Timer1Timer();
            samples.push_back(gap ? NAN : p);
        };
        for (int k = 0; k < 1400; ++k) add(k);
        f.SelectMode(5);
        QCoreApplication::processEvents();
        CheckLineColumns(g, samples, "23 min");
        if (QTest::currentTestFailed()) return;
        const double x1 = g.BottomAxis()->max();
        for (int k = 1400; k < 1460; ++k) {
            add(k);
            if (k % 7 == 0) g.gr->viewport()->repaint();
        }
        QCOMPARE(g.BottomAxis()->max(), x1);  // the same axes: drawn column by column
        CheckLineColumns(g, samples, "24 min, sample by sample");
    }

    void screenshotsOfEveryMode() {
        VirtualClock clock;
        Station st;
        TFormMain &f = *st.form;
        tvmsim_Sim *sim = clock.Simulator();
        QVERIFY(clock.RunUntil(Measuring, 15));
        TFrame_Mode_1_Reg &r = *f.Frame_Mode_1_Reg1;
        r.Edit_P_target->setText("400");
        r.ApplySetPoint();
        clock.Run(1);
        r.SetOnOff_regulClick(r.Panel_SetOn_regul);
        for (int s = 0; s < 90; ++s) {  // a minute and a half of the graph
            clock.Run(1);
            f.Frame_Mode_6_Graph1->Timer1Timer();
        }
        QVERIFY(VirtualClock::Status(sim).mode == 1);
        // every mode (the run screen also as a relay check) at the window's
        // own size and at its smallest: screenshots, and no button over
        // another or squeezed
        static const char *const names[] = {"1_regulation",        "2_hart",  "3_parameters", "4_verification",
                                            "5_hart_verification", "6_graph", "7_settings",   "4_relay"};
        const QSize own = f.size();
        for (QSize size : {QSize(1214, 720), own, f.minimumSize()}) {
            f.resize(size);
            for (int k = 0; k < 8; ++k) {
                const int mode = k == 7 ? 3 : k;
                f.SelectMode(mode);
                if (mode == 3) Click(k == 7 ? f.Frame_Mode_4_Pov1->pn_ModeRelay : f.Frame_Mode_4_Pov1->pn_ModePov);
                f.RefreshAll();
                QCoreApplication::processEvents();
                QVERIFY(f.Frames()[size_t(mode)]->isVisible());
                const QString shot = QString("mode%1_%2x%3").arg(names[k]).arg(size.width()).arg(size.height());
                stationtest::Screenshot(&f, shot);
                const QStringList crowded = stationtest::CrowdedButtons(&f);
                QVERIFY2(crowded.isEmpty(), qPrintable(shot + ": " + crowded.join(", ")));
            }
        }
        Click(f.Frame_Mode_4_Pov1->pn_ModePov);
        f.resize(1214, 720);
        f.SelectMode(5);  // the loop currents, with their legend
        Click(f.Frame_Mode_6_Graph1->pn_sw_I);
        QCoreApplication::processEvents();
        stationtest::Screenshot(&f, "mode6_graph_current_1214x720");
        Click(f.Frame_Mode_6_Graph1->pn_sw_P);
        QCoreApplication::processEvents();
        f.SelectMode(0);
        stationtest::AnswerNextQuestion(st.dialog, "pn_No", nullptr);
        QTimer::singleShot(0, st.dialog, [&] { stationtest::Screenshot(st.dialog, "dialog_vent_question"); });
        QTest::mousePress(f.pn_Mode_8_VENT_ON, Qt::LeftButton);
    }
};

QTEST_MAIN(GraphTest)
#include "graph_test.moc"
