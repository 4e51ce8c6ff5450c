// SPDX-License-Identifier: GPL-3.0-or-later
// The laboratory's settings page and the settings in use.
#include "LabPanel.h"

#include <metrology/limits.h>
#include <procedure/startcheck.h>

#include <QComboBox>
#include <QHeaderView>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QTableWidget>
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

// Empty until the first ReloadLab or SetLab, and never emptied again. Later assignments replace
// the value in place, so a reference obtained from Lab() stays valid but shows the new settings
// after a save or a reload.
std::optional<metrology::LabSettings> &Current() {
    static std::optional<metrology::LabSettings> lab;
    return lab;
}

// Trimming here makes a field holding only spaces count as empty wherever the page tests for that.
std::string Std(const QString &s) { return s.trimmed().toStdString(); }
QString Q(const std::string &s) { return QString::fromStdString(s); }

}  // namespace

QString LabPath() {
    // A variable that is set but empty counts as unset and falls through to the default path.
    if (const char *p = std::getenv("TVM_LAB_SETTINGS"); p && *p) return QString::fromLocal8Bit(p);
    return QString::fromLocal8Bit(metrology::DefaultLabPath().c_str());
}

bool ReloadLab(QString *err) {
    metrology::LabSettings lab;
    std::string why;
    const bool ok = metrology::LoadLab(LabPath().toLocal8Bit().toStdString(), lab, why);
    // Stored whatever ok says: Lab() dereferences Current() right after this call without looking
    // at the result, so a failed read must still leave a value behind.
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
    // The conversion uses the station's local time zone, so the day can differ from the UTC one:
    // 22:30 UTC on 1 January is already 2 January at UTC+3.
    const QDate d = QDateTime::fromSecsSinceEpoch(unixSeconds).date();
    return metrology::CertificateOverdue(Lab(), d.year(), d.month(), d.day());
}

bool ReferencesMayStart(const TDev &dev) {
    const std::string why = procedure::CheckReferences(Lab(), dev, QDateTime::currentSecsSinceEpoch());
    if (why.empty()) return true;
    // The dialog only explains the refusal. Without one the answer is still false, just with
    // nothing shown.
    if (TZDialog *dialog = TZDialog::Instance()) dialog->ShowInfo("Сообщение", Q(why));
    return false;
}

namespace {
// A null date means that the conditions were not entered. It lives in memory only, so a restarted
// program asks again.
QDate &ConditionsDay() {
    static QDate day;
    return day;
}
}  // namespace

void NoteConditionsEntered() { ConditionsDay() = QDate::currentDate(); }
void ForgetConditions() { ConditionsDay() = QDate(); }
// The stored day is compared with the clock at each call, so no timer is needed at midnight:
// conditions noted at 23:50 no longer count at 00:10. A null date never equals today's.
bool ConditionsEnteredToday() { return ConditionsDay() == QDate::currentDate(); }

