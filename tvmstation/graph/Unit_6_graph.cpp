// SPDX-License-Identifier: GPL-3.0-or-later
// Graph mode: pressures, currents and errors against time, pan, zoom, print, save.
#include "Unit_6_graph.h"

#include <QChart>
#include <QChartView>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsItem>
#include <QScopedValueRollback>
#include <QGraphicsLayout>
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

// Draws the series inside the plot area, in the axes' scale, from a picture
// of the plot kept between paints.  Each pixel column is one vertical span
// from the lowest to the highest value the line passes in it
// (GraphData::Envelope): where the samples are more than two a column (a
// shift of readings) from the samples themselves, where they are fewer
// from the segments between them.  The cost of a picture is that of its
// columns, whatever the samples and however noisy: a full-height zigzag
// of a calibrator at rest costs no more than a straight line.  A new
// sample only redraws the columns from the last one drawn on; new axes, a
// new plot size or other series redraw the whole picture.
class SeriesLayer : public QGraphicsItem {
public:
    SeriesLayer(QChart *chart, QValueAxis *x, QValueAxis *y, const GraphData &data,
                const std::array<bool, GraphData::kSeries> &active)
        : QGraphicsItem(chart), chart_(chart), x_(x), y_(y), data_(data), active_(active) {
        setZValue(100);
    }
    QRectF boundingRect() const override { return chart_->plotArea(); }
    // The geometry or what is shown changed: the whole picture is redrawn.
    void Changed() {
        valid_ = false;
        prepareGeometryChange();
        update();
    }
    // Samples were added: the picture is brought up to date at the next
    // paint, which needs to cover only the columns from the last sample
    // drawn to the newest (the rest of the plot, its grid included, stays
    // as it is on the screen).
    void Grown() {
        const QRectF plot = chart_->plotArea();
        const size_t n = data_.Count();
        if (!valid_ || n <= drawn_ ||
            key_.size != QSize(int(std::lround(plot.width())), int(std::lround(plot.height())))) {
            update();
            return;
        }
        const int from = FirstChanged(drawn_, key_);
        const long to = GraphData::Column(n - 1, key_.x0, key_.x1, key_.size.width()) + 1;
        if (to <= from || to > key_.size.width()) {
            update();
            return;
        }
        const double left = std::round(plot.left());
        update(QRectF(left + from, plot.top(), double(to - from + 1), plot.height()));
    }
    void paint(QPainter *g, const QStyleOptionGraphicsItem *, QWidget *) override {
        const QRectF plot = chart_->plotArea();
        Render(QSize(int(std::lround(plot.width())), int(std::lround(plot.height()))));
        g->drawImage(QPointF(std::round(plot.left()), std::round(plot.top())), picture_);
    }

private:
    struct Key {
        QSize size;
        double x0, x1, y0, y1;
        std::array<bool, GraphData::kSeries> active;
        bool dense;
        bool operator==(const Key &) const = default;
    };

    // The first column a sample added after `drawn` samples can change: a
    // dense picture's from the new sample's own (it joins its column to the
    // sample before), a sparse one's from the last drawn sample's (the
    // segment to the new sample starts there).
    static int FirstChanged(size_t drawn, const Key &key) {
        const size_t k = key.dense || drawn == 0 ? drawn : drawn - 1;
        return int(std::clamp<long>(GraphData::Column(k, key.x0, key.x1, key.size.width()), 0, key.size.width()));
    }

