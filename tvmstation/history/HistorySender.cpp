// SPDX-License-Identifier: GPL-3.0-or-later
// The sender's worker lives in its own thread with its own two handles
// (the local file and the server); the GUI thread only queues attempts and
// hears their outcome.
#include "HistorySender.h"

#include <history/history.h>

#include <QDeadlineTimer>
#include <QTimer>
#include <algorithm>

namespace {
// A server that stops answering mid-send is given up after this long.
constexpr int kServerTimeoutS = 20;
}  // namespace

class THistorySendWorker : public QObject {
    Q_OBJECT
public:
    THistorySendWorker(std::shared_ptr<THistorySender::State> state, const QString &localPath, const QString &conninfo)
        : state_(std::move(state)), local_(localPath.toLocal8Bit()), server_(conninfo.toUtf8()) {}
    // Deleted in its own thread as the thread ends: the handles are closed there.
    ~THistorySendWorker() override {
        hist_Close(localDb_);
        hist_Close(serverDb_);
    }

signals:
    // reached: the server was asked (false: nothing waited, or the local
    // file failed first)
    void Finished(int rc, qint64 waiting, const QString &error, int ticket, bool reached);

public slots:
    void Start() {
        retry_ = new QTimer(this);
        retry_->setInterval(THistorySender::kRetryMs);
        connect(retry_, &QTimer::timeout, this, [this] { Send(ticket_); });
        Send(0);
    }
    void SetInterval(int ms) {
        if (retry_) retry_->setInterval(ms);
    }
    void Send(int ticket) {
        ticket_ = std::max(ticket_, ticket);
        state_->busy = true;
        QString error;
        int64_t waiting = 0;
        bool reached = false;
        const int rc = Attempt(waiting, error, reached);
        // Runs still waiting, or a local file not yet readable: try again later.
        if (rc != HIST_OK || waiting > 0) retry_->start();
        else retry_->stop();
        state_->busy = false;
        emit Finished(rc, waiting, error, ticket_, reached);
    }

private:
    int Attempt(int64_t &waiting, QString &error, bool &reached) {
        if (!localDb_ && !Open(local_, &localDb_, error)) return HIST_E_OPEN;
        if (hist_CountUnsent(localDb_, &waiting) != HIST_OK) {
            error = QString::fromUtf8(hist_LastError(localDb_));
            return HIST_E_SQL;
        }
        if (waiting == 0) return HIST_OK;
        reached = true;
        if (!serverDb_) {
            if (!Open(server_, &serverDb_, error)) return HIST_E_SERVER;
            hist_SetTimeout(serverDb_, kServerTimeoutS);
        }
        state_->sendingThread = QThread::currentThreadId();
        const int rc = hist_SendMarked(localDb_, serverDb_, nullptr);
        if (rc != HIST_OK) {
            error = QString::fromUtf8(*hist_LastError(serverDb_) ? hist_LastError(serverDb_)
                                                                 : hist_LastError(localDb_));
            // A server that failed is connected anew next time.
            hist_Close(serverDb_);
            serverDb_ = nullptr;
        }
        hist_CountUnsent(localDb_, &waiting);
        return rc;
    }
    static bool Open(const QByteArray &where, TvmHistory **db, QString &error) {
        char err[512] = "";
        if (hist_Open(where.constData(), HIST_OPEN_WRITE, db, err, sizeof err) == HIST_OK) return true;
        *db = nullptr;
        error = QString::fromUtf8(err);
        return false;
    }

    std::shared_ptr<THistorySender::State> state_;
    const QByteArray local_, server_;
    TvmHistory *localDb_ = nullptr;
    TvmHistory *serverDb_ = nullptr;
    QTimer *retry_ = nullptr;
    int ticket_ = 0;  // the last kick this attempt took in
};

THistorySender::THistorySender(const QString &localPath, const QString &conninfo, QObject *parent)
    : QObject(parent),
      state_(std::make_shared<State>()),
      thread_(new QThread),
      worker_(new THistorySendWorker(state_, localPath, conninfo)) {
    thread_->setObjectName("history sender");
    worker_->moveToThread(thread_);
    connect(thread_, &QThread::started, worker_, &THistorySendWorker::Start);
    connect(thread_, &QThread::finished, worker_, &QObject::deleteLater);
    connect(worker_, &THistorySendWorker::Finished, this, &THistorySender::Done);
    thread_->start();
}

THistorySender::~THistorySender() {
    disconnect(worker_, nullptr, this, nullptr);
    thread_->quit();
    // An attempt going on ends within the server's timeout; the program's
    // close waits only briefly for it.
    if (!thread_->wait(QDeadlineTimer(5000))) {
        // Never freed under a worker that still runs: left to the program's end.
        qWarning("history sender: still waiting for the server; its runs stay marked in the local file");
        return;
    }
    delete thread_;
}

int THistorySender::Kick() {
    const int ticket = ++kicks_;
    QMetaObject::invokeMethod(
        worker_, [w = worker_, ticket] { w->Send(ticket); }, Qt::QueuedConnection);
    return ticket;
}

void THistorySender::SetRetryInterval(int ms) {
    QMetaObject::invokeMethod(
        worker_, [w = worker_, ms] { w->SetInterval(ms); }, Qt::QueuedConnection);
}

void THistorySender::SetWaiting(int64_t n) {
    if (n == waiting_) return;
    waiting_ = n;
    emit WaitingChanged(n);
}

void THistorySender::Done(int rc, qint64 waiting, const QString &error, int ticket, bool reached) {
    if (reached) {
        tried_ = true;
        answers_ = rc == HIST_OK;
    }
    // An attempt queued before the last stored run counted without it.
    if (ticket >= kicks_) SetWaiting(waiting);
    emit Attempted(rc, waiting, error, ticket);
}

#include "HistorySender.moc"
