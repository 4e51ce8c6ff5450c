// SPDX-License-Identifier: GPL-3.0-or-later
// Calibrator settings mode: read and write the calibrator's settings.
#include "Unit_7_setings.h"

#include "TPanel.h"
#include "Toexcell.h"
#include "Unit_1_regul.h"
#include "Unit_6_graph.h"

using namespace station;

namespace {

// Shows the calibrator's settings and identity and writes back the operator's changes.
// Panel_ReadClick runs task 7; once I_IsValid is set in the shared record, Refresh fills the
// fields and clears the flag. Edits reach cbS_Change, which enables Panel_Set, and Panel_SetClick
// copies the fields into the record and runs task 8. List positions stand for the record's values,
// so the order of the items matters.
QStringList Numbers(int from, int to) {
    QStringList out;
    for (int k = from; k <= to; ++k) out << QString::number(k);
    return out;
}

}  // namespace

TFrame_Mode_7_Setings::TFrame_Mode_7_Setings(QWidget *parent) : TModeFrame(parent) {
    setupUi(this);
    SetBackColor(this, kLightBack);
    cbS_TypePress->addItems(PressTypeNames);
    cbS_Unuts->addItems(UnitNames);
    cbS_cDigits->addItems(Numbers(0, 5));
    cbS_DiapNo->addItems({"Выкл.", "ВКЛ"});
    // This list starts at 1, so its index is one less than the value: an average of 10 is index 9.
    // ShowSettings subtracts the one and Panel_SetClick adds it back.
    cbS_cAvatge->addItems(Numbers(1, 30));
    for (QWidget *w : findChildren<QWidget *>()) {
        if (qobject_cast<QLabel *>(w) || qobject_cast<QComboBox *>(w) || qobject_cast<QLineEdit *>(w))
            ApplyFonts({{w, 19, false}});
    }
    ApplyFonts({{Label_Read, 22, true}, {Label_Set, 22, true}});
    for (QLineEdit *e : {eb_I_cPDE, eb_I_diap, eb_I_version, eb_I_date, eb_I_sn})
        SetBackColor(e, QColor(239, 243, 250));
    for (QComboBox *c : findChildren<QComboBox *>()) {
        // Adding items selects the first one; clearing that leaves the box blank until settings
        // are shown. It is done before connecting, so cbS_Change is not called for it.
        c->setCurrentIndex(-1);
        connect(c, &QComboBox::currentIndexChanged, this, &TFrame_Mode_7_Setings::cbS_Change);
    }
    for (QLineEdit *e : findChildren<QLineEdit *>())
        connect(e, &QLineEdit::textChanged, this, &TFrame_Mode_7_Setings::cbS_Change);
    for (QLineEdit *e : {ebS_rdyPrc_1, ebS_rdyPrc_2}) InstallNumberFilter(e);
    for (TPanel *p : {Panel_Read, Panel_Set}) {
        p->setColor(kDarkPanel);
        SetTextColor(p, Qt::white);
        connect(p, &TPanel::pressed, this, [](TPanel *s) { TogglePressed(s); });
        connect(p, &TPanel::released, this, [](TPanel *s) { TogglePressed(s); });
    }
    connect(Panel_Read, &TPanel::clicked, this, &TFrame_Mode_7_Setings::Panel_ReadClick);
    connect(Panel_Set, &TPanel::clicked, this, &TFrame_Mode_7_Setings::Panel_SetClick);
}

// Either pointer may be null, and the step that uses it is then skipped.
void TFrame_Mode_7_Setings::SetPartners(TFrame_Mode_1_Reg *regul, TFrame_Mode_6_Graph *graph) {
    regul_ = regul;
    graph_ = graph;
}

