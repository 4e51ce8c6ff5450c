// SPDX-License-Identifier: GPL-3.0-or-later
// Loads the link library the way the workstation does: by path at run time,
// resolving its export, and runs the platform's event loop on the real clock.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <tvm/tdev.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <tvmtest/build_paths.h>

namespace {

using SetTaskFn = int32_t (*)(int32_t, void *);
using SinkFn = void (*)(const char *, void *);
using SetSinkFn = void (*)(SinkFn, void *);
using RunLoopFn = int (*)(uint32_t, int (*)(void *), void *);

int ticks_seen = 0;
void count_ticks(const char *line, void *) {
    if (std::strcmp(line, "OnTimer is NNLL !!! ") == 0) ++ticks_seen;
}
int changes = 0;
void on_change() { ++changes; }

template <typename F>
F resolve(void *lib, const char *name) {
    return reinterpret_cast<F>(dlsym(lib, name));
}

TEST(Loader, LoadsResolvesBindsAndTicks) {
    void *lib = dlopen(tvmtest::built::tvm_library, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto set_task = resolve<SetTaskFn>(lib, "SetTask");
    auto set_sink = resolve<SetSinkFn>(lib, "plat_SetDebugSink");
    auto run_loop = resolve<RunLoopFn>(lib, "plat_RunLoop");
    ASSERT_TRUE(set_task && set_sink && run_loop);

    TDev *dev = nullptr;
    EXPECT_EQ(set_task(2, &dev), 0);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->Size, sizeof(TDev));
    EXPECT_STREQ(dev->Signature, "TDev");
    dev->OnChange = on_change;

    set_sink(count_ticks, nullptr);
    run_loop(
        600, [](void *) { return ticks_seen >= 5 ? 1 : 0; }, nullptr);
    EXPECT_GE(ticks_seen, 5) << "the 55 ms sequencer ticks arrive through the event loop";

    // The connect task publishes its search state through the callback.
    char ports[] = "/tmp/tvm-loader-XXXXXX";
    ASSERT_NE(mkdtemp(ports), nullptr);
    setenv("TVM_PORTS", ports, 1);  // no real port takes part
    EXPECT_EQ(set_task(3, nullptr), 0);
    run_loop(
        2000, [](void *) { return changes > 0 ? 1 : 0; }, nullptr);
    EXPECT_GT(changes, 0);
    EXPECT_EQ(dev->LinkState, 1) << "searching";

    set_sink(nullptr, nullptr);
    EXPECT_EQ(dlclose(lib), 0);
    rmdir(ports);
}

}  // namespace
