// SPDX-License-Identifier: GPL-3.0-or-later
// Regulation mode: reference pressure, gauge, set point, regulation on and off.
#include "Unit_1_regul.h"

#include <tvm/tvm_const.h>

#include <QPushButton>
#include <QStyle>
#include <cmath>
#include <limits>

#include "TPanel.h"
#include "Toexcell.h"

using namespace station;

namespace {

// Shows the live reference pressure and takes the operator's set point and regulation switch.
// Refresh carries data from the shared record Dev to the widgets; input goes the other way, being
// stored in Dev before task 5 is run, since the task gets no argument. While the frame is active
// and linked, Refresh leaves the set point entry alone, so typing is not overwritten.
const QColor kLime{0, 255, 0}, kAqua{0, 255, 255}, kYellow{255, 255, 0};

// Whole number by truncation toward zero, held inside the int range
// (a missing value must not overflow the conversion).
int TruncToInt(float v) {
    // NaN compares false with both limits, so the clamp would not stop it and its conversion to
    // int would be undefined.
    if (std::isnan(v)) return 0;
    // Held in double because a float cannot represent 2147483647: it would round up to 2147483648,
    // which is outside int.
    const double lim = double(std::numeric_limits<int>::max());
    return int(std::clamp(double(v), -lim, lim));
}

}  // namespace

TFrame_Mode_1_Reg::TFrame_Mode_1_Reg(QWidget *parent) : TModeFrame(parent) {
    setupUi(this);
    SetBackColor(this, kLightBack);
    SetBackColor(Panel3, kDarkPanel);
    ApplyFonts({{Label_PressMode, 24, true},
                {Label_Press_Unit, 24, true},
                {Label_P_etl, 80, false},
                {Label4, 24, true},
                {Edit_P_target, 24, true},
                {Label_SetOn_regul, 24, true},
                {Label_SetOff_regul, 24, true},
                {lab_GdiapMin, 16, true},
                {lab_GdiapMax, 16, true},
                {lab_SpeedEtl, 24, true},
                {Label_P_atm, 24, true},
                {GroupBox1, 16, false},
                {GroupBox2, 16, false}});
    for (QLabel *l : Panel_UpDown->findChildren<QLabel *>()) ApplyFonts({{l, 16, true}});
    SetTextColor(Label_P_etl, kYellow);
    SetTextColor(Edit_P_target, Qt::red);
    SetBackColor(Edit_P_target, Qt::white);
    Panel_SetOn_regul->setColor(kDarkPanel);
    SetTextColor(Label_SetOn_regul, kLime);
    SetTextColor(Label_SetOff_regul, Qt::red);
    // Starts with the switch-on panel; afterwards SetOnOff_regulClick and Refresh swap the two so
    // that one shows at a time.
    Panel_SetOff_regul->hide();

    for (QPushButton *b : Panel_UpDown->findChildren<QPushButton *>()) {
        const bool up = b->property("Arrow").toString() == "up";
        b->setIcon(style()->standardIcon(up ? QStyle::SP_ArrowUp : QStyle::SP_ArrowDown));
        // A click on a step button leaves the keyboard focus where it was.
        b->setFocusPolicy(Qt::NoFocus);
        connect(b, &QPushButton::clicked, this, &TFrame_Mode_1_Reg::UpDown_Btn_Click);
    }
    for (TPanel *p : {Panel_SetOn_regul, Panel_SetOff_regul}) {
        connect(p, &TPanel::clicked, this, &TFrame_Mode_1_Reg::SetOnOff_regulClick);
        connect(p, &TPanel::pressed, this, [](TPanel *s) { TogglePressed(s); });
        connect(p, &TPanel::released, this, [](TPanel *s) { TogglePressed(s); });
    }
    setFocusPolicy(Qt::ClickFocus);
    // The last callback turns the field yellow and ApplySetPoint turns it white again, so yellow
    // marks an entry not yet sent.
    InstallNumberFilter(
        Edit_P_target,
        [this] {
            ApplySetPoint();
            setFocus();
        },
        false, [this] { SetBackColor(Edit_P_target, Qt::yellow); });
}

void TFrame_Mode_1_Reg::ApplySetPoint() {
    if (!Dev) return;
    // The entry is converted with UnitInv before it is stored; the settings frame goes the
    // opposite way with UnitFactor when it fills this field.
    Dev->P_target = ReadEditNumber(Edit_P_target) * Dev->UnitInv;
    RunTask(5);
    SetBackColor(Edit_P_target, Qt::white);
}

// Steps from the text in the field, not from Dev->P_target, so an entry not yet sent is included.
// ApplySetPoint then reads the formatted text back, so the value sent is the one displayed.
void TFrame_Mode_1_Reg::UpDown_Btn_Click() {
    auto *b = qobject_cast<QPushButton *>(sender());
    if (!b) return;
    // Tag counts thousandths: with 1.25 in the field, a Tag of 10 gives 1.26 and a Tag of -10
    // gives 1.24.
    const float value = ReadEditNumber(Edit_P_target) + float(b->property("Tag").toInt()) * 0.001f;
    Edit_P_target->setText(FormatValueDigits(value));
    ApplySetPoint();
}

