// SPDX-License-Identifier: GPL-3.0-or-later
// Параметры поверки: the parameters screen and its copy into the record.
#include "Unit_3_param.h"

#include <cerrno>
#include <cstdio>
#include <tvm/tvm_const.h>

#include <QSignalBlocker>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRadioButton>
#include <QTableWidget>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

#include <metrology/limits.h>

#include "LabPanel.h"
#include "PanelButton.h"
#include "TPanel.h"
#include "Toexcell.h"
#include "WriteFailure.h"
#include "Z_dialog.h"

using namespace station;

namespace {

// Builds the tabbed parameters screen and moves its values between the widgets, the device record
// Dev and the parameter files. Apply checks the texts, gathers the fields with ScreenParameters
// and hands them to procedure::Apply; LoadToScreen goes the other way and refills the widgets from
// the record. The relay tolerances and hysteresis limits are kept beside the record in limits_,
// each group with its own validity flag. Rows edited in the points list reach Dev through
// CopyPoints, not through Apply. Sensor cells share a few floating editors, so an open one has to
// be committed before its text counts.
const char *const kTabNames[] = {"Датчики",   "Условия поверки",    "Точки поверки",
                                 "Тест реле", "Методики измерений", "Лаборатория"};
// Cells are addressed by position through the kRow constants, so the captions must stay in the
// same order as those.
const char *const kSensRows[] = {
    "Подключен",    "Название",    "Модель",    "Серийный №",         "Pв",          "Pн",         "Единицы изм.",
    "Время демпф.", "Зависимость", "Допуск, %", "Допуск вариации, %", "Год выпуска", "Инв. номер", "Номер наклейки"};
// The index is the transfer function flag: LoadSensor picks entry 1 for a set TransferFn, and
// ScreenParameters compares the cell with the same entry.
const QStringList kFnNames{"Линейная", "Корнеизвл."};
const QColor kWarnRed{206, 0, 0};

// Without a dialog instance the message is dropped, so callers must not rely on it having been
// seen.
void Notify(const QString &text) {
    if (TZDialog *d = TZDialog::Instance()) d->ShowInfo(text);
}

// The default length is QLineEdit's own, so leaving the argument out sets no limit of this
// screen's.
QLineEdit *NewEdit(QWidget *parent, const char *name, const QString &text, int maxLength = 32767) {
    auto *e = new QLineEdit(text, parent);
    e->setObjectName(name);
    e->setMaxLength(maxLength);
    return e;
}

QLabel *NewLabel(QWidget *parent, const QString &text, const char *name = "") {
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

// A grid of caption / field pairs in two columns.
void AddRow(QGridLayout *grid, int row, const QString &caption, QWidget *field) {
    auto *l = NewLabel(field->parentWidget(), caption);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(l, row, 0);
    grid->addWidget(field, row, 1);
}

}  // namespace

TFrame_Mode_3_Param::TFrame_Mode_3_Param(QWidget *parent) : TModeFrame(parent) {
    SetBackColor(this, kLightBack);
    QFont f("Arial");
    f.setPixelSize(17);
    setFont(f);
    // The widgets must exist before anything below touches them. No device is needed yet:
    // CheckRelaySpeed copes with a null Dev.
    BuildTabs();
    ShowTab(0);
    // The default list until a file says otherwise.
    for (int k = 0; k < 5; ++k) AddPointRow(QString::number(k * 25), "10");
    selectedPoint_ = nullptr;
    CheckRelaySpeed();
}

// ---- building the screen ------------------------------------------------------

void TFrame_Mode_3_Param::BuildTabs() {
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(8, 8, 8, 8);
    auto *tabs = new QHBoxLayout;
    tabs->setSpacing(2);
    // A tab's index k also picks its caption in kTabNames and its page in Panel_Tabs, so the three
    // must stay in one order.
    for (int k = 0; k < int(st_Tabs.size()); ++k) {
        auto *t = new TPanel(this);
        t->setObjectName(QString("st_Tab%1").arg(k + 1));
        t->setCaption(kTabNames[k]);
        t->setColor(kLightBack);
        t->setFontColor(Qt::black);
        t->setMinimumHeight(48);  // two lines at the minimum width
        // k is captured by value, since the loop variable is gone by the time the tab is pressed.
        connect(t, &TPanel::pressed, this, [this, k] { ShowTab(k); });
        tabs->addWidget(t);
        st_Tabs[size_t(k)] = t;
    }
    box->addLayout(tabs);
    Panel_Lab = new TLabPanel(this);
    Panel_Tabs = {BuildSensors(), BuildConditions(), BuildPoints(), BuildRelay(), BuildMethods(), Panel_Lab};
    // All pages sit in the same column, and a hidden widget takes no room in a layout, so the page
    // ShowTab leaves visible gets the whole height.
    for (QWidget *p : Panel_Tabs) box->addWidget(p, 1);

    auto *bottom = new QHBoxLayout;
    pn_Apply = NewPanelButton(this, "pn_Apply", QString(), 200, 50);
    auto *applyBox = new QVBoxLayout(pn_Apply);
    auto *applyLabel = NewLabel(pn_Apply, "Применить", "Label_Apply");
    applyLabel->setAlignment(Qt::AlignCenter);
    applyBox->addWidget(applyLabel);
    pn_Apply->setFontColor(Qt::white);
    connect(pn_Apply, &TPanel::clicked, this, [this] {
        // Both calls are needed: CommitEditor returns at once when no cell is open, and when one
        // is, it applies again with the text of that cell.
        Apply();
        CommitEditor();
    });
    lab_Range = NewLabel(this, QString(), "lab_Range");
    lab_WarnDiff = NewLabel(this, "Диапазоны датчиков не совпадают! ", "lab_WarnDiff");
    lab_WarnCalib = NewLabel(this, "Диапазон калибратора меньше диапазона датчика ! ", "lab_WarnCalib");
    for (QLabel *w : {lab_WarnDiff, lab_WarnCalib}) {
        // Both warnings start hidden; ShowRange shows them once a range check has run.
        SetTextColor(w, kWarnRed);
        w->hide();
    }
    lab_Range->hide();
    for (QLabel *w : {lab_WarnDiff, lab_WarnCalib}) w->setWordWrap(true);
    bottom->addWidget(pn_Apply);
    auto *notes = new QVBoxLayout;
    for (QLabel *w : {lab_Range, lab_WarnDiff, lab_WarnCalib}) notes->addWidget(w);
    bottom->addLayout(notes, 1);
    box->addLayout(bottom);
    ApplyFonts({{applyLabel, 22, true}, {lab_Range, 19, true}, {lab_WarnDiff, 19, true}, {lab_WarnCalib, 19, true}});
}

// The table lies on its side: parameters are rows and channels are columns. Column 0 holds the
// captions, so channel c counted from zero is in column c + 1.
QWidget *TFrame_Mode_3_Param::BuildSensors() {
    auto *page = new QWidget(this);
    page->setObjectName("Panel_Sens");
    auto *box = new QVBoxLayout(page);
    box->setContentsMargins(0, 0, 0, 0);
    ListView_Sens = new QTreeWidget(page);
    ListView_Sens->setObjectName("ListView_Sens");
    ListView_Sens->setHeaderLabels({"№ канала", "1", "2", "3", "4"});
    ListView_Sens->setRootIsDecorated(false);
    ListView_Sens->setSelectionMode(QAbstractItemView::NoSelection);
    // The tree's own editing is off; eventFilter opens the editors instead.
    ListView_Sens->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView_Sens->header()->setSectionResizeMode(QHeaderView::Stretch);
    ListView_Sens->header()->setStretchLastSection(true);
    for (const char *caption : kSensRows) {
        auto *item = new QTreeWidgetItem(ListView_Sens, {caption, "нет", "", "", ""});
        for (int c = 1; c <= 4; ++c) item->setText(c, QString());
    }
    for (int c = 1; c <= 4; ++c) {
        // These defaults matter beyond the first look: when a file gives no parameter block,
        // LoadFromFile applies the cells as they stand to the record.
        SetCell(kRowOn, c - 1, "нет");
        SetCell(kRowPhi, c - 1, "100.00");
        SetCell(kRowPlo, c - 1, "0.00");
        SetCell(kRowUnits, c - 1, UnitNames[0]);
        SetCell(kRowFn, c - 1, kFnNames[0]);
        SetCell(kRowErrOk, c - 1, "0.500");
    }
    ListView_Sens->topLevelItem(kRowHystLimit)
        ->setToolTip(0, "Допуск вариации (гистерезиса) в % от диапазона; пусто: равен допуску");
    ListView_Sens->topLevelItem(kRowInventory)->setToolTip(0, "Инвентарный номер прибора без заводского номера");
    ListView_Sens->topLevelItem(kRowSticker)->setToolTip(0, "Номер наклейки знака поверки (11 цифр) для ФГИС «Аршин»");
    // An item view gets its mouse events on the viewport, so a filter on the tree itself would not
    // see the presses.
    ListView_Sens->viewport()->installEventFilter(this);
    box->addWidget(ListView_Sens);
    lab_HystMessage = NewLabel(page, QString(), "lab_HystMessage");
    SetTextColor(lab_HystMessage, kWarnRed);
    lab_HystMessage->hide();
    box->addWidget(lab_HystMessage);

    // One editor of each kind serves the whole table. They are children of the viewport because
    // OpenEditor places them with visualRect, which is in viewport coordinates.
    ed_Cell = NewEdit(ListView_Sens->viewport(), "ed_Cell", QString());
    cb_Units = new QComboBox(ListView_Sens->viewport());
    cb_Units->setObjectName("cb_Units");
    cb_Units->addItems(UnitNames);
    cb_Fn = new QComboBox(ListView_Sens->viewport());
    cb_Fn->setObjectName("cb_Fn");
    cb_Fn->addItems(kFnNames);
    for (QWidget *w : std::initializer_list<QWidget *>{ed_Cell, cb_Units, cb_Fn}) w->hide();
    ed_Cell->installEventFilter(this);
    connect(ed_Cell, &QLineEdit::returnPressed, this, &TFrame_Mode_3_Param::CommitEditor);
    // activated comes from the operator's choice and not from setCurrentIndex, so presetting the
    // list in SensCellDown does not commit the cell before anything is chosen.
    for (QComboBox *cb : {cb_Units, cb_Fn})
        connect(cb, &QComboBox::activated, this, &TFrame_Mode_3_Param::CommitEditor);
    return page;
}

QWidget *TFrame_Mode_3_Param::BuildConditions() {
    auto *page = new QWidget(this);
    page->setObjectName("Panel_Cond");
    auto *grid = new QGridLayout(page);
    ed_Temp = NewEdit(page, "ed_Temp", "22.0", 7);
    ed_Higr = NewEdit(page, "ed_Higr", "30.0", 7);
    ed_Patm = NewEdit(page, "ed_Patm", "101.5", 7);
    ed_FIO = NewEdit(page, "ed_FIO", "Ф.И.О.", 31);
    ed_Owner = NewEdit(page, "ed_Owner", "ООО НПП \"ВИРЕКС\"", 78);
    rb_Primary = new QRadioButton("первичная поверка (калибровка)  ", page);
    rb_Primary->setObjectName("rb_Primary");
    rb_Periodic = new QRadioButton("периодическая поверка (калибровка)  ", page);
    rb_Periodic->setObjectName("rb_Periodic");
    // Radio buttons with the same parent exclude each other, so setting one is enough here and in
    // LoadConditions.
    rb_Primary->setChecked(true);
    cb_Class = new QComboBox(page);
    cb_Class->setObjectName("cb_Class");
    cb_Class->setEditable(true);
    cb_Class->addItems({"А0", "A", "B"});
    // The line edit exists only once the combo box is editable, so setEditable has to come first.
    cb_Class->lineEdit()->setMaxLength(10);
    ed_tRdy = NewEdit(page, "ed_tRdy", "10");
    ed_Corridor = NewEdit(page, "ed_Corridor", "0.05");
    ed_Corridor->setToolTip(" В % от диапазона поверяемых ДД");
    ed_kKorr = NewEdit(page, "ed_kKorr", "0.8");
    ed_kKorr->setToolTip(
        "Коэффициент метрологического запаса при анализе соответствия допуску измеренной "
        "погрешности. Датчик считается прошедшим поверку, если измеренная погрешность меньше "
        "допуска, умноженного на этот коэффициент (меньше единицы).");
    int row = 0;
    AddRow(grid, row++, "Температура, °C", ed_Temp);
    AddRow(grid, row++, "Отн. влажность, %", ed_Higr);
    AddRow(grid, row++, "Давление, кПа", ed_Patm);
    AddRow(grid, row++, "ФИО поверителя", ed_FIO);
    AddRow(grid, row++, "Владелец :", ed_Owner);
    grid->addWidget(rb_Primary, row++, 1);
    grid->addWidget(rb_Periodic, row++, 1);
    AddRow(grid, row++, "Класс точности TVM:", cb_Class);
    AddRow(grid, row++, "Время готовности, сек.", ed_tRdy);
    AddRow(grid, row++, "Коридор готовности, %", ed_Corridor);
    AddRow(grid, row++, "Коэфф. для анализа", ed_kKorr);
    // Stays empty and hidden until CheckTexts finds a character the record cannot hold.
    lab_TextsMessage = NewLabel(page, QString(), "lab_TextsMessage");
    SetTextColor(lab_TextsMessage, kWarnRed);
    lab_TextsMessage->setWordWrap(true);
    lab_TextsMessage->hide();
    grid->addWidget(lab_TextsMessage, row++, 0, 1, 3);
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(2, 1);
    for (QLineEdit *e : {ed_tRdy, ed_Corridor, ed_kKorr}) {
        // These three must read as numbers: ScreenParameters folds them into the single flag
        // numbersValid.
        InstallNumberFilter(e);
        connect(e, &QLineEdit::textChanged, this, &TFrame_Mode_3_Param::CheckRelaySpeed);
    }
    for (QLineEdit *e : {ed_Temp, ed_Higr, ed_Patm, ed_FIO, ed_Owner})
        connect(e, &QLineEdit::textChanged, this, &TFrame_Mode_3_Param::CheckRelaySpeed);
    // Typed by the operator (not loaded from a file): entered today.
    for (QLineEdit *e : {ed_Temp, ed_Higr})
        connect(e, &QLineEdit::textEdited, this, [] { station::NoteConditionsEntered(); });
    for (QLineEdit *e : {ed_Temp, ed_Higr, ed_Patm, ed_FIO, ed_Owner, ed_tRdy, ed_Corridor, ed_kKorr})
        e->setMinimumWidth(e == ed_Owner || e == ed_FIO ? 280 : 140);
    return page;
}

QWidget *TFrame_Mode_3_Param::BuildPoints() {
    auto *page = new QWidget(this);
    page->setObjectName("Panel_Points");
    auto *grid = new QGridLayout(page);
    ListView_Points = new QTreeWidget(page);
    ListView_Points->setObjectName("ListView_Points");
    ListView_Points->setHeaderLabels({" №", "Уставка, %", "Время"});
    ListView_Points->setRootIsDecorated(false);
    ListView_Points->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView_Points->setMinimumWidth(330);
    // Selecting a row copies it into the two fields; typing in the fields goes back to the row
    // through ValueEdited and TimeEdited.
    connect(ListView_Points, &QTreeWidget::itemSelectionChanged, this, &TFrame_Mode_3_Param::PointSelected);
    ed_Value = NewEdit(page, "ed_Value", QString(), 12);
    ed_Time = NewEdit(page, "ed_Time", QString(), 12);
    InstallNumberFilter(ed_Value);
    InstallNumberFilter(ed_Time);
    // textEdited and not textChanged: PointSelected fills the fields with setText, which must not
    // count as the operator editing the row or bring up the replace question.
    connect(ed_Value, &QLineEdit::textEdited, this, &TFrame_Mode_3_Param::ValueEdited);
    connect(ed_Time, &QLineEdit::textEdited, this, &TFrame_Mode_3_Param::TimeEdited);
    pn_Add = NewPanelButton(page, "pn_Add", "+", 60, 40);
    pn_Del = NewPanelButton(page, "pn_Del", "-", 60, 40);
    pn_LoadList = NewPanelButton(page, "pn_LoadList", "Загрузить", 140, 40);
    pn_SaveList = NewPanelButton(page, "pn_SaveList", "Сохранить", 140, 40);
    // Present but not part of the layout the operator sees.
    pn_LoadList->hide();
    pn_SaveList->hide();
    connect(pn_Add, &TPanel::clicked, this, &TFrame_Mode_3_Param::AddPoint);
    connect(pn_Del, &TPanel::clicked, this, &TFrame_Mode_3_Param::DeletePoint);
    connect(pn_LoadList, &TPanel::clicked, this, &TFrame_Mode_3_Param::ChooseAndLoadList);
    connect(pn_SaveList, &TPanel::clicked, this, &TFrame_Mode_3_Param::ChooseAndSaveList);
    grid->addWidget(ListView_Points, 0, 0, 6, 1);
    grid->addWidget(NewLabel(page, "Уставка, %"), 0, 1);
    grid->addWidget(ed_Value, 0, 2);
    grid->addWidget(NewLabel(page, "Время, сек"), 1, 1);
    grid->addWidget(ed_Time, 1, 2);
    auto *buttons = new QHBoxLayout;
    for (TPanel *p : {pn_Add, pn_Del, pn_LoadList, pn_SaveList}) buttons->addWidget(p);
    buttons->addStretch(1);
    grid->addLayout(buttons, 2, 1, 1, 3);
    grid->setRowStretch(5, 1);
    grid->setColumnStretch(3, 1);
    return page;
}

QWidget *TFrame_Mode_3_Param::BuildRelay() {
    auto *page = new QWidget(this);
    page->setObjectName("Panel_Relay");
    auto *grid = new QGridLayout(page);
    chk_Relay1 = new QCheckBox("Реле 1", page);
    chk_Relay1->setObjectName("chk_Relay1");
    chk_Relay2 = new QCheckBox("Реле 2", page);
    chk_Relay2->setObjectName("chk_Relay2");
    ed_P1 = NewEdit(page, "ed_P1", "0.000");
    ed_P2 = NewEdit(page, "ed_P2", "0.000");
    ed_Hyst1 = NewEdit(page, "ed_Hyst1", "0.000");
    ed_Hyst2 = NewEdit(page, "ed_Hyst2", "0.000");
    ed_Speed = NewEdit(page, "ed_Speed", "1");
    ed_Tol1 = NewEdit(page, "ed_Tol1", QString());
    ed_Tol2 = NewEdit(page, "ed_Tol2", QString());
    ed_ResetTol1 = NewEdit(page, "ed_ResetTol1", QString());
    ed_ResetTol2 = NewEdit(page, "ed_ResetTol2", QString());
    // An empty tolerance is a valid entry and is stored as 0, no limit; the placeholder tells the
    // operator so.
    for (QLineEdit *e : {ed_Tol1, ed_Tol2, ed_ResetTol1, ed_ResetTol2}) e->setPlaceholderText("не оценивается");
    lab_MaxSpeed = NewLabel(page, QString(), "lab_MaxSpeed");
    lab_LimitsMessage = NewLabel(page, QString(), "lab_LimitsMessage");
    SetTextColor(lab_LimitsMessage, kWarnRed);
    lab_LimitsMessage->hide();
    grid->addWidget(chk_Relay1, 0, 1);
    grid->addWidget(chk_Relay2, 0, 2);
    grid->addWidget(NewLabel(page, "Уставка, кПа "), 1, 0, Qt::AlignRight);
    grid->addWidget(ed_P1, 1, 1);
    grid->addWidget(ed_P2, 1, 2);
    grid->addWidget(NewLabel(page, "Гистерезис, кПа "), 2, 0, Qt::AlignRight);
    grid->addWidget(ed_Hyst1, 2, 1);
    grid->addWidget(ed_Hyst2, 2, 2);
    grid->addWidget(NewLabel(page, "Допуск уставки, ± кПа "), 3, 0, Qt::AlignRight);
    grid->addWidget(ed_Tol1, 3, 1);
    grid->addWidget(ed_Tol2, 3, 2);
    grid->addWidget(NewLabel(page, "Допуск гистерезиса, ± кПа "), 4, 0, Qt::AlignRight);
    grid->addWidget(ed_ResetTol1, 4, 1);
    grid->addWidget(ed_ResetTol2, 4, 2);
    grid->addWidget(NewLabel(page, "Скорость проверки, кПа /сек"), 5, 0, Qt::AlignRight);
    grid->addWidget(ed_Speed, 5, 1);
    grid->addWidget(lab_MaxSpeed, 6, 0, 1, 3);
    grid->addWidget(lab_LimitsMessage, 7, 0, 1, 4);
    grid->setRowStretch(8, 1);
    grid->setColumnStretch(3, 1);
    // The tolerances are filtered while typing but not judged until Apply runs ReadLimitFields,
    // which knows the span they must stay within.
    for (QLineEdit *e : {ed_Tol1, ed_Tol2, ed_ResetTol1, ed_ResetTol2}) InstallNumberFilter(e);
    for (QLineEdit *e : {ed_P1, ed_P2, ed_Hyst1, ed_Hyst2, ed_Speed}) {
        InstallNumberFilter(e);
        connect(e, &QLineEdit::textChanged, this, &TFrame_Mode_3_Param::CheckRelaySpeed);
    }
    for (QCheckBox *c : {chk_Relay1, chk_Relay2})
        connect(c, &QCheckBox::toggled, this, &TFrame_Mode_3_Param::CheckRelaySpeed);
    return page;
}

QWidget *TFrame_Mode_3_Param::BuildMethods() {
    auto *page = new QWidget(this);
    page->setObjectName("Panel_Methods");
    auto *box = new QVBoxLayout(page);
    box->setContentsMargins(0, 0, 0, 0);
    // The cells start without items, and item() returns null for them, so readers of the table
    // have to test for that.
    Grid_Methods = new QTableWidget(paramfiles::kMethodRows, 2, page);
    Grid_Methods->setObjectName("Grid_Methods");
    Grid_Methods->setHorizontalHeaderLabels({"Название прибора", "Обозначение документа"});
    Grid_Methods->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    box->addWidget(Grid_Methods);
    return page;
}

// ---- frame operations ---------------------------------------------------------

void TFrame_Mode_3_Param::SetActive(bool flag) {
    // Runs both on entering and on leaving the screen, so text in an open cell editor is taken
    // into the table rather than left hanging.
    CommitEditor();
    TModeFrame::SetActive(flag);
}

void TFrame_Mode_3_Param::Refresh() {
    // Acts on the record's last return code; a code not named below leaves the screen alone.
    // RET_FOUND refills all of it, the point list included.
    if (!Dev) return;
    // A HART search (also the one a HART verification begins with), or a
    // device's parameters written and read back, bring in the devices; the
    // points, conditions, relay settings and the other channels stay as the
    // operator left them, applied or not.
    if (Dev->RetCode == RET_HART_SEARCHED || Dev->RetCode == RET_HART_WRITTEN) LoadFoundSensors();
    else if (Dev->RetCode == RET_FOUND) LoadToScreen();
}

void TFrame_Mode_3_Param::ShowTab(int index) {
    // The lowered tab and the visible page follow the same index. An index outside the range would
    // leave no page visible.
    for (int k = 0; k < int(st_Tabs.size()); ++k) {
        st_Tabs[size_t(k)]->setLowered(k == index);
        st_Tabs[size_t(k)]->setColor(k == index ? QColor(Qt::white) : kLightBack);
        Panel_Tabs[size_t(k)]->setVisible(k == index);
    }
}

// ---- sensors table -------------------------------------------------------------

QString TFrame_Mode_3_Param::Cell(int row, int channel) const {
    // The row must exist: topLevelItem gives null otherwise and the result is used unchecked.
    // Channel 2 reads column 3.
    return ListView_Sens->topLevelItem(row)->text(channel + 1);
}

void TFrame_Mode_3_Param::SetCell(int row, int channel, const QString &text) {
    // Changes the screen alone; the record learns of it at the next Apply.
    ListView_Sens->topLevelItem(row)->setText(channel + 1, text);
}

bool TFrame_Mode_3_Param::eventFilter(QObject *o, QEvent *e) {
    // A press anywhere in the table first commits the open cell and then opens the one under the
    // pointer. Returning true keeps the press from the tree.
    if (o == ListView_Sens->viewport() && e->type() == QEvent::MouseButtonPress) {
        const QModelIndex index = ListView_Sens->indexAt(static_cast<QMouseEvent *>(e)->position().toPoint());
        CommitEditor();
        // A press on the caption column arrives as channel -1, which SensCellDown turns away.
        if (index.isValid()) SensCellDown(index.row(), index.column() - 1);
        return true;
    }
    if (o == ed_Cell && e->type() == QEvent::KeyPress) {
        auto *k = static_cast<QKeyEvent *>(e);
        if (k->key() == Qt::Key_Escape) {
            // Escape takes the same way out as Return: the text is committed.
            CommitEditor();
            return true;
        }
        // Tab leaves the cell with what was typed, as in any field.
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            CommitEditor();
            // The commit hides the editor that had the focus. The table takes it first, so that
            // the step to the next or previous field starts from the table's place in the tab
            // order.
            ListView_Sens->setFocus(Qt::TabFocusReason);
            focusNextPrevChild(k->key() == Qt::Key_Tab);
            return true;
        }
        // The hysteresis limit gets the number filter while typing, although CommitEditor lets its
        // text through unchecked.
        const bool numeric = editRow_ == kRowPhi || editRow_ == kRowPlo || editRow_ == kRowErrOk ||
                             editRow_ == kRowHystLimit;
        // Shortcuts (Ctrl+A, Ctrl+C ...) work as in any field.
        const bool shortcut = k->modifiers() & Qt::ControlModifier;
        // Keys without text, such as arrows, pass untouched, and so do Return and Enter, which
        // must reach the line edit to raise returnPressed.
        if (numeric && !shortcut && !k->text().isEmpty() && k->key() != Qt::Key_Return && k->key() != Qt::Key_Enter) {
            // The filter has three answers: null swallows the key, a different character is
            // inserted in place of the typed one, and the same character falls through to the line
            // edit. Backspace is passed as character 8, whatever text the key event carries.
            const QChar ch = FilterNumberKey(k->key() == Qt::Key_Backspace ? QChar(8) : k->text().at(0));
            if (ch.isNull()) return true;
            if (ch != QChar(8) && ch != k->text().at(0)) {
                ed_Cell->insert(QString(ch));
                return true;
            }
        }
    }
    return TModeFrame::eventFilter(o, e);
}

