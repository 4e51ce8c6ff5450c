// SPDX-License-Identifier: GPL-3.0-or-later
// The calibration history window: runs, filters, rows, drift chart, CSV, protocol.
#include "HistoryWindow.h"

#include <metrology/decision.h>

#include <QChart>
#include <QComboBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineSeries>
#include <QMenu>
#include <QScatterSeries>
#include <QValueAxis>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include <procedure/store.h>

#include "HistoryDcc.h"
#include "LabPanel.h"
#include "HistoryPlace.h"
#include "HistoryRecorder.h"
#include "HistorySender.h"
#include "ProtocolFolder.h"
#include "Toexcell.h"
#include "WriteFailure.h"
#include "Z_dialog.h"

using namespace station;

namespace {

// List builds its cells in this same order, nine to a run, and the due day is the last of them
// (index 8). A heading added or moved here needs the same change in the cell list there and in the
// column that List paints red.
const QStringList kRunColumns{"№",       "Начало",     "Вид",       "Владелец",   "Поверитель",
                              "Приборы", "Заключение", "Завершена", "Поверить до"};
// The due filter's choices: every run, the instruments overdue today, those due within 30 days.
const QStringList kDueChoices{"Все сроки", "просрочено", "в течение 30 дней"};
// The values are the places of the strings in kDueChoices, as List compares the combo box's index
// with them directly. Changing the order of the strings alone would silently swap the filters.
enum { kDueAll = 0, kDueOverdue = 1, kDueSoon = 2 };

// The tab keeps the two parts apart: model "A1" with serial "23" and model "A" with serial "123"
// would both read "A123" without it. List and DueOf must build the key here alike, or a due day is
// not found again.
QString DueKey(const QString &model, const QString &sn) { return model + "\t" + sn; }
// The first three headings are the same in both column lists, so ShowRows makes one head of three
// cells and adds five for a point, or two for a relay check.
const QStringList kRowColumns{"Канал", "Прибор", "Зав. №", "P эт., кПа", "I, мА", "P, кПа", "Погр., %", "U, кПа"};
// A relay check stores switching pressures, on / off, of each contact.
const QStringList kRelayColumns{"Канал", "Прибор", "Зав. №", "Реле 1: P вкл. / выкл., кПа",
                                "Реле 2: P вкл. / выкл., кПа"};
const char kDriftTitle[] = "Наибольшая погрешность прибора, %";
const QStringList kAuditColumns{"№", "Время", "Запись", "Учётная запись", "Имя", "Что сделано", "Причина"};

// A code without a case is shown as its number, so an entry of a kind this window has no words for
// still appears in the trail. KindText does the same for runs.
QString AuditKindText(int kind) {
    switch (kind) {
    case HIST_AUDIT_RUN: return "сохранение";
    case HIST_AUDIT_APPROVAL: return "утверждение";
    case HIST_AUDIT_CORRECTION: return "исправление";
    case HIST_AUDIT_CERTIFICATE: return "сертификат";
    case HIST_AUDIT_EXPORT: return "выгрузка";
    default: return QString::number(kind);
    }
}

QString KindText(int kind) {
    switch (kind) {
    case HIST_KIND_CHECK: return "Поверка";
    case HIST_KIND_CALIBRATION: return "Калибровка";
    case HIST_KIND_RELAY: return "Проверка реле";
    case HIST_KIND_HART: return "Поверка HART";
    default: return QString::number(kind);
    }
}

// The kind, and for a run of an as-found / as-left job its stage.
QString RunText(const HistRun &run) {
    const QString kind = KindText(run.Kind);
    if (run.JobStage == HIST_STAGE_AS_FOUND) return kind + " (до настройки)";
    if (run.JobStage == HIST_STAGE_AS_LEFT) return kind + " (после настройки)";
    return kind;
}

// The stored verdict in the words every document uses; "—" for none.
QString VerdictText(int v) {
    const char *words = metrology::VerdictName(metrology::VerdictFromCode(v));
    return *words ? QString::fromUtf8(words) : QString("—");
}

// Seconds since the epoch are shown in the time zone of this computer, so one stored run can show
// different hours on workstations in different zones.
QString When(int64_t seconds) { return QDateTime::fromSecsSinceEpoch(seconds).toString("dd.MM.yyyy hh:mm"); }

// NaN and anything below -9e30 count as "no value" and give an empty cell instead of a number;
// 12.34567 with three digits gives "12.346".
QString Num(float v, int digits) { return std::isnan(v) || v < -9e30f ? QString() : QString::number(v, 'f', digits); }

// The row must exist already: the callers insert it or set the row count first. The table owns the
// new items and deletes the ones they replace.
void SetRow(QTableWidget *t, int row, const QStringList &cells) {
    for (int c = 0; c < cells.size(); ++c) t->setItem(row, c, new QTableWidgetItem(cells[c]));
}

}  // namespace

