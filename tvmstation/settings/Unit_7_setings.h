// SPDX-License-Identifier: GPL-3.0-or-later
// Calibrator settings mode: shows the calibrator's settings and identity,
// reads them (task 7) and writes the operator's changes (task 8).
#ifndef TVMSTATION_UNIT_7_SETINGS_H
#define TVMSTATION_UNIT_7_SETINGS_H

#include "ModeFrame.h"
#include "ui_Unit_7_setings.h"

class TPanel;
class TFrame_Mode_1_Reg;
class TFrame_Mode_6_Graph;

class TFrame_Mode_7_Setings : public TModeFrame, public Ui::TFrame_Mode_7_Setings {
    Q_OBJECT
public:
    explicit TFrame_Mode_7_Setings(QWidget *parent = nullptr);
    // The regulation frame gets the stored set point; the graph is
    // cleared after a write.
    void SetPartners(TFrame_Mode_1_Reg *regul, TFrame_Mode_6_Graph *graph);
    void Refresh() override;

public slots:
    void Panel_ReadClick();
    void Panel_SetClick();
    void cbS_Change();

private:
    void ShowSettings();
    void ShowIdentity();
    TFrame_Mode_1_Reg *regul_ = nullptr;
    TFrame_Mode_6_Graph *graph_ = nullptr;
};

#endif
