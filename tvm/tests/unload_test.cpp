// The unload sequence against a small device on a virtual port: regulation
// off only while regulating, leave PC mode with its repeats, close the port.
#include <gtest/gtest.h>
#include <tvm/serial232.h>
#include <tvm/tvm.h>
#include <tvm/uail.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kCom = 5;

// Collects request payloads ("1;8;0;") and answers the leave-PC-mode command
// with status 0 when told to.
struct Device {
    std::string line;
    std::vector<std::string> requests;
    bool answer = false;

    static void received(void *ctx, uint8_t b, const plat_Line *) {
        auto *d = static_cast<Device *>(ctx);
        if (b != '\r') {
            d->line.push_back(char(b));
            return;
        }
        // FF ':' payload crc
        std::string f = d->line;
        d->line.clear();
        size_t colon = f.find(':');
        size_t last = f.rfind(';');
        if (colon == std::string::npos || last == std::string::npos) return;
        d->requests.push_back(f.substr(colon + 1, last - colon));
        if (d->answer) {
            const char *body = "1;$0;";
            char reply[32];
            snprintf(reply, sizeof reply, "!%s%u\r", body, unsigned(CalcMemCRC(body, 5)));
            plat_VirtualPortSend(kCom, reply, uint32_t(std::string(reply).size()));
        }
    }
};

struct Unload : ::testing::Test {
    Device dev;
    void SetUp() override {
        KillTimerProc();
        plat_UseVirtualTime(1, 0);
        Serial_Reset();
        plat_VirtualDevice vd{};
        vd.ctx = &dev;
        vd.received = Device::received;
        ASSERT_EQ(plat_VirtualPortAttach(kCom, &vd), 0);
        hCalibratorPort = OpenPortAsync(kCom, 9600, 8, PLAT_NOPARITY, PLAT_ONESTOPBIT);
        ASSERT_TRUE(IsPortOpen(hCalibratorPort));
    }
    void TearDown() override {
        plat_VirtualPortDetach(kCom);
        Serial_Reset();
        Dev.Mode = 0;
        plat_UseVirtualTime(0, 0);
        SetTimerProc(TVM_TICK_MS);
    }
};

TEST_F(Unload, RegulatingSilentCalibratorGetsRegulationOffAndFourLeaves) {
    Dev.Mode = 1;
    ExitDll();
    plat_Advance(100);  // the last one is sent without waiting
    EXPECT_EQ(dev.requests,
              (std::vector<std::string>{"1;3;0;", "1;8;0;", "1;8;0;", "1;8;0;", "1;8;0;"}));
    EXPECT_EQ(plat_VirtualPortIsOpen(kCom), 0) << "the port is closed";
    EXPECT_EQ(TimerId, 0u) << "the sequencer is stopped";
}

TEST_F(Unload, VentingCalibratorThatAnswersGetsOneLeave) {
    Dev.Mode = 2;
    dev.answer = true;
    ExitDll();
    EXPECT_EQ(dev.requests, (std::vector<std::string>{"1;8;0;"}));
    EXPECT_EQ(plat_VirtualPortIsOpen(kCom), 0);
}

TEST_F(Unload, OnChangeIsClearedFirst) {
    Dev.OnChange = [] {};
    ExitDll();
    EXPECT_EQ(Dev.OnChange, nullptr);
}

}  // namespace
