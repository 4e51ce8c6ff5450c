// SPDX-License-Identifier: GPL-3.0-or-later
// HART current output panel: check at 4, 12 and 20 mA, trim, fixed current.
#include "Unit_2_2_hart.h"

#include <procedure/hart_errors.h>

#include <tvm/tvm_const.h>

#include "HartTable.h"
#include "TPanel.h"
#include "Toexcell.h"
#include "Z_dialog.h"

using namespace station;

namespace {

// Without a dialog instance the message is dropped silently, so callers must not rely on it having
// been seen.
void Notice(const QString &caption, const QString &text) {
    if (TZDialog *d = TZDialog::Instance()) d->ShowInfo(caption, text);
}

}  // namespace

TFrame_Mode_2_2_HART::TFrame_Mode_2_2_HART(QWidget *parent) : QWidget(parent) {
    setupUi(this);
    SetBackColor(this, kLightBack);
    onOff_ = {pn_OnOff_1, pn_OnOff_2, pn_OnOff_3, pn_OnOff_4};
    cells_ = {{{pn_r0_c0, pn_r0_c1, pn_r0_c2},
               {pn_r1_c0, pn_r1_c1, pn_r1_c2},
               {pn_r2_c0, pn_r2_c1, pn_r2_c2},
               {pn_r3_c0, pn_r3_c1, pn_r3_c2}}};
    for (int c = 0; c < 4; ++c) {
        // Tags here count from 0, unlike the channel buttons of the device panel, and
        // OnOff_Ch_Click uses them directly as the index.
        onOff_[size_t(c)]->setTag(c);
        StyleHartCell(onOff_[size_t(c)]);
        onOff_[size_t(c)]->setLowered(false);
        connect(onOff_[size_t(c)], &TPanel::clicked, this, &TFrame_Mode_2_2_HART::OnOff_Ch_Click);
        for (TPanel *cell : cells_[size_t(c)]) StyleHartCell(cell);
    }
    ApplyFonts({{StaticText1, 18, true},
                {lb_Head0, 15, true},
                {lb_Head1, 15, true},
                {lb_Head2, 15, true},
                {lb_Head3, 15, true},
                {lb_Head4, 15, true},
                {lb_Row1, 16, true},
                {lb_Row2, 16, true},
                {lb_Row3, 16, true},
                {lb_Row4, 16, true}});
    StyleInfoLabels(lab_InfoCh, lab_InfoDo);
    StyleHartButton(pnCheck, kDarkPanel);
    StyleHartButton(pnTune, kDarkPanel);
    StyleHartButton(pnCheckStop, Qt::red);
    connect(pnCheck, &TPanel::clicked, this, &TFrame_Mode_2_2_HART::pnCheckClick);
    connect(pnTune, &TPanel::clicked, this, &TFrame_Mode_2_2_HART::pnTuneClick);
    connect(pnCheckStop, &TPanel::clicked, this, &TFrame_Mode_2_2_HART::pnCheckStopClick);
    pnCheckStop->hide();
}

void TFrame_Mode_2_2_HART::Refresh() {
    if (!Dev) return;
    // Comes first because it writes the running task's status into the labels, which ShowFailure
    // may then replace.
    UpdateTable();
    if (Dev->Task == TASK_MEAS || Dev->Task == TASK_SETMODE) {
        pnCheck->show();
        pnTune->show();
        pnCheckStop->hide();
        // Repeated on each call in the cycle, so the last failure stays readable after the task
        // has ended, until a start or a stop clears it.
        ShowFailure();
    }
    // This return code while the check or trim is still the current task marks its end. The code
    // alone is not enough.
    if (Dev->RetCode == RET_CYCLE && (Dev->Task == TASK_HART_CHECK_I || Dev->Task == TASK_HART_TUNE_I)) {
        // a channel that failed is named by the library's error text, in
        // the notice and on the panel until the next start
        const bool failed = Dev->ErrorCode > 1 && Dev->ErrorText;
        failure_ = failed ? QString::fromStdString(procedure::HartErrorMessage(
                                Dev->ErrorCode, FromDev(Dev->ErrorText).toStdString(), Dev->HartCh_Cur))
                          : QString();
        ShowFailure();
        const bool check = Dev->Task == TASK_HART_CHECK_I;
        Notice("", failed ? failure_ : check ? "Проверка завершена" : "Подстройка завершена");
    }
}

