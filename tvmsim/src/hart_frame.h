// SPDX-License-Identifier: GPL-3.0-or-later
// HART data link layer pieces of the simulated transmitters: frame checksum,
// float and packed-ASCII encodings, the slave reply builder and the receiver
// that picks master frames out of the bytes arriving on the loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tvmsim {

// Frame delimiters (STX from the master, ACK from the slave).
constexpr uint8_t kHartStxShort = 0x02;
constexpr uint8_t kHartStxLong = 0x82;
constexpr uint8_t kHartAckShort = 0x06;
constexpr uint8_t kHartAckLong = 0x86;
constexpr uint8_t kHartMasterBit = 0x80;
// Preambles a slave sends in front of each reply.
constexpr int kHartReplyPreambles = 5;

// Longitudinal parity: exclusive-or of the bytes.
uint8_t HartChecksum(const uint8_t *bytes, size_t n);

// IEEE 754 single, most significant byte first.
void HartPutFloat(std::vector<uint8_t> &out, float value);
float HartGetFloat(const uint8_t *src);

// Packed ASCII: every 4 characters (codes 32..95) in 3 bytes. Text is
// upper-cased, characters outside the set become '?', and the text is
// padded with blanks or cut to `chars` (a multiple of 4).
std::vector<uint8_t> HartPackAscii(const std::string &text, size_t chars);
std::string HartUnpackAscii(const uint8_t *src, size_t bytes);

// A master frame taken apart; `address` holds 1 byte (short) or 5 (long).
struct HartMasterFrame {
    bool long_frame = false;
    std::vector<uint8_t> address;
    uint8_t command = 0;
    std::vector<uint8_t> data;
};

// Parses delimiter .. checksum (leading 0xFF preambles and bytes after the
// checksum are tolerated). False for anything that is not a well-formed
// master frame with a correct checksum.
bool HartParseMasterFrame(const std::vector<uint8_t> &frame, HartMasterFrame &out);

// Slave reply as it goes on the wire: preambles, ACK delimiter of the same
// length as the request, the request's address echoed, command, byte count
// (data + 2), response code, field device status, data, checksum.
std::vector<uint8_t> HartBuildReply(const HartMasterFrame &request, uint8_t response_code, uint8_t device_status,
                                    const std::vector<uint8_t> &data, int preambles = kHartReplyPreambles);

// Assembles master frames from line bytes: needs at least two 0xFF preamble
// bytes before a 0x02/0x82 delimiter; noise is skipped. Every such start is
// followed until it completes, so a frame behind a truncated or corrupted one
// is still found; a start whose checksum fails is dropped.
class HartFrameReceiver {
public:
    bool Feed(uint8_t byte);  // true when a complete, checksum-correct frame is ready
    const std::vector<uint8_t> &frame() const { return frame_; }
    void Reset();

private:
    static constexpr size_t kMaxStarts = 8;
    std::vector<std::vector<uint8_t>> starts_;  // frames being collected, delimiter first
    std::vector<uint8_t> frame_;                // last complete frame
    int preamble_run_ = 0;
};

}  // namespace tvmsim