// Works in a fixed order: confirmation, barometer, check. The deviation is cleared first, so a
// caller reusing the string finds nothing left from an earlier run when the answer is false.
bool ConditionsMayStart(TDev &dev, const std::array<std::string, 4> &docs, uint32_t channels, std::string &deviation) {
    deviation.clear();
    TZDialog *dialog = TZDialog::Instance();
    if (!ConditionsEnteredToday()) {
        const QString text = QString(
                                 "Условия поверки не введены сегодня: температура %1 °C, влажность %2 %. "
                                 "Подтвердить их для этой поверки?")
                                 .arg(FromDev(dev.Cond.Temp, sizeof dev.Cond.Temp),
                                      FromDev(dev.Cond.Higr, sizeof dev.Cond.Higr));
        // With no dialog there is nobody to confirm, which counts as a refusal. Only the answer 1
        // goes on, and it is noted for the rest of the day, so the next run does not ask again.
        if (!dialog || dialog->Ask(text) != 1) return false;
        NoteConditionsEntered();
    }
    // Has to come before CheckConditions, which is given the same dev; in the other order the
    // check would see the values held before the reading. Coming after the question, it also
    // leaves dev alone when the operator declines.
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

// Lays out one line of the form: caption in column 0, field in column 1, optional hint in column
// 2. The labels start under the field's parent of that moment, and the grid then moves them with
// the field to the widget it lays out.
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

// The order is shared by three places: the constructor fills cb_Rule from it, Save turns the
// chosen index back into a rule through it, and Load selects by int(lab.rule). Each rule must
// therefore stand at the position equal to its enum value.
const metrology::Rule kRules[] = {metrology::Rule::Simple, metrology::Rule::Guarded, metrology::Rule::Tur};

// One heading per CalColumn value, in the same order, 13 in all. ReadRegister also takes the
// column's name for its error message from here, so a shifted entry would blame the wrong column.
const char *const kCalHeads[] = {
    "Модель", "Зав. №", "Свидетельство",    "Кем выдано",      "Дата",           "Действ. до", "U, кПа",
    "k",      "Класс",  "Пред. погр., кПа", "Разрешение, кПа", "Дрейф, кПа/год", "Рег. № типа"};
// Follows AuxColumn in the same way, 7 headings with the kind first.
const char *const kAuxHeads[] = {"Вид", "Модель", "Зав. №", "Свидетельство", "Кем выдано", "Дата", "Действ. до"};
// The instruments of the conditions as the table names them.
const struct {
    metrology::AuxKind kind;
    // Must be in lower case: ReadRegister lowers the typed text before comparing, so a capital
    // letter here would never match.
    const char *name;
} kAuxKinds[] = {{metrology::AuxKind::Thermometer, "термометр"},
                 {metrology::AuxKind::Hygrometer, "гигрометр"},
                 {metrology::AuxKind::Barometer, "барометр"}};

// The headings come as a bare pointer with no length, so columns must not exceed the array behind
// it. The table starts with no rows; LoadRegister or the "+" button adds them.
QTableWidget *Table(QWidget *parent, const char *name, const char *const *heads, int columns) {
    auto *t = new QTableWidget(0, columns, parent);
    t->setObjectName(name);
    QStringList labels;
    for (int c = 0; c < columns; ++c) labels << heads[c];
    t->setHorizontalHeaderLabels(labels);
    t->verticalHeader()->hide();
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setMinimumHeight(110);
    return t;
}

void SetCell(QTableWidget *t, int row, int column, const QString &text) {
    // The table takes ownership of the new item and deletes the one it replaces. The row must
    // exist already, which is why LoadRegister sets the row count first.
    t->setItem(row, column, new QTableWidgetItem(text));
}

// A cell of a row just added with "+" has no item until something is typed, so a null item reads
// as empty text.
QString CellText(const QTableWidget *t, int row, int column) {
    const QTableWidgetItem *item = t->item(row, column);
    return item ? item->text().trimmed() : QString();
}

// A number of the register as the page shows it: "" for none.
QString NumberCell(double v) { return v != 0 ? QString::fromStdString(metrology::NumberText(v)) : QString(); }

}  // namespace

// Builds the whole page and fills it at the end. The fields are created as children of the panel
// and pass to the scrolled body when its grid takes them in.
TLabPanel::TLabPanel(QWidget *parent) : QWidget(parent) {
    setObjectName("Panel_Lab");
    // The register's tables make the page taller than the screen's tab:
    // it scrolls rather than squeezing them.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName("sc_Lab");
    // Lets the body follow the width of the viewport; otherwise it would keep its own preferred
    // size and the stretching column would gain nothing.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    auto *body = new QWidget(scroll);
    body->setAutoFillBackground(false);
    // The body gets its layout before it is handed to the scroll area, the order Qt asks for: a
    // layout added afterwards can leave the widget invisible.
    auto *grid = new QGridLayout(body);
    scroll->setWidget(body);
    outer->addWidget(scroll);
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
    grid->addWidget(BuildRegister(), row++, 0, 1, 3);
    pn_LabSave = NewPanelButton(this, "pn_LabSave", "Сохранить", 200, 44);
    connect(pn_LabSave, &TPanel::clicked, this, [this] { Save(); });
    lab_LabMessage = new QLabel(this);
    lab_LabMessage->setObjectName("lab_LabMessage");
    lab_LabMessage->setWordWrap(true);
    // The row is not advanced here, the next line does it. With nine fields in rows 0 to 8 and the
    // register in 9, the button lands in row 10, the message in 11, and row 12 takes the spare
    // height.
    grid->addWidget(pn_LabSave, row, 1, Qt::AlignLeft);
    grid->addWidget(lab_LabMessage, ++row, 0, 1, 3);
    grid->setRowStretch(row + 1, 1);
    grid->setColumnStretch(2, 1);
    // Must stay last, since it writes into every field, both tables and the message label.
    Load();
}

