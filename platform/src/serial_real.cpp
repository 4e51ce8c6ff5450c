// SPDX-License-Identifier: GPL-3.0-or-later
// Real serial ports through termios.
//
// COM n resolves through the port directory ($TVM_PORTS, else
// $XDG_RUNTIME_DIR/tvm/ports when that directory exists): the entry "COMn",
// a character device or a symlink to one.  Without a port directory COM 1..
// are the system's serial devices in a stable order: /dev/serial/by-id/*
// by name, then ttyACM*, ttyUSB*, ttyS* by number, each device once (ttyS
// entries only when the kernel found a UART behind them).
//
// A port opens exclusively: TIOCEXCL keeps other users out, and an flock
// makes the port busy for other processes of our own as well (we may run as
// root, which TIOCEXCL does not stop).  Raw, non-blocking, no flow control,
// DTR and RTS off; reads take only what waits.  The terminal settings found
// at open are put back at close, as a serial library should.
//
// What is refused (port_guard.cpp): a port directory that others can write
// (anyone could plant a COMn there and play a calibrator), and terminals
// that belong to a session: /dev/tty, the console, the virtual consoles and
// any terminal that is the controlling terminal of a running process.  A
// stale COMn link can point at a pseudo-terminal number that somebody's
// login has been given since; probing it would type into their session.
//
// Writes never block: what the driver does not take at once (a short write,
// EAGAIN) is kept in a small buffer of the handle and handed to the driver
// on the handle's later calls; when that buffer is full the rest is refused
// (the write returns the count it did queue).  A purge discards it along
// with the driver's queues.
//
// A port that vanishes (device unplugged, pseudo-terminal master closed:
// hang-up, EIO, ENXIO, ENODEV) is marked dead: from then on every call on
// the handle fails (-1) until it is closed.
#include "serial_backend.h"

#include <dirent.h>
#include <pwd.h>
#include <grp.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr size_t kPendingMax = 16384;

struct RealPort {
    int fd = -1;
    plat_Line line{};
    termios saved{};               // the settings found at open
    std::vector<uint8_t> pending;  // written, not yet taken by the driver
    bool dead = false;
};

RealPort *as_real(void *p) { return static_cast<RealPort *>(p); }

// ---- port names ------------------------------------------------------

bool is_dir(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool char_device(const std::string &path, dev_t *rdev = nullptr) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    if (rdev) *rdev = st.st_rdev;
    return true;
}

// The port directory, or "" when there is none.
std::string port_directory() {
    const char *ports = getenv("TVM_PORTS");
    if (ports && *ports) return ports;
    char run[4096];
    if (plat_RuntimeDir(run, sizeof run) != 0) return "";
    std::string dir = std::string(run) + "/tvm/ports";
    if (is_dir(dir)) return dir;
    // A per-user folder somebody else made is refused aloud, not passed over.
    return serial::runtime_folder_refusal(dir.c_str()).empty() ? "" : dir;
}

// A refused port directory yields no ports at all: falling back to the
// system's devices would probe ports the operator did not choose.
// Said once on the trace and on standard error, while the folder stays so.
bool port_directory_usable(const std::string &dir) {
    struct stat st;
    char why[512];
    if ((stat(dir.c_str(), &st) != 0 && errno == ENOENT && serial::runtime_folder_refusal(dir.c_str()).empty()) ||
        plat_PortDirCheck(dir.c_str(), why, sizeof why) == 0) {
        serial::report_once(0, "", false);  // missing: simply no entries
        return true;
    }
    serial::report_once(0, std::string("port directory ") + why + "; no port is taken from it", true);
    return false;
}