void TFrame_Mode_3_Param::SensCellDown(int row, int channel) {
    // Presses on captions or outside the known rows end here, so the code below can index Hart and
    // the cells freely.
    if (row < 0 || row > kRowSticker || channel < 0 || channel > 3) return;
    // The device found on the channel owns its description; this run's
    // instrument data stays the operator's.
    const bool hart = Dev && Dev->Hart[channel].IsOn;
    // On a channel with a found device, the on switch, model, both tolerances and the rows from
    // kRowYear on stay editable. The last test relies on year, inventory and sticker being the
    // bottom rows.
    if (hart && row != kRowOn && row != kRowModel && row != kRowErrOk && row != kRowHystLimit && row < kRowYear) return;
    switch (row) {
    case kRowOn:
        // YesNo[0] stands for on and YesNo[1] for off. Whatever is not the off text turns to off,
        // so an unexpected cell text ends switched off.
        SetCell(row, channel, Cell(row, channel) == YesNo[1] ? YesNo[0] : YesNo[1]);
        // The switch has no editor to commit, so it applies here itself; the reload then shows
        // what the record holds.
        Apply();
        LoadToScreen();
        return;
    case kRowUnits:
        // A unit missing from the list gives index -1 and an empty choice. If nothing is picked,
        // CommitEditor sees the empty text and keeps the cell.
        cb_Units->setCurrentIndex(UnitNames.indexOf(Cell(row, channel)));
        return OpenEditor(row, channel, cb_Units);
    case kRowFn: cb_Fn->setCurrentIndex(kFnNames.indexOf(Cell(row, channel))); return OpenEditor(row, channel, cb_Fn);
    // Damping is for display; LoadSensor fills it for channels with a found device.
    case kRowDamping: return;
    default: ed_Cell->setText(Cell(row, channel)); return OpenEditor(row, channel, ed_Cell);
    }
}

