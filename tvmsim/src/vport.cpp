// SPDX-License-Identifier: GPL-3.0-or-later
// Virtual port binding: the device sees every line setting (parity too).
#include "vport.h"

#include <tvmplat/platform.h>

namespace tvmsim {

// Binds a Simulator to a virtual COM port of the platform. Attach registers static callbacks that
// get the object back through ctx and pass host bytes and line changes to the simulator; Send and
// SetPlugged carry the other direction and do nothing until Attach has succeeded.
VirtualPort::~VirtualPort() {
    if (attached_) plat_VirtualPortDetach(com_);
}

bool VirtualPort::Attach() {
    plat_VirtualDevice dev{};
    // The callbacks cast ctx back to this, so the object must stay at its address while attached.
    dev.ctx = this;
    dev.opened = &VirtualPort::Changed;
    dev.line_changed = &VirtualPort::Changed;
    dev.received = &VirtualPort::Received;
    dev.closed = &VirtualPort::Closed;
    attached_ = plat_VirtualPortAttach(com_, &dev) == 0;
    return attached_;
}

void VirtualPort::Received(void *ctx, uint8_t byte, const plat_Line *line) {
    VirtualPort *p = static_cast<VirtualPort *>(ctx);
    // Only PLAT_TWOSTOPBITS counts as two; every other stop-bit code is seen as one.
    LineView v{line->baud, line->data_bits, line->parity, line->stop_bits == PLAT_TWOSTOPBITS ? 2 : 1};
    p->sim_.HostBytes(&byte, 1, v, false);  // the port delivered it at its time
}

void VirtualPort::Changed(void *ctx, const plat_Line *) { static_cast<VirtualPort *>(ctx)->sim_.LineChanged(); }

void VirtualPort::Closed(void *ctx) { static_cast<VirtualPort *>(ctx)->sim_.LineChanged(); }

void VirtualPort::Send(const uint8_t *data, size_t n) {
    if (attached_) plat_VirtualPortSend(com_, data, uint32_t(n));
}

bool VirtualPort::SetPlugged(bool plugged, std::string &err) {
    if (!attached_ || plat_VirtualPortSetPlugged(com_, plugged ? 1 : 0) == 0) return true;
    err = "COM" + std::to_string(com_) + " is no longer bound to this device";
    return false;
}

}  // namespace tvmsim
