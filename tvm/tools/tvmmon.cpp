// tvmmon: a console view of the link library, for service and for running
// the link without the workstation program.  Connects to the calibrator
// (whatever port it is on), then prints the live values on every change.
//
//   tvmmon [seconds]      run for that long (default: until Ctrl-C)
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tvm/calib.h"

namespace {

volatile sig_atomic_t stop_requested = 0;
void on_signal(int) { stop_requested = 1; }
int should_stop(void *) { return stop_requested ? 1 : 0; }

const char *link_state() {
    static const char *const names[] = {"idle", "searching", "connected"};
    return Dev.LinkState < 3 ? names[Dev.LinkState] : "?";
}

void print_value(char *out, size_t size, float v) {
    if (v < TVM_NOVALUE_LIMIT) std::snprintf(out, size, "%9s", "-");
    else std::snprintf(out, size, "%9.3f", double(v));
}

void on_change() {
    char p[16], atm[16], i[4][16];
    print_value(p, sizeof p, Dev.P_etl);
    print_value(atm, sizeof atm, Dev.P_atm);
    for (int c = 0; c < 4; ++c) print_value(i[c], sizeof i[c], Dev.Cmu_I[c]);
    char model[32];
    plat_Cp1251ToUtf8(Dev.ModelName ? Dev.ModelName : "", size_t(-1), model, sizeof model);
    std::printf("%-9s COM%-3d %-9s P=%s kPa  Patm=%s  set=%9.3f mode=%d  I=%s %s %s %s mA\n",
                link_state(), Dev.Port, model, p, atm, double(Dev.P_target), Dev.Mode, i[0], i[1],
                i[2], i[3]);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    Dev.GuiRequest = 1;
    Dev.OnChange = on_change;
    SetTask(TASK_CONNECT, nullptr);
    if (seconds > 0)
        plat_RunLoop(uint32_t(seconds * 1000), should_stop, nullptr);
    else
        while (!stop_requested) plat_RunLoop(1000, should_stop, nullptr);
    Dev.OnChange = nullptr;
    return 0;
}