std::vector<std::string> list_dir(const char *dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir)) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Names "<prefix><number>" in /dev, ordered by number.
std::vector<std::string> numbered_ttys(const char *prefix) {
    std::vector<std::pair<long, std::string>> found;
    size_t plen = strlen(prefix);
    for (const std::string &name : list_dir("/dev")) {
        if (name.compare(0, plen, prefix) != 0 || name.size() == plen) continue;
        const char *digits = name.c_str() + plen;
        if (strspn(digits, "0123456789") != strlen(digits)) continue;
        found.emplace_back(strtol(digits, nullptr, 10), name);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (auto &f : found) names.push_back("/dev/" + f.second);
    return names;
}

// Legacy ttyS nodes exist whether or not a UART is behind them; the kernel
// reports type 0 (unknown) for the empty ones.
bool uart_present(const std::string &dev_path) {
    std::string name = dev_path.substr(dev_path.rfind('/') + 1);
    FILE *f = fopen(("/sys/class/tty/" + name + "/type").c_str(), "re");
    if (!f) return true;  // no sysfs: let the open decide
    int type = 0;
    bool known = fscanf(f, "%d", &type) == 1 && type != 0;
    fclose(f);
    return known;
}

// The system's serial devices in their COM order (COM1 first).
std::vector<std::string> scan_system_ports() {
    std::vector<std::string> candidates;
    std::vector<std::string> by_id = list_dir("/dev/serial/by-id");
    std::sort(by_id.begin(), by_id.end());
    for (const std::string &n : by_id) candidates.push_back("/dev/serial/by-id/" + n);
    for (const char *prefix : {"ttyACM", "ttyUSB", "ttyS"})
        for (std::string &n : numbered_ttys(prefix)) {
            if (strcmp(prefix, "ttyS") == 0 && !uart_present(n)) continue;
            candidates.push_back(std::move(n));
        }
    std::vector<std::string> ports;
    std::vector<dev_t> seen;
    for (const std::string &path : candidates) {
        dev_t rdev;
        if (!char_device(path, &rdev)) continue;
        if (std::find(seen.begin(), seen.end(), rdev) != seen.end()) continue;
        seen.push_back(rdev);
        ports.push_back(path);
    }
    return ports;
}

uint64_t monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

// Probing resolves 253 numbers in one go: the list is taken once and kept
// for a moment (real time; a device plugged in shows up on the next probe).
const std::vector<std::string> &system_ports() {
    static std::vector<std::string> ports;
    static uint64_t taken_ms = 0;
    static bool valid = false;
    uint64_t now = monotonic_ms();
    if (!valid || now - taken_ms > 1000) {
        ports = scan_system_ports();
        taken_ms = now;
        valid = true;
    }
    return ports;
}

std::string resolve(int com) {
    std::string dir = port_directory();
    if (!dir.empty()) {
        if (!port_directory_usable(dir)) return "";
        std::string path = dir + "/COM" + std::to_string(com);
        return char_device(path) ? path : "";
    }
    const std::vector<std::string> &ports = system_ports();
    return size_t(com) <= ports.size() ? ports[size_t(com) - 1] : "";
}

// ---- line settings ---------------------------------------------------

struct Speed {
    uint32_t baud;
    speed_t code;
};
constexpr Speed kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},         {200, B200},
    {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},     {2400, B2400},       {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},   {230400, B230400},
    {460800, B460800}, {500000, B500000}, {576000, B576000}, {921600, B921600}, {1000000, B1000000},
};
constexpr tcflag_t kDataBits[] = {CS5, CS6, CS7, CS8};

bool speed_code(uint32_t baud, speed_t *code) {
    for (const Speed &s : kSpeeds)
        if (s.baud == baud) {
            *code = s.code;
            return true;
        }
    return false;
}

int apply_line(int fd, const plat_Line *line) {
    speed_t code;
    termios t;
    if (!speed_code(line->baud, &code) || tcgetattr(fd, &t) != 0) return -1;
    cfmakeraw(&t);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL);
    t.c_cflag |= CLOCAL | CREAD | kDataBits[line->data_bits - 5];
    if (line->parity != PLAT_NOPARITY) t.c_cflag |= PARENB;
    if (line->parity == PLAT_ODDPARITY) t.c_cflag |= PARODD;
    if (line->stop_bits == PLAT_TWOSTOPBITS) t.c_cflag |= CSTOPB;
    t.c_iflag &= ~tcflag_t(INPCK | IGNPAR | PARMRK);
    if (line->parity != PLAT_NOPARITY) t.c_iflag |= INPCK;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (cfsetispeed(&t, code) != 0 || cfsetospeed(&t, code) != 0) return -1;
    return tcsetattr(fd, TCSANOW, &t) == 0 ? 0 : -1;
}

