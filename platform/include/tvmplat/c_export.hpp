// SPDX-License-Identifier: GPL-3.0-or-later
// The C boundary of our libraries.  Their callers are C programs, Qt's event
// loop or a program built with another compiler: none of them can take a C++
// exception.  An exported function runs its body through guard_export, which
// turns an exception (memory running out above all) into the function's
// error value and a line on the trace.
#ifndef TVMPLAT_C_EXPORT_HPP
#define TVMPLAT_C_EXPORT_HPP

#include <cstdio>
#include <exception>
#include <new>
#include <type_traits>

#include "tvmplat/platform.h"

namespace tvmplat {

// Writes "<where>: <what>" to the trace without allocating.
inline void trace_exception(const char *where, const char *what) noexcept {
    char line[256];
    std::snprintf(line, sizeof line, "%s: %s", where, what);
    plat_OutputDebugString(line);
}

// Runs body(); an exception is traced and gives false.
template <class F>
bool ran_whole(const char *where, F &&body) noexcept {
    try {
        body();
        return true;
    } catch (const std::bad_alloc &) {
        trace_exception(where, "out of memory");
    } catch (const std::exception &e) {
        trace_exception(where, e.what());
    } catch (...) {
        trace_exception(where, "unknown failure");
    }
    return false;
}

// body()'s result, or on_error when it throws.
template <class F>
std::invoke_result_t<F &> guard_export(const char *where, std::invoke_result_t<F &> on_error, F &&body) noexcept {
    std::invoke_result_t<F &> result = on_error;
    ran_whole(where, [&] { result = body(); });
    return result;
}

template <class F>
void guard_export_void(const char *where, F &&body) noexcept {
    ran_whole(where, body);
}

}  // namespace tvmplat

#endif