// The recorder is borrowed and may be null, in which case the window opens with no archive.
// setupUi has to come first, because the rest fills and rearranges the widgets it makes;
// ShowDbState and ShowApproval come last, as they touch the widgets built here in code.
THistoryWindow::THistoryWindow(THistoryRecorder *recorder, QWidget *parent) : QDialog(parent), recorder_(recorder) {
    setupUi(this);
    SetBackColor(this, kLightBack);
    // The order is tied to kVerdicts in Filter, which turns the list index into a verdict; the two
    // must be changed together.
    cbVerdict->addItems({"Все", "Соответствует", "Не соответствует", "Без заключения", "Условно соответствует",
                         "Условно не соответствует"});
    cbDue->addItems(kDueChoices);
    // Both dates start at today but do not narrow the search until their check boxes are ticked;
    // see Filter.
    for (QDateEdit *d : {dtFrom, dtTo}) d->setDate(QDate::currentDate());
    tblRuns->setColumnCount(int(kRunColumns.size()));
    tblRuns->setHorizontalHeaderLabels(kRunColumns);
    tblRows->setColumnCount(int(kRowColumns.size()));
    tblRows->setHorizontalHeaderLabels(kRowColumns);
    // the trail of the selected run, under its rows
    auto *trailLabel = new QLabel("Журнал записи поверки", this);
    tblAudit = new QTableWidget(this);
    tblAudit->setObjectName("tblAudit");
    tblAudit->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblAudit->setColumnCount(int(kAuditColumns.size()));
    tblAudit->setHorizontalHeaderLabels(kAuditColumns);
    tblAudit->setMaximumHeight(130);
    // the review and the authorisation of the selected run, above its trail
    auto *approval = new QWidget(this);
    approval->setObjectName("Panel_Approval");
    auto *grid = new QGridLayout(approval);
    grid->setContentsMargins(0, 0, 0, 0);
    lbApproval = new QLabel(approval);
    lbApproval->setObjectName("lbApproval");
    // The boxes are editable: the two usual answers are offered, other wording can be typed, and
    // the empty first item stands for nothing recorded, which the placeholder then says.
    auto result = [approval](const char *name) {
        auto *cb = new QComboBox(approval);
        cb->setObjectName(name);
        cb->setEditable(true);
        cb->addItems({QString(), "соответствует", "не соответствует"});
        cb->lineEdit()->setPlaceholderText("не записано");
        return cb;
    };
    cbInspection = result("cbInspection");
    cbFunctional = result("cbFunctional");
    btReview = new QPushButton("Записать результаты", approval);
    btReview->setObjectName("btReview");
    edApprover = new QLineEdit(approval);
    edApprover->setObjectName("edApprover");
    edApprover->setPlaceholderText("фамилия, инициалы");
    edApproverRole = new QLineEdit(approval);
    edApproverRole->setObjectName("edApproverRole");
    edApproverRole->setPlaceholderText("должность");
    btApprove = new QPushButton("Утвердить", approval);
    btApprove->setObjectName("btApprove");
    lbApproval->setWordWrap(true);
    grid->addWidget(lbApproval, 0, 0, 1, 4);
    grid->addWidget(new QLabel("Внешний осмотр:", approval), 1, 0);
    grid->addWidget(cbInspection, 1, 1);
    grid->addWidget(new QLabel("Опробование:", approval), 1, 2);
    grid->addWidget(cbFunctional, 1, 3);
    grid->addWidget(btReview, 1, 4);
    grid->addWidget(new QLabel("Утверждает:", approval), 2, 0);
    grid->addWidget(edApprover, 2, 1);
    grid->addWidget(new QLabel("Должность:", approval), 2, 2);
    grid->addWidget(edApproverRole, 2, 3);
    grid->addWidget(btApprove, 2, 4);
    btReissue = new QPushButton("Новая редакция…", approval);
    btReissue->setObjectName("btReissue");
    btReissue->setToolTip("Исправление утверждённого протокола: новая редакция взамен этой");
    grid->addWidget(btReissue, 0, 4);
    // Column 5 holds no widget and takes the spare width, so the fields stay together at the left
    // when the window is widened.
    grid->setColumnStretch(5, 1);
    // The three inserts use the same index, and each pushes the earlier ones down. With the
    // buttons at 5, the result is the approval panel at 5, the trail's label at 6, the trail at 7
    // and the buttons at 8.
    const int buttons = MainLayout->indexOf(ButtonLayout);
    MainLayout->insertWidget(buttons, tblAudit);
    MainLayout->insertWidget(buttons, trailLabel);
    MainLayout->insertWidget(buttons, approval);
    for (QTableWidget *t : {tblRuns, tblRows, tblAudit}) {
        t->verticalHeader()->hide();
        t->horizontalHeader()->setStretchLastSection(true);
    }
    // the view gives up its own first chart without deleting it
    QChart *first = chartDrift->chart();
    chartDrift->setChart(new QChart);
    delete first;
    chartDrift->chart()->setTitle(kDriftTitle);
    chartDrift->chart()->legend()->hide();
    // Both need a selected run: RunSelected turns them on once one is loaded, and the protocol
    // button also needs a maker from SetProtocolMaker.
    btProtocol->setEnabled(false);
    btDcc->setEnabled(false);
    connect(btApprove, &QPushButton::clicked, this, [this] { Approve(edApprover->text(), edApproverRole->text()); });
    connect(btReissue, &QPushButton::clicked, this, [this] {
        bool ok = false;
        const QString why = QInputDialog::getText(this, "Новая редакция протокола",
                                                  "Причина исправления:", QLineEdit::Normal, QString(), &ok);
        // Cancelling, or a reason of nothing but spaces, makes no new issue.
        if (ok && !why.trimmed().isEmpty()) Reissue(why.trimmed());
    });
    connect(btReview, &QPushButton::clicked, this,
            [this] { RecordReview(cbInspection->currentText(), cbFunctional->currentText()); });
    connect(btFind, &QPushButton::clicked, this, &THistoryWindow::Find);
    connect(btExport, &QPushButton::clicked, this, &THistoryWindow::ChooseExport);
    connect(btArshin, &QPushButton::clicked, this, [this] {
        const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        const QString file = ChooseFundFile(QDir(docs).filePath("arshin.xml"));
        if (!file.isEmpty()) Say(ExportFund(file));
    });
    connect(btDb, &QPushButton::clicked, this, &THistoryWindow::ChooseDb);
    connect(btProtocol, &QPushButton::clicked, this, [this] { MakeProtocol(); });
    connect(btDcc, &QPushButton::clicked, this, [this] {
        // An interrupted run is refused before a folder is asked for.
        if (selected_ && !selected_->Complete) return Say(ExportDcc(QString()));
        const QString dir = ChooseDccFolder(QFileInfo(recorder_->Path()).absolutePath());
        if (!dir.isEmpty()) Say(ExportDcc(dir));
    });
    connect(btClose, &QPushButton::clicked, this, &QDialog::close);
    connect(tblRuns, &QTableWidget::itemSelectionChanged, this, &THistoryWindow::RunSelected);
    // The drift of the instrument whose row is selected.
    connect(tblRows, &QTableWidget::currentCellChanged, this, [this](int row) {
        // Emptying the rows can report row -1, and RunSelected drops selected_ before it empties
        // them; the tests keep that from drawing a chart for no run. rowChannel_ turns the table
        // row into the channel's index in the run.
        if (selected_ && row >= 0 && row < int(rowChannel_.size())) ShowDrift(*selected_, rowChannel_[size_t(row)]);
    });
    ShowDbState();
    ShowApproval();
}