// An operator who may not open a port sees only "no link" unless told why:
// said once per device, with the real cause (owner, group and mode).
void report_denied(const std::string &path) {
    static std::string said;
    if (said == path) return;
    said = path;
    struct stat st;
    serial::Who who{geteuid(), {}};
    const int n = getgroups(0, nullptr);
    who.groups.resize(size_t(n > 0 ? n : 0));
    if (n > 0 && getgroups(n, who.groups.data()) != n) who.groups.clear();
    who.groups.push_back(getegid());
    // The device itself, not the port entry that leads to it.
    char real[PATH_MAX];
    const std::string device = realpath(path.c_str(), real) ? std::string(real) : path;
    const std::string text = stat(device.c_str(), &st) == 0 ? serial::denied_text(device, st, who)
                                                            : device + ": permission denied";
    plat_OutputDebugString(text.c_str());
    fprintf(stderr, "tvm: %s\n", text.c_str());
}

void lower_modem_lines(int fd) {
    int bits = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd, TIOCMBIC, &bits);  // pseudo-terminals have none: ignored
}

// ---- liveness and output ---------------------------------------------

bool vanished_errno(int e) { return e == EIO || e == ENXIO || e == ENODEV || e == EBADF; }

int fail(RealPort *p) {
    if (vanished_errno(errno)) p->dead = true;
    return -1;
}

// False once the port has vanished (hang-up seen now or before).
bool alive(RealPort *p) {
    if (p->dead) return false;
    pollfd pfd{p->fd, POLLIN, 0};
    if (poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))) p->dead = true;
    return !p->dead;
}

// Hands as much of the held-back output to the driver as it takes now.
bool flush_pending(RealPort *p) {
    if (p->pending.empty()) return true;
    ssize_t w = write(p->fd, p->pending.data(), p->pending.size());
    if (w >= 0) {
        p->pending.erase(p->pending.begin(), p->pending.begin() + w);
        return true;
    }
    if (errno == EAGAIN || errno == EINTR) return true;
    fail(p);
    return false;
}

// ---- operations ------------------------------------------------------

int real_close(void *port) {
    RealPort *p = as_real(port);
    if (!p->dead) {
        flush_pending(p);
        tcsetattr(p->fd, TCSANOW, &p->saved);
    }
    ioctl(p->fd, TIOCNXCL);
    int r = close(p->fd);
    delete p;
    return r == 0 ? 0 : -1;
}

int real_set_line(void *port, const plat_Line *line) {
    RealPort *p = as_real(port);
    if (!alive(p)) return -1;
    if (apply_line(p->fd, line) != 0) return fail(p);
    p->line = *line;
    return 0;
}

// The settings last applied (a pseudo-terminal keeps no parity of its own).
int real_get_line(void *port, plat_Line *line) {
    RealPort *p = as_real(port);
    if (!alive(p)) return -1;
    *line = p->line;
    return 0;
}

int real_purge(void *port) {
    RealPort *p = as_real(port);
    if (!alive(p)) return -1;
    p->pending.clear();
    return tcflush(p->fd, TCIOFLUSH) == 0 ? 0 : fail(p);
}

// The driver keeps no error state to clear; this reports whether the port
// is still there and moves held-back output on.
int real_clear_errors(void *port) {
    RealPort *p = as_real(port);
    if (!alive(p) || !flush_pending(p)) return -1;
    return 0;
}

int real_bytes_waiting(void *port) {
    RealPort *p = as_real(port);
    if (!alive(p) || !flush_pending(p)) return -1;
    int n = 0;
    return ioctl(p->fd, FIONREAD, &n) == 0 ? n : fail(p);
}

int real_write(void *port, const void *data, uint32_t n) {
    RealPort *p = as_real(port);
    if (!alive(p) || !flush_pending(p)) return -1;
    const uint8_t *d = static_cast<const uint8_t *>(data);
    size_t left = std::min<size_t>(n, INT_MAX);
    size_t queued = 0;
    if (p->pending.empty() && left > 0) {
        ssize_t w = write(p->fd, d, left);
        if (w < 0 && errno != EAGAIN && errno != EINTR) return fail(p);
        queued = w > 0 ? size_t(w) : 0;
    }
    size_t keep = std::min(left - queued, kPendingMax - p->pending.size());
    p->pending.insert(p->pending.end(), d + queued, d + queued + keep);
    return int(queued + keep);
}

