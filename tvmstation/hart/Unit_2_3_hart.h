// SPDX-License-Identifier: GPL-3.0-or-later
// Sensor trim panel of the HART mode: the operator's trim pressures,
// corridor and readiness time, the channels taking part, the check of the
// trim pressures against each device's range, and task 14.
#ifndef TVMSTATION_UNIT_2_3_HART_H
#define TVMSTATION_UNIT_2_3_HART_H

#include <QWidget>
#include <array>

#include "ui_Unit_2_3_hart.h"

class TPanel;

// The sensor trim a HART verification with adjustment uses: the trim
// pressures (kPa), the corridor (%) and the readiness time (s).
struct HartTrimSettings {
    float pmin = 0, pmax = 0, corridor = 0;
    int32_t time = 0;
};

class TFrame_Mode_2_3_HART : public QWidget, public Ui::TFrame_Mode_2_3_HART {
    Q_OBJECT
public:
    explicit TFrame_Mode_2_3_HART(QWidget *parent = nullptr);
    void Refresh();
    // The message for trim pressures that lie too far from a device's
    // range lo..hi (kPa), "" when they fit.
    static QString TrimRangeMessage(float lo, float hi, float pmin, float pmax);
    // The panel's trim settings; false with why naming the field that
    // holds no number.
    bool TrimSettings(HartTrimSettings &out, QString *why) const;

public slots:
    void pnTuneClick();
    void pnCheckStopClick();
    void pn_OnOff_Click(TPanel *sender);

private:
    void UpdateTable();
    void ClearResults();
    void ProposeRange(int channel);
    // The first refusal of a trim, kept and shown on the panel until the
    // next start ("" when none).
    void NoteFailure();
    void ShowFailure();
    QString failure_;
    bool ventAsked_ = false;  // the end of this trim has asked to vent
    void AskToVent();
    std::array<TPanel *, 4> onOff_;
    std::array<std::array<TPanel *, 2>, 4> cells_;
};

#endif