void TFrame_Mode_3_Param::OpenEditor(int row, int channel, QWidget *editor) {
    // A row of 0 or more marks an editor as open, and CommitEditor relies on these two fields to
    // know where the text belongs.
    editRow_ = row;
    editChannel_ = channel;
    const QModelIndex index = ListView_Sens->model()->index(row, channel + 1);
    // The position is taken once, at opening; the editor does not follow a later change of the
    // table's layout.
    editor->setGeometry(ListView_Sens->visualRect(index));
    editor->show();
    editor->raise();
    editor->setFocus();
    // Typing replaces the value, as in a spreadsheet cell.
    if (editor == ed_Cell) ed_Cell->selectAll();
}

void TFrame_Mode_3_Param::CommitEditor() {
    // Nothing is open, so callers may call this at any time without checking.
    if (editRow_ < 0) return;
    const int row = editRow_, channel = editChannel_;
    // Cleared before the work starts, so a second call made while the rest runs finds no open cell
    // and returns. The row and channel are kept in locals for that reason.
    editRow_ = editChannel_ = -1;
    QString text;
    if (row == kRowUnits) text = cb_Units->currentText();
    else if (row == kRowFn) text = cb_Fn->currentText();
    else text = ed_Cell->text();
    for (QWidget *w : std::initializer_list<QWidget *>{ed_Cell, cb_Units, cb_Fn}) w->hide();
    // A hysteresis limit is kept as typed: "Применить" refuses it by name.
    const bool numeric = row == kRowPhi || row == kRowPlo || row == kRowErrOk;
    // The editor is already hidden, so a text that is no number is dropped: the cell keeps its old
    // value and nothing is applied.
    if (numeric && !IsEditNumber(ed_Cell)) return;
    if (text.isEmpty() && (row == kRowUnits || row == kRowFn)) return;
    SetCell(row, channel, text);
    // A committed cell goes straight to the record and back, so the table ends up showing the
    // record's values in the screen's own format, not the raw typing.
    Apply();
    LoadToScreen();
}

