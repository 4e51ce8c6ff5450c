// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator in-process on a virtual COM port of the platform.
#ifndef TVMSIM_VPORT_H
#define TVMSIM_VPORT_H

#include <tvmplat/platform.h>

#include "sim.h"

namespace tvmsim {

class VirtualPort : public Transport {
public:
    VirtualPort(Simulator &sim, int com) : sim_(sim), com_(com) {}
    ~VirtualPort() override;
    bool Attach();

    // The port delivers the device's bytes at their character times itself.
    bool PacesItself() const override { return true; }
    void Send(const uint8_t *data, size_t n) override;
    bool SetPlugged(bool plugged, std::string &err) override;

private:
    static void Received(void *ctx, uint8_t byte, const plat_Line *line);
    static void Changed(void *ctx, const plat_Line *line);
    static void Closed(void *ctx);
    Simulator &sim_;
    int com_;
    bool attached_ = false;
};

}  // namespace tvmsim

#endif
