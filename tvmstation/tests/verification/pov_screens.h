// SPDX-License-Identifier: GPL-3.0-or-later
// Test support for the verification screens: operator actions on the
// parameters screen's table and the panels, through mouse and keys.
#ifndef TVMSTATION_TESTS_POV_SCREENS_H
#define TVMSTATION_TESTS_POV_SCREENS_H

#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include "TPanel.h"
#include "Unit_3_param.h"
#include "Unit_4_pov.h"
#include "station_link.h"

namespace povtest {

inline void Press(QWidget *w) {
    QTest::mousePress(w, Qt::LeftButton);
    QTest::mouseRelease(w, Qt::LeftButton);
}

// Mouse down on a cell of the sensors table (channel 0..3).
inline void ClickCell(TFrame_Mode_3_Param &f, int row, int channel) {
    const QModelIndex index = f.ListView_Sens->model()->index(row, channel + 1);
    QTest::mousePress(f.ListView_Sens->viewport(), Qt::LeftButton, {}, f.ListView_Sens->visualRect(index).center());
}

// One row of the run screen's results list, read as the operator sees it.
struct ResultRow {
    const QAbstractItemModel *model;
    int row;
    QString text(int column) const { return model->index(row, column).data().toString(); }
    QColor colour(int column) const { return model->index(row, column).data(Qt::ForegroundRole).value<QColor>(); }
};
inline ResultRow ResultAt(const TFrame_Mode_4_Pov &p, int row) { return {p.ListView_Result->model(), row}; }
inline int ResultRows(const TFrame_Mode_4_Pov &p) { return p.ListView_Result->model()->rowCount(); }

inline QString Cell(const TFrame_Mode_3_Param &f, int row, int channel) {
    return f.ListView_Sens->topLevelItem(row)->text(channel + 1);
}

// Types into the cell's editor and commits with Enter.
inline void EditCell(TFrame_Mode_3_Param &f, int row, int channel, const QString &text) {
    ClickCell(f, row, channel);
    f.ed_Cell->clear();
    stationtest::Type(f.ed_Cell, text + "\r");
}

// Switches a channel on (when off) and gives it the range lo..hi.
inline void SetSensor(TFrame_Mode_3_Param &f, int channel, const QString &lo, const QString &hi) {
    if (Cell(f, TFrame_Mode_3_Param::kRowOn, channel) != "Да") ClickCell(f, TFrame_Mode_3_Param::kRowOn, channel);
    EditCell(f, TFrame_Mode_3_Param::kRowPlo, channel, lo);
    EditCell(f, TFrame_Mode_3_Param::kRowPhi, channel, hi);
}

inline bool Measuring() {
    return ::Dev.LinkState == LINK_FOUND && ::Dev.IsMeasValid && ::Dev.S_IsValid && ::Dev.Cmu_IsValid;
}

}  // namespace povtest

#endif
