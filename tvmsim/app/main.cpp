// SPDX-License-Identifier: GPL-3.0-or-later
// tvmsim: the calibrator simulator on a pseudo-terminal, on the real clock.
//
// The pseudo-terminal's slave is linked as COMn in the port directory, where
// the workstation finds it like a calibrator on a serial port.  A one-line
// status shows the pressure, set point, mode, PC mode and the loop currents;
// console commands on standard input act on the device (see Help()).
#include <tvmsim/tvmsim.h>

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kStatusTtyUs = 250000, kStatusPipeUs = 5000000;

struct Options {
    int com = 7;
    std::string ports, scenario;
    bool print_scenario = false;
};

void Usage(FILE *to) {
    std::fprintf(to,
                 "usage: tvmsim [--com N] [--ports DIR] [SCENARIO.ini]\n"
                 "       tvmsim --print-scenario\n"
                 "Simulated calibrator on a pseudo-terminal linked as COMn (default COM7) in\n"
                 "the port directory (DIR, else $TVM_PORTS, else $XDG_RUNTIME_DIR/tvm/ports).\n"
                 "Without a scenario file the default scenario runs (--print-scenario shows it).\n"
                 "Type 'help' for the console commands.\n");
}

bool ParseArgs(int argc, char **argv, Options &o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option that needs a value but comes last fails the second test, falls through to the
        // final branch because it starts with a dash, and ends in the usage text.
        if ((a == "--com" || a == "--ports" || a == "--scenario") && i + 1 < argc) {
            std::string v = argv[++i];
            if (a == "--ports") o.ports = v;
            else if (a == "--scenario") o.scenario = v;
            else {
                char *end;
                long n = std::strtol(v.c_str(), &end, 10);
                // *end catches trailing characters, so 7x is refused; an empty value parses as 0
                // and fails the lower bound, and a number too big for a long is clamped by strtol
                // and fails one of the bounds.
                if (*end || n < 1 || n > 253) {
                    std::fprintf(stderr, "tvmsim: --com needs a number 1..253\n");
                    return false;
                }
                o.com = int(n);
            }
        } else if (a == "--print-scenario") {
            o.print_scenario = true;
        } else if (a == "-h" || a == "--help") {
            Usage(stdout);
            std::exit(0);
        } else if (!a.empty() && a[0] != '-' && o.scenario.empty()) {
            o.scenario = a;
        } else {
            Usage(stderr);
            return false;
        }
    }
    return true;
}

const char *Help() {
    return "commands (channels 1..4, contacts 1..2):\n"
           "  flip C K [on|off|auto]   toggle (or force, or release) switch contact K of channel C\n"
           "  unplug S                 the port goes away for S seconds\n"
           "  state C S|auto           CMU state of channel C: 0 working, 1 open loop, 2, 3 fault\n"
           "  fault ACTION key=value.. drop|corrupt|delay|trickle|noise|unplug|channel_state|\n"
           "                           hart_silent|flip|cmu_silent|identity; keys count, address\n"
           "                           (1, 3, hart), command, ms, bytes, seconds, channel,\n"
           "                           contact, value\n"
           "  status                   print the status once\n"
           "  quit\n";
}

class Console {
public:
    Console(tvmsim_Sim *sim, int com) : sim_(sim), com_(com), tty_(isatty(STDOUT_FILENO)) {}

    // Every reply goes out at once, also into a pipe or a file.
    void Say(const std::string &text) {
        // Return to column one and erase, so the text takes the place of the status line;
        // Show(true) then draws that line again below it. On a pipe the forced Show returns
        // without output, so only the text goes out.
        std::string out = tty_ ? "\r\033[K" + text : text;
        if (text.empty() || text.back() != '\n') out += '\n';
        Write(out);
        shown_ = false;
        Show(true);
    }

    std::string StatusText() {
        tvmsim_Status s;
        tvmsim_GetStatus(sim_, &s);
        static const char *modes[] = {"measure", "regulate", "vent"};
        char buf[320];
        int n = std::snprintf(buf, sizeof buf, "P %9.3f kPa  SP %9.3f  %-8s  PC %-3s  I", s.p_kPa,
                              double(s.set_point_kPa), s.mode >= 0 && s.mode <= 2 ? modes[s.mode] : "?",
                              s.pc_mode ? "on" : "off");
        for (int c = 0; c < 4; ++c)
            n += s.state[c] == 0 ? std::snprintf(buf + n, sizeof buf - size_t(n), " %6.3f", double(s.current_mA[c]))
                                 : std::snprintf(buf + n, sizeof buf - size_t(n), "   --- ");
        n += std::snprintf(buf + n, sizeof buf - size_t(n), " mA  relays %02X  req %llu", s.relays,
                           static_cast<unsigned long long>(s.requests));
        if (s.overruns)
            n += std::snprintf(buf + n, sizeof buf - size_t(n), "  overrun %llu",
                               static_cast<unsigned long long>(s.overruns));
        if (s.port_lost) std::snprintf(buf + n, sizeof buf - size_t(n), "  PORT LOST");
        else if (!s.plugged) std::snprintf(buf + n, sizeof buf - size_t(n), "  UNPLUGGED");
        return buf;
    }

    // Redraws the status line in place on a terminal; on a pipe, a line now and then.
    void Show(bool force = false) {
        uint64_t now = plat_NowUs();
        uint64_t every = tty_ ? kStatusTtyUs : kStatusPipeUs;
        if (!force && now - last_us_ < every) return;
        // Leaves last_us_ alone, so console replies on a pipe do not push back the five-second
        // line; on a terminal a forced redraw does start the period afresh.
        if (!tty_ && force) return;
        last_us_ = now;
        Write(tty_ ? "\r\033[K" + StatusText() : StatusText() + "\n");
        shown_ = true;
    }

