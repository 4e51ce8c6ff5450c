// SPDX-License-Identifier: GPL-3.0-or-later
// Clock, thread timers, one-shot events and virtual time.
//
// One process-wide list of timers and events.  A timer runs on the thread
// that set it, inside that thread's event loop (plat_Dispatch or
// plat_Advance), never at the same time as anything else on that thread.
// Events model hardware (a serial line delivering bytes): they also run
// during plat_Sleep, which thread timers never do, like a thread that sleeps
// without dispatching its messages.
#include "tvmplat/platform.h"
#include "tvmplat/c_export.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

struct Item {
    uint32_t id;
    bool timer;  // periodic thread timer, else one-shot event
    uint64_t period_us;
    uint64_t due_us;
    uint64_t seq;  // order of setting, for equal due times
    plat_TimerProc tproc;
    plat_EventProc eproc;
    void *ctx;
    pthread_t owner;
};

struct Clock {
    bool virt = false;
    uint64_t virt_us = 0;
    uint64_t real_base_us = 0;  // monotonic time at first use
    std::vector<Item> items;
    uint32_t next_id = 1;
    uint64_t next_seq = 1;
    int tfd = -1;
    // What the descriptor is armed for: its next expiry and, for a periodic
    // timer, its interval (the kernel repeats it without being asked).
    bool fd_armed = false;
    uint64_t fd_next_us = 0;
    uint64_t fd_period_us = 0;
};

// Never destroyed: the link library's unload sequence still kills its timer
// while the process exits, after static objects may have been destroyed.
Clock &clk() {
    static Clock *c = new Clock;
    return *c;
}

uint64_t monotonic_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

uint64_t now_us() {
    Clock &c = clk();
    return c.virt ? c.virt_us : monotonic_us();
}

uint32_t new_id() {
    Clock &c = clk();
    uint32_t id;
    do {
        id = c.next_id++;
        if (c.next_id == 0) c.next_id = 1;
    } while (id == 0 || std::any_of(c.items.begin(), c.items.end(), [id](const Item &i) { return i.id == id; }));
    return id;
}

void set_fd(uint64_t due_us, uint64_t period_us) {
    Clock &c = clk();
    itimerspec its{};
    its.it_value.tv_sec = time_t(due_us / 1000000u);
    its.it_value.tv_nsec = long(due_us % 1000000u) * 1000;
    its.it_interval.tv_sec = time_t(period_us / 1000000u);
    its.it_interval.tv_nsec = long(period_us % 1000000u) * 1000;
    timerfd_settime(c.tfd, TFD_TIMER_ABSTIME, &its, nullptr);
    c.fd_armed = due_us != 0;
    c.fd_next_us = due_us;
    c.fd_period_us = period_us;
}

// Arms the timer descriptor for the earliest item on the real clock.  A
// periodic timer that comes first is armed with its period: while it stays
// first and on time, its ticks need no system call (the library's step
// timer ticks 18 times a second, idle or not).
void rearm() {
    Clock &c = clk();
    if (c.tfd < 0) return;
    if (c.virt || c.items.empty()) {
        if (c.fd_armed) set_fd(0, 0);
        return;
    }
    const Item *first = &c.items.front();
    for (const Item &i : c.items)
        if (i.due_us < first->due_us) first = &i;
    uint64_t due = first->due_us;
    uint64_t period = first->timer ? first->period_us : 0;
    const uint64_t now = monotonic_us();
    if (due <= now) due = now + 1, period = 0;                                  // due already: fire at once
    if (c.fd_armed && c.fd_period_us == period && c.fd_next_us == due) return;  // armed so already
    set_fd(due, period);
}

// Takes the descriptor's expiries and notes when it fires next.
void drain_fd() {
    Clock &c = clk();
    if (c.tfd < 0) return;
    uint64_t n;
    const ssize_t got = read(c.tfd, &n, sizeof n);  // one read takes them all
    (void)got;
    if (!c.fd_armed) return;
    const uint64_t now = monotonic_us();
    if (c.fd_period_us) {
        if (c.fd_next_us <= now) c.fd_next_us += ((now - c.fd_next_us) / c.fd_period_us + 1) * c.fd_period_us;
    } else if (c.fd_next_us <= now) {
        c.fd_armed = false;
    }
}

// Index of the item to run next among those due by `limit`, or -1.
// Timers come before events at the same time, then the order of setting.
int next_due(uint64_t limit, bool timers_too) {
    Clock &c = clk();
    pthread_t self = pthread_self();
    int best = -1;
    for (size_t k = 0; k < c.items.size(); ++k) {
        const Item &i = c.items[k];
        if (i.due_us > limit) continue;
        if (i.timer && (!timers_too || !pthread_equal(i.owner, self))) continue;
        if (!i.timer && !pthread_equal(i.owner, self)) continue;
        if (best < 0) {
            best = int(k);
            continue;
        }
        const Item &b = c.items[size_t(best)];
        if (i.due_us != b.due_us ? i.due_us < b.due_us : i.timer != b.timer ? i.timer : i.seq < b.seq) best = int(k);
    }
    return best;
}

// Runs item k (found by next_due).  A timer is rescheduled first, so that
// it may kill itself from its callback.
void run_item(size_t k, uint64_t now) {
    Clock &c = clk();
    Item it = c.items[k];
    if (it.timer) {
        Item &t = c.items[k];
        t.due_us += t.period_us;
        // On the real clock a late timer does not pile up calls: like a
        // Windows timer message, it comes once and then a period later.
        if (!c.virt && t.due_us <= now) t.due_us = now + t.period_us;
        t.seq = c.next_seq++;
        // A callback is the other libraries' code: whatever it throws
        // stays on this side of the event loop.
        tvmplat::guard_export_void("timer", [&] { it.tproc(it.id, it.ctx); });
    } else {
        c.items.erase(c.items.begin() + long(k));
        tvmplat::guard_export_void("event", [&] { it.eproc(it.ctx); });
    }
}

