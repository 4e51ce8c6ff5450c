// SPDX-License-Identifier: GPL-3.0-or-later
// Test harness: a simulator on the virtual clock at byte level.  Requests
// are made by hand here (own CRC), replies are collected with the time each
// byte left the wire.
#ifndef TVMSIM_TESTS_SIM_HARNESS_H
#define TVMSIM_TESTS_SIM_HARNESS_H

#include <gtest/gtest.h>
#include <tvmsim/tvmsim.h>

#include <cstring>
#include <string>
#include <vector>

namespace simtest {

inline const plat_Line kUail{9600, 8, PLAT_NOPARITY, PLAT_ONESTOPBIT, 0};
inline const plat_Line kHart{1200, 8, PLAT_ODDPARITY, PLAT_ONESTOPBIT, 0};

inline uint16_t Crc(const std::string &s) {
    uint16_t crc = 0xFFFF;
    for (unsigned char c : s) {
        crc ^= c;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

// Request frame: FF ':' payload crc CR
inline std::string Frame(const std::string &payload) { return "\xFF:" + payload + std::to_string(Crc(payload)) + "\r"; }

inline std::string HexFloat(float v) {
    unsigned char b[4];
    std::memcpy(b, &v, 4);
    char s[9];
    std::snprintf(s, sizeof s, "%02X%02X%02X%02X", b[0], b[1], b[2], b[3]);
    return s;
}

inline float FromHexFloat(const std::string &h) {
    unsigned char b[4] = {};
    for (int i = 0; i < 4 && h.size() >= 8; ++i) b[i] = uint8_t(std::stoul(h.substr(size_t(2 * i), 2), nullptr, 16));
    float v;
    std::memcpy(&v, b, 4);
    return v;
}

struct Parsed {
    bool ok = false;
    int address = -1, status = -1;
    std::vector<std::string> fields;
};

// Takes a reply frame apart; ok only with a correct CRC.
inline Parsed ParseReply(const std::string &r) {
    Parsed p;
    size_t bang = r.find('!');
    if (bang == std::string::npos || r.empty() || r.back() != '\r') return p;
    std::string body = r.substr(bang + 1, r.size() - bang - 2);
    size_t last = body.rfind(';');
    if (last == std::string::npos || std::to_string(Crc(body.substr(0, last + 1))) != body.substr(last + 1)) return p;
    std::vector<std::string> f;
    for (size_t s = 0; s <= last;) {
        size_t e = body.find(';', s);
        f.push_back(body.substr(s, e - s));
        s = e + 1;
    }
    p.address = std::stoi(f[0]);
    size_t i = 1;
    if (f.size() > 1 && !f[1].empty() && f[1][0] == '$') {
        p.status = std::stoi(f[1].substr(1));
        ++i;
    }
    p.fields.assign(f.begin() + long(i), f.end());
    p.ok = true;
    return p;
}

class Harness {
public:
    // pc_mode: enter PC mode first, so that the CMU does not send on its own.
    explicit Harness(const char *scenario_text = nullptr, bool pc_mode = true) {
        plat_UseVirtualTime(1, 1000);
        char err[256] = "";
        sim = scenario_text ? tvmsim_CreateFromText(scenario_text, err, sizeof err)
                            : tvmsim_Create(nullptr, err, sizeof err);
        EXPECT_NE(sim, nullptr) << err;
        tvmsim_AttachSink(sim, &Harness::Collect, this);
        if (pc_mode) {
            EXPECT_EQ(Ask("1;8;1;").status, 0);
        }
    }
    ~Harness() {
        tvmsim_Destroy(sim);
        plat_UseVirtualTime(0, 0);
    }
    Harness(const Harness &) = delete;
    Harness &operator=(const Harness &) = delete;

    void Send(const std::string &bytes, const plat_Line &line = kUail) {
        tvmsim_Feed(sim, bytes.data(), uint32_t(bytes.size()), &line);
    }
    std::string Take() {
        std::string r;
        r.swap(out);
        at_us.clear();
        return r;
    }
    // Sends the request frame for payload and returns what came back.
    std::string Exchange(const std::string &payload, uint32_t wait_ms = 150) {
        Take();
        Send(Frame(payload));
        plat_Advance(wait_ms);
        return Take();
    }
    Parsed Ask(const std::string &payload, uint32_t wait_ms = 150) { return ParseReply(Exchange(payload, wait_ms)); }

    tvmsim_Sim *sim = nullptr;
    std::string out;
    std::vector<uint64_t> at_us;  // when each byte of out arrived

private:
    static void Collect(void *ctx, const uint8_t *data, uint32_t n) {
        Harness *h = static_cast<Harness *>(ctx);
        h->out.append(reinterpret_cast<const char *>(data), n);
        h->at_us.insert(h->at_us.end(), n, plat_NowUs());
    }
};

}  // namespace simtest

#endif
