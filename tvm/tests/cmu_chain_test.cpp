// SPDX-License-Identifier: GPL-3.0-or-later
// The CMU read chain against a scripted CMU on a virtual port: file blocks
// of the wrong length or encoding are never taken, and the chain ends in its
// failure continuation after the retries.
#include <cstring>
#include <string>

#include "support/virtual_link.h"

namespace {

constexpr int kCom = 8;

// Answers 40 and 41 with success, 42 with the block given for its count,
// and 1;10 with the relay byte.
struct ScriptedCmu {
    RequestCollector rx;
    std::string block16 = "00004041000048410000504100005841";  // 12, 12.5, 13, 13.5 mA
    std::string block2 = "E400";

    static void received(void *ctx, uint8_t b, const plat_Line *) {
        auto *c = static_cast<ScriptedCmu *>(ctx);
        std::string req;
        if (!c->rx.feed(b, req)) return;
        if (req == "3;42;16;") SendUailReply(kCom, "3;$0;" + c->block16 + ";");
        else if (req == "3;42;2;") SendUailReply(kCom, "3;$0;" + c->block2 + ";");
        else if (req == "3;1;10;") SendUailReply(kCom, "3;$0;255;");
        else SendUailReply(kCom, "3;$0;");
    }
};

int ok_runs = 0, err_runs = 0;
int park() { return 0; }
int ok_step() {
    ++ok_runs;
    ToNext(park, 1 << 30);
    return 0;
}
int err_step() {
    ++err_runs;
    ToNext(park, 1 << 30);
    return 0;
}

struct CmuChain : VirtualLink {
    ScriptedCmu cmu;
    void SetUp() override {
        VirtualLink::SetUp();
        plat_VirtualDevice d{};
        d.ctx = &cmu;
        d.received = ScriptedCmu::received;
        plat_VirtualPortAttach(kCom, &d);
        open_calibrator_port(kCom);
        ok_runs = err_runs = 0;
    }
    void TearDown() override {
        plat_VirtualPortDetach(kCom);
        VirtualLink::TearDown();
    }
    static void start_read() {
        CmuReadOk = ok_step;
        CmuReadErr = err_step;
        ToNext(tvm_Cmu_StartRead, 0);
    }
};

TEST_F(CmuChain, ReadsCurrentsStatesAndRelaysIn22Ticks) {
    start_read();
    plat_Advance(22 * TVM_TICK_MS);
    EXPECT_EQ(ok_runs, 0);
    plat_Advance(TVM_TICK_MS);
    ASSERT_EQ(ok_runs, 1) << "the success continuation runs 22 ticks after the start";
    EXPECT_EQ(Dev.Cmu_IsValid, 1);
    EXPECT_EQ(Dev.Cmu_nActive, 1);
    EXPECT_EQ(Dev.Cmu_I[0], 12.0f);
    EXPECT_EQ(Dev.Cmu_I[1], 0.0f);
    EXPECT_EQ(Dev.Cmu_ChState[3], 3);
    EXPECT_EQ(Dev.RelayInputs, 255);
}

TEST_F(CmuChain, WrongLengthBlocksAreRetriedThenGivenUp) {
    struct Case {
        const char *block16, *block2;
    } cases[] = {
        {"0000404100004841000050410000", "E400"},        // 14 bytes of currents
        {"00004041000048410000504100005841AA", "E400"},  // 17 bytes
        {"00004041000048410000504100005841", "E4"},      // 1 byte of status
        {"00004041000048410000504100005841", "e400"},    // not upper-case hex
    };
    for (const Case &c : cases) {
        InitDev(&Dev);
        ok_runs = err_runs = 0;
        cmu.block16 = c.block16;
        cmu.block2 = c.block2;
        const float before[4] = {1, 2, 3, 4};
        std::memcpy(CmuCurrents, before, sizeof before);
        start_read();
        plat_Advance(80 * TVM_TICK_MS);
        bool bad_status = std::strlen(c.block2) != 4 || c.block2[0] == 'e';
        if (bad_status) {
            EXPECT_EQ(err_runs, 1) << c.block2;
            EXPECT_EQ(ok_runs, 0);
            EXPECT_EQ(Dev.Cmu_IsValid, 0);
        } else {
            EXPECT_EQ(ok_runs, 1) << c.block16;
            EXPECT_EQ(CmuCurrents[0], 1.0f) << "a block of the wrong length is not taken";
        }
        CurStep = nullptr;
    }
}

}  // namespace
