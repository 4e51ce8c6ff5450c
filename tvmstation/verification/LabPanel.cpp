// SPDX-License-Identifier: GPL-3.0-or-later
// The laboratory's settings page and the settings in use.
#include "LabPanel.h"

#include <metrology/limits.h>
#include <procedure/startcheck.h>

#include <QComboBox>
#include <algorithm>
#include <QDateTime>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <cstdlib>
#include <optional>

#include "PanelButton.h"
#include "TPanel.h"
#include "Toexcell.h"
#include "Z_dialog.h"

namespace station {

namespace {

std::optional<metrology::LabSettings> &Current() {
    static std::optional<metrology::LabSettings> lab;
    return lab;
}

std::string Std(const QString &s) { return s.trimmed().toStdString(); }
QString Q(const std::string &s) { return QString::fromStdString(s); }

}  // namespace

QString LabPath() {
    if (const char *p = std::getenv("TVM_LAB_SETTINGS"); p && *p) return QString::fromLocal8Bit(p);
    return QString::fromLocal8Bit(metrology::DefaultLabPath().c_str());
}

bool ReloadLab(QString *err) {
    metrology::LabSettings lab;
    std::string why;
    const bool ok = metrology::LoadLab(LabPath().toLocal8Bit().toStdString(), lab, why);
    Current() = lab;
    if (err) *err = Q(why);
    return ok;
}

const metrology::LabSettings &Lab() {
    if (!Current()) ReloadLab();
    return *Current();
}

void SetLab(const metrology::LabSettings &lab) { Current() = lab; }

bool CertificateOverdueAt(int64_t unixSeconds) {
    const QDate d = QDateTime::fromSecsSinceEpoch(unixSeconds).date();
    return metrology::CertificateOverdue(Lab(), d.year(), d.month(), d.day());
}

bool ReferencesMayStart(const TDev &dev) {
    const std::string why = procedure::CheckReferences(Lab(), dev, QDateTime::currentSecsSinceEpoch());
    if (why.empty()) return true;
    if (TZDialog *dialog = TZDialog::Instance()) dialog->ShowInfo("Сообщение", Q(why));
    return false;
}

namespace {
QDate &ConditionsDay() {
    static QDate day;
    return day;
}
}  // namespace

void NoteConditionsEntered() { ConditionsDay() = QDate::currentDate(); }
void ForgetConditions() { ConditionsDay() = QDate(); }
bool ConditionsEnteredToday() { return ConditionsDay() == QDate::currentDate(); }

bool ConditionsMayStart(TDev &dev, const std::array<std::string, 4> &docs, uint32_t channels,
                        std::string &deviation) {
    deviation.clear();
    TZDialog *dialog = TZDialog::Instance();
    if (!ConditionsEnteredToday()) {
        const QString text = QString("Условия поверки не введены сегодня: температура %1 °C, влажность %2 %. "
                                     "Подтвердить их для этой поверки?")
                                 .arg(FromDev(dev.Cond.Temp, sizeof dev.Cond.Temp),
                                      FromDev(dev.Cond.Higr, sizeof dev.Cond.Higr));
        if (!dialog || dialog->Ask(text) != 1) return false;
        NoteConditionsEntered();
    }
    procedure::TakeBarometer(dev);
    const procedure::ConditionsCheck check = procedure::CheckConditions(Lab(), dev, docs, channels);
    if (!check.refusal.empty()) {
        if (dialog) dialog->ShowInfo("Сообщение", Q(check.refusal));
        return false;
    }
    deviation = check.deviation;
    return true;
}

}  // namespace station

using namespace station;

namespace {

QLineEdit *Edit(QWidget *parent, const char *name, int width) {
    auto *e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setMinimumWidth(width);
    return e;
}

void Row(QGridLayout *grid, int row, const QString &caption, QWidget *field, const QString &hint = QString()) {
    auto *l = new QLabel(caption, field->parentWidget());
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(l, row, 0);
    grid->addWidget(field, row, 1);
    if (!hint.isEmpty()) {
        auto *h = new QLabel(hint, field->parentWidget());
        SetTextColor(h, QColor(90, 90, 90));
        grid->addWidget(h, row, 2);
    }
}

const metrology::Rule kRules[] = {metrology::Rule::Simple, metrology::Rule::Guarded, metrology::Rule::Tur};

}  // namespace

