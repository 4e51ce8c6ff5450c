// SPDX-License-Identifier: GPL-3.0-or-later
// tvmmon: a console view of the link library, for service and for running
// the link without the workstation program.  Connects to the calibrator
// (whatever port it is on), then prints the live values on every change.
//
//   tvmmon [SECONDS]      run for that long (default: until Ctrl-C)
//
// Every way out is a normal end, so that the library's unload sequence
// takes the calibrator out of PC mode: the time is up, SIGINT, SIGTERM or
// SIGHUP, or standard output fails (a closed pipe is reported, and exit
// status 1, rather than a reason to die of SIGPIPE).
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "tvm/calib.h"

namespace {

constexpr long kMaxSeconds = 366L * 24 * 3600;

volatile sig_atomic_t stop_requested = 0;
int output_error = 0;

void on_signal(int) { stop_requested = 1; }
int should_stop(void *) { return stop_requested ? 1 : 0; }

void usage(FILE *to) {
    std::fprintf(to,
                 "usage: tvmmon [SECONDS]\n"
                 "Connects to the calibrator and prints the live values on every change, for\n"
                 "SECONDS (1..%ld) or until Ctrl-C.\n",
                 kMaxSeconds);
}

// Whole seconds in range; anything else is refused, not read as 0.
bool parse_seconds(const char *text, long &seconds) {
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < 1 || v > kMaxSeconds) return false;
    seconds = v;
    return true;
}

void handle_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

const char *link_state() {
    static const char *const names[] = {"idle", "searching", "connected"};
    return Dev.LinkState < 3 ? names[Dev.LinkState] : "?";
}

void print_value(char *out, size_t size, float v) {
    if (v < TVM_NOVALUE_LIMIT) std::snprintf(out, size, "%9s", "-");
    else std::snprintf(out, size, "%9.3f", double(v));
}

void on_change() {
    if (output_error) return;
    char p[16], atm[16], set[16], i[4][16];
    print_value(p, sizeof p, Dev.P_etl);
    print_value(atm, sizeof atm, Dev.P_atm);
    print_value(set, sizeof set, Dev.P_target);
    for (int c = 0; c < 4; ++c) print_value(i[c], sizeof i[c], Dev.Cmu_I[c]);
    // The record keeps the last model while searching: show it only connected.
    char model[32] = "";
    if (Dev.LinkState == LINK_FOUND && Dev.ModelName) plat_Cp1251ToUtf8(Dev.ModelName, size_t(-1), model, sizeof model);
    if (std::printf("%-9s COM%-3d %-9s P=%s kPa  Patm=%s  set=%s mode=%d  I=%s %s %s %s mA\n", link_state(), Dev.Port,
                    model, p, atm, set, Dev.Mode, i[0], i[1], i[2], i[3]) < 0 ||
        std::fflush(stdout) != 0) {
        output_error = errno ? errno : EIO;
        stop_requested = 1;
    }
}

// Runs the link until the time is up or a stop is asked for; the loop goes
// in steps of a second, so any SECONDS fits the platform's 32-bit wait.
void run(long seconds) {
    uint64_t end = seconds > 0 ? plat_NowUs() + uint64_t(seconds) * 1000000u : UINT64_MAX;
    for (uint64_t now; !stop_requested && (now = plat_NowUs()) < end;) {
        uint64_t left_ms = (end - now + 999) / 1000;
        plat_RunLoop(uint32_t(left_ms < 1000 ? left_ms : 1000), should_stop, nullptr);
    }
}

}  // namespace

int main(int argc, char **argv) {
    long seconds = 0;
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        usage(stdout);
        return 0;
    }
    if (argc > 2 || (argc == 2 && !parse_seconds(argv[1], seconds))) {
        usage(stderr);
        return 2;
    }
    handle_signals();
    Dev.GuiRequest = 1;
    Dev.OnChange = on_change;
    SetTask(TASK_CONNECT, nullptr);
    run(seconds);
    Dev.OnChange = nullptr;
    if (output_error) {
        std::fprintf(stderr, "tvmmon: standard output: %s\n", std::strerror(output_error));
        return 1;
    }
    return 0;  // the library's unload runs on the way out
}
