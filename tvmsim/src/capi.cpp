// SPDX-License-Identifier: GPL-3.0-or-later
// The library's C interface: a simulator and the connection it is attached to.
#include "tvmsim/tvmsim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "hart_device.h"
#include "pty_port.h"
#include "sim.h"
#include "vport.h"
#include "tvmplat/c_export.hpp"
#include "tvmplat/input_file.hpp"

using namespace tvmsim;

struct tvmsim_Sim {
    // Members are destroyed in reverse order, so the transport goes before the simulator. The
    // virtual port and the pseudo-terminal are built with a reference to the simulator, so it must
    // stay declared first.
    std::unique_ptr<Simulator> sim;
    std::unique_ptr<Transport> transport;
    // Does not own the port. It is valid only while transport holds that same object, so Connect
    // clears it at every change.
    PtyPort *pty = nullptr;  // the transport, when it is a pseudo-terminal
};

namespace {

// Passes the simulator's bytes straight to the caller's function, without a queue or a copy. A
// sink that wants the bytes later should copy them during the call.
class SinkTransport : public Transport {
public:
    SinkTransport(tvmsim_Sink sink, void *ctx) : sink_(sink), ctx_(ctx) {}
    void Send(const uint8_t *data, size_t n) override { sink_(ctx_, data, uint32_t(n)); }

private:
    tvmsim_Sink sink_;
    void *ctx_;
};

// A scenario is a small text file, read by the platform's reader of
// outside files: a folder would pass for an empty scenario, a device like
// /dev/zero never ends, a FIFO blocks until a writer comes.
bool ReadScenarioFile(const char *path, std::string &text, std::string &err) {
    const tvmplat::InputFile f = tvmplat::ReadInputFile(path, TVMSIM_SCENARIO_MAX);
    using tvmplat::InputFault;
    const std::string p = path;
    // Only the None case returns from inside the switch. Each fault case sets err, breaks and
    // reaches the shared return false, so a new fault kind needs a message of its own or the
    // caller gets a failure without a reason.
    switch (f.fault) {
    case InputFault::None: text = f.data; return true;
    case InputFault::Missing:
    case InputFault::Unreadable: err = p + ": cannot open: " + std::strerror(f.sys_errno); break;
    case InputFault::Folder: err = p + " is a folder, not a scenario file"; break;
    case InputFault::NotRegular: err = p + " is not a regular file, not a scenario file"; break;
    case InputFault::TooLarge:
        err = p + " is larger than " + std::to_string(TVMSIM_SCENARIO_MAX / 1024) +
              " KiB; a scenario file is a short text";
        break;
    case InputFault::NotText:
        err = p + ":" + std::to_string(f.line) + ": not a text file (binary data or not UTF-8), not a scenario file";
        break;
    }
    return false;
}

// A long message is cut to fit and still ends in a zero byte. With no buffer or a size of 0 the
// text is dropped and the failure is told by the return value alone.
void CopyErr(const std::string &msg, char *err, size_t size) {
    if (err && size) std::snprintf(err, size, "%s", msg.c_str());
}

// The handle stays in a unique_ptr until the simulator is built, so an exception from its
// constructor frees the handle. After release the caller owns it and gives it back through
// tvmsim_Destroy.
tvmsim_Sim *Make(const Scenario &s) {
    auto h = std::make_unique<tvmsim_Sim>();
    h->sim = std::make_unique<Simulator>(s);
    return h.release();
}

// The one place where the transport changes; a null t means disconnect. The simulator lets go of
// the old transport first, because the assignment destroys it and the simulator would otherwise
// hold a dangling pointer. The new one is announced only once the handle owns it.
void Connect(tvmsim_Sim *h, std::unique_ptr<Transport> t) {
    h->sim->SetTransport(nullptr);
    h->transport = std::move(t);
    h->pty = nullptr;
    h->sim->SetTransport(h->transport.get());
}

// Common path of the five reply faults. A kind that has no use for ms or bytes passes 0. A count
// below 1 is refused, and an exception while the rule is being stored comes back as -1.
int Rule(tvmsim_Sim *h, FaultAction::Kind kind, int count, int address, int command, uint32_t ms, uint32_t bytes) {
    return tvmplat::guard_export("Rule", -1, [&]() -> int {
        if (!h || count < 1) return -1;
        FaultAction f;
        f.kind = kind;
        f.count = count;
        f.address = address;
        f.command = command;
        f.ms = ms;
        f.bytes = bytes;
        h->sim->Apply(f);
        return 0;
    });
}

}  // namespace

