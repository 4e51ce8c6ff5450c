// SPDX-License-Identifier: GPL-3.0-or-later
// The run screen's results list: the rows of the run's results record as a
// table, one row per recorded point and for each channel its current,
// pressure and error in the colour of its verdict, its TUR and, on the
// row of the way down, its hysteresis pair.
#ifndef TVMSTATION_RESULTSMODEL_H
#define TVMSTATION_RESULTSMODEL_H

#include <QAbstractTableModel>
#include <QColor>

#include <array>
#include <optional>
#include <vector>

#include <procedure/results.h>
#include <tvm/tdev.h>

namespace station {

// The colours of the verdicts on the run screen.
extern const QColor kGoodText, kBadText, kGreyText, kConditionalText, kConditionalFailText, kWarningText;
QColor VerdictColor(metrology::Verdict v);
// A point's colour: its verdict's, except that a pass beyond k_Korr * T
// shows the operator's early warning (never over a worse verdict).
QColor PointColor(const procedure::PointResult &p);
// A TUR as the list shows it: "" without a value, "∞" for U = 0.
QString TurText(double tur);

class TResultsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Columns: the row's number and reference, then per channel its
    // current, pressure and error; then a TUR column per channel and a
    // hysteresis column per channel.
    enum Column { kNumber = 0, kReference = 1, kFirstChannel = 2, kTur = 14, kHyst = kTur + 4, kColumns = kHyst + 4 };
    static constexpr int ChannelColumn(int channel, int part) { return kFirstChannel + 3 * channel + part; }

    explicit TResultsModel(QObject *parent = nullptr);

    // The list anew: the valid rows of dev, numbered in order, with the
    // verdicts judged gave them.
    void Show(const TDev &dev, const procedure::RunResults &judged);
    void Clear();
    // Takes one row out; the others keep their numbers.
    void RemoveRow(int row);
    // The record's Result index of a row (-1: none).
    int RecordOf(int row) const;
    // Whether any row of channel c closes a hysteresis pair.
    bool HasPairs(int channel) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Row {
        int record = 0, number = 0;
        TResult result{};
        std::array<bool, 4> used{};
        std::array<std::optional<procedure::PointResult>, 4> points;
        std::array<std::optional<metrology::HysteresisPoint>, 4> pairs;
    };
    QString Text(const Row &r, int column) const;
    QVariant Colour(const Row &r, int column) const;
    std::vector<Row> rows_;
};

}  // namespace station

#endif
