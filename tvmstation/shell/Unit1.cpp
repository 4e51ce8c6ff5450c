// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: library binding, work frames, mode and vent buttons, status strip.
#include "Unit1.h"

#include <tvmplat/platform.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <cstdio>

#include "HistoryProtocol.h"
#include "HistoryRecorder.h"
#include "HistoryWindow.h"
#include "ReportRecord.h"
#include "TPanel.h"
#include "Z_dialog.h"

using namespace station;

// Builds the main window around the link library's record Dev and keeps the screens in step with
// it. The constructor wires the controls, then binds the library; only after a successful binding
// does it hook Dev->OnChange, create the history, start the library timer and schedule the loading
// of the parameters. The callback OnDevChange finds the window through instance_ and runs
// RefreshAll, which serves the history, the frames and the status strip in that order. Mode
// buttons act on the frames alone, while vent buttons send a task to the library. Closing the
// window saves the parameters once.
TFormMain *TFormMain::instance_ = nullptr;

namespace {

// Modal and without a parent: it runs inside the main window's constructor, which waits here until
// the operator presses OK.
void ShowLinkError(const QString &text) {
    QMessageBox::critical(nullptr, QCoreApplication::applicationName(), text, QMessageBox::Ok);
}

}  // namespace

TFormMain::TFormMain(const QStringList &candidates, const LinkMessageFn &message, QWidget *parent)
    : QMainWindow(parent) {
    instance_ = this;
    setupUi(this);
    modeButtons_ = {pn_Mode_1_Reg,     pn_Mode_2_HART,  pn_Mode_3_PovParam, pn_Mode_4_Pov,
                    pn_Mode_5_PovHart, pn_Mode_6_Graph, pn_Mode_7_Settings};
    SetBackColor(Client, kDarkPanel);
    SetTextColor(Panel_Status, Qt::white);
    for (QWidget *w : Panel_Status->findChildren<QLabel *>()) SetTextColor(w, Qt::white);
    ApplyFonts({{Label_CurentState, 23, false},
                {Label1, 23, false},
                {Label_Petl, 23, false},
                {Label4, 23, false},
                {Label_Target_Press, 23, false},
                {Label_HistWaiting, 16, false}});
    for (TPanel *p : modeButtons_) ApplyFonts({{p, 22, true}});
    // the run screen's mode button's caption
    ApplyFonts({{Label2, 22, true}});
    ApplyFonts({{pn_Mode_8_VENT_ON, 22, true}, {Label_VentOff1, 22, true}, {Label_VentOff2, 22, true}});
    SetTextColor(pn_Mode_8_VENT_OFF, Qt::black);
    setMinimumSize(773, 713);
    resize(1214, 720 + menuBar()->sizeHint().height());

    for (TPanel *p : modeButtons_) connect(p, &TPanel::pressed, this, &TFormMain::pn_Mode_1_RegMouseDown);
    for (TPanel *p : {pn_Mode_8_VENT_ON, pn_Mode_8_VENT_OFF})
        connect(p, &TPanel::pressed, this, &TFormMain::pn_VENT_MouseDown);
    connect(FileExit1, &QAction::triggered, this, &QWidget::close);
    connect(FileArchive1, &QAction::triggered, this, &TFormMain::ShowHistory);
    connect(Frame_Mode_5_PovH1, &TFrame_Mode_5_PovH::ResultsWanted, this, [this] { SelectMode(3); });
    Frame_Mode_7_Setings1->SetPartners(Frame_Mode_1_Reg1, Frame_Mode_6_Graph1);

    linkResult_ = LoadLink(candidates, message ? message : LinkMessageFn(ShowLinkError));
    if (linkResult_ != 0) return;
    Dev->OnChange = OnDevChange;
    // Without a usable database the program goes on without the history;
    // the reason is said once.
    history_ = std::make_unique<THistoryRecorder>(QString(), [this](const QString &m) {
        std::fprintf(stderr, "tvmstation: %s\n", qPrintable(m));
        QTimer::singleShot(0, this, [m] {
            if (TZDialog *d = TZDialog::Instance()) d->ShowInfo("Архив поверок", m);
        });
    });
    // Runs stored here that the lab's server has not yet: shown while any wait.
    history_->SetWaitingShown([this](int64_t n) {
        Label_HistWaiting->setText(QString("Ожидают отправки на сервер: %1").arg(n));
        Label_HistWaiting->setVisible(n > 0);
    });
    history_->SetLimits([this] { return Frame_Mode_3_Param1->AppliedLimits(); });
    history_->SetFundGiven([this] { return Frame_Mode_3_Param1->ScreenSensors(); });
    history_->SetMethodDocs(
        [this](int c) { return Frame_Mode_3_Param1->MethodDocFor(FromDev(Dev->Sens[c].Name, 40)); });
    // One session for every run; the history hears of each end first,
    // before any screen can clear the rows of that run.
    session_ = std::make_unique<procedure::RunSession>(*Dev, [](int32_t task) { return RunTask(task); });
    history_->SetReview([this] {
        return THistoryRecorder::Review{Frame_Mode_4_Pov1->Statements(), Frame_Mode_4_Pov1->IsCalibration()};
    });
    history_->Follow(session_.get());
    Frame_Mode_4_Pov1->SetPartners(Frame_Mode_3_Param1, session_.get(), history_.get());
    Frame_Mode_5_PovH1->SetPartners(session_.get(), Frame_Mode_2_HART1->Frame_Mode_2_3_HART1);
    StartLibraryTimer();
    Dev->GuiRequest = 1;
    RunTask(3);
    RefreshAll();
    SelectMode(0);
    TimerLoad.setSingleShot(true);
    TimerLoad.setInterval(1);
    connect(&TimerLoad, &QTimer::timeout, this, &TFormMain::TimerLoadTimer);
    TimerLoad.start();
}

