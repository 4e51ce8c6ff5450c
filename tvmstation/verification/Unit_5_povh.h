// SPDX-License-Identifier: GPL-3.0-or-later
// Поверка ДД HART: automatic verification of the HART transmitters on the
// four channels, with optional adjustment first.
#ifndef TVMSTATION_UNIT_5_POVH_H
#define TVMSTATION_UNIT_5_POVH_H

#include <array>

#include "ModeFrame.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class TPanel;

class TFrame_Mode_5_PovH : public TModeFrame {
    Q_OBJECT
public:
    explicit TFrame_Mode_5_PovH(QWidget *parent = nullptr);
    ~TFrame_Mode_5_PovH() override;

    void SetActive(bool flag) override;
    void Refresh() override;
    bool IsRunning() const { return running_; }
    void StartStopClick();

    QWidget *Panel_Options, *Panel_Tol;
    TPanel *pn_Tune;
    // With adjustment: the points as found first, then trim, then as left.
    QCheckBox *chk_AsFound;
    std::array<QLineEdit *, 4> ed_Tol{};
    std::array<QLabel *, 9> lab_Points{};
    QLabel *lab_Channel, *lab_Status;
    TPanel *pn_Start, *pn_Stop, *pn_Results;

private:
    void Start();
    void StopRun();
    void ReadTrimPanel();
    void RunEnded();
    void AsFoundEnded();
    void StartAsLeft();
    void LinkLost();
    void ShowButtons();

    bool visible_ = false;
    bool running_ = false;
    bool asFoundPass_ = false;     // the points as found are being taken
    bool asLeftPending_ = false;   // they are in; the trim and the points as left come next
    uint32_t asLeftEvent_ = 0;     // the platform event that starts them
};

#endif
