// SPDX-License-Identifier: GPL-3.0-or-later
// The graph's samples and the per-pixel-column view the chart draws.
#include "GraphData.h"

#include <tvmplat/cp1251.hpp>

#include <QFile>
#include <algorithm>
#include <cmath>

#include "Toexcell.h"

// Stores one reading per series for every sample and reduces them to what a plot of a given pixel
// width can show. Add appends to all series at once, so a sample index means the same moment in
// each, and keeps running extremes that Range returns without a scan. Dense tells which reduction
// suits an interval: View builds polylines, Envelope builds vertical spans using Column. SaveTable
// writes every stored sample, whatever the plot shows.
void GraphData::Add(const Sample &values) {
    for (int s = 0; s < kSeries; ++s) {
        const float v = values[size_t(s)];
        values_[size_t(s)].push_back(v);
        if (std::isnan(v)) continue;
        if (!any_[size_t(s)]) lo_[size_t(s)] = hi_[size_t(s)] = v;
        lo_[size_t(s)] = std::min(lo_[size_t(s)], v);
        hi_[size_t(s)] = std::max(hi_[size_t(s)], v);
        any_[size_t(s)] = true;
    }
}

void GraphData::Clear() {
    // Swapping with an empty vector releases the memory, which clear() need not do. The old
    // extremes may stay, since Add reseeds them while any_ is false.
    for (auto &v : values_) std::vector<float>().swap(v);
    any_.fill(false);
}

QString GraphData::TimeLabel(size_t n) {
    // Sample 90 gives "1.50"; sample 59 gives 5900 / 60 = 98, so "0.98".
    return QString::asprintf("%d.%02d", int(n / 60), int((n % 60) * 100 / 60));
}

bool GraphData::Range(int series, float &lo, float &hi) const {
    if (!any_[size_t(series)]) return false;
    lo = lo_[size_t(series)];
    hi = hi_[size_t(series)];
    return true;
}

namespace {

// A segment is created by the first point after a gap, so leading or repeated gaps leave no empty
// segments.
struct SegmentBuilder {
    std::vector<QList<QPointF>> segments;
    bool open = false;
    void point(double x, float y) {
        if (!open) segments.emplace_back();
        open = true;
        segments.back().append(QPointF(x, double(y)));
    }
    void gap() { open = false; }
};

}  // namespace

std::vector<QList<QPointF>> GraphData::View(int series, double x0, double x1, int columns) const {
    const std::vector<float> &v = values_[size_t(series)];
    SegmentBuilder out;
    if (v.empty() || x1 < x0) return out.segments;
    // One sample beyond each end, so that lines leave the plot at its edges.
    const size_t first = size_t(std::clamp(std::floor(x0 * 60.0) - 1, 0.0, double(v.size() - 1)));
    const size_t last = size_t(std::clamp(std::ceil(x1 * 60.0) + 1, 0.0, double(v.size() - 1)));
    const size_t n = last - first + 1;
    columns = std::max(columns, 1);
    // With two samples or fewer a column, a minimum and maximum would save nothing, so every
    // sample is kept.
    if (n <= size_t(columns) * 2) {
        for (size_t k = first; k <= last; ++k) {
            if (std::isnan(v[k])) out.gap();
            else out.point(X(k), v[k]);
        }
        return out.segments;
    }
    for (int c = 0; c < columns; ++c) {
        // Integer bounds share out all samples without overlap: 10 samples in 3 columns split at
        // 0, 3, 6 and 10.
        const size_t a = first + n * size_t(c) / size_t(columns);
        const size_t b = first + n * size_t(c + 1) / size_t(columns);
        // b lies one past the bucket and so marks "no value found yet".
        size_t kmin = b, kmax = b;
        for (size_t k = a; k < b; ++k) {
            if (std::isnan(v[k])) continue;
            if (kmin == b || v[k] < v[kmin]) kmin = k;
            if (kmax == b || v[k] > v[kmax]) kmax = k;
        }
        if (kmin == b) {
            out.gap();
            continue;
        }
        // In the order they occurred, so that the line keeps its shape.
        const size_t p = std::min(kmin, kmax), q = std::max(kmin, kmax);
        out.point(X(p), v[p]);
        if (q != p) out.point(X(q), v[q]);
    }
    return out.segments;
}

