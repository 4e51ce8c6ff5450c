// The unload sequence against a small device on a virtual port: regulation
// off only while regulating, leave PC mode with its repeats, close the port.
#include <string>
#include <vector>

#include "support/virtual_link.h"

namespace {

constexpr int kCom = 5;

// Collects request payloads ("1;8;0;") and answers with status 0 when told to.
struct Device {
    RequestCollector rx;
    std::vector<std::string> requests;
    bool answer = false;

    static void received(void *ctx, uint8_t b, const plat_Line *) {
        auto *d = static_cast<Device *>(ctx);
        std::string payload;
        if (!d->rx.feed(b, payload)) return;
        d->requests.push_back(payload);
        if (d->answer) SendUailReply(kCom, "1;$0;");
    }
};

struct Unload : VirtualLink {
    Device dev;
    void SetUp() override {
        VirtualLink::SetUp();
        plat_VirtualDevice vd{};
        vd.ctx = &dev;
        vd.received = Device::received;
        ASSERT_EQ(plat_VirtualPortAttach(kCom, &vd), 0);
        open_calibrator_port(kCom);
    }
    void TearDown() override {
        plat_VirtualPortDetach(kCom);
        Dev.Mode = 0;
        VirtualLink::TearDown();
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
