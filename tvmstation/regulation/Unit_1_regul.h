// SPDX-License-Identifier: GPL-3.0-or-later
// Regulation mode: the reference pressure in large digits coloured by its
// distance from the set point, the bar gauge, the set point entry and
// steps, regulation on and off, pressure rate and barometer.
#ifndef TVMSTATION_UNIT_1_REGUL_H
#define TVMSTATION_UNIT_1_REGUL_H

#include "ModeFrame.h"
#include "ui_Unit_1_regul.h"

class TPanel;

class TFrame_Mode_1_Reg : public TModeFrame, public Ui::TFrame_Mode_1_Reg {
    Q_OBJECT
public:
    explicit TFrame_Mode_1_Reg(QWidget *parent = nullptr);
    void Refresh() override;
    // Takes the set point from Edit_P_target and sends it.
    void ApplySetPoint();

public slots:
    void UpDown_Btn_Click();
    void SetOnOff_regulClick(TPanel *sender);

private:
    void UpdateGauge();
    void ShowMeasurement();
    void ShowDisconnected();
};

#endif
