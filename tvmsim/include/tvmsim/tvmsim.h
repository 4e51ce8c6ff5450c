// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * libtvmsim: the calibrator simulator.
 *
 * A simulated TVM-12 calibrator (UAIL address 1), its current measuring
 * unit (CMU, address 3) and the transmitters and switches on its four
 * loops, HART transmitters included.  It runs on the platform's clock and
 * event list (tvmplat/platform.h) on the thread that created it:
 *
 *   - in-process: bound to a virtual COM port, usually on the virtual clock
 *     (plat_UseVirtualTime(1, ...) before tvmsim_Create, then plat_Advance);
 *   - on a pseudo-terminal linked as COMn in the port directory, on the real
 *     clock (the program tvmsim; poll tvmsim_PtyFd and the platform's timer
 *     descriptor, call tvmsim_PtyService and plat_Dispatch);
 *   - byte level: feed the host's bytes with tvmsim_Feed and collect the
 *     device's bytes through a sink (no port at all).
 *
 * Channels are numbered 0..3 here, as on the wire (the scenario file and the
 * console say channel1..channel4).  Functions that can fail return 0 for
 * success and -1 for failure.
 */
#ifndef TVMSIM_TVMSIM_H
#define TVMSIM_TVMSIM_H

#include <stddef.h>
#include <stdint.h>
#include <tvmplat/platform.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tvmsim_Sim tvmsim_Sim;

/* ---- creation -------------------------------------------------------------
 * From a scenario file (INI; the README describes it), or the default
 * scenario when path is null or empty.  On failure: null, and err (when
 * given) holds a message naming the line and the key.  Only a regular file
 * of at most TVMSIM_SCENARIO_MAX bytes is read (a folder, a device or a FIFO
 * is refused with the reason, before anything is read). */
#define TVMSIM_SCENARIO_MAX (1024 * 1024)
tvmsim_Sim *tvmsim_Create(const char *scenario_path, char *err, size_t err_size);
tvmsim_Sim *tvmsim_CreateFromText(const char *scenario_text, char *err, size_t err_size);
void tvmsim_Destroy(tvmsim_Sim *sim);
/* The default scenario as an INI text. */
const char *tvmsim_DefaultScenarioText(void);

/* ---- where the device is connected (one at a time; attaching again
 * replaces the previous connection) ---------------------------------------- */

/* In-process on virtual COM n (plat_VirtualPortAttach). */
int tvmsim_AttachVirtual(tvmsim_Sim *sim, int com);

/* A pseudo-terminal whose slave is linked as COMn in port_dir (null: $TVM_PORTS,
 * else $XDG_RUNTIME_DIR/tvm/ports; created with mode 0700).  Refuses a port
 * directory that others can write (plat_PortDirCheck).  A pid file COMn.pid
 * beside the link names this process.  A COMn entry is refused while the
 * simulator its pid file names runs (or, without a pid file, while it points
 * to a live device); a link left by a simulator that is gone is replaced.
 * The link and the pid file are removed on detach.  While a pseudo-terminal
 * is attached, tvmsim_PtyService also gives its exclusive use (TIOCEXCL)
 * back once no client holds the port, as a serial port's last close does. */
int tvmsim_AttachPty(tvmsim_Sim *sim, int com, const char *port_dir, char *err, size_t err_size);
/* The descriptor to watch for input (-1 while unplugged); it changes when
 * the port is unplugged and comes back, so ask again after every service. */
int tvmsim_PtyFd(tvmsim_Sim *sim);
/* Reads what the host has written; call when tvmsim_PtyFd is readable. */
int tvmsim_PtyService(tvmsim_Sim *sim);
/* Path of the COMn link ("" when none). */
const char *tvmsim_PtyLink(tvmsim_Sim *sim);

/* Byte level.  The device's bytes go to sink as they leave the wire. */
typedef void (*tvmsim_Sink)(void *ctx, const uint8_t *data, uint32_t n);
int tvmsim_AttachSink(tvmsim_Sim *sim, tvmsim_Sink sink, void *ctx);
/* The host sends n bytes at the line settings; they arrive one by one at
 * their character times (advance the clock to let them arrive). */
int tvmsim_Feed(tvmsim_Sim *sim, const void *data, uint32_t n, const plat_Line *line);

void tvmsim_Detach(tvmsim_Sim *sim);

/* ---- faults -----------------------------------------------------------------
 * Reply faults act on the next `count` replies that match: address 1 or 3
 * (UAIL) or TVMSIM_HART, or TVMSIM_ANY; command the UAIL or HART command
 * number, or TVMSIM_ANY. */
