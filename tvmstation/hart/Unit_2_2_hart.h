// SPDX-License-Identifier: GPL-3.0-or-later
// Current output panel of the HART mode: checks the transmitters' output at
// 4, 12 and 20 mA (task 12), trims it (task 13), leaves fixed current
// (task 15), and shows each channel's deviation in per cent.
#ifndef TVMSTATION_UNIT_2_2_HART_H
#define TVMSTATION_UNIT_2_2_HART_H

#include <QWidget>
#include <array>

#include "ui_Unit_2_2_hart.h"

class TPanel;

class TFrame_Mode_2_2_HART : public QWidget, public Ui::TFrame_Mode_2_2_HART {
    Q_OBJECT
public:
    explicit TFrame_Mode_2_2_HART(QWidget *parent = nullptr);
    void Refresh();
    // Before tasks 12 and 13: true when they may start, else the notice is shown.
    static bool PreconditionsMet();

public slots:
    void pnCheckClick();
    void pnTuneClick();
    void pnCheckStopClick();
    void OnOff_Ch_Click(TPanel *sender);

private:
    void UpdateTable();
    void Start(int task);
    // The last check's or trim's error (library text), "" when none.
    void ShowFailure();
    QString failure_;
    std::array<TPanel *, 4> onOff_;
    std::array<std::array<TPanel *, 3>, 4> cells_;
};

#endif
