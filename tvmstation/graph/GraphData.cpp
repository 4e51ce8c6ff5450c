// SPDX-License-Identifier: GPL-3.0-or-later
// The graph's samples and the per-pixel-column view the chart draws.
#include "GraphData.h"

#include <tvmplat/cp1251.hpp>

#include <QFile>
#include <algorithm>
#include <cmath>
#include <tuple>

#include "Toexcell.h"

// Appends samples to thirteen parallel series and answers a chart's questions from them: overall
// range, polylines, per-column spans and a saved text table. Add updates the raw values and both
// block levels together, so block j of a level covers samples j*size up to (j+1)*size, and
// Extremes depends on that match. Envelope asks Dense which way to go: DenseEnvelope assigns
// samples to columns with Column and reads their Extremes, while SparseEnvelope clips the segments
// between neighbouring samples.
void GraphData::Add(const Sample &values) {
    for (int s = 0; s < kSeries; ++s) {
        const float v = values[size_t(s)];
        const size_t k = values_[size_t(s)].size();
        for (auto [size, lo, hi] : {std::tuple{kFine, &fineLo_[size_t(s)], &fineHi_[size_t(s)]},
                                    std::tuple{kCoarse, &coarseLo_[size_t(s)], &coarseHi_[size_t(s)]}}) {
            // k is the index this sample is about to get, so fine blocks open at 0, 16, 32 and so
            // on. The infinities let the first real value replace both ends.
            if (k % size == 0) {
                lo->push_back(INFINITY);
                hi->push_back(-INFINITY);
            }
            // (comparisons with NaN are false: a gap changes no block)
            if (v < lo->back()) lo->back() = v;
            if (v > hi->back()) hi->back() = v;
        }
        values_[size_t(s)].push_back(v);
        if (std::isnan(v)) continue;
        // The first real value seeds both ends, since lo_ and hi_ may still hold values from
        // before a Clear.
        if (!any_[size_t(s)]) lo_[size_t(s)] = hi_[size_t(s)] = v;
        lo_[size_t(s)] = std::min(lo_[size_t(s)], v);
        hi_[size_t(s)] = std::max(hi_[size_t(s)], v);
        any_[size_t(s)] = true;
    }
}

void GraphData::Clear() {
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    for (auto &v : values_) std::vector<float>().swap(v);
    for (auto *blocks : {&fineLo_, &fineHi_, &coarseLo_, &coarseHi_})
        for (auto &v : *blocks) std::vector<float>().swap(v);
    // lo_ and hi_ keep their old numbers; this flag alone makes Range refuse them and Add seed
    // them again.
    any_.fill(false);
}

// Integer division truncates the hundredths: n = 90 gives 1.50 and n = 59 gives 0.98.
QString GraphData::TimeLabel(size_t n) { return QString::asprintf("%d.%02d", int(n / 60), int((n % 60) * 100 / 60)); }

bool GraphData::Range(int series, float &lo, float &hi) const {
    // lo and hi are left unwritten here, so the caller must test the result first.
    if (!any_[size_t(series)]) return false;
    lo = lo_[size_t(series)];
    hi = hi_[size_t(series)];
    return true;
}

namespace {

struct SegmentBuilder {
    std::vector<QList<QPointF>> segments;
    bool open = false;
    void point(double x, float y) {
        if (!open) segments.emplace_back();
        open = true;
        segments.back().append(QPointF(x, double(y)));
    }
    // Only the flag changes; the next point opens the segment, so leading, trailing or repeated
    // gaps leave no empty segments.
    void gap() { open = false; }
};

}  // namespace

