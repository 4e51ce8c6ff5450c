// Pseudo-terminal port.  Linux keeps the line settings of a pseudo-terminal
// on the slave side, and tcgetattr on the master reads them: the speed is
// there, but the parity bits are dropped, so only the speed can be checked.
#include "pty_port.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tvmsim {

namespace {

uint32_t BaudOf(speed_t s) {
    static const struct { speed_t code; uint32_t baud; } table[] = {
        {B300, 300},     {B600, 600},     {B1200, 1200},   {B2400, 2400},
        {B4800, 4800},   {B9600, 9600},   {B19200, 19200}, {B38400, 38400},
        {B57600, 57600}, {B115200, 115200},
    };
    for (const auto &e : table)
        if (e.code == s) return e.baud;
    return 0;
}

// Creates the missing folders of path, each with mode 0700.
bool MakeDirs(const std::string &path, std::string &err) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        std::string part = path.substr(0, i);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            err = part + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

}  // namespace

std::string DefaultPortDir() {
    const char *ports = std::getenv("TVM_PORTS");
    if (ports && *ports) return ports;
    const char *run = std::getenv("XDG_RUNTIME_DIR");
    if (run && *run) return std::string(run) + "/tvm/ports";
    return "";
}

PtyPort::PtyPort(Simulator &sim, int com, std::string dir)
    : sim_(sim), com_(com), dir_(std::move(dir)) {}

PtyPort::~PtyPort() { Close(); }

bool PtyPort::Open(std::string &err) {
    if (com_ < 1 || com_ > 253) return err = "COM number must be 1..253", false;
    if (dir_.empty()) return err = "no port directory: set TVM_PORTS or XDG_RUNTIME_DIR", false;
    if (!MakeDirs(dir_, err)) return false;
    std::string link = dir_ + "/COM" + std::to_string(com_);
    struct stat st;
    if (lstat(link.c_str(), &st) == 0) {
        char target[256];
        ssize_t n = S_ISLNK(st.st_mode) ? readlink(link.c_str(), target, sizeof target - 1) : -1;
        if (n < 0) return err = link + " exists and is not a link", false;
        target[n] = 0;
        if (stat(link.c_str(), &st) == 0)
            return err = link + " is in use (-> " + target + "); choose another COM number", false;
        unlink(link.c_str());   // left behind by a simulator that is gone
    }
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char name[128];
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0) {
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
    if (symlink(name, link.c_str()) != 0) {
        err = link + ": " + std::strerror(errno);
        Close();
        return false;
    }
    link_ = link;
    return true;
}

void PtyPort::Close() {
    if (!link_.empty()) {
        char target[256];
        ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
        if (n >= 0 && slave_path_ == std::string(target, size_t(n))) unlink(link_.c_str());
        link_.clear();
    }
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
    slave_ = master_ = -1;
}

int PtyPort::Service() {
    if (master_ < 0) return -1;
    uint8_t buf[512];
    int total = 0;
    for (;;) {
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

void PtyPort::SetPlugged(bool plugged) {
    if (!plugged) {
        Close();
        return;
    }
    if (master_ >= 0) return;
    std::string err;
    Open(err);   // a failure leaves the port away; the next unplug tries again
}

}  // namespace tvmsim
