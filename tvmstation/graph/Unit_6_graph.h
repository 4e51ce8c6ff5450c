// SPDX-License-Identifier: GPL-3.0-or-later
// Graph mode: once a second the reference pressure and, for each channel,
// pressure from the loop current, the current and its error, plotted
// against time; pan, zoom, print, save as a bitmap with the table, clear.
#ifndef TVMSTATION_UNIT_6_GRAPH_H
#define TVMSTATION_UNIT_6_GRAPH_H

#include <QTimer>
#include <array>
#include <vector>

#include "GraphData.h"
#include "ModeFrame.h"
#include "ui_Unit_6_graph.h"

class QChart;
class QLineSeries;
class QValueAxis;
class TPanel;
class SeriesLayer;

class TFrame_Mode_6_Graph : public TModeFrame, public Ui::TFrame_Mode_6_Graph {
    Q_OBJECT
public:
    explicit TFrame_Mode_6_Graph(QWidget *parent = nullptr);
    void SetActive(bool flag) override;
    void Refresh() override {}  // fed by its own timer

    void ClearSeries();
    // Renders the chart into a bitmap and writes the table beside it
    // (same name, ".txt"); false with the reason when either fails.
    bool SaveTo(const QString &bitmapPath, QString *error);

    const GraphData &Data() const { return data_; }
    bool SeriesActive(int s) const { return active_[size_t(s)]; }
    QValueAxis *BottomAxis() const { return axX_; }
    QValueAxis *LeftAxis() const { return axY_; }
    QChart *Chart() const { return chart_; }
    // Points the chart holds for a series now (all its segments).
    int ViewPoints(int s) const;
    int ViewSegments(int s) const;
    std::vector<QList<QPointF>> SparseView(int s) const;
    void UpdateView();    // axes, then the views
    void RebuildViews();  // the per-pixel views for the axes as they are

    QTimer Timer1;

public slots:
    void Timer1Timer();
    void pn_sw_PClick(TPanel *sender);
    void pn_ch_Click(TPanel *sender);
    void btn_ToolBtnGraph_Click();

private:
    void CreateChart();
    void SetupTools();
    void ShowLegend(int s);
    void ShowLegends();
    bool AutoScaleY();
    static double AutoXMax(size_t n);
    void StepAxes(bool vertical, int step);
    void PrintChart();
    void SaveWithDialog();
    static bool IsOn(const TPanel *p);
    void Paint(TPanel *p, bool on);

    GraphData data_;
    std::array<bool, GraphData::kSeries> active_{};
    // The chart draws the axes, grid and legend (its series stay empty);
    // the series are drawn by one layer over the plot, from the per-pixel
    // views (few samples) or the per-column envelopes (many): the chart's
    // own line items rebuild a hit-test outline of every line on each
    // change, which costs tens of milliseconds a shift.
    std::array<QLineSeries *, GraphData::kSeries> legend_{};
    SeriesLayer *layer_ = nullptr;
    QChart *chart_ = nullptr;
    QValueAxis *axX_ = nullptr, *axY_ = nullptr;
    bool autoX_ = true, autoY_ = true;
    // The automatic ranges have been set since the last change of what is
    // shown; until then they are recomputed whatever the samples.
    bool autoXSet_ = false, autoYSet_ = false;
    bool dirty_ = false;
    int viewColumns_ = 0;
    bool ownChange_ = false;  // the frame itself is setting the axes
    QString timeLabel_;
};

#endif
