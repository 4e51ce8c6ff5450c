// SPDX-License-Identifier: GPL-3.0-or-later
// Keeps every run the workstation finishes (or loses) in the calibration
// history: watches the record for a run's start and end and stores the run
// in one transaction.  Without a usable database the program goes on
// without the history.  A history on a lab's server is kept local first:
// each run goes to the file on this computer, marked "to send", and the
// background sender takes it to the server when the server answers.
#ifndef TVMSTATION_HISTORYRECORDER_H
#define TVMSTATION_HISTORYRECORDER_H

#include <history/history.h>
#include <procedure/apply.h>
#include <procedure/report.h>
#include <procedure/session.h>

#include <QByteArray>
#include <QString>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "ParamFiles.h"

class THistorySender;

class THistoryRecorder : public procedure::RunObserver {
public:
    using MethodDocFn = std::function<QString(int channel)>;
    using MessageFn = std::function<void(const QString &)>;

    // Opens the history at where, a file or a server's connection string
    // ("" : $TVM_HISTORY_DB, else the operator's choice, else the default
    // file); a failure is said once through message.
    explicit THistoryRecorder(const QString &where = QString(), const MessageFn &message = {});
    ~THistoryRecorder() override;
    THistoryRecorder(const THistoryRecorder &) = delete;
    THistoryRecorder &operator=(const THistoryRecorder &) = delete;

    // Opens another history (a file, or a server kept local first); false
    // with the message said when the local file cannot be opened.  The
    // server itself is not asked here.
    bool Reopen(const QString &where);
    // Makes the server conninfo the history, only if it answers and takes
    // our runs; else nothing changes and why names the server.
    bool UseServer(const QString &conninfo, QString *why);
    // The local file runs are stored in (for a server too).
    TvmHistory *Db() const { return db_; }
    QString Path() const { return path_; }
    // The history chosen: the file, or the server's connection string.
    QString Where() const { return where_; }
    bool IsServer() const { return sender_ != nullptr; }
    // What the history window reads: the server when connected, else the file.
    TvmHistory *View() const { return view_ ? view_ : db_; }
    QString ViewWhere() const;
    bool ViewingServer() const { return view_ != nullptr; }
    // Connects the window's view to the server (the GUI waits for it,
    // up to a short connect timeout); false with why, and at once while
    // the server rests.  True for a file.
    bool ConnectView(QString *why);
    // The view's server stopped answering (why): back to the local file.
    void DropView(const QString &why = QString());
    // The GUI thread leaves the server alone: it failed the GUI a moment
    // ago, or the sender finds it away.
    bool ServerResting() const;
    // A certificate was made from the window: its run may wait to be
    // sent again (the identifier goes to the server).
    void CertificatesMade();
    // The background sender of a server history (null for a file).
    THistorySender *Sender() const { return sender_.get(); }
    // Told the count of runs waiting for the server whenever it changes
    // (0 as well when the history becomes a file).
    using WaitingFn = std::function<void(int64_t)>;
    void SetWaitingShown(const WaitingFn &fn);
    bool Running() const { return running_; }
    // The method document of a channel's sensor, stored with the run.
    void SetMethodDocs(const MethodDocFn &fn) { methodDoc_ = fn; }
    // What the parameters page gives of each channel's instrument for the
    // federal information fund (sticker, year, inventory number).
    using FundFn = std::function<std::array<procedure::Sensor, 4>()>;
    void SetFundGiven(const FundFn &fn) { fundGiven_ = fn; }
    // The operator's limits (a relay check's tolerances), taken when a run
    // starts and stored with it.
    using LimitsFn = std::function<paramfiles::Limits()>;
    void SetLimits(const LimitsFn &fn) { limitsFn_ = fn; }
    // What the operator recorded of the run (the run screen's review) and
    // whether a check of points is issued as a calibration, taken when the
    // run ends and stored with it.
    struct Review {
        procedure::RunStatements statements;
        bool calibration = false;
    };
    using ReviewFn = std::function<Review()>;
    void SetReview(const ReviewFn &fn) { reviewFn_ = fn; }

    // Follows the runs of session (null: none): each run is stored when it
    // ends, complete or not as the session says; an as-found / as-left job
    // is two runs, the as-found run taking the protocol's number and the
    // as-left run joining it under that number.
    void Follow(procedure::RunSession *session);
    // The program ends: a run still going is kept as incomplete.
    void Abandon();
    // Id of the run stored last, 0 before any.
    int64_t LastStored() const { return lastStored_; }
    // The protocol number of the run stored last ("" when the laboratory
    // does not number its protocols, or before any).
    QString LastProtocolNo() const { return lastProtocolNo_; }
    // The run going on (or the last) was started after the calibrator's
    // certificate ran out.
    bool CertificateOverdue() const { return overdue_; }
    // The conditions outside the method's limits the next run goes on with
    // (UTF-8, "" none), kept with it.
    void SetDeviation(const std::string &text) { deviation_ = text; }
    const std::string &Deviation() const { return deviation_; }

private:
    void RunStarted(const procedure::RunSession &s) override;
    void AsFoundEnded(const procedure::RunSession &s) override;
    void RunEnded(const procedure::RunSession &s) override;
    void Begin(const procedure::RunSession &s);
    void Store(const TDev &dev, bool complete, const procedure::RunResults *results = nullptr);
    bool TakeNumber(const std::string &format, int64_t when, std::string &number, std::string &err);
    // The run just stored waits for the sender.
    void QueueForServer();
    void ServerWentAway(const QString &why);
    QByteArray QuickWhere() const;
    void CloseAll();
    static QString DefaultPlace();

    TvmHistory *db_ = nullptr;
    TvmHistory *view_ = nullptr;     // the server, read by the history window
    TvmHistory *numbers_ = nullptr;  // the server, giving the protocols' numbers
    std::unique_ptr<THistorySender> sender_;
    std::chrono::steady_clock::time_point restUntil_{};
    QString restReason_;      // why the server rests, for the window
    bool noticeDue_ = false;  // the failure of the attempt after a store is told once
    int noticeTicket_ = 0;
    QString where_;
    QString path_;
    MessageFn message_;
    WaitingFn waitingShown_;
    MethodDocFn methodDoc_;
    FundFn fundGiven_;
    LimitsFn limitsFn_;
    ReviewFn reviewFn_;
    paramfiles::Limits limits_;  // of the run going on
    procedure::RunSession *session_ = nullptr;
    bool running_ = false;
    int32_t kind_ = 0;
    int64_t started_ = 0;
    int64_t lastStored_ = 0;
    QString lastProtocolNo_;
    bool overdue_ = false;
    std::string deviation_;
    int32_t stage_ = HIST_STAGE_SINGLE;
    int64_t foundId_ = 0;  // the as-found run of the job going on
    QString foundNo_;      // and its protocol number
};

#endif