// ---- apply and the range check ------------------------------------------------------

// Every text field the record keeps in Windows-1251: a character it cannot
// hold is refused here, naming the field, instead of becoming '?' in the
// protocol, the history and the certificate.
bool TFrame_Mode_3_Param::CheckTexts() {
    struct Field {
        QString name;
        QString text;
    };
    // The order decides which fault the operator sees first: the conditions, then the cells
    // channel by channel.
    std::vector<Field> fields = {{"Температура", ed_Temp->text()}, {"Отн. влажность", ed_Higr->text()},
                                 {"Давление", ed_Patm->text()},    {"ФИО поверителя", ed_FIO->text()},
                                 {"Владелец", ed_Owner->text()},   {"Класс точности", cb_Class->currentText()}};
    const struct {
        int row;
        const char *name;
    } cells[] = {{kRowName, "Наименование"}, {kRowModel, "Модель"}, {kRowSN, "Зав. номер"}};
    // All four channels are checked, switched on or not, because Apply hands over the texts of all
    // of them.
    for (int ch = 0; ch < 4; ++ch)
        for (const auto &c : cells)
            fields.push_back({QString("%1, канал %2").arg(c.name).arg(ch + 1), Cell(c.row, ch)});
    // Emptied first, so the message disappears as soon as the last unfit character has been
    // replaced.
    textsMessage_.clear();
    for (const Field &f : fields)
        if (const std::string bad = procedure::Cp1251Unfit(f.text.toStdString()); !bad.empty()) {
            textsMessage_ = f.name + ": " + QString::fromStdString(bad) +
                            " нет в кодировке Windows-1251; замените символ";
            // One fault at a time: the message names a single field and the next one shows at the
            // next Apply.
            break;
        }
    lab_TextsMessage->setText(textsMessage_);
    lab_TextsMessage->setVisible(!textsMessage_.isEmpty());
    return textsMessage_.isEmpty();
}

