// SPDX-License-Identifier: GPL-3.0-or-later
// HART mode: the device panel above, and below it, chosen by two captions,
// the current output panel or the sensor trim panel.
#ifndef TVMSTATION_UNIT_2_HART_H
#define TVMSTATION_UNIT_2_HART_H

#include "ModeFrame.h"
#include "Unit_2_1_hart.h"
#include "Unit_2_2_hart.h"
#include "Unit_2_3_hart.h"
#include "ui_Unit_2_hart.h"

class TFrame_Mode_2_HART : public TModeFrame, public Ui::TFrame_Mode_2_HART {
    Q_OBJECT
public:
    explicit TFrame_Mode_2_HART(QWidget *parent = nullptr);
    void Refresh() override;
    // A click on one of the two captions.
    void Type_Click(QLabel *sender);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

#endif
