// SPDX-License-Identifier: GPL-3.0-or-later
// The background sender of a station whose history is a lab's server: the
// runs stored in the local file and marked "to send" go to the server from
// a thread of their own, after every stored run and every half minute
// while any wait, so that the screens never wait for the network.  A
// failure is tried again later; only the count of waiting runs shows it.
#ifndef TVMSTATION_HISTORYSENDER_H
#define TVMSTATION_HISTORYSENDER_H

#include <QObject>
#include <QString>
#include <QThread>
#include <atomic>
#include <cstdint>
#include <memory>

class THistorySendWorker;

class THistorySender : public QObject {
    Q_OBJECT
public:
    static constexpr int kRetryMs = 30000;

    // Sends the marked runs of the file localPath to the server conninfo;
    // the thread starts at once and makes a first attempt.
    THistorySender(const QString &localPath, const QString &conninfo, QObject *parent = nullptr);
    // Waits a few seconds for an attempt going on; a sender still stuck on
    // the network is left to the process's end (its runs stay marked in
    // the file, the server gives up on it within its timeout).
    ~THistorySender() override;

    // An attempt now (a run was stored); its ticket, which the attempts
    // that follow it carry.
    int Kick();
    // The count the GUI thread has just read from the local file itself.
    void SetWaiting(int64_t n);
    int64_t Waiting() const { return waiting_; }
    // The last attempt that had runs to send sent them all; false before
    // any such attempt.
    bool ServerAnswers() const { return answers_; }
    // It found the server away (or refusing them); false before any.
    bool ServerAway() const { return tried_ && !answers_; }
    // An attempt is going on in the sender's thread.
    bool Busy() const { return state_->busy; }
    // The thread hist_SendMarked ran in last (null before any attempt).
    Qt::HANDLE SendingThread() const { return state_->sendingThread; }
    void SetRetryInterval(int ms);

    // What the worker tells while it works; shared, as a worker stuck on the
    // network may outlive its sender.
    struct State {
        std::atomic<bool> busy{false};
        std::atomic<Qt::HANDLE> sendingThread{nullptr};
    };

signals:
    void WaitingChanged(qint64 n);
    // An attempt ended: rc of hist_SendMarked (or of opening a store), the
    // runs still waiting, the reason of a failure (names the server, never
    // a password) and the last kick it took in.
    void Attempted(int rc, qint64 waiting, const QString &error, int ticket);

private slots:
    void Done(int rc, qint64 waiting, const QString &error, int ticket, bool reached);

private:
    std::shared_ptr<State> state_;
    QThread *thread_;
    THistorySendWorker *worker_;
    int64_t waiting_ = 0;
    bool answers_ = false;
    bool tried_ = false;  // an attempt had runs to send
    int kicks_ = 0;
};

#endif