// The buttons change only the tables; nothing reaches the settings or the file until Save reads
// the tables back.
QWidget *TLabPanel::BuildRegister() {
    auto *box = new QWidget(this);
    auto *grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    tbl_Calibrators = Table(box, "tbl_Calibrators", kCalHeads, kCalColumns);
    tbl_Auxiliaries = Table(box, "tbl_Auxiliaries", kAuxHeads, kAuxColumns);
    pn_CalAdd = NewPanelButton(box, "pn_CalAdd", "+", 44, 32);
    pn_CalRemove = NewPanelButton(box, "pn_CalRemove", "−", 44, 32);
    pn_AuxAdd = NewPanelButton(box, "pn_AuxAdd", "+", 44, 32);
    pn_AuxRemove = NewPanelButton(box, "pn_AuxRemove", "−", 44, 32);
    auto addRow = [](QTableWidget *t) { t->insertRow(t->rowCount()); };
    auto removeRow = [](QTableWidget *t) {
        // With no current row the index is -1 and the click does nothing.
        if (t->currentRow() >= 0) t->removeRow(t->currentRow());
    };
    connect(pn_CalAdd, &TPanel::clicked, this, [this, addRow] { addRow(tbl_Calibrators); });
    connect(pn_CalRemove, &TPanel::clicked, this, [this, removeRow] { removeRow(tbl_Calibrators); });
    connect(pn_AuxAdd, &TPanel::clicked, this, [this, addRow] { addRow(tbl_Auxiliaries); });
    connect(pn_AuxRemove, &TPanel::clicked, this, [this, removeRow] { removeRow(tbl_Auxiliaries); });
    int row = 0;
    auto *calHead = new QLabel(
        "Калибраторы (эталоны): по заводскому номеру, как его читает связь; точность — "
        "U с k, класс (А0, A, B) или предел допускаемой погрешности",
        box);
    calHead->setWordWrap(true);
    grid->addWidget(calHead, row++, 0, 1, 3);
    // The table spans two grid rows so that both buttons fit beside it, with "−" aligned to the
    // top of the second.
    grid->addWidget(tbl_Calibrators, row, 0, 2, 1);
    grid->addWidget(pn_CalAdd, row, 1);
    grid->addWidget(pn_CalRemove, row + 1, 1, Qt::AlignTop);
    row += 2;
    grid->addWidget(new QLabel("Средства измерений условий (термометр, гигрометр, барометр)", box), row++, 0, 1, 3);
    grid->addWidget(tbl_Auxiliaries, row, 0, 2, 1);
    grid->addWidget(pn_AuxAdd, row, 1);
    grid->addWidget(pn_AuxRemove, row + 1, 1, Qt::AlignTop);
    grid->setColumnStretch(0, 1);
    return box;
}

// Replaces whatever the tables hold, including rows typed but not saved.
void TLabPanel::LoadRegister(const metrology::LabSettings &lab) {
    tbl_Calibrators->setRowCount(int(lab.calibrators.size()));
    for (int r = 0; r < int(lab.calibrators.size()); ++r) {
        const metrology::ReferenceStandard &c = lab.calibrators[size_t(r)];
        // The position in this list is the column, so it must keep the order of CalColumn. A
        // missing entry would still compile and leave the last column blank.
        const QString texts[kCalColumns] = {Q(c.model),
                                            Q(c.serial),
                                            Q(c.certificate),
                                            Q(c.issuer),
                                            Q(c.date),
                                            Q(c.due),
                                            NumberCell(c.expanded_kPa),
                                            NumberCell(c.k),
                                            Q(c.accuracy_class),
                                            NumberCell(c.mpe_kPa),
                                            NumberCell(c.resolution_kPa),
                                            NumberCell(c.drift_kPa_per_year),
                                            Q(c.type_number)};
        for (int k = 0; k < kCalColumns; ++k) SetCell(tbl_Calibrators, r, k, texts[k]);
    }
    tbl_Auxiliaries->setRowCount(int(lab.auxiliaries.size()));
    for (int r = 0; r < int(lab.auxiliaries.size()); ++r) {
        const metrology::AuxInstrument &a = lab.auxiliaries[size_t(r)];
        // A kind absent from kAuxKinds leaves the cell empty, and ReadRegister then refuses that
        // row if any other cell in it is filled.
        QString kind;
        for (const auto &k : kAuxKinds)
            if (k.kind == a.kind) kind = k.name;
        const QString texts[kAuxColumns] = {kind,        Q(a.model), Q(a.serial), Q(a.certificate),
                                            Q(a.issuer), Q(a.date),  Q(a.due)};
        for (int k = 0; k < kAuxColumns; ++k) SetCell(tbl_Auxiliaries, r, k, texts[k]);
    }
}