bool GraphData::Dense(double x0, double x1, int columns) const {
    if (!(x1 > x0) || Count() == 0) return false;
    const double first = std::max(0.0, std::floor(x0 * 60.0));
    const double last = std::min(double(Count() - 1), std::ceil(x1 * 60.0));
    return last - first + 1 > 2.0 * std::max(columns, 1);
}

long GraphData::Column(size_t k, double x0, double x1, int columns) {
    // floor, not truncation, keeps samples just left of x0 in column -1 instead of column 0.
    return long(std::floor((X(k) - x0) * double(columns) / (x1 - x0)));
}

void GraphData::Envelope(int series, double x0, double x1, int columns, int from, std::vector<Span> &out) const {
    out.resize(size_t(std::max(columns, 0)));
    from = std::clamp(from, 0, int(out.size()));
    for (size_t c = size_t(from); c < out.size(); ++c) out[c] = Span{NAN, NAN};
    const std::vector<float> &v = values_[size_t(series)];
    if (v.empty() || !(x1 > x0) || from >= columns) return;
    // The first sample in column `from` or after it; the estimate from the
    // column's left edge is corrected for rounding.
    const double edge = (x0 + double(from) * (x1 - x0) / double(columns)) * 60.0;
    // For x0 = 0, x1 = 10, 100 columns and from = 50, the edge is 5 minutes, sample 300.
    size_t k = size_t(std::clamp(std::ceil(edge), 0.0, double(v.size())));
    while (k > 0 && Column(k - 1, x0, x1, columns) >= from) --k;
    while (k < v.size() && Column(k, x0, x1, columns) < from) ++k;
    long current = -1;
    for (; k < v.size(); ++k) {
        const long c = Column(k, x0, x1, columns);
        // Columns never decrease as k grows, so nothing further on can be visible.
        if (c >= columns) break;
        const float y = v[k];
        if (std::isnan(y)) continue;
        Span &s = out[size_t(c)];
        if (c != current) {
            current = c;
            s = Span{y, y};
            // Joined to the sample before, when that one has a value.
            if (k > 0 && !std::isnan(v[k - 1])) {
                // The neighbour is read from the samples, not from out, so a partial update
                // starting at this column gives the same span as a full one.
                s.lo = std::min(s.lo, v[k - 1]);
                s.hi = std::max(s.hi, v[k - 1]);
            }
        }
        s.lo = std::min(s.lo, y);
        s.hi = std::max(s.hi, y);
    }
}

bool GraphData::SaveTable(const QString &path) const {
    QFile::remove(path);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    // A Windows-1251 text, like every file the workstation writes.
    QByteArray text =
        " Время\t Эталон\t P1\t P2\t P3\t P4\t I1\t I2\t I3\t I4\t Err1\t Err2\t Err3\t Err4\r\n\r\n"_cp1251;
    for (size_t k = 0; k < Count(); ++k) {
        text += TimeLabel(k).toLatin1() + '\t';
        for (int s = 0; s < kSeries; ++s) {
            const float y = values_[size_t(s)][k];
            // A gap is written as zero, which keeps the row's column count.
            text += station::FormatValue(std::isnan(y) ? 0.0 : double(y), 3).toLatin1() + '\t';
        }
        text += "\r\n";
        // Writing in pieces of about 1 MiB bounds the memory a long table needs.
        if (text.size() > (1 << 20)) {
            if (f.write(text) != text.size()) return false;
            text.clear();
        }
    }
    if (f.write(text) != text.size()) return false;
    // QFile buffers writes, so an error may surface only at this flush.
    return f.flush();
}

size_t GraphData::MemoryBytes() const {
    size_t n = sizeof *this;
    // Capacity counts the reserved space too, not just the stored samples.
    for (const auto &v : values_) n += v.capacity() * sizeof(float);
    return n;
}
