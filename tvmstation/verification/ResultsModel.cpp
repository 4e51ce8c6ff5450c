// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultsModel.h"

#include <cmath>

#include <metrology/limits.h>

#include "Toexcell.h"

namespace station {

// Turns the run's results record into rows for a Qt table view. Show copies the valid records and
// their judgements into rows_, and the view reads them back through data, which asks Text for what
// a cell says and Colour for its text colour. Both tell the column groups apart by testing the
// highest start first, so those tests must follow the order of the Column enum. The rows are
// copies: a later change in the device record is seen after another Show.
const QColor kGoodText{0, 159, 0};
const QColor kBadText{206, 0, 0};
const QColor kGreyText{192, 192, 192};          // readable on the dark panel
const QColor kConditionalText{230, 140, 0};     // a conditional pass: inside the guard band, within T
const QColor kConditionalFailText{190, 60, 0};  // a conditional fail: inside the guard band, beyond T
const QColor kWarningText{150, 120, 0};         // the early warning: beyond k_Korr * T, not a verdict

namespace {

struct VerdictColour {
    metrology::Verdict verdict;
    QColor colour;
};

// Looks the verdict up in a table that lives as long as the program, so the returned reference
// stays valid. A verdict not listed falls back to table[4], so the None entry must stay at that
// index.
const VerdictColour &ColourOf(metrology::Verdict v) {
    static const VerdictColour table[] = {
        {metrology::Verdict::Pass, kGoodText},
        {metrology::Verdict::ConditionalPass, kConditionalText},
        {metrology::Verdict::ConditionalFail, kConditionalFailText},
        {metrology::Verdict::Fail, kBadText},
        {metrology::Verdict::None, kGreyText},
    };
    for (const VerdictColour &c : table)
        if (c.verdict == v) return c;
    return table[4];
}

// What a column of a channel shows: 0 current, 1 pressure, 2 error.
enum Part { kCurrent, kPressure, kError };

}  // namespace

QColor VerdictColor(metrology::Verdict v) { return ColourOf(v).colour; }

// earlyWarning counts for a plain Pass alone: a conditional pass with the flag set keeps
// kConditionalText.
QColor PointColor(const procedure::PointResult &p) {
    return p.verdict == metrology::Verdict::Pass && p.earlyWarning ? kWarningText : VerdictColor(p.verdict);
}

QString TurText(double tur) {
    if (std::isnan(tur)) return QString();
    if (std::isinf(tur)) return "∞";
    return QString::fromStdString(metrology::NumberText(tur, 1));
}

TResultsModel::TResultsModel(QObject *parent) : QAbstractTableModel(parent) {}

void TResultsModel::Show(const TDev &dev, const procedure::RunResults &judged) {
    beginResetModel();
    rows_.clear();
    for (int i = 0; i < TDEV_POINTS; ++i) {
        const TResult &r = dev.Result[i];
        // Gaps in the record close up here: with Result[0] and Result[2] valid, the rows get
        // numbers 0 and 1 but records 0 and 2.
        if (!r.IsValid) continue;
        Row row;
        row.record = i;
        row.number = int(rows_.size());
        row.result = r;
        for (int c = 0; c < 4; ++c) {
            row.used[size_t(c)] = dev.Sens[c].IsUsed;
            // An unused channel keeps its optionals empty, which leaves its TUR, hysteresis and
            // colours blank.
            if (!row.used[size_t(c)]) continue;
            // Judgements are looked up by record index i, not by row number; a null answer leaves
            // the optional empty.
            if (const procedure::PointResult *p = judged.Point(c, i)) row.points[size_t(c)] = *p;
            if (const metrology::HysteresisPoint *h = judged.PairClosing(c, i)) row.pairs[size_t(c)] = *h;
        }
        rows_.push_back(row);
    }
    endResetModel();
}

void TResultsModel::Clear() {
    beginResetModel();
    rows_.clear();
    endResetModel();
}

void TResultsModel::RemoveRow(int row) {
    if (row < 0 || row >= int(rows_.size())) return;
    // The begin and end calls must enclose the erase, or attached views lose track of which row
    // went.
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
}

int TResultsModel::RecordOf(int row) const {
    return row >= 0 && row < int(rows_.size()) ? rows_[size_t(row)].record : -1;
}

// The channel is not checked and must be 0 to 3.
bool TResultsModel::HasPairs(int channel) const {
    for (const Row &r : rows_)
        if (r.pairs[size_t(channel)]) return true;
    return false;
}

int TResultsModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

int TResultsModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : kColumns; }

QString TResultsModel::Text(const Row &r, int column) const {
    if (column == kNumber) return QString::number(r.number);
    if (column == kReference) return FormatValue(r.result.P_etl, 4);
    if (column >= kHyst) {
        const auto &h = r.pairs[size_t(column - kHyst)];
        return h ? FormatValue(float(h->hyst_pct), 3) : QString();
    }
    if (column >= kTur) {
        const auto &p = r.points[size_t(column - kTur)];
        return p ? TurText(p->tur) : QString();
    }
    // Three columns per channel: column 9 gives (9 - 2) / 3 = 2 and remainder 1, the pressure of
    // the third channel.
    const int c = (column - kFirstChannel) / 3;
    if (!r.used[size_t(c)]) return QString();
    const TResultCh &ch = r.result.Ch[c];
    switch ((column - kFirstChannel) % 3) {
    case kCurrent: return FormatValue(ch.I, 2);
    case kPressure: return FormatValue(ch.P_I_kPa, 4);
    default: return FormatValue(ch.Err_pct, 3);
    }
}

QVariant TResultsModel::Colour(const Row &r, int column) const {
    if (column >= kHyst) {
        const auto &h = r.pairs[size_t(column - kHyst)];
        return h ? QVariant(VerdictColor(h->verdict)) : QVariant();
    }
    if (column >= kTur) {
        const auto &p = r.points[size_t(column - kTur)];
        return p ? QVariant(p->turLow ? kBadText : QColor(Qt::black)) : QVariant();
    }
    // Of the channel columns only the error is coloured (4, 7, 10 and 13); an empty QVariant
    // leaves the others to the view's default.
    if (column < kFirstChannel || (column - kFirstChannel) % 3 != kError) return {};
    const auto &p = r.points[size_t((column - kFirstChannel) / 3)];
    return p ? QVariant(PointColor(*p)) : QVariant();
}

QVariant TResultsModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size()) || index.column() >= kColumns) return {};
    const Row &r = rows_[size_t(index.row())];
    if (role == Qt::DisplayRole) return Text(r, index.column());
    if (role == Qt::ForegroundRole) return Colour(r, index.column());
    // Any cell of a row answers UserRole with its record index, so a caller can get from a
    // selection back to the record.
    if (role == Qt::UserRole) return r.record;
    return {};
}

QVariant TResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (section == kNumber) return "№";
    if (section == kReference) return "Эталон";
    if (section >= kHyst) return QString("Вар. % [%1]").arg(section - kHyst + 1);
    if (section >= kTur) return QString("TUR [%1]").arg(section - kTur + 1);
    static const char *const parts[] = {"Iизм. [%1]", "Pизм. [%1]", "Погр. % [%1]"};
    // Column 13 gives remainder 2 and channel 3, shown counted from one: "Погр. % [4]".
    return QString(parts[(section - kFirstChannel) % 3]).arg((section - kFirstChannel) / 3 + 1);
}

}  // namespace station