THistoryWindow *TFormMain::ShowHistory() {
    if (!historyWindow_) {
        historyWindow_ = new THistoryWindow(history_.get(), this);
        historyWindow_->SetProtocolMaker([this](TDev &dev, const HistRun &run) -> int {
            auto say = [](const QString &m) {
                if (TZDialog *d = TZDialog::Instance()) d->ShowInfo(m);
            };
            if (!historyReports_)
                historyReports_ = std::make_unique<report::Link>(report::Link::Candidates(), say, say);
            if (!historyReports_->IsBound()) return -1;
            auto rec = std::make_unique<TAllTextToExcel>();
            auto hyst = std::make_unique<TAllHystToExcel>();
            AssembleStored(*rec, *hyst, dev, run);
            // the run's own number and certificate line, not the last live protocol's
            historyReports_->SetNote(QString::fromUtf8(run.ProtocolNo), StoredReferenceLine(run));
            historyReports_->SetStatements(StoredNote(run), rec->Kind);
            return historyReports_->Form(*rec, nullptr, hyst.get(), nullptr);
        });
    }
    historyWindow_->show();
    historyWindow_->raise();
    historyWindow_->Find();
    return historyWindow_;
}

TFormMain::~TFormMain() {
    delete historyWindow_;  // before the report binding it uses
    historyWindow_ = nullptr;
    // The library outlives the window: it must not call back into it.
    if (Dev && Dev->OnChange == OnDevChange) Dev->OnChange = nullptr;
    // The screens go with the window, after the session they observe.
    Frame_Mode_4_Pov1->SetPartners(Frame_Mode_3_Param1, nullptr, nullptr);
    Frame_Mode_5_PovH1->SetPartners(nullptr, nullptr);
    if (history_) history_->Follow(nullptr);
    if (instance_ == this) instance_ = nullptr;
}

void TFormMain::StartLibraryTimer() {
    // The library's step timer runs inside this event loop: its descriptor
    // becomes readable when a tick is due.
    const int fd = plat_TimerFd();
    if (fd < 0) return;
    timerNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(timerNotifier_, &QSocketNotifier::activated, this, [] { plat_Dispatch(); });
}

void TFormMain::OnDevChange() {
    if (instance_) instance_->RefreshAll();
}

std::array<TModeFrame *, 7> TFormMain::Frames() const {
    return {Frame_Mode_1_Reg1,  Frame_Mode_2_HART1,  Frame_Mode_3_Param1,  Frame_Mode_4_Pov1,
            Frame_Mode_5_PovH1, Frame_Mode_6_Graph1, Frame_Mode_7_Setings1};
}

void TFormMain::RefreshAll() {
    if (!Dev) return;
    // The session first: it tells the history and the screens how a run goes.
    if (session_) session_->Follow();
    for (TModeFrame *f : Frames()) f->Refresh();
    ShowLinkState();
}

void TFormMain::SetStatusTexts(const QString &state, const QString &pressure, const QString &target) {
    Label_CurentState->setText(state);
    Label_Petl->setText(pressure);
    Label_Target_Press->setText(target);
}

