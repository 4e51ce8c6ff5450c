// SPDX-License-Identifier: GPL-3.0-or-later
// Keeps every run the workstation finishes (or loses) in the calibration
// history: watches the record for a run's start and end and stores the run
// in one transaction.  Without a usable database the program goes on
// without the history.
#ifndef TVMSTATION_HISTORYRECORDER_H
#define TVMSTATION_HISTORYRECORDER_H

#include <history/history.h>

#include <QString>
#include <functional>

#include "ParamFiles.h"

class THistoryRecorder {
public:
    using MethodDocFn = std::function<QString(int channel)>;
    using MessageFn = std::function<void(const QString &)>;

    // Opens the database at path ("" : $TVM_HISTORY_DB, else the default
    // path); a failure is said once through message.
    explicit THistoryRecorder(const QString &path = QString(), const MessageFn &message = {});
    ~THistoryRecorder();
    THistoryRecorder(const THistoryRecorder &) = delete;
    THistoryRecorder &operator=(const THistoryRecorder &) = delete;

    // Opens another database (the operator's choice); false with the message said.
    bool Reopen(const QString &path);
    TvmHistory *Db() const { return db_; }
    QString Path() const { return path_; }
    bool Running() const { return running_; }
    // The method document of a channel's sensor, stored with the run.
    void SetMethodDocs(const MethodDocFn &fn) { methodDoc_ = fn; }
    // The operator's limits (a relay check's tolerances), taken when a run
    // starts and stored with it.
    using LimitsFn = std::function<paramfiles::Limits()>;
    void SetLimits(const LimitsFn &fn) { limitsFn_ = fn; }

    // Called at every change of the record.
    void Observe();
    // The next run is a stage of an as-found / as-left job
    // (HIST_STAGE_*): the as-found run takes the protocol's number, the
    // as-left run, started anew on the same task, joins it under that
    // number.  Every run stored goes back to HIST_STAGE_SINGLE.
    void BeginStage(int32_t stage);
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

private:
    void Store(bool complete);
    static QString DefaultPath();

    TvmHistory *db_ = nullptr;
    QString path_;
    MessageFn message_;
    MethodDocFn methodDoc_;
    LimitsFn limitsFn_;
    paramfiles::Limits limits_;   // of the run going on
    bool running_ = false;
    bool ended_ = false;   // the stored run's task is still set
    int32_t kind_ = 0;
    int64_t started_ = 0;
    int64_t lastStored_ = 0;
    QString lastProtocolNo_;
    bool overdue_ = false;
    int32_t stage_ = HIST_STAGE_SINGLE;
    int64_t foundId_ = 0;      // the as-found run of the job going on
    QString foundNo_;          // and its protocol number
};

#endif