// Virtual clock: runs everything due up to `target` in time order.
void advance_to(uint64_t target, bool timers_too) {
    Clock &c = clk();
    for (;;) {
        int k = next_due(target, timers_too);
        if (k < 0) break;
        uint64_t due = c.items[size_t(k)].due_us;
        if (due > c.virt_us) c.virt_us = due;
        run_item(size_t(k), c.virt_us);
    }
    if (target > c.virt_us) c.virt_us = target;
}

}  // namespace

extern "C" {

uint64_t plat_NowUs(void) { return now_us(); }

uint32_t plat_GetTickCount(void) {
    Clock &c = clk();
    if (c.virt) return uint32_t(c.virt_us / 1000u);
    return uint32_t(monotonic_us() / 1000u);
}

void plat_Sleep(uint32_t ms) {
    Clock &c = clk();
    if (c.virt) {
        advance_to(c.virt_us + uint64_t(ms) * 1000u, false);
        return;
    }
    timespec ts{time_t(ms / 1000u), long(ms % 1000u) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void plat_UseVirtualTime(int on, uint32_t start_ms) {
    Clock &c = clk();
    uint64_t old_now = now_us();
    c.virt = on != 0;
    if (c.virt) c.virt_us = uint64_t(start_ms) * 1000u;
    uint64_t new_now = now_us();
    // Timers and events keep their remaining time on the new clock.
    for (Item &i : c.items) {
        uint64_t left = i.due_us > old_now ? i.due_us - old_now : 0;
        i.due_us = new_now + left;
    }
    rearm();
}

int plat_IsVirtualTime(void) { return clk().virt ? 1 : 0; }

void plat_AdvanceUs(uint64_t us) {
    Clock &c = clk();
    if (!c.virt) return;
    advance_to(c.virt_us + us, true);
}

void plat_Advance(uint32_t ms) { plat_AdvanceUs(uint64_t(ms) * 1000u); }

uint32_t plat_SetTimer(uint32_t period_ms, plat_TimerProc proc, void *ctx) {
    return tvmplat::guard_export("plat_SetTimer", 0u, [&]() -> uint32_t {
        if (period_ms == 0 || !proc) return 0;
        Clock &c = clk();
        Item i{};
        i.id = new_id();
        i.timer = true;
        i.period_us = uint64_t(period_ms) * 1000u;
        i.due_us = now_us() + i.period_us;
        i.seq = c.next_seq++;
        i.tproc = proc;
        i.ctx = ctx;
        i.owner = pthread_self();
        c.items.push_back(i);
        rearm();
        return i.id;
    });
}

static int remove_item(uint32_t id, bool timer) {
    Clock &c = clk();
    auto it = std::find_if(c.items.begin(), c.items.end(),
                           [&](const Item &i) { return i.id == id && i.timer == timer; });
    if (it == c.items.end()) return 0;
    c.items.erase(it);
    rearm();
    return 1;
}

int plat_KillTimer(uint32_t id) { return id ? remove_item(id, true) : 0; }

uint32_t plat_PostEvent(uint64_t delay_us, plat_EventProc proc, void *ctx) {
    return tvmplat::guard_export("plat_PostEvent", 0u, [&]() -> uint32_t {
        if (!proc) return 0;
        Clock &c = clk();
        Item i{};
        i.id = new_id();
        i.timer = false;
        i.due_us = now_us() + delay_us;
        i.seq = c.next_seq++;
        i.eproc = proc;
        i.ctx = ctx;
        i.owner = pthread_self();
        c.items.push_back(i);
        rearm();
        return i.id;
    });
}

int plat_CancelEvent(uint32_t id) { return id ? remove_item(id, false) : 0; }

int plat_TimerFd(void) {
    Clock &c = clk();
    if (c.tfd < 0) {
        c.tfd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        rearm();
    }
    return c.tfd;
}

int plat_Dispatch(void) {
    Clock &c = clk();
    drain_fd();
    int ran = 0;
    uint64_t now = now_us();
    // Each item due now runs once; what its callbacks set runs next time.
    uint64_t horizon = c.next_seq;
    for (;;) {
        int k = next_due(now, true);
        if (k < 0 || c.items[size_t(k)].seq >= horizon) break;
        run_item(size_t(k), now);
        ++ran;
    }
    rearm();
    return ran;
}

int plat_RunLoop(uint32_t ms, int (*stop)(void *ctx), void *ctx) {
    Clock &c = clk();
    if (c.virt) {
        // In steps of a millisecond so that stop is checked often.
        for (uint32_t t = 0; t < ms; ++t) {
            plat_Advance(1);
            if (stop && stop(ctx)) return 1;
        }
        return 0;
    }
    int fd = plat_TimerFd();
    uint64_t end = monotonic_us() + uint64_t(ms) * 1000u;
    for (;;) {
        uint64_t now = monotonic_us();
        if (now >= end) return 0;
        pollfd p{fd, POLLIN, 0};
        int wait_ms = int((end - now + 999) / 1000);
        poll(&p, 1, wait_ms);
        plat_Dispatch();
        if (stop && stop(ctx)) return 1;
    }
}

}  // extern "C"
