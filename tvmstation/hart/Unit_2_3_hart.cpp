// SPDX-License-Identifier: GPL-3.0-or-later
// HART sensor trim panel: trim pressures, corridor, readiness time and the trim task.
#include "Unit_2_3_hart.h"

#include <procedure/hart_errors.h>

#include <QTimer>

#include <tvm/tvm_const.h>

#include <algorithm>
#include <cmath>

#include "HartTable.h"
#include "TPanel.h"
#include "Toexcell.h"
#include "Z_dialog.h"

using namespace station;

namespace {

// Prepares and follows the sensor trim of the ticked channels. The pressure fields are proposed
// from a device's range and may be edited; pnTuneClick copies them to Dev, checks them against
// each participating device with a tolerance of this share of its span, and starts the task.
// Refresh then shows the error at each of the two trim points and the status. The first refusal is
// caught in failure_ while the trim still runs and is reported when it ends.
constexpr float kTrimBand = 12 * 0.01f;  // of each sensor's span around its range ends

void Notice(const QString &caption, const QString &text) {
    if (TZDialog *d = TZDialog::Instance()) d->ShowInfo(caption, text);
}

}  // namespace

bool TFrame_Mode_2_3_HART::TrimSettings(HartTrimSettings &out, QString *why) const {
    struct Field {
        const QLineEdit *edit;
        const char *label;
    };
    const Field fields[] = {{ed_min, "P min, кПа"},
                            {ed_max, "P max, кПа"},
                            {ed_Kor, "Коридор, %"},
                            {ed_T, "Время готовности, сек"}};
    for (const Field &f : fields) {
        if (IsNumber(f.edit->text())) continue;
        if (why) *why = QString("Подстройка сенсора: поле «%1» не задано числом").arg(f.label);
        return false;
    }
    out.pmin = ReadEditNumber(ed_min);
    out.pmax = ReadEditNumber(ed_max);
    out.corridor = ReadEditNumber(ed_Kor);
    const float t = ReadEditNumber(ed_T);
    // Truncated toward zero; beyond the integer range it is no usable time.
    out.time = std::fabs(t) < 2.0e9f ? int32_t(std::trunc(t)) : 0;
    return true;
}

TFrame_Mode_2_3_HART::TFrame_Mode_2_3_HART(QWidget *parent) : QWidget(parent) {
    setupUi(this);
    SetBackColor(this, kLightBack);
    onOff_ = {pn_OnOff_1, pn_OnOff_2, pn_OnOff_3, pn_OnOff_4};
    cells_ = {{{pn_r0_c0, pn_r0_c1}, {pn_r1_c0, pn_r1_c1}, {pn_r2_c0, pn_r2_c1}, {pn_r3_c0, pn_r3_c1}}};
    for (int c = 0; c < 4; ++c) {
        onOff_[size_t(c)]->setTag(c);
        StyleHartCell(onOff_[size_t(c)]);
        onOff_[size_t(c)]->setLowered(false);
        connect(onOff_[size_t(c)], &TPanel::clicked, this, &TFrame_Mode_2_3_HART::pn_OnOff_Click);
        for (TPanel *cell : cells_[size_t(c)]) StyleHartCell(cell);
    }
    for (QLineEdit *e : {ed_min, ed_max, ed_Kor, ed_T}) {
        InstallNumberFilter(e);
        e->setMaximumWidth(110);
    }
    ApplyFonts({{StaticText1, 18, true},
                {StaticText2, 18, true},
                {StaticText3, 15, false},
                {StaticText4, 15, false},
                {StaticText5, 15, false},
                {StaticText6, 15, false},
                {ed_min, 15, false},
                {ed_max, 15, false},
                {ed_Kor, 15, false},
                {ed_T, 15, false},
                {lb_Head0, 15, true},
                {lb_Head1, 15, true},
                {lb_Head2, 15, true},
                {lb_Head3, 15, true},
                {lb_Row1, 16, true},
                {lb_Row2, 16, true},
                {lb_Row3, 16, true},
                {lb_Row4, 16, true}});
    QFont underlined = StaticText2->font();
    underlined.setUnderline(true);
    StaticText2->setFont(underlined);
    StyleInfoLabels(lab_InfoCh, lab_InfoDo);
    lab_InfoCh->setText("Канал 1");
    lab_InfoDo->setText("Подстройка сенсора");
    lab_InfoCh->hide();
    lab_InfoDo->hide();
    StyleHartButton(pnTune, kDarkPanel);
    StyleHartButton(pnCheckStop, Qt::red);
    connect(pnTune, &TPanel::clicked, this, &TFrame_Mode_2_3_HART::pnTuneClick);
    connect(pnCheckStop, &TPanel::clicked, this, &TFrame_Mode_2_3_HART::pnCheckStopClick);
    pnCheckStop->hide();
}