void TFormMain::ShowLinkState() {
    static const char *const kSearchTexts[] = {"Нет связи", "подключение..."};
    if (Dev->LinkState < 2) {
        SetStatusTexts(kSearchTexts[Dev->LinkState], QString(), QString());
        pn_Mode_8_VENT_ON->hide();
        pn_Mode_8_VENT_OFF->hide();
        return;
    }
    if (Dev->IsMeasValid) {
        Label_CurentState->setText(TableText(ModeNames, Dev->Mode));
        Label_Petl->setText(FromDev(Dev->Str_P_etl, sizeof Dev->Str_P_etl) + " " + TableText(UnitNames, Dev->Units));
    }
    if (Dev->S_IsValid) {
        Label_Target_Press->setText(FromDev(Dev->Str_P_target, sizeof Dev->Str_P_target));
        pn_Mode_8_VENT_ON->setVisible(Dev->S_Mode != 2);
        pn_Mode_8_VENT_OFF->setVisible(Dev->S_Mode == 2);
    }
}

void TFormMain::SelectMode(int index) {
    for (int k = 0; k < 7; ++k) {
        const bool sel = k == index;
        modeButtons_[size_t(k)]->setColor(sel ? kLightBack : kDarkPanel);
        modeButtons_[size_t(k)]->setFontColor(sel ? Qt::black : Qt::white);
    }
    const auto frames = Frames();
    // Frames are switched in index order: going from 5 to 0 activates frame 0 before frame 5 is
    // deactivated.
    for (int k = 0; k < 7; ++k) frames[size_t(k)]->SetActive(k == index);
}

// Tags count from 1: tag 6 selects index 5, the graph.
void TFormMain::pn_Mode_1_RegMouseDown(TPanel *sender) { SelectMode(sender->tag() - 1); }

void TFormMain::pn_VENT_MouseDown(TPanel *) {
    int32_t mode = 0;
    // The shown button decides, not the sender: with VENT_ON shown, mode 2 is sent after a "yes",
    // otherwise 0 goes out without a question. isHidden() looks at the button's own flag, so it
    // also works while the window itself is not on screen.
    if (!pn_Mode_8_VENT_ON->isHidden()) {
        if (TZDialog::Instance()->Ask("Выполнить сброс давления?") != 1) return;
        mode = 2;
    }
    RunTask(6, &mode);
}

QString TFormMain::ParamFilePath() {
    // A folder named by TVM_PARAM_DIR first (each test program has its own);
    // then beside the program while that folder is writable (the build tree);
    // an installed copy (../share/tvm beside it), even in a prefix the user
    // owns, keeps it in the user's configuration folder.
    if (const QString own = qEnvironmentVariable("TVM_PARAM_DIR"); !own.isEmpty()) {
        QDir().mkpath(own);
        return own + "/Test.dev";
    }
    const QString dir = QCoreApplication::applicationDirPath();
    if (QFileInfo(dir).isWritable() && !QFileInfo(dir + "/../share/tvm").isDir()) return dir + "/Test.dev";
    const QString conf = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/tvm";
    // The path is returned even when the folder cannot be made.
    if (!QDir().mkpath(conf))
        std::fprintf(stderr, "tvmstation: cannot create the folder %s; the parameters are not saved\n",
                     qPrintable(conf));
    return conf + "/Test.dev";
}

void TFormMain::TimerLoadTimer() {
    TimerLoad.stop();
    if (!Dev) return;
    Frame_Mode_3_Param1->LoadFromFile(ParamFilePath());
    Frame_Mode_4_Pov1->SetRelayMode(Dev->PovMode);
}

void TFormMain::SaveAtClose(bool interactive) {
    if (saved_ || !Dev) return;
    saved_ = true;
    if (history_) history_->Abandon();  // a run still going is kept as incomplete
    // A calibrator lost during a run and not back yet may still regulate
    // at pressure in PC mode: the program that leaves it so says it.
    if (session_ && session_->ReleaseOwed()) {
        const QString text =
            "Калибратор не отпущен: связь не восстановлена, он может оставаться под давлением "
            "в режиме управления от ПК.";
        std::fprintf(stderr, "tvmstation: %s\n", qPrintable(text));
        if (TZDialog *d = TZDialog::Instance(); d && interactive) d->ShowInfo("Сообщение", text);
    }
    const QString path = ParamFilePath();
    Frame_Mode_3_Param1->SaveToFileOrSay(path, interactive);
}

void TFormMain::closeEvent(QCloseEvent *e) {
    SaveAtClose(true);
    // Accepted whatever the save gave: a failure does not keep the window open.
    e->accept();
}
