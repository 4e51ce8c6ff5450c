// SPDX-License-Identifier: GPL-3.0-or-later
// Watches the record for runs starting and ending and keeps each in the history.
#include "HistoryRecorder.h"

#include <procedure/startcheck.h>

#include <procedure/store.h>
#include <tvm/tvm_const.h>

#include <QByteArray>
#include <QDateTime>
#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstdlib>

#include "HistoryPlace.h"
#include "HistorySender.h"
#include "LabPanel.h"
#include "Toexcell.h"
#include "WriteFailure.h"

using namespace station;

namespace {

int32_t KindOf(procedure::RunType type) {
    return type == procedure::RunType::Hart    ? HIST_KIND_HART
           : type == procedure::RunType::Relay ? HIST_KIND_RELAY
                                               : HIST_KIND_CHECK;
}

// The window reads the server and the protocols take their numbers there
// in the GUI thread, which also drives the calibrator: a server that stops
// answering is given up after a few seconds (the window then shows the
// local file, the protocol takes a number of the station's own) ...
constexpr int kViewTimeoutS = 3;
// ... and then left alone by the GUI thread for a while, and as long as
// the sender finds it away.
constexpr auto kRest = std::chrono::milliseconds(THistorySender::kRetryMs);

}  // namespace

THistoryRecorder::THistoryRecorder(const QString &where, const MessageFn &message) : message_(message) {
    Reopen(where.isEmpty() ? DefaultPlace() : where);
}

THistoryRecorder::~THistoryRecorder() {
    Abandon();
    Follow(nullptr);
    CloseAll();
}

void THistoryRecorder::Follow(procedure::RunSession *session) {
    if (session_) session_->RemoveObserver(this);
    session_ = session;
    if (session_) session_->AddObserver(this);
}

QString THistoryRecorder::DefaultPlace() {
    if (const char *p = std::getenv("TVM_HISTORY_DB"); p && *p) return QString::fromLocal8Bit(p);
    const QString chosen = historyplace::Chosen();
    return chosen.isEmpty() ? historyplace::LocalFile() : chosen;
}

void THistoryRecorder::CloseAll() {
    sender_.reset();
    hist_Close(view_);
    hist_Close(numbers_);
    hist_Close(db_);
    view_ = numbers_ = db_ = nullptr;
    noticeDue_ = false;
    restUntil_ = {};
    restReason_.clear();
}

bool THistoryRecorder::ServerResting() const {
    if (!sender_) return false;
    return sender_->ServerAway() || std::chrono::steady_clock::now() < restUntil_;
}

void THistoryRecorder::ServerWentAway(const QString &why) {
    restUntil_ = std::chrono::steady_clock::now() + kRest;
    if (!why.isEmpty()) restReason_ = why;
}

bool THistoryRecorder::Reopen(const QString &where) {
    CloseAll();
    where_ = where;
    const bool server = historyplace::IsServer(where);
    // A server's runs are stored in this computer's file first.
    path_ = server ? historyplace::LocalFile() : where;
    if (path_.isEmpty()) {
        if (message_) message_("Архив поверок не ведётся: не задан каталог данных (HOME)");
        return false;
    }
    char err[512] = "";
    const QByteArray file = path_.toLocal8Bit();
    if (hist_Open(file.constData(), HIST_OPEN_WRITE, &db_, err, sizeof err) != HIST_OK) {
        db_ = nullptr;
        if (message_) message_(QString("Архив поверок не ведётся: ") + QString::fromUtf8(err));
        return false;
    }
    if (waitingShown_) waitingShown_(0);
    if (!server) return true;
    hist_SetOutbox(db_, 1);
    sender_ = std::make_unique<THistorySender>(path_, where);
    QObject::connect(sender_.get(), &THistorySender::WaitingChanged, sender_.get(), [this](qint64 n) {
        if (waitingShown_) waitingShown_(n);
    });
    // The first attempt after a stored run tells the operator when the run waits.
    QObject::connect(
        sender_.get(), &THistorySender::Attempted, sender_.get(),
        [this](int rc, qint64, const QString &error, int ticket) {
            // the server is back for the GUI thread as soon as the sender reached it
            if (rc != HIST_OK && sender_->ServerAway()) restReason_ = error;
            if (rc == HIST_OK && sender_->ServerAnswers()) restUntil_ = {};
            if (!noticeDue_ || ticket < noticeTicket_) return;
            noticeDue_ = false;
            if (rc != HIST_OK && message_)
                message_("Сервер архива не отвечает: поверка сохранена на этом компьютере и будет отправлена позже.");
        });
    return true;
}

