// SPDX-License-Identifier: GPL-3.0-or-later
// Поверка ДД HART: the automatic HART verification screen.
#include "Unit_5_povh.h"

#include "ScreenState.h"

#include <tvm/tvm_const.h>
#include <tvmplat/platform.h>

#include <procedure/store.h>

#include <QCheckBox>
#include <QDateTime>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <cmath>
#include <cstring>

#include "HistoryRecorder.h"
#include "LabPanel.h"
#include "PanelButton.h"
#include "TPanel.h"
#include "Toexcell.h"
#include "Unit_2_3_hart.h"
#include "Z_dialog.h"

using namespace station;

namespace {

// Labels for the nine stops, up from 0% to 100% and back. They run parallel to kStripPrc below:
// Start loads those percentages into the device's points in the same order, so label i stands for
// point i. Changing one list means changing the other, the loops to 9 and the size of lab_Points.
const char *const kStrip[] = {"0%", "25%", "50%", "75%", "100%", "75%", "50%", "25%", "0%"};
const float kStripPrc[] = {0, 25, 50, 75, 100, 75, 50, 25, 0};
const QColor kStripIdle{235, 235, 235};

QLabel *Framed(QWidget *parent, const QString &text, const QString &name) {
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setAlignment(Qt::AlignCenter);
    l->setFrameShape(QFrame::Panel);
    l->setFrameShadow(QFrame::Sunken);
    l->setMinimumSize(70, 40);
    return l;
}

}  // namespace

TFrame_Mode_5_PovH::TFrame_Mode_5_PovH(QWidget *parent) : TModeFrame(parent) {
    SetBackColor(this, kLightBack);
    QFont f("Arial");
    f.setPixelSize(19);
    setFont(f);
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(16, 12, 16, 12);
    box->setSpacing(12);
    auto *title = new QLabel("Автоматическая поверка датчиков давления HART", this);
    title->setObjectName("Label_Title");
    box->addWidget(title);

    Panel_Options = new QWidget(this);
    Panel_Options->setObjectName("Panel_Options");
    auto *opt = new QHBoxLayout(Panel_Options);
    opt->setContentsMargins(0, 0, 0, 0);
    opt->addWidget(new QLabel("Предварительная градуировка", Panel_Options));
    pn_Tune = new TPanel(Panel_Options);
    pn_Tune->setObjectName("pn_Tune");
    // The caption is the switch's only state: YesNo[0] means adjustment is on, and the press
    // handler, Start and Refresh all compare against it.
    pn_Tune->setCaption(Remembered("hart_verification/tune", false).toBool() ? YesNo[0] : YesNo[1]);
    pn_Tune->setColor(Qt::white);
    pn_Tune->setFontColor(Qt::black);
    pn_Tune->setMinimumSize(80, 36);
    chk_AsFound = new QCheckBox("До и после настройки", Panel_Options);
    chk_AsFound->setObjectName("chk_AsFound");
    // Set before the toggled handler is connected further down, so restoring the remembered value
    // does not store it again.
    chk_AsFound->setChecked(Remembered("hart_verification/as_found", false).toBool());
    chk_AsFound->setEnabled(pn_Tune->caption() == YesNo[0]);
    connect(pn_Tune, &TPanel::pressed, this, [this] {
        pn_Tune->setCaption(pn_Tune->caption() == YesNo[0] ? YesNo[1] : YesNo[0]);
        chk_AsFound->setEnabled(pn_Tune->caption() == YesNo[0]);
        Remember("hart_verification/tune", pn_Tune->caption() == YesNo[0]);
    });
    connect(chk_AsFound, &QCheckBox::toggled, this, [](bool on) { Remember("hart_verification/as_found", on); });
    opt->addWidget(pn_Tune);
    opt->addSpacing(24);
    opt->addWidget(chk_AsFound);
    opt->addStretch(1);
    box->addWidget(Panel_Options);

    Panel_Tol = new QWidget(this);
    Panel_Tol->setObjectName("Panel_Tol");
    auto *tol = new QGridLayout(Panel_Tol);
    tol->setContentsMargins(0, 0, 0, 0);
    tol->addWidget(new QLabel("Канал", Panel_Tol), 0, 0);
    tol->addWidget(new QLabel("Допуск, %", Panel_Tol), 1, 0);
    for (int c = 0; c < 4; ++c) {
        auto *h = new QLabel(QString::number(c + 1), Panel_Tol);
        h->setAlignment(Qt::AlignCenter);
        tol->addWidget(h, 0, c + 1);
        // The keys count from 1, like the channel headings: channel index 0 is kept under
        // hart_verification/tolerance1. Every edit of the text is remembered at once, before any
        // check that it is a number.
        const QString key = QString("hart_verification/tolerance%1").arg(c + 1);
        ed_Tol[size_t(c)] = new QLineEdit(Remembered(key, "0.50").toString(), Panel_Tol);
        connect(ed_Tol[size_t(c)], &QLineEdit::textChanged, this, [key](const QString &t) { Remember(key, t); });
        ed_Tol[size_t(c)]->setObjectName(QString("ed_Tol%1").arg(c + 1));
        ed_Tol[size_t(c)]->setMaximumWidth(110);
        InstallNumberFilter(ed_Tol[size_t(c)]);
        tol->addWidget(ed_Tol[size_t(c)], 1, c + 1);
    }
    tol->setColumnStretch(5, 1);
    box->addWidget(Panel_Tol);

    auto *strip = new QHBoxLayout;
    strip->setSpacing(4);
    for (int i = 0; i < 9; ++i) {
        lab_Points[size_t(i)] = Framed(this, kStrip[i], QString("lab_Point%1").arg(i));
        SetBackColor(lab_Points[size_t(i)], kStripIdle);
        strip->addWidget(lab_Points[size_t(i)]);
    }
    strip->addStretch(1);
    box->addLayout(strip);

    lab_Channel = new QLabel(this);
    lab_Channel->setObjectName("lab_Channel");
    lab_Status = new QLabel(this);
    lab_Status->setObjectName("lab_Status");
    for (QLabel *l : {lab_Channel, lab_Status}) {
        l->hide();
        box->addWidget(l);
    }

    auto *buttons = new QHBoxLayout;
    pn_Start = NewPanelButton(this, "pn_Start", "ПУСК", 170, 50);
    pn_Stop = NewPanelButton(this, "pn_Stop", "СТОП", 170, 50);
    pn_Results = NewPanelButton(this, "pn_Results", "Результаты", 170, 50);
    // Exactly one of ПУСК and СТОП is shown at a time, and StartStopClick tells from this which
    // action is meant.
    pn_Stop->hide();
    connect(pn_Start, &TPanel::clicked, this, &TFrame_Mode_5_PovH::StartStopClick);
    connect(pn_Stop, &TPanel::clicked, this, &TFrame_Mode_5_PovH::StartStopClick);
    connect(pn_Results, &TPanel::clicked, this, &TFrame_Mode_5_PovH::ResultsWanted);
    for (TPanel *p : {pn_Start, pn_Stop, pn_Results}) buttons->addWidget(p);
    buttons->addStretch(1);
    box->addLayout(buttons);
    box->addStretch(1);
    ApplyFonts({{title, 24, true}, {lab_Channel, 22, true}, {lab_Status, 22, false}});
}

