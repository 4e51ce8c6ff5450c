// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator on a pseudo-terminal: the slave is linked as COMn in the
// port directory, where the link library finds it like any serial device.
// A pid file COMn.pid beside the link names the simulator that holds it, so
// that a link left by a simulator that was killed is known as stale even
// when its pseudo-terminal number has been given to somebody else since.
#ifndef TVMSIM_PTY_PORT_H
#define TVMSIM_PTY_PORT_H

#include <string>

#include "sim.h"

namespace tvmsim {

// $TVM_PORTS, else $XDG_RUNTIME_DIR/tvm/ports; "" when neither is set.
std::string DefaultPortDir();

class PtyPort : public Transport {
public:
    PtyPort(Simulator &sim, int com, std::string dir);
    ~PtyPort() override;

    bool Open(std::string &err);
    int fd() const { return master_; }
    // Reads what the host wrote and hands it to the simulator; gives the
    // port's exclusive use back once no client holds it.
    int Service();
    const std::string &link() const { return link_; }

    void Send(const uint8_t *data, size_t n) override;
    bool SetPlugged(bool plugged, std::string &err) override;

private:
    bool ClearStaleEntry(const std::string &link, std::string &err);
    bool OpenTerminal(std::string &err);
    bool Publish(const std::string &link, std::string &err);
    void ReleaseExclusiveUse();
    void Close();
    Simulator &sim_;
    int com_;
    std::string dir_, link_, slave_path_;
    int master_ = -1;
    int slave_ = -1;  // held open so that the master never sees a hang-up
};

}  // namespace tvmsim

#endif