// Serves both panels and tells them apart by the sender. The panels swap at once; later Refresh
// sets them from S_Mode when S_IsValid is set.
void TFrame_Mode_1_Reg::SetOnOff_regulClick(TPanel *sender) {
    if (!Dev) return;
    const bool on = sender == Panel_SetOn_regul;
    Panel_SetOn_regul->setVisible(!on);
    Panel_SetOff_regul->setVisible(on);
    Dev->GuiRequest = 1;
    Dev->Mode = on ? 1 : 0;
    RunTask(5);
}

void TFrame_Mode_1_Reg::Refresh() {
    if (!Dev) return;
    // A hidden frame keeps its entry equal to the record, so it is current when the frame is
    // opened.
    if (!active) {
        Edit_P_target->setText(FromDev(Dev->Str_P_target, sizeof Dev->Str_P_target));
        return;
    }
    UpdateGauge();
    const bool link = Dev->IsConnected;
    Label_P_etl->setEnabled(link);
    Edit_P_target->setEnabled(link);
    SetEnabledDeep(Panel_SetOn_regul, link);
    SetEnabledDeep(Panel_SetOff_regul, link);
    SetEnabledDeep(Panel_UpDown, link);
    if (link && Dev->S_IsValid) {
        Panel_SetOn_regul->setVisible(Dev->S_Mode != 1);
        Panel_SetOff_regul->setVisible(Dev->S_Mode == 1);
    }
    // With a link but no valid measurement the previous texts stay, while UpdateGauge has already
    // emptied the bar.
    if (link && Dev->IsMeasValid) ShowMeasurement();
    if (!link) ShowDisconnected();
}

void TFrame_Mode_1_Reg::ShowMeasurement() {
    Label_P_etl->setText(FromDev(Dev->Str_P_etl, sizeof Dev->Str_P_etl));
    lab_SpeedEtl->setText(FormatValueDigits(Dev->Stat_P_etl.Rate));
    if (Dev->P_span_u > 0) {
        const float deviation = std::fabs(Dev->P_etl - Dev->P_target) * 100.0f / Dev->P_span;
        // The rdyPrc_2 band is tested first, so it has to be the narrower one. With rdyPrc_2 =
        // 0.02, rdyPrc_1 = 0.1 and a span of 100, a distance of 0.01 is lime, 0.05 aqua and 0.5
        // yellow.
        SetTextColor(Label_P_etl, deviation < Dev->rdyPrc_2 ? kLime : deviation < Dev->rdyPrc_1 ? kAqua : kYellow);
    }
    if (Dev->P_atm != 0) Label_P_atm->setText(FormatValue(Dev->P_atm, 2));
    Label_PressMode->setText(TableText(PressTypeNames, Dev->TypePress));
    Label_Press_Unit->setText(TableText(UnitNames, Dev->Units));
}

void TFrame_Mode_1_Reg::ShowDisconnected() {
    Label_PressMode->setText("- Калибратор не подключен -");
    Label_Press_Unit->clear();
    Edit_P_target->clear();
    Label_P_etl->clear();
}

void TFrame_Mode_1_Reg::UpdateGauge() {
    const float pmin = Dev->P_min, pmax = Dev->P_max, p_etl = Dev->P_etl;
    // No link or no reading: no bar, no share, no limit marked as passed.
    const bool value = Dev->IsConnected && Dev->IsMeasValid && p_etl >= TVM_NOVALUE_LIMIT;
    CGaugeP->setHasValue(value);
    if (!value) {
        SetTextColor(lab_GdiapMin, Qt::black);
        SetTextColor(lab_GdiapMax, Qt::black);
        return;
    }
    // Five per cent of the range is tolerated beyond each end: for 0 to 100 a limit turns red only
    // below -5 or above 105.
    const float margin = (pmax - pmin) * 0.01f * 5;
    lab_GdiapMin->setText(FormatValue(pmin, 0));
    lab_GdiapMax->setText(FormatValue(pmax, 0));
    SetTextColor(lab_GdiapMin, pmin - margin > p_etl ? Qt::red : Qt::black);
    SetTextColor(lab_GdiapMax, pmax + margin >= p_etl ? Qt::black : Qt::red);
    // The bar stops at the ends of the range, while the colours above used the unclamped reading:
    // 107 on a range of 0 to 100 gives a full bar and a red maximum.
    float p = p_etl;
    if (!(p >= pmin)) p = pmin;
    if (p > pmax) p = pmax;
    CGaugeP->setRange(TruncToInt(pmin), TruncToInt(pmax));
    CGaugeP->setProgress(TruncToInt(p));
}