    void Render(QSize size) {
        const size_t n = data_.Count();
        const bool dense = data_.Dense(x_->min(), x_->max(), size.width());
        const Key key{size, x_->min(), x_->max(), y_->min(), y_->max(), active_, dense};
        int from = 0;
        if (valid_ && key == key_ && n >= drawn_) {
            if (n == drawn_) return;
            from = FirstChanged(drawn_, key);
        } else {
            picture_ = QImage(size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
        }
        key_ = key;
        valid_ = true;
        drawn_ = n;
        const int w = size.width(), h = size.height();
        const double ys = h / (key.y1 - key.y0);
        uchar *const bits = picture_.bits();
        const qsizetype stride = picture_.bytesPerLine();
        auto pixels = [&](int r) { return reinterpret_cast<QRgb *>(bits + r * stride); };
        for (int r = 0; r < picture_.height(); ++r) std::fill(pixels(r) + from, pixels(r) + picture_.width(), QRgb(0));
        if (!(key.x1 > key.x0) || !std::isfinite(ys) || w <= 0 || h <= 0) return;
        // Rows beyond the picture are held just outside it.
        auto row = [&](float v) { return int(std::floor(std::clamp((key.y1 - double(v)) * ys, -2.0, h + 1.0))); };
        // Each shown series' span of rows per column, the last series on
        // top, filled into a buffer that holds the picture column by column
        // (each span is a run of memory), then turned into the picture's
        // rows in tiles small enough for the cache.
        constexpr int kTile = 64;
        std::vector<int> tileTop(size_t(w / kTile + 1), h), tileBottom(size_t(w / kTile + 1), -1);
        if (columnMajor_.size() != size_t(w) * size_t(h)) {
            columnMajor_.assign(size_t(w) * size_t(h), QRgb(0));
        } else {
            std::fill(columnMajor_.begin() + qsizetype(from) * h, columnMajor_.end(), QRgb(0));
        }
        for (int s = 0; s < GraphData::kSeries; ++s) {
            if (!active_[size_t(s)]) continue;
            const QRgb colour = SeriesColor(s).rgba();
            data_.Envelope(s, key.x0, key.x1, w, from, spans_);
            for (int c = from; c < w; ++c) {
                const GraphData::Span &sp = spans_[size_t(c)];
                if (std::isnan(sp.lo)) continue;
                const int top = row(sp.hi);
                // At least two pixels, as thick as the line of a pen of 2.
                const int bottom = std::max(row(sp.lo), top + 1);
                QRgb *column = columnMajor_.data() + size_t(c) * size_t(h);
                const int a = std::max(top, 0), b = std::min(bottom, h - 1);
                if (a > b) continue;
                std::fill(column + a, column + b + 1, colour);
                const int tile = c / kTile;
                tileTop[size_t(tile)] = std::min(tileTop[size_t(tile)], a);
                tileBottom[size_t(tile)] = std::max(tileBottom[size_t(tile)], b);
            }
        }
        // Only the rows a tile of columns has anything in are copied.
        for (int c0 = from; c0 < w; c0 = (c0 / kTile + 1) * kTile) {
            const int tile = c0 / kTile, c1 = std::min((tile + 1) * kTile, w);
            for (int r0 = tileTop[size_t(tile)]; r0 <= tileBottom[size_t(tile)]; r0 += kTile)
                for (int r = r0; r < std::min(r0 + kTile, tileBottom[size_t(tile)] + 1); ++r) {
                    QRgb *line = pixels(r);
                    for (int c = c0; c < c1; ++c) line[c] = columnMajor_[size_t(c) * size_t(h) + size_t(r)];
                }
        }
    }

    std::vector<QRgb> columnMajor_;  // the picture, column by column

    QChart *chart_;
    QValueAxis *x_, *y_;
    const GraphData &data_;
    const std::array<bool, GraphData::kSeries> &active_;
    QImage picture_;
    Key key_{};
    bool valid_ = false;
    size_t drawn_ = 0;
    std::vector<GraphData::Span> spans_;
};

TFrame_Mode_6_Graph::TFrame_Mode_6_Graph(QWidget *parent) : TModeFrame(parent) {
    setupUi(this);
    SetBackColor(this, kLightBack);
    for (TPanel *p : {pn_sw_P, pn_sw_I, pn_sw_E, pn_E, pn_1, pn_2, pn_3, pn_4}) {
        ApplyFonts({{p, 13, true}});
        p->setFontColor(Qt::white);
        p->setWordWrap(false);
    }
    for (TPanel *p : {pn_sw_P, pn_E, pn_1, pn_2, pn_3, pn_4}) Paint(p, true);
    for (TPanel *p : {pn_sw_I, pn_sw_E}) Paint(p, false);
    for (TPanel *p : {pn_sw_P, pn_sw_I, pn_sw_E})
        connect(p, &TPanel::clicked, this, &TFrame_Mode_6_Graph::pn_sw_PClick);
    for (TPanel *p : {pn_E, pn_1, pn_2, pn_3, pn_4})
        connect(p, &TPanel::clicked, this, &TFrame_Mode_6_Graph::pn_ch_Click);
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
    layer_ = new SeriesLayer(chart_, axX_, axY_, data_, active_);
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
        {MGLeft, st->standardIcon(QStyle::SP_ArrowLeft)},
        {MGRight, st->standardIcon(QStyle::SP_ArrowRight)},
        {MGUp, st->standardIcon(QStyle::SP_ArrowUp)},
        {MGDown, st->standardIcon(QStyle::SP_ArrowDown)},
        {MGZoomXIn, TextIcon("X+")},
        {MGZoomXOut, TextIcon("X−")},
        {MGZoomYIn, TextIcon("Y+")},
        {MGZoomYOut, TextIcon("Y−")},
        {MGNoZoom, TextIcon("100%")},
        {MGPrint, TextIcon("Печ.")},
        {MGSave, st->standardIcon(QStyle::SP_DialogSaveButton)},
        {MGClear, st->standardIcon(QStyle::SP_DialogResetButton)},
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
    autoXSet_ = autoYSet_ = false;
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
        return;  // the next tick tries again
    }
    if (active) UpdateView();
    else dirty_ = true;
}