int TFrame_Mode_3_Param::Apply() {
    if (!Dev) return -1;
    // Comes before anything is written, so a refused text leaves the record and the limits as they
    // were.
    if (!CheckTexts()) return -1;
    Range r = Range::NoSensor;
    // The range result is shown only when the parameters were taken; on failure the earlier
    // messages and ready_ stay.
    if (procedure::Apply(*Dev, ScreenParameters(), &r) != 0) return -1;
    ShowRange(r);
    // The relay tolerances are bounded by the verified span in Dev, so they are read after the
    // record has been updated. A refused limit does not change the return value: it is reported
    // through limitsValid_ or hystValid_.
    ReadLimitFields();
    ReadHystLimitCells();
    return 0;
}

namespace {

// A limit field: empty or 0 is no limit; else a number above 0 and not
// above max.  err names the field.
bool ReadLimitField(const QLineEdit *e, const char *field, double max, float &out, std::string &err) {
    const std::string text = e->text().trimmed().toStdString();
    double v = 0;
    // ParseLimit wants a number above zero, so an empty field and any spelling of zero ("0",
    // "0.000") are settled here as no limit.
    if (text.empty() || (metrology::ParseNumber(text, v) && v == 0)) {
        out = 0;
        return true;
    }
    // On refusal out keeps its value and err holds the message, which ends the caller's loop.
    if (!metrology::ParseLimit(text, field, max, v, err)) return false;
    out = float(v);
    return true;
}

}  // namespace

// The limit fields into limits_ when all of them read; otherwise the first
// refusal is shown and the check cannot start.
bool TFrame_Mode_3_Param::ReadLimitFields() {
    // Above the verified span no switch of that range can be judged; before
    // the range is known, the calibrator's.
    const double span = Dev->Pov_Span > 0 ? Dev->Pov_Span : std::max(0.0f, Dev->P_max - Dev->P_min);
    const struct {
        const QLineEdit *field;
        const char *name;
        float *value;
    } fields[] = {{ed_Tol1, "Допуск уставки реле 1", &limits_.relayTol[0]},
                  {ed_ResetTol1, "Допуск гистерезиса реле 1", &limits_.relayResetTol[0]},
                  {ed_Tol2, "Допуск уставки реле 2", &limits_.relayTol[1]},
                  {ed_ResetTol2, "Допуск гистерезиса реле 2", &limits_.relayResetTol[1]}};
    std::string err;
    // Values are collected here first, so one bad field cannot leave limits_ half updated.
    float read[std::size(fields)] = {};
    // The loop ends at the first message, so err still belongs to the field that caused it.
    for (size_t k = 0; k < std::size(fields) && err.empty(); ++k)
        ReadLimitField(fields[k].field, fields[k].name, span > 0 ? span : 1e9, read[k], err);
    limitsValid_ = err.empty();
    lab_LimitsMessage->setText(QString::fromStdString(err));
    lab_LimitsMessage->setVisible(!limitsValid_);
    // After a refusal limits_ keeps the last values that all read; limitsValid_ tells that they
    // are not what the fields say.
    if (limitsValid_)
        for (size_t k = 0; k < std::size(fields); ++k) *fields[k].value = read[k];
    return limitsValid_;
}

QString TFrame_Mode_3_Param::LimitsMessage() const { return lab_LimitsMessage->text(); }

// Each channel's hysteresis limit, % of span: empty is the tolerance (0);
// zero, negative, not a number or above the whole span is refused, and
// the run does not start while one is.
bool TFrame_Mode_3_Param::ReadHystLimitCells() {
    // Same pattern as ReadLimitFields: collect all four, then store all or none.
    std::string err;
    float read[4] = {};
    for (int ch = 0; ch < 4 && err.empty(); ++ch) {
        const std::string text = Cell(kRowHystLimit, ch).trimmed().toStdString();
        double v = 0;
        const std::string field = "Допуск вариации, канал " + std::to_string(ch + 1);
        // An empty cell skips the parser and stays 0. A typed "0" does go to the parser and is
        // refused, unlike a zero in the relay tolerance fields.
        if (!text.empty() && metrology::ParseLimit(text, field, paramfiles::kMaxHystLimit, v, err)) read[ch] = float(v);
    }
    hystValid_ = err.empty();
    lab_HystMessage->setText(QString::fromStdString(err));
    lab_HystMessage->setVisible(!hystValid_);
    // On refusal the earlier limits stay in place, and LoadHystLimits leaves the cells alone so
    // the typed text can be mended.
    if (hystValid_) std::copy(std::begin(read), std::end(read), std::begin(limits_.hystLimit));
    return hystValid_;
}

QString TFrame_Mode_3_Param::HystLimitsMessage() const { return lab_HystMessage->text(); }

// The fields as the operator left them; numbers in cells read with ReadNumber.
procedure::Parameters TFrame_Mode_3_Param::ScreenParameters() const {
    // Reads widgets and changes nothing. The relay tolerances and hysteresis limits are left out,
    // as they go to limits_ by their own readers.
    procedure::Parameters p;
    procedure::Conditions &c = p.cond;
    c.temp = ed_Temp->text().toStdString();
    c.patm = ed_Patm->text().toStdString();
    c.higr = ed_Higr->text().toStdString();
    c.fio = ed_FIO->text().toStdString();
    c.owner = ed_Owner->text().toStdString();
    c.cls = cb_Class->currentText().toStdString();
    c.periodic = rb_Periodic->isChecked();
    bool ok1 = false, ok2 = false, ok3 = false;
    // toInt refuses a fraction, so "10.5" gives 0 with ok1 false. The values alone cannot show
    // that, hence numbersValid for the three together.
    c.tRdy = ed_tRdy->text().trimmed().toInt(&ok1);
    c.corridor = ed_Corridor->text().trimmed().toFloat(&ok2);
    c.kKorr = ed_kKorr->text().trimmed().toFloat(&ok3);
    c.numbersValid = ok1 && ok2 && ok3;
    for (int ch = 0; ch < 4; ++ch) {
        procedure::Sensor &s = p.sens[size_t(ch)];
        // The on state is read from the cell text, so the comparison must use the same YesNo entry
        // that LoadSensor writes.
        s.on = Cell(kRowOn, ch) == YesNo[0];
        s.name = Cell(kRowName, ch).toStdString();
        s.model = Cell(kRowModel, ch).toStdString();
        s.sn = Cell(kRowSN, ch).toStdString();
        s.unit = Cell(kRowUnits, ch).toStdString();
        s.pHi = ReadNumber(Cell(kRowPhi, ch));
        s.pLo = ReadNumber(Cell(kRowPlo, ch));
        s.damping = ReadNumber(Cell(kRowDamping, ch));
        s.sqrt = Cell(kRowFn, ch) == kFnNames[1];
        s.errOk = ReadNumber(Cell(kRowErrOk, ch));
        // An empty or unreadable year becomes 0.
        s.fund.manufactureYear = Cell(kRowYear, ch).trimmed().toInt();
        s.fund.inventoryNo = Cell(kRowInventory, ch).trimmed().toStdString();
        s.fund.stickerNum = Cell(kRowSticker, ch).trimmed().toStdString();
    }
    procedure::Relay &r = p.relay;
    r.on1 = chk_Relay1->isChecked();
    r.on2 = chk_Relay2->isChecked();
    // The relay values come from plain fields and carry no validity flag, unlike the three
    // condition numbers above.
    r.p1 = ReadEditNumber(ed_P1);
    r.p2 = ReadEditNumber(ed_P2);
    r.hyst1 = ReadEditNumber(ed_Hyst1);
    r.hyst2 = ReadEditNumber(ed_Hyst2);
    r.speed = ReadEditNumber(ed_Speed);
    return p;
}