#define TVMSIM_ANY (-1)
#define TVMSIM_HART 256

int tvmsim_DropReplies(tvmsim_Sim *sim, int count, int address, int command);
int tvmsim_CorruptReplies(tvmsim_Sim *sim, int count, int address, int command);
int tvmsim_DelayReplies(tvmsim_Sim *sim, int count, int address, int command, uint32_t ms);
/* Each byte leaves gap_ms after the end of the one before. */
int tvmsim_TrickleReplies(tvmsim_Sim *sim, int count, int address, int command, uint32_t gap_ms);
/* `bytes` of line noise (never '!' or FF) before the reply. */
int tvmsim_NoiseBeforeReplies(tvmsim_Sim *sim, int count, int address, int command, uint32_t bytes);
/* The port goes away for ms (virtual port unplugged, pseudo-terminal closed
 * and its link removed) and comes back.  When it cannot be had back (another
 * simulator took the COM number), the device stays unplugged and the status
 * says port_lost; tvmsim_PortError tells why.  The next unplug tries again. */
int tvmsim_Unplug(tvmsim_Sim *sim, uint32_t ms);
/* CMU state of a channel: 0 working loop, 1 open loop, 2, 3 faults;
 * -1 back to the scenario's. */
int tvmsim_SetChannelState(tvmsim_Sim *sim, int channel, int state);
/* The HART device on the channel stops answering (1) or answers again (0). */
int tvmsim_SetHartSilent(tvmsim_Sim *sim, int channel, int silent);
/* The HART device on the channel answers its next `replies` requests with
 * response code 32 ("busy") and carries none of them out. */
int tvmsim_SetHartBusy(tvmsim_Sim *sim, int channel, int replies);
/* The HART device of a channel (-1 when there is none): how many requests
 * of a command it carried out (answered with response code 0); the current
 * its output is fixed at (0: not fixed); its polling address. */
int tvmsim_HartCarried(tvmsim_Sim *sim, int channel, int command);
double tvmsim_HartFixedCurrent(tvmsim_Sim *sim, int channel);
int tvmsim_HartPollAddress(tvmsim_Sim *sim, int channel);
/* kPa per unit of a HART pressure units code as the simulated devices
 * convert it (from the units' definitions), 0 for other codes. */
double tvmsim_HartUnit_kPa(int code);
/* Switch contact 0 or 1 of a channel. */
#define TVMSIM_TOGGLE (-1)
#define TVMSIM_FOLLOW 2
int tvmsim_SetContact(tvmsim_Sim *sim, int channel, int contact,
                      int value /* TVMSIM_TOGGLE, 0 inactive, 1 active, TVMSIM_FOLLOW */);
int tvmsim_SetIdentityCode(tvmsim_Sim *sim, int code);
/* The CMU's frames on its own while PC mode is off: 1 on, 0 silent. */
int tvmsim_SetCmuFrames(tvmsim_Sim *sim, int on);
/* A fault in the console's words, e.g. "drop count=2 address=1 command=1"
 * (channels and contacts counted from 1 there).  Acts at once. */
int tvmsim_Fault(tvmsim_Sim *sim, const char *text, char *err, size_t err_size);

/* ---- state ------------------------------------------------------------------ */
typedef struct tvmsim_Status {
    double p_kPa; /* reference pressure (gauge, or absolute when so set) */
    double baro_kPa;
    float set_point_kPa;
    int32_t mode; /* 0 measure, 1 regulate, 2 vent */
    int32_t pc_mode;
    int32_t plugged;
    float current_mA[4];  /* loop currents, without the measuring noise */
    int32_t state[4];     /* CMU channel states */
    uint8_t relays;       /* switch inputs, 0 bit = active */
    int32_t hart_channel; /* -1: modem not connected */
    uint64_t requests;    /* requests understood */
    uint64_t replies;     /* replies sent */
    uint64_t overruns;    /* host bytes dropped: the device's receive buffer
                             (a few KiB) was full */
    int32_t port_lost;    /* the port could not be had back after an unplug */
} tvmsim_Status;

int tvmsim_GetStatus(tvmsim_Sim *sim, tvmsim_Status *out);
/* Why the port could not be had back after an unplug; "" when it was. */
const char *tvmsim_PortError(tvmsim_Sim *sim);

#ifdef __cplusplus
}
#endif

#endif /* TVMSIM_TVMSIM_H */