    // Until the status line is due again (the loop sleeps that long at most).
    int MsUntilShow() const {
        uint64_t every = tty_ ? kStatusTtyUs : kStatusPipeUs;
        uint64_t now = plat_NowUs(), due = last_us_ + every;
        // Rounded up to whole milliseconds: with 400 us left this gives 1, where truncation would
        // give 0 and keep poll returning at once until the line is due.
        return due <= now ? 0 : int((due - now + 999) / 1000);
    }

    // Says once when the port could not be had back after an unplug.
    void WatchPort() {
        tvmsim_Status s;
        tvmsim_GetStatus(sim_, &s);
        if (s.port_lost && !port_lost_)
            Say("port COM" + std::to_string(com_) + " not back after unplug: " + tvmsim_PortError(sim_) +
                " (unplug again to retry)");
        port_lost_ = s.port_lost;
    }

    void Finish() {
        if (tty_ && shown_) Write("\n");
    }

    // One command line; false on quit.
    bool Command(const std::string &line) {
        std::istringstream in(line);
        std::string cmd;
        if (!(in >> cmd)) return true;
        std::vector<std::string> a;
        for (std::string w; in >> w;) a.push_back(w);
        // The device commands are only rewritten here into the key=value form that tvmsim_Fault
        // takes: flip 2 1 on becomes flip channel=2 contact=1 value=on. Nothing but the number of
        // words is checked; bad values come back from there as a refusal.
        std::string fault;
        if (cmd == "quit" || cmd == "exit" || cmd == "q") return false;
        if (cmd == "help" || cmd == "?") return Say(Help()), true;
        if (cmd == "status") return Say(StatusText()), true;
        if (cmd == "flip" && (a.size() == 2 || a.size() == 3)) {
            fault = "flip channel=" + a[0] + " contact=" + a[1] + (a.size() == 3 ? " value=" + a[2] : "");
        } else if (cmd == "unplug" && a.size() == 1) {
            fault = "unplug seconds=" + a[0];
        } else if (cmd == "state" && a.size() == 2) {
            fault = "channel_state channel=" + a[0] + " value=" + a[1];
        } else if (cmd == "fault" && !a.empty()) {
            for (const std::string &w : a) fault += (fault.empty() ? "" : " ") + w;
        } else {
            Say("unknown command or wrong arguments: " + line + " (try help)");
            return true;
        }
        char err[256];
        if (tvmsim_Fault(sim_, fault.c_str(), err, sizeof err) != 0) Say(std::string("refused: ") + err);
        else Say("ok: " + fault);
        return true;
    }

private:
    // A closed output is said once on standard error; the device goes on.
    void Write(const std::string &text) {
        if (out_failed_) return;
        if (std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0) return;
        out_failed_ = true;
        std::fprintf(stderr, "tvmsim: standard output: %s; the console shows nothing more\n", std::strerror(errno));
    }

    tvmsim_Sim *sim_;
    int com_;
    bool tty_;
    bool shown_ = false, port_lost_ = false, out_failed_ = false;
    uint64_t last_us_ = 0;
};

// Blocks the three signals so that they do not end the process by their default action but wait to
// be seen through the descriptor. The main loop can then leave normally and reach tvmsim_Destroy,
// which takes the COM link away.
int SignalFd() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    if (!ParseArgs(argc, argv, o)) return 2;
    if (o.print_scenario) {
        std::fputs(tvmsim_DefaultScenarioText(), stdout);
        return 0;
    }
    signal(SIGPIPE, SIG_IGN);
    char err[512] = "";
    tvmsim_Sim *sim = tvmsim_Create(o.scenario.c_str(), err, sizeof err);
    if (!sim) {
        std::fprintf(stderr, "tvmsim: scenario refused: %s\n", err);
        return 2;
    }
    if (tvmsim_AttachPty(sim, o.com, o.ports.empty() ? nullptr : o.ports.c_str(), err, sizeof err) != 0) {
        std::fprintf(stderr, "tvmsim: %s\n", err);
        tvmsim_Destroy(sim);
        return 1;
    }
    int sfd = SignalFd();
    std::printf("tvmsim: COM%d at %s (%s)\n", o.com, tvmsim_PtyLink(sim),
                o.scenario.empty() ? "default scenario" : o.scenario.c_str());
    std::fflush(stdout);

    Console console(sim, o.com);
    bool stdin_open = true, running = true;
    std::string input;
    int tfd = plat_TimerFd();
    while (running) {
        std::vector<pollfd> fds = {{tfd, POLLIN, 0}, {sfd, POLLIN, 0}};
        int pty = tvmsim_PtyFd(sim);
        if (pty >= 0) fds.push_back({pty, POLLIN, 0});
        if (stdin_open) fds.push_back({STDIN_FILENO, POLLIN, 0});
        // Asleep until the host writes, an event is due, a signal or a
        // command comes, or the status line is due: no polling.
        poll(fds.data(), fds.size(), console.MsUntilShow());
        if (pty >= 0) tvmsim_PtyService(sim);
        plat_Dispatch();
        if (fds[1].revents & POLLIN) running = false;
        if (stdin_open && (fds.back().revents & (POLLIN | POLLHUP))) {
            char buf[256];
            ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) stdin_open = false;
            else input.append(buf, size_t(n));
            for (size_t nl; running && (nl = input.find('\n')) != std::string::npos;) {
                running = console.Command(input.substr(0, nl));
                input.erase(0, nl + 1);
            }
        }
        console.WatchPort();
        console.Show();
    }
    console.Finish();
    tvmsim_Destroy(sim);  // removes the COM link
    return 0;
}