// Uses Dev without a test, so a device must be set before the call.
TFrame_Mode_3_Param::Range TFrame_Mode_3_Param::RangeCheck() { return procedure::RangeCheck(*Dev); }

void TFrame_Mode_3_Param::ShowRange(Range r) {
    // A zero span says nothing about the two warnings, so they keep their state; ready_ still goes
    // false below.
    if (r != Range::ZeroSpan) {
        lab_WarnDiff->setVisible(r == Range::Differ);
        lab_WarnCalib->setVisible(r == Range::CalibratorTooSmall);
    }
    // Ok is the single result that makes the screen ready; the range text follows the same flag.
    ready_ = r == Range::Ok;
    lab_Range->setVisible(ready_);
    // The record holds the start and the width, so the upper end is their sum: a start of -100 and
    // a span of 200 are shown as -100 to 100 kPa.
    if (ready_)
        lab_Range->setText("Диапазон: " + FormatValue(Dev->Pov_Pmin, 0) + "..." +
                           FormatValue(Dev->Pov_Pmin + Dev->Pov_Span, 0) + " кПа");
}

// ---- load to screen ---------------------------------------------------------------

void TFrame_Mode_3_Param::LoadToScreen() {
    if (!Dev) return;
    // Most values come from the record, but the hysteresis limits and relay tolerances come from
    // limits_, which must be up to date before this runs.
    LoadConditions();
    LoadSensors();
    LoadHystLimits();
    FillPoints();
    LoadRelay();
}

void TFrame_Mode_3_Param::LoadConditions() {
    const TCond &c = Dev->Cond;
    // setText raises textChanged but not textEdited, so loading the conditions does not count as
    // the operator having entered them.
    ed_Temp->setText(FromDev(c.Temp, sizeof c.Temp));
    ed_Patm->setText(FromDev(c.Patm, sizeof c.Patm));
    ed_Higr->setText(FromDev(c.Higr, sizeof c.Higr));
    ed_FIO->setText(FromDev(c.FIO, sizeof c.FIO));
    ed_Owner->setText(FromDev(c.OwnerName, sizeof c.OwnerName));
    (c.IsPeriodic ? rb_Periodic : rb_Primary)->setChecked(true);
    // The next Apply reads these texts back, so the digits shown here are also the precision that
    // survives a reload.
    ed_tRdy->setText(FormatValue(c.tRdy, 0));
    ed_Corridor->setText(FormatValue(c.Corridor, 2));
    ed_kKorr->setText(FormatValue(c.k_Korr, 3));
    // The class recorded in the parameters, not the list's first item.
    const QString cls = FromDev(c.Class, sizeof c.Class);
    // A class outside the list gives -1 and no item is chosen. setEditText comes last because
    // choosing an item also changes the edit text.
    if (const int item = cb_Class->findText(cls); item >= 0) cb_Class->setCurrentIndex(item);
    cb_Class->setEditText(cls);
}

void TFrame_Mode_3_Param::LoadFoundSensors() {
    for (int ch = 0; ch < 4; ++ch)
        if (Dev->Hart[ch].IsOn) LoadSensor(ch);
}

void TFrame_Mode_3_Param::LoadSensors() {
    for (int ch = 0; ch < 4; ++ch) LoadSensor(ch);
}

// Fills the cells the device record describes. The hysteresis limit comes from LoadHystLimits, and
// the year, inventory and sticker cells are left as they are.
void TFrame_Mode_3_Param::LoadSensor(int ch) {
    const TSensor &s = Dev->Sens[ch];
    SetCell(kRowOn, ch, YesNo[s.IsUsed ? 0 : 1]);
    // One Name buffer carries two texts: the first 40 bytes are the name, the next 40 the model.
    SetCell(kRowName, ch, FromDev(s.Name, 40));
    SetCell(kRowModel, ch, FromDev(s.Name + 40, 40));
    SetCell(kRowSN, ch, FromDev(s.SN, sizeof s.SN));
    SetCell(kRowPhi, ch, FormatValue(s.P_hi, 2));
    SetCell(kRowPlo, ch, FormatValue(s.P_lo, 2));
    SetCell(kRowUnits, ch, FromDev(s.UnitText, sizeof s.UnitText));
    // Without a found device there is no damping to show, so the cell gets a blank.
    SetCell(kRowDamping, ch, Dev->Hart[ch].IsOn ? FormatValue(s.Damping, 1) : QString(" "));
    SetCell(kRowFn, ch, kFnNames[s.TransferFn ? 1 : 0]);
    SetCell(kRowErrOk, ch, FormatValue(s.ErrOk, 3));
}

void TFrame_Mode_3_Param::LoadHystLimits() {
    // A refused limit stays as typed, so that the operator sees what to mend.
    if (!hystValid_) return;
    for (int ch = 0; ch < 4; ++ch) {
        const float h = limits_.hystLimit[ch];
        // A stored 0 means the channel uses its error tolerance, which the cell shows as empty;
        // ReadHystLimitCells turns empty back into 0.
        SetCell(kRowHystLimit, ch, h > 0 ? QString::fromStdString(metrology::NumberText(h)) : QString());
    }
}

void TFrame_Mode_3_Param::LoadRelay() {
    const TRelayPar &r = Dev->RelayPar;
    chk_Relay1->setChecked(r.On1);
    chk_Relay2->setChecked(r.On2);
    ed_P1->setText(FormatValue(r.P1, 3));
    ed_P2->setText(FormatValue(r.P2, 3));
    ed_Hyst1->setText(FormatValue(r.Hyst1, 3));
    ed_Hyst2->setText(FormatValue(r.Hyst2, 3));
    ed_Speed->setText(FormatValue(r.Speed, 3));
    // The tolerances are not part of the relay block in the record, so they are taken from
    // limits_.
    const std::pair<QLineEdit *, float> limits[] = {{ed_Tol1, limits_.relayTol[0]},
                                                    {ed_Tol2, limits_.relayTol[1]},
                                                    {ed_ResetTol1, limits_.relayResetTol[0]},
                                                    {ed_ResetTol2, limits_.relayResetTol[1]}};
    for (const auto &l : limits)
        l.first->setText(l.second > 0 ? QString::fromStdString(metrology::NumberText(l.second)) : QString());
    // Called outright because textChanged stays silent when a text is set to what it already was,
    // while the calibrator range behind the limit may have changed.
    CheckRelaySpeed();
}