void TFrame_Mode_2_3_HART::Refresh() {
    if (!Dev) return;
    // A calibrator that went away (restarted, unplugged) or a new search:
    // the devices may not be the ones trimmed, so their results go.
    if (!Dev->IsConnected || Dev->Task == TASK_HART_SEARCH) ClearResults();
    NoteFailure();
    UpdateTable();
    if (Dev->RetCode == RET_HART_SEARCHED && Dev->HartFirstCh >= 0 && Dev->HartFirstCh < 4)
        ProposeRange(Dev->HartFirstCh);
    // A range written and read back: the trim proposes the new one.
    if (Dev->RetCode == RET_HART_WRITTEN && Dev->HartCh_Cur >= 0 && Dev->HartCh_Cur < 4) ProposeRange(Dev->HartCh_Cur);
    if (Dev->RetCode == RET_CYCLE && Dev->Task == TASK_HART_TRIM) {
        ShowFailure();
        if (!failure_.isEmpty()) Notice("", failure_);
        else if (ventAsked_) return;
        else if (Dev->Mode != 0) {
            // The trim ends with the calibrator regulating at P max: the
            // operator is asked to vent, as on the regulation screen. Asked
            // from the event loop, never from inside the library's step.
            ventAsked_ = true;
            QTimer::singleShot(0, this, &TFrame_Mode_2_3_HART::AskToVent);
        } else Notice("", "Подстройка завершена");
    }
}

void TFrame_Mode_2_3_HART::AskToVent() {
    TZDialog *d = TZDialog::Instance();
    if (!d || !Dev || d->Ask("Подстройка завершена. Выполнить сброс давления?") != 1) return;
    Dev->Mode = 2;  // vent: the measurement cycle sends the new mode
}

// A device that refuses its trim point: the library's text for the refusal,
// with the channel, the first one of a trim (the trim goes on with the
// others and the next requests clear the record's error).
void TFrame_Mode_2_3_HART::NoteFailure() {
    if (Dev->Task != TASK_HART_TRIM || Dev->ErrorCode <= 1 || !Dev->ErrorText || !failure_.isEmpty()) return;
    const QString text = FromDev(Dev->ErrorText);
    const int c = Dev->HartCh_Cur;
    failure_ = QString::fromStdString(procedure::HartErrorMessage(Dev->ErrorCode, text.toStdString(), c));
}

void TFrame_Mode_2_3_HART::ShowFailure() {
    lab_InfoCh->clear();
    lab_InfoDo->setText(failure_);
    lab_InfoDo->setVisible(!failure_.isEmpty());
    SetTextColor(lab_InfoDo, failure_.isEmpty() ? kInfoTeal : QColor(Qt::red));
}

void TFrame_Mode_2_3_HART::ClearResults() {
    for (auto &row : cells_)
        for (TPanel *cell : row)
            if (!cell->caption().isEmpty()) cell->setCaption(QString());
    if (failure_.isEmpty()) return;
    failure_.clear();
    ShowFailure();
}

// Overwrites what the operator typed in both pressure fields, and is called only when a range is
// new or a channel is ticked. The caller guarantees a valid index and a device record.
void TFrame_Mode_2_3_HART::ProposeRange(int c) {
    ed_min->setText(FormatValue(Dev->Sens[c].P_lo_kPa, 3));
    ed_max->setText(FormatValue(Dev->Sens[c].P_hi_kPa, 3));
}

