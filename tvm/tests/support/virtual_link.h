// SPDX-License-Identifier: GPL-3.0-or-later
// Test fixture: the link library on the virtual clock.
//
// The shared test bench (testsupport/): the library's 55 ms timer restarted
// at t = 0 (tick k falls at k * 55 ms), the record, the receive state and
// the cycle's memory fresh, nothing open, and an empty port directory that
// keeps every real serial port out of reach.  Tests bind their peers to
// virtual COM ports.
#ifndef TVM_TESTS_VIRTUAL_LINK_H
#define TVM_TESTS_VIRTUAL_LINK_H

#include <gtest/gtest.h>
#include <tvm/calib.h>
#include <tvm/serial232.h>
#include <tvm/uail.h>
#include <tvmtest/sim_bench.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

struct VirtualLink : ::testing::Test {
    std::unique_ptr<tvmtest::SimBench> bench;

    void SetUp() override {
        bench = std::make_unique<tvmtest::SimBench>();
        ASSERT_TRUE(bench->Ready());
    }
    void TearDown() override { bench.reset(); }

    static void ticks(int n) { tvmtest::SimBench::Ticks(n); }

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