void TFrame_Mode_3_Param::CheckRelaySpeed() {
    // The conditions page connects its fields to this method before the relay page has created the
    // label, so an early signal must find nothing to do.
    if (!lab_MaxSpeed) return;
    // The limit is 0.2 % of the calibrator's range per second: a range of 250 kPa allows 0.5
    // kPa/s, so a speed of 1 turns the field yellow.
    const float maxSpeed = Dev ? (Dev->P_max - Dev->P_min) * 0.002f : 0.0f;
    lab_MaxSpeed->setText("Максимальная скорость: " + FormatValue(maxSpeed, 3) + "кПа/сек");
    // The sign of the speed does not matter, and the limit itself is already too fast. Without a
    // device the limit is 0, so no speed passes. The outcome is shown by colour and stops nothing
    // here.
    const bool ok = std::fabs(ReadEditNumber(ed_Speed)) < maxSpeed;
    SetBackColor(ed_Speed, ok ? QColor(Qt::white) : QColor(Qt::yellow));
    SetTextColor(lab_MaxSpeed, ok ? QColor(Qt::black) : kWarnRed);
}

// ---- points list -------------------------------------------------------------------

void TFrame_Mode_3_Param::FillPoints() {
    ListView_Points->clear();
    // clear has deleted the rows, so the pointers kept to them must go too.
    selectedPoint_ = nullptr;
    addedPoints_.clear();
    if (Dev->nPoints > 90) Dev->nPoints = 9;
    // A negative count gives an empty list, and reading stops at TDEV_POINTS.
    const int n = std::clamp<int32_t>(Dev->nPoints, 0, TDEV_POINTS);
    for (int k = 0; k < n; ++k) AddPointRow(FormatValue(Dev->Points[k].Prc, 0), FormatValue(Dev->Points[k].Time, 0));
}

void TFrame_Mode_3_Param::AddPointRow(const QString &value, const QString &time) {
    // The number is worked out before the row joins the list: with five rows present the new one
    // is 6.
    auto *item = new QTreeWidgetItem(ListView_Points,
                                     {QString::number(ListView_Points->topLevelItemCount() + 1), value, time});
    // NoUpdate makes the row current without selecting it, so PointSelected does not run and the
    // two fields keep their text.
    ListView_Points->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
}

void TFrame_Mode_3_Param::RenumberPoints() {
    // Rewrites the number column alone, to close the gap a deleted row leaves.
    for (int k = 0; k < ListView_Points->topLevelItemCount(); ++k)
        ListView_Points->topLevelItem(k)->setText(0, QString::number(k + 1));
}

void TFrame_Mode_3_Param::PointSelected() {
    const QList<QTreeWidgetItem *> sel = ListView_Points->selectedItems();
    // The fields can stand for one row, so no selection and a multiple one both count as none.
    selectedPoint_ = sel.size() == 1 ? sel.front() : nullptr;
    // Consent covers one selection: choosing a row again asks again.
    replaceAgreed_ = false;
    if (!selectedPoint_) return;
    // The row's own values go into the fields without touching the row, since setText does not
    // raise textEdited.
    ed_Value->setText(selectedPoint_->text(1));
    ed_Time->setText(selectedPoint_->text(2));
}

// The fields edit the selected row. A point of the list as it was loaded is
// replaced only once the operator has agreed (typing meant for a new point
// used to overwrite the selected one without a word); a row added with "+"
// is the operator's own and takes the fields at once. Declined, the row is
// let go and the fields keep what was typed, for the next "+".
bool TFrame_Mode_3_Param::MayEditSelectedPoint() {
    if (!selectedPoint_) return false;
    // Once agreed, further keystrokes in the same row pass here, so the question comes at the
    // first one and not at each.
    if (replaceAgreed_ || addedPoints_.count(selectedPoint_)) return true;
    TZDialog *d = TZDialog::Instance();
    // With no dialog to ask through, the edit is allowed. The assignment inside the return also
    // remembers that answer.
    if (!d) return replaceAgreed_ = true;
    const QString question = QString("Заменить точку %1 (уставка %2 %, время %3 с)?")
                                 .arg(selectedPoint_->text(0), selectedPoint_->text(1), selectedPoint_->text(2));
    if (d->Ask(question) == 1) return replaceAgreed_ = true;
    // Signals are blocked so that clearing the selection does not call PointSelected; the pointer
    // is therefore reset by hand.
    const QSignalBlocker quiet(ListView_Points);
    ListView_Points->clearSelection();
    selectedPoint_ = nullptr;
    return false;
}

void TFrame_Mode_3_Param::ValueEdited(const QString &text) {
    if (MayEditSelectedPoint()) selectedPoint_->setText(1, text);
}

void TFrame_Mode_3_Param::TimeEdited(const QString &text) {
    // A hold shorter than 10 s is not taken.
    if (ReadNumber(text) >= 10.0f && MayEditSelectedPoint()) selectedPoint_->setText(2, text);
}

// A new point at the end of the list, with the set point and hold the fields
// hold (0 % and 10 s where they hold no number, or a hold below 10 s); no row
// is selected afterwards, so typing goes to no row until one is chosen.
void TFrame_Mode_3_Param::AddPoint() {
    // The fields may hold anything the operator left there, including text typed after declining
    // to replace a point.
    const QString value = IsEditNumber(ed_Value) ? ed_Value->text().trimmed() : QString("0");
    const QString time = IsEditNumber(ed_Time) && ReadNumber(ed_Time->text()) >= 10.0f ? ed_Time->text().trimmed()
                                                                                       : QString("10");
    AddPointRow(value, time);
    // The new row is the last one. Being in this set lets it take the fields without a question if
    // it is selected later.
    addedPoints_.insert(ListView_Points->topLevelItem(ListView_Points->topLevelItemCount() - 1));
    const QSignalBlocker quiet(ListView_Points);
    ListView_Points->clearSelection();
    selectedPoint_ = nullptr;
}

void TFrame_Mode_3_Param::DeletePoint() {
    if (!selectedPoint_) return;
    // Forgotten before the delete: a later row could be given the same address and would then pass
    // as added by the operator.
    addedPoints_.erase(selectedPoint_);
    // Deleting the item also takes it out of the tree. The view may then select a neighbour, so
    // the pointer and the selection are both cleared afterwards, and typing edits no row until one
    // is chosen.
    delete selectedPoint_;
    selectedPoint_ = nullptr;
    ListView_Points->clearSelection();
    RenumberPoints();
}

int TFrame_Mode_3_Param::CopyPoints() {
    // Returns the number of points the record took; 0 means no device or an empty list.
    if (!Dev) return 0;
    const int rows = ListView_Points->topLevelItemCount();
    if (rows < 1) {
        Notify("Число точек поверки меньше 1 !");
        return 0;
    }
    std::vector<TPoint> points;
    for (int k = 0; k < rows; ++k) {
        const QTreeWidgetItem *item = ListView_Points->topLevelItem(k);
        // The cells are text, whether loaded, typed or added, and become numbers here.
        points.push_back(TPoint{ReadNumber(item->text(1)), ReadNumber(item->text(2))});
    }
    // The cut to the permitted number is made by SetPoints; its return value shows whether rows
    // were left out.
    const int n = procedure::SetPoints(*Dev, points);
    // %1 stands twice in the text, and the single arg call fills both.
    if (rows > n) Notify(QString("Точек поверки больше %1: в поверку взяты первые %1.").arg(TDEV_POINTS));
    return n;
}

// ---- methods table -------------------------------------------------------------------

QString TFrame_Mode_3_Param::MethodDocFor(const QString &deviceName) const {
    QString doc;
    // An empty name is contained in any text and would match the last filled row, so it is
    // answered first.
    if (deviceName.isEmpty()) return doc;
    for (int r = 0; r < Grid_Methods->rowCount(); ++r) {
        const QTableWidgetItem *dev = Grid_Methods->item(r, 0);
        const QTableWidgetItem *d = Grid_Methods->item(r, 1);
        // A partial match is enough, so one row can serve several names: a cell "AB-1, AB-2"
        // answers both. The search does not stop at a hit, so the lowest matching row in the table
        // wins.
        if (dev && dev->text().trimmed().contains(deviceName)) doc = d ? d->text() : QString();
    }
    // No more than 39 characters are handed on, whatever the cell holds.
    return doc.left(39);
}

