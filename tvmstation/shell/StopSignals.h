// SPDX-License-Identifier: GPL-3.0-or-later
// SIGINT, SIGTERM and SIGHUP end the program the ordinary way (parameters
// saved, the library's unload sequence at exit), from the event loop: the
// handler only writes to a pipe that a QSocketNotifier watches.
#ifndef TVMSTATION_STOPSIGNALS_H
#define TVMSTATION_STOPSIGNALS_H

#include <QObject>

class QSocketNotifier;

class StopSignals : public QObject {
    Q_OBJECT
public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;
    bool ok() const { return notifier_ != nullptr; }

signals:
    void stopRequested(int signo);

private:
    void readSignal();
    QSocketNotifier *notifier_ = nullptr;
};

#endif
