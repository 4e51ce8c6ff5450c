// SPDX-License-Identifier: GPL-3.0-or-later
// Pseudo-terminal port.  Linux keeps the line settings of a pseudo-terminal
// on the slave side, and tcgetattr on the master reads them: the speed is
// there, but the parity bits are dropped, so only the speed can be checked.
#include "pty_port.h"

#include <tvmplat/platform.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tvmsim {

namespace {

// Input taken per service call: a flood must not hold up the event loop.
constexpr int kServiceMax = 65536;

uint32_t BaudOf(speed_t s) {
    static const struct {
        speed_t code;
        uint32_t baud;
    } table[] = {
        {B300, 300},   {B600, 600},     {B1200, 1200},   {B2400, 2400},   {B4800, 4800},
        {B9600, 9600}, {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200},
    };
    for (const auto &e : table)
        if (e.code == s) return e.baud;
    return 0;
}

// The pid recorded beside a COMn link; 0 when there is none.
long PidInFile(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[32] = {};
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    long pid = n > 0 ? std::strtol(buf, nullptr, 10) : 0;
    return pid > 0 ? pid : 0;
}

bool Running(long pid) { return kill(pid_t(pid), 0) == 0 || errno == EPERM; }

std::string PidFileOf(const std::string &link) { return link + ".pid"; }

}  // namespace

std::string DefaultPortDir() {
    const char *ports = std::getenv("TVM_PORTS");
    if (ports && *ports) return ports;
    char run[4096];
    return plat_RuntimeDir(run, sizeof run) == 0 ? std::string(run) + "/tvm/ports" : "";
}

PtyPort::PtyPort(Simulator &sim, int com, std::string dir) : sim_(sim), com_(com), dir_(std::move(dir)) {}

PtyPort::~PtyPort() { Close(); }

bool PtyPort::Open(std::string &err) {
    if (com_ < 1 || com_ > 253) return err = "COM number must be 1..253", false;
    if (dir_.empty()) return err = "no port directory: set TVM_PORTS or XDG_RUNTIME_DIR", false;
    // Checked before anything is made, as the link library checks it.
    char why[512];
    if (plat_PortDirPrepare(dir_.c_str(), why, sizeof why) != 0)
        return err = std::string("port directory refused: ") + why, false;
    std::string link = dir_ + "/COM" + std::to_string(com_);
    if (!ClearStaleEntry(link, err) || !OpenTerminal(err)) return false;
    if (!Publish(link, err)) {
        Close();
        return false;
    }
    return true;
}

// An entry that is ours to replace: none, or a link left behind by a
// simulator that is gone (its pid file names a process that has ended, or
// without a pid file, it points to nothing).
bool PtyPort::ClearStaleEntry(const std::string &link, std::string &err) {
    struct stat st;
    if (lstat(link.c_str(), &st) != 0) return true;
    char target[256];
    ssize_t n = S_ISLNK(st.st_mode) ? readlink(link.c_str(), target, sizeof target - 1) : -1;
    if (n < 0) return err = link + " exists and is not a link", false;
    target[n] = 0;
    long owner = PidInFile(PidFileOf(link));
    if (owner > 0 && Running(owner))
        return err = link + " is in use (-> " + target + ", simulator pid " + std::to_string(owner) +
                     "); choose another COM number",
               false;
    if (owner == 0 && stat(link.c_str(), &st) == 0)
        return err = link + " is in use (-> " + target + "); choose another COM number", false;
    unlink(link.c_str());
    unlink(PidFileOf(link).c_str());
    return true;
}

bool PtyPort::OpenTerminal(std::string &err) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char name[128];
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
        err = std::string("pseudo-terminal: ") + std::strerror(errno);
        Close();
        return false;
    }
    slave_path_ = name;
    slave_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t;
    if (slave_ < 0 || tcgetattr(slave_, &t) != 0) {
        err = slave_path_ + ": " + std::strerror(errno);
        Close();
        return false;
    }
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    tcsetattr(slave_, TCSANOW, &t);
    return true;
}

// The link, then the pid file that says whose it is.
bool PtyPort::Publish(const std::string &link, std::string &err) {
    if (symlink(slave_path_.c_str(), link.c_str()) != 0) return err = link + ": " + std::strerror(errno), false;
    link_ = link;
    std::string pid = std::to_string(getpid()) + "\n";
    int fd = open(PidFileOf(link).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool written = fd >= 0 && write(fd, pid.data(), pid.size()) == ssize_t(pid.size());
    if (fd >= 0) close(fd);
    if (!written) err = PidFileOf(link) + ": " + std::strerror(errno);
    return written;
}

// Only what is still ours goes: another simulator may have taken the
// number while we were unplugged.
void PtyPort::Close() {
    if (!link_.empty()) {
        char target[256];
        ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
        if (n >= 0 && slave_path_ == std::string(target, size_t(n))) unlink(link_.c_str());
        if (PidInFile(PidFileOf(link_)) == getpid()) unlink(PidFileOf(link_).c_str());
        link_.clear();
    }
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
    slave_ = master_ = -1;
}

// A serial port forgets its exclusive use at its last close.  The slave we
// hold open means a last close never comes, so a client that was killed
// would leave the port closed to everybody but root.  A client's flock goes
// with its process: when ours can be had, no client holds the port.  Taking
// the lock first keeps a client from locking it in between.
void PtyPort::ReleaseExclusiveUse() {
    int exclusive = 0;
    if (slave_ < 0 || ioctl(slave_, TIOCGEXCL, &exclusive) != 0 || !exclusive) return;
    if (flock(slave_, LOCK_EX | LOCK_NB) != 0) return;
    ioctl(slave_, TIOCNXCL);
    flock(slave_, LOCK_UN);
}

int PtyPort::Service() {
    if (master_ < 0) return -1;
    ReleaseExclusiveUse();
    uint8_t buf[512];
    int total = 0;
    while (total < kServiceMax) {
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) break;
        termios t;
        LineView line;
        line.baud = tcgetattr(master_, &t) == 0 ? BaudOf(cfgetospeed(&t)) : 0;
        sim_.HostBytes(buf, size_t(n), line, true);
        total += int(n);
    }
    return total;
}

void PtyPort::Send(const uint8_t *data, size_t n) {
    if (master_ < 0) return;
    // Nobody reading and the queue full: the bytes are lost, as on a wire.
    ssize_t w = write(master_, data, n);
    (void)w;
}

// A failure leaves the port away; the simulator reports it, and the next
// unplug tries again.
bool PtyPort::SetPlugged(bool plugged, std::string &err) {
    if (!plugged) {
        Close();
        return true;
    }
    return master_ >= 0 || Open(err);
}

}  // namespace tvmsim