THistoryWindow::~THistoryWindow() = default;

// A draft names what it still needs; an authorised run who authorised it.
void THistoryWindow::ShowApproval() {
    const HistRun *r = selected_.get();
    // An approval time of zero is what makes a run a draft. The review and approval fields are
    // open for a draft alone; with no run selected they are closed too.
    const bool draft = r && r->ApprovedAt == 0;
    for (QWidget *w :
         std::initializer_list<QWidget *>{cbInspection, cbFunctional, btReview, edApprover, edApproverRole, btApprove})
        w->setEnabled(draft);
    // A new issue is offered for an authorised run that has not been replaced yet, so corrections
    // form one chain, each made from the latest issue, and a run does not get two successors.
    btReissue->setEnabled(r && r->ApprovedAt != 0 && r->ReplacedBy == 0);
    if (!r) return lbApproval->setText("Выберите запись для утверждения.");
    cbInspection->setCurrentText(QString::fromUtf8(r->Inspection));
    cbFunctional->setCurrentText(QString::fromUtf8(r->Functional));
    QString text;
    if (r->ApprovedAt)
        text = "Утверждено: " + QString::fromUtf8(r->Approver) +
               (*r->ApproverRole ? ", " + QString::fromUtf8(r->ApproverRole) : QString()) + ", " + When(r->ApprovedAt) +
               ". Изменения вносятся новой редакцией протокола.";
    else text = "Черновик: не утверждено. Поверитель: " + QString::fromUtf8(r->Operator) + " (утверждает другое лицо).";
    if (*r->ReplacesNo) text += " Взамен протокола № " + QString::fromUtf8(r->ReplacesNo) + ".";
    if (r->ReplacedBy) text += " Заменена записью № " + QString::number(r->ReplacedBy) + ".";
    lbApproval->setText(text);
}

// The common path of Approve, Reissue and RecordReview: a short-lived handle opened for writing
// carries out the change on the selected run, then the run is read again through the recorder's
// view. With no run or no recorder it returns false and says nothing; a failed open or change is
// said after the words in refused.
bool THistoryWindow::Change(const std::function<int(TvmHistory *, int64_t)> &change, const QString &refused) {
    if (!selected_ || !recorder_) return false;
    // Copied now, because selected_ is replaced below and the trail is still asked for by this id.
    const int64_t id = selected_->Id;
    TvmHistory *w = nullptr;
    char err[512] = "";
    int rc = hist_Open(recorder_->ViewWhere().toUtf8().constData(), HIST_OPEN_WRITE, &w, err, sizeof err);
    // The comma runs the change first and then copies its error text, while the handle is still
    // open. A failed open leaves no handle to ask, so its reason comes from err.
    const QString why = rc == HIST_OK ? (rc = change(w, id), QString::fromUtf8(hist_LastError(w)))
                                      : QString::fromUtf8(err);
    hist_Close(w);
    if (rc != HIST_OK) {
        // Leaving here skips ShowApproval, so what the operator typed stays in the fields for
        // another try.
        Say(refused + ": " + why);
        return false;
    }
    // shown as stored now, with its trail
    if (TvmHistory *db = recorder_->View()) {
        auto run = std::make_unique<HistRun>();
        // If the run cannot be read again, the copy held before stays selected. The result is true
        // all the same, since the change itself was stored.
        if (hist_LoadRun(db, id, run.get()) == HIST_OK) selected_ = std::move(run);
        ShowTrail(db, id);
    }
    ShowApproval();
    return true;
}

bool THistoryWindow::Approve(const QString &by, const QString &role) {
    // The lambda hands out pointers into these two arrays. That holds because Change calls it
    // before returning, while they are still alive.
    const QByteArray name = by.trimmed().toUtf8(), as = role.trimmed().toUtf8();
    return Change([&](TvmHistory *w, int64_t id) { return hist_Approve(w, id, name.constData(), as.constData()); },
                  "Протокол не утверждён");
}

bool THistoryWindow::Reissue(const QString &why) {
    // The two boxes are closed for an authorised run and were filled by ShowApproval from the
    // stored run, so the new issue carries over the results of the one it replaces.
    const QByteArray reason = why.toUtf8(), a = cbInspection->currentText().trimmed().toUtf8(),
                     b = cbFunctional->currentText().trimmed().toUtf8();
    HistReview review{};
    review.Inspection = a.constData();
    review.Functional = b.constData();
    int64_t made = 0;
    const bool done = Change(
        [&](TvmHistory *w, int64_t id) {
            std::string number, err;
            const std::string format = station::Lab().protocol_format;
            // The number is taken through the same handle and before the new issue is made; when
            // it cannot be had, hist_Reissue is not called and Change reports a refusal.
            if (!procedure::TakeProtocolNumber(w, format, QDateTime::currentSecsSinceEpoch(), number, err))
                return int(HIST_E_SQL);
            // An empty number, as for a laboratory that does not number its protocols, is passed
            // as null and not as an empty text. The new run's id comes back in made.
            return hist_Reissue(w, id, &review, number.empty() ? nullptr : number.c_str(), reason.constData(), nullptr,
                                &made);
        },
        "Новая редакция не создана");
    if (!done) return false;
    Find();  // the new issue heads the list
    // Row k of the table is ids_[k]. Find has already selected the first row; this moves the
    // selection to the new issue. If the filters hide it, no row matches and the first stays
    // selected, yet the result is true.
    for (size_t k = 0; k < ids_.size(); ++k)
        if (ids_[k] == made) tblRuns->selectRow(int(k));
    return true;
}

bool THistoryWindow::RecordReview(const QString &inspection, const QString &functional) {
    // Trimmed, so that stray spaces do not count as an answer. The arrays must outlive the call to
    // Change, because review holds bare pointers into them.
    const QByteArray a = inspection.trimmed().toUtf8(), b = functional.trimmed().toUtf8();
    HistReview review{};
    review.Inspection = a.constData();
    review.Functional = b.constData();
    return Change([&](TvmHistory *w, int64_t id) { return hist_RecordReview(w, id, &review, nullptr); },
                  "Результаты не записаны");
}

