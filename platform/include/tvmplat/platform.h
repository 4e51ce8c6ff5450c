// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * libtvmplatform: the Linux services the workstation's libraries rely on.
 *
 * One shared library, so that the program, the link library and the
 * simulator see one clock, one timer list and one set of ports.  Plain C
 * linkage: usable from C, C++ and a foreign-function interface.
 *
 * Everything here is meant for one thread (the owner's event loop thread);
 * timers remember the thread that created them and only run there.
 *
 * Conventions: functions that can fail return 0 for success and a negative
 * number for failure unless said otherwise.
 */
#ifndef TVMPLAT_PLATFORM_H
#define TVMPLAT_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ======================================================================
 * Clock
 * ====================================================================== */

/* 32-bit millisecond tick count that wraps (CLOCK_MONOTONIC, or the virtual
 * clock while virtual time is on). */
uint32_t plat_GetTickCount(void);

/* Microseconds on the same clock (64-bit, does not wrap). */
uint64_t plat_NowUs(void);

/* Sleep.  On the virtual clock this advances virtual time by ms (running
 * whatever falls due on the way). */
void plat_Sleep(uint32_t ms);

/* ======================================================================
 * Virtual time
 *
 * plat_UseVirtualTime(1) switches the clock, the timers, Sleep and the
 * virtual serial ports to a clock that moves only in plat_Advance.  The
 * virtual clock starts at start_ms (so tests can place the 32-bit wrap).
 * plat_UseVirtualTime(0) returns to the real clock.  Timers and events that
 * are set keep their remaining time on the new clock.  plat_Sleep on the
 * virtual clock runs due events (hardware) but never thread timers.
 * ====================================================================== */
void plat_UseVirtualTime(int on, uint32_t start_ms);
int plat_IsVirtualTime(void);

/* Advance the virtual clock by ms, running in time order every timer
 * callback and event that falls due on the way (timers before events that
 * fall due at the same microsecond, then in the order they were set). */
void plat_Advance(uint32_t ms);
void plat_AdvanceUs(uint64_t us);

/* ======================================================================
 * Thread timers
 * ====================================================================== */

typedef void (*plat_TimerProc)(uint32_t id, void *ctx);

/* Periodic timer; the first call comes period_ms after setting.  Returns the
 * timer id (never 0), or 0 when refused (period 0 or null proc). */
uint32_t plat_SetTimer(uint32_t period_ms, plat_TimerProc proc, void *ctx);

/* 1 when the timer was killed, 0 when there is no such timer. */
int plat_KillTimer(uint32_t id);

/* One-shot event, delay in microseconds; returns its id (never 0). */
typedef void (*plat_EventProc)(void *ctx);
uint32_t plat_PostEvent(uint64_t delay_us, plat_EventProc proc, void *ctx);
int plat_CancelEvent(uint32_t id);

/* A descriptor that is readable when a timer or event is due (real clock).
 * Watch it with poll/select or a QSocketNotifier, then call plat_Dispatch. */
int plat_TimerFd(void);

/* Runs every due timer callback and event on the calling thread; returns
 * how many ran.  On the virtual clock it runs what is due at the current
 * virtual time. */
int plat_Dispatch(void);

/* Console event loop: for ms milliseconds (real clock: polls the timer
 * descriptor and dispatches; virtual clock: plat_Advance(ms)).  Stops early
 * when stop is not null and returns nonzero after a dispatch.  Returns 1 when
 * stopped early, 0 when the time ran out. */
int plat_RunLoop(uint32_t ms, int (*stop)(void *ctx), void *ctx);

/* ======================================================================
 * Debug output
 *
 * A trace line (Windows-1251 text) goes to the sink below when one is set,
 * and further only when asked for: as UTF-8 to standard error when
 * TVM_TRACE=1, to syslog (ident "tvm", priority debug) when
 * TVM_TRACE=journal.
 * ====================================================================== */
void plat_OutputDebugString(const char *text_cp1251);

typedef void (*plat_DebugSink)(const char *text_cp1251, void *ctx);
void plat_SetDebugSink(plat_DebugSink sink, void *ctx);

/* ======================================================================
 * Code page: Windows-1251 <-> UTF-8
 *
 * n is the input length, or (size_t)-1 for a zero-terminated text.  The
 * output is always zero-terminated when size > 0 and never cut inside a
 * character.  Returns the output length without the terminator.  Characters
 * with no Windows-1251 form become '?'; malformed UTF-8 bytes become '?'.
 * ====================================================================== */
size_t plat_Cp1251ToUtf8(const char *src, size_t n, char *dst, size_t size);
size_t plat_Utf8ToCp1251(const char *src, size_t n, char *dst, size_t size);

/* ======================================================================
 * Profile (INI) files, with the Windows profile rules
 *
 * file is a path on disk (UTF-8); sections, keys and values are bytes
 * (Windows-1251).  Section and key names compare case-insensitively (ASCII).
 * A missing file, section or key reads as the default.  Lines that are not
 * "[section]", "key=value", blank or ";comment" are ignored.  Blanks around
 * names and values, and quotes around a whole value, are dropped on read.
 * Lines longer than 65536 bytes, and files over 16 MiB or that are not
 * regular files, count as missing (reads give the default, writes fail).
 * ====================================================================== */

/* Copies the value (or def) into buf, cut to size - 1 bytes; returns the
 * number of bytes copied.  buf null or size 0: returns 0, writes nothing.
 * Null section, key or file read as missing; null def reads as "". */
uint32_t plat_GetPrivateProfileString(const char *section, const char *key, const char *def, char *buf, uint32_t size,
                                      const char *file);
/* Value null deletes the key; key null deletes the section.  Returns 1 on
 * success, 0 on failure.  The file is replaced atomically (other sections,
 * keys, comments and their order stay; a missing file is created; a write
 * that changes nothing leaves the file alone).  Fails, writing nothing, for
 * names or values that would break the line structure: a line break, '=' in
 * a key or a key starting with ';' or '[', ']' in a section name. */
int plat_WritePrivateProfileString(const char *section, const char *key, const char *value, const char *file);
/* Leading decimal integer of the value, or def when missing or not a number. */
int32_t plat_GetPrivateProfileInt(const char *section, const char *key, int32_t def, const char *file);
/* Struct values: two upper-case hex digits per byte, then the checksum byte
 * (sum of the bytes modulo 256) as two hex digits.  Get returns 1 and fills
 * data only when length and checksum match; otherwise 0 and data untouched.
 * Hex digits may be lower-case on read.  data null or size 0: both return 0
 * and change nothing. */
int plat_WritePrivateProfileStruct(const char *section, const char *key, const void *data, uint32_t size,
                                   const char *file);
int plat_GetPrivateProfileStruct(const char *section, const char *key, void *data, uint32_t size, const char *file);

/* ======================================================================
 * Serial ports by COM number (1..253)
 *
 * COM n is the entry "COMn" in the port directory ($TVM_PORTS, default
 * <runtime>/tvm/ports, see plat_RuntimeDir): a device node or a symlink to
 * one.  Without XDG_RUNTIME_DIR (after su, over ssh) the runtime folder
 * counts only while it is the user's own and nobody else can write it.  Without
 * a port directory COM 1.. are the system's serial devices in a stable order
 * (/dev/serial/by-id entries, then ttyACM, ttyUSB, ttyS).  A number bound to a
 * virtual device (below) opens that device instead.
 * ====================================================================== */

typedef intptr_t plat_Port;               /* like a Windows HANDLE */
#define PLAT_INVALID_PORT ((plat_Port)-1) /* 0 also means "not open" */

enum { PLAT_NOPARITY = 0, PLAT_ODDPARITY = 1, PLAT_EVENPARITY = 2 };
enum { PLAT_ONESTOPBIT = 0, PLAT_TWOSTOPBITS = 2 };

typedef struct plat_Line {
    uint32_t baud;
    uint8_t data_bits; /* 5..8 */
    uint8_t parity;    /* PLAT_NOPARITY, PLAT_ODDPARITY, PLAT_EVENPARITY */
    uint8_t stop_bits; /* PLAT_ONESTOPBIT, PLAT_TWOSTOPBITS */
    uint8_t reserved;
} plat_Line;

/* Bits on the wire per character: start + data + parity + stop. */
uint32_t plat_LineCharBits(const plat_Line *line);

/* Path of COM n's device (real ports); 0 on success, -1 when none, when it
 * does not fit in buf, or when n is bound to a virtual device.  $TVM_PORTS,
 * when set, is the port directory even if it does not exist (then there are
 * no real ports); the default directory counts only when it exists. */
int plat_PortPath(int com, char *buf, size_t size);

/* The user's runtime folder: $XDG_RUNTIME_DIR, else ${TMPDIR:-/tmp}/tvm-<uid>
 * (the folder scripts/run-station and the simulator use then).  0 on
 * success, -1 when it does not fit in buf. */
int plat_RuntimeDir(char *buf, size_t size);

/* Whether dir may serve as a port directory: a folder of this user or of
 * root that neither group nor others can write (whoever can write it can
 * plant a COMn and play a calibrator).  0 when fit; -1 otherwise, with the
 * reason (naming dir) in why when given.  A refused port directory gives no
 * real ports at all; the serial layer says so once on the trace and on
 * standard error. */
int plat_PortDirCheck(const char *dir, char *why, size_t size);

/* plat_PortDirCheck for a port directory that may have to be made first
 * (by a simulator): the per-user runtime folder and the folder it is made
 * in are checked before anything is made (no planted link, no folder of
 * another user, none that others may write unless it is sticky like
 * /tmp); the missing folders are made with mode 0700, each checked to be a
 * folder of this user.  0 when the directory is fit, -1 with the reason. */
int plat_PortDirPrepare(const char *dir, char *why, size_t size);

/* Opens exclusively, non-blocking, raw, with the line settings.  Fails at
 * once (PLAT_INVALID_PORT) when the port does not exist, is busy or the
 * settings cannot be applied.  Busy includes a port another process of ours
 * holds (an flock besides TIOCEXCL, which root ignores).  Terminals that
 * belong to a session are refused with a line on the trace: /dev/tty, the
 * console, the virtual consoles, and any terminal that is the controlling
 * terminal of a running process.  The terminal settings found at open are
 * restored at close.  Handles are never 0 or -1, and a closed handle stays
 * invalid (it is not handed out again).
 *
 * A port that vanishes (device unplugged, pseudo-terminal master closed,
 * virtual port unplugged) makes every call on its handle fail (-1) until it
 * is closed; plat_PortClose then returns 0. */
plat_Port plat_PortOpen(int com, const plat_Line *line);
int plat_PortClose(plat_Port h);
int plat_PortSetLine(plat_Port h, const plat_Line *line);
/* The settings last applied (pseudo-terminals keep no parity of their own). */
int plat_PortGetLine(plat_Port h, plat_Line *line);
int plat_PortPurge(plat_Port h); /* discard both queues */
/* There is no error state to clear; 0 while the port is usable, else -1. */
int plat_PortClearErrors(plat_Port h);
int plat_PortBytesWaiting(plat_Port h); /* bytes readable now, -1 on failure */
/* Queues without blocking; returns the count queued or -1.  What the
 * driver does not take at once waits in a small buffer of the handle
 * (16 KiB) and is handed on by the handle's later calls; beyond it a write
 * queues part and returns less than n.  A purge discards that buffer too. */
int plat_PortWrite(plat_Port h, const void *data, uint32_t n);
/* Reads only what waits; returns the count read (0..n) or -1. */
int plat_PortRead(plat_Port h, void *buf, uint32_t n);

/* ---- virtual ports (in-process devices on the virtual clock) -----------
 *
 * The host's bytes reach the device one at a time at their character times
 * (plat_LineCharBits at the line's current speed); the device's bytes become
 * readable by the host likewise, queued behind what is still on the line.
 * The device sees the line settings with every byte and decides itself
 * whether it understands them.  Arrivals are events on the platform clock
 * (plat_PostEvent): exact in virtual time, delivered by plat_Dispatch on the
 * real clock.
 *
 * The line has no transmit buffer: what the host writes is on the line, and
 * a purge empties only the host's input queue (bytes still on the line
 * arrive after it).  Closing the port lets the host's last bytes finish;
 * device bytes that arrive while the host has the port closed are dropped.
 * Callbacks may call the functions below (a device answers from received).
 * closed() comes when the host closes the port and when the connection ends
 * because the port was unplugged, detached or attached to another device.
 */
typedef struct plat_VirtualDevice {
    void *ctx;
    void (*opened)(void *ctx, const plat_Line *line);       /* may be null */
    void (*line_changed)(void *ctx, const plat_Line *line); /* may be null */
    void (*received)(void *ctx, uint8_t byte, const plat_Line *line);
    void (*closed)(void *ctx); /* may be null */
} plat_VirtualDevice;

/* Binds COM n to the device (the struct is copied; received must be set).
 * Bound numbers take precedence over the port directory; binding a bound
 * number again replaces the device.  0 ok, -1 bad number or device.
 * Detach gives the number back to the port directory; -1 when not bound. */
int plat_VirtualPortAttach(int com, const plat_VirtualDevice *dev);
int plat_VirtualPortDetach(int com);
/* Device -> host.  Returns the count queued, or -1 when nothing is attached
 * or the port is unplugged. */
int plat_VirtualPortSend(int com, const void *data, uint32_t n);
/* Unplugged: an open handle fails reads and writes, opening fails, bytes in
 * flight are lost.  Plugging back in lets the port be opened again. */
int plat_VirtualPortSetPlugged(int com, int plugged);
/* 1 while the host has the port open. */
int plat_VirtualPortIsOpen(int com);

#ifdef __cplusplus
}
#endif

#endif /* TVMPLAT_PLATFORM_H */