void TFrame_Mode_6_Graph::ShowLegend(int s) {
    // One legend entry a series, while it is shown.
    for (QLegendMarker *m : chart_->legend()->markers(legend_[size_t(s)])) m->setVisible(active_[size_t(s)]);
}

// On every switch: a dense view whose axes stay is not rebuilt, so the
// legend cannot wait for the views.  The legend lays out only its visible
// entries and does not notice one that becomes visible: an entry hidden
// since the start (the current and error series) would be drawn without
// its text, on top of the others.
void TFrame_Mode_6_Graph::ShowLegends() {
    for (int s = 0; s < GraphData::kSeries; ++s) ShowLegend(s);
    chart_->legend()->layout()->invalidate();
}

// The automatic bottom axis ends a little beyond the last sample, at a
// nice number, and moves on only when the samples reach it: between those
// moves a new sample changes only its own pixel column.
double TFrame_Mode_6_Graph::AutoXMax(size_t n) {
    const double last = GraphData::X(n ? n - 1 : 0);
    if (last < 1.0) return 1.0;
    const double step = NiceStep(last / 20);
    return std::ceil(last * 1.05 / step) * step;
}

void TFrame_Mode_6_Graph::UpdateView() {
    dirty_ = false;
    const QScopedValueRollback<bool> own(ownChange_, true);
    const size_t n = data_.Count();
    bool changed = false;
    if (autoX_ && (!autoXSet_ || axX_->min() != 0 || axX_->max() < GraphData::X(n ? n - 1 : 0))) {
        axX_->setRange(0, AutoXMax(n));
        autoXSet_ = true;
        changed = true;
    }
    const int columns = std::max(1, int(chart_->plotArea().width()));
    // Labels at least about 70 pixels apart.
    const double tick = NiceStep((axX_->max() - axX_->min()) * 70.0 / columns);
    if (tick != axX_->tickInterval()) axX_->setTickInterval(tick);
    if (autoY_) changed |= AutoScaleY();
    if (changed) RebuildViews();
    else layer_->Grown();  // the same axes: only the new columns
}

void TFrame_Mode_6_Graph::RebuildViews() {
    // Only the picture: the axes stay, so the plot area does not move again.
    viewColumns_ = std::max(1, int(chart_->plotArea().width()));
    for (int s = 0; s < GraphData::kSeries; ++s) ShowLegend(s);
    layer_->Changed();
}

// True when the axis was moved: the range of the shown series (3 % beyond
// it, nice numbers) once the values leave it or fill less than a quarter
// of it, or when what is shown changed.
bool TFrame_Mode_6_Graph::AutoScaleY() {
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
    const double wanted = double(hi - lo) + 2 * pad;
    // Kept while the values fit and fill a good part of it (nice numbers
    // may double a span).
    if (autoYSet_ && double(lo) >= axY_->min() && double(hi) <= axY_->max() && axY_->max() - axY_->min() <= 4 * wanted)
        return false;
    axY_->setRange(double(lo) - pad, double(hi) + pad);
    axY_->applyNiceNumbers();
    autoYSet_ = true;
    return true;
}

// The polyline a sparse view of a shown series has (a dense view draws
// from the samples' per-column envelope and has none).
std::vector<QList<QPointF>> TFrame_Mode_6_Graph::SparseView(int s) const {
    const double x0 = axX_->min(), x1 = axX_->max();
    if (!active_[size_t(s)] || data_.Dense(x0, x1, viewColumns_)) return {};
    return data_.View(s, x0, x1, viewColumns_);
}

int TFrame_Mode_6_Graph::ViewPoints(int s) const {
    int n = 0;
    for (const QList<QPointF> &seg : SparseView(s)) n += int(seg.size());
    return n;
}

int TFrame_Mode_6_Graph::ViewSegments(int s) const { return int(SparseView(s).size()); }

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
    autoYSet_ = false;
    ShowLegends();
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
    autoYSet_ = false;
    ShowLegends();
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
        {"NoZoom",
         [this] {
             autoX_ = autoY_ = true;
             autoXSet_ = autoYSet_ = false;
             UpdateView();
         }},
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
    if (!SaveTo(dlg.selectedFiles().first(), &error) && TZDialog::Instance()) TZDialog::Instance()->ShowInfo(error);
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
