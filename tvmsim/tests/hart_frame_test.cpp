// SPDX-License-Identifier: GPL-3.0-or-later
// Master frames picked out of a line byte stream, and the encodings.
#include <gtest/gtest.h>

#include "../src/hart_frame.h"

using tvmsim::HartFrameReceiver;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes Frame(const Bytes &body) {  // body = delimiter .. data; appends the checksum
    Bytes f = body;
    uint8_t x = 0;
    for (uint8_t b : body) x ^= b;
    f.push_back(x);
    return f;
}

Bytes Preambled(const Bytes &frame, size_t n = 10) {
    Bytes out(n, 0xFF);
    out.insert(out.end(), frame.begin(), frame.end());
    out.push_back(0xFF);
    out.push_back(0xFF);
    return out;
}

// Feeds the stream in chunks of `chunk` bytes and collects every frame found.
std::vector<Bytes> Receive(const Bytes &stream, size_t chunk) {
    HartFrameReceiver rx;
    std::vector<Bytes> found;
    for (size_t at = 0; at < stream.size(); at += chunk)
        for (size_t i = at; i < std::min(stream.size(), at + chunk); ++i)
            if (rx.Feed(stream[i])) found.push_back(rx.frame());
    return found;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(HartFrameReceiver, FindsFramesInNoisyStreams) {
    const Bytes shortq = Frame({0x02, 0x80, 0x00, 0x00});
    const Bytes longq = Frame({0x82, 0xE0, 0xCB, 0x01, 0xE2, 0x40, 0x28, 0x04, 0x41, 0x40, 0x00, 0x00});
    Bytes corrupt = longq;
    corrupt[8] ^= 0x10;
    // A long frame cut short, its byte count promising more than follows.
    const Bytes cut = {0x82, 0xE0, 0xCB, 0x01, 0xE2, 0x40, 0x01, 0x20, 0x11};
    struct Case {
        const char *what;
        Bytes stream;
        std::vector<Bytes> frames;
    };
    const Case cases[] = {
        {"short frame", Preambled(shortq), {shortq}},
        {"long frame with data", Preambled(longq), {longq}},
        {"noise before", Join({{0x00, 0x82, 0x13, 0xFF, 0x02, 0x55}, Preambled(longq)}), {longq}},
        {"two preambles are enough", Preambled(shortq, 2), {shortq}},
        {"one preamble is not", Preambled(shortq, 1), {}},
        {"bad checksum, then a good frame", Join({Preambled(corrupt), Preambled(shortq)}), {shortq}},
        {"frame behind a truncated one", Join({Preambled(cut), Preambled(longq)}), {longq}},
        {"back to back", Join({Preambled(longq), Preambled(shortq), Preambled(longq)}), {longq, shortq, longq}},
        {"slave frames are not requests", Preambled(Frame({0x06, 0x80, 0x00, 0x02, 0x00, 0x00})), {}},
    };
    for (const auto &c : cases)
        for (size_t chunk : {1, 3, 7, 64})
            EXPECT_EQ(Receive(c.stream, chunk), c.frames) << c.what << ", chunks of " << chunk;
}

TEST(HartFrameReceiver, ResetDropsAPartialFrame) {
    const Bytes q = Frame({0x02, 0x80, 0x00, 0x00});
    HartFrameReceiver rx;
    for (uint8_t b : Bytes{0xFF, 0xFF, 0x82, 0xE0, 0xCB}) EXPECT_FALSE(rx.Feed(b));
    rx.Reset();
    bool done = false;
    for (uint8_t b : Preambled(q)) done = rx.Feed(b) || done;
    EXPECT_TRUE(done);
    EXPECT_EQ(rx.frame(), q);
}

TEST(HartEncodings, PackedAsciiAndFloats) {
    EXPECT_EQ(tvmsim::HartPackAscii("aaaa", 4), Bytes({0x04, 0x10, 0x41}));
    EXPECT_EQ(tvmsim::HartPackAscii("", 8), Bytes({0x82, 0x08, 0x20, 0x82, 0x08, 0x20}));
    const Bytes aaaa{0x04, 0x10, 0x41};
    EXPECT_EQ(tvmsim::HartUnpackAscii(aaaa.data(), 3), "AAAA");
    EXPECT_EQ(tvmsim::HartUnpackAscii(aaaa.data(), 2), "");
    std::string all;
    for (int c = 32; c < 96; ++c) all.push_back(char(c));
    Bytes packed = tvmsim::HartPackAscii(all, 64);
    EXPECT_EQ(tvmsim::HartUnpackAscii(packed.data(), packed.size()), all);
    Bytes f;
    tvmsim::HartPutFloat(f, 12.0f);
    EXPECT_EQ(f, Bytes({0x41, 0x40, 0x00, 0x00}));
    EXPECT_EQ(tvmsim::HartGetFloat(f.data()), 12.0f);
}
