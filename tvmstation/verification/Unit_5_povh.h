// SPDX-License-Identifier: GPL-3.0-or-later
// Поверка ДД HART: automatic verification of the HART transmitters on the
// four channels, with optional adjustment first.
#ifndef TVMSTATION_UNIT_5_POVH_H
#define TVMSTATION_UNIT_5_POVH_H

#include <procedure/session.h>

#include <array>

#include "ModeFrame.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class TFrame_Mode_2_3_HART;
class TPanel;

class TFrame_Mode_5_PovH : public TModeFrame, procedure::RunObserver {
    Q_OBJECT
public:
    explicit TFrame_Mode_5_PovH(QWidget *parent = nullptr);
    ~TFrame_Mode_5_PovH() override;

    // What the screen works with: the run session that starts and follows
    // its runs, and the HART mode's sensor trim panel whose settings a run
    // with adjustment takes.  Set once, before the first run.
    void SetPartners(procedure::RunSession *session, const TFrame_Mode_2_3_HART *trim);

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

signals:
    // "Результаты": the run screen, which shows the results.
    void ResultsWanted();

private:
    void Start();
    void StopRun();
    bool ReadTrimPanel();
    void RunEnded(const procedure::RunSession &s) override;
    void ShowButtons();
    bool Mine(const procedure::RunSession &s) const { return s.Type() == procedure::RunType::Hart; }

    procedure::RunSession *session_ = nullptr;
    const TFrame_Mode_2_3_HART *trim_ = nullptr;
    bool visible_ = false;
    bool running_ = false;
    bool endShown_ = false;  // the strip of the run that just ended, shown once more
};

#endif
