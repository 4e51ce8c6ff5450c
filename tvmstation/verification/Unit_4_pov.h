// SPDX-License-Identifier: GPL-3.0-or-later
// Измерения и поверка ДД: live channels, start and stop of a verification or
// relay check, progress, the result rows and the protocol buttons.
#ifndef TVMSTATION_UNIT_4_POV_H
#define TVMSTATION_UNIT_4_POV_H

#include <array>
#include <functional>
#include <memory>

#include <QString>
#include <tvm/tdev.h>

#include <metrology/decision.h>
#include <procedure/report.h>
#include <procedure/session.h>

#include "ModeFrame.h"
#include "ParamFiles.h"
#include "ResultsModel.h"

class QLabel;
class QComboBox;
class QDialog;
class QLineEdit;
class QProgressBar;
class QThread;
class QTableView;
class THistoryRecorder;
class TFrame_Mode_3_Param;
class TPanel;
namespace report {
class Link;
}

class TFrame_Mode_4_Pov : public TModeFrame, procedure::RunObserver {
    Q_OBJECT
public:
    // Columns of the channel table.
    enum ChCol { kColName, kColOn, kColI, kColP, kColErr, kColRelay1, kColRelay2, kColVerdict, kChCols };
    // First TUR column of the results list (one per channel, shown under the TUR rule).
    static constexpr int kResTur = station::TResultsModel::kTur;
    // First hysteresis column (one per channel, shown when its list goes up
    // and down): on the row of the way down that closes each pair.
    static constexpr int kResHyst = station::TResultsModel::kHyst;

    explicit TFrame_Mode_4_Pov(QWidget *parent = nullptr);
    ~TFrame_Mode_4_Pov() override;

    // What the screen works with: the parameters page whose points and
    // limits a run takes, the run session that starts and follows the
    // runs (this screen's and the HART screen's, whose results it shows),
    // and the history whose stored run the certificates come from (null
    // without one).  Set once, before the first run.
    void SetPartners(TFrame_Mode_3_Param *params, procedure::RunSession *session, THistoryRecorder *history);

    // Where the report library is looked for (empty: report::Link's
    // candidates), and how a failed binding is told (empty: an error box);
    // set before the window is made.
    static QStringList ReportCandidates;
    static std::function<void(const QString &)> ReportBindMessage;
    // Opens a folder for the operator (the desktop's file manager unless a
    // test sets another).
    static std::function<void(const QString &)> OpenFolder;
    // Asks the operator for the protocol folder, starting at current; ""
    // when cancelled (Qt's folder dialog unless a test sets another).
    static std::function<QString(QWidget *parent, const QString &current)> AskProtocolFolder;

    void SetActive(bool flag) override;
    void Refresh() override;
    // Shows sensor verification (0) or the relay test (1).
    void SetRelayMode(int povMode);
    void Start();
    void Stop();
    void ChannelToggle(int channel);
    void DeleteRecord();
    void DeleteAll();
    // The results list emptied (a HART verification starts).
    void ClearResults();
    // After a run: both protocol buttons usable.
    void EnableProtocols();
    // The record as the as-found pass of a HART verification left it: the
    // protocols carry it beside the points as left until the results are
    // cleared; the results list starts again for the points as left.
    void KeepAsFound(const TDev &dev);
    const TDev *AsFound() const { return asFound_.get(); }
    // A run of this screen is going on.
    bool Running() const { return running_; }
    // Protocol button: verification (0) or calibration (1); the relay
    // protocol in relay mode.
    // pdf: the protocol and a PDF copy beside it (LibreOffice installed).
    void ProtocolClick(int kind, bool pdf = false);
    // "DCC": the certificates of the run the history stored last, one per
    // channel, into folder (empty: the operator chooses one).
    void DccClick(const QString &folder = QString());
    bool ReportBound() const;

