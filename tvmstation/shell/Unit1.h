// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: binding of the link library, the seven work frames, the
// mode buttons, the vent buttons and the status strip.
#ifndef TVMSTATION_UNIT1_H
#define TVMSTATION_UNIT1_H

#include <QMainWindow>
#include <QTimer>
#include <array>
#include <memory>

#include <procedure/session.h>

#include "Toexcell.h"
#include "ui_Unit1.h"

class QSocketNotifier;
class THistoryRecorder;
class THistoryWindow;
namespace report {
class Link;
}
class TModeFrame;
class TPanel;

class TFormMain : public QMainWindow, public Ui::TFormMain {
    Q_OBJECT
public:
    // Binds the library from candidates (LinkCandidates() in the program);
    // message shows a binding failure.
    explicit TFormMain(const QStringList &candidates = station::LinkCandidates(),
                       const station::LinkMessageFn &message = {}, QWidget *parent = nullptr);
    ~TFormMain() override;

    static TFormMain *Instance() { return instance_; }
    int LinkResult() const { return linkResult_; }  // 0 when bound

    void RefreshAll();
    void SelectMode(int index);
    std::array<TModeFrame *, 7> Frames() const;
    // Where the verification parameters are kept ("Test.dev").
    static QString ParamFilePath();
    // Saves the parameters; runs once however the program ends.  A failure
    // is told in the dialog: waiting for the operator when interactive (the
    // window is being closed), not when a signal ends the program.
    void SaveAtClose(bool interactive = false);
    // The calibration history (null without a usable database) and its window.
    THistoryRecorder *History() const { return history_.get(); }
    // The run session the run screens start their runs with (null while unbound).
    procedure::RunSession *Session() const { return session_.get(); }
    THistoryWindow *ShowHistory();

public slots:
    void pn_Mode_1_RegMouseDown(TPanel *sender);
    void pn_VENT_MouseDown(TPanel *sender);
    void TimerLoadTimer();

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    void ShowLinkState();
    void SetStatusTexts(const QString &state, const QString &pressure, const QString &target);
    static void OnDevChange();
    void StartLibraryTimer();

    std::array<TPanel *, 7> modeButtons_{};
    QTimer TimerLoad;
    QSocketNotifier *timerNotifier_ = nullptr;
    std::unique_ptr<procedure::RunSession> session_;
    std::unique_ptr<THistoryRecorder> history_;
    THistoryWindow *historyWindow_ = nullptr;
    std::unique_ptr<report::Link> historyReports_;  // bound when a stored protocol is asked for
    int linkResult_ = -1;
    bool saved_ = false;
    static TFormMain *instance_;
};

#endif
