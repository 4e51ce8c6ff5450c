// SPDX-License-Identifier: GPL-3.0-or-later
// Поверка ДД HART: automatic verification of the HART transmitters on the
// four channels, with optional adjustment first.
#ifndef TVMSTATION_UNIT_5_POVH_H
#define TVMSTATION_UNIT_5_POVH_H

#include <array>

#include "ModeFrame.h"

class QLabel;
class QLineEdit;
class TPanel;

class TFrame_Mode_5_PovH : public TModeFrame {
    Q_OBJECT
public:
    explicit TFrame_Mode_5_PovH(QWidget *parent = nullptr);

    void SetActive(bool flag) override;
    void Refresh() override;
    bool IsRunning() const { return running_; }
    void StartStopClick();

    QWidget *Panel_Options, *Panel_Tol;
    TPanel *pn_Tune;
    std::array<QLineEdit *, 4> ed_Tol{};
    std::array<QLabel *, 9> lab_Points{};
    QLabel *lab_Channel, *lab_Status;
    TPanel *pn_Start, *pn_Stop, *pn_Results;

private:
    void Start();
    void StopRun();
    void ReadTrimPanel();
    void RunEnded();
    void LinkLost();
    void ShowButtons();

    bool visible_ = false;
    bool running_ = false;
};

#endif