// The session is still called here, so it must outlive this screen or be replaced through
// SetPartners first.
TFrame_Mode_5_PovH::~TFrame_Mode_5_PovH() {
    if (session_) session_->RemoveObserver(this);
}

// The screen leaves the old session before joining the new one, so setting partners again never
// leaves it registered twice. A null session makes Start return without doing anything; a null
// trim panel only blocks runs with adjustment.
void TFrame_Mode_5_PovH::SetPartners(procedure::RunSession *session, const TFrame_Mode_2_3_HART *trim) {
    if (session_) session_->RemoveObserver(this);
    session_ = session;
    trim_ = trim;
    if (session_) session_->AddObserver(this);
}

void TFrame_Mode_5_PovH::SetActive(bool flag) {
    visible_ = flag;
    TModeFrame::SetActive(flag);
}

void TFrame_Mode_5_PovH::StartStopClick() {
    // isHidden looks at the button's own flag. isVisible would also be false while the whole
    // screen is not shown, and a start would then be taken for a stop.
    if (pn_Start->isHidden()) StopRun();
    else Start();
}

void TFrame_Mode_5_PovH::StopRun() {
    // The session is shared with other screens, so only a run of the HART type is ended from here.
    if (session_ && session_->Running() && Mine(*session_)) session_->End(procedure::EndReason::Stopped);
    running_ = false;
    ShowButtons();
}

