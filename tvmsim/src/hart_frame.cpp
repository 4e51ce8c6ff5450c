// SPDX-License-Identifier: GPL-3.0-or-later
// HART frames of the simulated transmitters: checksum, encodings, reply builder, receiver.
#include "hart_frame.h"

#include <cstring>

namespace tvmsim {

// Exclusive-or cancels equal bytes, so a frame whose last byte is its checksum gives 0 over its
// full length. The short frame 02 80 00 00 has checksum 82 (hex). With n = 0 the result is 0.
uint8_t HartChecksum(const uint8_t *bytes, size_t n) {
    uint8_t x = 0;
    for (size_t i = 0; i < n; ++i) x ^= bytes[i];
    return x;
}

// Copying the bits with memcpy avoids an aliasing violation, and shifting makes the byte order
// independent of the host: 1600.0f goes out as 44 C8 00 00.
void HartPutFloat(std::vector<uint8_t> &out, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(bits >> shift));
}

float HartGetFloat(const uint8_t *src) {
    uint32_t bits = uint32_t(src[0]) << 24 | uint32_t(src[1]) << 16 | uint32_t(src[2]) << 8 | src[3];
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Keeps the low 6 bits of codes 32..95: 'P' (80) becomes 16, '1' (49) stays 49. The unsigned copy
// makes bytes above 127 fail the range test and become '?' too.
static uint8_t PackedCode(char c) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u > 95) u = '?';
    return u & 0x3F;
}

// "PT-1" gives the codes 16, 20, 45, 49 and so the bytes 41 4B 71 (hex). An 8-character tag takes
// 6 bytes.
std::vector<uint8_t> HartPackAscii(const std::string &text, size_t chars) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 4 <= chars; i += 4) {
        uint32_t group = 0;
        for (size_t k = 0; k < 4; ++k) group = group << 6 | PackedCode(i + k < text.size() ? text[i + k] : ' ');
        out.push_back(uint8_t(group >> 16));
        out.push_back(uint8_t(group >> 8));
        out.push_back(uint8_t(group));
    }
    return out;
}

// Codes below 32 came from 64..95, so 16 returns as 'P' (80). Padding blanks stay in the text, and
// a tail of fewer than 3 bytes is ignored.
std::string HartUnpackAscii(const uint8_t *src, size_t bytes) {
    std::string out;
    for (size_t i = 0; i + 3 <= bytes; i += 3) {
        uint32_t group = uint32_t(src[i]) << 16 | uint32_t(src[i + 1]) << 8 | src[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) {
            uint8_t v = (group >> shift) & 0x3F;
            out.push_back(char(v < 32 ? v + 64 : v));
        }
    }
    return out;
}

static bool IsMasterDelimiter(uint8_t b) { return b == kHartStxShort || b == kHartStxLong; }

static size_t AddressLength(uint8_t delimiter) { return (delimiter & 0x80) ? 5 : 1; }

// Length checks come before each read that depends on them, and `out` is written only after the
// checksum matches, so a refused frame leaves it unchanged. The shortest short frame is 5 bytes,
// the shortest long one 9.
bool HartParseMasterFrame(const std::vector<uint8_t> &frame, HartMasterFrame &out) {
    size_t start = 0;
    while (start < frame.size() && frame[start] == 0xFF) ++start;
    if (start >= frame.size() || !IsMasterDelimiter(frame[start])) return false;
    const uint8_t *p = frame.data() + start;
    size_t left = frame.size() - start;
    size_t alen = AddressLength(p[0]);
    size_t header = 1 + alen + 2;  // delimiter, address, command, byte count
    if (left < header + 1) return false;
    size_t count = p[header - 1];
    size_t total = header + count + 1;
    if (left < total) return false;
    if (HartChecksum(p, total - 1) != p[total - 1]) return false;
    out.long_frame = alen == 5;
    out.address.assign(p + 1, p + 1 + alen);
    out.command = p[1 + alen];
    out.data.assign(p + header, p + header + count);
    return true;
}

std::vector<uint8_t> HartBuildReply(const HartMasterFrame &request, uint8_t response_code, uint8_t device_status,
                                    const std::vector<uint8_t> &data, int preambles) {
    std::vector<uint8_t> out(size_t(preambles > 0 ? preambles : kHartReplyPreambles), 0xFF);
    size_t start = out.size();
    out.push_back(request.long_frame ? kHartAckLong : kHartAckShort);
    out.insert(out.end(), request.address.begin(), request.address.end());
    out.push_back(request.command);
    // The count includes the response code and status, so 22 data bytes are announced as 24; it is
    // one byte, so `data` may hold at most 253.
    out.push_back(uint8_t(data.size() + 2));
    out.push_back(response_code);
    out.push_back(device_status);
    out.insert(out.end(), data.begin(), data.end());
    // The preambles are outside the checksum, hence the start offset.
    out.push_back(HartChecksum(out.data() + start, out.size() - start));
    return out;
}

// --- receiver ---------------------------------------------------------------

void HartFrameReceiver::Reset() {
    starts_.clear();
    frame_.clear();
    preamble_run_ = 0;
}

// Length of the frame being collected, 0 while its byte count has not arrived.
static size_t ExpectedLength(const std::vector<uint8_t> &f) {
    // f[0] exists because a start is created with its delimiter already in it.
    size_t header = 1 + AddressLength(f[0]) + 2;
    return f.size() < header ? 0 : header + f[header - 1] + 1;
}

// Open starts take the byte before it is considered as a delimiter, so a new start does not
// receive its own delimiter twice. The byte count limits a start to 264 bytes.
bool HartFrameReceiver::Feed(uint8_t byte) {
    for (size_t i = 0; i < starts_.size();) {
        auto &f = starts_[i];
        f.push_back(byte);
        size_t expected = ExpectedLength(f);
        if (expected == 0 || f.size() < expected) {
            ++i;
        } else if (HartChecksum(f.data(), f.size() - 1) == f.back()) {
            frame_ = std::move(f);
            starts_.clear();
            preamble_run_ = 0;
            return true;
        } else {
            // The erase moves the next start into slot i, so i must not advance.
            starts_.erase(starts_.begin() + long(i));
        }
    }
    if (byte == 0xFF) {
        if (preamble_run_ < 2) ++preamble_run_;
        return false;
    }
    // Preambles are counted inside open frames as well, so FF FF 02 within data opens another
    // start.
    if (preamble_run_ >= 2 && IsMasterDelimiter(byte) && starts_.size() < kMaxStarts) starts_.push_back({byte});
    preamble_run_ = 0;
    return false;
}

}  // namespace tvmsim
