// SPDX-License-Identifier: GPL-3.0-or-later
// Измерения и поверка ДД: the run screen, its results and protocol buttons.
#include "Unit_4_pov.h"

#include <tvm/tvm_const.h>

#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QDateTime>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QThread>
#include <QTableView>
#include <QUrl>
#include <cmath>
#include <cstring>

#include <metrology/limits.h>
#include <procedure/contacts.h>
#include <procedure/hysteresis.h>
#include <procedure/startcheck.h>
#include <procedure/store.h>

#include "LabPanel.h"
#include "HistoryDcc.h"
#include "PanelButton.h"
#include "ProtocolFolder.h"
#include "TPanel.h"
#include "ReportRecord.h"
#include "ScreenState.h"
#include "Toexcell.h"
#include "HistoryRecorder.h"
#include "Unit_3_param.h"
#include "Z_dialog.h"

using namespace station;

namespace {

// Captions are read by column index up to kChCols, so their order has to follow the kCol constants
// that address the same columns in ChCells.
const char *const kChHeadings[] = {"Канал",       "ВКЛ",    "Ток, мА", "Давление",
                                   "Погрешность", "Реле 1", "Реле 2",  "Заключение"};

// The live error against the tolerance, with the early warning beyond
// k_Korr * T: the colours of the point it would be under the simple rule.
QColor LiveErrorColor(float err, float tol, float kKorr) {
    // Signs are dropped before comparing. With a tolerance of 0.25 and a k of 0.8 the warning
    // starts above 0.2: an error of -0.1 is shown as good, 0.22 as a warning and 0.3 as bad.
    const float e = std::fabs(err), t = std::fabs(tol);
    // The negated comparison also catches NaN: if either value is not a number, "e <= t" is false
    // and the bad colour is used, whereas "e > t" would let it fall through to the warning colour.
    if (!(e <= t)) return kBadText;
    return e <= t * kKorr ? kGoodText : kWarningText;
}

const char *const kWarningNote = "* коричневым: погрешность больше k·допуска — предупреждение, не заключение";

// Stands in a relay pressure cell when the record holds no switching pressure, so that a missing
// value cannot be read as zero.
const char *const kNoRelayValue = "- - -";
// Fallback for reporting that the report library did not bind; the constructor uses it when
// ReportBindMessage is not set.
void ShowBindError(QWidget *owner, const QString &text) {
    // Not modal: the main window is still being built.  Owned by the screen,
    // so an unanswered box goes with it.
    auto *box = new QMessageBox(QMessageBox::Critical, QCoreApplication::applicationName(), text, QMessageBox::Ok,
                                owner);
    // Nobody keeps the pointer, so the box deletes itself when closed; otherwise each one would
    // stay as a hidden child until the screen goes.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

// Receives the report link's messages and this screen's own folder and PDF failures. Without a
// dialog object the text is dropped.
void ShowLibraryMessage(const QString &text) {
    if (TZDialog *d = TZDialog::Instance()) d->ShowInfo(text);
}

// Shared by the headings and the data cells of both tables: callers recolour the headings
// afterwards, and data cells get an object name by which they can be found.
QLabel *NewCell(QWidget *parent, const QString &text, const QString &name = QString()) {
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setAlignment(Qt::AlignCenter);
    l->setFrameShape(QFrame::Panel);
    l->setFrameShadow(QFrame::Sunken);
    l->setMinimumHeight(30);
    SetBackColor(l, Qt::white);
    return l;
}

// Any nonzero state is folded to 1, so the index into the two texts stays 0 or 1 whatever the byte
// holds.
QString RelayState(uint8_t st) { return TableText(OffOn, st ? 1 : 0); }

// A pressure below TVM_NOVALUE_LIMIT marks "not recorded", so the dashes are chosen by value and
// no separate flag is needed.
QString RelayPressure(float p) { return p < TVM_NOVALUE_LIMIT ? QString(kNoRelayValue) : FormatValueDigits(p); }

}  // namespace

// Read once, in the constructor, as is ReportBindMessage: both have to be set before the screen is
// created to have an effect. An empty list means the link's own candidates.
QStringList TFrame_Mode_4_Pov::ReportCandidates;
std::function<void(const QString &)> TFrame_Mode_4_Pov::ReportBindMessage;
// Replaceable action behind "Открыть папку". The button's handler tests it first, so an empty
// function simply switches the action off.
std::function<void(const QString &)> TFrame_Mode_4_Pov::OpenFolder = [](const QString &folder) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
};
// Replaceable question for the folder. An empty string is the answer of a cancelled dialog, and
// ChooseProtocolFolder then changes nothing.
std::function<QString(QWidget *, const QString &)> TFrame_Mode_4_Pov::AskProtocolFolder = [](QWidget *parent,
                                                                                             const QString &current) {
    // Qt's own dialog: in Russian with the program's translations.
    return QFileDialog::getExistingDirectory(parent, "Папка протоколов", current,
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
};

// Builds the parts first and connects the report library last: SetRelayMode touches the relay
// panel and the mode buttons, and the PDF buttons whose visibility depends on the library are made
// in BuildResults.
TFrame_Mode_4_Pov::TFrame_Mode_4_Pov(QWidget *parent) : TModeFrame(parent) {
    SetBackColor(this, kLightBack);
    QFont f("Arial");
    f.setPixelSize(17);
    setFont(f);
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(8, 6, 8, 6);
    box->setSpacing(6);
    box->addWidget(BuildTop());
    // The relay panel above the channel table: both keep their width in
    // relay mode at the smallest window.
    box->addWidget(BuildRelayPanel());
    box->addWidget(BuildChannels());
    box->addWidget(BuildButtons());
    // The returned widget is a dialog with its own window, so it is not put into the layout.
    BuildReview();
    box->addWidget(BuildResults(), 1);
    // Starts as a verification: hides the relay panel and colours the mode buttons, without
    // writing the mode into the device record.
    SetRelayMode(0);
    const QStringList candidates = ReportCandidates.isEmpty() ? report::Link::Candidates() : ReportCandidates;
    const report::MessageFn bindError = ReportBindMessage ? ReportBindMessage
                                                          : [this](const QString &text) { ShowBindError(this, text); };
    // The screen owns the link, and the PDF thread borrows a plain pointer to it; the destructor
    // therefore has to outwait that thread before this member is released.
    report_ = std::make_unique<report::Link>(candidates, bindError, ShowLibraryMessage);
    // The PDF choice is hidden, not just disabled, when the link reports that no conversion is
    // available; the ordinary protocol buttons stay.
    for (TPanel *pdf : {pn_ProtPovPdf, pn_ProtCalibPdf}) pdf->setVisible(report_->PdfAvailable());
}

TFrame_Mode_4_Pov::~TFrame_Mode_4_Pov() {
    // The conversion uses the report library, which goes with the screen.
    if (pdfThread_) {
        // Blocks until the conversion returns. The handler of the thread's finished signal is
        // queued to this same thread and cannot run meanwhile, so the thread object has to be
        // deleted here.
        pdfThread_->wait();
        delete pdfThread_;
    }
}

// False also while the constructor is still running and the link does not exist yet.
bool TFrame_Mode_4_Pov::ReportBound() const { return report_ && report_->IsBound(); }

// ---- building the screen ------------------------------------------------------

QWidget *TFrame_Mode_4_Pov::BuildTop() {
    auto *top = new QWidget(this);
    auto *grid = new QGridLayout(top);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(new QLabel("Эталонное давление, кПа", top), 0, 0);
    grid->addWidget(new QLabel("Уставка, кПа", top), 0, 1);
    Label_Petl = new QLabel(" ", top);
    Label_Petl->setObjectName("Label_Petl");
    Label_Petl->setAlignment(Qt::AlignCenter);
    Label_Petl->setMinimumSize(230, 48);
    SetBackColor(Label_Petl, kDarkPanel);
    SetTextColor(Label_Petl, Qt::yellow);
    Edit_P_target = new QLineEdit(top);
    Edit_P_target->setObjectName("Edit_P_target");
    Edit_P_target->setMinimumSize(180, 48);
    Edit_P_target->setMaximumWidth(240);
    // The second callback paints the field yellow and SetPointEnter paints it white again, so
    // yellow marks a set-point that has not been sent.
    InstallNumberFilter(
        Edit_P_target, [this] { SetPointEnter(); }, false, [this] { SetBackColor(Edit_P_target, Qt::yellow); });
    // Only the operator's typing holds the field; focus alone does not
    // (the field keeps it after button clicks).
    connect(Edit_P_target, &QLineEdit::textEdited, this, [this] { setPointTyped_ = true; });
    grid->addWidget(Label_Petl, 1, 0);
    grid->addWidget(Edit_P_target, 1, 1);
    // An empty third column takes the spare width, which keeps the two pressure fields together at
    // the left.
    grid->setColumnStretch(2, 1);
    ApplyFonts({{Label_Petl, 36, true}, {Edit_P_target, 30, false}});
    return top;
}

// Row 0 of the grid holds the headings and channel c sits in row c + 1. The kColOn entry of
// ChCells is not assigned here, because that place is taken by the switch panel kept in pn_On;
// code that walks the cells must leave it out.
QWidget *TFrame_Mode_4_Pov::BuildChannels() {
    auto *table = new QWidget(this);
    table->setObjectName("Panel_Channels");
    auto *grid = new QGridLayout(table);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(2);
    for (int col = 0; col < kChCols; ++col) {
        QLabel *h = NewCell(table, kChHeadings[col]);
        SetBackColor(h, kDarkPanel);
        SetTextColor(h, Qt::white);
        grid->addWidget(h, 0, col);
    }
    for (int c = 0; c < 4; ++c) {
        for (int col = 0; col < kChCols; ++col) {
            if (col == kColOn) continue;
            // Object names count channels from 1: the cell of channel index 0 in column 3 is
            // "lab_Ch1_3". The blank text is replaced by ShowChannels once values are valid.
            ChCells[size_t(c)][size_t(col)] = NewCell(table, col == kColName ? QString::number(c + 1) : " ",
                                                      QString("lab_Ch%1_%2").arg(c + 1).arg(col));
            grid->addWidget(ChCells[size_t(c)][size_t(col)], c + 1, col);
        }
        // "условно не соответствует" takes two lines of a smaller font.
        QLabel *verdict = ChCells[size_t(c)][kColVerdict];
        verdict->setWordWrap(true);
        QFont small = verdict->font();
        small.setPixelSize(12);
        verdict->setFont(small);
        auto *on = new TPanel(table);
        on->setObjectName(QString("pn_On_%1").arg(c + 1));
        // the channels taking part, as the operator left them
        on->setCaption(Remembered(QString("run/channel%1").arg(c + 1), false).toBool() ? YesNo[0] : YesNo[1]);
        on->setColor(Qt::white);
        on->setFontColor(Qt::black);
        on->setMinimumHeight(30);
        // The channel index is captured by value, since the loop variable is gone by the time the
        // panel is pressed.
        connect(on, &TPanel::pressed, this, [this, c] { ChannelToggle(c); });
        pn_On[size_t(c)] = on;
        grid->addWidget(on, c + 1, kColOn);
    }
    return table;
}

// Labels of a channel are numbered as ShowRelayPanel fills them: 0 is the pressure, 1 the state of
// relay 1, 2 and 3 its on and off pressures, 4 to 6 the same for relay 2, and the two verdicts
// start at kRelayVerdict. A change of this order has to be made in both methods.
QWidget *TFrame_Mode_4_Pov::BuildRelayPanel() {
    Panel_Relay = new QWidget(this);
    Panel_Relay->setObjectName("Panel_Relay");
    auto *grid = new QGridLayout(Panel_Relay);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(2);
    const char *const headings[] = {"Давление, кПа", "Реле 1", "Реле 2"};
    for (int k = 0; k < 3; ++k) {
        QLabel *h = NewCell(Panel_Relay, headings[k]);
        SetBackColor(h, kDarkPanel);
        SetTextColor(h, Qt::white);
        // The pressure heading takes column 0 alone; the relay headings span three columns each,
        // starting at 3 * 1 - 2 = 1 and 3 * 2 - 2 = 4, above the state, pressures and verdict of
        // their relay.
        grid->addWidget(h, 0, k == 0 ? 0 : 3 * k - 2, 1, k == 0 ? 1 : 3);
    }
    for (int c = 0; c < 4; ++c) {
        auto &labels = RelayLabels[size_t(c)];
        for (int k = 0; k < int(labels.size()); ++k) {
            labels[size_t(k)] = NewCell(Panel_Relay, k < kRelayVerdict ? "- - - -" : " ",
                                        QString("lab_Relay%1_%2").arg(c + 1).arg(k));
            // The on and off pressures are stacked two to a row, so each gets 14 instead of 30
            // pixels and the pair does not make the row taller.
            labels[size_t(k)]->setMinimumHeight(k == 0 || k == 1 || k == 4 || k >= kRelayVerdict ? 30 : 14);
        }
        grid->addWidget(labels[0], c + 1, 0);
        // For r = 0 the labels 1, 2 and 3 go to columns 1 and 2 and the verdict to column 3; for r
        // = 1 the labels 4, 5 and 6 go to columns 4 and 5 and the verdict to column 6.
        for (int r = 0; r < 2; ++r) {
            grid->addWidget(labels[size_t(1 + 3 * r)], c + 1, 1 + 3 * r);
            auto *pair = new QVBoxLayout;
            pair->setSpacing(0);
            pair->addWidget(labels[size_t(2 + 3 * r)]);
            pair->addWidget(labels[size_t(3 + 3 * r)]);
            grid->addLayout(pair, c + 1, 2 + 3 * r);
            grid->addWidget(labels[size_t(kRelayVerdict + r)], c + 1, 3 + 3 * r);
        }
    }
    QFont small = font();
    small.setPixelSize(13);
    for (auto &labels : RelayLabels)
        for (int k : {2, 3, 5, 6, kRelayVerdict, kRelayVerdict + 1}) labels[size_t(k)]->setFont(small);
    return Panel_Relay;
}

QWidget *TFrame_Mode_4_Pov::BuildButtons() {
    auto *row = new QWidget(this);
    auto *box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    pn_Start = NewPanelButton(row, "pn_Start", "ПУСК", 110, 44);
    pn_Stop = NewPanelButton(row, "pn_Stop", "СТОП", 110, 44);
    // Start and Stop share one place in the row: exactly one of them is shown, swapped by Start
    // and EndRun.
    pn_Stop->hide();
    connect(pn_Start, &TPanel::clicked, this, &TFrame_Mode_4_Pov::Start);
    connect(pn_Stop, &TPanel::clicked, this, &TFrame_Mode_4_Pov::Stop);
    ProgressBar1 = new QProgressBar(row);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    lab_Hint = new QLabel(row);
    lab_Hint->setObjectName("lab_Hint");
    SetTextColor(lab_Hint, kBadText);
    // Hidden also means "no hint set": UpdateStartButton relies on this state to decide whether
    // the note of the last run may be shown.
    lab_Hint->hide();
    auto *right = new QVBoxLayout;
    right->addWidget(ProgressBar1);
    right->addWidget(lab_Hint);
    box->addWidget(pn_Start);
    box->addWidget(pn_Stop);
    box->addLayout(right, 1);
    pn_ModePov = NewPanelButton(row, "pn_ModePov", "Поверка", 110, 44);
    pn_ModeRelay = NewPanelButton(row, "pn_ModeRelay", "Поверка реле", 132, 44);
    // The numbers are the values of Dev->PovMode: 0 for a verification, 1 for a relay check.
    for (auto [p, mode] : {std::pair{pn_ModePov, 0}, std::pair{pn_ModeRelay, 1}})
        connect(p, &TPanel::clicked, this, [this, mode] {
            // A second guard besides the disabled buttons: the rules and channels of a run are
            // derived from relayMode_, so a switch halfway would have its rows judged as the other
            // kind.
            if (running_) return;
            // Without a device record the screen still changes its own mode; the record's mode
            // then stays as it was.
            if (Dev) Dev->PovMode = mode;
            SetRelayMode(mode);
        });
    // what the operator records besides the points, in a window of its own
    pn_Review = NewPanelButton(row, "pn_Review", "Осмотр…", 84, 44);
    pn_Review->setToolTip("Вид работ, внешний осмотр, опробование, отклонения от методики");
    connect(pn_Review, &TPanel::clicked, this, [this] {
        // Shown without blocking, so the notes can be filled in while a run goes on; raising
        // brings forward a window that is already open behind others.
        dlg_Review->show();
        dlg_Review->raise();
    });
    box->addWidget(pn_Review);
    box->addWidget(pn_ModePov);
    box->addWidget(pn_ModeRelay);
    return row;
}

// The list and its notes stand at the left, the buttons at the right. Protocol and certificate
// buttons start disabled and are released by EnableProtocols when a run ends.
QWidget *TFrame_Mode_4_Pov::BuildResults() {
    auto *area = new QWidget(this);
    auto *box = new QHBoxLayout(area);
    box->setContentsMargins(0, 0, 0, 0);
    ListView_Result = new QTableView(area);
    ListView_Result->setObjectName("ListView_Result");
    // The view is the model's parent and deletes it, so Results must not be used after the view is
    // gone.
    Results = new station::TResultsModel(ListView_Result);
    ListView_Result->setModel(Results);
    // The eight optional columns from kResTur on start hidden; ShowResults and FillResultRows
    // reveal them per channel when the rule or the pairs call for it.
    for (int c = 0; c < 8; ++c) ListView_Result->setColumnHidden(kResTur + c, true);
    ListView_Result->verticalHeader()->hide();
    ListView_Result->setShowGrid(false);
    ListView_Result->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView_Result->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListView_Result->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ListView_Result->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont small = font();
    small.setPixelSize(14);
    ListView_Result->setFont(small);
    ListView_Result->verticalHeader()->setDefaultSectionSize(QFontMetrics(small).height() + 4);
    // Has to follow setModel, which gives the view a new selection model; a connection made
    // earlier would belong to the old one. The refresh lets "Удалить запись" follow the selection.
    connect(ListView_Result->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TFrame_Mode_4_Pov::Refresh);
    lab_TurWarn = new QLabel(area);
    lab_TurWarn->setObjectName("lab_TurWarn");
    SetTextColor(lab_TurWarn, kBadText);
    lab_TurWarn->hide();
    lab_EarlyWarning = new QLabel(QString::fromUtf8(kWarningNote), area);
    lab_EarlyWarning->setObjectName("lab_EarlyWarning");
    SetTextColor(lab_EarlyWarning, kWarningText);
    lab_EarlyWarning->setWordWrap(true);
    lab_EarlyWarning->hide();
    auto *list = new QVBoxLayout;
    list->addWidget(ListView_Result, 1);
    list->addWidget(lab_TurWarn);
    list->addWidget(lab_EarlyWarning);
    box->addLayout(list, 1);
    // Four rows of buttons: they fit beside the list in every kind of run,
    // also under the relay table at the default window size.
    auto *buttons = new QVBoxLayout;
    buttons->setSpacing(4);
    // The layout pointer is captured by value; each pair gives a panel and its stretch, so a 0
    // keeps the small "PDF" and "DCC" buttons at their own width while the neighbour grows.
    auto buttonRow = [buttons](std::initializer_list<std::pair<TPanel *, int>> panels) {
        auto *row = new QHBoxLayout;
        row->setSpacing(4);
        for (auto [p, stretch] : panels) row->addWidget(p, stretch);
        buttons->addLayout(row);
    };
    pn_DelRecord = NewPanelButton(area, "pn_DelRecord", "Удалить запись", 131, 36);
    pn_DelAll = NewPanelButton(area, "pn_DelAll", "Удалить всё", 131, 36);
    pn_ProtPov = NewPanelButton(area, "pn_ProtPov", "Протокол поверки", 206, 36);
    pn_ProtCalib = NewPanelButton(area, "pn_ProtCalib", "Протокол калибровки", 206, 36);
    pn_ProtPovPdf = NewPanelButton(area, "pn_ProtPovPdf", "PDF", 56, 36);
    pn_ProtCalibPdf = NewPanelButton(area, "pn_ProtCalibPdf", "PDF", 56, 36);
    connect(pn_DelRecord, &TPanel::clicked, this, &TFrame_Mode_4_Pov::DeleteRecord);
    connect(pn_DelAll, &TPanel::clicked, this, &TFrame_Mode_4_Pov::DeleteAll);
    for (TPanel *p : {pn_DelRecord, pn_DelAll, pn_ProtPov, pn_ProtPovPdf, pn_ProtCalib, pn_ProtCalibPdf})
        SetButtonEnabled(p, false);
    for (TPanel *pdf : {pn_ProtPovPdf, pn_ProtCalibPdf}) pdf->setToolTip("Протокол и его копия в PDF (LibreOffice)");
    buttonRow({{pn_DelRecord, 1}, {pn_DelAll, 1}});
    // each protocol button with its "PDF" choice beside it
    buttonRow({{pn_ProtPov, 1}, {pn_ProtPovPdf, 0}});
    buttonRow({{pn_ProtCalib, 1}, {pn_ProtCalibPdf, 0}});
    // the stored run's certificates (DCC), beside the protocols' folder
    pn_Dcc = NewPanelButton(area, "pn_Dcc", "DCC", 56, 36);
    pn_Dcc->setToolTip("Цифровой сертификат калибровки (DCC XML) по каждому каналу");
    SetButtonEnabled(pn_Dcc, false);
    connect(pn_Dcc, &TPanel::clicked, this, [this] { DccClick(); });
    connect(pn_ProtPov, &TPanel::clicked, this, [this] { ProtocolClick(XLR_KIND_VERIFICATION); });
    connect(pn_ProtCalib, &TPanel::clicked, this, [this] { ProtocolClick(XLR_KIND_CALIBRATION); });
    connect(pn_ProtPovPdf, &TPanel::clicked, this, [this] { ProtocolClick(XLR_KIND_VERIFICATION, true); });
    connect(pn_ProtCalibPdf, &TPanel::clicked, this, [this] { ProtocolClick(XLR_KIND_CALIBRATION, true); });
    pn_ProtFolder = NewPanelButton(area, "pn_ProtFolder", "Папка протоколов…", 206, 36);
    pn_ProtFolder->setToolTip("Протоколы записываются в " + protocols::Folder());
    connect(pn_ProtFolder, &TPanel::clicked, this, &TFrame_Mode_4_Pov::ChooseProtocolFolder);
    buttonRow({{pn_ProtFolder, 1}, {pn_Dcc, 0}});
    buttons->addStretch(1);
    // what was written, under the list: room for two long paths
    lab_Written = new QLabel(area);
    lab_Written->setObjectName("lab_Written");
    lab_Written->setWordWrap(true);
    lab_Written->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lab_Written->setFont(small);
    pn_OpenFolder = NewPanelButton(area, "pn_OpenFolder", "Открыть папку", 160, 30);
    connect(pn_OpenFolder, &TPanel::clicked, this, [this] {
        // writtenPath_ is a file, so its folder is opened. After a change of the protocol folder
        // the path is empty and there is nothing to open.
        if (OpenFolder && !writtenPath_.isEmpty()) OpenFolder(QFileInfo(writtenPath_).absolutePath());
    });
    lab_Written->hide();
    pn_OpenFolder->hide();
    auto *written = new QHBoxLayout;
    written->addWidget(lab_Written, 1);
    written->addWidget(pn_OpenFolder, 0, Qt::AlignTop);
    list->addLayout(written);
    box->addLayout(buttons);
    return area;
}

// The results the operator records: offered words or a note of their own,
// kept in a window of the screen's own that "Осмотр…" shows.
QWidget *TFrame_Mode_4_Pov::BuildReview() {
    // The dialog is a child of the screen and is built at once, so Statements can read its fields
    // even if the operator never opens it.
    dlg_Review = new QDialog(this);
    dlg_Review->setObjectName("dlg_Review");
    dlg_Review->setWindowTitle("Результаты осмотра и опробования");
    QWidget *area = dlg_Review;
    auto *grid = new QGridLayout(area);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(6);
    QFont small = font();
    small.setPixelSize(15);
    area->setFont(small);
    auto result = [area](const char *name) {
        auto *cb = new QComboBox(area);
        cb->setObjectName(name);
        cb->setEditable(true);  // a note of the operator's own
        // The first, empty entry means "not recorded": the placeholder is only painted, and
        // Statements still receives an empty text.
        cb->addItems({QString(), "соответствует", "не соответствует"});
        cb->lineEdit()->setPlaceholderText("не записано");
        cb->setMinimumContentsLength(28);
        return cb;
    };
    auto line = [area](const char *name, const QString &hint) {
        auto *ed = new QLineEdit(area);
        ed->setObjectName(name);
        // The hint shows what an empty field stands for; it is not part of the field's text and
        // does not reach the statements.
        ed->setPlaceholderText(hint);
        return ed;
    };
    cb_Work = new QComboBox(area);
    cb_Work->setObjectName("cb_Work");
    // The order matters: IsCalibration compares the index with 1, and the first entry makes
    // verification the default.
    cb_Work->addItems({"Поверка", "Калибровка"});
    cb_Inspection = result("cb_Inspection");
    cb_Functional = result("cb_Functional");
    ed_Deviations = line("ed_Deviations", "нет");
    ed_ConformitySpec = line("ed_ConformitySpec", "не заявляется");
    ed_Location = line("ed_Location", "не указано");
    ed_OwnerAddress = line("ed_OwnerAddress", "не указан");
    const struct {
        const char *caption;
        QWidget *field;
        int row, col;
    } cells[] = {{"Вид работ:", cb_Work, 0, 0},
                 {"Внешний осмотр:", cb_Inspection, 1, 0},
                 {"Опробование:", cb_Functional, 2, 0},
                 {"Отклонения от методики:", ed_Deviations, 3, 0},
                 {"Соответствие требованиям (калибровка):", ed_ConformitySpec, 4, 0},
                 {"Место проведения работ:", ed_Location, 5, 0},
                 {"Адрес владельца:", ed_OwnerAddress, 6, 0}};
    for (const auto &c : cells) {
        grid->addWidget(new QLabel(c.caption, area), c.row, c.col);
        grid->addWidget(c.field, c.row, c.col + 1);
    }
    auto *close = new QPushButton("Закрыть", area);
    // Hiding keeps everything entered; the fields are read later, when a protocol is formed.
    connect(close, &QPushButton::clicked, dlg_Review, &QDialog::hide);
    grid->addWidget(close, 7, 1, Qt::AlignRight);
    for (QLineEdit *ed : {ed_Deviations, ed_ConformitySpec, ed_Location, ed_OwnerAddress}) ed->setMinimumWidth(380);
    // a calibration states conformity only against what it names
    auto kind = [this] { ed_ConformitySpec->setEnabled(IsCalibration()); };
    connect(cb_Work, &QComboBox::currentIndexChanged, this, kind);
    // Called once by hand, because the combo box was filled before the connection: the conformity
    // field thus starts disabled for the default verification.
    kind();
    return area;
}

bool TFrame_Mode_4_Pov::IsCalibration() const { return cb_Work->currentIndex() == 1; }

// Collects what goes into the protocol beside the measured points: the laboratory's name and
// address from its settings, the rest from the review window as it stands at the moment of the
// call.
procedure::RunStatements TFrame_Mode_4_Pov::Statements() const {
    procedure::RunStatements s;
    const metrology::LabSettings &lab = Lab();
    s.labName = lab.name;
    s.labAddress = lab.address;
    // Surrounding blanks are cut, so a field holding just spaces counts as empty.
    auto text = [](const QString &t) { return t.trimmed().toStdString(); };
    s.inspection = text(cb_Inspection->currentText());
    s.functional = text(cb_Functional->currentText());
    s.deviations = text(ed_Deviations->text());
    s.location = text(ed_Location->text());
    s.ownerAddress = text(ed_OwnerAddress->text());
    // The disabled field keeps what was typed before the kind of work was changed, so the text is
    // taken only while calibration is chosen.
    if (IsCalibration()) s.conformitySpec = text(ed_ConformitySpec->text());
    return s;
}

// ---- partners -----------------------------------------------------------------

void TFrame_Mode_4_Pov::SetPartners(TFrame_Mode_3_Param *params, procedure::RunSession *session,
                                    THistoryRecorder *history) {
    // Leaves the old session before the pointer is replaced; otherwise that session would go on
    // reporting its runs to this screen. Any of the three partners may be null, and the methods
    // below test for it.
    if (session_) session_->RemoveObserver(this);
    params_ = params;
    session_ = session;
    history_ = history;
    if (session_) session_->AddObserver(this);
}

TFrame_Mode_3_Param *TFrame_Mode_4_Pov::Params() const { return params_; }

// The kind of run is fixed while it goes on; the main window's modes stay
// free (looking at the graph or the regulation does not touch the run).
void TFrame_Mode_4_Pov::EnableModeButtons(bool flag) {
    for (TPanel *p : {pn_ModePov, pn_ModeRelay}) SetEnabledDeep(p, flag);
}

// Recolours the caption together with the state, so use this and not SetEnabledDeep alone for the
// buttons beside the results.
void TFrame_Mode_4_Pov::SetButtonEnabled(TPanel *p, bool flag) {
    SetEnabledDeep(p, flag);
    p->setFontColor(flag ? QColor(Qt::white) : kGreyText);
}

// ---- frame operations -----------------------------------------------------------

void TFrame_Mode_4_Pov::SetActive(bool flag) {
    // Refresh reads this flag and moves the progress bar only while the screen is shown.
    visible_ = flag;
    TModeFrame::SetActive(flag);
}

// Only the value 1 means a relay check. The method changes the screen alone; callers set
// Dev->PovMode themselves, and both must agree because the verdicts and the protocol kind go by
// the record.
void TFrame_Mode_4_Pov::SetRelayMode(int povMode) {
    relayMode_ = povMode == 1;
    Panel_Relay->setVisible(relayMode_);
    pn_ModePov->setColor(relayMode_ ? kDarkPanel : kGreenOn);
    pn_ModeRelay->setColor(relayMode_ ? kGreenOn : kDarkPanel);
}

// The start button and its hint are brought up to date before the link is tested, so they stay
// right while disconnected. Without a link the live readings are blanked, but the results list and
// verdicts remain as last shown.
void TFrame_Mode_4_Pov::Refresh() {
    if (!Dev) return;
    UpdateStartButton();
    if (!Dev->IsConnected) {
        ClearLiveValues();
        return;
    }
    ShowRelayPanel();
    ShowResults();
    if (visible_) ShowProgress();
    ShowSetPoint();
    ShowReference();
    ShowChannels();
}

// The checks run in a fixed order and each may overwrite the hint, so with several problems the
// last one found is shown; for example "Канал не выбран" replaces a refused limit. Each failing
// check can only clear the permission, never restore it.
void TFrame_Mode_4_Pov::UpdateStartButton() {
    lab_Hint->hide();
    const TFrame_Mode_3_Param *params = Params();
    const bool ready = params && params->IsReady();
    // A run may begin only from plain measuring or set-point mode, and after the parameters have
    // been applied.
    bool allowed = (Dev->Task == TASK_MEAS || Dev->Task == TASK_SETMODE) && ready;
    if (!ready) {
        lab_Hint->setText("* Проверьте параметры поверки и нажмите кн. 'Применить'");
        lab_Hint->show();
    }
    // A relay check needs at least one contact switched on in the relay parameters; here the
    // button is disabled without a hint.
    if (relayMode_ && !(Dev->RelayPar.On1 || Dev->RelayPar.On2)) allowed = false;
    // Relay tolerances block only a relay check; a verification is held back by the hysteresis
    // limits further down instead.
    if (relayMode_ && params && !params->LimitsValid()) {
        allowed = false;
        lab_Hint->setText("* " + params->LimitsMessage());
        lab_Hint->show();
    }
    if (params && !params->TextsValid()) {
        allowed = false;
        lab_Hint->setText("* " + params->TextsMessage());
        lab_Hint->show();
    }
    if (!relayMode_ && params && !params->HystLimitsValid()) {
        allowed = false;
        lab_Hint->setText("* " + params->HystLimitsMessage());
        lab_Hint->show();
    }
    bool anyOn = false;
    // The caption is the channel's state: whatever differs from the "no" text counts as on.
    for (TPanel *p : pn_On) anyOn |= p->caption() != YesNo[1];
    if (!anyOn) {
        allowed = false;
        lab_Hint->setText("* Канал не выбран");
        lab_Hint->show();
    }
    // The reason why the last run ended early has the lowest priority: it appears only when none
    // of the checks above has shown a hint.
    if (lab_Hint->isHidden() && !endNote_.isEmpty()) {
        lab_Hint->setText("* " + endNote_);
        lab_Hint->show();
    }
    SetEnabledDeep(pn_Start, allowed);
}

// Copies the relay records into the labels numbered in BuildRelayPanel and adds a verdict per
// contact. The records are shown even without a check; the verdicts are not.
void TFrame_Mode_4_Pov::ShowRelayPanel() {
    for (int c = 0; c < 4; ++c) {
        auto &l = RelayLabels[size_t(c)];
        const TRelay &r = Dev->Relay[c];
        l[0]->setText(FormatValueDigits(Dev->Ch[c].P_I_kPa));
        l[1]->setText(RelayState(r.St1));
        l[2]->setText(RelayPressure(r.P1_on));
        l[3]->setText(RelayPressure(r.P1_off));
        l[4]->setText(RelayState(r.St2));
        l[5]->setText(RelayPressure(r.P2_on));
        l[6]->setText(RelayPressure(r.P2_off));
        for (int k = 0; k < 2; ++k) {
            const metrology::Verdict v = ContactVerdict(c, k);
            QLabel *cell = l[size_t(kRelayVerdict + k)];
            cell->setText(v == metrology::Verdict::None ? QString(" ") : QString::fromUtf8(metrology::VerdictName(v)));
            SetTextColor(cell, VerdictColor(v));
        }
    }
}

// A contact of a check started here, by the laboratory's rule and the
// tolerances the check started with; none without a tolerance.
metrology::Verdict TFrame_Mode_4_Pov::ContactVerdict(int c, int k) const {
    // The records alone do not prove a check, so the flag set by Start is required too. It keeps a
    // contact that switched during ordinary measuring from getting a verdict.
    if (!relayChecked_ || !report::RelayTested(Dev->Relay[c])) return metrology::Verdict::None;
    // A local copy of the results: the channel and contact found in it may not be kept beyond this
    // call, which is why the verdict is returned by value.
    const procedure::RunResults judged = Judged();
    const procedure::ChannelResult *ch = judged.Channel(c);
    if (!ch) return metrology::Verdict::None;
    const procedure::ContactResult &contact = ch->contacts[size_t(k)];
    // the relay panel shows a verdict only for a contact with a tolerance
    if (!contact.checked || (!(contact.tol_kPa > 0) && !(contact.resetTol_kPa > 0))) return metrology::Verdict::None;
    return contact.judged.verdict;
}

// The run's results: as the session judged them when the run ended, else
// (while it runs, or rows were deleted since) the record judged now by the
// rules the run has.
procedure::RunResults TFrame_Mode_4_Pov::Judged() const {
    // The flag is set when a run ends and dropped by a new start or a deletion, so the session's
    // stored results are used just as long as the rows are still the ones it judged.
    if (judgedByRun_ && session_ && !session_->Running()) return session_->Results();
    return procedure::JudgeRun(*Dev, RunRules(), true);
}

// ---- results list -------------------------------------------------------------------

void TFrame_Mode_4_Pov::ShowResults() {
    // Compares the count of valid records with the rows shown and rebuilds the list only on a
    // difference: with 12 valid records and 11 rows it is filled anew, with 12 and 12 the rows and
    // the selection stay untouched.
    int valid = 0;
    for (const TResult &r : Dev->Result) valid += r.IsValid != 0;
    if (valid > 0 && Results->rowCount() != valid) FillResultRows();
    const bool tur = Lab().rule == metrology::Rule::Tur;
    for (int c = 0; c < 4; ++c) {
        // A TUR column is shown for a channel in use and only under the laboratory's TUR rule;
        // this is set on each refresh, so a changed setting takes effect without new rows.
        ListView_Result->setColumnHidden(kResTur + c, !tur || !Dev->Sens[c].IsUsed);
        // the pairs change only with the rows; none without rows
        if (valid == 0) ListView_Result->setColumnHidden(kResHyst + c, true);
    }
    UpdateDeleteButtons();
}

void TFrame_Mode_4_Pov::UpdateDeleteButtons() {
    const int selected = int(ListView_Result->selectionModel()->selectedRows().size());
    // Both deletions are barred while rows are being written; a single record also needs exactly
    // one selected row, although the list allows several.
    const bool editable = !RowsInUse();
    SetButtonEnabled(pn_DelRecord, editable && selected == 1);
    SetButtonEnabled(pn_DelAll, editable && Results->rowCount() > 0);
}

// The list anew from the results, when the rows change (not on every
// refresh of the screen).  A channel's hysteresis column shows only when it
// has pairs.
void TFrame_Mode_4_Pov::FillResultRows() {
    const procedure::RunResults judged = Judged();
    Results->Show(*Dev, judged);
    bool turLow = false, warned = false;
    for (const procedure::ChannelResult &ch : judged.channels)
        for (const procedure::PointResult &p : ch.points) {
            turLow |= p.turLow;
            // The note explains the warning colour, so only points that pass count; a failed point
            // already shows its own verdict.
            warned |= p.earlyWarning && p.verdict == metrology::Verdict::Pass;
        }
    for (int c = 0; c < 4; ++c) ListView_Result->setColumnHidden(kResHyst + c, !Results->HasPairs(c));
    lab_TurWarn->setText(QString("* TUR ниже %1:1 — погрешность эталона велика для такого допуска")
                             .arg(QString::fromStdString(metrology::NumberText(Lab().tur_limit, 2))));
    lab_TurWarn->setVisible(turLow);
    lab_EarlyWarning->setVisible(warned);
}

// A run is writing the rows: deleting one would shift the points the run
// goes on to record and the history would store the rest as the run.
bool TFrame_Mode_4_Pov::RowsInUse() const {
    // running_ covers the runs started with this screen's button, the task codes those started
    // elsewhere, such as a HART verification.
    return running_ || (Dev && (Dev->Task == TASK_CHECK || Dev->Task == TASK_CHECK_HART));
}

void TFrame_Mode_4_Pov::DeleteRecord() {
    const QModelIndexList sel = ListView_Result->selectionModel()->selectedRows();
    if (sel.size() != 1 || !Dev || RowsInUse()) return;
    // An answer other than 1 cancels. When no dialog object exists the question is left out and
    // the deletion goes on.
    if (TZDialog *d = TZDialog::Instance(); d && d->Ask("Удалить выбранную запись?") != 1) return;
    const int row = sel.front().row();
    // Row and record numbers can differ, as the list holds only valid records. The number is
    // fetched now because clearing the selection triggers a refresh.
    const int index = Results->RecordOf(row);
    // before the record changes: the selection's change refreshes the screen
    ListView_Result->clearSelection();
    // Zeroing clears IsValid, which takes the record out of the count in ShowResults without
    // moving the others; the range test keeps an index outside the array from being written to.
    if (index >= 0 && index < TDEV_POINTS) std::memset(&Dev->Result[index], 0, sizeof(TResult));
    judgedByRun_ = false;  // the rows left are judged anew
    // Taking the row out keeps the number of rows equal to the number of valid records, so the
    // refresh that follows finds no difference and does not rebuild the list.
    Results->RemoveRow(row);
    Refresh();
}

void TFrame_Mode_4_Pov::DeleteAll() {
    if (!Dev || RowsInUse()) return;
    if (TZDialog *d = TZDialog::Instance(); d && d->Ask("Удалить все записи?") != 1) return;
    // Does more than empty the list: the points kept as found and the mark of a relay check go
    // too, so a relay protocol then needs a new check.
    ClearResults();
    // Result is an array inside the record, so sizeof covers all its points.
    if (Dev) std::memset(Dev->Result, 0, sizeof Dev->Result);
    Refresh();
}

// Copies the applied limits at the start of the rows, so that a later "Применить" does not change
// how these rows are judged. Without a parameter screen the former limits stay.
void TFrame_Mode_4_Pov::TakeHystLimits() {
    if (const TFrame_Mode_3_Param *params = Params())
        std::copy(std::begin(params->AppliedLimits().hystLimit), std::end(params->AppliedLimits().hystLimit),
                  hystLimits_.begin());
}

void TFrame_Mode_4_Pov::ClearResults() {
    judgedByRun_ = false;
    TakeHystLimits();  // a HART verification begins its rows
    Results->Clear();
    relayChecked_ = false;  // a HART verification clears the relay records as well
    // The points as found belong to the former run; left in place they would get sheets in the
    // next protocol.
    asFound_.reset();
}

// Takes a full copy of the record, because the live one goes on to receive the points as left. The
// copy is later judged and reported on its own sheets.
void TFrame_Mode_4_Pov::KeepAsFound(const TDev &dev) {
    asFound_ = std::make_unique<TDev>(dev);
    Results->Clear();  // the list goes on with the points as left
}

// Enabling does not promise a protocol: ProtocolClick and DccClick still refuse when there are no
// rows or no stored run.
void TFrame_Mode_4_Pov::EnableProtocols() {
    for (TPanel *p : {pn_ProtPov, pn_ProtCalib, pn_ProtPovPdf, pn_ProtCalibPdf, pn_Dcc}) SetButtonEnabled(p, true);
}

// The certificates come from the run as the history stored it: an
// interrupted run is refused before a folder is asked for.
void TFrame_Mode_4_Pov::DccClick(const QString &folder) {
    THistoryRecorder *history = history_;
    auto say = [](const QString &text) {
        if (TZDialog *d = TZDialog::Instance()) d->ShowInfo("Сообщение", text);
    };
    // Needs a history, its open database and the number of a stored run; a number of 0 or less
    // means that none was stored.
    if (!history || !history->Db() || history->LastStored() <= 0)
        return say("Поверка не сохранена в архиве: сертификат DCC выписывается по записи архива.");
    auto run = std::make_unique<HistRun>();
    if (hist_LoadRun(history->Db(), history->LastStored(), run.get()) != HIST_OK)
        return say(QString::fromUtf8(hist_LastError(history->Db())));
    // For an incomplete run WriteDcc is called with an empty folder just for the text it returns,
    // which is shown to the operator.
    if (!run->Complete) return say(station::WriteDcc(history->Path(), *run, QString()));
    // The dialog opens where the last protocol or certificate was written, or beside the history
    // database if nothing has been written yet.
    const QString start = writtenPath_.isEmpty() ? QFileInfo(history->Path()).absolutePath()
                                                 : QFileInfo(writtenPath_).absolutePath();
    const QString dir = folder.isEmpty() ? station::ChooseDccFolder(start) : folder;
    // The folder dialog was cancelled; nothing is written and nothing is said.
    if (dir.isEmpty()) return;
    QStringList written;
    const QString text = station::WriteDcc(history->Path(), *run, dir, &written);
    // The first file is enough for "Открыть папку", as only its folder is used. If no file was
    // written, the text goes to the dialog instead.
    if (!written.isEmpty()) ShowWritten(text, written.first());
    else say(text);
}

void TFrame_Mode_4_Pov::ProtocolClick(int kind, bool pdf) {
    if (!Dev || !ReportBound()) return;
    auto rec = std::make_unique<TAllTextToExcel>();
    const TFrame_Mode_3_Param *params = Params();
    // The laboratory's part: the rule, the run's number, the calibrator's certificate.
    const metrology::LabSettings &lab = Lab();
    const THistoryRecorder *history = history_;
    // The verdicts are the run's results, and so is the rule they name.
    const procedure::RunResults results = Judged();
    report::LabNote note;
    note.rule = results.rules.rule;
    // Without a history the certificate is compared with today's date.
    note.certOverdue = history ? history->CertificateOverdue()
                               : CertificateOverdueAt(QDateTime::currentSecsSinceEpoch());
    // The tolerances go into the note only for a check started here; otherwise the note keeps its
    // initial values.
    for (int k = 0; k < 2 && relayChecked_; ++k) {
        note.relayTol[k] = relayLimits_.relayTol[k];
        note.relayResetTol[k] = relayLimits_.relayResetTol[k];
    }
    note.hystLimit = hystLimits_;
    note.statements = Statements();
    // The deviation noted when the run's conditions were checked is joined with what the operator
    // typed, so neither hides the other.
    note.statements.deviations = procedure::JoinDeviations(deviation_, note.statements.deviations);
    // The button decides the kind of protocol and "Вид работ" the statements; if they differ, a
    // verification protocol must still not carry the calibration's conformity text.
    if (kind != XLR_KIND_CALIBRATION) note.statements.conformitySpec.clear();
    // The model and class are filled in only when the connected calibrator is found among the
    // laboratory's standards.
    if (const metrology::ReferenceStandard *entry = procedure::ConnectedCalibrator(lab, *Dev)) {
        note.refModel = entry->model;
        note.refClass = metrology::CalibratorClass(entry->accuracy_class);
    }
    // Looks up the method document by instrument name; without a parameter screen it yields an
    // empty text instead of following a null pointer.
    const procedure::MethodDocFn doc = [params](const std::string &name) {
        return params ? params->MethodDocFor(QString::fromStdString(name)).toStdString() : std::string();
    };
    // In relay mode the record's kind wins over the button, so either protocol button gives the
    // relay protocol; the code below therefore tests rec->Kind and not the argument.
    procedure::AssembleReport(*rec, *Dev, Dev->PovMode == 1 ? XLR_KIND_RELAY : kind, doc, results, note);
    // The relay records also take what the measurement cycle sees switch
    // outside a check: only a check started here fills them for a protocol.
    const bool relay = rec->Kind == XLR_KIND_RELAY;
    // Two refusals share one message: a relay protocol without a check started here, and a record
    // without any rows.
    if ((relay && !relayChecked_) || !report::HasRows(*rec, *Dev)) {
        if (TZDialog *d = TZDialog::Instance()) d->ShowInfo("Сообщение", "Нет результатов для протокола.");
        return;
    }
    if (pdf && pdfThread_) return;  // one conversion at a time
    const procedure::LabRun ref = procedure::LabRunFor(lab, *Dev, QDateTime::currentSecsSinceEpoch());
    report_->SetNote(history ? history->LastProtocolNo() : QString(),
                     QString::fromStdString(procedure::ReferenceLine(ref.certNo, ref.certDate, ref.certIssuer,
                                                                     ref.certDue, note.certOverdue)));
    report_->SetStatements(note, rec->Kind);  // a draft: authorised in the history
    // A HART run kept as found: those points on sheets of their own.
    std::unique_ptr<TAllTextToExcel> found;
    auto hyst = std::make_unique<TAllHystToExcel>(), hystFound = std::make_unique<TAllHystToExcel>();
    procedure::AssembleHysteresis(*hyst, *Dev, results);
    if (asFound_ && rec->Kind != XLR_KIND_RELAY) {
        found = std::make_unique<TAllTextToExcel>();
        // Set only after the main record has been assembled, so the mark affects just the sheets
        // of the points as found.
        note.asFound = true;
        // The same choice as in Judged, made for the copy: the session's results while they still
        // hold, otherwise a new judgement by the current rules.
        const procedure::RunResults foundResults = judgedByRun_ && session_ && !session_->Running()
                                                       ? session_->AsFoundResults()
                                                       : procedure::JudgeRun(*asFound_, RunRules(), true);
        procedure::AssembleReport(*found, *asFound_, rec->Kind, doc, foundResults, note);
        procedure::AssembleHysteresis(*hystFound, *asFound_, foundResults);
    }
    // The as-found record and its hysteresis are passed together or not at all. Any result but 0
    // is a failure, and no path is shown then.
    if (report_->Form(*rec, found.get(), hyst.get(), found ? hystFound.get() : nullptr) != 0)
        return;  // the library has said why
    const QString path = report_->LastPath();
    ShowWritten("Протокол записан: " + path, path);
    // The button that was pressed shows the progress, also when the protocol turned out to be a
    // relay one.
    if (pdf) StartPdf(path, kind == XLR_KIND_CALIBRATION ? pn_ProtCalibPdf : pn_ProtPovPdf);
}

// Remembers the path for "Открыть папку" and for the start folder of the certificates; an empty
// path leaves the text but hides the button.
void TFrame_Mode_4_Pov::ShowWritten(const QString &text, const QString &path) {
    writtenPath_ = path;
    lab_Written->setText(text);
    lab_Written->show();
    pn_OpenFolder->setVisible(!path.isEmpty());
}

// Chosen once, kept in the settings file: the next protocols, also after a
// restart, go there.
void TFrame_Mode_4_Pov::ChooseProtocolFolder() {
    if (!AskProtocolFolder) return;
    const QString current = protocols::Folder();
    QDir().mkpath(current);  // the dialog opens where the protocols are
    const QString folder = AskProtocolFolder(this, current);
    if (folder.isEmpty()) return;
    // False means the choice could not be saved; the operator is told and the tooltip keeps the
    // former folder.
    if (!protocols::Choose(folder)) {
        ShowLibraryMessage("Не удалось запомнить папку протоколов в " + protocols::SettingsFile());
        return;
    }
    pn_ProtFolder->setToolTip("Протоколы записываются в " + protocols::Folder());
    // There is a folder but no written file, so the empty path hides "Открыть папку".
    ShowWritten("Протоколы записываются в " + protocols::Folder(), QString());
}

// LibreOffice takes seconds: it runs beside the event loop, the button shows
// that it is busy, and the operator is told when it is done or failed.
void TFrame_Mode_4_Pov::StartPdf(const QString &path, TPanel *button) {
    // Shared by the worker and the finished handler, so it outlives whichever of them ends first.
    // The worker writes it before finishing and the handler reads it afterwards, which is why no
    // lock is needed.
    auto result = std::make_shared<int32_t>(-2);
    const report::Link *link = report_.get();
    // The thread gets the path by value and a plain pointer to the link; it touches no widgets,
    // which belong to the main thread.
    pdfThread_ = QThread::create([link, path, result] { *result = link->ConvertPdf(path); });
    button->setCaption("PDF…");
    // Both PDF buttons are disabled, since one thread pointer serves both kinds.
    for (TPanel *p : {pn_ProtPovPdf, pn_ProtCalibPdf}) SetButtonEnabled(p, false);
    setCursor(Qt::BusyCursor);
    // Naming the screen as context makes the handler run in the screen's thread, where widgets may
    // be changed, and disconnects it when the screen goes.
    connect(pdfThread_, &QThread::finished, this, [this, path, result, button] {
        delete pdfThread_;
        // Null again means "no conversion": it lets ProtocolClick accept the next PDF and tells
        // the destructor that there is nothing to wait for.
        pdfThread_ = nullptr;
        button->setCaption("PDF");
        for (TPanel *p : {pn_ProtPovPdf, pn_ProtCalibPdf}) SetButtonEnabled(p, true);
        unsetCursor();
        const QString text = report::Link::PdfMessage(*result, path);
        ShowWritten("Протокол записан: " + path + "\n" + text, path);
        // The result always appears under the list; a failure is put into the dialog as well.
        if (*result != 0) ShowLibraryMessage(text);
    });
    // Started only after the connection is made, so that even a very short conversion cannot
    // finish unnoticed.
    pdfThread_->start();
}

// ---- start, stop and the run end ---------------------------------------------------------

void TFrame_Mode_4_Pov::ChannelToggle(int channel) {
    // The panel's caption is the switch itself, read by Start, RunRules and UpdateStartButton.
    TPanel *cell = pn_On[size_t(channel)];
    const bool fault = Dev && Dev->Cmu_ChState[channel] != 0;
    // Outside the relay mode a channel with a fault cannot be switched on: it is set to "no", and
    // the remembered choice is left as it was. A relay check does not look at this fault.
    if (!relayMode_ && fault) {
        cell->setCaption(YesNo[1]);
        return;
    }
    cell->setCaption(cell->caption() == YesNo[0] ? YesNo[1] : YesNo[0]);
    // The key counts channels from 1, as BuildChannels does when it restores the choice.
    Remember(QString("run/channel%1").arg(channel + 1), cell->caption() == YesNo[0]);
    if (Dev) Refresh();
}

// Goes through all the checks before the session begins; each refusal returns with the screen
// still idle, because running_ and the buttons change only after Begin has succeeded.
void TFrame_Mode_4_Pov::Start() {
    if (!Dev) return;
    if (!ReferencesMayStart(*Dev)) return;
    // A relay check keeps the verification's rows, channels and points:
    // its results are the relay records, and "Протокол поверки" still
    // reports the verification.
    relayChecked_ = relayMode_;
    // The tolerances are copied now and used by RunRules to the end, so applying other parameters
    // later does not alter this check.
    if (relayMode_ && Params()) relayLimits_ = Params()->AppliedLimits();
    if (!relayMode_) {
        TakeHystLimits();
        Results->Clear();
        // The switches on the screen are written into the record for a verification only; a relay
        // check passes its channels as a mask in RunRules.
        for (int c = 0; c < 4; ++c) Dev->Sens[c].IsOn = Dev->Sens[c].IsUsed = pn_On[size_t(c)]->caption() == YesNo[0];
        TFrame_Mode_3_Param *params = Params();
        // The points are taken over from the parameter screen; fewer than one leaves nothing to
        // measure.
        if (!params || params->CopyPoints() < 1) return;
    }
    // At least 1, because a progress bar whose range is 0 to 0 shows an endless busy animation.
    ProgressBar1->setMaximum(std::max<int32_t>(Dev->nPoints, 1));
    endNote_.clear();
    // A run that could not be judged is not started.
    if (const std::string why = procedure::CheckRunRules(*Dev, RunRules()); !why.empty()) {
        if (TZDialog *dialog = TZDialog::Instance())
            dialog->ShowInfo("Сообщение", "Поверка не начата: " + QString::fromStdString(why) + ".");
        return;
    }
    // A ramp too fast for a contact's tolerance: the operator is told, and
    // the check goes on (its U states the ramp's step).
    if (relayMode_) {
        if (const std::string why = procedure::RampProblem(*Dev, RunRules()); !why.empty())
            if (TZDialog *dialog = TZDialog::Instance())
                dialog->ShowInfo("Предупреждение", QString::fromStdString(why) + ".");
    }
    // Conditions measured today, the barometer's, within the method's limits.
    uint32_t channels = 0;
    std::array<std::string, 4> docs;
    const TFrame_Mode_3_Param *params = Params();
    for (int c = 0; c < 4; ++c) {
        // Bit c stands for channel c + 1: with channels 1 and 3 on, the mask is 1 + 4 = 5.
        if (pn_On[size_t(c)]->caption() == YesNo[0]) channels |= 1u << c;
        if (params) docs[size_t(c)] = params->MethodDocFor(FromDev(Dev->Sens[c].Name, 40)).toStdString();
    }
    if (!ConditionsMayStart(*Dev, docs, channels, deviation_)) return;
    // The same text also goes into the protocol's deviations, so the history and the protocol
    // agree.
    if (history_) history_->SetDeviation(deviation_);
    // Dropped before the run begins, so that its rows are judged afresh as they arrive and not
    // shown with the former run's verdicts.
    judgedByRun_ = false;
    if (!session_ ||
        !session_->Begin(relayMode_ ? procedure::RunType::Relay : procedure::RunType::Verification, false, RunRules()))
        return;
    // Stays set after the run, unlike running_, so the progress bar keeps the point reached
    // instead of falling back to 0.
    started_ = true;
    running_ = true;
    EnableModeButtons(false);
    pn_Start->hide();
    pn_Stop->show();
}

void TFrame_Mode_4_Pov::Stop() {
    if (!Dev) return;
    // The session ends the run and reports it through RunEnded, which puts the screen back to
    // idle; doing that here too would end it twice.
    if (session_ && session_->Running() && running_) return session_->End(procedure::EndReason::Stopped);
    // With no session run to end, the device is returned to measuring directly and the screen is
    // reset without a note.
    Dev->Mode = 0;
    RunTask(TASK_MEAS);
    EndRun(QString());
}

// The laboratory's rule and the limits the run is started with, by which the
// session judges it at its end.
procedure::RunRules TFrame_Mode_4_Pov::RunRules() const {
    // Dereferences the device record, so callers have to make sure that Dev is set.
    procedure::LabRun lab = procedure::LabRunFor(Lab(), *Dev, QDateTime::currentSecsSinceEpoch());
    // The limits kept from the start take the place of those in the laboratory's set, so a
    // judgement made after a deletion uses the same tolerances as the run.
    for (int k = 0; k < 2; ++k) {
        lab.relayTol[k] = relayLimits_.relayTol[k];
        lab.relayResetTol[k] = relayLimits_.relayResetTol[k];
    }
    lab.hystLimit = hystLimits_;
    uint32_t channels = 0;
    for (int c = 0; c < 4; ++c)
        if (pn_On[size_t(c)]->caption() == YesNo[0]) channels |= 1u << c;
    // The channel mask is meant for a relay check; a verification passes 0, its channels being
    // marked in the record by Start.
    return procedure::RulesOf(lab, relayMode_, relayMode_ ? channels : 0);
}

void TFrame_Mode_4_Pov::RunStarted(const procedure::RunSession &s) {
    // A HART run is started elsewhere, so its old rows are cleared here; the screen's own runs
    // prepare the list in Start.
    if (s.Type() == procedure::RunType::Hart) ClearResults();
}

void TFrame_Mode_4_Pov::AsFoundEnded(const procedure::RunSession &s) { KeepAsFound(s.Record()); }

// The session says how a run ended.  A HART run's results are shown here:
// only its protocols are opened.
void TFrame_Mode_4_Pov::RunEnded(const procedure::RunSession &s) {
    using procedure::EndReason;
    const procedure::RunEnd &end = s.Ended();
    if (s.Type() == procedure::RunType::Hart) {
        // Set before the return, because a HART run never sets running_ and would otherwise be
        // dropped by the test below.
        judgedByRun_ = true;  // its protocols state the session's verdicts
        if (end.Complete()) EnableProtocols();
        return;
    }
    // Ignores the end of a run that this screen did not start or has already closed.
    if (!running_) return;
    judgedByRun_ = true;
    // A stop by the operator and a complete run need no explanation; any other reason is passed on
    // as the note.
    const bool stopped = end.reason == EndReason::Stopped || end.Complete();
    EndRun(stopped ? QString() : QString::fromUtf8(procedure::EndReasonText(end.reason)));
    // At once: without the link the channels are not shown again until it is back.
    ShowVerdicts();
    // The closing message is for complete runs; an early end has been announced by EndRun already.
    if (!end.Complete()) return;
    TZDialog *dialog = TZDialog::Instance();
    if (!dialog) return;
    if (s.Type() == procedure::RunType::Relay)
        dialog->ShowInfo(Dev->ErrorCode ? FromDev(Dev->ErrorText) : QString("Поверка завершена"));
    else dialog->ShowInfo("Сообщение", "Поверка завершена.");
}

// The screen back to idle; note (not empty) says why the run ended early.
void TFrame_Mode_4_Pov::EndRun(const QString &note) {
    // Cleared first: UpdateDeleteButtons asks RowsInUse, which would still find the rows locked.
    running_ = false;
    // Kept until the next start, so that the hint line can go on showing the reason after the
    // dialog is closed.
    endNote_ = note;
    UpdateDeleteButtons();
    EnableProtocols();
    EnableModeButtons(true);
    pn_Start->show();
    pn_Stop->hide();
    if (note.isEmpty()) return;
    if (TZDialog *dialog = TZDialog::Instance()) dialog->ShowInfo("Сообщение", note + ".");
}

// Blanks the readings only; the channel's name, its switch and its verdict stay, so a finished run
// can still be read without the link.
void TFrame_Mode_4_Pov::ClearLiveValues() {
    Label_Petl->setText(QString());
    for (auto &cells : ChCells)
        for (int col : {kColI, kColP, kColErr, kColRelay1, kColRelay2}) cells[size_t(col)]->setText(" ");
}

// A relay check is measured in steps from 0 to 7, a verification in points up to the maximum set
// by Start. Both are clamped, so a step of 9 would be shown as 7.
void TFrame_Mode_4_Pov::ShowProgress() {
    if (relayMode_) {
        ProgressBar1->setMaximum(7);
        ProgressBar1->setValue(std::clamp<int32_t>(Dev->CheckStep, 0, 7));
        return;
    }
    ProgressBar1->setValue(started_ ? std::clamp(Dev->iPoint, 0, ProgressBar1->maximum()) : 0);
}

// ---- live values ------------------------------------------------------------------------

void TFrame_Mode_4_Pov::SetPointEnter() {
    if (!Dev) return;
    // Taken as typed, without a conversion of units, and handed to the device by the task
    // requested below.
    Dev->P_target = ReadEditNumber(Edit_P_target);  // this screen works in kPa
    // Releases the field, so that ShowSetPoint may write the record's value into it again.
    setPointTyped_ = false;
    RunTask(TASK_MEAS_GUI);
    SetBackColor(Edit_P_target, Qt::white);
    // Takes the keyboard away from the field, so further keys do not change a value already sent.
    setFocus();
}

// Without the typed flag each refresh would overwrite the number while the operator is still
// entering it.
void TFrame_Mode_4_Pov::ShowSetPoint() {
    Edit_P_target->setEnabled(true);
    if (setPointTyped_) return;  // typed, not yet sent
    // During a relay check the pressure is swept, so the moving scan value is shown instead of the
    // fixed target.
    const bool scan = Dev->Task == TASK_CHECK && Dev->PovMode == 1;
    Edit_P_target->setText(FormatValueDigits(scan ? Dev->RelayPar.P_Scan : Dev->P_target));
}

void TFrame_Mode_4_Pov::ShowReference() {
    Label_Petl->setText(Dev->IsMeasValid ? FormatValueDigits(Dev->P_etl) : QString());
    // Without a valid span no percentage can be formed; the colour then stays as it was.
    if (Dev->P_span_u <= 0 || Dev->P_span <= 0) return;
    // Distance from the target in percent of span: at 99.5 kPa with a target of 100 and a span of
    // 250 it is 0.5 * 100 / 250 = 0.2 %. Below rdyPrc_2 the reading is green, otherwise below
    // rdyPrc_1 cyan, and else yellow.
    const float m = std::fabs(Dev->P_etl - Dev->P_target) * 100 / Dev->P_span;
    const QColor c = m < Dev->rdyPrc_2 ? QColor(Qt::green) : m < Dev->rdyPrc_1 ? QColor(Qt::cyan) : QColor(Qt::yellow);
    SetTextColor(Label_Petl, c);
}

void TFrame_Mode_4_Pov::ShowChannels() {
    // While the channel measurements are not valid the cells and verdicts keep their last
    // contents.
    if (!Dev->Cmu_IsValid) return;
    for (int c = 0; c < 4; ++c) {
        auto &cells = ChCells[size_t(c)];
        const TChannel &ch = Dev->Ch[c];
        cells[kColI]->setText(FormatValue(ch.I, 3));
        cells[kColP]->setText(FormatValueDigits(ch.P_I_kPa));
        SetTextColor(cells[kColP], ch.Stat_P.IsStable ? kGoodText : kBadText);
        cells[kColErr]->setText(FormatValueDigits(ch.Err_pct));
        // The live colour is only a guide by the simple rule; the verdict column comes from the
        // judged results and may differ from it.
        SetTextColor(cells[kColErr], LiveErrorColor(ch.Err_pct, Dev->Sens[c].ErrOk, Dev->Cond.k_Korr));
        cells[kColRelay1]->setText(RelayState(Dev->Relay[c].St1));
        cells[kColRelay2]->setText(RelayState(Dev->Relay[c].St2));
    }
    ShowVerdicts();
}

// Each channel's verdict: the run's results (judged once at its end; while
// it runs, its rows so far by its rules).  A relay check's channel shows
// the worse of its judged contacts.
void TFrame_Mode_4_Pov::ShowVerdicts() {
    // Judged once for the whole table. ContactVerdict fetches the results again for its own
    // contact, so both paths follow the same rules.
    const procedure::RunResults judged = Judged();
    for (int c = 0; c < 4; ++c) {
        metrology::Verdict v = metrology::Verdict::None;
        // Goes by the record's mode, and not by relayMode_, to decide between contacts and points.
        if (Dev->PovMode == 1) v = metrology::Worse(ContactVerdict(c, 0), ContactVerdict(c, 1));
        else if (Dev->Sens[c].IsUsed && !judged.rows.empty()) v = judged.ChannelVerdict(c);
        QLabel *cell = ChCells[size_t(c)][kColVerdict];
        cell->setText(v == metrology::Verdict::None ? QString(" ") : QString::fromUtf8(metrology::VerdictName(v)));
        SetTextColor(cell, VerdictColor(v));
    }
}
