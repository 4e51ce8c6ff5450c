// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of the serial layer on the GUI thread: probing opens all 253 port
// numbers in one step (the slowest serial operation), every receiving step
// reads the calibrator port once, and the virtual line runs whole
// verification runs in virtual time.
#include <benchmark/benchmark.h>
#include <tvm/serial232.h>
#include <tvm/tvm.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// A port directory with `count` pseudo-terminals as COM1.. (none: every
// number is missing).
struct Ports {
    std::string dir;
    std::vector<int> masters;
    explicit Ports(int count) {
        char tmpl[] = "/tmp/tvm-bench-ports-XXXXXX";
        dir = mkdtemp(tmpl) ? tmpl : "/nonexistent";
        setenv("TVM_PORTS", dir.c_str(), 1);
        for (int n = 1; n <= count; ++n) {
            int m = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
            if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) continue;
            masters.push_back(m);
            std::string link = dir + "/COM" + std::to_string(n);
            if (symlink(ptsname(m), link.c_str()) != 0) continue;
        }
    }
    ~Ports() {
        for (int m : masters) close(m);
        std::filesystem::remove_all(dir);
        unsetenv("TVM_PORTS");
    }
};

void BM_ScanOpenPorts(benchmark::State &state) {
    KillTimerProc();
    Ports ports(int(state.range(0)));
    Serial_Reset();
    for (auto _ : state) {
        int opened = ScanOpenPorts(PortTable, 9600, PLAT_NOPARITY, PLAT_ONESTOPBIT);
        benchmark::DoNotOptimize(opened);
        state.PauseTiming();
        ClosePorts(-1, PortTable);  // sleeps 1 ms a port: not what is measured
        state.ResumeTiming();
    }
    Serial_Reset();
}
BENCHMARK(BM_ScanOpenPorts)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond);

// A receiving step with nothing arrived yet: the common case.
void BM_ReadPortAsyncNothingWaiting(benchmark::State &state) {
    KillTimerProc();
    Ports ports(1);
    Serial_Reset();
    hCalibratorPort = OpenPortAsync(1, 9600, 8, PLAT_NOPARITY, PLAT_ONESTOPBIT);
    char buf[SERIAL_RXBUF_SIZE];
    for (auto _ : state) benchmark::DoNotOptimize(ReadPortAsync(hCalibratorPort, buf, sizeof buf));
    Serial_Reset();
}
BENCHMARK(BM_ReadPortAsyncNothingWaiting);

// Bytes through a virtual line in virtual time (each one is a clock event).
void no_rx(void *, uint8_t, const plat_Line *) {}

void BM_VirtualLineBytes(benchmark::State &state) {
    KillTimerProc();
    plat_UseVirtualTime(1, 0);
    plat_VirtualDevice dev{nullptr, nullptr, nullptr, no_rx, nullptr};
    plat_VirtualPortAttach(9, &dev);
    const plat_Line line{9600, 8, PLAT_NOPARITY, PLAT_ONESTOPBIT, 0};
    plat_Port h = plat_PortOpen(9, &line);
    std::vector<char> block(1000, 'x');
    char buf[1024];
    for (auto _ : state) {
        plat_VirtualPortSend(9, block.data(), uint32_t(block.size()));
        plat_Advance(1100);  // 1000 characters at 9600 8N1: 1041.7 ms
        benchmark::DoNotOptimize(plat_PortRead(h, buf, sizeof buf));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(block.size()));
    plat_PortClose(h);
    plat_VirtualPortDetach(9);
    plat_UseVirtualTime(0, 0);
}
BENCHMARK(BM_VirtualLineBytes);

}  // namespace

BENCHMARK_MAIN();