void THistoryRecorder::SetWaitingShown(const WaitingFn &fn) {
    waitingShown_ = fn;
    if (waitingShown_) waitingShown_(sender_ ? sender_->Waiting() : 0);
}

bool THistoryRecorder::UseServer(const QString &conninfo, QString *why) {
    TvmHistory *server = nullptr;
    char err[512] = "";
    if (hist_Open(historyplace::Quick(conninfo).toUtf8().constData(), HIST_OPEN_WRITE, &server, err, sizeof err) !=
        HIST_OK) {
        if (why) *why = QString::fromUtf8(err);
        return false;
    }
    const bool ok = Reopen(conninfo);
    if (!ok) {
        hist_Close(server);
        return false;
    }
    view_ = server;
    hist_SetTimeout(view_, kViewTimeoutS);
    return true;
}

bool THistoryRecorder::ConnectView(QString *why) {
    if (!sender_ || view_) return true;
    if (ServerResting()) {
        if (why) *why = restReason_.isEmpty() ? historyplace::Label(where_) + ": не отвечает" : restReason_;
        return false;
    }
    char err[512] = "";
    if (hist_Open(QuickWhere().constData(), HIST_OPEN_READONLY, &view_, err, sizeof err) == HIST_OK) {
        hist_SetTimeout(view_, kViewTimeoutS);
        return true;
    }
    view_ = nullptr;
    ServerWentAway(QString::fromUtf8(err));
    if (why) *why = QString::fromUtf8(err);
    return false;
}

void THistoryRecorder::DropView(const QString &why) {
    hist_Close(view_);
    view_ = nullptr;
    ServerWentAway(why);
}

QString THistoryRecorder::ViewWhere() const { return view_ ? historyplace::Quick(where_) : path_; }

QByteArray THistoryRecorder::QuickWhere() const { return historyplace::Quick(where_).toUtf8(); }

void THistoryRecorder::CertificatesMade() {
    if (!sender_) return;
    int64_t waiting = 0;
    if (hist_CountUnsent(db_, &waiting) == HIST_OK) sender_->SetWaiting(waiting);
    if (waiting > 0) sender_->Kick();
}

void THistoryRecorder::QueueForServer() {
    if (!sender_) return;
    int64_t waiting = 0;
    if (hist_CountUnsent(db_, &waiting) == HIST_OK) sender_->SetWaiting(waiting);
    noticeDue_ = true;
    noticeTicket_ = sender_->Kick();
}

void THistoryRecorder::Begin(const procedure::RunSession &s) {
    running_ = true;
    kind_ = KindOf(s.Type());
    started_ = QDateTime::currentSecsSinceEpoch();
    overdue_ = CertificateOverdueAt(started_);
    limits_ = limitsFn_ ? limitsFn_() : paramfiles::Limits();
    lastProtocolNo_.clear();
}

void THistoryRecorder::RunStarted(const procedure::RunSession &s) {
    Begin(s);
    stage_ = s.AsFoundJob() ? HIST_STAGE_AS_FOUND : HIST_STAGE_SINGLE;
}

// The points as found are in: their run is stored, complete, with the record as that pass left it.
// The as-left run begins at once: a job lost before its second pass
// starts keeps that run too, incomplete.
void THistoryRecorder::AsFoundEnded(const procedure::RunSession &s) {
    Store(s.Record(), true, &s.AsFoundResults());
    Begin(s);
    stage_ = HIST_STAGE_AS_LEFT;
}

void THistoryRecorder::RunEnded(const procedure::RunSession &s) {
    if (running_) Store(s.Record(), s.Ended().Complete(), &s.Results());
}

void THistoryRecorder::Abandon() {
    if (session_ && session_->Running()) session_->End(procedure::EndReason::ProgramEnding);
    else if (running_ && Dev) Store(*Dev, false);
}