    // The cells of the channel table: [channel][column].
    std::array<std::array<QLabel *, kChCols>, 4> ChCells{};
    std::array<TPanel *, 4> pn_On{};
    // Relay panel: per channel the pressure, then per relay state, on, off,
    // then each contact's verdict (kRelayVerdict + contact).
    static constexpr int kRelayVerdict = 7;
    std::array<std::array<QLabel *, 9>, 4> RelayLabels{};
    QLabel *Label_Petl;
    QLineEdit *Edit_P_target;
    QProgressBar *ProgressBar1;
    TPanel *pn_Start, *pn_Stop, *pn_ModePov, *pn_ModeRelay;
    QLabel *lab_Hint;
    QWidget *Panel_Relay;
    QTableView *ListView_Result;
    station::TResultsModel *Results;  // what ListView_Result shows
    QLabel *lab_TurWarn;              // a point's TUR below the laboratory's limit
    QLabel *lab_EarlyWarning;         // what the early warning's colour means
    TPanel *pn_DelRecord, *pn_DelAll, *pn_ProtPov, *pn_ProtCalib;
    TPanel *pn_ProtPovPdf, *pn_ProtCalibPdf;  // shown only when a PDF can be made
    TPanel *pn_Dcc;
    // After a protocol is written: where it is, and its folder opened on request.
    QLabel *lab_Written;
    TPanel *pn_OpenFolder;
    // "Папка протоколов…": where protocols go, chosen once and remembered.
    TPanel *pn_ProtFolder;
    void ChooseProtocolFolder();
    // A PDF is being made in the background.
    bool PdfBusy() const { return pdfThread_ != nullptr; }

    // What the operator records of the run besides the measurements: the
    // kind of work (verification or calibration), the visual inspection and
    // the functional check ("соответствует", "не соответствует" or a note;
    // empty: not recorded), deviations from the method, the normative document a
    // calibration states conformity against (empty: none), the place of the
    // work and the customer's address.
    QComboBox *cb_Work, *cb_Inspection, *cb_Functional;
    QDialog *dlg_Review;  // holds them; "Осмотр…" shows it
    TPanel *pn_Review;
    QLineEdit *ed_Deviations, *ed_ConformitySpec, *ed_Location, *ed_OwnerAddress;
    // The statements of the run as recorded here, with the lab's name and
    // address (UTF-8), and whether it is issued as a calibration.
    procedure::RunStatements Statements() const;
    bool IsCalibration() const;

private:
    QWidget *BuildTop();
    QWidget *BuildChannels();
    QWidget *BuildRelayPanel();
    QWidget *BuildButtons();
    QWidget *BuildResults();
    QWidget *BuildReview();
    TFrame_Mode_3_Param *Params() const;
    void EnableModeButtons(bool flag);
    bool RowsInUse() const;
    void SetButtonEnabled(TPanel *p, bool flag);
    void UpdateStartButton();
    void ShowRelayPanel();
    void ShowResults();
    void FillResultRows();
    void UpdateDeleteButtons();
    procedure::RunRules RunRules() const;
    procedure::RunResults Judged() const;
    // what the run session tells
    void RunStarted(const procedure::RunSession &s) override;
    void AsFoundEnded(const procedure::RunSession &s) override;
    void RunEnded(const procedure::RunSession &s) override;
    void EndRun(const QString &note);
    void ClearLiveValues();
    void ShowProgress();
    void ShowSetPoint();
    void ShowReference();
    void ShowChannels();
    void ShowVerdicts();
    metrology::Verdict ContactVerdict(int channel, int contact) const;
    void SetPointEnter();
    void ShowWritten(const QString &text, const QString &path);
    void StartPdf(const QString &path, TPanel *button);

    TFrame_Mode_3_Param *params_ = nullptr;
    procedure::RunSession *session_ = nullptr;
    THistoryRecorder *history_ = nullptr;
    std::unique_ptr<report::Link> report_;
    std::unique_ptr<TDev> asFound_;
    QThread *pdfThread_ = nullptr;
    QString writtenPath_;
    bool visible_ = false;
    bool relayMode_ = false;
    bool started_ = false;
    bool running_ = false;  // started here, not yet ended
    bool setPointTyped_ = false;
    bool relayChecked_ = false;       // the relay records are those of a check started here
    paramfiles::Limits relayLimits_;  // the tolerances that check was started with
    // Each channel's hysteresis limit (% of span, 0: the tolerance) the rows
    // are judged by: the parameters' when the rows began.
    std::array<float, 4> hystLimits_{};
    // The conditions outside the method's limits the last run went on with.
    std::string deviation_;
    bool judgedByRun_ = false;  // the rows are those the session judged at the run's end
    void TakeHystLimits();
    QString endNote_;  // why the last run ended early, for the hint line
};

#endif
