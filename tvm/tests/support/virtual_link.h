// Test fixture: the link library on the virtual clock.
//
// The library's 55 ms timer is restarted at t = 0 (tick k falls at
// k * 55 ms), the record, the receive state and the cycle's memory are
// fresh, the serial layer has nothing open, and an empty port directory
// keeps every real serial port out of reach.  Tests bind their peers to
// virtual COM ports.
#ifndef TVM_TESTS_VIRTUAL_LINK_H
#define TVM_TESTS_VIRTUAL_LINK_H

#include <gtest/gtest.h>
#include <tvm/calib.h>
#include <tvm/serial232.h>
#include <tvm/uail.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

struct VirtualLink : ::testing::Test {
    char ports_dir[64] = "/tmp/tvm-test-XXXXXX";

    void SetUp() override {
        ASSERT_NE(mkdtemp(ports_dir), nullptr);
        setenv("TVM_PORTS", ports_dir, 1);
        KillTimerProc();
        plat_UseVirtualTime(1, 0);
        Serial_Reset();
        InitDev(&Dev);
        UAIL_Init(&Uail);
        CurStep = nullptr;
        DelayCounter = 0;
        LastSentP = LastSentMode = -1.0f;
        ASSERT_EQ(SetTimerProc(TVM_TICK_MS), 0);
    }
    void TearDown() override {
        Dev.OnChange = nullptr;
        CurStep = nullptr;
        Serial_Reset();
        KillTimerProc();
        plat_UseVirtualTime(0, 0);
        SetTimerProc(TVM_TICK_MS);  // as after loading: the real clock
        rmdir(ports_dir);
    }

    static void ticks(int n) { plat_Advance(uint32_t(n) * TVM_TICK_MS); }

    // Opens COM com as the calibrator port (9600 8N1).
    static void open_calibrator_port(int com) {
        hCalibratorPort = OpenPortAsync(com, 9600, 8, PLAT_NOPARITY, PLAT_ONESTOPBIT);
        ASSERT_TRUE(IsPortOpen(hCalibratorPort));
    }
};

// A device's reply frame "!<body><crc>\r" sent from virtual COM com; body
// runs from the address through the last ";".
inline void SendUailReply(int com, const std::string &body) {
    std::string frame = "!" + body + std::to_string(CalcMemCRC(body.data(), uint32_t(body.size()))) + "\r";
    plat_VirtualPortSend(com, frame.data(), uint32_t(frame.size()));
}

// Collects the bytes of request frames a virtual device receives; returns
// true with the payload (address through the last ";") at each CR.
struct RequestCollector {
    std::string line;
    bool feed(uint8_t b, std::string &payload) {
        if (b != '\r') {
            line.push_back(char(b));
            return false;
        }
        size_t colon = line.find(':');
        size_t last = line.rfind(';');
        bool ok = colon != std::string::npos && last != std::string::npos && last > colon;
        if (ok) payload = line.substr(colon + 1, last - colon);
        line.clear();
        return ok;
    }
};

#endif