void THistoryWindow::SetProtocolMaker(const ProtocolFn &fn) {
    protocol_ = fn;
    // The maker and the selection may come in either order: this line covers a run selected
    // earlier, and RunSelected tests protocol_ for one selected later.
    btProtocol->setEnabled(protocol_ && selected_);
}

void THistoryWindow::ShowDbState() {
    TvmHistory *db = recorder_ ? recorder_->View() : nullptr;
    QString where = QString("архив не ведётся");
    // True when a server is the chosen history but the local file is being read. The label then
    // names both places, so that the operator does not take the local runs for the server's whole
    // archive.
    const bool away = db && recorder_->IsServer() && !recorder_->ViewingServer();
    if (away)
        where = "Сервер не отвечает: " + historyplace::Label(recorder_->Where()) +
                "\nПоказан архив этого компьютера: " + recorder_->Path();
    else if (db) where = historyplace::Label(recorder_->Where());
    lbDb->setText(where);
    lbDb->setToolTip(away ? viewNote_ : QString());
    for (QWidget *w :
         {static_cast<QWidget *>(btFind), static_cast<QWidget *>(btExport), static_cast<QWidget *>(btArshin)})
        w->setEnabled(db);
    THistorySender *sender = recorder_ ? recorder_->Sender() : nullptr;
    // A change of history can bring a new sender, so the connection is made each time the state is
    // shown. UniqueConnection keeps repeated calls for the same sender from stacking up handlers;
    // a deleted sender's connection goes with it.
    if (sender)
        connect(sender, &THistorySender::WaitingChanged, this, &THistoryWindow::ShowWaiting, Qt::UniqueConnection);
    // The signal tells changes alone, so the present count is read here once. Without a sender the
    // count is 0, which hides the label.
    ShowWaiting(sender ? sender->Waiting() : 0);
}

void THistoryWindow::ShowWaiting(qint64 n) {
    lbWaiting->setText(QString("Ожидают отправки на сервер: %1").arg(n));
    lbWaiting->setVisible(n > 0);
}

void THistoryWindow::ConnectView() {
    QString why;
    // Cleared before the attempt, so a reason left from an earlier failure does not stay in the
    // tooltip after a success. recorder_ is used untested here: Find tests it before calling.
    viewNote_.clear();
    if (!recorder_->ConnectView(&why)) viewNote_ = why;
    ShowDbState();
}

void THistoryWindow::Say(const QString &text) {
    // Without a dialog instance the text is dropped, so callers pass on the outcome by their
    // return value as well where it matters.
    if (TZDialog *d = TZDialog::Instance()) d->ShowInfo("Архив поверок", text);
}

// The filter's texts are bare pointers into keep: the caller must hold keep until the last library
// call that is given the filter, as List and ExportCsv do.
HistFilter THistoryWindow::Filter(std::vector<QByteArray> &keep) const {
    HistFilter f{};
    auto text = [&keep](const QLineEdit *e) -> const char * {
        const QString t = e->text().trimmed();
        // A blank field leaves null, the same as the zeroed filter, and not an empty string to be
        // matched.
        if (t.isEmpty()) return nullptr;
        keep.push_back(t.toUtf8());
        return keep.back().constData();
    };
    keep.reserve(3);
    f.SerialNo = text(edSN);
    f.Model = text(edModel);
    f.Owner = text(edOwner);
    if (cbFrom->isChecked()) f.From = QDateTime(dtFrom->date(), QTime(0, 0)).toSecsSinceEpoch();
    // The bound is midnight after the chosen day, so the whole of that day lies before it; the
    // lower bound is midnight at the start of its day. Both are in local time.
    if (cbTo->isChecked()) f.To = QDateTime(dtTo->date().addDays(1), QTime(0, 0)).toSecsSinceEpoch();
    // list index 1.. -> verdict + 1
    static const int32_t kVerdicts[] = {0,
                                        HIST_VERDICT_PASS + 1,
                                        HIST_VERDICT_FAIL + 1,
                                        HIST_VERDICT_NONE + 1,
                                        HIST_VERDICT_CONDITIONAL_PASS + 1,
                                        HIST_VERDICT_CONDITIONAL_FAIL + 1};
    // Verdict codes are shifted by one so that 0 is left for "all". Index 2 gives
    // HIST_VERDICT_FAIL + 1. The clamp turns the -1 of an empty selection into 0 and keeps the
    // index inside the table.
    f.Verdict = kVerdicts[std::clamp(cbVerdict->currentIndex(), 0, int(std::size(kVerdicts)) - 1)];
    return f;
}

void THistoryWindow::Find() {
    // Each search tries again to reach a server that is not being viewed, so the window comes back
    // to it without a restart. While the server rests the recorder refuses at once, and the search
    // goes on with the local file.
    if (recorder_ && recorder_->IsServer() && !recorder_->ViewingServer()) ConnectView();
    const int rc = List();
    // recorder_ needs no test here: List returns HIST_OK when there is none, so a server error
    // proves it is set.
    if (rc == HIST_E_SERVER && recorder_->ViewingServer()) {
        // the server went away since: the local file, with the reason
        viewNote_ = QString::fromUtf8(hist_LastError(recorder_->View()));
        // The reason was copied just above, before the view is given up, as it is read from that
        // very handle. From here View() is the local file, which ShowDbState then names and List
        // reads.
        recorder_->DropView(viewNote_);
        ShowDbState();
        List();
    } else if (rc != HIST_OK && recorder_ && recorder_->View()) {
        Say(QString::fromUtf8(hist_LastError(recorder_->View())));
    }
}