// A lab that keeps its history on a server numbers its protocols there, so
// that no two stations give the same number.  A station cut off from the
// server numbers from its own file and appends its name, which neither the
// server's numbers nor another station's carry.
bool THistoryRecorder::TakeNumber(const std::string &format, int64_t when, std::string &number, std::string &err) {
    if (!sender_ || format.empty()) return procedure::TakeProtocolNumber(db_, format, when, number, err);
    if (!numbers_ && !ServerResting()) {
        char why[512] = "";
        if (hist_Open(QuickWhere().constData(), HIST_OPEN_WRITE, &numbers_, why, sizeof why) == HIST_OK) {
            hist_SetTimeout(numbers_, kViewTimeoutS);
        } else {
            numbers_ = nullptr;
            ServerWentAway(QString::fromUtf8(why));
        }
    }
    if (numbers_ && procedure::TakeProtocolNumber(numbers_, format, when, number, err)) return true;
    if (numbers_) {
        ServerWentAway(QString::fromStdString(err));
        hist_Close(numbers_);  // asked again, connected anew, at a later run
        numbers_ = nullptr;
    }
    return procedure::TakeCutOffNumber(db_, format, when, number, err);
}

void THistoryRecorder::Store(const TDev &dev, bool complete, const procedure::RunResults *results) {
    running_ = false;
    if (!db_) return;
    std::array<std::string, 4> docs;
    for (int c = 0; c < 4 && methodDoc_; ++c) docs[size_t(c)] = methodDoc_(c).toStdString();
    // The laboratory's part: its rule, its certificate, the protocol's number.
    const int64_t ended = QDateTime::currentSecsSinceEpoch();
    const metrology::LabSettings &lab = Lab();
    procedure::LabRun labRun = procedure::LabRunFor(lab, dev, started_);
    labRun.certOverdue = overdue_;
    labRun.deviation = deviation_;
    for (int k = 0; k < 2; ++k) {
        labRun.relayTol[k] = limits_.relayTol[k];
        labRun.relayResetTol[k] = limits_.relayResetTol[k];
    }
    for (size_t c = 0; c < 4; ++c) labRun.hystLimit[c] = limits_.hystLimit[c];
    const std::array<procedure::Sensor, 4> given = fundGiven_ ? fundGiven_() : std::array<procedure::Sensor, 4>{};
    procedure::FundFor(lab, dev, fundGiven_ ? &given : nullptr, labRun);
    std::string err;
    labRun.jobStage = stage_;
    stage_ = HIST_STAGE_SINGLE;
    if (labRun.jobStage == HIST_STAGE_AS_LEFT) {
        // One protocol for both runs of the job: the as-found run's number.
        labRun.jobId = foundId_;
        labRun.protocolNo = foundNo_.toStdString();
    } else if (!TakeNumber(lab.protocol_format, ended, labRun.protocolNo, err) && message_) {
        message_(QString("Номер протокола не выдан: ") + QString::fromStdString(err));
    }
    lastProtocolNo_ = QString::fromStdString(labRun.protocolNo);
    int32_t kind = kind_;
    if (reviewFn_) {
        const Review review = reviewFn_();
        labRun.statements = review.statements;
        if (kind == HIST_KIND_CHECK && review.calibration) kind = HIST_KIND_CALIBRATION;
    }
    // the conditions outside the method's limits the run went on with
    labRun.statements.deviations = procedure::JoinDeviations(deviation_, labRun.statements.deviations);
    int64_t id = 0;
    // The verdicts and budgets as the session judged the run at its end;
    // judged here only for a run the program ends without its session.
    if (results) labRun.rule = results->rules.rule, labRun.turLimit = results->rules.turLimit;
    const int rc = results ? procedure::StoreRun(db_, dev, kind, *results, started_, ended, docs, &id, labRun)
                           : procedure::StoreRun(db_, dev, kind, complete, started_, ended, docs, &id, labRun);
    if (labRun.jobStage == HIST_STAGE_AS_FOUND) {
        foundId_ = rc == HIST_OK ? id : 0;
        foundNo_ = lastProtocolNo_;
    }
    if (rc == HIST_OK) {
        lastStored_ = id;
        QueueForServer();
    } else if (message_)
        message_(QString("Поверка не сохранена в архиве: ") +
                 // a full disk in the operator's words; the library's own text is English
                 (rc == HIST_E_FULL ? station::WriteFailureText(ENOSPC) : QString::fromUtf8(hist_LastError(db_))));
}
