// SPDX-License-Identifier: GPL-3.0-or-later
// Serial ports by COM number: the handle table and the dispatch between the
// real (termios) and the virtual (in-process device) backends.
//
// A handle is (serial << 8) | slot: never 0 or -1, and a handle that has
// been closed stays invalid even after its slot is reused, so a stale copy
// kept somewhere fails cleanly instead of reaching another port.
#include "serial_backend.h"
#include "tvmplat/c_export.hpp"

#include <array>

namespace {

// Must match the 8 slot bits of a handle: lookup masks with 0xFF and indexes the table without a
// bounds check.
constexpr int kSlots = 256;  // at most 253 ports can be open at once
// 23 bits, so the largest handle is 0x7FFFFFFF, which stays positive even in 32 bits.
constexpr intptr_t kSerialMask = 0x7FFFFF;

struct Slot {
    intptr_t serial = 0;  // 0: free
    const serial::Ops *ops = nullptr;
    void *port = nullptr;
};

std::array<Slot, kSlots> slots;
intptr_t next_serial = 1;

// Handle 0x502 means slot 2, serial 5. Once slot 2 has been closed and reused under serial 6, the
// comparison fails and the old handle yields null.
Slot *lookup(plat_Port h) {
    if (h <= 0) return nullptr;
    Slot &s = slots[size_t(h & 0xFF)];
    if (s.serial == 0 || s.serial != (h >> 8)) return nullptr;
    return &s;
}

// Takes the first free slot. When none is free the port is left untouched, so the caller still
// owns it and has to close it.
plat_Port store(const serial::Ops *ops, void *port) {
    for (size_t k = 0; k < slots.size(); ++k) {
        Slot &s = slots[k];
        if (s.serial != 0) continue;
        s.serial = next_serial;
        // Wraps to 1, because serial 0 marks a free slot.
        next_serial = next_serial == kSerialMask ? 1 : next_serial + 1;
        s.ops = ops;
        s.port = port;
        return (s.serial << 8) | plat_Port(k);
    }
    return PLAT_INVALID_PORT;
}

}  // namespace

namespace serial {

// The real backend indexes its data-bits table with data_bits - 5, so this range must hold before
// a line reaches it. A positive baud can still be refused there if termios has no matching speed.
bool line_valid(const plat_Line *line) {
    return line && line->baud > 0 && line->data_bits >= 5 && line->data_bits <= 8 && line->parity <= PLAT_EVENPARITY &&
           (line->stop_bits == PLAT_ONESTOPBIT || line->stop_bits == PLAT_TWOSTOPBITS);
}

}  // namespace serial

extern "C" {

// Bits per character on the wire, start bit included: 8 data bits, no parity and one stop bit give
// 10; 7 data bits, parity and two stop bits give 11.
uint32_t plat_LineCharBits(const plat_Line *line) {
    if (!line) return 0;
    uint32_t stop = line->stop_bits == PLAT_TWOSTOPBITS ? 2 : 1;
    uint32_t parity = line->parity != PLAT_NOPARITY ? 1 : 0;
    return 1 + line->data_bits + parity + stop;
}

plat_Port plat_PortOpen(int com, const plat_Line *line) {
    return tvmplat::guard_export("plat_PortOpen", PLAT_INVALID_PORT, [&]() -> plat_Port {
        if (com < 1 || com > 253 || !serial::line_valid(line)) return PLAT_INVALID_PORT;
        // Asked only at open: the chosen table stays in the slot, so later calls keep to the same
        // backend.
        bool virt = serial::virtual_bound(com);
        const serial::Ops *ops = virt ? &serial::virtual_ops : &serial::real_ops;
        void *port = virt ? serial::virtual_open(com, line) : serial::real_open(com, line);
        if (!port) return PLAT_INVALID_PORT;
        plat_Port h = store(ops, port);
        if (h == PLAT_INVALID_PORT) ops->close(port);
        return h;
    });
}

int plat_PortClose(plat_Port h) {
    Slot *s = lookup(h);
    if (!s) return -1;
    // Copied out first, since the slot is emptied before the backend closes; the handle is dead
    // even when close reports -1.
    const serial::Ops *ops = s->ops;
    void *port = s->port;
    *s = Slot{};
    return ops->close(port);
}

int plat_PortSetLine(plat_Port h, const plat_Line *line) {
    return tvmplat::guard_export("plat_PortSetLine", -1, [&]() -> int {
        Slot *s = lookup(h);
        if (!s || !serial::line_valid(line)) return -1;
        return s->ops->set_line(s->port, line);
    });
}

int plat_PortGetLine(plat_Port h, plat_Line *line) {
    Slot *s = lookup(h);
    if (!s || !line) return -1;
    return s->ops->get_line(s->port, line);
}

int plat_PortPurge(plat_Port h) {
    return tvmplat::guard_export("plat_PortPurge", -1, [&]() -> int {
        Slot *s = lookup(h);
        return s ? s->ops->purge(s->port) : -1;
    });
}

int plat_PortClearErrors(plat_Port h) {
    Slot *s = lookup(h);
    return s ? s->ops->clear_errors(s->port) : -1;
}

int plat_PortBytesWaiting(plat_Port h) {
    Slot *s = lookup(h);
    return s ? s->ops->bytes_waiting(s->port) : -1;
}

int plat_PortWrite(plat_Port h, const void *data, uint32_t n) {
    return tvmplat::guard_export("plat_PortWrite", -1, [&]() -> int {
        Slot *s = lookup(h);
        // Null data is accepted for a zero-length write, which on a real port still checks for a
        // hang-up and moves held-back output on.
        if (!s || (!data && n > 0)) return -1;
        return s->ops->write(s->port, data, n);
    });
}

int plat_PortRead(plat_Port h, void *buf, uint32_t n) {
    return tvmplat::guard_export("plat_PortRead", -1, [&]() -> int {
        Slot *s = lookup(h);
        if (!s || (!buf && n > 0)) return -1;
        // On a real port 0 means nothing was waiting, while -1 means failure.
        return s->ops->read(s->port, buf, n);
    });
}

}  // extern "C"