int THistoryWindow::List() {
    // The table and ids_ are emptied together, so an early return on an error leaves an empty list
    // and not rows without ids. With no database that empty list is a success.
    tblRuns->setRowCount(0);
    ids_.clear();
    TvmHistory *db = recorder_ ? recorder_->View() : nullptr;
    if (!db) return HIST_OK;
    // Declared here to live until hist_ListRuns is done, since f points into it.
    std::vector<QByteArray> keep;
    const HistFilter f = Filter(keep);
    int64_t count = 0;
    // a server that does not answer the count is not asked for the rows
    if (const int rc = hist_CountRuns(db, &f, &count); rc != HIST_OK) return rc;
    // each instrument's due day, and the run it comes from
    due_.clear();
    // The due days are collected before the runs, as the row callback below looks each instrument
    // up in due_. The callbacks are plain C function pointers and cannot capture, so the window
    // travels through the void pointer.
    if (const int rc = hist_DueList(
            db, nullptr, nullptr,
            [](const HistDueItem *i, void *p) {
                static_cast<THistoryWindow *>(p)->due_[DueKey(QString::fromUtf8(i->Model), QString::fromUtf8(i->SN))] =
                    Due{QString::fromUtf8(i->ValidUntil), i->RunId};
                return 0;
            },
            this);
        rc != HIST_OK)
        return rc;
    // the due filter keeps the runs that set an instrument's date in its window
    const QString today = QDate::currentDate().toString("yyyy-MM-dd");
    // Year, month, day with leading zeros makes text order the same as date order: month "02"
    // sorts before "11". The comparisons below rest on that, and the form shown to the operator,
    // day first, would break them.
    const QString soon = QDate::currentDate().addDays(30).toString("yyyy-MM-dd");
    struct Ctx {
        THistoryWindow *w;
        int due;
        QString today, soon;
        int64_t shown;
    } ctx{this, cbDue->currentIndex(), today, soon, 0};
    const int rc = hist_ListRuns(
        db, &f, 0, kPage,
        [](const HistRun *run, void *p) {
            auto *x = static_cast<Ctx *>(p);
            THistoryWindow *w = x->w;
            QStringList devices;
            QString until;
            bool inWindow = false;
            for (int c = 0; c < run->nChannels; ++c) {
                devices << QString::fromUtf8(run->Ch[c].SN);
                const QString d = w->DueOf(run->Ch[c]);
                // Keeps the earliest due day among the run's instruments; those without one are
                // passed over. With two instruments due in March and in May, the row shows March.
                if (!d.isEmpty() && (until.isEmpty() || d < until)) until = d;
                const auto it = w->due_.find(
                    DueKey(QString::fromUtf8(run->Ch[c].Model), QString::fromUtf8(run->Ch[c].SN)));
                // An instrument counts for the run that set its present due day, so its older runs
                // do not show up as overdue. Overdue means before today; one due today falls in
                // the 30-day window, whose two ends are included.
                if (it != w->due_.end() && it->second.run == run->Id)
                    inWindow = inWindow ||
                               (x->due == kDueOverdue ? it->second.until < x->today
                                                      : it->second.until >= x->today && it->second.until <= x->soon);
            }
            // Left before a row is inserted and before ids_ grows, so the two stay in step for the
            // rows that follow.
            if (x->due != kDueAll && !inWindow) return 0;
            const int row = w->tblRuns->rowCount();
            w->tblRuns->insertRow(row);
            SetRow(w->tblRuns, row,
                   {QString::number(run->Id), When(run->Started), RunText(*run), QString::fromUtf8(run->Owner),
                    QString::fromUtf8(run->Operator), devices.join(", "), VerdictText(run->Verdict),
                    run->Complete ? "да" : "нет",
                    until.isEmpty() ? QString() : QDate::fromString(until, "yyyy-MM-dd").toString("dd.MM.yyyy")});
            // SetRow has just made an item for each cell, the due one included, so item() gives
            // one to colour.
            if (!until.isEmpty() && until < x->today) w->tblRuns->item(row, kDueColumn)->setForeground(QColor(Qt::red));
            w->ids_.push_back(run->Id);
            ++x->shown;
            return 0;
        },
        &ctx);
    if (rc != HIST_OK) return rc;
    // The database's count knows nothing of the due filter, which is applied in the callback; the
    // number of rows let through replaces it.
    if (ctx.due != kDueAll) count = ctx.shown;
    lbCount->setText(QString("Найдено: %1").arg(count) +
                     (count > kPage ? QString(" (показаны %1 последних)").arg(kPage) : QString()));
    tblRuns->resizeColumnsToContents();
    // Selecting the row sets off RunSelected, which loads the run and fills the panels below.
    if (!ids_.empty()) tblRuns->selectRow(0);
    return HIST_OK;
}

int64_t THistoryWindow::SelectedRun() const { return selected_ ? selected_->Id : 0; }

QString THistoryWindow::DueOf(const HistChannel &ch) const {
    // Answers from the list that List collected last; an instrument without a due day gives an
    // empty text.
    const auto it = due_.find(DueKey(QString::fromUtf8(ch.Model), QString::fromUtf8(ch.SN)));
    return it == due_.end() ? QString() : it->second.until;
}

// The file the fund's export goes to; tests put an answer of their own.
std::function<QString(const QString &)> station::ChooseFundFile = [](const QString &start) {
    return QFileDialog::getSaveFileName(nullptr, "Выгрузка в ФГИС «Аршин»", start, "XML (*.xml)");
};