// Stops at the first bad cell, leaving lab partly filled; Save passes a local object and drops it
// on false.
bool TLabPanel::ReadRegister(metrology::LabSettings &lab, std::string &err) const {
    lab.calibrators.clear();
    lab.auxiliaries.clear();
    for (int r = 0; r < tbl_Calibrators->rowCount(); ++r) {
        metrology::ReferenceStandard c;
        std::string *texts[] = {&c.model, &c.serial, &c.certificate, &c.issuer, &c.date, &c.due};
        // Relies on the six text columns, kCalModel to kCalDue, being numbered 0 to 5 in the order
        // of the pointers above.
        for (int k = 0; k <= kCalDue; ++k) *texts[k] = Std(CellText(tbl_Calibrators, r, k));
        c.accuracy_class = Std(CellText(tbl_Calibrators, r, kCalClass));
        c.type_number = Std(CellText(tbl_Calibrators, r, kCalTypeNumber));
        const struct {
            int column;
            double *value;
        } numbers[] = {{kCalU, &c.expanded_kPa},
                       {kCalK, &c.k},
                       {kCalMpe, &c.mpe_kPa},
                       {kCalResolution, &c.resolution_kPa},
                       {kCalDrift, &c.drift_kPa_per_year}};
        bool empty = c.accuracy_class.empty() && c.type_number.empty();
        for (std::string *t : texts) empty = empty && t->empty();
        for (const auto &n : numbers) {
            const std::string text = Std(CellText(tbl_Calibrators, r, n.column));
            // Updated before the blank cell is skipped, so a row holding nothing but a number is
            // kept as an entry. A blank cell leaves the member at its default.
            empty = empty && text.empty();
            if (text.empty()) continue;
            if (!metrology::ParseNumber(text, *n.value)) {
                const std::string who = metrology::EntryName(c);
                // Swaps the first letter of the entry's name for a capital to open the sentence.
                // The Cyrillic letter takes two bytes in UTF-8, hence the measured length instead
                // of 1; the name has to begin with that letter. The text cells are read before the
                // numbers so that the name can be built from them.
                err = "К" + who.substr(std::string("к").size()) + ": " + kCalHeads[n.column] +
                      " — не число (пишется с точкой)";
                return false;
            }
        }
        if (!empty) lab.calibrators.push_back(c);  // a row added and left empty is none
    }
    for (int r = 0; r < tbl_Auxiliaries->rowCount(); ++r) {
        metrology::AuxInstrument a;
        std::string *texts[] = {&a.model, &a.serial, &a.certificate, &a.issuer, &a.date, &a.due};
        bool empty = true;
        // The kind occupies column 0 and is handled apart, so the pointers are shifted by
        // kAuxModel: column 1 goes to texts[0], column 6 to texts[5].
        for (int k = kAuxModel; k <= kAuxDue; ++k) {
            *texts[k - kAuxModel] = Std(CellText(tbl_Auxiliaries, r, k));
            empty = empty && texts[k - kAuxModel]->empty();
        }
        const QString kind = CellText(tbl_Auxiliaries, r, kAuxKind).toLower();
        // Only a row with no kind and no text is skipped. A kind alone is kept as an entry, while
        // text without a kind is an error below.
        if (empty && kind.isEmpty()) continue;
        bool known = false;
        for (const auto &k : kAuxKinds)
            if (kind == k.name) a.kind = k.kind, known = true;
        if (!known) {
            // Rows are counted from 1 and skipped blank ones are included, so the number matches
            // the table on screen: r = 2 is reported as row 3.
            err = "Средство измерений условий, строка " + std::to_string(r + 1) +
                  ": вид — термометр, гигрометр или барометр";
            return false;
        }
        lab.auxiliaries.push_back(a);
    }
    return true;
}

// Takes the settings in memory and reads the file only if none were loaded yet. Unsaved edits on
// the page are lost.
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
    LoadRegister(lab);
    lab_LabMessage->clear();
}

void TLabPanel::Say(const QString &text, bool bad) {
    lab_LabMessage->setText(text);
    SetTextColor(lab_LabMessage, bad ? QColor(206, 0, 0) : QColor(0, 120, 0));
}

bool TLabPanel::Save() {
    // Starts from defaults, not from the settings in use, so anything the page does not edit must
    // be copied over explicitly, as methods is below, or saving would reset it.
    metrology::LabSettings lab;
    lab.name = Std(ed_LabName->text());
    lab.address = Std(ed_LabAddress->text());
    lab.country = Std(ed_Country->text());
    lab.accreditation = Std(ed_Accreditation->text());
    // An empty selection gives index -1, which the clamp turns into 0, Rule::Simple, instead of
    // reading outside the array.
    lab.rule = kRules[std::clamp(cb_Rule->currentIndex(), 0, 2)];
    lab.ref_cert_no = Std(ed_CertNo->text());
    lab.ref_cert_due = Std(ed_CertDue->text());
    lab.protocol_format = Std(ed_NumberFormat->text());
    lab.methods = Lab().methods;  // kept in the file, not edited here
    std::string err;
    // The chain stops at the first failure, so err describes that one and SaveLab runs only when
    // the tables and the TUR limit have both been parsed.
    if (!ReadRegister(lab, err) ||
        !metrology::ParseLimit(Std(ed_TurLimit->text()), "Предел TUR", 100, lab.tur_limit, err) ||
        !metrology::SaveLab(LabPath().toLocal8Bit().toStdString(), lab, err)) {
        Say(Q(err), true);
        return false;
    }
    // Done only after the file was written, so a failed save leaves the settings in use as they
    // were.
    SetLab(lab);
    Say("Сохранено: " + LabPath(), false);
    return true;
}
