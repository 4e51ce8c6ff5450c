#include "Unit_6_graph.h"

#include <QChart>
#include <QChartView>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsItem>
#include <QScopedValueRollback>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QStyle>
#include <QValueAxis>
#include <cmath>

#include "TPanel.h"
#include "Toexcell.h"
#include "Z_dialog.h"

using namespace station;

namespace {

struct SeriesSpec {
    const char *title;
    QColor color;
};
const QColor kSeriesColors[5] = {Qt::red, QColor(0, 128, 0), Qt::yellow, Qt::blue, QColor(128, 0, 0)};

QString SeriesTitle(int s) { return s == 0 ? QString("Эталон") : QString("Канал %1").arg((s - 1) % 4 + 1); }
QColor SeriesColor(int s) { return kSeriesColors[s == 0 ? 0 : (s - 1) % 4 + 1]; }

// "No value" from the library (and anything as large) is a gap.
float SampleValue(float v) { return std::fabs(v) >= 9e25f ? NAN : v; }

// A tick step of 1, 2 or 5 times a power of ten, at least minStep.
double NiceStep(double minStep) {
    if (!(minStep > 0)) return 1;
    const double p = std::pow(10.0, std::floor(std::log10(minStep)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * p >= minStep) return m * p;
    return 10 * p;
}

QIcon TextIcon(const QString &text) {
    QPixmap pm(24, 24);
    pm.fill(Qt::transparent);
    QPainter g(&pm);
    QFont f("Arial");
    f.setPixelSize(text.size() > 2 ? 9 : 13);
    f.setBold(true);
    g.setFont(f);
    g.setPen(QColor(73, 86, 119));
    g.drawText(pm.rect(), Qt::AlignCenter, text);
    return QIcon(pm);
}

}  // namespace

// Draws the series' views inside the plot area, in the axes' scale.
class SeriesLayer : public QGraphicsItem {
public:
    SeriesLayer(QChart *chart, QValueAxis *x, QValueAxis *y,
                const std::array<std::vector<QList<QPointF>>, GraphData::kSeries> &view,
                const std::array<bool, GraphData::kSeries> &active)
        : QGraphicsItem(chart), chart_(chart), x_(x), y_(y), view_(view), active_(active) {
        setZValue(100);
    }
    QRectF boundingRect() const override { return chart_->plotArea(); }
    void Changed() {
        prepareGeometryChange();
        update();
    }
    void paint(QPainter *g, const QStyleOptionGraphicsItem *, QWidget *) override {
        const QRectF plot = chart_->plotArea();
        const double xs = plot.width() / (x_->max() - x_->min()), ys = plot.height() / (y_->max() - y_->min());
        if (!std::isfinite(xs) || !std::isfinite(ys)) return;
        g->save();
        g->setClipRect(plot);
        QPolygonF line;
        for (int s = 0; s < GraphData::kSeries; ++s) {
            if (!active_[size_t(s)]) continue;
            g->setPen(QPen(SeriesColor(s), 2));
            for (const QList<QPointF> &seg : view_[size_t(s)]) {
                line.resize(seg.size());
                for (qsizetype i = 0; i < seg.size(); ++i)
                    line[i] = QPointF(plot.left() + (seg[i].x() - x_->min()) * xs,
                                      plot.bottom() - (seg[i].y() - y_->min()) * ys);
                if (line.size() == 1) g->drawPoint(line[0]);
                else g->drawPolyline(line);
            }
        }
        g->restore();
    }

private:
    QChart *chart_;
    QValueAxis *x_, *y_;
    const std::array<std::vector<QList<QPointF>>, GraphData::kSeries> &view_;
    const std::array<bool, GraphData::kSeries> &active_;
};

TFrame_Mode_6_Graph::TFrame_Mode_6_Graph(QWidget *parent) : TModeFrame(parent) {
    setupUi(this);
    SetBackColor(this, kLightBack);
    for (TPanel *p : {pn_sw_P, pn_sw_I, pn_sw_E, pn_E, pn_1, pn_2, pn_3, pn_4}) {
        ApplyFonts(this, {{p->objectName().toLatin1().constData(), 13, true}});
        p->setFontColor(Qt::white);
        p->setWordWrap(false);
    }
    for (TPanel *p : {pn_sw_P, pn_E, pn_1, pn_2, pn_3, pn_4}) Paint(p, true);
    for (TPanel *p : {pn_sw_I, pn_sw_E}) Paint(p, false);
    for (TPanel *p : {pn_sw_P, pn_sw_I, pn_sw_E}) connect(p, &TPanel::clicked, this, &TFrame_Mode_6_Graph::pn_sw_PClick);
    for (TPanel *p : {pn_E, pn_1, pn_2, pn_3, pn_4}) connect(p, &TPanel::clicked, this, &TFrame_Mode_6_Graph::pn_ch_Click);
    for (int s = 0; s < GraphData::kSeries; ++s) active_[size_t(s)] = s < 5;
    CreateChart();
    SetupTools();
    Timer1.setInterval(1000);
    connect(&Timer1, &QTimer::timeout, this, &TFrame_Mode_6_Graph::Timer1Timer);
    Timer1.start();
}

void TFrame_Mode_6_Graph::CreateChart() {
    chart_ = new QChart();
    chart_->legend()->setAlignment(Qt::AlignTop);
    chart_->setMargins(QMargins(4, 4, 4, 4));
    axX_ = new QValueAxis(chart_);
    axX_->setTitleText("время, мин.");
    axX_->setMinorTickCount(4);
    axX_->setTickType(QValueAxis::TicksDynamic);
    axX_->setTickAnchor(0);
    axX_->setTickInterval(1);
    axX_->setLabelFormat("%.2f");
    axX_->setGridLinePen(QPen(QColor(160, 160, 160), 1, Qt::DashDotDotLine));
    axY_ = new QValueAxis(chart_);
    axY_->setLabelFormat("%.8g");
    axY_->setGridLinePen(QPen(QColor(255, 0, 0, 110), 1));
    chart_->addAxis(axX_, Qt::AlignBottom);
    chart_->addAxis(axY_, Qt::AlignLeft);
    QFont f("Arial");
    f.setPixelSize(12);
    chart_->legend()->setFont(f);
    axX_->setLabelsFont(f);
    axY_->setLabelsFont(f);
    axX_->setTitleFont(f);
    for (int s = 0; s < GraphData::kSeries; ++s) {
        auto *ls = new QLineSeries(chart_);
        ls->setName(SeriesTitle(s));
        ls->setPen(QPen(SeriesColor(s), 2));
        chart_->addSeries(ls);
        ls->attachAxis(axX_);
        ls->attachAxis(axY_);
        legend_[size_t(s)] = ls;
        ShowLegend(s);
    }
    layer_ = new SeriesLayer(chart_, axX_, axY_, view_, active_);
    // A range set from outside (the mouse zoom: drag a rectangle, right
    // click to zoom out) keeps that axis where it is put, like the steps.
    for (QValueAxis *ax : {axX_, axY_}) {
        connect(ax, &QValueAxis::rangeChanged, this, [this, ax] {
            if (ownChange_) return;
            (ax == axX_ ? autoX_ : autoY_) = false;
            RebuildViews();
        });
    }
    // A new plot width needs new per-pixel views.
    connect(chart_, &QChart::plotAreaChanged, this, [this](const QRectF &plot) {
        layer_->Changed();
        if (int(plot.width()) != viewColumns_) RebuildViews();
    });
    // The view lets go of its default chart without deleting it.
    QChart *const initial = gr->chart();
    gr->setChart(chart_);
    delete initial;
    gr->setRenderHint(QPainter::Antialiasing, false);
    gr->setRubberBand(QChartView::RectangleRubberBand);
    chart_->setAnimationOptions(QChart::NoAnimation);
    UpdateView();
}

void TFrame_Mode_6_Graph::SetupTools() {
    struct Tool {
        QAction *action;
        QIcon icon;
    };
    QStyle *st = style();
    const Tool tools[] = {
        {MGLeft, st->standardIcon(QStyle::SP_ArrowLeft)},   {MGRight, st->standardIcon(QStyle::SP_ArrowRight)},
        {MGUp, st->standardIcon(QStyle::SP_ArrowUp)},       {MGDown, st->standardIcon(QStyle::SP_ArrowDown)},
        {MGZoomXIn, TextIcon("X+")},                        {MGZoomXOut, TextIcon("X−")},
        {MGZoomYIn, TextIcon("Y+")},                        {MGZoomYOut, TextIcon("Y−")},
        {MGNoZoom, TextIcon("100%")},                       {MGPrint, TextIcon("Печ.")},
        {MGSave, st->standardIcon(QStyle::SP_DialogSaveButton)}, {MGClear, st->standardIcon(QStyle::SP_DialogResetButton)},
    };
    for (const Tool &t : tools) {
        t.action->setIcon(t.icon);
        connect(t.action, &QAction::triggered, this, &TFrame_Mode_6_Graph::btn_ToolBtnGraph_Click);
    }
    ToolBar1->setIconSize(QSize(24, 24));
}

bool TFrame_Mode_6_Graph::IsOn(const TPanel *p) { return p->color() == kGreenOn; }
void TFrame_Mode_6_Graph::Paint(TPanel *p, bool on) { p->setColor(on ? kGreenOn : kDarkPanel); }

void TFrame_Mode_6_Graph::SetActive(bool flag) {
    TModeFrame::SetActive(flag);
    if (flag && dirty_) UpdateView();
}

void TFrame_Mode_6_Graph::ClearSeries() {
    data_.Clear();
    UpdateView();
}

void TFrame_Mode_6_Graph::Timer1Timer() {
    if (!Dev || !Dev->IsConnected || !Dev->Cmu_IsValid || !Dev->IsMeasValid) return;
    timeLabel_ = GraphData::TimeLabel(data_.Count());
    GraphData::Sample v;
    v[0] = SampleValue(Dev->P_etl);
    for (size_t c = 0; c < 4; ++c) {
        v[1 + c] = SampleValue(Dev->Ch[c].P_I_kPa);
        v[5 + c] = SampleValue(Dev->Ch[c].I);
        v[9 + c] = SampleValue(Dev->Ch[c].Err_pct);
    }
    try {
        data_.Add(v);
    } catch (...) {
        return;   // the next tick tries again
    }
    if (active) UpdateView();
    else dirty_ = true;
}

void TFrame_Mode_6_Graph::ShowLegend(int s) {
    // One legend entry a series, while it is shown.
    for (QLegendMarker *m : chart_->legend()->markers(legend_[size_t(s)])) m->setVisible(active_[size_t(s)]);
}

void TFrame_Mode_6_Graph::UpdateView() {
    dirty_ = false;
    const QScopedValueRollback<bool> own(ownChange_, true);
    const size_t n = data_.Count();
    if (autoX_) axX_->setRange(0, std::max(GraphData::X(n ? n - 1 : 0), 1.0));
    const int columns = std::max(1, int(chart_->plotArea().width()));
    // Labels at least about 70 pixels apart.
    axX_->setTickInterval(NiceStep((axX_->max() - axX_->min()) * 70.0 / columns));
    if (autoY_) AutoScaleY();
    RebuildViews();
}

void TFrame_Mode_6_Graph::RebuildViews() {
    // Only the views: the axes stay, so the plot area does not move again.
    const double x0 = axX_->min(), x1 = axX_->max();
    viewColumns_ = std::max(1, int(chart_->plotArea().width()));
    for (int s = 0; s < GraphData::kSeries; ++s) {
        view_[size_t(s)] = active_[size_t(s)] ? data_.View(s, x0, x1, viewColumns_) : std::vector<QList<QPointF>>{};
        ShowLegend(s);
    }
    layer_->Changed();
}

void TFrame_Mode_6_Graph::AutoScaleY() {
    float lo = 0, hi = 0;
    bool any = false;
    for (int s = 0; s < GraphData::kSeries; ++s) {
        float a, b;
        if (!active_[size_t(s)] || !data_.Range(s, a, b)) continue;
        lo = any ? std::min(lo, a) : a;
        hi = any ? std::max(hi, b) : b;
        any = true;
    }
    if (!any) lo = 0, hi = 1;
    const double pad = std::max(double(hi - lo) * 0.03, 1e-4);
    axY_->setRange(double(lo) - pad, double(hi) + pad);
    axY_->applyNiceNumbers();
}

int TFrame_Mode_6_Graph::ViewPoints(int s) const {
    int n = 0;
    for (const QList<QPointF> &seg : view_[size_t(s)]) n += int(seg.size());
    return n;
}

int TFrame_Mode_6_Graph::ViewSegments(int s) const { return int(view_[size_t(s)].size()); }

void TFrame_Mode_6_Graph::pn_sw_PClick(TPanel *s) {
    const bool pressure = s == pn_sw_P;
    pn_E->setVisible(pressure);
    for (TPanel *p : {pn_sw_P, pn_sw_I, pn_sw_E}) Paint(p, p == s);
    active_[0] = pressure && IsOn(pn_E);
    const TPanel *toggles[4] = {pn_1, pn_2, pn_3, pn_4};
    for (size_t c = 0; c < 4; ++c) {
        const bool on = IsOn(toggles[c]);
        active_[1 + c] = pressure && on;
        active_[5 + c] = s == pn_sw_I && on;
        active_[9 + c] = s == pn_sw_E && on;
    }
    UpdateView();
}

void TFrame_Mode_6_Graph::pn_ch_Click(TPanel *p) {
    const bool on = !IsOn(p);
    Paint(p, on);
    const int t = p->tag();
    if (t == 4) {
        active_[0] = on;
    } else if (t >= 0 && t < 4) {
        active_[size_t(1 + t)] = on && IsOn(pn_sw_P);
        active_[size_t(5 + t)] = on && IsOn(pn_sw_I);
        active_[size_t(9 + t)] = on && IsOn(pn_sw_E);
    }
    UpdateView();
}

void TFrame_Mode_6_Graph::StepAxes(bool vertical, int step) {
    QValueAxis *ax = vertical ? axY_ : axX_;
    (vertical ? autoY_ : autoX_) = false;
    double lo = ax->min(), hi = ax->max();
    StepAxis(AxisStep(step), lo, hi);
    {
        const QScopedValueRollback<bool> own(ownChange_, true);
        ax->setRange(lo, hi);
    }
    UpdateView();
}

void TFrame_Mode_6_Graph::btn_ToolBtnGraph_Click() {
    const QString name = sender() ? sender()->objectName() : QString();
    struct Op {
        const char *key;
        std::function<void()> run;
    };
    const Op ops[] = {
        {"MGClear", [this] { ClearSeries(); }},
        {"Left", [this] { StepAxes(false, int(AxisStep::Decrease)); }},
        {"Right", [this] { StepAxes(false, int(AxisStep::Increase)); }},
        {"Up", [this] { StepAxes(true, int(AxisStep::Increase)); }},
        {"Down", [this] { StepAxes(true, int(AxisStep::Decrease)); }},
        {"ZoomXIn", [this] { StepAxes(false, int(AxisStep::ZoomIn)); }},
        {"ZoomXOut", [this] { StepAxes(false, int(AxisStep::ZoomOut)); }},
        {"ZoomYIn", [this] { StepAxes(true, int(AxisStep::ZoomIn)); }},
        {"ZoomYOut", [this] { StepAxes(true, int(AxisStep::ZoomOut)); }},
        {"NoZoom", [this] { autoX_ = autoY_ = true; UpdateView(); }},
        {"Print", [this] { PrintChart(); }},
        {"Save", [this] { SaveWithDialog(); }},
    };
    for (const Op &op : ops)
        if (name.contains(op.key)) op.run();
}

void TFrame_Mode_6_Graph::PrintChart() {
    QPrinter printer;
    const QPageLayout::Orientation before = printer.pageLayout().orientation();
    printer.setPageOrientation(QPageLayout::Landscape);
    QPrintDialog dlg(&printer, this);
    if (dlg.exec() == QDialog::Accepted) {
        QPainter g(&printer);
        gr->render(&g, g.viewport(), gr->rect(), Qt::IgnoreAspectRatio);
    }
    printer.setPageOrientation(before);
}

void TFrame_Mode_6_Graph::SaveWithDialog() {
    QFileDialog dlg(this, "Сохранение графика", QString(), "Точечные рисунки (*.bmp)");
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setDefaultSuffix("bmp");
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
    QString error;
    if (!SaveTo(dlg.selectedFiles().first(), &error) && TZDialog::Instance())
        TZDialog::Instance()->ShowInfo(error);
}

bool TFrame_Mode_6_Graph::SaveTo(const QString &bitmapPath, QString *error) {
    QPixmap pm(gr->size());
    pm.fill(Qt::white);
    const QBrush back = chart_->backgroundBrush();
    chart_->setBackgroundBrush(Qt::white);
    {
        QPainter g(&pm);
        gr->render(&g);
    }
    chart_->setBackgroundBrush(back);
    if (!pm.save(bitmapPath, "BMP")) {
        if (error) *error = "Не удалось сохранить график: " + bitmapPath;
        return false;
    }
    const QFileInfo fi(bitmapPath);
    const QString table = fi.dir().filePath(fi.completeBaseName() + ".txt");
    if (!data_.SaveTable(table)) {
        if (error) *error = "Не удалось сохранить таблицу: " + table;
        return false;
    }
    return true;
}