// Checks that can refuse come in steps, and each refusal returns before Begin, leaving running_ as
// it was. The tolerances and points go into the device before the rules are made, because both
// LabRunFor and CheckRunRules work from *Dev.
void TFrame_Mode_5_PovH::Start() {
    if (!Dev || !session_) return;
    if (!ReferencesMayStart(*Dev)) return;
    // As found and as left: the first pass measures without trimming.
    const bool tune = pn_Tune->caption() == YesNo[0];
    // The trim panel is read only when adjustment is on, so a run without it can start with that
    // panel missing or incomplete.
    if (tune && !ReadTrimPanel()) return;
    for (int c = 0; c < 4; ++c) Dev->Sens[c].ErrOk = ReadEditNumber(ed_Tol[size_t(c)]);
    Dev->PovH_Tune = tune;
    int32_t n = 0;
    // Nine points are written, so n ends at 9; Points[4], for example, gets 100 and Points[8] gets
    // 0 again.
    for (float prc : kStripPrc) Dev->Points[n++] = TPoint{prc, 10.0f};
    Dev->nPoints = n;
    Dev->iPoint = 0;
    // Results and relay records of the previous run are wiped, so that the new run's rows do not
    // mix with them.
    std::memset(Dev->Result, 0, sizeof Dev->Result);
    std::memset(Dev->Relay, 0, sizeof Dev->Relay);
    // Judged at its end by the laboratory's rule.
    const procedure::RunRules rules = procedure::RulesOf(
        procedure::LabRunFor(Lab(), *Dev, QDateTime::currentSecsSinceEpoch()), false);
    // A run that could not be judged is not started.
    if (const std::string why = procedure::CheckRunRules(*Dev, rules); !why.empty()) {
        if (TZDialog *dialog = TZDialog::Instance())
            dialog->ShowInfo("Сообщение", "Поверка не начата: " + QString::fromStdString(why) + ".");
        return;
    }
    // Conditions confirmed today and the barometer's pressure.  The HART
    // devices' names, and so their methods, are known only once found.
    std::string deviation;
    if (!ConditionsMayStart(*Dev, {}, 0, deviation)) return;
    // The box keeps its tick when adjustment is switched off and it is greyed out, hence the test
    // of tune as well. Begin's answer decides which button is shown: if it is false, ПУСК stays.
    running_ = session_->Begin(procedure::RunType::Hart, tune && chk_AsFound->isChecked(), rules);
    ShowButtons();
}

// A run with adjustment needs every trim setting: a field without a number
// is said, and the run does not start.
bool TFrame_Mode_5_PovH::ReadTrimPanel() {
    HartTrimSettings t;
    // This text is shown when there is no panel at all; otherwise TrimSettings is handed the
    // string to put its own reason in.
    QString why = "Подстройка сенсора: нет панели настроек";
    if (!trim_ || !trim_->TrimSettings(t, &why)) {
        if (TZDialog *dialog = TZDialog::Instance()) dialog->ShowInfo("Сообщение", why);
        return false;
    }
    // Reached only when the whole set was read, so a refusal leaves the device's earlier trim
    // settings untouched.
    Dev->Trim_Pmin = t.pmin;
    Dev->Trim_Pmax = t.pmax;
    Dev->Trim_Time = t.time;
    Dev->Trim_Corridor = t.corridor;
    return true;
}

void TFrame_Mode_5_PovH::Refresh() {
    if (!Dev) return;
    const bool idle = Dev->Task == TASK_MEAS || Dev->Task == TASK_SETMODE;
    // СТОП is left out of the list because it has to stay usable while the device is busy.
    for (QWidget *w : {Panel_Options, Panel_Tol, static_cast<QWidget *>(pn_Start), static_cast<QWidget *>(pn_Results)})
        SetEnabledDeep(w, idle);
    // Must follow the loop: SetEnabledDeep is applied to the panel holding this box and could
    // enable it although adjustment is off.
    chk_AsFound->setEnabled(idle && pn_Tune->caption() == YesNo[0]);  // only with the adjustment
    // The change that ends a run still shows its last point.
    const bool strip = running_ || endShown_;
    // Used up by one refresh, even when the screen is not visible; the next refresh greys the
    // strip unless a new run has begun.
    endShown_ = false;
    // Points up to and including the current one are green: with iPoint 4, the five labels from 0%
    // to 100% are green and the four of the way down stay grey.
    if (visible_)
        for (int i = 0; i < 9; ++i)
            SetBackColor(lab_Points[size_t(i)], strip && i <= Dev->iPoint ? QColor(Qt::green) : kStripIdle);
    if (running_) {
        lab_Status->setText(FromDev(Dev->StrStatus));
        lab_Channel->setText(FromDev(Dev->StrChannel));
    }
    ShowButtons();
    lab_Channel->setVisible(running_);
    lab_Status->setVisible(running_);
}

// The session says how the run ended; the screen says it to the operator.
void TFrame_Mode_5_PovH::RunEnded(const procedure::RunSession &s) {
    // The session reports the end of runs of other types too; those must not change this screen's
    // buttons or raise its message.
    if (!Mine(s)) return;
    running_ = false;
    endShown_ = true;
    ShowButtons();
    using procedure::EndReason;
    const procedure::RunEnd &end = s.Ended();
    QString text;
    // Completion comes first and uses its own fixed text even if the session gave one. Next comes
    // the session's text, then the general wording of the reason. An operator's stop without a
    // text leaves the string empty, and no dialog appears.
    if (end.reason == EndReason::Complete) text = "Поверка по завершена";
    else if (!end.text.empty()) text = QString::fromStdString(end.text);
    else if (end.reason != EndReason::Stopped) text = QString::fromUtf8(procedure::EndReasonText(end.reason)) + ".";
    if (text.isEmpty()) return;
    if (TZDialog *dialog = TZDialog::Instance()) {
        if (end.reason == EndReason::Complete || !end.text.empty()) dialog->ShowInfo(text);
        else dialog->ShowInfo("Сообщение", text);
    }
}

void TFrame_Mode_5_PovH::ShowButtons() {
    pn_Start->setVisible(!running_);
    pn_Stop->setVisible(running_);
}