// Returns the text to be shown and leaves saying it to the caller. The selected rows are exported,
// or the listed runs when none is selected. An empty text means there is no archive.
QString THistoryWindow::ExportFund(const QString &file, bool again) {
    if (!recorder_ || !recorder_->View()) return QString();
    std::vector<int64_t> ids;
    for (const QModelIndex &i : tblRuns->selectionModel()->selectedRows())
        if (i.row() >= 0 && i.row() < int(ids_.size())) ids.push_back(ids_[size_t(i.row())]);
    if (ids.empty()) ids = ids_;
    if (ids.empty()) return "Нет поверок для выгрузки.";
    // the marks of what is exported are kept in the history: it is written
    TvmHistory *w = nullptr;
    char err[512] = "";
    if (hist_Open(recorder_->ViewWhere().toUtf8().constData(), HIST_OPEN_WRITE, &w, err, sizeof err) != HIST_OK)
        return "Выгрузка невозможна: " + QString::fromUtf8(err);
    // The options hold pointers to this array and to ids, so both must stay unchanged until the
    // second attempt is over.
    const QByteArray path = file.toUtf8();
    HistFundOptions o{};
    o.Path = path.constData();
    o.RunIds = ids.data();
    o.nRunIds = int32_t(ids.size());
    o.Again = again;
    HistFundReport rep{};
    int rc = hist_ExportFund(w, nullptr, &o, &rep);
    // Copied before the handle is closed. The text also decides what follows: a refusal is taken
    // for a repeat by the library's wording, so a change of that wording would turn the question
    // into a plain failure.
    QString why = QString::fromUtf8(hist_LastError(w));
    // a second export of the same results only when the operator means it
    if (rc != HIST_OK && !again && why.contains(": export: exported before") && TZDialog::Instance() &&
        TZDialog::Instance()->Ask("Эти результаты уже выгружались:\n" + why + "\n\nВыгрузить их повторно?") == 1) {
        // The same options go in again with this one mark changed, so the repeat covers the same
        // runs and path; why is then replaced by the outcome of the second attempt.
        o.Again = 1;
        rc = hist_ExportFund(w, nullptr, &o, &rep);
        why = QString::fromUtf8(hist_LastError(w));
    }
    hist_Close(w);
    if (rc != HIST_OK) return "Выгрузка не выполнена, ничего не записано:\n" + why;
    QString said = QString("Выгружено результатов: %1\n").arg(rep.Results) + QString::fromUtf8(rep.First);
    if (rep.Files > 1)
        said += QString(" … %1 (файлов: %2, каждый меньше 5 МБ)").arg(QString::fromUtf8(rep.Last)).arg(rep.Files);
    said += rep.Official ? "\nПроверено по официальной схеме: " + QString::fromUtf8(rep.Schema)
                         : QString(
                               "\nПроверено по восстановленной схеме (официальная схема import.2020-06-19.xsd не "
                               "установлена): перед загрузкой проверьте файлы по официальной схеме.");
    if (rep.Again) said += QString("\nПовторная выгрузка: %1").arg(rep.Again);
    // The trail is read again so that an entry added by the export shows at once.
    if (selected_) ShowTrail(recorder_->View(), selected_->Id);
    return said;
}

void THistoryWindow::RunSelected() {
    const int row = tblRuns->currentRow();
    TvmHistory *db = recorder_ ? recorder_->View() : nullptr;
    // Dropped before the tables are emptied, and everything is cleared before the load, so a run
    // that cannot be read leaves empty panels and not the details of the one before.
    selected_.reset();
    btDcc->setEnabled(false);
    tblRows->setRowCount(0);
    tblAudit->setRowCount(0);
    rowChannel_.clear();
    ShowApproval();
    // Emptying the list also ends up here, with no current row; the panels then stay blank.
    if (!db || row < 0 || row >= int(ids_.size())) return;
    auto run = std::make_unique<HistRun>();
    if (hist_LoadRun(db, ids_[size_t(row)], run.get()) != HIST_OK) {
        Say(QString::fromUtf8(hist_LastError(db)));
        return;
    }
    // Taken over once the load has succeeded, so selected_ is never a half-read run. ShowRows
    // comes before the rest and fills rowChannel_, which was cleared above.
    selected_ = std::move(run);
    ShowRows(*selected_);
    ShowTrail(db, selected_->Id);
    ShowApproval();
    ShowDrift(*selected_, FilteredChannel(*selected_));
    btProtocol->setEnabled(bool(protocol_));
    btDcc->setEnabled(true);
}

QString THistoryWindow::ExportDcc(const QString &dir, QStringList *written) {
    if (!selected_ || !recorder_) return QString();
    const QString said = WriteDcc(recorder_->ViewWhere(), *selected_, dir, written);
    // A certificate of a run already sent, made from this computer's file,
    // sends the run again to take its identifier to the server.
    recorder_->CertificatesMade();
    return said;
}

void THistoryWindow::ShowRows(const HistRun &run) {
    // A relay check gives one row per channel, other kinds one per point. rowChannel_ gets an
    // entry with each row: channels of 3 and 2 points give 0, 0, 0, 1, 1. The caller clears it and
    // the table first.
    const bool relay = run.Kind == HIST_KIND_RELAY;
    const QStringList &columns = relay ? kRelayColumns : kRowColumns;
    tblRows->setColumnCount(int(columns.size()));
    tblRows->setHorizontalHeaderLabels(columns);
    for (int k = 0; k < run.nChannels; ++k) {
        const HistChannel &ch = run.Ch[k];
        // Channels are stored from 0 and shown from 1. The stored channel number may differ from
        // k, the place in the run, which is what rowChannel_ keeps.
        const QStringList head{QString::number(ch.Channel + 1), QString::fromUtf8(ch.Name), QString::fromUtf8(ch.SN)};
        if (relay) {
            const int row = tblRows->rowCount();
            tblRows->insertRow(row);
            rowChannel_.push_back(k);
            SetRow(tblRows, row,
                   head + QStringList{Num(ch.Relay.P1_on, 3) + " / " + Num(ch.Relay.P1_off, 3),
                                      Num(ch.Relay.P2_on, 3) + " / " + Num(ch.Relay.P2_off, 3)});
            continue;
        }
        for (int i = 0; i < ch.nPoints; ++i) {
            const HistPoint &p = ch.Points[i];
            const int row = tblRows->rowCount();
            tblRows->insertRow(row);
            rowChannel_.push_back(k);
            SetRow(tblRows, row,
                   head + QStringList{Num(p.P_etl, 3), Num(p.I, 4), Num(p.P_I_kPa, 3), Num(p.Err_pct, 3), Num(p.U, 4)});
        }
    }
    tblRows->resizeColumnsToContents();
}