int real_read(void *port, void *buf, uint32_t n) {
    RealPort *p = as_real(port);
    if (!alive(p) || !flush_pending(p)) return -1;
    if (n == 0) return 0;
    ssize_t r = read(p->fd, buf, std::min<size_t>(n, INT_MAX));
    if (r < 0) return errno == EAGAIN || errno == EINTR ? 0 : fail(p);
    return int(r);
}

}  // namespace

namespace serial {

const Ops real_ops = {real_close,        real_set_line,      real_get_line, real_purge,
                      real_clear_errors, real_bytes_waiting, real_write,    real_read};

// The device is checked before it is opened and again on the descriptor,
// so a link changed in between cannot slip a session's terminal in.
void *real_open(int com, const plat_Line *line) {
    std::string path = resolve(com);
    dev_t rdev;
    if (path.empty() || !char_device(path, &rdev) || !serial::terminal_free(com, path, rdev)) return nullptr;
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES) report_denied(path);
        return nullptr;
    }
    struct stat st;
    termios saved;
    if (fstat(fd, &st) != 0 || st.st_rdev != rdev || flock(fd, LOCK_EX | LOCK_NB) != 0 || tcgetattr(fd, &saved) != 0) {
        close(fd);
        return nullptr;
    }
    // The handle first: once the port is taken nothing may fail unwound.
    RealPort *p = new (std::nothrow) RealPort;
    if (!p || ioctl(fd, TIOCEXCL) != 0 || apply_line(fd, line) != 0) {
        delete p;
        tcsetattr(fd, TCSANOW, &saved);
        ioctl(fd, TIOCNXCL);
        close(fd);
        return nullptr;
    }
    lower_modem_lines(fd);
    p->fd = fd;
    p->line = *line;
    p->saved = saved;
    return p;
}

}  // namespace serial

namespace serial {

std::string denied_text(const std::string &path, const struct stat &st, const Who &who) {
    auto name_of_user = [](uid_t u) {
        const passwd *p = getpwuid(u);
        return p ? std::string(p->pw_name) : std::to_string(u);
    };
    const group *g = getgrgid(st.st_gid);
    const std::string owner = name_of_user(st.st_uid), grp = g ? g->gr_name : std::to_string(st.st_gid);
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    const bool member = std::find(who.groups.begin(), who.groups.end(), st.st_gid) != who.groups.end();
    const bool group_rw = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    std::string cause;
    if (st.st_uid == who.uid) cause = "its mode does not let its owner read and write it";
    else if (!group_rw && !(st.st_mode & S_IWOTH))
        cause = "only its owner " + owner + " may open it; a udev rule can give it to the group 'dialout' (mode 0660)";
    else if (!member)
        cause = "it opens only for members of the group '" + grp + "' (sudo usermod -aG " + grp +
                " $USER, then log in again)";
    else cause = "the system refused it although the group '" + grp + "' may read and write it";
    return path + ": permission denied (owner " + owner + ", group " + grp + ", mode " + mode + "): " + cause;
}

}  // namespace serial

extern "C" int plat_RuntimeDir(char *buf, size_t size) {
    if (!buf || size == 0) return -1;
    const char *run = getenv("XDG_RUNTIME_DIR");
    const char *tmp = getenv("TMPDIR");
    const int n = run && *run ? snprintf(buf, size, "%s", run)
                              : snprintf(buf, size, "%s/tvm-%u", tmp && *tmp ? tmp : "/tmp", unsigned(geteuid()));
    return n > 0 && size_t(n) < size ? 0 : -1;
}

extern "C" int plat_PortPath(int com, char *buf, size_t size) {
    if (com < 1 || com > 253 || !buf || serial::virtual_bound(com)) return -1;
    std::string path = resolve(com);
    if (path.empty() || path.size() >= size) return -1;
    memcpy(buf, path.c_str(), path.size() + 1);
    return 0;
}