// ---- files ----------------------------------------------------------------------------

bool TFrame_Mode_3_Param::LoadFromFile(const QString &path) {
    // A file that is not what it should be is not read at all: the
    // operator is told which and where, and the screen keeps its defaults.
    const QString methodsPath = paramfiles::MethodsPathFor(path);
    const QString methodsFault = paramfiles::CheckFile(methodsPath, paramfiles::FileKind::Methods);
    const QString blockFault = paramfiles::CheckFile(path, paramfiles::FileKind::TestDev);
    // The two files are checked apart: a fault in one is reported and does not keep the other from
    // being read.
    for (const QString &fault : {methodsFault, blockFault})
        if (!fault.isEmpty()) Notify("Файл параметров не прочитан: " + fault);
    const paramfiles::MethodTable rows = methodsFault.isEmpty() ? paramfiles::ReadMethods(methodsPath)
                                                                : paramfiles::MethodTable{};
    for (int r = 0; r < paramfiles::kMethodRows; ++r) {
        // The table owns its items and deletes the old one when a new one is set. With a faulty
        // methods file the rows are empty, so the table is cleared.
        Grid_Methods->setItem(r, 0, new QTableWidgetItem(rows[size_t(r)].device));
        Grid_Methods->setItem(r, 1, new QTableWidgetItem(rows[size_t(r)].doc));
    }
    // The methods table needs no device and is filled by now; the rest goes into the record.
    if (!Dev) return false;
    // A faulty block also means no limits, so those of the previous file do not linger.
    limits_ = blockFault.isEmpty() ? paramfiles::ReadLimits(path) : paramfiles::Limits{};
    hystValid_ = true;  // what the file holds reads as a limit or as none
    // The cells must show the new limits before the Apply below, which reads them back from the
    // cells and would otherwise bring the previous ones back.
    LoadHystLimits();
    const bool read = blockFault.isEmpty() && paramfiles::ReadTestDev(path, *Dev);
    // Runs whether or not the block was read, since in both cases the record is about to hold
    // other parameters than before.
    paramfiles::InvalidateResults(*Dev);
    if (read) LoadToScreen();
    // Without a block the record takes the form's defaults, so that a reload
    // from the record (calibrator found) shows them rather than blanks.
    if (!read) Apply();
    // A block that reads well but holds no points gets the default list too, so the list is not
    // left empty.
    if (!read || Dev->nPoints == 0) {
        paramfiles::SetDefaultPoints(*Dev);
        FillPoints();
    }
    // Tells about the parameter block alone; a faulty methods file does not make it false.
    return read;
}

bool TFrame_Mode_3_Param::SaveToFile(const QString &path) {
    if (!Dev) return false;
    Apply();
    // Must come before CommitEditor: with a cell open, that call reloads the screen and rebuilds
    // the list from the record, so rows not yet copied would be lost.
    CopyPoints();
    CommitEditor();
    paramfiles::MethodTable rows;
    for (int r = 0; r < paramfiles::kMethodRows; ++r) {
        const QTableWidgetItem *dev = Grid_Methods->item(r, 0);
        const QTableWidgetItem *doc = Grid_Methods->item(r, 1);
        // Cells that were not filled have no item and are saved as empty texts.
        rows[size_t(r)] = {dev ? dev->text() : QString(), doc ? doc->text() : QString()};
    }
    // errno of the first write that failed, taken before anything else runs.
    failedFile_.clear();
    failedErrno_ = 0;
    // Reset before each write, so an old error number is not taken for the reason of this one.
    errno = 0;
    const QString methodsPath = paramfiles::MethodsPathFor(path);
    const bool methods = paramfiles::WriteMethods(methodsPath, rows);
    // Read right after the write, before another library call can overwrite errno. The block is
    // still written when the methods fail.
    if (!methods) failedErrno_ = errno, failedFile_ = methodsPath;
    errno = 0;
    const bool block = paramfiles::WriteTestDev(path, *Dev);
    // The first failure is the one reported, so a later one must not replace it.
    if (!block && failedFile_.isEmpty()) failedErrno_ = errno, failedFile_ = path;
    errno = 0;
    // The limits go to the same path as the block, so they are written after it, and not at all
    // when the block failed.
    const bool limits = block && paramfiles::WriteLimits(path, limits_);
    if (block && !limits && failedFile_.isEmpty()) failedErrno_ = errno, failedFile_ = path;
    return block && methods && limits;
}

bool TFrame_Mode_3_Param::SaveToFileOrSay(const QString &path, bool modal) {
    if (!Dev) return false;
    // failedFile_ and failedErrno_ are fresh after this call, and the message below is built from
    // them.
    if (SaveToFile(path)) return true;
    const QString text = "Параметры поверки не сохранены: " + failedFile_ + ": " + WriteFailureText(failedErrno_);
    // Printed as well, so the reason is still given when no dialog exists.
    std::fprintf(stderr, "tvmstation: %s\n", qPrintable(text));
    if (TZDialog *d = TZDialog::Instance()) {
        d->ShowInfo(text);
        // A modal call waits here until the operator closes the message; otherwise the method
        // returns with it still showing.
        if (modal) d->exec();
    }
    return false;
}

bool TFrame_Mode_3_Param::LoadPointList(const QString &path) {
    if (const QString fault = paramfiles::CheckFile(path, paramfiles::FileKind::PointList); !fault.isEmpty()) {
        Notify("Точки поверки не загружены: " + fault);  // the list stays as it was
        return false;
    }
    bool cut = false;
    // cut reports that the file held more points than fit; the first TDEV_POINTS are kept.
    const QList<paramfiles::PointRow> rows = paramfiles::ReadPointList(path, &cut);
    ListView_Points->clear();
    selectedPoint_ = nullptr;
    // Emptied along with the list, so the loaded rows count as given points and ask before they
    // are replaced.
    addedPoints_.clear();
    // The rows go to the screen; the record gets them at the next CopyPoints.
    for (const paramfiles::PointRow &r : rows) AddPointRow(r.value, r.time);
    if (cut) Notify(QString("В файле больше %1 точек поверки: загружены первые %1.").arg(TDEV_POINTS));
    return !rows.isEmpty();
}

bool TFrame_Mode_3_Param::SavePointList(const QString &path) {
    QList<paramfiles::PointRow> rows;
    for (int k = 0; k < ListView_Points->topLevelItemCount(); ++k) {
        const QTreeWidgetItem *item = ListView_Points->topLevelItem(k);
        // The texts are saved as shown, without being turned into numbers.
        rows.append({item->text(1), item->text(2)});
    }
    // An empty list writes no file and gives no message, so a caller has to deal with that case,
    // as ChooseAndSaveList does.
    if (rows.isEmpty()) return false;
    errno = 0;
    if (paramfiles::WritePointList(path, rows)) return true;
    Notify("Точки поверки не сохранены: " + path + ": " + WriteFailureText(errno));
    return false;
}

void TFrame_Mode_3_Param::ChooseAndLoadList() {
    const QString path = QFileDialog::getOpenFileName(this, "Загрузить точки поврки", QString(),
                                                      "Точки поверки (*.pp)");
    // The path is empty when the operator cancels, and the list then stays.
    if (!path.isEmpty()) LoadPointList(path);
}

void TFrame_Mode_3_Param::ChooseAndSaveList() {
    // With no rows there is nothing to save, so the file dialog is not opened.
    if (ListView_Points->topLevelItemCount() == 0) return;
    QFileDialog dialog(this, "Сохранение точек поврки", QString(), "Точки поверки (*.pp)");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Added when the typed name has no extension, so the file shows up under the filter used for
    // loading.
    dialog.setDefaultSuffix("pp");
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        SavePointList(dialog.selectedFiles().front());
}