// An empty failure_ blanks both labels and restores the teal, so the same call serves to show an
// error and to remove it.
void TFrame_Mode_2_2_HART::ShowFailure() {
    lab_InfoCh->clear();
    lab_InfoDo->setText(failure_);
    SetTextColor(lab_InfoDo, failure_.isEmpty() ? kInfoTeal : QColor(Qt::red));
}

// Needs a non-null Dev, which both callers have checked.
void TFrame_Mode_2_2_HART::UpdateTable() {
    for (int c = 0; c < 4; ++c)
        for (int j = 0; j < 3; ++j)
            cells_[size_t(c)][size_t(j)]->setCaption(Dev->HartCh[c].IsChecked ? FormatValue(Dev->HartCh[c].I_err[j], 3)
                                                                              : QString());
    ShowOnOff(onOff_);
    // Stricter than Refresh, which shows the buttons during a mode change too: there they are
    // visible but grey.
    const bool may = Dev->Task == TASK_MEAS && AnyHartChecked();
    SetEnabledDeep(pnCheck, may);
    SetEnabledDeep(pnTune, may);
    if (Dev->Task == TASK_HART_CHECK_I || Dev->Task == TASK_HART_TUNE_I) {
        const QString status = FromDev(Dev->StrStatus);
        lab_InfoCh->setText(FromDev(Dev->StrChannel));
        lab_InfoDo->setText(status);
        // While the status speaks of measuring, the channel label is hidden and only the status
        // remains.
        lab_InfoCh->setVisible(!status.contains("Измерение"));
    }
}

void TFrame_Mode_2_2_HART::OnOff_Ch_Click(TPanel *sender) {
    const int t = sender->tag();
    if (!Dev || t < 0 || t > 3) return;
    Dev->HartCh[t].IsChecked = !Dev->HartCh[t].IsChecked;
    sender->setCaption(Dev->HartCh[t].IsChecked ? "Да" : "нет");
    // The whole table is redrawn because one switch changes that channel's cells and may enable or
    // disable both start buttons.
    UpdateTable();
}

bool TFrame_Mode_2_2_HART::PreconditionsMet() {
    if (!Dev || Dev->Cmu_nActive < 1) {
        Notice("", "Нет подключенных устройств!");
        return false;
    }
    for (int c = 0; c < 4; ++c) {
        // Only channels that take part can block the start: a device at address 5 in channel 2
        // stops it when channel 2 is switched on, and is ignored when it is off. In HART a nonzero
        // polling address usually means multidrop, where the loop current is held fixed and cannot
        // follow the test points.
        if (Dev->Hart[c].IsOn && Dev->HartCh[c].IsChecked && Dev->Hart[c].PollAdr != 0) {
            Notice("",
                   "Операция невозможна. Прибор в канале " + QString::number(c + 1) + " имеет адрес отличный от нуля!");
            return false;
        }
    }
    return true;
}

void TFrame_Mode_2_2_HART::Start(int task) {
    if (!PreconditionsMet()) return;
    // The old failure goes only after the preconditions pass, so a refused start leaves it on the
    // panel.
    failure_.clear();
    ShowFailure();
    pnCheck->hide();
    pnTune->hide();
    // The stop button stays until Refresh sees the measuring or mode task again, or until it is
    // pressed.
    pnCheckStop->show();
    RunTask(task);
}

void TFrame_Mode_2_2_HART::pnCheckClick() { Start(TASK_HART_CHECK_I); }
void TFrame_Mode_2_2_HART::pnTuneClick() { Start(TASK_HART_TUNE_I); }

void TFrame_Mode_2_2_HART::pnCheckStopClick() {
    pnCheck->show();
    pnTune->show();
    pnCheckStop->hide();
    failure_.clear();
    ShowFailure();
    // Refresh announces completion only for the check and trim tasks, so ending through this task
    // brings no such notice.
    RunTask(TASK_HART_EXIT_I);
}