void TFrame_Mode_7_Setings::Refresh() {
    if (!Dev) return;
    SetEnabledDeep(Panel_Read, Dev->IsConnected);
    if (!(Dev->I_IsValid && Dev->IsConnected)) return;
    if (regul_) regul_->Edit_P_target->setText(FormatValueDigits(Dev->S_P_target * Dev->UnitFactor));
    ShowSettings();
    ShowIdentity();
    // Showing the values fired the change handler; only the operator's own
    // change enables writing.
    SetEnabledDeep(Panel_Set, false);
    // Makes the fill happen once for each time the flag is set; otherwise the next Refresh would
    // overwrite what the operator is editing.
    Dev->I_IsValid = 0;
}

void TFrame_Mode_7_Setings::ShowSettings() {
    cbS_TypePress->setCurrentIndex(Dev->TypePress);
    cbS_Unuts->setCurrentIndex(Dev->Units);
    cbS_cDigits->setCurrentIndex(Dev->cDigits);
    // Any non-zero DiapNo selects the second entry, which keeps the index inside the two-item
    // list.
    cbS_DiapNo->setCurrentIndex(Dev->DiapNo != 0 ? 1 : 0);
    cbS_cAvatge->setCurrentIndex(Dev->cAverage - 1);
    ebS_rdyPrc_1->setText(FormatValue(Dev->rdyPrc_1, 3));
    ebS_rdyPrc_2->setText(FormatValue(Dev->rdyPrc_2, 3));
}

void TFrame_Mode_7_Setings::ShowIdentity() {
    eb_I_sn->setText(FromDev(Dev->I_sn, sizeof Dev->I_sn));
    eb_I_date->setText(FromDev(Dev->I_date, sizeof Dev->I_date));
    eb_I_diap->setText(FormatValue(Dev->P_min, 0) + " . . ." + FormatValue(Dev->P_max, 0) + " кПа");
    eb_I_version->setText(QString::number(Dev->I_version));
    const QString model = QString::number(Dev->I_cPDE);
    // Pads numbers below 100 with one zero, so 50 reads "050". The unsigned cast turns a negative
    // number into a large one, so no zero lands before its minus sign.
    eb_I_cPDE->setText(uint32_t(Dev->I_cPDE) < 100 ? "0" + model : model);
    // The pressure type can be chosen only for numbers above 850; 850 itself leaves the box
    // disabled.
    cbS_TypePress->setEnabled(Dev->I_cPDE > 850);
}

// Also called when the program changes a field, so changes are ignored while Task is 7 or 8, the
// tasks this frame runs.
void TFrame_Mode_7_Setings::cbS_Change() {
    if (Dev && Dev->IsConnected && Dev->Task != 7 && Dev->Task != 8) SetEnabledDeep(Panel_Set, true);
}

void TFrame_Mode_7_Setings::Panel_ReadClick() {
    if (!Dev || Dev->LinkState != 2) return;
    RunTask(7);
    SetEnabledDeep(Panel_Read, false);
    SetEnabledDeep(Panel_Set, false);
    ClearInputs(this);
}

void TFrame_Mode_7_Setings::Panel_SetClick() {
    if (!Dev || Dev->LinkState != 2) return;
    Dev->TypePress = cbS_TypePress->currentIndex();
    Dev->Units = cbS_Unuts->currentIndex();
    Dev->cDigits = cbS_cDigits->currentIndex();
    Dev->DiapNo = cbS_DiapNo->currentIndex();
    Dev->cAverage = cbS_cAvatge->currentIndex() + 1;
    Dev->rdyPrc_1 = ReadEditNumber(ebS_rdyPrc_1);
    Dev->rdyPrc_2 = ReadEditNumber(ebS_rdyPrc_2);
    // Must follow the copying above, which takes its values from these fields.
    ClearInputs(this);
    RunTask(8);
    // Comes after ClearInputs, because the changes that makes can reach cbS_Change and enable the
    // button again.
    SetEnabledDeep(Panel_Set, false);
    SetEnabledDeep(Panel_Read, false);
    if (graph_) graph_->ClearSeries();
}
