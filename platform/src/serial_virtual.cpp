// SPDX-License-Identifier: GPL-3.0-or-later
// Virtual serial ports: a COM number bound to an in-process device.
//
// Each port has two lines, host -> device and device -> host.  A line
// carries one byte at a time; a byte arrives at the end of its character
// time (plat_LineCharBits at the speed in force when it starts), the next
// one starts where it ended.  Arrivals are one-shot events on the platform
// clock, so in virtual time a byte at 9600 8N1 arrives 1041.67 us after it
// starts (event times are rounded up to the microsecond; the fractions are
// carried, so a burst keeps the exact rate).
//
// Host -> device bytes reach received() with the line settings they were
// sent with.  Device -> host bytes go into the host's input queue, where
// the host reads them.  The port has no transmit buffer: written bytes are
// on the line, and a purge empties only the host's input queue (bytes still
// on the line arrive after it).
//
// Unplugging (or detaching) ends the host's connection: its handle fails
// every call until closed, bytes in flight are lost, the device is told
// through closed().  A port opens again once plugged back in.
#include "serial_backend.h"
#include "tvmplat/c_export.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <deque>

namespace {

constexpr size_t kInputMax = 65536;  // host input queue; more is overrun
constexpr size_t kLineMax = 65536;   // bytes waiting to go on one line

struct VPort;

struct Line {
    VPort *port = nullptr;
    bool to_device = false;
    std::deque<uint8_t> bytes;  // head is on the wire while event != 0
    plat_Line head_line{};      // settings the head byte was sent with
    uint32_t event = 0;
    uint64_t end_us = 0;    // end of the last byte started:
    uint64_t end_frac = 0;  //   end_us + end_frac / frac_baud
    uint32_t frac_baud = 1;
};

struct VPort {
    bool bound = false;
    bool plugged = true;
    bool open = false;
    uint64_t conn = 0;  // the host's connection, see VHandle
    plat_VirtualDevice dev{};
    plat_Line line{9600, 8, PLAT_NOPARITY, PLAT_ONESTOPBIT, 0};
    std::deque<uint8_t> input;  // arrived, not yet read by the host
    Line to_device, to_host;
};

struct VHandle {
    int com;
    uint64_t conn;
};

std::array<VPort, 254> ports;
uint64_t next_conn = 1;

VPort *port_of(int com) { return com >= 1 && com <= 253 ? &ports[size_t(com)] : nullptr; }

void init_lines() {
    static bool done = false;
    if (done) return;
    for (VPort &p : ports) {
        p.to_device.port = p.to_host.port = &p;
        p.to_device.to_device = true;
    }
    done = true;
}

// ---- lines -----------------------------------------------------------

void on_arrival(void *ctx);

// Puts the head byte on the wire: it ends one character time after the
// previous byte ended (chained: the previous byte has just arrived), or after
// now when the line was idle.
void start_head(Line &l, bool chained) {
    const plat_Line &s = l.port->line;
    uint64_t now = plat_NowUs();
    if (!chained) {
        l.end_us = now;
        l.end_frac = 0;
    } else if (l.frac_baud != s.baud && l.end_frac != 0) {
        l.end_us += 1;  // speed changed: drop the old fraction, rounding up
        l.end_frac = 0;
    }
    l.frac_baud = s.baud;
    uint64_t num = l.end_frac + uint64_t(plat_LineCharBits(&s)) * 1000000u;
    l.end_us += num / s.baud;
    l.end_frac = num % s.baud;
    uint64_t due = l.end_us + (l.end_frac ? 1 : 0);
    l.head_line = s;
    l.event = plat_PostEvent(due > now ? due - now : 0, on_arrival, &l);
}

void kick(Line &l, bool chained = false) {
    if (l.event == 0 && !l.bytes.empty()) start_head(l, chained);
}

void clear_line(Line &l) {
    if (l.event) plat_CancelEvent(l.event);
    l.event = 0;
    l.bytes.clear();
    l.end_us = 0;
    l.end_frac = 0;
}

size_t queue_on(Line &l, const uint8_t *data, size_t n) {
    size_t keep = std::min(n, kLineMax - std::min(kLineMax, l.bytes.size()));
    l.bytes.insert(l.bytes.end(), data, data + keep);
    kick(l);
    return keep;
}

void on_arrival(void *ctx) {
    Line &l = *static_cast<Line *>(ctx);
    VPort &p = *l.port;
    l.event = 0;
    if (l.bytes.empty()) return;
    uint8_t byte = l.bytes.front();
    l.bytes.pop_front();
    if (l.to_device) {
        plat_VirtualDevice dev = p.dev;
        plat_Line sent_with = l.head_line;
        if (p.bound && dev.received) dev.received(dev.ctx, byte, &sent_with);
    } else if (p.open && p.input.size() < kInputMax) {
        p.input.push_back(byte);
    }
    kick(l, true);  // unplugged by the device meanwhile: the line is empty
}

// ---- connection ------------------------------------------------------

// Ends the host's connection (its handle goes dead) and tells the device.
void disconnect(VPort &p) {
    if (!p.open) return;
    p.open = false;
    p.input.clear();
    plat_VirtualDevice dev = p.dev;
    if (dev.closed) dev.closed(dev.ctx);
}

void unplug(VPort &p) {
    clear_line(p.to_device);
    clear_line(p.to_host);
    disconnect(p);
}

VPort *connected(void *h) {
    VHandle *vh = static_cast<VHandle *>(h);
    VPort *p = port_of(vh->com);
    return p->bound && p->plugged && p->open && p->conn == vh->conn ? p : nullptr;
}

// ---- host operations -------------------------------------------------

int v_close(void *h) {
    VPort *p = connected(h);
    delete static_cast<VHandle *>(h);
    if (!p) return 0;  // the connection ended already (unplugged)
    disconnect(*p);
    return 0;
}

int v_set_line(void *h, const plat_Line *line) {
    VPort *p = connected(h);
    if (!p) return -1;
    p->line = *line;
    plat_VirtualDevice dev = p->dev;
    plat_Line seen = *line;
    if (dev.line_changed) dev.line_changed(dev.ctx, &seen);
    return 0;
}

int v_get_line(void *h, plat_Line *line) {
    VPort *p = connected(h);
    if (!p) return -1;
    *line = p->line;
    return 0;
}

int v_purge(void *h) {
    VPort *p = connected(h);
    if (!p) return -1;
    p->input.clear();
    return 0;
}

int v_clear_errors(void *h) { return connected(h) ? 0 : -1; }

int v_bytes_waiting(void *h) {
    VPort *p = connected(h);
    return p ? int(p->input.size()) : -1;
}

int v_write(void *h, const void *data, uint32_t n) {
    VPort *p = connected(h);
    if (!p) return -1;
    return int(queue_on(p->to_device, static_cast<const uint8_t *>(data), n));
}

int v_read(void *h, void *buf, uint32_t n) {
    VPort *p = connected(h);
    if (!p) return -1;
    size_t take = std::min<size_t>(n, p->input.size());
    std::copy_n(p->input.begin(), take, static_cast<uint8_t *>(buf));
    p->input.erase(p->input.begin(), p->input.begin() + long(take));
    return int(take);
}

}  // namespace

