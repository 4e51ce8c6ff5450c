// SPDX-License-Identifier: GPL-3.0-or-later
// The replaceable global allocation functions of a test program, with a
// switch that makes them fail.  Plain malloc/free underneath, so that the
// sanitizers still see every block.
#include "tvmtest/failing_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> g_left{-1};  // allocations still allowed; -1: not armed
std::atomic<long> g_refused{0};

void *allocate(std::size_t n) {
    long left = g_left.load();
    while (left >= 0) {
        if (left == 0) {
            ++g_refused;
            throw std::bad_alloc();
        }
        if (g_left.compare_exchange_weak(left, left - 1)) break;
    }
    if (void *p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

namespace tvmtest {

AllocationsFail::AllocationsFail(long succeed) {
    g_refused = 0;
    g_left = succeed < 0 ? 0 : succeed;
}

AllocationsFail::~AllocationsFail() { g_left = -1; }

long AllocationsFail::Refused() { return g_refused.load(); }

}  // namespace tvmtest

void *operator new(std::size_t n) { return allocate(n); }
void *operator new[](std::size_t n) { return allocate(n); }
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void *operator new[](std::size_t n, const std::nothrow_t &t) noexcept { return operator new(n, t); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
