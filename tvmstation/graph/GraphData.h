// SPDX-License-Identifier: GPL-3.0-or-later
// The graph's samples: thirteen series of one value a second, kept whole
// for the saved table, and the per-pixel view the chart draws (the minimum
// and maximum of every pixel column), so that a whole shift stays fluid.
#ifndef TVMSTATION_GRAPHDATA_H
#define TVMSTATION_GRAPHDATA_H

#include <QList>
#include <QPointF>
#include <QString>
#include <array>
#include <vector>

class GraphData {
public:
    static constexpr int kSeries = 13;
    using Sample = std::array<float, kSeries>;  // NaN: no value (a gap)

    void Add(const Sample &values);
    void Clear();
    size_t Count() const { return values_[0].size(); }
    float Value(int series, size_t k) const { return values_[size_t(series)][k]; }
    // X of sample k: minutes, one sample a second.
    static double X(size_t k) { return double(k) / 60.0; }
    // "%d.%02d": minutes and hundredths of a minute counted in samples.
    static QString TimeLabel(size_t n);
    // Lowest and highest value of a series; false when it has none.
    bool Range(int series, float &lo, float &hi) const;

    // The polyline of a series between x0 and x1 (minutes) for a plot
    // `columns` pixels wide; every run without gaps is one segment.
    std::vector<QList<QPointF>> View(int series, double x0, double x1, int columns) const;

    // Whether the samples between x0 and x1 are more than two a pixel
    // column: then a line is drawn from its per-column envelope.
    bool Dense(double x0, double x1, int columns) const;
    // Pixel column of sample k in a plot `columns` wide showing x0..x1
    // (may lie outside 0..columns-1).
    static long Column(size_t k, double x0, double x1, int columns);
    // What a line through the samples covers in one pixel column; lo is
    // NaN where the line does not pass the column.  Where the samples are
    // more than two a column (Dense): the lowest and highest of the samples
    // in it and of the sample just before the first of them (the segment
    // that joins the column to its left neighbour).  Where they are fewer:
    // the part of each segment between two samples that lies within the
    // column, and a lone sample between gaps as a point.
    struct Span {
        float lo, hi;
    };
    // The spans of columns [from, columns) into out[from..]; out is sized
    // to `columns`, the columns before `from` are left as they are.  The
    // cost is that of the columns, not of the samples behind them: a
    // column of many samples is read from blocks of 64.
    void Envelope(int series, double x0, double x1, int columns, int from, std::vector<Span> &out) const;

    // The tab-separated table; false when the file cannot be written.
    bool SaveTable(const QString &path) const;

    size_t MemoryBytes() const;

private:
    // Two levels of blocks: a column of many samples is read from the
    // coarse blocks inside it, the fine blocks at its ends and at most a
    // few samples beyond them.
    static constexpr size_t kFine = 16, kCoarse = 256;
    // Lowest and highest value of samples [a, b) of a series; lo > hi when
    // none of them has a value.
    void Extremes(int series, size_t a, size_t b, float &lo, float &hi) const;
    void DenseEnvelope(int series, double x0, double x1, int columns, int from, std::vector<Span> &out) const;
    void SparseEnvelope(int series, double x0, double x1, int columns, int from, std::vector<Span> &out) const;

    std::array<std::vector<float>, kSeries> values_;
    // Per block of kFine and of kCoarse samples: the lowest and highest
    // value (+inf and -inf while none has a value).
    std::array<std::vector<float>, kSeries> fineLo_, fineHi_, coarseLo_, coarseHi_;
    std::array<float, kSeries> lo_{}, hi_{};
    std::array<bool, kSeries> any_{};
};

#endif