TLabPanel::TLabPanel(QWidget *parent) : QWidget(parent) {
    setObjectName("Panel_Lab");
    auto *grid = new QGridLayout(this);
    ed_LabName = Edit(this, "ed_LabName", 420);
    ed_LabAddress = Edit(this, "ed_LabAddress", 420);
    ed_Country = Edit(this, "ed_Country", 60);
    ed_Accreditation = Edit(this, "ed_Accreditation", 220);
    cb_Rule = new QComboBox(this);
    cb_Rule->setObjectName("cb_Rule");
    for (metrology::Rule r : kRules) cb_Rule->addItem(QString::fromUtf8(metrology::RuleName(r)));
    ed_TurLimit = Edit(this, "ed_TurLimit", 80);
    ed_CertNo = Edit(this, "ed_CertNo", 300);
    ed_CertDue = Edit(this, "ed_CertDue", 140);
    ed_NumberFormat = Edit(this, "ed_NumberFormat", 180);
    int row = 0;
    Row(grid, row++, "Наименование лаборатории", ed_LabName);
    Row(grid, row++, "Адрес лаборатории", ed_LabAddress);
    Row(grid, row++, "Код страны", ed_Country, "ISO 3166, например RU");
    Row(grid, row++, "Номер аккредитации", ed_Accreditation);
    Row(grid, row++, "Правило принятия решения", cb_Rule);
    Row(grid, row++, "Предел TUR", ed_TurLimit, ": 1, по умолчанию 4");
    Row(grid, row++, "Свидетельство эталона", ed_CertNo, "свидетельство о поверке калибратора");
    Row(grid, row++, "Срок действия свидетельства", ed_CertDue, "ГГГГ-ММ-ДД");
    Row(grid, row++, "Формат номера протокола", ed_NumberFormat, "%Y год, %06n счётчик; пусто: без номера");
    pn_LabSave = NewPanelButton(this, "pn_LabSave", "Сохранить", 200, 44);
    connect(pn_LabSave, &TPanel::clicked, this, [this] { Save(); });
    lab_LabMessage = new QLabel(this);
    lab_LabMessage->setObjectName("lab_LabMessage");
    lab_LabMessage->setWordWrap(true);
    grid->addWidget(pn_LabSave, row, 1, Qt::AlignLeft);
    grid->addWidget(lab_LabMessage, ++row, 0, 1, 3);
    grid->setRowStretch(row + 1, 1);
    grid->setColumnStretch(2, 1);
    Load();
}

void TLabPanel::Load() {
    const metrology::LabSettings &lab = Lab();
    ed_LabName->setText(Q(lab.name));
    ed_LabAddress->setText(Q(lab.address));
    ed_Country->setText(Q(lab.country));
    ed_Accreditation->setText(Q(lab.accreditation));
    cb_Rule->setCurrentIndex(int(lab.rule));
    ed_TurLimit->setText(Q(metrology::NumberText(lab.tur_limit, 2)));
    ed_CertNo->setText(Q(lab.ref_cert_no));
    ed_CertDue->setText(Q(lab.ref_cert_due));
    ed_NumberFormat->setText(Q(lab.protocol_format));
    lab_LabMessage->clear();
}

void TLabPanel::Say(const QString &text, bool bad) {
    lab_LabMessage->setText(text);
    SetTextColor(lab_LabMessage, bad ? QColor(206, 0, 0) : QColor(0, 120, 0));
}

bool TLabPanel::Save() {
    metrology::LabSettings lab;
    lab.name = Std(ed_LabName->text());
    lab.address = Std(ed_LabAddress->text());
    lab.country = Std(ed_Country->text());
    lab.accreditation = Std(ed_Accreditation->text());
    lab.rule = kRules[std::clamp(cb_Rule->currentIndex(), 0, 2)];
    lab.ref_cert_no = Std(ed_CertNo->text());
    lab.ref_cert_due = Std(ed_CertDue->text());
    lab.protocol_format = Std(ed_NumberFormat->text());
    std::string err;
    if (!metrology::ParseLimit(Std(ed_TurLimit->text()), "Предел TUR", 100, lab.tur_limit, err) ||
        !metrology::SaveLab(LabPath().toLocal8Bit().toStdString(), lab, err)) {
        Say(Q(err), true);
        return false;
    }
    SetLab(lab);
    Say("Сохранено: " + LabPath(), false);
    return true;
}
