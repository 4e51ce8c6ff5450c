// SPDX-License-Identifier: GPL-3.0-or-later
// SIGINT, SIGTERM and SIGHUP turned into an ordinary exit from the event loop.
#include "StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace {

// Carries a signal number from the handler to the Qt event loop through a pipe. onSignal writes
// one byte, the notifier wakes readSignal, and that emits stopRequested.
int pipeFd[2] = {-1, -1};
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void onSignal(int signo) {
    // The interrupted code may be about to read errno, so write must not change it.
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(signo);
    [[maybe_unused]] ssize_t n = write(pipeFd[1], &b, 1);
    errno = saved;
}

}  // namespace

StopSignals::StopSignals(QObject *parent) : QObject(parent) {
    // An existing pipe is used again. If none can be made, notifier_ stays null and no handler is
    // installed.
    if (pipeFd[0] < 0 && pipe2(pipeFd, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = new QSocketNotifier(pipeFd[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::readSignal);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : kSignals) sigaction(s, &sa, nullptr);
}

StopSignals::~StopSignals() {
    for (int s : kSignals) signal(s, SIG_DFL);
}

void StopSignals::readSignal() {
    // The pipe does not block, so the loop ends when it is empty.
    unsigned char b = 0;
    while (read(pipeFd[0], &b, 1) == 1) emit stopRequested(b);
}