namespace serial {

const Ops virtual_ops = {v_close, v_set_line, v_get_line, v_purge, v_clear_errors, v_bytes_waiting, v_write, v_read};

bool virtual_bound(int com) {
    VPort *p = port_of(com);
    return p && p->bound;
}

void *virtual_open(int com, const plat_Line *line) {
    VPort *p = port_of(com);
    if (!p || !p->bound || !p->plugged || p->open) return nullptr;
    // The handle first: a port marked open without one would stay taken.
    VHandle *h = new (std::nothrow) VHandle{com, 0};
    if (!h) return nullptr;
    p->open = true;
    p->conn = next_conn++;
    h->conn = p->conn;
    p->line = *line;
    p->input.clear();
    plat_VirtualDevice dev = p->dev;
    plat_Line seen = *line;
    // The device's own failure is its own: the port is open either way.
    if (dev.opened) tvmplat::ran_whole("virtual port opened", [&] { dev.opened(dev.ctx, &seen); });
    return h;
}

}  // namespace serial

extern "C" {

int plat_VirtualPortAttach(int com, const plat_VirtualDevice *dev) {
    return tvmplat::guard_export("plat_VirtualPortAttach", -1, [&]() -> int {
        VPort *p = port_of(com);
        if (!p || !dev || !dev->received) return -1;
        init_lines();
        if (p->bound) plat_VirtualPortDetach(com);  // the old device's connection ends
        p->dev = *dev;
        p->bound = true;
        p->plugged = true;
        return 0;
    });
}

int plat_VirtualPortDetach(int com) {
    VPort *p = port_of(com);
    if (!p || !p->bound) return -1;
    p->plugged = false;  // the device's sends fail from here on
    unplug(*p);
    p->bound = false;
    p->dev = plat_VirtualDevice{};
    return 0;
}

int plat_VirtualPortSend(int com, const void *data, uint32_t n) {
    return tvmplat::guard_export("plat_VirtualPortSend", -1, [&]() -> int {
        VPort *p = port_of(com);
        if (!p || !p->bound || !p->plugged || (!data && n > 0)) return -1;
        return int(queue_on(p->to_host, static_cast<const uint8_t *>(data), std::min<size_t>(n, INT_MAX)));
    });
}

int plat_VirtualPortSetPlugged(int com, int plugged) {
    return tvmplat::guard_export("plat_VirtualPortSetPlugged", -1, [&]() -> int {
        VPort *p = port_of(com);
        if (!p || !p->bound) return -1;
        bool was = p->plugged;
        p->plugged = plugged != 0;
        if (was && !p->plugged) unplug(*p);
        return 0;
    });
}

int plat_VirtualPortIsOpen(int com) {
    VPort *p = port_of(com);
    return p && p->bound && p->open ? 1 : 0;
}

}  // extern "C"
