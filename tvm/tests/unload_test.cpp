// SPDX-License-Identifier: GPL-3.0-or-later
// The unload sequence against a small device on a virtual port: regulation
// off only while regulating, leave PC mode with its repeats, close the port;
// and against the simulator in the middle of a search.
#include <functional>
#include <string>
#include <vector>

#include "support/verify_link.h"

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
    EXPECT_EQ(dev.requests, (std::vector<std::string>{"1;3;0;", "1;8;0;", "1;8;0;", "1;8;0;", "1;8;0;"}));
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

// ---- against the simulator, in the middle of a search ------------------------------

namespace {

struct UnloadSearching : VerifyLink {
    tvmsim_Sim *sim = nullptr;

    // Connected on COM7, regulating at 200 kPa.
    void regulate() {
        sim = sim_on(7);
        connect_and_measure();
        Dev.P_target = 200.0f;
        Dev.Mode = 1;
        SetTask(TASK_MEAS_GUI, nullptr);
        ASSERT_TRUE(run_until([this] { return status(sim).mode == 1 && status(sim).pc_mode == 1; }, 10));
    }
    void fault(const char *text) {
        char err[128] = "";
        ASSERT_EQ(tvmsim_Fault(sim, text, err, sizeof err), 0) << err;
    }
};

// The search after a lost CMU answer or lost calibrator replies closes the
// calibrator port; the calibrator itself still answers and still regulates.
// The unload sequence reaches it on the port it was last found on at every
// moment of the search.
TEST_F(UnloadSearching, CalibratorIsReleasedAtEveryMomentOfTheSearch) {
    struct Case {
        const char *name;
        const char *fault;
        std::function<bool()> moment;
    } cases[] = {
        {"listening on all ports after a lost CMU answer", "drop count=3 address=3",
         [] { return Dev.LinkState == LINK_SEARCHING && CurStep == tvm_Connect_2_LisAllPorts_CMU; }},
        {"right after the loss, every port closed", "drop count=3 address=3", [] { return CurStep == tvm_Connect; }},
        {"probing after dropped calibrator replies", "drop count=8 address=1",
         [] { return Dev.LinkState == LINK_SEARCHING && CurStep == tvm_Connect_4_LisAllPorts_ID; }},
        {"a later pass of the same search", "drop count=8 address=1",
         [] {
             return traced("tvm_Connect_NotFound") && Dev.LinkState == LINK_SEARCHING &&
                    CurStep == tvm_Connect_2_LisAllPorts_CMU && Dev.Port == 0;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        regulate();
        trace.clear();
        fault(c.fault);
        ASSERT_TRUE(run_until(c.moment, 20));
        uint64_t before = status(sim).requests;
        ExitDll();
        plat_Advance(100);  // the last leave goes out without waiting
        tvmsim_Status st = status(sim);
        EXPECT_GT(st.requests, before) << "the calibrator was spoken to";
        EXPECT_EQ(st.mode, 0) << "regulation off";
        EXPECT_EQ(st.pc_mode, 0) << "PC mode left";
        EXPECT_EQ(plat_VirtualPortIsOpen(7), 0) << "the port is closed";
        // The next case starts from a freshly loaded library.
        bench.reset();
        bench = std::make_unique<tvmtest::SimBench>();
        ASSERT_TRUE(bench->Ready());
        plat_SetDebugSink(capture, nullptr);
        Dev.OnChange = on_change;
    }
}

// A calibrator that is really gone (its port does not open) is left as it
// is, without the waits.
TEST_F(UnloadSearching, AGoneCalibratorCostsNoWaiting) {
    regulate();
    tvmsim_Detach(sim);
    ASSERT_TRUE(run_until([] { return Dev.LinkState == LINK_SEARCHING; }, 10));
    uint64_t t0 = plat_NowUs();
    ExitDll();
    EXPECT_LT(plat_NowUs() - t0, 10000u);
    EXPECT_EQ(hCalibratorPort, 0);
}

}  // namespace