std::vector<QList<QPointF>> GraphData::View(int series, double x0, double x1, int columns) const {
    const std::vector<float> &v = values_[size_t(series)];
    SegmentBuilder out;
    // The empty case must leave before v.size() - 1 below, which would wrap around.
    if (v.empty() || x1 < x0) return out.segments;
    // One sample beyond each end, so that lines leave the plot at its edges.
    const size_t first = size_t(std::clamp(std::floor(x0 * 60.0) - 1, 0.0, double(v.size() - 1)));
    const size_t last = size_t(std::clamp(std::ceil(x1 * 60.0) + 1, 0.0, double(v.size() - 1)));
    const size_t n = last - first + 1;
    columns = std::max(columns, 1);
    // Few enough samples pass through unchanged. Beyond that each column adds at most two points,
    // so the result stays within 2 * columns either way.
    if (n <= size_t(columns) * 2) {
        for (size_t k = first; k <= last; ++k) {
            if (std::isnan(v[k])) out.gap();
            else out.point(X(k), v[k]);
        }
        return out.segments;
    }
    for (int c = 0; c < columns; ++c) {
        // Equal shares by sample count, each ending where the next begins: 10 samples over 4
        // columns split at 0, 2, 5, 7 and 10.
        const size_t a = first + n * size_t(c) / size_t(columns);
        const size_t b = first + n * size_t(c + 1) / size_t(columns);
        // b lies outside the share, so it marks that no value was found yet.
        size_t kmin = b, kmax = b;
        for (size_t k = a; k < b; ++k) {
            if (std::isnan(v[k])) continue;
            if (kmin == b || v[k] < v[kmin]) kmin = k;
            if (kmax == b || v[k] > v[kmax]) kmax = k;
        }
        // Only a share without any value breaks the line; a gap among values is bridged.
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
    // Written as a negation so that a NaN limit is refused too.
    if (!(x1 > x0) || Count() == 0) return false;
    const double first = std::max(0.0, std::floor(x0 * 60.0));
    const double last = std::min(double(Count() - 1), std::ceil(x1 * 60.0));
    // With 1000 samples, 0 to 10 minutes spans samples 0 to 600, so 601: dense at 300 columns, not
    // at 301.
    return last - first + 1 > 2.0 * std::max(columns, 1);
}

long GraphData::Column(size_t k, double x0, double x1, int columns) {
    // floor, not a plain cast, keeps samples just left of x0 in column -1 instead of 0. x0 and x1
    // must differ.
    return long(std::floor((X(k) - x0) * double(columns) / (x1 - x0)));
}

void GraphData::Extremes(int series, size_t a, size_t b, float &lo, float &hi) const {
    const std::vector<float> &v = values_[size_t(series)];
    lo = INFINITY, hi = -INFINITY;
    auto scan = [&](size_t from, size_t to) {
        for (size_t k = from; k < to; ++k) {
            if (v[k] < lo) lo = v[k];
            if (v[k] > hi) hi = v[k];
        }
    };
    // Blocks [from, to) of the given size, from their extremes.
    auto blocks = [&](const std::vector<float> &blo, const std::vector<float> &bhi, size_t from, size_t to) {
        for (size_t j = from; j < to; ++j) {
            lo = std::min(lo, blo[j]);
            hi = std::max(hi, bhi[j]);
        }
    };
    // Only whole blocks count, so the start rounds up and the end down. For [10, 1000) the fine
    // blocks are 1 to 61, and samples 10 to 15 and 992 to 999 are scanned singly. Of those blocks,
    // coarse 1 and 2 replace fine 16 to 47.
    const size_t fineA = (a + kFine - 1) / kFine, fineB = b / kFine;
    if (fineA >= fineB) return scan(a, b);
    scan(a, fineA * kFine);
    scan(fineB * kFine, b);
    const std::vector<float> &flo = fineLo_[size_t(series)], &fhi = fineHi_[size_t(series)];
    const size_t per = kCoarse / kFine;
    const size_t coarseA = (fineA + per - 1) / per, coarseB = fineB / per;
    if (coarseA >= coarseB) return blocks(flo, fhi, fineA, fineB);
    blocks(flo, fhi, fineA, coarseA * per);
    blocks(flo, fhi, coarseB * per, fineB);
    blocks(coarseLo_[size_t(series)], coarseHi_[size_t(series)], coarseA, coarseB);
}

void GraphData::Envelope(int series, double x0, double x1, int columns, int from, std::vector<Span> &out) const {
    out.resize(size_t(std::max(columns, 0)));
    from = std::clamp(from, 0, int(out.size()));
    // Reset first, because the dense path writes only columns that have a value and the sparse
    // path widens what it finds.
    for (size_t c = size_t(from); c < out.size(); ++c) out[c] = Span{NAN, NAN};
    if (values_[size_t(series)].empty() || !(x1 > x0) || from >= columns) return;
    if (Dense(x0, x1, columns)) DenseEnvelope(series, x0, x1, columns, from, out);
    else SparseEnvelope(series, x0, x1, columns, from, out);
}

void GraphData::DenseEnvelope(int series, double x0, double x1, int columns, int from, std::vector<Span> &out) const {
    const std::vector<float> &v = values_[size_t(series)];
    // The first sample in column c or after it; the estimate from the
    // column's left edge is corrected for rounding.
    auto firstOf = [&](int c) {
        const double edge = (x0 + double(c) * (x1 - x0) / double(columns)) * 60.0;
        // Clamped to v.size(), which stands for no such sample and ends the loop below.
        size_t k = size_t(std::clamp(std::ceil(edge), 0.0, double(v.size())));
        while (k > 0 && Column(k - 1, x0, x1, columns) >= c) --k;
        while (k < v.size() && Column(k, x0, x1, columns) < c) ++k;
        return k;
    };
    size_t a = firstOf(from);
    for (int c = from; c < columns && a < v.size(); ++c) {
        const size_t b = firstOf(c + 1);
        float lo, hi;
        Extremes(series, a, b, lo, hi);
        // False for a column with no samples or only gaps, which keeps its NaN.
        if (lo <= hi) {
            // Joined to the sample before, when both have a value.
            if (a > 0 && !std::isnan(v[a]) && !std::isnan(v[a - 1])) {
                lo = std::min(lo, v[a - 1]);
                hi = std::max(hi, v[a - 1]);
            }
            out[size_t(c)] = Span{lo, hi};
        }
        a = b;
    }
}

void GraphData::SparseEnvelope(int series, double x0, double x1, int columns, int from, std::vector<Span> &out) const {
    const std::vector<float> &v = values_[size_t(series)];
    const double xs = double(columns) / (x1 - x0);
    auto px = [&](size_t k) { return (X(k) - x0) * xs; };
    auto widen = [&](int c, float y) {
        if (c < from || c >= columns) return;
        Span &sp = out[size_t(c)];
        // NaN has to be replaced outright, as std::min and std::max would hand it back.
        if (std::isnan(sp.lo)) sp = Span{y, y};
        else sp.lo = std::min(sp.lo, y), sp.hi = std::max(sp.hi, y);
    };
    // From the sample before column `from` (its segment enters the column)
    // to the first beyond the last column.
    const double firstX = x0 + double(from) / xs;
    size_t k = size_t(std::clamp(std::floor(firstX * 60.0) - 1, 0.0, double(v.size() - 1)));
    const size_t last = size_t(std::clamp(std::ceil(x1 * 60.0) + 1, 0.0, double(v.size() - 1)));
    for (; k <= last; ++k) {
        if (std::isnan(v[k])) continue;
        const double pa = px(k);
        const bool joined = k + 1 < v.size() && !std::isnan(v[k + 1]);
        // A sample with a value before it was already drawn as the end of that segment.
        const bool alone = !joined && (k == 0 || std::isnan(v[k - 1]));
        if (alone) widen(int(std::floor(pa)), v[k]);
        if (!joined) continue;
        const double pb = px(k + 1);
        const double ya = double(v[k]), yb = double(v[k + 1]);
        const long ca = long(std::floor(pa)), cb = long(std::floor(pb));
        for (long c = std::max<long>(ca, from); c <= std::min<long>(cb, columns - 1); ++c) {
            const double xa = std::max(pa, double(c)), xb = std::min(pb, double(c + 1));
            // Shares of the segment at the column's two edges. From pixel 2.5 to 5.5 with values 0
            // to 3, column 3 gets 1/6 and 1/2, so 0.5 to 1.5.
            const double ta = pb > pa ? (xa - pa) / (pb - pa) : 0, tb = pb > pa ? (xb - pa) / (pb - pa) : 1;
            widen(int(c), float(ya + (yb - ya) * ta));
            widen(int(c), float(ya + (yb - ya) * tb));
        }
    }
}

bool GraphData::SaveTable(const QString &path) const {
    // An existing table is removed before the open, so it is gone even when the open fails.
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
            // A gap is written as the number 0.
            text += station::FormatValue(std::isnan(y) ? 0.0 : double(y), 3).toLatin1() + '\t';
        }
        text += "\r\n";
        // Written out in pieces of about a megabyte, so a long recording is not held as text a
        // second time.
        if (text.size() > (1 << 20)) {
            if (f.write(text) != text.size()) return false;
            text.clear();
        }
    }
    if (f.write(text) != text.size()) return false;
    // QFile buffers writes, so an error may only show up here.
    return f.flush();
}

size_t GraphData::MemoryBytes() const {
    size_t n = sizeof *this;
    // Counts reserved capacity, not just the samples in use.
    for (const auto &v : values_) n += v.capacity() * sizeof(float);
    for (auto *blocks : {&fineLo_, &fineHi_, &coarseLo_, &coarseHi_})
        for (const auto &v : *blocks) n += v.capacity() * sizeof(float);
    return n;
}