// No C++ exception leaves these (memory running out while a scenario is
// read or a reply is queued): the caller sees the function's failure value.
extern "C" {

tvmsim_Sim *tvmsim_Create(const char *path, char *err, size_t err_size) {
    return tvmplat::guard_export("tvmsim_Create", nullptr, [&]() -> tvmsim_Sim * {
        Scenario s;
        std::string text, e;
        if (!path || !*path) return Make(DefaultScenario());
        // The parser runs only if the file could be read, and both report through e, so one exit
        // serves both failures. The path also goes to the parser as the name of the text.
        if (!ReadScenarioFile(path, text, e) || !ParseScenario(text, path, s, e))
            return CopyErr(e, err, err_size), nullptr;
        return Make(s);
    });
}

tvmsim_Sim *tvmsim_CreateFromText(const char *text, char *err, size_t err_size) {
    return tvmplat::guard_export("tvmsim_CreateFromText", nullptr, [&]() -> tvmsim_Sim * {
        Scenario s;
        std::string e;
        // A null text is parsed as an empty one; it does not select the default scenario the way a
        // null path does in tvmsim_Create.
        if (!ParseScenario(text ? text : "", "<text>", s, e)) return CopyErr(e, err, err_size), nullptr;
        return Make(s);
    });
}

void tvmsim_Destroy(tvmsim_Sim *h) {
    if (!h) return;
    // Detaching first lets the port close while the simulator it refers to is still whole.
    tvmsim_Detach(h);
    delete h;
}

const char *tvmsim_DefaultScenarioText(void) { return DefaultScenarioText(); }

int tvmsim_AttachVirtual(tvmsim_Sim *h, int com) {
    return tvmplat::guard_export("tvmsim_AttachVirtual", -1, [&]() -> int {
        if (!h) return -1;
        // The old connection goes before the new port is tried, so a handle can attach again to
        // the COM number it already holds. The price is that after a failed attach the handle is
        // connected to nothing, not to its former port.
        Connect(h, nullptr);
        auto port = std::make_unique<VirtualPort>(*h->sim, com);
        // On failure the unique_ptr destroys the port here, and the simulator has never seen it.
        if (!port->Attach()) return -1;
        Connect(h, std::move(port));
        return 0;
    });
}

int tvmsim_AttachPty(tvmsim_Sim *h, int com, const char *dir, char *err, size_t err_size) {
    return tvmplat::guard_export("tvmsim_AttachPty", -1, [&]() -> int {
        if (!h) return -1;
        Connect(h, nullptr);
        auto port = std::make_unique<PtyPort>(*h->sim, com, dir && *dir ? dir : DefaultPortDir());
        std::string e;
        if (!port->Open(e)) return CopyErr(e, err, err_size), -1;
        // The plain pointer is taken before the move empties port, and stored after Connect, which
        // sets pty to null. Storing it earlier would lose it, and tvmsim_PtyFd would then report
        // -1 on an attached port.
        PtyPort *raw = port.get();
        Connect(h, std::move(port));
        h->pty = raw;
        return 0;
    });
}

int tvmsim_PtyFd(tvmsim_Sim *h) { return h && h->pty ? h->pty->fd() : -1; }

int tvmsim_PtyService(tvmsim_Sim *h) {
    return tvmplat::guard_export("tvmsim_PtyService", -1, [&] { return h && h->pty ? h->pty->Service() : -1; });
}

const char *tvmsim_PtyLink(tvmsim_Sim *h) { return h && h->pty ? h->pty->link().c_str() : ""; }

int tvmsim_AttachSink(tvmsim_Sim *h, tvmsim_Sink sink, void *ctx) {
    return tvmplat::guard_export("tvmsim_AttachSink", -1, [&]() -> int {
        // A null sink is refused here because SinkTransport calls it without checking.
        if (!h || !sink) return -1;
        Connect(h, std::make_unique<SinkTransport>(sink, ctx));
        return 0;
    });
}

int tvmsim_Feed(tvmsim_Sim *h, const void *data, uint32_t n, const plat_Line *line) {
    return tvmplat::guard_export("tvmsim_Feed", -1, [&]() -> int {
        // Null data is accepted only together with n = 0; line settings are required even then.
        if (!h || !line || (!data && n)) return -1;
        // Two stop bits are passed on as 2 and every other setting, one and a half included, as 1.
        LineView v{line->baud, line->data_bits, line->parity, line->stop_bits == PLAT_TWOSTOPBITS ? 2 : 1};
        h->sim->HostBytes(static_cast<const uint8_t *>(data), n, v, true);
        return 0;
    });
}

void tvmsim_Detach(tvmsim_Sim *h) {
    // Safe to repeat: with nothing attached, Connect only sets null pointers to null again.
    if (h) Connect(h, nullptr);
}

int tvmsim_DropReplies(tvmsim_Sim *h, int count, int address, int command) {
    return Rule(h, FaultAction::kDrop, count, address, command, 0, 0);
}

int tvmsim_CorruptReplies(tvmsim_Sim *h, int count, int address, int command) {
    return Rule(h, FaultAction::kCorrupt, count, address, command, 0, 0);
}

int tvmsim_DelayReplies(tvmsim_Sim *h, int count, int address, int command, uint32_t ms) {
    return Rule(h, FaultAction::kDelay, count, address, command, ms, 0);
}

int tvmsim_TrickleReplies(tvmsim_Sim *h, int count, int address, int command, uint32_t gap_ms) {
    return Rule(h, FaultAction::kTrickle, count, address, command, gap_ms, 0);
}

int tvmsim_NoiseBeforeReplies(tvmsim_Sim *h, int count, int address, int command, uint32_t bytes) {
    // Noise of zero bytes is refused, so no rule is stored that would use up its count without any
    // effect.
    return bytes ? Rule(h, FaultAction::kNoise, count, address, command, 0, bytes) : -1;
}

int tvmsim_Unplug(tvmsim_Sim *h, uint32_t ms) {
    return tvmplat::guard_export("tvmsim_Unplug", -1, [&]() -> int {
        if (!h) return -1;
        // The simulator takes seconds. Dividing by 1000.0 keeps the fraction: 250 ms becomes 0.25,
        // where an integer division would give 0.
        h->sim->Unplug(ms / 1000.0);
        return 0;
    });
}

int tvmsim_SetChannelState(tvmsim_Sim *h, int channel, int state) {
    // State -1 is let through on purpose, as it hands the channel back to the scenario; the
    // channel number has no such special value.
    if (!h || channel < 0 || channel > 3 || state < -1 || state > 3) return -1;
    h->sim->SetChannelState(channel, state);
    return 0;
}

int tvmsim_SetHartSilent(tvmsim_Sim *h, int channel, int silent) {
    if (!h || channel < 0 || channel > 3) return -1;
    h->sim->SetHartSilent(channel, silent != 0);
    return 0;
}

int tvmsim_SetHartBusy(tvmsim_Sim *h, int channel, int replies) {
    if (!h || channel < 0 || channel > 3 || replies < 0) return -1;
    h->sim->SetHartBusy(channel, replies);
    return 0;
}

int tvmsim_HartCarried(tvmsim_Sim *h, int channel, int command) {
    // The range is checked before the cast, since command 256 would otherwise wrap to 0 and return
    // the count of another command. A null handle, a bad command and a channel without a device
    // all end as null and give -1, while 0 means the device has carried out none.
    const tvmsim::HartDevice *d = h && command >= 0 && command <= 255 ? h->sim->HartAt(channel) : nullptr;
    return d ? int(d->Carried(uint8_t(command))) : -1;
}

double tvmsim_HartFixedCurrent(tvmsim_Sim *h, int channel) {
    const tvmsim::HartDevice *d = h ? h->sim->HartAt(channel) : nullptr;
    // Here -1 means no device and 0 means a device whose output is not fixed, so a caller must
    // test for the two separately.
    return d ? d->FixedCurrent_mA() : -1;
}

int tvmsim_HartPollAddress(tvmsim_Sim *h, int channel) {
    const tvmsim::HartDevice *d = h ? h->sim->HartAt(channel) : nullptr;
    return d ? d->PollAddress() : -1;
}

double tvmsim_HartUnit_kPa(int code) {
    // Needs no simulator. The check keeps a code such as 257 from wrapping to 1 and returning that
    // unit's factor.
    return code >= 0 && code <= 255 ? tvmsim::HartPressureUnit_kPa(uint8_t(code)) : 0;
}

int tvmsim_SetContact(tvmsim_Sim *h, int channel, int contact, int value) {
    // The accepted values run from TVMSIM_TOGGLE (-1) through 0 and 1 to TVMSIM_FOLLOW (2), so the
    // two constants must stay at the ends of this range.
    if (!h || channel < 0 || channel > 3 || contact < 0 || contact > 1 || value < -1 || value > 2) return -1;
    h->sim->SetContact(channel, contact, value);
    return 0;
}

int tvmsim_SetIdentityCode(tvmsim_Sim *h, int code) {
    if (!h) return -1;
    h->sim->SetIdentity(code);
    return 0;
}

int tvmsim_SetCmuFrames(tvmsim_Sim *h, int on) {
    if (!h) return -1;
    h->sim->SetCmuFrames(on != 0);
    return 0;
}

int tvmsim_Fault(tvmsim_Sim *h, const char *text, char *err, size_t err_size) {
    return tvmplat::guard_export("tvmsim_Fault", -1, [&]() -> int {
        if (!h) return -1;
        FaultAction f;
        // The parser reports success with an empty message. On failure f is not applied, so a
        // command that is wrong in part changes nothing in the simulator.
        std::string e = ParseFaultCommand(text ? text : "", f);
        if (!e.empty()) return CopyErr(e, err, err_size), -1;
        h->sim->Apply(f);
        return 0;
    });
}

int tvmsim_GetStatus(tvmsim_Sim *h, tvmsim_Status *out) {
    if (!h || !out) return -1;
    // The values are taken in one call and then copied field by field, which keeps the C struct
    // independent of the internal one. A field added to tvmsim_Status must be copied here too, or
    // it stays zero.
    SimStatus s = h->sim->Status();
    *out = tvmsim_Status{};
    out->p_kPa = s.p_kPa;
    out->baro_kPa = s.baro_kPa;
    out->set_point_kPa = s.set_point_kPa;
    out->mode = s.mode;
    out->pc_mode = s.pc_mode;
    out->plugged = s.plugged;
    for (int c = 0; c < 4; ++c) {
        out->current_mA[c] = s.current_mA[c];
        out->state[c] = s.state[c];
    }
    out->relays = s.relays;
    out->hart_channel = s.hart_channel;
    out->requests = s.requests;
    out->replies = s.replies;
    out->overruns = s.overruns;
    out->port_lost = s.port_lost;
    return 0;
}

const char *tvmsim_PortError(tvmsim_Sim *h) { return h ? h->sim->port_error().c_str() : ""; }

}  // extern "C"