void TFrame_Mode_2_3_HART::UpdateTable() {
    const int step = Dev->HartStep;
    if (Dev->Task == TASK_HART_TRIM && (step == 1 || step == 2)) {
        // the other column keeps the last error seen at its point
        for (int c = 0; c < 4; ++c)
            cells_[size_t(c)][size_t(step - 1)]->setCaption(Dev->TrimOn[c] ? FormatValue(Dev->Ch[c].Err_pct, 3)
                                                                           : QString());
    }
    if (Dev->Task == TASK_MEAS) {
        pnTune->show();
        pnCheckStop->hide();
        ShowFailure();
    }
    ShowOnOff(onOff_);
    SetEnabledDeep(pnTune, Dev->Task == TASK_MEAS && AnyHartChecked());
    if (Dev->Task == TASK_HART_TRIM) {
        lab_InfoCh->setText(FromDev(Dev->StrChannel));
        lab_InfoDo->setText(FromDev(Dev->StrStatus));
    }
}

void TFrame_Mode_2_3_HART::pn_OnOff_Click(TPanel *sender) {
    const int t = sender->tag();
    if (!Dev || t < 0 || t > 3) return;
    Dev->HartCh[t].IsChecked = !Dev->HartCh[t].IsChecked;
    sender->setCaption(Dev->HartCh[t].IsChecked ? "Да" : "нет");
    if (Dev->HartCh[t].IsChecked) ProposeRange(t);
    UpdateTable();
}

// Each trim pressure must lie within 12 % of the span from its own range end. For a range of 0 to
// 100 kPa the tolerance is 12, so P min may be -12 to 12 and P max 88 to 112; P min of 15 is
// reported as too high. A later test overwrites an earlier message, so a fault in P max is the one
// shown when both are wrong.
QString TFrame_Mode_2_3_HART::TrimRangeMessage(float lo, float hi, float pmin, float pmax) {
    const float tol = std::fabs(hi - lo) * kTrimBand;
    QString message;
    if (lo - tol > pmin) message = "P min  меньше допустомого!";
    // Written as a negation so that a NaN pressure, for which every comparison is false, also
    // gives a message; the P max test below does the same.
    if (!(lo + tol >= pmin)) message = "P min  больше допустомого!";
    if (hi - tol > pmax) message = "P max  меньше допустомого!";
    if (!(hi + tol >= pmax)) message = "P max  больше допустомого!";
    return message;
}

void TFrame_Mode_2_3_HART::pnTuneClick() {
    if (!Dev) return;
    pnTune->hide();
    pnCheckStop->show();
    for (QLabel *l : {lab_InfoCh, lab_InfoDo}) {
        l->clear();
        l->show();
    }
    Dev->Trim_Pmin = ReadEditNumber(ed_min);
    Dev->Trim_Pmax = ReadEditNumber(ed_max);
    // whole seconds; a value beyond any sensible time is held, not converted undefined
    const float seconds = ReadEditNumber(ed_T);
    Dev->Trim_Time = std::isfinite(seconds) ? int32_t(std::clamp(std::trunc(seconds), 0.0f, 1e6f)) : 0;
    Dev->Trim_Corridor = ReadEditNumber(ed_Kor);
    for (int c = 0; c < 4; ++c) {
        Dev->TrimOn[c] = onOff_[size_t(c)]->caption() == "Да" ? 1 : 0;
        if (!(Dev->TrimOn[c] && Dev->Hart[c].IsOn)) continue;
        const QString message = TrimRangeMessage(Dev->Sens[c].P_lo_kPa, Dev->Sens[c].P_hi_kPa, Dev->Trim_Pmin,
                                                 Dev->Trim_Pmax);
        if (!message.isEmpty()) {
            Notice("Ошибка параметра", message);
            return;  // the buttons come back with the next refresh
        }
    }
    for (auto &row : cells_)
        for (TPanel *cell : row) cell->setCaption(QString());
    failure_.clear();
    ventAsked_ = false;
    SetTextColor(lab_InfoDo, kInfoTeal);
    RunTask(TASK_HART_TRIM);
}

void TFrame_Mode_2_3_HART::pnCheckStopClick() {
    pnTune->show();
    pnCheckStop->hide();
    failure_.clear();
    ShowFailure();
    // Set before the task changes, so that measuring resumes with regulation already off.
    if (Dev) Dev->Mode = 0;  // regulation off
    RunTask(TASK_MEAS);
}