void THistoryWindow::ShowTrail(TvmHistory *db, int64_t run) {
    // Gathered first and shown after, so the table gets its row count at once and a query that
    // fails midway does not leave part of a trail in it.
    std::vector<QStringList> rows;
    const int rc = hist_ListAudit(
        db, run,
        [](const HistAuditEntry *e, void *ctx) {
            static_cast<std::vector<QStringList> *>(ctx)->push_back(
                {QString::number(e->Seq), QDateTime::fromSecsSinceEpoch(e->At).toString("dd.MM.yyyy hh:mm:ss"),
                 AuditKindText(e->Kind), QString::fromUtf8(e->Account), QString::fromUtf8(e->Name),
                 QString::fromUtf8(e->What), QString::fromUtf8(e->Why)});
            return 0;
        },
        &rows);
    if (rc != HIST_OK) return Say(QString::fromUtf8(hist_LastError(db)));
    tblAudit->setRowCount(int(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r) SetRow(tblAudit, int(r), rows[r]);
    tblAudit->resizeColumnsToContents();
}

void THistoryWindow::RecordExport(const QString &what) {
    TvmHistory *w = nullptr;
    char err[512] = "";
    // Opened for writing just for this entry. The exported file is already complete by now, so a
    // failure here is said and does not undo it; a read-only history is passed over without a
    // message.
    const int rc = hist_Open(recorder_->ViewWhere().toUtf8().constData(), HIST_OPEN_WRITE, &w, err, sizeof err);
    if (rc == HIST_OK &&
        hist_AuditAppend(w, HIST_AUDIT_EXPORT, 0, nullptr, what.toUtf8().constData(), nullptr, nullptr) != HIST_OK)
        Say("Выгрузка не внесена в журнал архива: " + QString::fromUtf8(hist_LastError(w)));
    else if (rc != HIST_OK && rc != HIST_E_READONLY)
        Say("Выгрузка не внесена в журнал архива: " + QString::fromUtf8(err));
    hist_Close(w);
}

// The channel of a run whose instrument the serial-number filter selects
// (the first one without that filter).
int THistoryWindow::FilteredChannel(const HistRun &run) const {
    const QString sn = edSN->text().trimmed();
    // The match is on the whole serial number. When none fits, the first channel is used;
    // ShowDrift checks the index itself, which covers a run without channels.
    for (int k = 0; k < run.nChannels && !sn.isEmpty(); ++k)
        if (QString::fromUtf8(run.Ch[k].SN) == sn) return k;
    return 0;
}

void THistoryWindow::ShowDrift(const HistRun &run, int k) {
    QChart *chart = chartDrift->chart();
    // Deletes the old series too. The axes are not part of that and are taken off and deleted one
    // by one below.
    chart->removeAllSeries();
    for (QAbstractAxis *a : chart->axes()) {
        chart->removeAxis(a);  // gives the axis back to us
        delete a;
    }
    // No chart of this run: no serial number of another one in the title.
    chart->setTitle(kDriftTitle);
    TvmHistory *db = recorder_ ? recorder_->View() : nullptr;
    // Relay checks store switching pressures and no error, so they get an empty chart, as does an
    // index outside the run.
    if (!db || k < 0 || k >= run.nChannels || run.Kind == HIST_KIND_RELAY) return;
    const HistChannel &ch = run.Ch[k];
    // one point per stored run, oldest first, with the tolerance either side
    auto *line = new QLineSeries;
    auto *dots = new QScatterSeries;
    auto *upper = new QLineSeries;
    auto *lower = new QLineSeries;
    dots->setMarkerSize(8);
    for (QLineSeries *l : {upper, lower}) l->setPen(QPen(Qt::red, 1, Qt::DashLine));
    struct Ctx {
        QLineSeries *line, *upper, *lower;
        QScatterSeries *dots;
        int n;
    } ctx{line, upper, lower, dots, 0};
    hist_Drift(
        db, ch.SN, nullptr,
        [](const HistDriftPoint *p, void *c) {
            auto *x = static_cast<Ctx *>(c);
            if (!p->Complete) return 0;  // an interrupted run verified nothing
            // Counted before the NaN tests, so a run without an error value still takes its place:
            // of three complete runs with no value in the second, the points stand at 1 and 3. The
            // axis is this count and not time.
            ++x->n;
            if (!std::isnan(p->ErrOk)) {
                // The sign is dropped so that a tolerance of 0.5 or -0.5 draws the same pair of
                // lines, at 0.5 and -0.5.
                x->upper->append(x->n, std::fabs(p->ErrOk));
                x->lower->append(x->n, -std::fabs(p->ErrOk));
            }
            if (std::isnan(p->MaxErr)) return 0;
            x->line->append(x->n, p->MaxErr);
            x->dots->append(x->n, p->MaxErr);
            return 0;
        },
        &ctx);
    chart->setTitle("Наибольшая погрешность, %: " + QString::fromUtf8(ch.SN));
    // The chart takes over the four series. They must be in it before createDefaultAxes, which
    // builds the axes from the series it finds.
    for (QXYSeries *series : std::initializer_list<QXYSeries *>{upper, lower, line, dots}) chart->addSeries(series);
    chart->createDefaultAxes();
    if (auto axes = chart->axes(Qt::Horizontal); !axes.isEmpty()) {
        auto *x = static_cast<QValueAxis *>(axes.first());
        // Half a step is left at either side so the end points do not sit on the frame. One run,
        // or none, gives 0.5 to 1.5 and not a range of zero width.
        x->setRange(0.5, std::max(ctx.n, 1) + 0.5);
        x->setTickType(QValueAxis::TicksDynamic);
        x->setTickAnchor(1);
        // Ticks start at 1 and go by whole runs. With 25 runs the step is 2: 1, 3, 5 and on to 25;
        // below 20 it is 1, the maximum also keeping the step from being 0 below 10.
        x->setTickInterval(std::max(1, ctx.n / 10));
        x->setLabelFormat("%.0f");
        x->setTitleText("поверка");
    }
}

bool THistoryWindow::ExportCsv(const QString &file) {
    TvmHistory *db = recorder_ ? recorder_->View() : nullptr;
    if (!db) return false;
    std::vector<QByteArray> keep;
    // What goes to the file is chosen by the filter fields and not by the rows selected in the
    // table.
    const HistFilter f = Filter(keep);
    // Binary mode, so the C library does not alter the line ends the export writes.
    FILE *out = std::fopen(file.toLocal8Bit().constData(), "wb");
    if (!out) {
        Say("Не удалось записать файл " + file + ": " + station::WriteFailureText(errno));
        return false;
    }
    // Cleared so that a value found after the export belongs to it and not to some earlier call.
    errno = 0;
    const int rc = hist_ExportCsv(db, &f, out);
    // Saved before fclose, which can overwrite it.
    int why = errno;
    // Closing writes out what is still buffered, so a full disk may show itself only here; success
    // needs this result as well as the export's.
    const bool closed = std::fclose(out) == 0;
    // The first reason is kept; the one from closing is used when the export went well or gave
    // none.
    if (!closed && (rc == HIST_OK || why == 0)) why = errno;
    if (rc != HIST_OK && rc != HIST_E_IO && rc != HIST_E_FULL) {
        // a failure of the archive itself, not of the file
        Say("Не удалось записать файл " + file + ": " + QString::fromUtf8(hist_LastError(db)));
        return false;
    }
    if (rc != HIST_OK || !closed) {
        // The reason in the operator's words (the library's text is English).
        Say("Не удалось записать файл " + file + ": " + station::WriteFailureText(rc == HIST_E_FULL ? ENOSPC : why));
        return false;
    }
    // Reached with a complete, closed file, so failed exports leave no entry in the log.
    RecordExport("CSV export to " + file);
    return true;
}

// The file the CSV export goes to, asked for in Qt's dialog starting at
// `start` ("" when cancelled); tests put an answer of their own.
std::function<QString(const QString &)> station::ChooseCsvFile = [](const QString &start) {
    return QFileDialog::getSaveFileName(nullptr, "Экспорт архива", start, "CSV (*.csv)");
};

void THistoryWindow::ChooseExport() {
    // Starts in the user's documents, not in whatever folder the program runs in.
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString file = ChooseCsvFile(QDir(docs).filePath("archive.csv"));
    // ExportCsv has already said why it failed, so success alone is said here.
    if (!file.isEmpty() && ExportCsv(file)) Say("Записано: " + file);
}

void THistoryWindow::ChooseDb() {
    QMenu menu(this);
    QAction *file = menu.addAction("Файл...");
    QAction *server = menu.addAction("Сервер...");
    // Dismissing the menu gives null, which matches neither action, and nothing changes.
    QAction *chosen = menu.exec(btDb->mapToGlobal(QPoint(0, btDb->height())));
    if (chosen == file) {
        // The save dialog is used so that a new name can be given as well as an existing file. The
        // overwrite question is turned off because an existing archive is opened and not replaced.
        const QString path = QFileDialog::getSaveFileName(this, "База архива", recorder_->Path(), "SQLite (*.sqlite3)",
                                                          nullptr, QFileDialog::DontConfirmOverwrite);
        if (!path.isEmpty()) UseFile(path);
    } else if (chosen == server) {
        QInputDialog *ask = ServerDialog();
        const bool ok = ask->exec() == QDialog::Accepted;
        // Read before the dialog is deleted. An empty string is treated like a cancel.
        const QString conninfo = ask->textValue().trimmed();
        delete ask;
        if (ok && !conninfo.isEmpty()) UseServer(conninfo);
    }
}

QInputDialog *THistoryWindow::ServerDialog() {
    // The caller runs the dialog and deletes it; the window as parent is there to delete it
    // otherwise.
    auto *ask = new QInputDialog(this);
    ask->setWindowTitle("База архива на сервере");
    ask->setLabelText(
        "Строка подключения к серверу PostgreSQL (postgresql://узел/база или host=... dbname=...).\n"
        "Пароль не указывайте: он берётся из ~/.pgpass или переменной PGPASSWORD.");
    // never a password typed into $TVM_HISTORY_DB
    ask->setTextValue(recorder_->IsServer() ? historyplace::Shown(recorder_->Where()) : QString("postgresql://"));
    ask->setOkButtonText("Подключить");
    ask->setCancelButtonText("Отмена");
    return ask;
}

bool THistoryWindow::UseFile(const QString &file) {
    // The choice is saved after the file has opened, so a file that cannot be used is not kept as
    // the operator's choice. Failing to save it is said, but the opened file stays in use.
    const bool ok = recorder_->Reopen(file);
    if (ok && !historyplace::Choose(file))
        Say("Выбор базы не сохранён: не удалось записать " + protocols::SettingsFile());
    viewNote_.clear();
    // Done after a failure too, so the window shows whatever history the recorder has now.
    ShowDbState();
    Find();
    return ok;
}

bool THistoryWindow::UseServer(const QString &conninfo) {
    if (!historyplace::IsServer(conninfo)) {
        // not echoed: a string libpq does not read may still hold a password
        Say("Это не строка подключения к серверу PostgreSQL (postgresql://узел/база или host=... dbname=...).");
        return false;
    }
    // Tested before the recorder is asked, so a refused string never leads to a connection. The
    // reason is said as it stands.
    if (const QString refusal = historyplace::Refusal(conninfo); !refusal.isEmpty()) {
        Say(refusal);
        return false;
    }
    QString why;
    // The recorder changes nothing unless the server answers and takes the runs, so up to this
    // point a failure leaves the window and the saved choice as they were.
    if (!recorder_->UseServer(conninfo, &why)) {
        Say("Архив на сервере недоступен: " + why + "\nПоверки, как и прежде, сохраняются в архиве этого компьютера.");
        return false;
    }
    if (!historyplace::Choose(conninfo))
        Say("Выбор базы не сохранён: не удалось записать " + protocols::SettingsFile());
    viewNote_.clear();
    ShowDbState();
    Find();
    return true;
}

int THistoryWindow::MakeProtocol() {
    TvmHistory *db = recorder_ ? recorder_->View() : nullptr;
    // -1 stands for "no protocol made": no archive, no run, no maker, or a run that cannot be
    // loaded. Otherwise the maker's own result is passed on.
    if (!db || !selected_ || !protocol_) return -1;
    auto dev = std::make_unique<TDev>();
    // The measured data is loaded anew from the history being viewed, and the maker gets it
    // together with the run held in selected_.
    if (hist_LoadDev(db, selected_->Id, dev.get()) != HIST_OK) {
        Say(QString::fromUtf8(hist_LastError(db)));
        return -1;
    }
    return protocol_(*dev, *selected_);
}
